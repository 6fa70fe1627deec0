// The Env of the running program: POSIX calls, nothing else.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "environment/env.h"
#include "environment/write_all.h"

namespace environment {
namespace {

// Answers the environment calls of the running program with POSIX and Linux system calls. Calls
// that can fail mostly return 0 or an errno value and hand their data back through reference
// parameters; err() turns an errno of 0 into EIO, so a failure is not read as success, and it has
// to run before another call can change errno. One group of methods takes paths, the other works
// from an open folder descriptor and does not follow a link in the last name. Descriptors handed
// out belong to the caller, who closes them through close. PosixEnv has no fields of its own, so
// what lasts between calls is kernel state: file positions, folder positions and locks.
int err() {
  return errno != 0 ? errno : EIO;
}

// Nearest existing folder of path (the path itself when it exists).
std::string existing_parent(std::string p) {
  struct stat st;
  // Cuts one name off the end until stat succeeds: with only /a present, /a/b/c becomes /a/b and
  // then /a.
  while (!p.empty() && ::stat(p.c_str(), &st) != 0) {
    auto slash = p.find_last_of('/');
    // A relative name with no slash left lies in the current folder.
    if (slash == std::string::npos) return ".";
    // For /x the slash is at 0, and a plain substr would give an empty string instead of the root.
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
  return p.empty() ? "." : p;
}

// File-system type name of the mount holding path, from the kernel's mount table.
std::string mount_type(const std::string& path) {
  char buf[PATH_MAX];
  // The mount table lists resolved mount points, so links in path have to be resolved before the
  // prefixes are compared.
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  std::string rp = buf;
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best_type;
  std::size_t best_len = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno, root, mnt;
    // In "41 28 0:45 / /mnt/x rw shared:5 - fuse.sshfs h:/ rw" the fifth field, /mnt/x, is the
    // mount point. The number of optional fields after it varies, so the loop below skips to the
    // lone "-", and the next word, fuse.sshfs, is the type.
    ls >> id >> parent >> devno >> root >> mnt;
    std::string tok;
    while (ls >> tok && tok != "-") {
    }
    std::string type;
    ls >> type;
    // The character after the prefix must be a slash, or /mnt/ab would count as lying under
    // /mnt/a.
    bool under =
        rp == mnt || mnt == "/" ||
        (rp.size() > mnt.size() && rp.compare(0, mnt.size(), mnt) == 0 && rp[mnt.size()] == '/');
    // The longest mount point wins: for /mnt/x/f, "/mnt/x" beats "/". With equal lengths the later
    // line wins, since a later mount on the same point covers the earlier one.
    if (under && mnt.size() >= best_len) {
      best_len = mnt.size();
      best_type = type;
    }
  }
  return best_type;
}

bool removable_device(dev_t dev) {
  // A whole disk has the "removable" file in its own sysfs folder; a partition has none, so the
  // second try looks in the folder of its parent disk.
  for (const char* suffix : {"/removable", "/../removable"}) {
    std::string p =
        "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)) + suffix;
    std::ifstream in(p);
    int v = 0;
    if (in >> v) return v == 1;
  }
  // A device without a readable entry, such as a file system with no block device behind it,
  // counts as not removable.
  return false;
}

void fill_info(const struct stat& st, FileInfo& info) {
  // Everything is reset here, so callers set info.writable after this call; set earlier, it would
  // be lost.
  info = FileInfo{};
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.is_link = S_ISLNK(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime = st.st_mtime;
  info.inode = st.st_ino;
  info.device = st.st_dev;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type, which the flags
  // above already tell.
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  info.uid = static_cast<std::uint32_t>(st.st_uid);
  info.gid = static_cast<std::uint32_t>(st.st_gid);
}

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadWrite:
      return O_RDWR;
    case OpenMode::kCreateExclusive:
      // O_EXCL makes the open fail with EEXIST when the name is taken, even by a link that leads
      // nowhere.
      return O_RDWR | O_CREAT | O_EXCL;
    case OpenMode::kCreateTruncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::kAppend:
      return O_WRONLY | O_CREAT | O_APPEND;
    // Leaves the switch for the read-only return, which also serves a value outside the list.
    case OpenMode::kRead:
      break;
  }
  return O_RDONLY;
}

// Folder order is up to the file system; sorting by bytes makes listings repeatable, with "B"
// before "a".
void sort_entries(std::vector<DirEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
}

// The entries of an open folder, without "." and "..", sorted by name. A link is marked as one;
// with follow_links, is_dir also tells whether it leads to a folder.
int read_entries(int dfd, bool follow_links, std::vector<DirEntry>& entries) {
  // fdopendir takes over the descriptor it is given; the caller keeps its own.
  int dup = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new open has its own folder position, so this listing starts at the first entry and leaves
  // alone the position of dfd, from which read_dir_at goes on.
  if (dup < 0) return err();
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    // Saved before close, which may change errno.
    int e = err();
    ::close(dup);
    return e;
  }
  // readdir returns null both at the end and on failure; only errno, cleared before each call,
  // tells them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    bool is_link = e->d_type == DT_LNK;
    struct stat st;
    // Some file systems do not report the type with the entry. If this lookup fails too, the entry
    // is still listed, as neither folder nor link.
    if (e->d_type == DT_UNKNOWN && ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      is_dir = S_ISDIR(st.st_mode);
      is_link = S_ISLNK(st.st_mode);
    }
    // A link that leads nowhere stays in the list with is_link set and is_dir false.
    if (is_link && follow_links)
      is_dir = ::fstatat(dfd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({name, is_dir, is_link});
    errno = 0;
  }
  int r = errno;
  ::closedir(d);
  // On failure the entries read so far stay in the vector, unsorted.
  if (r != 0) return r;
  sort_entries(entries);
  return 0;
}

