/*
 * Runs one field list through a writer and a reader to check that they agree on offsets, widths
 * and conversions. The written block is also compared with literal bytes, since a mistake shared
 * by both directions would survive a round trip. The round trip shows which values come back
 * changed by narrowing, padding or rounding.
 */
#include "common/record_io.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

// A record of every kind of field, at odd offsets as the survey files have them.
struct Sample {
  int count = 0;
  int flag = 0;
  char letter = ' ';
  int link = 0;
  double scale = 0.0;
  std::string name;
  std::string note = std::string(6, ' ');
  std::array<std::uint8_t, 3> carried{};
  double angle = 0.0;  // stored in tenths
};

// Io is the writer or the reader; s is not const because the reader fills it through the same
// calls.
template <class Io>
void sample_fields(Io& io, Sample& s) {
  io.i32(1, s.count);
  io.u8(5, s.flag);
  io.ch(6, s.letter);
  io.i16(7, s.link);
  io.f64(9, s.scale);
  io.text(17, 5, s.name);
  io.text_front(22, 2, s.note);
  io.bytes(24, s.carried);
  // The first function turns the stored number into the field, the second the field into the
  // stored number; adding 0.5 before the cut rounds values of zero or more.
  io.i16(
      27, s.angle, [](int stored) { return stored / 10.0; },
      [](double a) { return static_cast<int>(a * 10.0 + 0.5); });
}

Sample written() {
  Sample s;
  s.count = -2;
  s.flag = 0x1FE;  // only the low byte is stored
  s.letter = 'C';
  s.link = 70000;  // only the low 16 bits are stored
  s.scale = 0.5;
  s.name = "AB";  // padded with blanks
  s.note = "XYZUVW";
  s.carried = {7, 0, 255};
  s.angle = 1.25;
  return s;
}

TEST(RecordIo, WriterPutsEachFieldAtItsOffset) {
  std::array<std::uint8_t, 32> block{};
  // The filler shows that byte 0 and bytes 29 to 31, which no field covers, stay untouched.
  block.fill(0xEE);
  Sample s = written();
  common::BlockWriter w(block.data());
  sample_fields(w, s);

  const std::array<std::uint8_t, 32> expected = {
      0xEE, 0xFE, 0xFF, 0xFF, 0xFF,                    // count -2
      0xFE, 'C',  0x70, 0x11,                          // flag, letter, link 70000 mod 65536
      0,    0,    0,    0,    0,    0,    0xE0, 0x3F,  // 0.5
      'A',  'B',  ' ',  ' ',  ' ',  'X',  'Y',         // name, the front of note
      7,    0,    255,  13,   0,    0xEE, 0xEE, 0xEE,  // carried, angle 12.5 + 0.5 -> 13
  };
  EXPECT_EQ(block, expected);
  EXPECT_EQ(s.note, "XYZUVW") << "the writer leaves the record in memory alone";
}

TEST(RecordIo, ReaderTakesBackWhatTheWriterPut) {
  std::array<std::uint8_t, 32> block{};
  Sample s = written();
  common::BlockWriter w(block.data());
  sample_fields(w, s);

  Sample back;
  back.note = "abcdef";
  common::BlockReader r(block.data());
  sample_fields(r, back);
  EXPECT_EQ(back.count, -2);
  EXPECT_EQ(back.flag, 0xFE);
  EXPECT_EQ(back.letter, 'C');
  EXPECT_EQ(back.link, 70000 - 65536);
  EXPECT_EQ(back.scale, 0.5);
  EXPECT_EQ(back.name, "AB   ");
  EXPECT_EQ(back.note, "XYcdef") << "only the front of the text is replaced";
  EXPECT_EQ(back.carried, s.carried);
  // 1.25 was stored as 13, so it comes back as 1.3.
  EXPECT_EQ(back.angle, 1.3);
}

// A value shorter than the field, even an empty one, grows to the field's width on reading.
TEST(RecordIo, TextFrontPadsAShortValue) {
  const std::uint8_t block[4] = {'P', 'Q', 'R', 'S'};
  std::string v = "a";
  common::BlockReader(block).text_front(1, 3, v);
  EXPECT_EQ(v, "QRS");
  v = "";
  common::BlockReader(block).text_front(0, 2, v);
  EXPECT_EQ(v, "PQ");
}

}  // namespace
