/*
 * Checks helpers for blank-padded text fields and the codec that stores numbers and text in byte
 * buffers. Some tests run a table of inputs through one function; the others build a padded or
 * zeroed buffer and check what the calls leave in it. No state passes between tests.
 */
#include "common/fixed_text.h"

#include <gtest/gtest.h>

#include "common/codec.h"

namespace {

// Positions count from 1 and 0 means not found: the last backslash of A\B\C is its fourth
// character, so 4. An empty or overlong search text also gives 0.
TEST(Lindex, LastOccurrence) {
  struct Case {
    const char* text;
    const char* sub;
    int expected;
  } cases[] = {
      {"A\\B\\C", "\\", 4}, {"A\\B\\C", "", 0}, {"ABC", "ABCD", 0},
      {"ABAB", "AB", 3},    {"ABC", "X", 0},    {"/x/y/z", "/", 5},
  };
  for (const auto& c : cases) {
    std::string t = c.text, s = c.sub;
    EXPECT_EQ(common::LINDEX(t, s, static_cast<int>(t.size()), static_cast<int>(s.size())),
              c.expected)
        << c.text << " / " << c.sub;
  }
}

// A run of blanks shrinks to one, even at the start, but vanishes before a comma.
TEST(Barmbl, CollapsesBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"The latest request identified (    3 ) surveys",
       "The latest request identified ( 3 ) surveys"},
      {"WESTLEA  , next", "WESTLEA, next"},
      {"   5 surveys", " 5 surveys"},
      {"a    b", "a b"},
      {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::collapse_blanks(c.in), c.out) << c.in;
}

// The length argument is read and written: 20 goes in, 3 comes out, while the string stays 20
// long.
TEST(Barmbl, UpdatesLengthAndKeepsDeclaredLength) {
  std::string t = common::pad("A    B", 20);
  int n = 20;
  common::BARMBL(t, n, 20);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(t.size(), 20u);
  EXPECT_EQ(t.substr(0, 3), "A B");
}

TEST(NameValue, TrailingNulIsAnEndMark) {
  std::string f = common::pad("WESTLEA", 252);
  f[251] = '\0';
  EXPECT_EQ(common::name_value(f), "WESTLEA");
  EXPECT_EQ(common::name_value("AB  "), "AB");
}

// The fields adjoin without alignment gaps: bytes 1-4, 5-12, 13-14 and 15-22. Text comes back with
// its padding.
TEST(Codec, LittleEndianAtOddOffsets) {
  std::uint8_t b[32] = {};
  common::put_i32(b, 1, -2);
  common::put_f64(b, 5, 3.2);
  common::put_i16(b, 13, -199);
  common::put_text(b, 15, 8, "SURVEY");
  EXPECT_EQ(b[1], 0xFE);
  EXPECT_EQ(b[4], 0xFF);
  EXPECT_EQ(common::get_i32(b, 1), -2);
  EXPECT_DOUBLE_EQ(common::get_f64(b, 5), 3.2);
  EXPECT_EQ(common::get_i16(b, 13), -199);
  EXPECT_EQ(common::get_text(b, 15, 8), "SURVEY  ");
}

}  // namespace

// Texts of the files as the exports and pictures show them: padding and blanks around them
// gone, Latin-1 letters as two UTF-8 bytes, control bytes as blanks.
TEST(Utf8OfLatin1, PaddingControlBytesAndLatin1Letters) {
  // Inputs holding NULs need an explicit length, or construction would stop at the first one. The
  // literal after \x7f is split because C would otherwise be read as another hex digit.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {std::string("HILL FARM\0\0\0", 12), "HILL FARM"},
      {"  NORTH FIELD  ", "NORTH FIELD"},
      {"A\tB\x7f"
       "C",
       "A B C"},
      {"CAF\xc9", "CAF\xc3\x89"},
      {"\xff", "\xc3\xbf"},
      {std::string("\0X", 2), "X"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::utf8_of_latin1(c.in), c.out) << c.in;
}
