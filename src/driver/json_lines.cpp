/*
 * Writes each JSON object as one line of text, to standard output or to the descriptor that open()
 * fills, and gives every failure back as an errno value.
 */
#include "driver/json_lines.h"

#include <cerrno>
#include <iostream>

namespace driver {

JsonLines::~JsonLines() {
  if (fd_ >= 0) (void)env_.close(fd_);  // close() reports a failure
}

int JsonLines::open(const std::string& name) {
  if (name == "-") {
    to_stdout_ = true;
    return 0;
  }
  return env_.open(name, environment::OpenMode::kCreateTruncate, fd_);
}

int JsonLines::line(const Json& j) {
  const std::string text = j.dump() + "\n";
  if (to_stdout_) {
    std::cout << text << std::flush;
    return std::cout ? 0 : EIO;
  }
  if (fd_ < 0) return 0;
  return env_.append(fd_, text.data(), text.size());
}

int JsonLines::close() {
  if (fd_ < 0) return 0;
  int r = env_.sync(fd_);
  if (r == EINVAL) r = 0;  // a pipe or device
  const int c = env_.close(fd_);
  // Marks the file as closed, so that the destructor does not close it twice.
  fd_ = -1;
  return r != 0 ? r : c;
}

}  // namespace driver
