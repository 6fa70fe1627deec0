#pragma once
// Little-endian field codec for the fixed-length records of every survey file.
// Fields sit at arbitrary (often odd) byte offsets, so they are always moved byte by byte;
// no record is ever overlaid with a struct.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace common {

// On a little-endian machine a field is its bytes as they stand; elsewhere it is assembled.
inline constexpr bool kNativeLittle = std::endian::native == std::endian::little;

inline std::uint16_t get_u16(const std::uint8_t* b, std::size_t off) {
  if constexpr (kNativeLittle) {
    std::uint16_t v;
    std::memcpy(&v, b + off, sizeof v);
    return v;
  }
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
inline std::int16_t get_i16(const std::uint8_t* b, std::size_t off) {
  return static_cast<std::int16_t>(get_u16(b, off));
}
inline std::uint32_t get_u32(const std::uint8_t* b, std::size_t off) {
  if constexpr (kNativeLittle) {
    std::uint32_t v;
    std::memcpy(&v, b + off, sizeof v);
    return v;
  }
  return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
         (static_cast<std::uint32_t>(b[off + 2]) << 16) |
         (static_cast<std::uint32_t>(b[off + 3]) << 24);
}
inline std::int32_t get_i32(const std::uint8_t* b, std::size_t off) {
  return static_cast<std::int32_t>(get_u32(b, off));
}
inline std::uint64_t get_u64(const std::uint8_t* b, std::size_t off) {
  if constexpr (kNativeLittle) {
    std::uint64_t v;
    std::memcpy(&v, b + off, sizeof v);
    return v;
  }
  return static_cast<std::uint64_t>(get_u32(b, off)) |
         (static_cast<std::uint64_t>(get_u32(b, off + 4)) << 32);
}
inline double get_f64(const std::uint8_t* b, std::size_t off) {
  std::uint64_t u = get_u64(b, off);
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}
inline float get_f32(const std::uint8_t* b, std::size_t off) {
  std::uint32_t u = get_u32(b, off);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}
// The n bytes at off as text, exactly as stored (blanks included).
inline std::string get_text(const std::uint8_t* b, std::size_t off, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b + off), n);
}

inline void put_u16(std::uint8_t* b, std::size_t off, std::uint16_t v) {
  if constexpr (kNativeLittle) {
    std::memcpy(b + off, &v, sizeof v);
    return;
  }
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_i16(std::uint8_t* b, std::size_t off, std::int16_t v) {
  put_u16(b, off, static_cast<std::uint16_t>(v));
}
inline void put_u32(std::uint8_t* b, std::size_t off, std::uint32_t v) {
  if constexpr (kNativeLittle) {
    std::memcpy(b + off, &v, sizeof v);
    return;
  }
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
  b[off + 2] = static_cast<std::uint8_t>(v >> 16);
  b[off + 3] = static_cast<std::uint8_t>(v >> 24);
}
inline void put_i32(std::uint8_t* b, std::size_t off, std::int32_t v) {
  put_u32(b, off, static_cast<std::uint32_t>(v));
}
inline void put_u64(std::uint8_t* b, std::size_t off, std::uint64_t v) {
  if constexpr (kNativeLittle) {
    std::memcpy(b + off, &v, sizeof v);
    return;
  }
  put_u32(b, off, static_cast<std::uint32_t>(v));
  put_u32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void put_f64(std::uint8_t* b, std::size_t off, double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  put_u64(b, off, u);
}
inline void put_f32(std::uint8_t* b, std::size_t off, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  put_u32(b, off, u);
}
// Writes text into n bytes at off, cut at n and padded with blanks.
inline void put_text(std::uint8_t* b, std::size_t off, std::size_t n, std::string_view text) {
  std::size_t k = text.size() < n ? text.size() : n;
  std::memcpy(b + off, text.data(), k);
  std::memset(b + off + k, ' ', n - k);
}

}  // namespace common
