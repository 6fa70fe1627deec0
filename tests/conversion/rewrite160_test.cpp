// The 1.60 rewrite: header records 1 and 2 and every record section of the new file, each
// against the old block image it comes from.

#include <cstring>

#include "common/codec.h"
#include "fixture.h"

namespace {

using common::get_f64;
using common::get_i16;
using common::get_i32;
using common::get_text;
using support::SrvBlock;

constexpr std::uint8_t kBlank = ' ';

// Gives image byte k of block b a value that depends on both, so a byte taken from a neighbouring
// offset or block shows up as a mismatch. Byte 0 of block 2 is 2 * 31 + 3 = 65, byte 1 is 72 and
// byte 0 of block 3 is 96. The values repeat after 256 bytes within a block.
std::uint8_t pattern(int b, int k) {
  return static_cast<std::uint8_t>((b * 31 + k * 7 + 3) & 0xFF);
}

// Fills the converter's block image directly, runs only the rewrite stage on it and compares the
// file's blocks with the image bytes they should hold. No old survey file is read.
class Rewrite : public cnvtest::ConversionTest {
 protected:
  Rewrite() {
    for (int b = 2; b <= 87; ++b)
      for (int k = 0; k < 512; ++k) cnv().image(b)[k] = pattern(b, k);
    // All codes of types 1 to 3 blank (image blocks 2 to 7) unless a test sets one.
    for (int b = 2; b <= 7; ++b) cnv().image(b).fill(kBlank);
  }
  // Code n of type t (1 to 3) in the image.
  void set_code(int t, int n, const char* code) {
    const int off = 4 * (n - 1);
    std::memcpy(cnv().image(2 * t + off / 512).data() + off % 512, code, 4);
  }
  // Image byte at an offset counted from the start of block `first`, running on into the blocks
  // after it: img(8, 4607) is byte 511 of block 16.
  std::uint8_t img(int first, int offset) {
    return cnv().image(first + offset / 512)[static_cast<std::size_t>(offset % 512)];
  }
  // Returns the result of BA160W and closes the unit even when that failed, so that a test can
  // then read the blocks through out(). The checks here are EXPECT because gtest's ASSERT macros
  // need a function returning void.
  int rewrite() {
    environment::FileLayer& files = prog->files;
    EXPECT_EQ(files.open(8, work.file("NEW"), environment::OpenStatus::kNew, 512), 0);
    int r = cnv().BA160W(8);
    EXPECT_EQ(files.close(8), 0);
    return r;
  }
  SrvBlock out(int n) { return support::read_block(work.file("NEW"), n); }
};

TEST_F(Rewrite, HeaderRecordsOfA160File) {
  surveydb::SlotHeader& h = db().header(1);
  surveydb::SurveyWide& w = db().master();
  h.IHDR1 = 11;
  h.NSUPS = 12;
  h.NOBS = 13;
  // The arrays of the header are used from index 1. The 99 here and the 7.5 in RHDR7 below are
  // there to be replaced: the rewrite puts 2 and 100 in their place.
  h.NCODES[1] = 4;
  h.NCODES[2] = 5;
  h.NCODES[3] = 6;
  h.NCODES[4] = 99;
  h.IOBMOD = 3;
  h.IHDR2 = 14;
  h.RHDR1 = 1.5;
  h.RHDR2 = 2.5;
  h.RHDR3 = 3.5;
  for (int v = 1; v <= 5; ++v) {
    w.VIEWX1[v] = 10 + v;
    w.VIEWY1[v] = 20 + v;
    w.VIEWX2[v] = 30 + v;
    w.VIEWY2[v] = 40 + v;
    w.VIEWFL[v] = 50 + v;
  }
  w.RHDR4 = 4.5;
  w.RHDR5 = 5.5;
  w.RHDR6 = 6.5;
  w.RHDR7 = 7.5;
  for (int i = 1; i <= 10; ++i) cnv().OPTINT[i] = 200 + i;
  cnv().CARRIED[1] = 301;
  cnv().CARRIED[2] = 302;
  h.IHDR3 = 15;
  h.IHDR4 = 16;
  h.IHDR5 = 17;
  h.IHDR6 = 18;
  h.HDRDEV = "LPT1";
  // 19 characters and 21 blanks make up the 40 bytes the field takes in the record.
  h.HDRTXT = "TITLE OF THE SURVEY" + std::string(21, ' ');
  ASSERT_EQ(rewrite(), 0);

  const SrvBlock r1 = out(1);
  const std::uint8_t* p = r1.data();
  EXPECT_EQ(get_text(p, 0, 8), "SURVEY  ");
  EXPECT_DOUBLE_EQ(get_f64(p, 8), 1.6);  // a complete 1.60 file, not the program's version
  // The seventh value is NCODES[4], now 2 instead of the 99 set above; the others are the fields
  // as they were set, in record order.
  const int ints[] = {11, 12, 13, 4, 5, 6, 2, 3, 14};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(get_i32(p, 16 + 4 * i), ints[i]) << i;
  EXPECT_DOUBLE_EQ(get_f64(p, 52), 1.5);
  EXPECT_DOUBLE_EQ(get_f64(p, 60), 2.5);
  EXPECT_DOUBLE_EQ(get_f64(p, 68), 3.5);
  for (int v = 0; v < 5; ++v) {
    // The five view arrays lie one after the other, 40 bytes each, not grouped by view. With a = 4
    // and v = 4 the offset is 268 and the value 55, which is VIEWFL[5].
    for (int a = 0; a < 5; ++a)
      EXPECT_DOUBLE_EQ(get_f64(p, 76 + 40 * a + 8 * v), 10 * (a + 1) + v + 1.0);
  }
  EXPECT_DOUBLE_EQ(get_f64(p, 276), 4.5);
  EXPECT_DOUBLE_EQ(get_f64(p, 284), 5.5);
  EXPECT_DOUBLE_EQ(get_f64(p, 292), 6.5);
  EXPECT_DOUBLE_EQ(get_f64(p, 300), 100.0);  // RHDR7
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get_i32(p, 308 + 4 * i), 201 + i);
  EXPECT_EQ(get_i32(p, 348), 301);
  EXPECT_EQ(get_i32(p, 352), 302);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get_i32(p, 356 + 4 * i), 15 + i);
  EXPECT_EQ(get_text(p, 372, 4), "LPT1");
  EXPECT_EQ(get_text(p, 376, 40), h.HDRTXT);
  EXPECT_DOUBLE_EQ(get_f64(p, 416), 500.0);  // TXSIZE
  const std::uint8_t icodb1[4] = {1, 0, 254, 0}, icodb2[4] = {2, 2, 20, 15};
  EXPECT_EQ(std::memcmp(p + 424, icodb1, 4), 0);
  EXPECT_EQ(get_i32(p, 428), 1);           // IHDR7
  EXPECT_DOUBLE_EQ(get_f64(p, 432), 0.0);  // RHDR8
  EXPECT_EQ(std::memcmp(p + 440, icodb2, 4), 0);
  // The fields it sets are set in memory too.
  EXPECT_EQ(h.NCODES[4], 2);
  EXPECT_DOUBLE_EQ(w.RHDR7, 100.0);
  EXPECT_EQ(h.IHDR7, 1);

  const SrvBlock r2 = out(2);
  const std::uint8_t* q = r2.data();
  EXPECT_EQ(get_i32(q, 0), 0);
  for (int i = 0; i < 42; ++i) EXPECT_DOUBLE_EQ(get_f64(q, 4 + 8 * i), 0.0) << i;
  for (int i = 0; i < 18; ++i) EXPECT_DOUBLE_EQ(get_f64(q, 340 + 8 * i), -9999999.0) << i;
  EXPECT_EQ(get_i16(q, 484), 1);
  EXPECT_EQ(get_i16(q, 486), 1);
}

