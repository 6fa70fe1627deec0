#pragma once
// An Env bound to one open folder. Every call that takes a name takes a bare name in that
// folder ("." for the folder itself): a name with a "/", "..", or an empty one is refused with
// EINVAL, and no link is ever followed (a link is described as itself, or refused with ELOOP).
// Once a survey is locked, its stages reach their files through one of these bound to the
// staging folder, so a folder renamed or swapped for a link by somebody else afterwards changes
// nothing the run touches: the descriptor still leads to the folder the run made.
//
// Calls on descriptors and the calls that name nothing are handed to the wrapped Env
// unchanged. The folder's descriptor stays the caller's: it must outlive this Env.

#include "environment/env.h"

namespace environment {

class FolderEnv final : public Env {
 public:
  FolderEnv(Env& base, int dfd) : base_(base), dfd_(dfd) {}

  Env& base() { return base_; }
  int folder() const { return dfd_; }

  // Whether name is a bare name of an entry (not ".", "..", empty or holding a "/").
  static bool bare_name(const std::string& name);

  int open(const std::string& name, OpenMode mode, int& fd) override;
  int pread(int fd, void* buf, std::size_t n, std::uint64_t offset, std::size_t& got) override {
    return base_.pread(fd, buf, n, offset, got);
  }
  int pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) override {
    return base_.pwrite(fd, buf, n, offset);
  }
  int append(int fd, const void* buf, std::size_t n) override { return base_.append(fd, buf, n); }
  int sync(int fd) override { return base_.sync(fd); }
  int close(int fd) override { return base_.close(fd); }
  int try_lock(int fd) override { return base_.try_lock(fd); }
  int size(int fd, std::uint64_t& bytes) override { return base_.size(fd, bytes); }

  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& name) override;
  int make_dir(const std::string& name, unsigned perms) override;
  int remove_dir(const std::string& name) override;
  int sync_dir(const std::string& name) override;
  int stat(const std::string& name, FileInfo& info) override;
  int lstat(const std::string& name, FileInfo& info) override { return stat(name, info); }
  int fstat(int fd, FileInfo& info) override { return base_.fstat(fd, info); }
  int list_dir(const std::string& name, std::vector<DirEntry>& entries) override;
  int set_writable(const std::string& name, bool writable) override;
  int set_mode(const std::string& name, unsigned mode) override;
  int free_space(const std::string& name, std::uint64_t& bytes) override;
  FsKind fs_kind(const std::string& name) override;
  // A name in the folder is its own resolved form: nothing is looked up.
  int real_path(const std::string& name, std::string& resolved) override;

  int open_dir(const std::string& name, int& dfd) override;
  int open_dir_at(int dfd, const std::string& name, int& sub) override;
  int open_at(int dfd, const std::string& name, OpenMode mode, unsigned perms, int& fd) override;
  int stat_at(int dfd, const std::string& name, FileInfo& info) override;
  int make_dir_at(int dfd, const std::string& name, unsigned perms) override;
  int remove_at(int dfd, const std::string& name) override;
  int remove_dir_at(int dfd, const std::string& name) override;
  int rename_at(int from_dfd, const std::string& from, int to_dfd, const std::string& to) override;
  int list_dir_at(int dfd, std::vector<DirEntry>& entries) override {
    return base_.list_dir_at(dfd, entries);
  }
  int read_dir_at(int dfd, bool rewind, std::vector<DirEntry>& batch) override {
    return base_.read_dir_at(dfd, rewind, batch);
  }
  int set_mode_fd(int fd, unsigned mode) override { return base_.set_mode_fd(fd, mode); }
  int set_owner_fd(int fd, std::uint32_t uid, std::uint32_t gid) override {
    return base_.set_owner_fd(fd, uid, gid);
  }
  int sync_file_system(int fd) override { return base_.sync_file_system(fd); }
  int free_space_at(int dfd, std::uint64_t& bytes) override {
    return base_.free_space_at(dfd, bytes);
  }
  int lock_exclusive(int fd) override { return base_.lock_exclusive(fd); }
  int lock_held(int fd, bool& held) override { return base_.lock_held(fd, held); }
  std::uint32_t user_id() override { return base_.user_id(); }
  int enter_dir(const std::string& name) override;
  int current_dir(std::string& path) override { return base_.current_dir(path); }
  int program_path(std::string& path) override { return base_.program_path(path); }
  // A module is loaded by an absolute path, never from a survey's folder.
  int load_module(const std::string& path, void*& handle, std::string& why) override;
  void* module_symbol(void* handle, const std::string& name, std::string& why) override {
    return base_.module_symbol(handle, name, why);
  }
  std::string get_env(const std::string& name) override { return base_.get_env(name); }
  bool is_terminal(int fd) override { return base_.is_terminal(fd); }
  void advise_large_pages(void* start, std::size_t length) override {
    base_.advise_large_pages(start, length);
  }
  std::time_t now() override { return base_.now(); }
  void local_time(std::time_t t, std::tm& out) override { base_.local_time(t, out); }

 private:
  // The folder itself: "." (or the empty name).
  static bool self(const std::string& name) { return name.empty() || name == "."; }
  // Opens the folder (self) or a folder in it, never through a link; close with close_sub.
  int sub_folder(const std::string& name, int& sub);
  void close_sub(int sub) {
    if (sub != dfd_) (void)base_.close(sub);
  }
  // Opens a file in the folder only to change it through its descriptor.
  int change_file(const std::string& name, int& fd);

  Env& base_;
  int dfd_;
};

}  // namespace environment
