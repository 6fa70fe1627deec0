#pragma once
// SHA-256 fingerprints of kept originals, fed in pieces so that a file is hashed through the
// transfer buffer it is read into. The digest is the system's crypto library's (libcrypto):
// with the processor's SHA instructions it hashes several times faster than portable code,
// which keeps a conversion that keeps its originals close to one that does not.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void reset();
  void update(const void* data, std::size_t n);
  // The digest of everything given since the last reset(); the object is reset after it.
  std::array<std::uint8_t, 32> finish();
  // The digest as 64 lower-case hexadecimal digits.
  std::string finish_hex();

  static std::string hex_of(std::string_view data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.finish_hex();
  }

 private:
  void* ctx_ = nullptr;  // the library's digest context
};

}  // namespace common