TEST_F(Rewrite, Section4HoldsTheTwoStandardCodesAndTheUseCount) {
  // Neither 120 nor 200 occurs in the block expected below, so its contents must not follow the
  // counts in the header.
  db().header(1).NCODES[1] = 120;
  db().header(1).NCODES[2] = 200;
  ASSERT_EQ(rewrite(), 0);
  const SrvBlock b4 = out(4);
  EXPECT_EQ(out(3), b4);  // header record 3 starts as a copy
  SrvBlock expect;
  // Blanks first, then the filled parts over them: two 4-byte codes at 0, two 16-byte descriptions
  // at 64 and the 24 bytes at 320. Everything between must stay blank.
  expect.fill(kBlank);
  std::memcpy(expect.data(), "DFLTSTNS", 8);
  std::memcpy(expect.data() + 64, "DEFAULT STYLE   STATIONS        ", 32);
  const std::uint8_t d[24] = {20, 15, ' ', ' ', 1, 15, 0, 2, ' ', ' ', 1, 65,
                              20, 15, ' ', ' ', 1, 4,  0, 3, ' ', ' ', 0, 2};
  std::memcpy(expect.data() + 320, d, 24);  // X = 321: bytes 1 and 65
  EXPECT_EQ(b4, expect);
}

TEST_F(Rewrite, CodeSectionsAreCopiedWhetherBlankOrNot) {
  set_code(1, 1, "C1  ");
  set_code(2, 256, "C256");
  set_code(3, 130, "C130");
  ASSERT_EQ(rewrite(), 0);
  // First output block of each type's two code blocks. No code of type 1 above 128 is set, so
  // image block 3 is entirely blank and must still be written, as block 6.
  const int first[3] = {5, 29, 47};
  for (int t = 1; t <= 3; ++t) {
    EXPECT_EQ(out(first[t - 1]), cnv().image(2 * t));
    EXPECT_EQ(out(first[t - 1] + 1), cnv().image(2 * t + 1));
  }
}

