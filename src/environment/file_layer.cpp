#include "environment/file_layer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "common/paths.h"

namespace environment {
namespace {

// How far a record read reads ahead: a small survey's master file whole, a large one's in a
// few reads.
constexpr std::size_t kReadAhead = 64 * 1024;

}  // namespace

FileLayer::~FileLayer() {
  for (auto& u : units_) {
    if (u) (void)u->env->close(u->fd);  // a channel left open at the end has no one to tell
  }
}

std::string FileLayer::resolve(const std::string& name) {
  if (bound_ != nullptr) return name;  // a name in the bound folder is its own resolved form
  std::string dir, base;
  common::split_path(name, dir, base);
  std::string r;
  // A link is resolved whole; a plain name through its folder, whose resolution is kept for
  // the next name in the same folder (a survey's files are opened several times each).
  FileInfo info;
  if (base.empty() || base == "." || base == ".." ||
      (env_.lstat(name, info) == 0 && info.is_link)) {
    return env_.real_path(name, r) == 0 ? r : name;
  }
  if (dir != resolved_dir_) {
    if (env_.real_path(dir, r) != 0) return name;
    resolved_dir_ = dir;
    resolved_as_ = r;
  }
  return (resolved_as_ == "/" ? resolved_as_ : resolved_as_ + "/") + base;
}

int FileLayer::open(int channel, const std::string& name, OpenStatus status, int record_length) {
  if (!valid(channel)) return kBadChannel;
  if (units_[channel]) return kChannelInUse;
  if (record_length < 1) return kBadRecordLength;
  OpenMode mode = status == OpenStatus::kOld   ? OpenMode::kReadWrite
                  : status == OpenStatus::kNew ? OpenMode::kCreateExclusive
                                               : OpenMode::kCreateTruncate;
  Env& e = env();
  int fd = -1;
  int r = 0;
  std::optional<bool> writable;  // known from the look before the open
  if (status == OpenStatus::kReplace) {
    // Emptied or created, then reopened for reading and writing.
    r = e.open(name, mode, fd);
    if (r == 0) {
      (void)e.close(fd);  // only opened to create or empty the file
      r = e.open(name, OpenMode::kReadWrite, fd);
    }
  } else if (status == OpenStatus::kOld) {
    // A file marked read-only is opened for reading only, whoever runs the program: its
    // writes then fail instead of changing a file the user protected.
    FileInfo info;
    bool protect = e.stat(name, info) == 0 && info.is_regular && !info.writable;
    r = e.open(name, protect ? OpenMode::kRead : mode, fd);
    writable = !protect;
  } else {
    r = e.open(name, mode, fd);
  }
  if (r != 0) return r;
  FileInfo opened;  // which file it is, for the windows of the others open on it
  if (read_ahead_ && (r = e.fstat(fd, opened)) != 0) {
    (void)e.close(fd);  // nothing written through it
    return r;
  }
  auto u = std::make_unique<Unit>();
  u->env = &e;
  u->fd = fd;
  u->read_ahead = read_ahead_;
  u->device = opened.device;
  u->inode = opened.inode;
  u->record_length = record_length;
  u->name = name;
  u->resolved = resolve(name);
  if (!writable) {
    FileInfo info;
    writable = e.stat(name, info) != 0 || info.writable;
  }
  u->writable = *writable;
  units_[channel] = std::move(u);
  return 0;
}

// The 0 for a bad or free channel lets the three-argument write pass it on as the byte count and
// still get the proper error code from the full write.
int FileLayer::record_length(int channel) const {
  if (!valid(channel) || !units_[channel]) return 0;
  return units_[channel]->record_length;
}

int FileLayer::read(int channel, int nrec, std::uint8_t* buf) {
  if (!valid(channel)) return kBadChannel;
  Unit* u = units_[channel].get();
  if (u == nullptr) return kNotConnected;
  if (u->text) return kWrongAccess;
  if (nrec < 1) return kBadRecordNumber;
  const std::size_t len = static_cast<std::size_t>(u->record_length);
  const std::uint64_t off = static_cast<std::uint64_t>(nrec - 1) * len;
  if (!u->read_ahead) {
    std::size_t got = 0;
    if (int r = u->env->pread(u->fd, buf, len, off, got); r != 0) return r;
    // Only a whole record is present; a cut-off last record counts as missing.
    return got < len ? kRecordNotPresent : 0;
  }
  if (off < u->window_off || off - u->window_off + len > u->window_len) {
    // The file from this record on, as far as the window reaches (one record at least).
    u->window.resize(std::max(kReadAhead, len));
    u->window_len = 0;
    std::size_t got = 0;
    if (int r = u->env->pread(u->fd, u->window.data(), u->window.size(), off, got); r != 0)
      return r;
    u->window_off = off;
    u->window_len = got;
  }
  if (off - u->window_off + len > u->window_len) return kRecordNotPresent;
  std::memcpy(buf, u->window.data() + (off - u->window_off), len);
  return 0;
}

void FileLayer::written(const Unit& by, const std::uint8_t* data, std::size_t n,
                        std::uint64_t off) {
  for (const auto& u : units_) {
    if (!u || u->text || u->window_len == 0 || u->inode != by.inode || u->device != by.device)
      continue;
    // The part of [off, off + n) inside the window's bytes of the file.
    const std::uint64_t from = std::max(off, u->window_off);
    const std::uint64_t to = std::min(off + n, u->window_off + u->window_len);
    if (from < to) {
      std::memcpy(u->window.data() + (from - u->window_off), data + (from - off),
                  static_cast<std::size_t>(to - from));
    }
  }
}

int FileLayer::write(int channel, int nrec, const std::uint8_t* buf, std::size_t n) {
  if (!valid(channel)) return kBadChannel;
  Unit* u = units_[channel].get();
  if (u == nullptr) return kNotConnected;
  if (u->text) return kWrongAccess;
  if (nrec < 1) return kBadRecordNumber;
  std::size_t len = static_cast<std::size_t>(u->record_length);
  std::uint64_t off = static_cast<std::uint64_t>(nrec - 1) * len;
  if (n >= len) {
    const int r = u->env->pwrite(u->fd, buf, len, off);
    if (r == 0) written(*u, buf, len, off);
    return r;
  }
  std::vector<std::uint8_t> rec(len, 0);
  std::copy(buf, buf + n, rec.begin());
  const int r = u->env->pwrite(u->fd, rec.data(), len, off);
  if (r == 0) written(*u, rec.data(), len, off);
  return r;
}

int FileLayer::read_run(int channel, int first, int count, std::uint8_t* buf, int& got) {
  got = 0;
  if (!valid(channel)) return kBadChannel;
  Unit* u = units_[channel].get();
  if (u == nullptr) return kNotConnected;
  if (u->text) return kWrongAccess;
  if (first < 1 || count < 0) return kBadRecordNumber;
  const std::size_t len = static_cast<std::size_t>(u->record_length);
  std::size_t bytes = 0;
  const int r = u->env->pread(u->fd, buf, len * static_cast<std::size_t>(count),
                              static_cast<std::uint64_t>(first - 1) * len, bytes);
  if (r != 0) return r;
  got = static_cast<int>(bytes / len);
  return 0;
}

int FileLayer::write_run(int channel, int first, int count, const std::uint8_t* buf) {
  if (!valid(channel)) return kBadChannel;
  Unit* u = units_[channel].get();
  if (u == nullptr) return kNotConnected;
  if (u->text) return kWrongAccess;
  if (first < 1 || count < 0) return kBadRecordNumber;
  const std::size_t len = static_cast<std::size_t>(u->record_length);
  const std::size_t n = len * static_cast<std::size_t>(count);
  const std::uint64_t off = static_cast<std::uint64_t>(first - 1) * len;
  const int r = u->env->pwrite(u->fd, buf, n, off);
  if (r == 0) written(*u, buf, n, off);
  return r;
}

int FileLayer::record_count(int channel, int& count) {
  count = 0;
  if (!valid(channel)) return kBadChannel;
  Unit* u = units_[channel].get();
  if (u == nullptr) return kNotConnected;
  if (u->text) return kWrongAccess;
  std::uint64_t bytes = 0;
  int r = u->env->size(u->fd, bytes);
  if (r != 0) return r;
  std::uint64_t n = bytes / static_cast<std::uint64_t>(u->record_length);
  count = n > 0x7fffffffULL ? 0x7fffffff : static_cast<int>(n);
  return 0;
}

int FileLayer::open_text(int channel, const std::string& name, TextMode mode) {
  if (!valid(channel)) return kBadChannel;
  if (units_[channel]) return kChannelInUse;
  OpenMode m = mode == TextMode::kWrite    ? OpenMode::kCreateTruncate
               : mode == TextMode::kAppend ? OpenMode::kAppend
                                           : OpenMode::kRead;
  Env& e = env();
  int fd = -1;
  int r = e.open(name, m, fd);
  if (r != 0) return r;
  auto u = std::make_unique<Unit>();
  u->env = &e;
  u->fd = fd;
  u->text = true;
  u->writable = mode != TextMode::kRead;
  u->name = name;
  u->resolved = resolve(name);
  units_[channel] = std::move(u);
  return 0;
}

int FileLayer::write_line(int channel, std::string_view line) {
  if (!valid(channel)) return kBadChannel;
  Unit* u = units_[channel].get();
  if (u == nullptr) return kNotConnected;
  if (!u->text || !u->writable) return kWrongAccess;
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  return u->env->append(u->fd, out.data(), out.size());
}

int FileLayer::read_line(int channel, std::size_t max_chars, std::string& line) {
  line.clear();
  if (!valid(channel)) return kBadChannel;
  Unit* u = units_[channel].get();
  if (u == nullptr) return kNotConnected;
  if (!u->text || u->writable) return kWrongAccess;
  bool any = false;
  for (;;) {
    if (u->buffer_pos >= u->buffer.size()) {
      if (u->at_end) return any ? 0 : kEndOfFile;
      // What is left of the file, up to 64 KiB: a report of a few lines does not take (and
      // clear) a buffer of 64 KiB for each read.
      std::size_t want = 65536;
      if (std::uint64_t size = 0; u->env->size(u->fd, size) == 0) {
        want = size > u->file_pos
                   ? static_cast<std::size_t>(std::min<std::uint64_t>(want, size - u->file_pos))
                   : 1;
      }
      u->buffer.resize(want);
      std::size_t got = 0;
      int r = u->env->pread(u->fd, u->buffer.data(), u->buffer.size(), u->file_pos, got);
      if (r != 0) return r;
      u->buffer.resize(got);
      u->buffer_pos = 0;
      u->file_pos += got;
      if (got == 0) {
        u->at_end = true;
        return any ? 0 : kEndOfFile;
      }
    }
    any = true;
    char c = u->buffer[u->buffer_pos++];
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return 0;
    }
    if (line.size() < max_chars) line.push_back(c);
  }
}

