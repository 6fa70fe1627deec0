// The early-layout builders that the conversion tests rely on put every field where the
// layouts 1.07 and 1.20 have it.

#include <gtest/gtest.h>

#include "common/codec.h"
#include "support/survey_builder.h"

namespace {

using common::get_f64;
using common::get_i32;
using common::get_text;

// The fields get values of their own and are looked up by byte offset, so a field that moved shows
// up under the wrong number.
TEST(SurveyBuilder, HeaderLayout120) {
  support::Header120 h;
  h.VERSN = 1.45;
  h.NOBS = 40;
  h.NCODES = {1, 2, 3};
  h.IOBMOD = 3;
  h.RHDR = {0.1, 0.2, 0.3};
  h.VIEWX1[0] = 11.0;
  h.VIEWFL[4] = -9.0;
  h.RHDR456 = {4.0, 5.0, 6.0};
  h.options[0] = 17;
  h.options[9] = -3;
  h.carried = {71, 72};
  h.IHDR3456 = {3, 4, 5, 6};
  h.HDRDEV = "LPT3";
  h.text1 = "TEXT ONE";
  h.text2 = "TEXT TWO";
  h.text3 = "TEXT THREE";
  support::SrvBlock b = support::header_record_120(h);
  const std::uint8_t* d = b.data();
  EXPECT_EQ(get_text(d, 0, 8), "SURVEY  ");
  EXPECT_EQ(get_f64(d, 8), 1.45);
  EXPECT_EQ(get_i32(d, 24), 40);
  // The counts start at byte 28, so the third one is at 28 + 2 * 4 = 36 and IOBMOD follows at 40.
  EXPECT_EQ(get_i32(d, 36), 3);
  EXPECT_EQ(get_i32(d, 40), 3);
  EXPECT_EQ(get_f64(d, 64), 0.3);
  EXPECT_EQ(get_f64(d, 72), 11.0);
  // The five view arrays of five doubles follow each other from byte 72. VIEWFL[4] is the last of
  // the 25, and the next field starts at 72 + 200 = 272.
  EXPECT_EQ(get_f64(d, 72 + 24 * 8), -9.0);
  EXPECT_EQ(get_f64(d, 272), 4.0);
  EXPECT_EQ(get_i32(d, 296), 17);
  EXPECT_EQ(get_i32(d, 332), -3);
  EXPECT_EQ(get_i32(d, 336), 71);
  EXPECT_EQ(get_i32(d, 340), 72);
  EXPECT_EQ(get_i32(d, 344), 3);
  EXPECT_EQ(get_i32(d, 356), 6);
  EXPECT_EQ(get_text(d, 360, 4), "LPT3");
  EXPECT_EQ(get_text(d, 364, 8), "TEXT ONE");
  EXPECT_EQ(get_text(d, 396, 8), "TEXT TWO");
  EXPECT_EQ(get_text(d, 436, 10), "TEXT THREE");
  EXPECT_EQ(d[476], 0);
}

// This layout has two code counts and twenty options, against three and ten in 1.20, so the fields
// behind them have other offsets.
TEST(SurveyBuilder, HeaderLayout107) {
  support::Header107 h;
  h.NCODES = {8, 9};
  h.IOBMOD = 2;
  h.RHDR = {0.1, 0.2, 0.3};
  h.VIEWY1[0] = 12.0;
  h.RHDR456 = {4.0, 5.0, 6.0};
  h.options[19] = 20;
  h.carried = {81, 82};
  h.IHDR3456 = {3, 4, 5, 6};
  h.text1 = "ONE";
  h.text2 = "TWO";
  h.text3 = "THREE";
  support::SrvBlock b = support::header_record_107(h);
  const std::uint8_t* d = b.data();
  EXPECT_EQ(get_f64(d, 8), 1.07);
  EXPECT_EQ(get_i32(d, 32), 9);
  EXPECT_EQ(get_i32(d, 36), 2);
  EXPECT_EQ(get_f64(d, 44), 0.1);
  EXPECT_EQ(get_f64(d, 68 + 40), 12.0);
  EXPECT_EQ(get_f64(d, 268), 4.0);
  EXPECT_EQ(get_i32(d, 292 + 76), 20);
  EXPECT_EQ(get_i32(d, 372), 81);
  EXPECT_EQ(get_i32(d, 380), 3);
  EXPECT_EQ(get_text(d, 396, 3), "ONE");
  EXPECT_EQ(get_text(d, 432, 3), "TWO");
  EXPECT_EQ(get_text(d, 472, 5), "THREE");
  // The last text is padded with spaces up to byte 511, the end of the record.
  EXPECT_EQ(get_text(d, 507, 5), "     ");
}

TEST(SurveyBuilder, OldBlockPlaces) {
  support::OldMasterFile f;
  f.nobs = 40;
  // A code takes 4 bytes, 128 to a block, so number 130 is the second entry of the second block,
  // at offset 4.
  f.code120(1, 130, "ABCD");   // blocks 2-3
  f.attribute120(2, 5, 3, 7);  // blocks 17-20, attribute 3 of code 5
  f.name120(3, 40, "NAME");    // blocks 80-87
  // A block takes 21 observations, so number 22 is the first in block 89. Its link follows the
  // records at byte 21 * 22 = 462.
  f.observation(22, support::ObsRaw{64, 1, 0, 5, 0, 0, 0, ' ', ' ', 0});
  f.old_link(22, 23);
  f.block_tail(89, 1, 2);
  EXPECT_EQ(get_text(f.block(3).data(), 4, 4), "ABCD");
  EXPECT_EQ(f.block(18)[4], 7);
  EXPECT_EQ(get_text(f.block(81).data(), 112, 4), "NAME");
  EXPECT_EQ(support::get_observation(f.block(89), 0).value1, 5);
  EXPECT_EQ(common::get_i16(f.block(89).data(), 462), 23);
  EXPECT_EQ(get_i32(f.block(89).data(), 508), 2);
  EXPECT_EQ(f.file_blocks(), 89);
  f.first_observation_block = support::kFirstObservationBlock107;
  // With the blocks emptied, the size follows from the 40 observations alone, which need two
  // blocks and end at 79 here.
  f.blocks.clear();
  EXPECT_EQ(f.file_blocks(), 79);
}

}  // namespace
