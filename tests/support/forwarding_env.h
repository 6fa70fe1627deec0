/*
 * Each method makes one call on the wrapped Env and hands back its result and output arguments
 * unchanged, keeping no state of its own beyond the reference. Methods do not go through one
 * another, so a subclass that replaces one call leaves its relatives alone: overriding stat does
 * not affect lstat, fstat or stat_at. FaultEnv therefore overrides each call it wants to count or
 * fail, and reaches the real answer through base_.
 */
#pragma once
// An Env that hands every call to another one. Test Envs derive from it and override only the
// calls whose answers they replace, so a new Env call never breaks them.

#include "environment/env.h"

namespace support {

class ForwardingEnv : public environment::Env {
 public:
  // Keeps a reference and takes no ownership, so the wrapped Env must outlive this object.
  explicit ForwardingEnv(environment::Env& base) : base_(base) {}

  // The descriptor is the wrapped Env's own number, not translated. FaultEnv relies on this when
  // it keys its table of open files by fd and later hands the same fd to base_.
  int open(const std::string& p, environment::OpenMode m, int& fd) override {
    return base_.open(p, m, fd);
  }
  // A short count in got reaches the caller as it is; nothing here retries to fill the buffer.
  int pread(int fd, void* b, std::size_t n, std::uint64_t o, std::size_t& got) override {
    return base_.pread(fd, b, n, o, got);
  }
  int pwrite(int fd, const void* b, std::size_t n, std::uint64_t o) override {
    return base_.pwrite(fd, b, n, o);
  }
  int append(int fd, const void* b, std::size_t n) override { return base_.append(fd, b, n); }
  int sync(int fd) override { return base_.sync(fd); }
  int close(int fd) override { return base_.close(fd); }
  // FaultEnv leaves the lock calls as they are here, so they still reach the wrapped Env after a
  // simulated power cut.
  int try_lock(int fd) override { return base_.try_lock(fd); }
  // Not overridden by FaultEnv either, so asking for a size is never counted as a read or a stat.
  int size(int fd, std::uint64_t& bytes) override { return base_.size(fd, bytes); }
  int rename(const std::string& f, const std::string& t) override { return base_.rename(f, t); }
  int remove(const std::string& p) override { return base_.remove(p); }
  int make_dir(const std::string& p, unsigned perms) override { return base_.make_dir(p, perms); }
  int remove_dir(const std::string& p) override { return base_.remove_dir(p); }
  int sync_dir(const std::string& p) override { return base_.sync_dir(p); }
  int stat(const std::string& p, environment::FileInfo& i) override { return base_.stat(p, i); }
  int lstat(const std::string& p, environment::FileInfo& i) override { return base_.lstat(p, i); }
  int fstat(int fd, environment::FileInfo& i) override { return base_.fstat(fd, i); }
  int list_dir(const std::string& p, std::vector<environment::DirEntry>& e) override {
    return base_.list_dir(p, e);
  }
  int set_writable(const std::string& p, bool w) override { return base_.set_writable(p, w); }
  int set_mode(const std::string& p, unsigned m) override { return base_.set_mode(p, m); }
  int free_space(const std::string& p, std::uint64_t& bytes) override {
    return base_.free_space(p, bytes);
  }
  environment::FsKind fs_kind(const std::string& p) override { return base_.fs_kind(p); }
  int real_path(const std::string& p, std::string& r) override { return base_.real_path(p, r); }
  int open_dir(const std::string& p, int& dfd) override { return base_.open_dir(p, dfd); }
  int open_dir_at(int dfd, const std::string& n, int& sub) override {
    return base_.open_dir_at(dfd, n, sub);
  }
  int open_at(int dfd, const std::string& n, environment::OpenMode m, unsigned perms,
              int& fd) override {
    return base_.open_at(dfd, n, m, perms, fd);
  }
  int stat_at(int dfd, const std::string& n, environment::FileInfo& i) override {
    return base_.stat_at(dfd, n, i);
  }
  int make_dir_at(int dfd, const std::string& n, unsigned perms) override {
    return base_.make_dir_at(dfd, n, perms);
  }
  int remove_at(int dfd, const std::string& n) override { return base_.remove_at(dfd, n); }
  int remove_dir_at(int dfd, const std::string& n) override { return base_.remove_dir_at(dfd, n); }
  // Each descriptor belongs to the name after it: fd1 with a, the source, and fd2 with b, the
  // target. Swapping the pairs would still compile.
  int rename_at(int fd1, const std::string& a, int fd2, const std::string& b) override {
    return base_.rename_at(fd1, a, fd2, b);
  }
  int list_dir_at(int dfd, std::vector<environment::DirEntry>& e) override {
    return base_.list_dir_at(dfd, e);
  }
  // The flag must pass through unchanged for every batch: FaultEnv counts a listing only when
  // rewind is true, so three batches with one rewind count once.
  int read_dir_at(int dfd, bool rewind, std::vector<environment::DirEntry>& e) override {
    return base_.read_dir_at(dfd, rewind, e);
  }
  int set_mode_fd(int fd, unsigned m) override { return base_.set_mode_fd(fd, m); }
  int set_owner_fd(int fd, std::uint32_t uid, std::uint32_t gid) override {
    return base_.set_owner_fd(fd, uid, gid);
  }
  int sync_file_system(int fd) override { return base_.sync_file_system(fd); }
  int free_space_at(int dfd, std::uint64_t& bytes) override {
    return base_.free_space_at(dfd, bytes);
  }
  int link_at(int fd1, const std::string& a, int fd2, const std::string& b) override {
    return base_.link_at(fd1, a, fd2, b);
  }
  int lock_exclusive(int fd) override { return base_.lock_exclusive(fd); }
  int lock_held(int fd, bool& held) override { return base_.lock_held(fd, held); }
  std::uint32_t user_id() override { return base_.user_id(); }
  int enter_dir(const std::string& p) override { return base_.enter_dir(p); }
  int current_dir(std::string& p) override { return base_.current_dir(p); }
  int program_path(std::string& p) override { return base_.program_path(p); }
  int load_module(const std::string& p, void*& h, std::string& why) override {
    return base_.load_module(p, h, why);
  }
  void* module_symbol(void* h, const std::string& n, std::string& why) override {
    return base_.module_symbol(h, n, why);
  }
  std::string get_env(const std::string& n) override { return base_.get_env(n); }
  bool is_terminal(int fd) override { return base_.is_terminal(fd); }
  void advise_large_pages(void* p, std::size_t n) override { base_.advise_large_pages(p, n); }
  // Independent of local_time, which converts whatever time it is given, so a subclass can freeze
  // the clock here alone.
  std::time_t now() override { return base_.now(); }
  void local_time(std::time_t t, std::tm& out) override { base_.local_time(t, out); }

 protected:
  // Subclasses call through this to skip their own overrides. FaultEnv's bookkeeping reads files
  // this way, so it neither raises the counts nor triggers a planned fault.
  environment::Env& base_;
};

}  // namespace support
