#pragma once
// What the fuzz targets share:
//  - MemEnv: an Env whose files live in memory, so that the readers under test get the bytes of
//    one input through their own file calls (open, read, write, stat, rename) at memory speed.
//    A file that grows past what any survey file can hold ends the run as a fault: a reader
//    that writes without bound on a damaged input would fill a user's disk.
//  - Inputs of several files: a presence mask byte, then each present file as a 4-byte
//    little-endian length and its bytes (a length past the end takes what is left). The seed
//    maker writes them with pack_files().
//  - require(): a property every input must keep, ending the run with its text when broken.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "environment/env.h"
#include "support/forwarding_env.h"

namespace fuzz {

// The folder every MemEnv file lives in; it exists nowhere on disk, so that a call MemEnv
// passes on to the real Env can never touch a real file.
inline constexpr char kMemDir[] = "/nonexistent-zetfuzz-mem";
// No survey file comes near this: master files end before 1 MiB, text and triangle files
// before 3 MiB.
inline constexpr std::uint64_t kMaxFileBytes = 16u << 20;

class MemEnv final : public support::ForwardingEnv {
 public:
  MemEnv();

  // The file's bytes, or nothing when it does not exist.
  void put(const std::string& path, std::string_view bytes);
  std::optional<std::string> get(const std::string& path) const;
  bool exists(const std::string& path) const { return files_.count(path) != 0; }

  int open(const std::string& p, environment::OpenMode m, int& fd) override;
  int pread(int fd, void* b, std::size_t n, std::uint64_t o, std::size_t& got) override;
  int pwrite(int fd, const void* b, std::size_t n, std::uint64_t o) override;
  int append(int fd, const void* b, std::size_t n) override;
  int sync(int fd) override;
  int close(int fd) override;
  int try_lock(int fd) override;
  int lock_exclusive(int fd) override;
  int size(int fd, std::uint64_t& bytes) override;
  int fstat(int fd, environment::FileInfo& info) override;
  int set_mode_fd(int fd, unsigned mode) override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& p) override;
  int sync_dir(const std::string& p) override;
  int stat(const std::string& p, environment::FileInfo& info) override;
  int lstat(const std::string& p, environment::FileInfo& info) override;
  int set_writable(const std::string& p, bool writable) override;
  int set_mode(const std::string& p, unsigned mode) override;
  int free_space(const std::string& p, std::uint64_t& bytes) override;
  environment::FsKind fs_kind(const std::string& p) override;
  int real_path(const std::string& p, std::string& resolved) override;
  int current_dir(std::string& p) override;

 private:
  struct File {
    std::vector<std::uint8_t> bytes;
    unsigned mode = 0644;
  };
  struct Open {
    std::shared_ptr<File> file;
    bool writable = false;
  };
  Open* find(int fd);
  void info_of(const File& f, environment::FileInfo& info) const;

  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<int, Open> open_;
  int next_fd_ = 1 << 20;  // far from every real descriptor of the process
};

// The files of one input (see the top of this file); absent files are nullopt.
std::vector<std::optional<std::string_view>> unpack_files(const std::uint8_t* data,
                                                          std::size_t size, int count);
std::string pack_files(const std::vector<std::optional<std::string>>& files);

// Ends the run (abort) with the message when ok is false: libFuzzer keeps the input.
void require(bool ok, const char* what);

// A value of a result code list, for the messages of require().
bool one_of(int v, std::initializer_list<int> allowed);

}  // namespace fuzz
