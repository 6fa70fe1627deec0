#pragma once
// The one interface through which the program reaches the operating system. Every file,
// folder, disk and clock operation of the program goes through an Env, so that tests can wrap
// the real one (FaultEnv) and make any of these calls fail, fill the disk or lose what was not
// synced.
//
// All results are 0 on success or a positive errno value.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace environment {

enum class OpenMode {
  kReadWrite,        // existing file, read and write (falls back to read-only when not writable)
  kCreateExclusive,  // new file, read and write; fails with EEXIST when the name exists
  kCreateTruncate,   // create or empty an existing file, write
  kAppend,           // create when missing, write at the end
  kRead,             // existing file, read only
};

struct FileInfo {
  bool is_dir = false;
  bool is_regular = false;
  bool writable = false;  // the user may write to it
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since the epoch
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  unsigned mode = 0;      // permission bits
  bool is_link = false;   // only from the calls that do not follow links (lstat, stat_at)
  std::uint32_t uid = 0;  // owner
  std::uint32_t gid = 0;  // group
};

struct DirEntry {
  std::string name;
  bool is_dir = false;   // a folder, or a link to one
  bool is_link = false;  // the entry itself is a symbolic link
};

// File-system kinds as the drive-kind service reports them.
enum class FsKind {
  kUnknown = -2,
  kMissing = -1,
  kRemovable = 1,
  kFixed = 2,
  kRemote = 3,
  kCdRom = 4,
  kRamDisk = 5
};

class Env {
 public:
  virtual ~Env() = default;

  [[nodiscard]] virtual int open(const std::string& path, OpenMode mode, int& fd) = 0;
  // Reads up to n bytes at offset into buf; got is what was read (short at the end of file).
  [[nodiscard]] virtual int pread(int fd, void* buf, std::size_t n, std::uint64_t offset,
                                  std::size_t& got) = 0;
  [[nodiscard]] virtual int pwrite(int fd, const void* buf, std::size_t n,
                                   std::uint64_t offset) = 0;
  // Appends at the end (files opened kAppend or kCreateTruncate keep a write position).
  [[nodiscard]] virtual int append(int fd, const void* buf, std::size_t n) = 0;
  [[nodiscard]] virtual int sync(int fd) = 0;
  [[nodiscard]] virtual int close(int fd) = 0;
  // Takes an exclusive advisory lock on an open file without waiting: EWOULDBLOCK when another
  // open of the file holds it (the file is in use elsewhere).
  [[nodiscard]] virtual int try_lock(int fd) = 0;
  [[nodiscard]] virtual int size(int fd, std::uint64_t& bytes) = 0;

  [[nodiscard]] virtual int rename(const std::string& from, const std::string& to) = 0;
  [[nodiscard]] virtual int remove(const std::string& path) = 0;
  [[nodiscard]] virtual int make_dir(const std::string& path,
                                     unsigned perms) = 0;  // perms before the umask
  [[nodiscard]] virtual int remove_dir(const std::string& path) = 0;
  // Makes the names in a folder durable (creations, renames, removals).
  [[nodiscard]] virtual int sync_dir(const std::string& path) = 0;
  [[nodiscard]] virtual int stat(const std::string& path, FileInfo& info) = 0;
  // As stat, but a link is described itself (is_link), not what it points to.
  [[nodiscard]] virtual int lstat(const std::string& path, FileInfo& info) = 0;
  [[nodiscard]] virtual int fstat(int fd, FileInfo& info) = 0;
  // Entries of a folder, without "." and "..", sorted by name.
  [[nodiscard]] virtual int list_dir(const std::string& path, std::vector<DirEntry>& entries) = 0;
  [[nodiscard]] virtual int set_writable(const std::string& path, bool writable) = 0;
  [[nodiscard]] virtual int set_mode(const std::string& path,
                                     unsigned mode) = 0;  // permission bits
  // Free bytes for the user on the file system holding path (or its nearest existing parent).
  [[nodiscard]] virtual int free_space(const std::string& path, std::uint64_t& bytes) = 0;
  virtual FsKind fs_kind(const std::string& path) = 0;
  [[nodiscard]] virtual int real_path(const std::string& path, std::string& resolved) = 0;

