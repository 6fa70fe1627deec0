/*
 * Moves a small file's whole content in one call at offset 0, and closes the descriptor whether or
 * not that call worked.
 */
#include "environment/small_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace environment {

int read_small_at(Env& env, int dfd, const std::string& name, std::size_t max, std::string& text) {
  text.clear();
  int fd = -1;
  int r = env.open_at(dfd, name, OpenMode::kRead, 0, fd);
  if (r != 0) return r;
  FileInfo info;
  r = env.fstat(fd, info);
  // Checked before the buffer is sized, so a huge file costs no memory.
  if (r == 0 && (!info.is_regular || info.size > max)) r = EINVAL;
  std::size_t got = 0;
  if (r == 0) {
    text.assign(static_cast<std::size_t>(std::min<std::uint64_t>(info.size, max)) + 1, '\0');
    r = env.pread(fd, text.data(), text.size(), 0, got);
  }
  (void)env.close(fd);  // only read
  // With max 100, a 100-byte file that grew fills all 101 bytes and is refused.
  if (r == 0 && got > max) r = EINVAL;
  if (r != 0) {
    text.clear();
    return r;
  }
  text.resize(got);
  return 0;
}

int write_new_at(Env& env, int dfd, const std::string& name, std::string_view text, bool sync) {
  int fd = -1;
  int r = env.open_at(dfd, name, OpenMode::kCreateExclusive, 0600, fd);
  if (r != 0) return r;
  r = env.pwrite(fd, text.data(), text.size(), 0);
  if (r == 0 && sync) r = env.sync(fd);
  // Closed even after a failed write, whose error then outranks the close's.
  const int c = env.close(fd);
  return r != 0 ? r : c;
}

}  // namespace environment
