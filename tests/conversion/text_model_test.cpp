// The 3.20 text model, through the chain on a 3.15 survey holding texts of every kind: styles,
// placement codes and angles, texts wiped, the box-style line in the 3.20 encoding, texts
// moved with their box, reset measures, and the text file's extents rebuilt from the boxes.

#include <cmath>

#include "common/codec.h"
#include "common/constants.h"
#include "fixture.h"
#include "surveys.h"

namespace {

using cnvtest::text;
using support::read_text_lines;
using support::read_text_record;
using support::StoredText;
using support::TextRecord;

using Style = std::array<std::uint8_t, 32>;

// A box-style record in the old encoding (bytes 17 and 18 blank).
Style old_style(int F0, int F1, int P, int Q) {
  Style s;
  s.fill(' ');
  const std::uint8_t head[14] = {static_cast<std::uint8_t>(F0),
                                 static_cast<std::uint8_t>(F1),
                                 55,
                                 7,
                                 44,
                                 25,
                                 static_cast<std::uint8_t>(P),
                                 static_cast<std::uint8_t>(Q),
                                 9,
                                 1,
                                 11,
                                 12,
                                 13,
                                 14};
  std::copy(head, head + 14, s.begin());
  return s;
}

class TextModel : public cnvtest::ConversionTest {
 protected:
  // A 3.15 survey with three type-4 codes: 1 and 2 of height factor 0.2, 3 of factor 0.
  support::MasterFile survey() {
    support::MasterFile m = cnvtest::master(3.15);
    m.header.NCODES = {0, 0, 0, 3};
    m.code(4, 3, "ZERO", "NO HEIGHT", {0, 15, ' ', ' ', 1, 15, 0, 2, ' ', ' ', 0, 0});
    return m;
  }
  void convert(const support::MasterFile& m, const support::TextFile& x) {
    support::write_master(srv(), m);
    support::write_tri_file(tri(), cnvtest::current_tri({{0, 0, 0}}));
    support::write_text_file(trx(), x);
    ASSERT_EQ(bato33(), 0);
  }
  StoredText record(int T) { return read_text_record(trx(), T); }
  std::vector<std::string> lines(int T) { return read_text_lines(trx(), T); }
  int use_count(int k) {
    const support::SrvBlock b = support::read_block(srv(), 4);
    return b[320 + 12 * (k - 1) + 10] * 256 + b[320 + 12 * (k - 1) + 11];
  }
  static bool wiped(const StoredText& t) { return t.TXNLN == 0 && t.TXATT2 == 146; }
};

TEST_F(TextModel, StylesPlacementsAnglesAndWipes) {
  support::TextFile x;
  auto add = [&](TextRecord t) {
    x.texts.push_back(std::move(t));
    return static_cast<int>(x.texts.size());
  };
  const int col4 = add(text(1, 1, {"COLUMN 4"}, 20));
  const int col4f = add(text(2, 2, {"FLAGGED"}, 148));
  const int row0 = add(text(3, 3, {"ROW 0"}, 7));
  const int col0 = add(text(4, 4, {"COLUMN 0"}, 16));
  TextRecord only = text(5, 5, {support::box_measures_line(0, 30, 500, 0)});
  const int params = add(only);
  const int ctrl = add(text(6, 6, {std::string("\x05") + "BELL"}));
  const int style0 = add(text(7, 7, {"STYLE 0"}, 18, 0));
  const int style20 = add(text(8, 8, {"STYLE 20"}, 18, 20));
  TextRecord neg = text(9, 9, {"NEGATIVE ANGLE"});
  neg.TXANG = -4500;  // -pi/2
  const int negative = add(neg);
  const int last = add(text(10, 10, {"LAST"}));
  convert(survey(), x);

  EXPECT_EQ(record(col4).TXATT2, 18);
  EXPECT_EQ(record(col4).TXANG, 32000);  // no angle
  EXPECT_EQ(record(col4f).TXATT2, 146);
  EXPECT_EQ(record(col4f).TXANG, 32000);
  EXPECT_TRUE(wiped(record(row0)));
  EXPECT_TRUE(wiped(record(col0)));
  EXPECT_TRUE(wiped(record(ctrl)));
  EXPECT_TRUE(lines(row0).empty());
  EXPECT_EQ(support::read_line_record(trx(), 3).text, std::string(48, ' '));  // row0's line
  // A text whose only lines are parameter lines is left as it is.
  EXPECT_EQ(record(params).TXATT2, 18);
  EXPECT_EQ(lines(params), (std::vector<std::string>{common::pad(only.lines[0], 48)}));
  EXPECT_EQ(record(style0).TXATT1, 1);
  EXPECT_EQ(record(style20).TXATT1, 1);
  EXPECT_EQ(record(negative).TXANG, 13500);  // -pi/2 + 2 pi
  EXPECT_EQ(record(last).TXATT2, 18);
  EXPECT_EQ(record(last).TXANG, 4500);
  // Code 1: the header's two references (ICODB1 byte 0 of 0, IHDR7), every text with lines
  // (each of style 1, or 0 or 20 taken as 1), and one more when style 20 became 1 (style 0
  // becoming 1 raises nothing).
  EXPECT_EQ(use_count(1), 2 + 10 + 1);
}

// The second parameter line in the 3.20 encoding, measures of 0 reset to 10.000, and the text
// moved with its box.
TEST_F(TextModel, ParameterLinesInThe320Encoding) {
  support::MasterFile m = survey();
  m.header.RHDR8 = 7.0 - common::HALFPI;  // texts without an angle get 7.0 - 2 pi
  support::TextFile x;
  auto boxed = [&](double at, int att2, int style, const Style& s, double height, int angle) {
    TextRecord t = text(
        at, 2 * at,
        {support::box_measures_line(height, 30, 500, 0), support::box_style_line(s), "BOXED TEXT"},
        att2, style);
    t.TXANG = angle;
    x.texts.push_back(t);
    return static_cast<int>(x.texts.size());
  };
  const int plain = boxed(100, 18, 2, old_style(250, 150, 1, 1), 0, 4500);
  const int col3 = boxed(200, 19, 2, old_style(250, 150, 3, 1), 5, 4500);
  const int col2 = boxed(300, 18, 2, old_style(250, 150, 3, 1), 5, 4500);
  Style fresh = old_style(250, 150, 1, 6);
  fresh[16] = 44;
  fresh[17] = 33;  // already the new encoding
  const int q6 = boxed(400, 19, 2, fresh, 5, 4500);
  const int noangle = boxed(500, 18, 2, old_style(250, 150, 2, 1), 5, 32000);
  const int zero_w = boxed(600, 18, 3, old_style(250, 150, 3, 1), 0, 4500);
  const int zero_d = boxed(700, 18, 2, old_style(0, 150, 1, 1), 5, 4500);
  x.texts.push_back(text(800, 800, {"LAST"}));
  convert(m, x);

  // d = 250 / 100 / 0.2 = 12.5: N(0) = 125; e = 0.667 / 1.5 = 0.44467, t = 445: N(1) = 4,
  // N(2) = 45; N(3) = R(55 / 10) = 6; f = 0.333: N(4) = 3, N(5) = 33; N(6) = R(4.4) = 4,
  // N(7) = R(2.5) = 3; N(8), N(9) = P, Q; N(10) = 0; N(11..15) = F(9..13); N(16) = "T".
  auto encoded = [&](int T) {
    const std::string l2 = lines(T).at(1);
    std::vector<int> n;
    for (int i = 0; i < 32; ++i) n.push_back(static_cast<unsigned char>(l2[5 + i]));
    return n;
  };
  std::vector<int> expect = {125, 4, 45, 6, 3, 33, 4, 3, 1, 1, 0, 1, 11, 12, 13, 14, 'T', 1};
  expect.resize(32, ' ');
  EXPECT_EQ(encoded(plain), expect);
  EXPECT_EQ(lines(plain).at(1).substr(0, 5), std::string("\0"
                                                         "0002",
                                                         5));
  // Box height 0 becomes 10.000; the width keeps its value.
  EXPECT_EQ(lines(plain).at(0).substr(5, 16), "  10.000  30.000");
  EXPECT_EQ(lines(plain).at(2), common::pad("BOXED TEXT", 48));
  EXPECT_DOUBLE_EQ(record(plain).TXX, 100.0);

  // P = 3, Q = 1 in the old encoding become P = 1, Q = 3: the text moves by the box width
  // along its angle from column 3, by half of it from column 2.
  expect[8] = 1;
  expect[9] = 3;
  expect[17] = 2;
  EXPECT_EQ(encoded(col3), expect);
  EXPECT_NEAR(record(col3).TXX, 200.0 + 30.0, 1e-9);
  EXPECT_NEAR(record(col3).TXY, 400.0, 1e-9);
  EXPECT_NEAR(record(col2).TXX, 300.0 + 15.0, 1e-9);
  EXPECT_EQ(lines(col3).at(0).substr(5, 16), "   5.000  30.000");  // nothing reset

  // Q = 6 puts the box in column 1.
  EXPECT_EQ(record(q6).TXATT2, 17);
  EXPECT_DOUBLE_EQ(record(q6).TXX, 400.0);
  EXPECT_EQ(encoded(q6)[2], 44);  // a new encoding is taken as it is: N(2) = F(16)

  // A text without an angle whose box is moved gets RHDR8 + pi/2, less 2 pi above 2 pi.
  EXPECT_EQ(record(noangle).TXANG,
            static_cast<int>((7.0 - common::TWOPI) * 9000 / common::PI + 0.5));

  // Height factor 0: the old encoding cannot be rewritten; the lines stay as they were.
  std::vector<std::string> as_built;
  for (const std::string& l : x.texts[static_cast<std::size_t>(zero_w - 1)].lines)
    as_built.push_back(common::pad(l, 48));
  EXPECT_EQ(lines(zero_w), as_built);
  EXPECT_DOUBLE_EQ(record(zero_w).TXX, 600.0);
  // A box whose character height comes out 0 cannot be kept: the text is wiped.
  EXPECT_TRUE(wiped(record(zero_d)));
}

// F(0) / 100 / W x 10 comes out as 0.49999999999999994 for these pairs of F(0) and style height
// byte: half added and the sum truncated gives 1 (the sum is exactly 1.0), so the text keeps a
// character height of 0.1 instead of being wiped for a height of 0.
TEST_F(TextModel, AHeightOfOneHalfRoundsUp) {
  const std::array<std::pair<int, int>, 6> pairs = {
      {{1, 20}, {2, 40}, {4, 80}, {8, 160}, {9, 180}, {11, 220}}};
  support::MasterFile m = cnvtest::master(3.15);
  support::TextFile x;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [F0, height] = pairs[i];
    const int style = 3 + static_cast<int>(i);
    m.code(4, style, "H" + std::to_string(height), "HEIGHT",
           {static_cast<std::uint8_t>(height), 15, ' ', ' ', 1, 15, 0, 2, ' ', ' ', 0, 1});
    x.texts.push_back(text(100.0 * style, 100.0,
                           {support::box_measures_line(5, 30, 500, 0),
                            support::box_style_line(old_style(F0, 150, 1, 1)), "HALF"},
                           18, style));
  }
  m.header.NCODES = {0, 0, 0, 2 + static_cast<int>(pairs.size())};
  convert(m, x);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const int T = 1 + static_cast<int>(i);
    SCOPED_TRACE("F(0) " + std::to_string(pairs[i].first) + ", height byte " +
                 std::to_string(pairs[i].second));
    const bool kept = !wiped(record(T));
    EXPECT_TRUE(kept);
    if (!kept) continue;
    const std::vector<std::string> l = lines(T);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(l[1][5]), 1);  // N(0)
    EXPECT_EQ(l[2], common::pad("HALF", 48));
  }
}

