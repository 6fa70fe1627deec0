#pragma once
// Runs a piece of a test as a user without privileges, in a child process: the suite runs as
// root in CI, where no open is ever refused, so the tests of access rights drop to the "nobody"
// user first. Under a plain user the child simply keeps that user.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace support {

inline constexpr uid_t kPlainUid = 65534;  // nobody
inline constexpr gid_t kPlainGid = 65534;  // nogroup

// The uid the child runs as.
inline uid_t plain_uid() {
  return ::geteuid() == 0 ? kPlainUid : ::geteuid();
}

// fn's result (0..125) as the child's exit status; -1 when the child could not be started or
// could not drop its privileges, -2 when it died.
inline int run_as_plain_user(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kPlainGid) != 0 || ::setuid(kPlainUid) != 0)) {
      ::_exit(126);
    }
    ::_exit(fn());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (!WIFEXITED(status)) return -2;
  int code = WEXITSTATUS(status);
  return code == 126 ? -1 : code;
}

}  // namespace support