  // Folder descriptors. open_dir follows links in the path it is given (the user named it);
  // every *_at call works on one name inside an open folder and never follows a link there: a
  // link in that place is opened, listed, entered or removed as the link itself, or refused
  // (ELOOP, ENOTDIR). Descriptors are closed with close() and synced with sync().
  [[nodiscard]] virtual int open_dir(const std::string& path, int& dfd) = 0;
  [[nodiscard]] virtual int open_dir_at(int dfd, const std::string& name, int& sub) = 0;
  // perms are the permission bits of a file the open creates (before the umask).
  [[nodiscard]] virtual int open_at(int dfd, const std::string& name, OpenMode mode, unsigned perms,
                                    int& fd) = 0;
  [[nodiscard]] virtual int stat_at(int dfd, const std::string& name, FileInfo& info) = 0;
  [[nodiscard]] virtual int make_dir_at(int dfd, const std::string& name, unsigned perms) = 0;
  [[nodiscard]] virtual int remove_at(int dfd, const std::string& name) = 0;  // a file or a link
  [[nodiscard]] virtual int remove_dir_at(int dfd, const std::string& name) = 0;  // an empty folder
  [[nodiscard]] virtual int rename_at(int from_dfd, const std::string& from, int to_dfd,
                                      const std::string& to) = 0;
  // Entries of an open folder, without "." and "..", sorted by name; is_dir is false for links.
  [[nodiscard]] virtual int list_dir_at(int dfd, std::vector<DirEntry>& entries) = 0;
  // The entries of an open folder a batch at a time, for folders too large to hold whole: each
  // call hands on the next entries in the file system's own order (not sorted), without "." and
  // ".."; is_dir is false for links. An empty batch ends the listing; rewind starts it again
  // from the first entry. The position is the descriptor's: one listing at a time on it.
  [[nodiscard]] virtual int read_dir_at(int dfd, bool rewind, std::vector<DirEntry>& batch) = 0;
  [[nodiscard]] virtual int set_mode_fd(int fd, unsigned mode) = 0;  // permission bits
  // Owner and group of an open file. An Env without it answers ENOSYS.
  [[nodiscard]] virtual int set_owner_fd(int fd, std::uint32_t uid, std::uint32_t gid) {
    (void)fd, (void)uid, (void)gid;
    return ENOSYS;
  }
  // Free bytes for the user on the file system holding an open folder. An Env without it
  // answers ENOSYS.
  [[nodiscard]] virtual int free_space_at(int dfd, std::uint64_t& bytes) {
    (void)dfd;
    bytes = 0;
    return ENOSYS;
  }
  // A second name `to` in folder to_dfd for the file `from` in from_dfd (a hard link; a link
  // at `from` is linked itself, never followed). EXDEV across file systems, EEXIST when `to`
  // is taken. An Env without it answers ENOSYS.
  virtual int link_at(int from_dfd, const std::string& from, int to_dfd, const std::string& to) {
    (void)from_dfd, (void)from, (void)to_dfd, (void)to;
    return ENOSYS;
  }
  // Makes everything written on the file system holding the open descriptor durable, data
  // and names alike, with one flush of its device: for work that would otherwise sync many
  // files and folders of one file system in turn. ENOSYS where that cannot be promised (a
  // file system not known to flush its device on this call, such as a network share, or an
  // Env without it): the caller then syncs each file and folder.
  [[nodiscard]] virtual int sync_file_system(int fd) {
    (void)fd;
    return ENOSYS;
  }
  // An exclusive lock on an open file (opened for writing) owned by that open, not by the
  // process, so that two opens in one process exclude each other as two processes do; it also
  // holds on network file systems that pass byte-range locks on. Never waits: EWOULDBLOCK
  // (EAGAIN) when held elsewhere. Released by close().
  [[nodiscard]] virtual int lock_exclusive(int fd) = 0;
  // Whether another open of the file holds the lock lock_exclusive takes, asked without taking
  // it, so that a look never keeps a run out; fd may be open for reading only.
  [[nodiscard]] virtual int lock_held(int fd, bool& held) = 0;
  virtual std::uint32_t user_id() = 0;  // the effective user the program runs as
  // Opens the folder to prove it can be entered (the process's folder is never changed).
  [[nodiscard]] virtual int enter_dir(const std::string& path) = 0;
  [[nodiscard]] virtual int current_dir(std::string& path) = 0;
  [[nodiscard]] virtual int program_path(std::string& path) = 0;
  // Loads the shared module at path, which must be absolute: a module is never searched for
  // (not in the current folder, PATH or a library path). It stays loaded for the rest of the
  // process, since the toolkit it brings leaves exit handlers and plugins pointing into it.
  // ENOENT when there is no such file, ENOEXEC when it cannot be loaded; why tells the loader's
  // reason.
  [[nodiscard]] virtual int load_module(const std::string& path, void*& handle,
                                        std::string& why) = 0;
  // The address of a symbol of a loaded module; nullptr (and why) when it has none.
  virtual void* module_symbol(void* handle, const std::string& name, std::string& why) = 0;
  virtual std::string get_env(const std::string& name) = 0;
  // Whether the descriptor (0, 1, 2 or another) is a terminal a person watches.
  virtual bool is_terminal(int fd) = 0;
  // A hint that the memory, whole pages of one allocation of the caller's, is better backed by
  // large pages (fewer faults when a large array is first written); nothing else changes.
  virtual void advise_large_pages(void* start, std::size_t length) = 0;
  virtual std::time_t now() = 0;
  virtual void local_time(std::time_t t, std::tm& out) = 0;
};

// The real operating system.
Env& default_env();
std::unique_ptr<Env> make_posix_env();

}  // namespace environment
