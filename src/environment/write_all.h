#pragma once
// The loop behind every write of the POSIX Env: a write may take fewer bytes than it was given,
// or be interrupted by a signal, and the rest is then written on.

#include <sys/types.h>
#include <cerrno>
#include <cstddef>

namespace environment {

// Writes n bytes from p through write_some(p + done, n - done, done), which answers what one
// write(2) call answers. 0, or the errno of the first failing call. A call that takes no byte
// while bytes remain is EIO: nothing says a second one would take any, and retrying it would
// spin for ever.
template <class WriteSome>
int write_all(const char* p, std::size_t n, WriteSome write_some) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = write_some(p + done, n - done, done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (r == 0) return EIO;
    done += static_cast<std::size_t>(r);
  }
  return 0;
}

}  // namespace environment