// Section 5: 12 entries a block, the description, then the 26-byte detail of a present code.
TEST_F(Rewrite, Section5DetailRecordsOfType1Codes) {
  set_code(1, 3, "CODE");
  set_code(1, 256, "LAST");
  ASSERT_EQ(rewrite(), 0);
  const std::uint8_t P26[26] = {0, 0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0,
                                0, ' ', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0};
  // 22 blocks of 12 entries give 264 places for 256 codes; the last eight must look like absent
  // codes. Code 256 is entry 4 of block 28.
  for (int blk = 7; blk <= 28; ++blk) {
    const SrvBlock b = out(blk);
    for (int j = 1; j <= 12; ++j) {
      const int n = 12 * (blk - 7) + j;
      const std::uint8_t* desc = b.data() + 16 * (j - 1);
      const std::uint8_t* det = b.data() + 192 + 26 * (j - 1);
      if (n == 3 || n == 256) {
        for (int k = 0; k < 16; ++k) EXPECT_EQ(desc[k], img(64, 16 * (n - 1) + k)) << n;
        // The image keeps the detail by column, 256 codes for each byte position, and the file
        // keeps it by code. Byte 2 of code 3 comes from offset 258 after the start of block 8.
        for (int k = 1; k <= 18; ++k) EXPECT_EQ(det[k - 1], img(8, 256 * (k - 1) + n - 1)) << n;
        const std::uint8_t tail[8] = {1, 0, 10, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(det + 18, tail, 8), 0) << n;
      } else {
        // The image holds pattern bytes for these entries too, so blanks here show that the code
        // alone decides whether an entry is carried over.
        EXPECT_EQ(get_text(desc, 0, 16), std::string(16, ' ')) << n;
        EXPECT_EQ(std::memcmp(det, P26, 26), 0) << n;
      }
    }
    EXPECT_EQ(get_text(b.data(), 504, 8), std::string(8, ' '));
  }
}

// Sections 6 and 7: 16 entries a block; type-3 details keep two attributes, the first + 64.
TEST_F(Rewrite, Sections6And7DetailRecordsOfType2And3Codes) {
  set_code(2, 1, "TWO1");
  set_code(2, 200, "T200");
  set_code(3, 17, "T317");
  // Code 17 is at offset 16 of the first attribute column. It is entry 1 of output block 50, so
  // its detail starts at byte 256 there.
  cnv().image(21)[16] = 1;  // attribute 1 of type-3 code 17
  ASSERT_EQ(rewrite(), 0);
  for (int t : {2, 3}) {
    const int first = t == 2 ? 31 : 49;
    for (int blk = first; blk < first + 16; ++blk) {
      const SrvBlock b = out(blk);
      for (int j = 1; j <= 16; ++j) {
        const int n = 16 * (blk - first) + j;
        const std::uint8_t* desc = b.data() + 16 * (j - 1);
        const std::uint8_t* det = b.data() + 256 + 16 * (j - 1);
        // Stays all zero for an absent code, unlike the type-1 detail, which has four blanks in
        // it.
        std::uint8_t expect[16] = {};
        const bool present = (t == 2 && (n == 1 || n == 200)) || (t == 3 && n == 17);
        if (present && t == 2) {
          for (int k = 1; k <= 8; ++k) expect[k - 1] = img(17, 256 * (k - 1) + n - 1);
          expect[8] = 1;
          expect[10] = 10;
        } else if (present) {
          expect[0] = static_cast<std::uint8_t>(img(21, n - 1) + 64);
          expect[1] = img(21, 256 + n - 1);
        }
        EXPECT_EQ(std::memcmp(det, expect, 16), 0) << t << " " << n;
        // Image block where the 16-byte descriptions of this type start.
        const int names = t == 2 ? 72 : 80;
        for (int k = 0; k < 16; ++k)
          EXPECT_EQ(desc[k], present ? img(names, 16 * (n - 1) + k) : kBlank) << t << " " << n;
      }
    }
  }
  EXPECT_EQ(out(50)[256], 65);  // "A": attribute 1 of 1, + 64
}

