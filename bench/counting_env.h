#pragma once
// An Env that forwards to another and counts the record reads and writes and the time spent
// in them, to tell how much of a build is the file layer's system calls.

#include <chrono>
#include <cstdint>

#include "environment/env.h"
#include "support/forwarding_env.h"

namespace bench {

class CountingEnv final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;

  std::int64_t reads = 0, writes = 0;
  double io_seconds = 0;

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
};

}  // namespace bench
