#pragma once
// An Env that forwards to another and counts the record reads and writes and the time spent
// in them, to tell how much of a build is the file layer's system calls.

#include <chrono>
#include <cstdint>

#include "environment/env.h"

namespace bench {

class CountingEnv final : public environment::Env {
 public:
  explicit CountingEnv(environment::Env& base) : base_(base) {}

  std::int64_t reads = 0, writes = 0;
  double io_seconds = 0;

  int open(const std::string& p, environment::OpenMode m, int& fd) override {
    return base_.open(p, m, fd);
  }
  int pread(int fd, void* buf, std::size_t n, std::uint64_t off, std::size_t& got) override {
    auto t0 = std::chrono::steady_clock::now();
    int r = base_.pread(fd, buf, n, off, got);
    io_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++reads;
    return r;
  }
  int pwrite(int fd, const void* buf, std::size_t n, std::uint64_t off) override {
    auto t0 = std::chrono::steady_clock::now();
    int r = base_.pwrite(fd, buf, n, off);
    io_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++writes;
    return r;
  }
  int append(int fd, const void* b, std::size_t n) override { return base_.append(fd, b, n); }
  int sync(int fd) override { return base_.sync(fd); }
  int close(int fd) override { return base_.close(fd); }
  int try_lock(int fd) override { return base_.try_lock(fd); }
  int size(int fd, std::uint64_t& bytes) override { return base_.size(fd, bytes); }
  int rename(const std::string& a, const std::string& b) override { return base_.rename(a, b); }
  int remove(const std::string& p) override { return base_.remove(p); }
  int make_dir(const std::string& p) override { return base_.make_dir(p); }
  int remove_dir(const std::string& p) override { return base_.remove_dir(p); }
  int sync_dir(const std::string& p) override { return base_.sync_dir(p); }
  int stat(const std::string& p, environment::FileInfo& i) override { return base_.stat(p, i); }
  int list_dir(const std::string& p, std::vector<environment::DirEntry>& e) override {
    return base_.list_dir(p, e);
  }
  int set_writable(const std::string& p, bool w) override { return base_.set_writable(p, w); }
  int set_mode(const std::string& p, unsigned m) override { return base_.set_mode(p, m); }
  int free_space(const std::string& p, std::uint64_t& b) override { return base_.free_space(p, b); }
  environment::FsKind fs_kind(const std::string& p) override { return base_.fs_kind(p); }
  int real_path(const std::string& p, std::string& r) override { return base_.real_path(p, r); }
  int enter_dir(const std::string& p) override { return base_.enter_dir(p); }
  int current_dir(std::string& p) override { return base_.current_dir(p); }
  int program_path(std::string& p) override { return base_.program_path(p); }
  std::string get_env(const std::string& n) override { return base_.get_env(n); }
  std::time_t now() override { return base_.now(); }
  void local_time(std::time_t t, std::tm& out) override { base_.local_time(t, out); }

 private:
  environment::Env& base_;
};

}  // namespace bench