int FileLayer::sync(int channel) {
  if (!valid(channel)) return kBadChannel;
  Unit* u = units_[channel].get();
  if (u == nullptr) return kNotConnected;
  return u->env->sync(u->fd);
}

int FileLayer::close(int channel) {
  if (!valid(channel)) return kBadChannel;
  auto u = std::move(units_[channel]);
  if (!u) return kNotConnected;
  return u->env->close(u->fd);
}

int FileLayer::close_delete(int channel) {
  if (!valid(channel)) return kBadChannel;
  auto u = std::move(units_[channel]);
  if (!u) return kNotConnected;
  int r = u->env->close(u->fd);
  int d = u->env->remove(u->name);
  return r != 0 ? r : d;
}

int FileLayer::inquire_name(const std::string& name, bool& exists, bool& connected, int& channel) {
  exists = false;
  connected = false;
  channel = 0;
  FileInfo info;
  const int looked = env().stat(name, info);
  if (looked != 0 && looked != ENOENT) return looked;
  exists = looked == 0 && !info.is_dir;
  std::string r = resolve(name);
  for (int c = kMinChannel; c <= kMaxChannel; ++c) {
    if (units_[c] && units_[c]->resolved == r) {
      connected = true;
      channel = c;
      break;
    }
  }
  return 0;
}

int FileLayer::inquire_channel(int channel, std::string& name) const {
  name.clear();
  if (!valid(channel)) return kBadChannel;
  if (units_[channel]) name = units_[channel]->resolved;
  return 0;
}

bool FileLayer::is_open(int channel) const {
  return valid(channel) && units_[channel] != nullptr;
}

}  // namespace environment
