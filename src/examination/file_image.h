#pragma once
// A survey file taken into memory for a look, through the Env and nothing else: its records of
// one length, up to a bound no survey file of that kind exceeds, so that a file of any size
// costs no more than the largest survey. Nothing is written, locked or created.

#include <cstdint>
#include <string>
#include <vector>

#include "environment/env.h"

namespace examination {

class FileImage {
 public:
  // Reads the first max_records records of `length` bytes of the file. 0; ENOENT when there is
  // no such file; EISDIR when the name is not a plain file; another errno when it cannot be
  // read.
  [[nodiscard]] int load(environment::Env& env, const std::string& path, int length,
                         int max_records);

  std::uint64_t bytes() const { return bytes_; }  // the file's size
  // Records the file holds (a short last one counted), as far as they were read.
  int records() const { return records_; }
  // Whether the file holds more than was read.
  bool beyond_bound() const { return beyond_; }
  // Record n (from 1), zero-padded past the end of the file; nullptr when not held.
  const std::uint8_t* record(int n) const {
    if (n < 1 || n > records_) return nullptr;
    return data_.data() + static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(length_);
  }
  // Bytes of record n that the file holds (less than the length for a short last record).
  std::size_t held_bytes(int n) const;

 private:
  std::vector<std::uint8_t> data_;
  std::uint64_t bytes_ = 0;
  int length_ = 0;
  int records_ = 0;
  bool beyond_ = false;
};

// Reads records of one length, one at a time, for files too large to take in whole.
class RecordReader {
 public:
  explicit RecordReader(environment::Env& env) : env_(env) {}
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // 0, ENOENT, EISDIR or another errno, as FileImage::load.
  [[nodiscard]] int open(const std::string& path);
  std::uint64_t bytes() const { return bytes_; }
  std::int64_t modified() const { return mtime_; }  // seconds since the epoch
  int records(int length) const;
  // Record n (from 1) of `length` bytes into buf, zero-padded past the end of the file.
  [[nodiscard]] int read(int n, int length, std::uint8_t* buf);
  // Records n to n + count - 1 alike, in one call where the system allows: a model's file is
  // thousands of records, walked from first to last.
  [[nodiscard]] int read_run(int n, int count, int length, std::uint8_t* buf);

 private:
  environment::Env& env_;
  int fd_ = -1;
  std::uint64_t bytes_ = 0;
  std::int64_t mtime_ = 0;
};

}  // namespace examination
