/*
 * Turns calls by name into calls relative to one open folder's descriptor, refusing names that
 * could lead elsewhere before the wrapped Env sees them. bare_name decides which names pass;
 * sub_folder and change_file build on it to get a short-lived descriptor for listing, syncing or
 * changing a mode. The calls ending in _at check names the same way but work from the caller's
 * descriptor. Nothing is remembered between calls, so they need no order.
 */
#include "environment/folder_env.h"

#include <cerrno>

namespace environment {

bool FolderEnv::bare_name(const std::string& name) {
  // The zero byte matters because a C string ends there: "a\0b" would look like one name here and
  // reach the system as "a".
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

int FolderEnv::open(const std::string& name, OpenMode mode, int& fd) {
  fd = -1;
  if (!bare_name(name)) return EINVAL;
  // A file this run creates here is its own until the commit gives it its original's mode.
  int r = base_.open_at(dfd_, name, mode, 0600, fd);
  // A result of 0 does not tell which open succeeded: after the fallback the descriptor can be
  // read but not written. Other errors, and other modes, keep the first result.
  if (r != 0 && mode == OpenMode::kReadWrite && (r == EACCES || r == EROFS || r == EPERM)) {
    r = base_.open_at(dfd_, name, OpenMode::kRead, 0, fd);  // as a path's open falls back
  }
  if (r != 0) fd = -1;
  return r;
}

int FolderEnv::rename(const std::string& from, const std::string& to) {
  if (!bare_name(from) || !bare_name(to)) return EINVAL;
  return base_.rename_at(dfd_, from, dfd_, to);
}

int FolderEnv::remove(const std::string& name) {
  if (!bare_name(name)) return EINVAL;
  return base_.remove_at(dfd_, name);
}

int FolderEnv::make_dir(const std::string& name, unsigned perms) {
  if (!bare_name(name)) return EINVAL;
  return base_.make_dir_at(dfd_, name, perms);
}

int FolderEnv::remove_dir(const std::string& name) {
  if (!bare_name(name)) return EINVAL;
  return base_.remove_dir_at(dfd_, name);
}

int FolderEnv::sub_folder(const std::string& name, int& sub) {
  sub = -1;
  if (self(name)) {
    // This is the folder's own descriptor, not a copy, so callers release sub through close_sub,
    // which leaves dfd_ open.
    sub = dfd_;
    return 0;
  }
  if (!bare_name(name)) return EINVAL;
  const int r = base_.open_dir_at(dfd_, name, sub);
  if (r != 0) sub = -1;
  return r;
}

int FolderEnv::sync_dir(const std::string& name) {
  int sub = -1;
  int r = sub_folder(name, sub);
  if (r != 0) return r;
  r = base_.sync(sub);
  close_sub(sub);
  return r;
}

int FolderEnv::stat(const std::string& name, FileInfo& info) {
  if (self(name)) return base_.stat_at(dfd_, ".", info);
  if (!bare_name(name)) return EINVAL;
  return base_.stat_at(dfd_, name, info);
}

int FolderEnv::list_dir(const std::string& name, std::vector<DirEntry>& entries) {
  entries.clear();
  int sub = -1;
  int r = sub_folder(name, sub);
  if (r != 0) return r;
  r = base_.list_dir_at(sub, entries);
  close_sub(sub);
  return r;
}

int FolderEnv::change_file(const std::string& name, int& fd) {
  fd = -1;
  if (!bare_name(name)) return EINVAL;
  // Changing a mode through a descriptor takes ownership, not write access, so opening for reading
  // also reaches a file that is read-only at the moment.
  const int r = base_.open_at(dfd_, name, OpenMode::kRead, 0, fd);
  if (r != 0) fd = -1;
  return r;
}

int FolderEnv::set_writable(const std::string& name, bool writable) {
  int fd = -1;
  int r = change_file(name, fd);
  if (r != 0) return r;
  FileInfo info;
  r = base_.fstat(fd, info);
  if (r == 0) {
    unsigned m = info.mode & 07777;
    // Write is added for the owner alone but taken from owner, group and others: 0664 becomes
    // 0444, and making that writable again gives 0644.
    m = writable ? (m | 0200u) : (m & ~0222u);
    r = base_.set_mode_fd(fd, m);
  }
  (void)base_.close(fd);  // only opened to change its mode
  return r;
}

int FolderEnv::set_mode(const std::string& name, unsigned mode) {
  int fd = -1;
  int r = change_file(name, fd);
  if (r != 0) return r;
  r = base_.set_mode_fd(fd, mode);
  (void)base_.close(fd);  // only opened to change its mode
  return r;
}

int FolderEnv::free_space(const std::string& name, std::uint64_t& bytes) {
  bytes = 0;
  // Every name of the folder is on the folder's file system.
  if (!self(name) && !bare_name(name)) return EINVAL;
  // The name is checked but not looked up, so an entry that does not exist gets the same answer.
  return base_.free_space_at(dfd_, bytes);
}

FsKind FolderEnv::fs_kind(const std::string& name) {
  (void)name;
  return FsKind::kUnknown;  // asked of the survey's folder by path before the lock, not here
}

int FolderEnv::real_path(const std::string& name, std::string& resolved) {
  if (!bare_name(name)) return EINVAL;
  // Success does not mean that the entry exists. The name "." is refused here, though stat takes
  // it.
  resolved = name;
  return 0;
}

int FolderEnv::open_dir(const std::string& name, int& dfd) {
  dfd = -1;
  // Opening "." gives the caller a descriptor of its own, which it can close without closing dfd_.
  if (self(name)) return base_.open_dir_at(dfd_, ".", dfd);
  if (!bare_name(name)) return EINVAL;
  return base_.open_dir_at(dfd_, name, dfd);
}

int FolderEnv::open_dir_at(int dfd, const std::string& name, int& sub) {
  sub = -1;
  if (!bare_name(name)) return EINVAL;
  return base_.open_dir_at(dfd, name, sub);
}

int FolderEnv::open_at(int dfd, const std::string& name, OpenMode mode, unsigned perms, int& fd) {
  fd = -1;
  if (!bare_name(name)) return EINVAL;
  return base_.open_at(dfd, name, mode, perms, fd);
}

int FolderEnv::stat_at(int dfd, const std::string& name, FileInfo& info) {
  if (name != "." && !bare_name(name)) return EINVAL;
  return base_.stat_at(dfd, name, info);
}

int FolderEnv::make_dir_at(int dfd, const std::string& name, unsigned perms) {
  if (!bare_name(name)) return EINVAL;
  return base_.make_dir_at(dfd, name, perms);
}

int FolderEnv::remove_at(int dfd, const std::string& name) {
  if (!bare_name(name)) return EINVAL;
  return base_.remove_at(dfd, name);
}

int FolderEnv::remove_dir_at(int dfd, const std::string& name) {
  if (!bare_name(name)) return EINVAL;
  return base_.remove_dir_at(dfd, name);
}

int FolderEnv::rename_at(int from_dfd, const std::string& from, int to_dfd, const std::string& to) {
  if (!bare_name(from) || !bare_name(to)) return EINVAL;
  return base_.rename_at(from_dfd, from, to_dfd, to);
}

int FolderEnv::enter_dir(const std::string& name) {
  int sub = -1;
  const int r = sub_folder(name, sub);
  // Opening the folder is the whole test: the descriptor is dropped at once and the current
  // directory is not changed here.
  if (r == 0) close_sub(sub);
  return r;
}

int FolderEnv::load_module(const std::string& path, void*& handle, std::string& why) {
  (void)path;
  handle = nullptr;
  why = "no module is loaded through a survey's folder";
  return EPERM;
}

}  // namespace environment
