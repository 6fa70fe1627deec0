/*
 * Holds files in memory behind the environment interface, so that a target can run the program's
 * file code without putting its input on disk. One table maps full paths to shared file objects,
 * another maps descriptors to those same objects, so a write through one descriptor is seen by
 * path lookups and by other descriptors. Calls report failure as an errno value and success as 0.
 * The free functions turn one fuzz input into several optional files and back, and stop the
 * process when a property does not hold.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

using environment::FileInfo;
using environment::OpenMode;

// The base is the real system, so a call that this class does not override goes there.
MemEnv::MemEnv() : ForwardingEnv(environment::default_env()) {}

// An existing path gets a new file object; a descriptor already open on the old one keeps reading
// the old bytes.
void MemEnv::put(const std::string& path, std::string_view bytes) {
  auto f = std::make_shared<File>();
  f->bytes.assign(bytes.begin(), bytes.end());
  files_[path] = std::move(f);
}

std::optional<std::string> MemEnv::get(const std::string& path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return std::string(it->second->bytes.begin(), it->second->bytes.end());
}

MemEnv::Open* MemEnv::find(int fd) {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : &it->second;
}

void MemEnv::info_of(const File& f, FileInfo& info) const {
  info = FileInfo{};
  info.is_regular = true;
  info.writable = (f.mode & 0200) != 0;
  info.size = f.bytes.size();
  info.mode = f.mode;
  // The object's address serves as its identity: it stays the same across a rename and differs
  // between files that exist together.
  info.inode = reinterpret_cast<std::uintptr_t>(&f);
  info.device = 1;
}

// The right to write is settled here and kept with the descriptor, so a later change of mode does
// not affect it. On failure fd is left as it was.
int MemEnv::open(const std::string& p, OpenMode m, int& fd) {
  auto it = files_.find(p);
  const bool exists = it != files_.end();
  std::shared_ptr<File> file;
  bool writable = true;
  switch (m) {
    case OpenMode::kReadWrite:
      if (!exists) return ENOENT;
      file = it->second;
      writable = (file->mode & 0200) != 0;
      break;
    case OpenMode::kRead:
      if (!exists) return ENOENT;
      file = it->second;
      writable = false;
      break;
    case OpenMode::kCreateExclusive:
      if (exists) return EEXIST;
      file = files_[p] = std::make_shared<File>();
      break;
    case OpenMode::kCreateTruncate:
      if (exists) {
        file = it->second;
        // Emptied in place, not replaced, so descriptors already open on the file see it truncated
        // and its mode is kept.
        file->bytes.clear();
      } else {
        file = files_[p] = std::make_shared<File>();
      }
      break;
    case OpenMode::kAppend:
      file = exists ? it->second : (files_[p] = std::make_shared<File>());
      break;
  }
  // Numbers are not reused, so a closed descriptor gives EBADF instead of reaching a file opened
  // later.
  fd = next_fd_++;
  open_[fd] = Open{std::move(file), writable};
  return 0;
}

int MemEnv::pread(int fd, void* b, std::size_t n, std::uint64_t o, std::size_t& got) {
  got = 0;
  Open* u = find(fd);
  if (u == nullptr) return EBADF;
  const auto& bytes = u->file->bytes;
  // Reading at or past the end succeeds with nothing read. Before it, the read may be short: 8
  // bytes asked at offset 6 of a 10-byte file give 4.
  if (o >= bytes.size()) return 0;
  got = std::min<std::uint64_t>(n, bytes.size() - o);
  std::memcpy(b, bytes.data() + o, got);
  return 0;
}

int MemEnv::pwrite(int fd, const void* b, std::size_t n, std::uint64_t o) {
  Open* u = find(fd);
  if (u == nullptr) return EBADF;
  if (!u->writable) return EBADF;
  auto& bytes = u->file->bytes;
  const std::uint64_t end = o + n;
  // A wild offset taken from a damaged file would otherwise make the resize below use up memory;
  // here it ends the run with a message.
  if (end > kMaxFileBytes) {
    std::fprintf(stderr, "zetfuzz: a write to offset %llu grows a file past %llu bytes\n",
                 static_cast<unsigned long long>(o),
                 static_cast<unsigned long long>(kMaxFileBytes));
    std::abort();
  }
  // A gap reads as zeros: 2 bytes written at offset 10 of a 4-byte file make it 12 long, with 4 to
  // 9 zero.
  if (end > bytes.size()) bytes.resize(end, 0);
  std::memcpy(bytes.data() + o, b, n);
  return 0;
}

int MemEnv::append(int fd, const void* b, std::size_t n) {
  Open* u = find(fd);
  if (u == nullptr) return EBADF;
  return pwrite(fd, b, n, u->file->bytes.size());
}

int MemEnv::sync(int fd) {
  return find(fd) == nullptr ? EBADF : 0;
}

int MemEnv::close(int fd) {
  return open_.erase(fd) == 1 ? 0 : EBADF;
}

// Locks are granted to every open descriptor and not recorded, so there is never contention.
int MemEnv::try_lock(int fd) {
  return find(fd) == nullptr ? EBADF : 0;
}

int MemEnv::lock_exclusive(int fd) {
  return find(fd) == nullptr ? EBADF : 0;
}

int MemEnv::size(int fd, std::uint64_t& bytes) {
  Open* u = find(fd);
  if (u == nullptr) return EBADF;
  bytes = u->file->bytes.size();
  return 0;
}

int MemEnv::fstat(int fd, FileInfo& info) {
  Open* u = find(fd);
  if (u == nullptr) return EBADF;
  info_of(*u->file, info);
  return 0;
}

int MemEnv::set_mode_fd(int fd, unsigned mode) {
  Open* u = find(fd);
  if (u == nullptr) return EBADF;
  u->file->mode = mode & 07777;
  return 0;
}

int MemEnv::rename(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) return ENOENT;
  // Takes a share before the erase, which would otherwise drop the table's hold on the file. An
  // existing target is replaced.
  auto file = it->second;
  files_.erase(it);
  files_[to] = std::move(file);
  return 0;
}

int MemEnv::remove(const std::string& p) {
  // Only the path goes; open descriptors still share the bytes until they are closed.
  return files_.erase(p) == 1 ? 0 : ENOENT;
}

int MemEnv::sync_dir(const std::string& p) {
  return p == kMemDir ? 0 : ENOENT;
}

int MemEnv::stat(const std::string& p, FileInfo& info) {
  if (p == kMemDir) {
    info = FileInfo{};
    info.is_dir = true;
    info.writable = true;
    info.mode = 0755;
    return 0;
  }
  auto it = files_.find(p);
  if (it == files_.end()) return ENOENT;
  info_of(*it->second, info);
  return 0;
}

int MemEnv::lstat(const std::string& p, FileInfo& info) {
  return stat(p, info);
}

int MemEnv::set_writable(const std::string& p, bool writable) {
  auto it = files_.find(p);
  if (it == files_.end()) return ENOENT;
  // Adds only the owner's write bit but clears all three: 0666 becomes 0444, then 0644.
  it->second->mode = writable ? (it->second->mode | 0200) : (it->second->mode & ~0222u);
  return 0;
}

int MemEnv::set_mode(const std::string& p, unsigned mode) {
  auto it = files_.find(p);
  if (it == files_.end()) return ENOENT;
  it->second->mode = mode & 07777;
  return 0;
}

int MemEnv::free_space(const std::string&, std::uint64_t& bytes) {
  bytes = std::uint64_t{1} << 40;
  return 0;
}

environment::FsKind MemEnv::fs_kind(const std::string& p) {
  return p == kMemDir || exists(p) ? environment::FsKind::kRamDisk : environment::FsKind::kMissing;
}

int MemEnv::real_path(const std::string& p, std::string& resolved) {
  if (p == kMemDir || exists(p)) {
    resolved = p;
    return 0;
  }
  return ENOENT;
}

int MemEnv::current_dir(std::string& p) {
  p = kMemDir;
  return 0;
}

// ---- Inputs of several files -------------------------------------------------------------------

std::vector<std::optional<std::string_view>> unpack_files(const std::uint8_t* data,
                                                          std::size_t size, int count) {
  // The views point into data and are valid only as long as it is. The bytes 05, 02 00 00 00,
  // "AB", 01 00 00 00, "C" give "AB", a missing file and "C". Mask bits from count upwards are
  // ignored here.
  std::vector<std::optional<std::string_view>> out(static_cast<std::size_t>(count));
  if (size == 0) return out;
  const unsigned mask = data[0];
  std::size_t at = 1;
  for (int i = 0; i < count; ++i) {
    if (((mask >> i) & 1u) == 0) continue;
    std::uint32_t len = 0;
    for (int k = 0; k < 4; ++k) {
      // Length bytes beyond the input count as 0 while the position still advances, hence the
      // bounds on it below.
      const std::uint32_t byte = at < size ? data[at] : 0;
      len |= byte << (8 * k);
      ++at;
    }
    const std::size_t left = at < size ? size - at : 0;
    // A length larger than what is left is cut to it, so every input unpacks. A present file may
    // be empty, which is not the same as missing.
    const std::size_t n = std::min<std::size_t>(len, left);
    out[static_cast<std::size_t>(i)] =
        std::string_view(reinterpret_cast<const char*>(data) + std::min(at, size), n);
    at += n;
  }
  return out;
}

// The inverse of unpack_files, with lengths low byte first. The mask is a single byte, so it has
// room for eight files.
std::string pack_files(const std::vector<std::optional<std::string>>& files) {
  std::string out(1, '\0');
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i]) continue;
    out[0] = static_cast<char>(out[0] | (1 << i));
    const auto len = static_cast<std::uint32_t>(files[i]->size());
    for (int k = 0; k < 4; ++k) out += static_cast<char>((len >> (8 * k)) & 0xFF);
    out += *files[i];
  }
  return out;
}

// Aborting, unlike an assert, also works in builds with NDEBUG, and makes the fuzzer report the
// input as a crash.
void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "zetfuzz: property broken: %s\n", what);
  std::abort();
}

bool one_of(int v, std::initializer_list<int> allowed) {
  for (int a : allowed)
    if (v == a) return true;
  return false;
}

}  // namespace fuzz
