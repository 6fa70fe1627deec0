#pragma once
// SHA-256 (FIPS 180-4), for the fingerprints of kept originals: small, dependency-free, and fed
// in pieces so that a file is hashed through the transfer buffer it is read into.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

class Sha256 {
 public:
  Sha256() { reset(); }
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

  // Whether the processor's SHA instructions are used (where it has them); the tests compare
  // them with the portable rounds. Whether they are used after the call.
  static bool use_extensions(bool on);

 private:
  void blocks(const std::uint8_t* p, std::size_t count);
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> pending_{};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;  // bytes
};

}  // namespace common
