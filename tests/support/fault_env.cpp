#include "support/fault_env.h"

#include <algorithm>
#include <vector>

namespace support {
namespace {
// Folder part of a path in the form settle_dir() compares: "a/b" gives "a", "/a" gives "/" and a
// bare "a" gives ".".
std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

void FaultEnv::reset_counts() {
  reads_ = writes_ = syncs_ = renames_ = stats_ = lists_ = links_ = 0;
  fail_read_ = fail_write_ = fail_sync_ = fail_rename_ = crash_sync_ = 0;
  fail_stat_ = fail_list_ = fail_link_ = 0;
  disk_full_ = false;
}

// error is set only when the result is true. Callers test this before they count or track, so a
// refused change leaves no trace in the tables.
bool FaultEnv::fail_change(int& error) {
  if (!crashed_) return false;
  error = EIO;
  return true;
}

std::optional<std::string> FaultEnv::read_file(const std::string& path) {
  int fd = -1;
  if (base_.open(path, environment::OpenMode::kRead, fd) != 0) return std::nullopt;
  std::string data;
  std::uint64_t size = 0;
  std::size_t got = 0;
  int r = base_.size(fd, size);
  if (r == 0) {
    data.resize(size);
    r = base_.pread(fd, data.data(), data.size(), 0, got);
  }
  if (base_.close(fd) != 0 || r != 0) return std::nullopt;
  data.resize(got);
  return data;
}

// A stat that fails, whatever its error, counts as nothing being there.
FaultEnv::NameState FaultEnv::current_state(const std::string& path) {
  environment::FileInfo info;
  NameState s;
  if (base_.stat(path, info) != 0) return s;
  s.kind = info.is_dir ? NameState::kDir : NameState::kFile;
  s.inode = info.inode;
  return s;
}

// An existing entry is kept, because by now the file may hold unsynced writes that a crash must
// lose. A file that cannot be opened is recorded as empty.
void FaultEnv::capture_content(std::uint64_t inode, const std::string& path) {
  if (durable_content_.count(inode) != 0) return;
  auto data = read_file(path);
  durable_content_[inode] = data.value_or(std::string());
  inode_paths_[inode] = path;
}

// Has to run before the change it guards, as it takes the state now on disk to be the durable one.
// Later changes to the name keep this first record until its folder is synced.
void FaultEnv::track_name(const std::string& path) {
  if (durable_names_.count(path) != 0) return;
  NameState s = current_state(path);
  durable_names_[path] = s;
  if (s.kind == NameState::kFile) capture_content(s.inode, path);
}

int FaultEnv::before_open(const std::string& path, environment::OpenMode mode, bool& existed) {
  existed = true;
  if (mode == environment::OpenMode::kRead) return 0;
  int e;
  if (fail_change(e)) return e;
  track_name(path);
  NameState before = current_state(path);
  // track_name() skips a name it already knows, yet a rename may have put another file there
  // since. That file's content is captured here, before base_ can truncate it.
  if (before.kind == NameState::kFile) capture_content(before.inode, path);
  existed = before.kind != NameState::kNone;
  return 0;
}

int FaultEnv::open(const std::string& path, environment::OpenMode mode, int& fd) {
  bool existed = true;
  if (int e = before_open(path, mode, existed); e != 0) return e;
  int r = base_.open(path, mode, fd);
  return open_tracked(path, mode != environment::OpenMode::kRead, existed, r, fd);
}

// Records an open that succeeded (result 0): a sync through any descriptor makes the file's
// content durable, so every open is known.
int FaultEnv::open_tracked(const std::string& path, bool changes, bool existed, int result,
                           int fd) {
  if (result != 0) return result;
  NameState after = current_state(path);
  if (after.kind == NameState::kFile) {
    // The inode is noted at open, so a sync after a rename still finds the right content entry
    // although the path is out of date.
    open_[fd] = {path, after.inode};
    if (changes) {
      // A file created here has no durable content yet. Its inode number may be that of a
      // file removed earlier whose durable state a crash must still bring back: that state
      // moves to a key of its own.
      if (!existed) retire_inode(after.inode);
      if (durable_content_.count(after.inode) == 0) durable_content_[after.inode] = std::string();
      inode_paths_[after.inode] = path;
    }
  }
  return 0;
}

// Say "a" with inode 7 is removed and a new file gets number 7 before the folder is synced. The
// old content and the tracked names that point to 7 move to a ghost key, counted down from the
// largest 64-bit value, so the new file starts empty under 7 and a crash still restores "a".
void FaultEnv::retire_inode(std::uint64_t inode) {
  auto it = durable_content_.find(inode);
  if (it == durable_content_.end()) return;
  const std::uint64_t ghost = next_ghost_--;
  durable_content_[ghost] = std::move(it->second);
  durable_content_.erase(inode);
  for (auto& [name, state] : durable_names_) {
    if (state.kind == NameState::kFile && state.inode == inode) state.inode = ghost;
  }
  if (auto p = inode_paths_.find(inode); p != inode_paths_.end()) {
    inode_paths_[ghost] = p->second;
    inode_paths_.erase(inode);
  }
}

std::string FaultEnv::at(int dfd, const std::string& name) const {
  auto it = dirs_.find(dfd);
  std::string dir = it != dirs_.end() ? it->second : std::string(".");
  // The root is a case of its own so that the result is "/name", the form in which a call by path
  // tracks it, and not "//name".
  return dir == "/" ? "/" + name : dir + "/" + name;
}

int FaultEnv::open_dir(const std::string& path, int& dfd) {
  int r = base_.open_dir(path, dfd);
  if (r != 0) return r;
  // The stored path must equal what parent_of() returns for names in this folder, since
  // settle_dir() compares the two as text.
  std::string dir = path.empty() ? "." : path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dirs_[dfd] = dir;
  return 0;
}

int FaultEnv::open_dir_at(int dfd, const std::string& name, int& sub) {
  int r = base_.open_dir_at(dfd, name, sub);
  if (r == 0) dirs_[sub] = at(dfd, name);
  return r;
}

int FaultEnv::open_at(int dfd, const std::string& name, environment::OpenMode mode, unsigned perms,
                      int& fd) {
  const std::string path = at(dfd, name);
  bool existed = true;
  if (int e = before_open(path, mode, existed); e != 0) return e;
  int r = base_.open_at(dfd, name, mode, perms, fd);
  return open_tracked(path, mode != environment::OpenMode::kRead, existed, r, fd);
}

int FaultEnv::make_dir_at(int dfd, const std::string& name, unsigned perms) {
  int e;
  if (fail_change(e)) return e;
  track_name(at(dfd, name));
  return base_.make_dir_at(dfd, name, perms);
}

int FaultEnv::remove_at(int dfd, const std::string& name) {
  int e;
  if (fail_change(e)) return e;
  track_name(at(dfd, name));
  return base_.remove_at(dfd, name);
}

int FaultEnv::remove_dir_at(int dfd, const std::string& name) {
  int e;
  if (fail_change(e)) return e;
  track_name(at(dfd, name));
  return base_.remove_dir_at(dfd, name);
}

int FaultEnv::rename_at(int from_dfd, const std::string& from, int to_dfd, const std::string& to) {
  int e;
  if (fail_change(e)) return e;
  ++renames_;
  if (fail_rename_ != 0 && renames_ == fail_rename_) return rename_error_;
  track_name(at(from_dfd, from));
  track_name(at(to_dfd, to));
  renamed_.emplace_back(at(from_dfd, from), at(to_dfd, to));
  return base_.rename_at(from_dfd, from, to_dfd, to);
}

int FaultEnv::link_at(int from_dfd, const std::string& from, int to_dfd, const std::string& to) {
  int e;
  if (fail_change(e)) return e;
  ++links_;
  if (fail_link_ != 0 && links_ == fail_link_) return link_error_;
  if (cross_devices_) return EXDEV;
  if (disk_full_) return ENOSPC;  // a new name may need a folder block
  track_name(at(to_dfd, to));
  return base_.link_at(from_dfd, from, to_dfd, to);
}

int FaultEnv::pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) {
  int e;
  if (fail_change(e)) return e;
  ++writes_;
  if (fail_write_ != 0 && writes_ == fail_write_) return write_error_;
  if (disk_full_) {
    std::uint64_t size = 0;
    if (const int r = base_.size(fd, size); r != 0) return r;
    if (offset + n > size) return ENOSPC;
  }
  return base_.pwrite(fd, buf, n, offset);
}

int FaultEnv::append(int fd, const void* buf, std::size_t n) {
  int e;
  if (fail_change(e)) return e;
  ++writes_;
  if (fail_write_ != 0 && writes_ == fail_write_) return write_error_;
  if (disk_full_ && n > 0) return ENOSPC;
  return base_.append(fd, buf, n);
}

int FaultEnv::sync(int fd) {
  int e;
  if (fail_change(e)) return e;
  ++syncs_;
  if (crash_sync_ != 0 && syncs_ == crash_sync_) {
    crashed_ = true;
    return EIO;
  }
  if (fail_sync_ != 0 && syncs_ == fail_sync_) return sync_error_;
  int r = 0;  // durability is what this Env keeps track of; the disk is not asked
  if (r == 0) {
    if (auto d = dirs_.find(fd); d != dirs_.end()) return settle_dir(d->second);
    auto it = open_.find(fd);
    if (it != open_.end()) {
      // What a power cut keeps of the file. A descriptor open for writing only cannot be read
      // back: its file keeps what was read of it (nothing), as it always has here.
      durable_content_[it->second.inode] = read_open(fd).value_or(std::string());
    }
  }
  return r;
}

int FaultEnv::close(int fd) {
  // Both entries go with the descriptor, because the system may give the same number to another
  // file later.
  open_.erase(fd);
  dirs_.erase(fd);
  return base_.close(fd);
}

int FaultEnv::rename(const std::string& from, const std::string& to) {
  int e;
  if (fail_change(e)) return e;
  ++renames_;
  if (fail_rename_ != 0 && renames_ == fail_rename_) return rename_error_;
  track_name(from);
  track_name(to);
  renamed_.emplace_back(from, to);
  return base_.rename(from, to);
}

int FaultEnv::remove(const std::string& path) {
  int e;
  if (fail_change(e)) return e;
  track_name(path);
  return base_.remove(path);
}

int FaultEnv::make_dir(const std::string& path, unsigned perms) {
  int e;
  if (fail_change(e)) return e;
  track_name(path);
  return base_.make_dir(path, perms);
}

int FaultEnv::remove_dir(const std::string& path) {
  int e;
  if (fail_change(e)) return e;
  track_name(path);
  return base_.remove_dir(path);
}

int FaultEnv::set_writable(const std::string& path, bool writable) {
  int e;
  if (fail_change(e)) return e;
  return base_.set_writable(path, writable);
}

int FaultEnv::sync_dir(const std::string& path) {
  int e;
  if (fail_change(e)) return e;
  // Shares its counter with sync(), so the n-th sync may be that of a file or of a folder.
  ++syncs_;
  if (crash_sync_ != 0 && syncs_ == crash_sync_) {
    crashed_ = true;
    return EIO;
  }
  if (fail_sync_ != 0 && syncs_ == fail_sync_) return sync_error_;
  // As for a file: what a sync makes durable is kept here. The folder must exist all the same.
  environment::FileInfo info;
  if (int r = base_.stat(path.empty() ? "." : path, info); r != 0) return r;
  if (!info.is_dir) return ENOTDIR;
  return settle_dir(path);
}

int FaultEnv::sync_file_system(int fd) {
  if (!file_system_sync_) return ENOSYS;
  int e;
  if (fail_change(e)) return e;
  ++syncs_;
  if (crash_sync_ != 0 && syncs_ == crash_sync_) {
    std::uint32_t x = partial_seed_;
    auto pick = [&x](std::uint32_t n) {
      x = x * 1103515245u + 12345u;
      return (x >> 16) % n;
    };
    if (partial_seed_ != 0) {
      // A rename reaches the disk whole or not at all (both of its names together), as a file
      // system that journals its folders writes it.
      std::map<std::string, bool> now;
      for (auto& [name, state] : durable_names_) now[name] = pick(2) == 0;
      for (const auto& [from, to] : renamed_) now[to] = now[from];
      for (auto& [name, state] : durable_names_) {
        if (now[name]) state = current_state(name);
      }
      for (const auto& [inode, path] : std::map<std::uint64_t, std::string>(inode_paths_)) {
        const NameState now = current_state(path);
        if (now.kind != NameState::kFile || now.inode != inode) continue;
        const std::uint32_t how = pick(3);
        auto data = read_file(path);
        // What is on the disk already stays (only what was still to be written can be cut).
        if (auto d = durable_content_.find(inode);
            d != durable_content_.end() && data && d->second == *data) {
          continue;
        }
        if (!data || how == 2) continue;
        if (how == 1) data->resize(data->size() / 2);
        durable_content_[inode] = std::move(*data);
      }
    }
    crashed_ = true;
    return EIO;
  }
  if (fail_sync_ != 0 && syncs_ == fail_sync_) return sync_error_;
  environment::FileInfo info;
  if (int r = base_.fstat(fd, info); r != 0) return r;
  // Every name as it is now, and every file's content as it is now (read by a name that
  // leads to it, or through an open descriptor of it that can be read).
  auto refresh = [this](std::uint64_t inode, const std::string& path) {
    if (auto data = read_file(path)) {
      durable_content_[inode] = std::move(*data);
      inode_paths_[inode] = path;
    }
  };
  for (auto& [name, state] : durable_names_) {
    state = current_state(name);
    if (state.kind == NameState::kFile) refresh(state.inode, name);
  }
  for (const auto& [inode, path] : std::map<std::uint64_t, std::string>(inode_paths_)) {
    const NameState now = current_state(path);
    if (now.kind == NameState::kFile && now.inode == inode) refresh(inode, path);
  }
  for (auto& [open_fd, o] : open_) {
    if (auto data = read_open(open_fd)) durable_content_[o.inode] = std::move(*data);
  }
  return 0;
}

std::optional<std::string> FaultEnv::read_open(int fd) {
  std::uint64_t size = 0;
  if (base_.size(fd, size) != 0) return std::nullopt;
  std::string data(size, '\0');
  std::size_t got = 0;
  if (base_.pread(fd, data.data(), data.size(), 0, got) != 0) return std::nullopt;
  data.resize(got);
  return data;
}

// Updates tracked names directly in this folder, not deeper ones. As capture_content() keeps an
// existing entry, a file created but never synced gets a durable name with empty content.
int FaultEnv::settle_dir(const std::string& path) {
  std::string dir = path.empty() ? "." : path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (auto& [name, state] : durable_names_) {
    if (parent_of(name) != dir) continue;
    state = current_state(name);
    if (state.kind == NameState::kFile) capture_content(state.inode, name);
  }
  return 0;
}

int FaultEnv::free_space(const std::string& path, std::uint64_t& bytes) {
  if (disk_full_) {
    bytes = 0;
    return 0;
  }
  return base_.free_space(path, bytes);
}

// The power cut's own repairs of the folder go straight to the disk: one that fails leaves a
// state no run made, which the test's comparison of what is there then shows.
void FaultEnv::drop_unsynced() {
  for (auto& [fd, o] : open_) (void)base_.close(fd);
  open_.clear();
  for (auto& [fd, d] : dirs_) (void)base_.close(fd);
  dirs_.clear();

  // Names whose durable state differs from what is there now, and files whose content was
  // changed without a sync under a name that itself did not change.
  std::vector<std::string> names;
  for (auto& [name, st] : durable_names_) names.push_back(name);
  for (auto& [inode, path] : inode_paths_) {
    if (durable_names_.count(path) == 0) {
      NameState now = current_state(path);
      if (now.kind == NameState::kFile && now.inode == inode) {
        durable_names_[path] = now;
        names.push_back(path);
      }
    }
  }
  // Deepest names first for removals, shallowest first for creations.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& name : names) {
    const NameState& want = durable_names_[name];
    NameState now = current_state(name);
    if (now.kind == NameState::kFile && want.kind != NameState::kFile) (void)base_.remove(name);
    if (now.kind == NameState::kDir && want.kind != NameState::kDir) {
      std::vector<environment::DirEntry> entries;
      (void)base_.list_dir(name, entries);
      for (auto& en : entries) {
        if (!en.is_dir) (void)base_.remove(name + "/" + en.name);
      }
      (void)base_.remove_dir(name);
    }
  }
  std::reverse(names.begin(), names.end());
  for (const auto& name : names) {
    const NameState& want = durable_names_[name];
    if (want.kind == NameState::kDir && current_state(name).kind != NameState::kDir) {
      (void)base_.make_dir(name, 0700);
    } else if (want.kind == NameState::kFile) {
      const std::string& data = durable_content_[want.inode];
      int fd = -1;
      if (current_state(name).kind == NameState::kDir) continue;
      if (base_.open(name, environment::OpenMode::kCreateTruncate, fd) == 0) {
        (void)base_.pwrite(fd, data.data(), data.size(), 0);
        (void)base_.close(fd);
      }
    }
  }
  forget_history();
}

void FaultEnv::forget_history() {
  renamed_.clear();
  durable_names_.clear();
  durable_content_.clear();
  inode_paths_.clear();
  for (auto& [fd, o] : open_) {
    auto data = read_file(o.path);
    durable_content_[o.inode] = data.value_or(std::string());
    inode_paths_[o.inode] = o.path;
  }
  crashed_ = false;
}

}  // namespace support
