#pragma once
// One field list per record layout, used in both directions. A layout is written once, as a
// function template over an "io":
//
//   template <class Io>
//   void header_fields(Io& io, Header& h) {
//     io.i32(hdr::COUNT, h.COUNT);
//     io.f64(hdr::SCALE, h.SCALE);
//   }
//
// The reader calls it with a BlockReader, which takes every field out of the block, and the
// writer with a BlockWriter, which puts every field into it. A field is then named, placed and
// typed in one line for both directions, so a field moved or added changes in one place and the
// reader and the writer can never disagree about it.
//
// Both ios take the same arguments: a byte offset in the block, the field's width where it has
// one, and the value in memory (which the writer only reads).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/codec.h"

namespace common {

class BlockReader {
 public:
  explicit BlockReader(const std::uint8_t* block) : b_(block) {}

  void u8(std::size_t off, int& v) const { v = b_[off]; }
  void ch(std::size_t off, char& v) const { v = static_cast<char>(b_[off]); }
  void i16(std::size_t off, int& v) const { v = get_i16(b_, off); }
  void i16(std::size_t off, std::int16_t& v) const { v = get_i16(b_, off); }
  void i32(std::size_t off, int& v) const { v = get_i32(b_, off); }
  void f64(std::size_t off, double& v) const { v = get_f64(b_, off); }
  // n characters, exactly as stored.
  void text(std::size_t off, std::size_t n, std::string& v) const { v = get_text(b_, off, n); }
  // n characters into the first n of v; the rest of v stays (a shorter v is padded first).
  void text_front(std::size_t off, std::size_t n, std::string& v) const {
    if (v.size() < n) v.resize(n, ' ');
    v.replace(0, n, get_text(b_, off, n));
  }
  // Bytes carried as they are.
  template <std::size_t N>
  void bytes(std::size_t off, std::array<std::uint8_t, N>& v) const {
    for (std::size_t k = 0; k < N; ++k) v[k] = b_[off + k];
  }
  // A short that holds a value in another form: decode turns the stored short into the value,
  // encode (the writer's) the value into the short.
  template <class T, class Decode, class Encode>
  void i16(std::size_t off, T& v, Decode decode, Encode /*encode*/) const {
    v = decode(get_i16(b_, off));
  }

 private:
  const std::uint8_t* b_;
};

class BlockWriter {
 public:
  explicit BlockWriter(std::uint8_t* block) : b_(block) {}

  // Integers keep their low bytes, as the stored fields always have.
  void u8(std::size_t off, const int& v) const { b_[off] = static_cast<std::uint8_t>(v & 0xFF); }
  void ch(std::size_t off, const char& v) const { b_[off] = static_cast<std::uint8_t>(v); }
  void i16(std::size_t off, const std::int16_t& v) const { put_i16(b_, off, v); }
  void i16(std::size_t off, const int& v) const {
    put_i16(b_, off, static_cast<std::int16_t>(static_cast<std::uint16_t>(v)));
  }
  void i32(std::size_t off, const int& v) const { put_i32(b_, off, v); }
  void f64(std::size_t off, const double& v) const { put_f64(b_, off, v); }
  // v cut at n characters and padded with blanks.
  void text(std::size_t off, std::size_t n, const std::string& v) const { put_text(b_, off, n, v); }
  // The first n characters of v (cut and padded as text is).
  void text_front(std::size_t off, std::size_t n, const std::string& v) const {
    put_text(b_, off, n, v);
  }
  template <std::size_t N>
  void bytes(std::size_t off, const std::array<std::uint8_t, N>& v) const {
    for (std::size_t k = 0; k < N; ++k) b_[off + k] = v[k];
  }
  template <class T, class Decode, class Encode>
  void i16(std::size_t off, const T& v, Decode /*decode*/, Encode encode) const {
    i16(off, static_cast<int>(encode(v)));
  }

 private:
  std::uint8_t* b_;
};

}  // namespace common