TEST_F(Rewrite, Section8SixByteRecords) {
  ASSERT_EQ(rewrite(), 0);
  for (int k = 0; k < 3; ++k) {
    const SrvBlock b = out(65 + k);
    // 85 whole records fill 510 bytes and the last two stay blank, so input and output blocks
    // drift apart: block 66 starts at byte 510 of image block 23.
    for (int i = 0; i < 510; ++i) EXPECT_EQ(b[i], img(23, 510 * k + i)) << k << " " << i;
    EXPECT_EQ(b[510], kBlank);
    EXPECT_EQ(b[511], kBlank);
  }
}

TEST_F(Rewrite, Sections9And10ByTheirSources) {
  ASSERT_EQ(rewrite(), 0);
  // Compares one field with image bytes that may run over a block boundary.
  auto same = [&](const std::uint8_t* at, int first, int offset, int width) {
    for (int i = 0; i < width; ++i)
      if (at[i] != img(first, offset + i)) return false;
    return true;
  };
  for (int n = 1; n <= 264; ++n) {
    const int j = (n - 1) % 12;
    const SrvBlock s9 = out(68 + (n - 1) / 12);
    const SrvBlock s10 = out(90 + (n - 1) / 12);
    const std::uint8_t* a = s9.data();
    const std::uint8_t* s = s10.data();
    if (n > 256) {
      for (int off : {0, 96, 192, 288})
        EXPECT_EQ(get_text(a, off + 8 * j, 8), std::string(8, ' ')) << n;
      for (int off : {0, 12, 24, 36}) EXPECT_EQ(s[off + j], kBlank) << n;
      EXPECT_EQ(get_text(s, 48 + 4 * j, 4), "    ") << n;
      // The image has no entry past 256. Reading on would reach the next array: the 8-byte field
      // from block 38 would, for n = 257, come from the start of block 42.
      continue;
    }
    // Each 24-byte image entry is split into three 8-byte columns of 12. For n = 13 the second
    // part is at image offset 296 and goes to byte 96 of block 69.
    EXPECT_TRUE(same(a + 8 * j, 26, 24 * (n - 1), 8)) << n;
    EXPECT_TRUE(same(a + 96 + 8 * j, 26, 24 * (n - 1) + 8, 8)) << n;
    EXPECT_TRUE(same(a + 192 + 8 * j, 26, 24 * (n - 1) + 16, 8)) << n;
    EXPECT_TRUE(same(a + 288 + 8 * j, 38, 8 * (n - 1), 8)) << n;
    EXPECT_TRUE(same(a + 384 + 2 * j, 42, 2 * (n - 1), 2)) << n;
    EXPECT_TRUE(same(a + 408 + j, 43, n - 1, 1)) << n;

    // Image blocks 45 and 44 each hold two columns of 256 one-byte values, hence the offsets n - 1
    // and 255 + n.
    EXPECT_TRUE(same(s + 0 + j, 45, n - 1, 1)) << n;
    EXPECT_TRUE(same(s + 12 + j, 45, 255 + n, 1)) << n;
    EXPECT_TRUE(same(s + 24 + j, 44, 255 + n, 1)) << n;
    EXPECT_TRUE(same(s + 36 + j, 44, n - 1, 1)) << n;
    EXPECT_TRUE(same(s + 48 + 4 * j, 47, 4 * (n - 1), 4)) << n;
    EXPECT_TRUE(same(s + 96 + 4 * j, 49, 4 * (n - 1), 4)) << n;
    EXPECT_TRUE(same(s + 144 + 2 * j, 46, 2 * (n - 1), 2)) << n;
    const int shorts[5] = {59, 60, 61, 62, 63};
    for (int f = 0; f < 5; ++f)
      EXPECT_TRUE(same(s + 168 + 24 * f + 2 * j, shorts[f], 2 * (n - 1), 2)) << n;
    const int bounds[4] = {51, 53, 55, 57};
    for (int f = 0; f < 4; ++f)
      EXPECT_TRUE(same(s + 288 + 48 * f + 4 * j, bounds[f], 4 * (n - 1), 4)) << n;
  }
  // The columns end at byte 420 in section 9 and at byte 480 in section 10; the rest of each block
  // must be blank.
  for (int blk = 68; blk <= 89; ++blk)
    EXPECT_EQ(get_text(out(blk).data(), 420, 92), std::string(92, ' ')) << blk;
  for (int blk = 90; blk <= 111; ++blk)
    EXPECT_EQ(get_text(out(blk).data(), 480, 32), std::string(32, ' ')) << blk;
}

TEST_F(Rewrite, FirstFailingWriteEndsIt) {
  fault.fail_write_at(5);
  EXPECT_EQ(rewrite(), -6);
  // Blocks are written in order, one write each, so a failing fifth write leaves exactly the four
  // before it and nothing is written after it.
  EXPECT_EQ(support::block_count(work.file("NEW")), 4);
}

}  // namespace