// The extents are rebuilt from the boxes: a text "AB" / "ABCD" of style height factor 1.0, text
// size 500, horizontal and centred has a box 18.335 wide and 12.5 high about its point.
TEST_F(TextModel, ExtentsAreRebuiltFromTheBoxes) {
  support::MasterFile m = cnvtest::master(3.15, 100, 20);
  support::TextFile x;
  x.header.TXXMN = -5e6;  // extents of the old file: replaced
  x.header.TXXMX = 5e6;
  x.texts.push_back(text(1000, 2000, {"AB", "ABCD"}));
  x.texts.push_back(text(-50000, -50000, {"NOT BOXED"}, 146));
  convert(m, x);
  const support::TextHeaderFields h = support::read_text_header(trx());
  EXPECT_NEAR(h.TXXMN, 1000 - 18.335 / 2, 1e-9);
  EXPECT_NEAR(h.TXXMX, 1000 + 18.335 / 2, 1e-9);
  EXPECT_NEAR(h.TXYMN, 2000 - 6.25, 1e-9);
  EXPECT_NEAR(h.TXYMX, 2000 + 6.25, 1e-9);
}

// Leader codes come out in their canonical form, and a free point widens the extents.
TEST_F(TextModel, LeaderCodesAndFreePoints) {
  support::TextFile x;
  x.texts.push_back(text(10, 10, {"TARGET"}));
  std::array<support::Leader, 4> leaders{};
  leaders[0] = {10, 3, 5000, 70000};  // free point 5, 70 from the text
  leaders[1] = {13, 5, 1, 0};         // to text 1
  leaders[2] = {2, 14, 1, 0};
  x.texts.push_back(text(30, 30,
                         {support::box_measures_line(5, 40, 500, 0),
                          support::box_style_line(cnvtest::old_box_style(true)),
                          support::leader_line(leaders), "LEADERS"},
                         18, 2));
  convert(survey(), x);
  const std::array<support::Leader, 4> out = support::leaders_of(lines(2).at(2));
  EXPECT_EQ(out[0].K, 13);
  EXPECT_EQ(out[0].T, 10);
  EXPECT_EQ(out[1].K, 15);
  EXPECT_EQ(out[1].T, 13);
  EXPECT_EQ(out[2].K, 2);
  EXPECT_EQ(out[2].T, 4);
  EXPECT_EQ(out[3].K, 0);
  EXPECT_DOUBLE_EQ(support::read_text_header(trx()).TXYMX, 100.0);  // 30 + 70
}

// With no box at all the header still gets the empty extents and the text set words.
TEST_F(TextModel, HeaderWrittenWithoutAnyBox) {
  support::TextFile x;
  x.header.TXXMN = -5e6;
  x.header.TXXMX = 5e6;
  x.texts.push_back(text(1, 1, {"NOT BOXED"}, 146));
  x.texts.back().TXATT4 = 33;
  convert(survey(), x);
  const support::TextHeaderFields h = support::read_text_header(trx());
  EXPECT_DOUBLE_EQ(h.TXXMN, 9999999.0);
  EXPECT_DOUBLE_EQ(h.TXXMX, -999999.0);
  EXPECT_EQ(h.TXHDI[1], 1);
}

}  // namespace
