/*
 * Treats a file as fixed-length records numbered from 1, turning record numbers into byte offsets.
 * RecordReader keeps one descriptor open for its lifetime, and FileImage::load uses a temporary
 * one to fill a single contiguous buffer. A successful open must come before any read, since it
 * sets the descriptor and the size that record counts rest on.
 */
#include "examination/file_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace examination {

RecordReader::~RecordReader() {
  if (fd_ >= 0) (void)env_.close(fd_);  // only read
}

int RecordReader::open(const std::string& path) {
  environment::FileInfo info;
  if (int r = env_.stat(path, info); r != 0) return r;
  if (!info.is_regular) return EISDIR;
  if (int r = env_.open(path, environment::OpenMode::kRead, fd_); r != 0) {
    // Keeps the destructor from closing a descriptor that was never opened.
    fd_ = -1;
    return r;
  }
  // The size of what was opened, not of what the name leads to now.
  if (int r = env_.fstat(fd_, info); r != 0) return r;
  if (!info.is_regular) return EISDIR;
  bytes_ = info.size;
  mtime_ = info.mtime;
  return 0;
}

int RecordReader::records(int length) const {
  // Rounds up so a short last record counts: 1025 bytes at length 512 give 1536 / 512 = 3. An
  // empty file gives 0; length must be positive.
  const std::uint64_t n =
      (bytes_ + static_cast<std::uint64_t>(length) - 1) / static_cast<std::uint64_t>(length);
  return n > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
}

int RecordReader::read(int n, int length, std::uint8_t* buf) {
  return read_run(n, 1, length, buf);
}

int RecordReader::read_run(int n, int count, int length, std::uint8_t* buf) {
  const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(length);
  // Zeroed first, so bytes past the end stay zero. A record wholly past the end therefore returns
  // 0 as well, and only the file's size tells it apart.
  std::memset(buf, 0, bytes);
  const std::uint64_t offset =
      static_cast<std::uint64_t>(n - 1) * static_cast<std::uint64_t>(length);
  std::size_t done = 0;
  // A read may come back short before the end of the file; only a read of nothing ends it.
  while (done < bytes) {
    std::size_t got = 0;
    if (int r = env_.pread(fd_, buf + done, bytes - done, offset + done, got); r != 0) {
      return r;
    }
    if (got == 0) break;
    done += got;
  }
  return 0;
}

int FileImage::load(environment::Env& env, const std::string& path, int length, int max_records) {
  data_.clear();
  length_ = length;
  records_ = 0;
  beyond_ = false;
  RecordReader in(env);
  if (int r = in.open(path); r != 0) return r;
  bytes_ = in.bytes();
  const int held = in.records(length);
  records_ = std::min(held, max_records);
  beyond_ = held > max_records;
  data_.assign(static_cast<std::size_t>(records_) * static_cast<std::size_t>(length), 0);
  for (int n = 1; n <= records_; ++n) {
    if (int r = in.read(n, length, data_.data() + static_cast<std::size_t>(n - 1) * length);
        r != 0) {
      // A failed read leaves no partial image: record() then returns nullptr for every n.
      data_.clear();
      records_ = 0;
      return r;
    }
  }
  return 0;
}

std::size_t FileImage::held_bytes(int n) const {
  if (n < 1 || n > records_) return 0;
  const std::uint64_t start =
      static_cast<std::uint64_t>(n - 1) * static_cast<std::uint64_t>(length_);
  if (bytes_ <= start) return 0;
  // With 1025 bytes at length 512, record 2 holds 512 bytes and record 3 holds 1.
  return static_cast<std::size_t>(std::min<std::uint64_t>(bytes_ - start, length_));
}

}  // namespace examination