class PosixEnv final : public Env {
 public:
  int open(const std::string& path, OpenMode mode, int& fd) override {
    const int flags = O_CLOEXEC | open_flags(mode);
    errno = 0;
    fd = ::open(path.c_str(), flags, 0666);
    // A file that may not be written is opened for reading instead, and the caller gets 0 all the
    // same; a later write through this descriptor fails with EBADF.
    if (fd < 0 && mode == OpenMode::kReadWrite &&
        (errno == EACCES || errno == EROFS || errno == EPERM)) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return err();
    struct stat st;
    // A read-only open of a folder succeeds on Linux, so folders have to be turned away after the
    // open.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      return EISDIR;
    }
    return 0;
  }

  // Reads until n bytes are in or the file ends; a short got with result 0 means end of file. With
  // a 100-byte file, n 64 and offset 80, the first read gives 20, the next 0, and got is 20. On an
  // error got counts what arrived before it.
  int pread(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t& got) override {
    got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < n) {
      ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0) {
        // A signal came before any byte was read; the same read is tried again.
        if (errno == EINTR) continue;
        return err();
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return 0;
  }

  int pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) override {
    return write_all(static_cast<const char*>(buf), n,
                     [fd, offset](const char* p, std::size_t count, std::size_t done) {
                       // pwrite does not move the file position, so the offset has to advance by
                       // the bytes already done.
                       return ::pwrite(fd, p, count, static_cast<off_t>(offset + done));
                     });
  }

  int append(int fd, const void* buf, std::size_t n) override {
    return write_all(static_cast<const char*>(buf), n,
                     [fd](const char* p, std::size_t count, std::size_t /*done*/) {
                       // Writes at the descriptor's own position; one opened with kAppend writes
                       // at the end of the file each time.
                       return ::write(fd, p, count);
                     });
  }

  int sync(int fd) override { return ::fsync(fd) == 0 ? 0 : err(); }
  int close(int fd) override { return ::close(fd) == 0 ? 0 : err(); }
  // Does not wait: a lock held elsewhere gives EWOULDBLOCK. The lock belongs to this open of the
  // file, so ErrorLog::open_name can open the same file a second time and close that descriptor
  // without losing it.
  int try_lock(int fd) override { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : err(); }
  int size(int fd, std::uint64_t& bytes) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return err();
    bytes = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  // An existing file at the target is replaced in one step.
  int rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : err();
  }
  int remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : err(); }
  int make_dir(const std::string& path, unsigned perms) override {
    return ::mkdir(path.c_str(), static_cast<mode_t>(perms & 07777)) == 0 ? 0 : err();
  }
  int remove_dir(const std::string& path) override {
    return ::rmdir(path.c_str()) == 0 ? 0 : err();
  }
  // Syncing a file does not secure its name; a create, rename or remove is made durable by syncing
  // the folder that holds it.
  int sync_dir(const std::string& path) override {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return err();
    int r = ::fsync(fd) == 0 ? 0 : err();
    ::close(fd);
    return r;
  }

  int stat(const std::string& path, FileInfo& info) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return err();
    fill_info(st, info);
    // The owner's write bit counts even for a superuser, who could write anyway: a file marked
    // read-only stays read-only for the program.
    info.writable = ::access(path.c_str(), W_OK) == 0 && (st.st_mode & S_IWUSR) != 0;
    return 0;
  }

  int lstat(const std::string& path, FileInfo& info) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return err();
    fill_info(st, info);
    // The link test comes first: a link is reported as not writable, whatever it leads to.
    info.writable = !info.is_link &&
                    ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0 &&
                    (st.st_mode & S_IWUSR) != 0;
    return 0;
  }

  int fstat(int fd, FileInfo& info) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return err();
    fill_info(st, info);
    // Without a path there is no access check here, only the owner's write bit, so another user's
    // file of mode 0644 shows as writable although stat may say otherwise.
    info.writable = (st.st_mode & S_IWUSR) != 0;
    return 0;
  }

  int list_dir(const std::string& path, std::vector<DirEntry>& entries) override {
    entries.clear();
    int dfd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return err();
    const int r = read_entries(dfd, /*follow_links=*/true, entries);
    ::close(dfd);
    return r;
  }

  int set_writable(const std::string& path, bool writable) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return err();
    mode_t m = st.st_mode & 07777;
    // Taking the right away clears all three write bits, giving it back sets only the owner's:
    // 0664 becomes 0444 and then 0644.
    m = writable ? (m | S_IWUSR) : (m & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
    return ::chmod(path.c_str(), m) == 0 ? 0 : err();
  }

  int set_mode(const std::string& path, unsigned mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0 ? 0 : err();
  }

  int free_space(const std::string& path, std::uint64_t& bytes) override {
    struct statvfs sv;
    // The path may name something not yet created; its nearest existing folder is measured
    // instead.
    std::string p = existing_parent(path);
    if (::statvfs(p.c_str(), &sv) != 0) return err();
    // f_bavail leaves out blocks reserved for the superuser and is counted in units of f_frsize:
    // 1000 blocks of 4096 give 4096000 bytes. The cast comes first so that the product is formed
    // in 64 bits.
    bytes = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
    return 0;
  }

  int sync_file_system(int fd) override {
    struct statfs sf;
    if (::fstatfs(fd, &sf) != 0) return err();
    // Local file systems whose syncfs writes back every dirty file and folder and flushes the
    // device, reporting a write-back error (Linux 5.8 on): ext2/3/4, XFS, Btrfs, F2FS, tmpfs.
    switch (static_cast<unsigned long>(sf.f_type)) {
      case 0xEF53UL:
      case 0x58465342UL:
      case 0x9123683EUL:
      case 0xF2F52010UL:
      case 0x01021994UL:
        return ::syncfs(fd) == 0 ? 0 : err();
      // Returned without calling syncfs, so 0 is given only for the types listed above.
      default:
        return ENOSYS;
    }
  }

  FsKind fs_kind(const std::string& path) override {
    if (path.empty()) return FsKind::kUnknown;
    struct statfs sf;
    if (::statfs(path.c_str(), &sf) != 0)
      return errno == ENOENT || errno == ENOTDIR ? FsKind::kMissing : FsKind::kUnknown;
    switch (static_cast<unsigned long>(sf.f_type)) {
      case 0x6969UL:      // nfs
      case 0xFF534D42UL:  // cifs
      case 0xFE534D42UL:  // smb2
      case 0x517BUL:      // smb
        return FsKind::kRemote;
      case 0x9660UL:      // iso9660
      case 0x15013346UL:  // udf
        return FsKind::kCdRom;
      case 0x01021994UL:  // tmpfs
      case 0x858458F6UL:  // ramfs
        return FsKind::kRamDisk;
      case 0x65735546UL: {  // fuse: sshfs and friends are network file systems
        // statfs gives one number for FUSE mounts of all kinds; only the type name in the mount
        // table tells a network one.
        std::string t = mount_type(path);
        if (t.find("sshfs") != std::string::npos || t.find("smb") != std::string::npos ||
            t.find("nfs") != std::string::npos)
          return FsKind::kRemote;
        return FsKind::kFixed;
      }
      default:
        break;
    }
    // Only types not settled by the switch get this far, and a failed stat leaves them as fixed.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && removable_device(st.st_dev)) return FsKind::kRemovable;
    return FsKind::kFixed;
  }

  int real_path(const std::string& path, std::string& resolved) override {
    char buf[PATH_MAX];
    // Every part of the path must exist; on failure resolved keeps its old value.
    if (::realpath(path.c_str(), buf) == nullptr) return err();
    resolved = buf;
    return 0;
  }

  int open_dir(const std::string& path, int& dfd) override {
    dfd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return dfd >= 0 ? 0 : err();
  }

  int open_dir_at(int dfd, const std::string& name, int& sub) override {
    // O_NOFOLLOW refuses a link in place of the folder, so a walk from descriptor to descriptor
    // stays in the tree it started in.
    sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return sub >= 0 ? 0 : err();
  }

  // Hands out regular files only: a folder, fifo or device that does open is closed again and fd
  // goes back to -1. Unlike open, it does not fall back to reading when writing is refused.
  int open_at(int dfd, const std::string& name, OpenMode mode, unsigned perms, int& fd) override {
    // O_NONBLOCK keeps a planted fifo from stopping the run at its open.
    fd = ::openat(dfd, name.c_str(), O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | open_flags(mode),
                  static_cast<mode_t>(perms & 07777));
    if (fd < 0) return err();
    // (O_NONBLOCK stays: it changes nothing for a regular file.)
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      ::close(fd);
      fd = -1;
      return e;
    }
    return 0;
  }

  int stat_at(int dfd, const std::string& name, FileInfo& info) override {
    struct stat st;
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return err();
    fill_info(st, info);
    info.writable = !info.is_link &&
                    ::faccessat(dfd, name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0 &&
                    (st.st_mode & S_IWUSR) != 0;
    return 0;
  }

  int make_dir_at(int dfd, const std::string& name, unsigned perms) override {
    return ::mkdirat(dfd, name.c_str(), static_cast<mode_t>(perms & 07777)) == 0 ? 0 : err();
  }

  int remove_at(int dfd, const std::string& name) override {
    // With no flag set only files and links are removed; a folder needs remove_dir_at.
    return ::unlinkat(dfd, name.c_str(), 0) == 0 ? 0 : err();
  }

  int remove_dir_at(int dfd, const std::string& name) override {
    return ::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : err();
  }

  int rename_at(int from_dfd, const std::string& from, int to_dfd, const std::string& to) override {
    return ::renameat(from_dfd, from.c_str(), to_dfd, to.c_str()) == 0 ? 0 : err();
  }

  int list_dir_at(int dfd, std::vector<DirEntry>& entries) override {
    entries.clear();
    return read_entries(dfd, /*follow_links=*/false, entries);
  }

  // The place in the listing is the position of dfd itself: without rewind, a call goes on where
  // the last one stopped. Result 0 with an empty batch marks the end. Entries come unsorted, and
  // links are not followed.
  int read_dir_at(int dfd, bool rewind, std::vector<DirEntry>& batch) override {
    batch.clear();
    if (rewind && ::lseek(dfd, 0, SEEK_SET) < 0) return err();
    // One read of the folder's records is one batch: a few hundred entries, whatever the
    // folder holds.
    alignas(dirent64) char buf[32 * 1024];
    for (;;) {
      const ssize_t n = ::getdents64(dfd, buf, sizeof buf);
      if (n < 0) return err();
      if (n == 0) return 0;
      for (ssize_t off = 0; off < n;) {
        const auto* d = reinterpret_cast<const dirent64*>(buf + off);
        // Advanced before the name is tested, so that skipping "." or ".." still moves on to the
        // next record.
        off += d->d_reclen;
        const char* name = d->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool is_dir = d->d_type == DT_DIR;
        bool is_link = d->d_type == DT_LNK;
        struct stat st;
        if (d->d_type == DT_UNKNOWN && ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          is_dir = S_ISDIR(st.st_mode);
          is_link = S_ISLNK(st.st_mode);
        }
        batch.push_back({name, is_dir, is_link});
      }
      // A read that held only "." and ".." is no end of the listing.
      if (!batch.empty()) return 0;
    }
  }

  int set_mode_fd(int fd, unsigned mode) override {
    return ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : err();
  }

  int set_owner_fd(int fd, std::uint32_t uid, std::uint32_t gid) override {
    return ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : err();
  }

  int free_space_at(int dfd, std::uint64_t& bytes) override {
    struct statvfs sv;
    if (::fstatvfs(dfd, &sv) != 0) return err();
    bytes = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
    return 0;
  }

  int link_at(int from_dfd, const std::string& from, int to_dfd, const std::string& to) override {
    // Flag 0 links a symbolic link itself, not its target. Unlike rename_at, this fails with
    // EEXIST when the new name is taken.
    return ::linkat(from_dfd, from.c_str(), to_dfd, to.c_str(), 0) == 0 ? 0 : err();
  }

  int lock_exclusive(int fd) override {
    // Zeroed as a whole because l_pid must be 0 for the F_OFD commands.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 reaches from the start to the end of the file, however far it grows.
    fl.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    int e = err();
    // A conflict may be reported as EACCES or EAGAIN; on Linux EAGAIN equals EWOULDBLOCK, so
    // callers have one value to test for a busy lock.
    return e == EACCES ? EWOULDBLOCK : e;
  }

  int lock_held(int fd, bool& held) override {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return err();
    // The kernel sets l_type to F_UNLCK when the lock could be placed. A lock taken through this
    // same open of the file does not conflict, so it is not reported as held.
    held = fl.l_type != F_UNLCK;
    return 0;
  }

  std::uint32_t user_id() override { return static_cast<std::uint32_t>(::geteuid()); }

  int enter_dir(const std::string& path) override {
    // Opening the folder only tests that it can be opened; the working folder of the process stays
    // as it is.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return err();
    ::close(fd);
    return 0;
  }

  int current_dir(std::string& path) override {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return err();
    path = buf;
    return 0;
  }

  int program_path(std::string& path) override {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return err();
    // readlink adds no terminating zero, so the length has to come from n.
    path.assign(buf, static_cast<std::size_t>(n));
    return 0;
  }

  int load_module(const std::string& path, void*& handle, std::string& why) override {
    handle = nullptr;
    // dlopen would look up a name without a slash in the library search path; an absolute path
    // names exactly one file.
    if (path.empty() || path.front() != '/') {
      why = path + ": not an absolute path";
      return EINVAL;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      // Kept at once, since building the message may change errno.
      const int e = errno;
      why = path + ": " + std::strerror(e);
      return e;
    }
    // Bound now, so that a module missing a symbol fails here and not in the middle of a run;
    // kept local, so that its copies of the libraries it links stay its own.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlopen reports through dlerror and not errno, so the reason goes into why and the result
      // is a fixed ENOEXEC.
      const char* e = ::dlerror();
      why = e != nullptr ? e : path + ": cannot be loaded";
      return ENOEXEC;
    }
    return 0;
  }

  void* module_symbol(void* handle, const std::string& name, std::string& why) override {
    ::dlerror();
    void* address = ::dlsym(handle, name.c_str());
    // A symbol whose address is null is treated as missing too; dlerror then has no text, which is
    // what the fallback message is for.
    if (address == nullptr) {
      const char* e = ::dlerror();
      why = e != nullptr ? e : name + ": no such symbol";
    }
    return address;
  }

  bool is_terminal(int fd) override { return ::isatty(fd) == 1; }
  void advise_large_pages(void* start, std::size_t length) override {
    (void)::madvise(start, length, MADV_HUGEPAGE);  // a hint: a kernel without them says no
  }
  std::string get_env(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    // An unset variable and an empty one give the same result.
    return v != nullptr ? std::string(v) : std::string();
  }
  std::time_t now() override { return std::time(nullptr); }
  void local_time(std::time_t t, std::tm& out) override { ::localtime_r(&t, &out); }
};

}  // namespace

std::unique_ptr<Env> make_posix_env() {
  return std::make_unique<PosixEnv>();
}

Env& default_env() {
  // Built at the first call and shared by all callers, whereas make_posix_env gives each caller an
  // object of its own.
  static PosixEnv env;
  return env;
}

}  // namespace environment
