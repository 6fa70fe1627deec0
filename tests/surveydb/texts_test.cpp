// Text records: the text file's layout and growth, the line chains, BATXTR/BATXTW, the angle
// encoding, parameter lines, the nearest-text searches and wiping.

#include <cmath>
#include <limits>

#include "surveydb/layouts.h"
#include "text_fixture.h"

namespace sdbtest {
namespace {

namespace trx = surveydb::layout::trx;
using support::RawLine;
using support::TextFile;
using surveydb::SurveyDb;

constexpr double kPi = common::PI;

// Blocks come in groups of three, starting at block 2: one block of 20 text records, then two
// blocks of 10 line records each. Block 1 lies outside the groups. The support functions compute
// the same blocks separately, so the files the fixture builds and the database must agree on this
// layout.
TEST(TextLayout, BlocksAndPositionsOfTextAndLineRecords) {
  struct Case {
    int n, block, pos;
  };
  // The text block is 2 + 3 * ((n - 1) / 20) in whole numbers, and positions count from 0. Text 20
  // is still in block 2 at position 19, and text 21 skips the two line blocks to block 5.
  for (Case c : {Case{1, 2, 0}, {20, 2, 19}, {21, 5, 0}, {41, 8, 0}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(trx::text_block(c.n), c.block);
    EXPECT_EQ(trx::text_position(c.n), c.pos);
    EXPECT_EQ(support::trx_text_block(c.n), c.block);
  }
  // Two line blocks follow each other, then a text block is stepped over: record 11 moves from
  // block 3 to 4, but record 21 moves from 4 to 6 because block 5 holds texts 21 to 40.
  for (Case c :
       {Case{1, 3, 0}, {10, 3, 9}, {11, 4, 0}, {20, 4, 9}, {21, 6, 0}, {31, 7, 0}, {41, 9, 0}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(trx::line_block(c.n), c.block);
    EXPECT_EQ(trx::line_position(c.n), c.pos);
    EXPECT_EQ(support::trx_line_block(c.n), c.block);
  }
}

TEST_F(TextDbTest, RecordsAreReachedInTheirBlocks) {
  TextFile f;
  for (int k = 1; k <= 21; ++k) f.texts.push_back(text({}));
  f.texts[0] = text({"TEN", "ELEVEN", "TWENTY-ONE"});
  // The three lines are placed on both sides of two block borders, so following the chain has to
  // load blocks 3, 4 and 6 in turn.
  f.texts[0].records = {10, 11, 21};
  open_texts(f);
  int ibuf = 0, ipos = 0;
  // Code 12 asks for a text record and code 13 for a line of a text. The answer is a cache buffer
  // and a position in it, here 45 for texts and 49 for lines.
  ASSERT_EQ(db.BATXYR(1, 12, 21, 0, ibuf, ipos), 0);
  EXPECT_EQ(ibuf, 45);
  EXPECT_EQ(ipos, 0);
  EXPECT_EQ(db.cache(45).BUFBLK, 5);
  struct Case {
    int line, block, pos;
  };
  for (Case c : {Case{1, 3, 9}, {2, 4, 0}, {3, 6, 0}}) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(db.BATXYR(1, 13, 1, c.line, ibuf, ipos), 0);
    EXPECT_EQ(ibuf, 49);
    EXPECT_EQ(db.cache(49).BUFBLK, c.block);
    EXPECT_EQ(ipos, c.pos);
  }
  EXPECT_EQ(common::get_text(db.cache(49).BUF.data(), 0, 10), "TWENTY-ONE");
}

TEST_F(TextDbTest, AppendingText21AddsAGroupOfZeroBlocks) {
  TextFile f;
  for (int k = 1; k <= 20; ++k) f.texts.push_back(text({"T"}));
  open_texts(f);
  // TXNBLK is one more than the last block in use: the header block and one group make 4 blocks,
  // so it is 5. Text 21 belongs in block 5 and needs a second group first.
  ASSERT_EQ(hdr().TXNBLK, 5);
  int ibuf = 0, ipos = 0;
  ASSERT_EQ(db.BATXYR(1, 12, 21, 0, ibuf, ipos), 0);
  EXPECT_EQ(ipos, 0);
  EXPECT_EQ(hdr().TXNBLK, 8);
  EXPECT_EQ(hdr().TXNREC, 21);
  EXPECT_EQ(support::block_count(trx()), 7);
  // In the file the whole new group is still zero at this point, although the header already
  // counts text 21.
  for (int b = 5; b <= 7; ++b) EXPECT_EQ(support::read_block(trx(), b), support::SrvBlock{}) << b;
  const support::TextHeaderFields h = support::read_text_header(trx());
  EXPECT_EQ(h.TXNBLK, 8);
  EXPECT_EQ(h.TXNREC, 21);
  // The 20 line records stay as they were, because a text added without lines takes none.
  EXPECT_EQ(h.TXNLIN, 20);
}

TEST_F(TextDbTest, AddingLinesHandsOutNewRecordsAndLinksThem) {
  TextFile f;
  f.texts.push_back(text({}));
  // Seven records that belong to no text raise TXNLIN to 7. A new line takes record TXNLIN + 1, so
  // the first one must be 8 and not the first spare.
  for (int r = 1; r <= 7; ++r) f.raw_lines[r] = RawLine{"SPARE", 0};
  open_texts(f);
  ASSERT_EQ(hdr().TXNLIN, 7);
  int ibuf = 0, ipos = 0;
  ASSERT_EQ(db.BATXYR(1, 13, 1, 1, ibuf, ipos), 0);
  EXPECT_EQ(ipos, trx::line_position(8));
  EXPECT_EQ(hdr().TXNLIN, 8);
  EXPECT_EQ(support::read_text_header(trx()).TXNLIN, 8);  // header rewritten at once
  ASSERT_EQ(db.BATXYR(1, 13, 1, 2, ibuf, ipos), 0);
  EXPECT_EQ(hdr().TXNLIN, 9);
  const support::StoredText t = stored(1);
  EXPECT_EQ(t.TXFLN, 8);
  EXPECT_EQ(t.TXNLN, 2);
  EXPECT_EQ(support::read_line_record(trx(), 8).next, 9);
  EXPECT_EQ(support::read_line_record(trx(), 9).next, 0);
}

// An ask for exactly one past the end is a request to append, while anything further is refused
// with -8. The counters and the write count show that a refusal leaves nothing half done.
TEST_F(TextDbTest, AsksBeyondTheEndAreRefusedWithoutWriting) {
  TextFile f;
  f.texts.push_back(text({"ONE", "TWO"}));
  open_texts(f);
  const int writes = fault.writes();
  int ibuf = 0, ipos = 0;
  EXPECT_EQ(db.BATXYR(1, 12, 3, 0, ibuf, ipos), -8);  // TXNREC + 2
  EXPECT_EQ(db.BATXYR(1, 13, 1, 4, ibuf, ipos), -8);  // TXNLN + 2
  EXPECT_EQ(db.BATXYR(1, 13, 1, 0, ibuf, ipos), -8);
  EXPECT_EQ(db.BATXYR(1, 12, 0, 0, ibuf, ipos), -8);
  EXPECT_EQ(db.BATXYR(1, 11, 1, 0, ibuf, ipos), -8);
  EXPECT_EQ(db.BATXYR(5, 12, 1, 0, ibuf, ipos), -8);
  EXPECT_EQ(fault.writes(), writes);
  EXPECT_EQ(hdr().TXNREC, 1);
  EXPECT_EQ(hdr().TXNLIN, 2);
}

// One group allows TXNBLK 5, 20 texts and 20 lines, and valid block counts are 2 plus a multiple
// of 3. Each routine has to refuse the counters by itself, since the caller may go on after the
// header read has returned -8.
TEST_F(TextDbTest, AbsurdCountersAreRefusedBeforeTheyIndexAnything) {
  struct Case {
    const char* what;
    int TXNBLK, TXNREC, TXNLIN;
  };
  const Case cases[] = {
      {"no blocks", 0, 0, 0},
      {"not whole groups", 6, 1, 0},
      {"negative texts", 5, -2, 0},
      {"negative lines", 5, 1, -3},
      {"texts past the blocks", 5, 21, 0},
      {"lines past the blocks", 5, 1, 21},
      {"more line records than a short holds", 4919, 1, 40000},
      {"a file beyond any size", 2000000000, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextFile f;
    f.texts.push_back(text({"ONE"}));
    f.header.TXNBLK = c.TXNBLK;
    f.header.TXNREC = c.TXNREC;
    f.header.TXNLIN = c.TXNLIN;
    // The file really has four blocks whatever its header claims, so positions worked out from the
    // false counters could lie far outside it.
    f.file_blocks = 4;
    open_texts(f, -8);
    const int writes = fault.writes();
    int ibuf = 0, ipos = 0, ntxt = 0, nln = 0;
    EXPECT_EQ(db.BATXYR(1, 12, 1, 0, ibuf, ipos), -8);
    EXPECT_EQ(db.BATXYR(1, 13, 1, 1, ibuf, ipos), -8);
    EXPECT_EQ(db.BATXTQ(1, 0.0, 0.0, ntxt, nln), -8);
    EXPECT_EQ(db.BATXTI(1, 1), -8);
    EXPECT_EQ(fault.writes(), writes);
    ASSERT_EQ(db.close_slot(1), 0);
  }
}

TEST_F(TextDbTest, HeaderBefore205HasNoExtents) {
  TextFile f;
  f.texts.push_back(text({"ONE"}));
  f.header.extents = false;
  f.header.TXHDI = {1, 2, 3, 4, 5, 6, 7, 8};
  open_texts(f, 0, /*extents=*/false);
  // Without stored extents the minimum starts above the maximum, which stands for empty extents:
  // the first point to widen them replaces both.
  EXPECT_EQ(hdr().TXXMN, 9999999.0);
  EXPECT_EQ(hdr().TXYMX, -999999.0);
  // TXHDI is numbered from 1 in memory and from 0 in the support structure, so element 8 here is
  // element 7 when read back below.
  EXPECT_EQ(hdr().TXHDI[8], 8);
  // Written back whole, with the extents.
  hdr().TXXMN = 12.5;
  ASSERT_EQ(db.BATXWH(1), 0);
  const support::TextHeaderFields h = support::read_text_header(trx());
  EXPECT_EQ(h.TXXMN, 12.5);
  EXPECT_EQ(h.TXYMN, 9999999.0);
  EXPECT_EQ(h.TXHDI[7], 8);
}

TEST_F(TextDbTest, AFailureAfterGrowingStillRecordsTheBlocks) {
  TextFile f;
  for (int k = 1; k <= 20; ++k) f.texts.push_back(text({"T"}));
  open_texts(f);
  // The three zero blocks are written, then reading block 5 fails: the caller sees the read
  // failure, and the header counts the new group but no new text.
  counting.fail_read_at(1);
  int ibuf = 0, ipos = 0;
  // The result is -5 for a failed read and, further down, -6 for a failed write. TXNREC is raised
  // only once the block of the new text is at hand, while TXNBLK must already cover the blocks
  // added to the file.
  EXPECT_EQ(db.BATXYR(1, 12, 21, 0, ibuf, ipos), -5);
  support::TextHeaderFields h = support::read_text_header(trx());
  EXPECT_EQ(h.TXNBLK, 8);
  EXPECT_EQ(h.TXNREC, 20);
  EXPECT_EQ(hdr().TXNREC, 20);

  // A group whose blocks could not all be written is not counted.
  TextFile g;
  for (int k = 1; k <= 20; ++k) g.texts.push_back(text({"T"}));
  ASSERT_EQ(db.close_slot(1), 0);
  open_texts(g);
  // The failing write is given as a running count, hence the writes made so far plus 2: the second
  // of the three zero blocks.
  fault.fail_write_at(fault.writes() + 2);
  EXPECT_EQ(db.BATXYR(1, 12, 21, 0, ibuf, ipos), -6);
  EXPECT_EQ(hdr().TXNBLK, 5);
  EXPECT_EQ(support::read_text_header(trx()).TXNBLK, 5);
  // The message names block 6, the second of blocks 5 to 7. Block 5 was written, yet TXNBLK stays
  // 5 because only whole groups are counted.
  EXPECT_EQ(lines().back(), "BATXWR : IRET, NAREA, NREC, IOS =     -6     1     6     5");
}

TEST_F(TextDbTest, BrokenLineChainsAreInconsistentData) {
  struct Case {
    const char* what;
    std::vector<int> records;  // the text's three line records, chained in order
    int relink;                // record whose link is then overwritten ...
    int to;                    // ... with this
  };
  const Case cases[] = {
      {"loops back", {1, 2, 3}, 2, 1},         {"points to itself", {1, 2, 3}, 1, 1},
      {"points past TXNLIN", {1, 2, 3}, 2, 9}, {"ends early", {1, 2, 3}, 2, 0},
      {"negative link", {1, 2, 3}, 1, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextFile f;
    f.texts.push_back(text({"A", "B", "C"}));
    f.texts[0].records = c.records;
    // Records 1 and 2 hold "A" and "B", so the text is written again unchanged and just the link
    // differs. The cases relink no other record; another one would need its own text here.
    f.raw_lines[c.relink] = RawLine{c.relink == 1 ? "A" : "B", c.to};
    f.header.TXNLIN = 3;
    open_texts(f);
    const int writes = fault.writes();
    EXPECT_EQ(db.BATXTR(1, 1, 3), -8);
    int ibuf = 0, ipos = 0;
    EXPECT_EQ(db.BATXYR(1, 13, 1, 4, ibuf, ipos), -8);  // adding a line walks it too
    // Wiping must refuse as well: following a bad link, it could blank line records that belong to
    // another text.
    EXPECT_EQ(db.BATXTI(1, 1), -8);
    EXPECT_EQ(hdr().TXNLIN, 3);
    EXPECT_EQ(hdr().TXNREC, 1);
    ASSERT_EQ(db.close_slot(1), 0);
    // Counted after the close, so that a changed block still waiting in the cache would show up as
    // a write.
    EXPECT_EQ(fault.writes(), writes);  // nothing was changed
  }
}

TEST_F(TextDbTest, ASpareLinkBeyondTheLineCountIsReused) {
  TextFile f;
  f.texts.push_back(text({"A", "B"}));
  f.texts[0].TXNLN = 1;  // shortened: record 1 still links record 2
  open_texts(f);
  int ntxt = 1, line = 2, ibox = 0;
  // Result 3 means that the line is new, as it is one past TXNLN. The caller fills TXLINE and then
  // stores it with BATXTW, whose second argument is 1 for a line and 0 for the text record.
  ASSERT_EQ(db.BATXTR(1, ntxt, line, ibox), 3);
  cur().TXLINE = "AGAIN";
  ASSERT_EQ(db.BATXTW(1, 1), 0);
  EXPECT_EQ(hdr().TXNLIN, 2);  // nothing handed out
  EXPECT_EQ(stored_lines(1), (std::vector<std::string>{padded("A"), padded("AGAIN")}));
}

// A full turn is 18000 units and a right angle 4500. Angles are first brought into 0 to 2 pi, so
// -pi/2 becomes 1.5 pi or 13500. The value is then rounded: 2 pi + 0.1 leaves 0.1 * 9000 / pi =
// 286.48, stored as 286. Exactly 2 pi stays 18000 and does not become 0. The code 32000 means no
// angle, and very large negative, infinite and NaN values get it too.
TEST_F(TextDbTest, AnglesAreStoredInUnitsOfPiOver9000) {
  struct Case {
    double angle;
    int stored;
  };
  const Case cases[] = {
      {-kPi / 2, 13500},
      {2 * kPi + 0.1, 286},
      {-999999.0, 32000},
      {kPi / 2, 4500},
      {7.0, static_cast<int>((7.0 - 2 * kPi) * 9000 / kPi + 0.5)},
      {2 * kPi, 18000},
      {-4 * kPi - 0.1, 17714},
      {std::numeric_limits<double>::quiet_NaN(), 32000},
      {std::numeric_limits<double>::infinity(), 32000},
      {-1e300, 32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    EXPECT_EQ(SurveyDb::encode_angle(c.angle), c.stored);
  }
  // Taking off 2 pi repeatedly would never end here, since at 1e300 the subtraction no longer
  // changes a double.
  const int huge = SurveyDb::encode_angle(1e300);  // brought into range in one step
  EXPECT_TRUE(huge >= 0 && huge <= 18000) << huge;
  EXPECT_EQ(SurveyDb::decode_angle(32000), -999999.0);
  // 18000 is the highest valid code, so 18001 already reads as no angle.
  EXPECT_EQ(SurveyDb::decode_angle(18001), -999999.0);
  EXPECT_DOUBLE_EQ(SurveyDb::decode_angle(13500), 1.5 * kPi);

  // Through the file: written, then read back by a fresh read of the text.
  TextFile f;
  f.texts.push_back(text({"ONE"}));
  f.texts.push_back(text({"TWO"}));
  open_texts(f);
  ASSERT_EQ(db.BATXTR(1, 1, 0), 0);
  cur().TXANG = -kPi / 2;
  ASSERT_EQ(db.BATXTW(1, 0), 0);
  // There is one current text per slot, so text 1 must be stored with BATXTW before this call
  // replaces it.
  ASSERT_EQ(db.BATXTR(1, 2, 0), 0);
  cur().TXANG = -999999.0;
  ASSERT_EQ(db.BATXTW(1, 0), 0);
  EXPECT_EQ(stored(1).TXANG, 13500);
  EXPECT_EQ(stored(2).TXANG, 32000);
  ASSERT_EQ(db.BATXTR(1, 2, 0), 0);
  EXPECT_EQ(cur().TXANG, -999999.0);
}

TEST_F(TextDbTest, NewTextsStartInMemoryAndReadsAreNotRepeated) {
  TextFile f;
  f.texts.push_back(text({"ONE", "TWO"}, 10.0, 20.0));
  open_texts(f);
  int reads = counting.reads();
  int ntxt = 0, line = 5, ibox = 1;
  // A text number of 0 starts a new text. The call sets the number to TXNREC + 1 and clears line
  // and ibox, whatever the caller passed in, and result 2 tells a new text from one that was read
  // (0).
  EXPECT_EQ(db.BATXTR(1, ntxt, line, ibox), 2);
  EXPECT_EQ(ntxt, 2);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(ibox, 0);
  EXPECT_EQ(cur().TXCUR, 2);
  EXPECT_EQ(cur().TXATT2, 18);
  EXPECT_EQ(cur().TXX, -9999999.999);
  EXPECT_EQ(counting.reads(), reads);
  // The new text is not in the file yet.
  EXPECT_EQ(db.BATXTR(1, 2, 0), 1);

  ASSERT_EQ(db.BATXTR(1, 1, 0), 0);
  EXPECT_EQ(cur().TXX, 10.0);
  EXPECT_EQ(cur().TXNLN, 2);
  reads = counting.reads();
  EXPECT_EQ(db.BATXTR(1, 1, 0), 0);
  ASSERT_EQ(db.BATXTR(1, 1, 2), 0);
  EXPECT_EQ(cur().TXLINE, padded("TWO"));
  EXPECT_EQ(db.BATXTR(1, 1, 2), 0);
  EXPECT_EQ(counting.reads() - reads, 1);  // the line block, once
  EXPECT_EQ(db.BATXTR(1, 1, 4), -8);       // TXNLN + 2
  EXPECT_EQ(db.BATXTR(1, 1, -1), -8);
  EXPECT_EQ(db.BATXTR(1, 3, 0), 1);
  EXPECT_EQ(db.BATXTR(1, 3, 1), 1);  // TXNREC + 2
}

TEST_F(TextDbTest, ANewTextWithLinesIsWrittenAndReadBack) {
  TextFile f;
  f.texts.push_back(text({"FIRST"}));
  open_texts(f);
  int ntxt = 0, line = 0, ibox = 0;
  ASSERT_EQ(db.BATXTR(1, ntxt, line, ibox), 2);
  cur().TXX = 5.5;
  cur().TXY = -7.25;
  cur().TXATT1 = 2;
  cur().TXATT4 = 33;
  for (int j = 1; j <= 2; ++j) {
    // BATXTR takes the line number by reference and may change it, so it is set afresh on each
    // pass.
    line = j;
    ASSERT_EQ(db.BATXTR(1, ntxt, line, ibox), 3);
    EXPECT_EQ(cur().TXLINE, std::string(48, ' '));
    cur().TXLINE = j == 1 ? "NORTH GATE" : "OLD WALL";
    // Storing the first line also creates the text record with the attributes set above; no
    // BATXTW(1, 0) is needed. TXNLN grows by one with each line stored.
    ASSERT_EQ(db.BATXTW(1, 1), 0);
    EXPECT_EQ(cur().TXNLN, j);
  }
  EXPECT_EQ(hdr().TXNREC, 2);
  EXPECT_EQ(hdr().TXNLIN, 3);
  const support::StoredText t = stored(2);
  EXPECT_EQ(t.TXX, 5.5);
  EXPECT_EQ(t.TXY, -7.25);
  EXPECT_EQ(t.TXATT1, 2);
  EXPECT_EQ(t.TXATT2, 18);
  EXPECT_EQ(t.TXATT4, 33);
  // The angle was never set: a new text starts at pi/2, which is 4500 units.
  EXPECT_EQ(t.TXANG, 4500);
  EXPECT_EQ(t.TXNLN, 2);
  // Record 1 belongs to "FIRST", so the new lines take records 2 and 3 and TXNLIN ends at 3.
  EXPECT_EQ(t.TXFLN, 2);
  EXPECT_EQ(support::read_text_lines(trx(), 2),
            (std::vector<std::string>{padded("NORTH GATE"), padded("OLD WALL")}));
  const support::TextHeaderFields h = support::read_text_header(trx());
  EXPECT_EQ(h.TXNREC, 2);
  EXPECT_EQ(h.TXNLIN, 3);
}

TEST_F(TextDbTest, WritingTheTextRecordShortensButNeverGrows) {
  TextFile f;
  f.texts.push_back(text({"A", "B", "C"}));
  f.texts.push_back(text({"ONLY"}));
  open_texts(f);
  ASSERT_EQ(db.BATXTR(1, 1, 0), 0);
  // The text record alone cannot add lines, as there would be no line records behind them. A TXNLN
  // above the stored count is therefore brought back to 3, while a lower one is accepted.
  cur().TXNLN = 9;
  ASSERT_EQ(db.BATXTW(1, 0), 0);
  EXPECT_EQ(cur().TXNLN, 3);
  cur().TXNLN = 1;
  ASSERT_EQ(db.BATXTW(1, 0), 0);
  EXPECT_EQ(stored(1).TXNLN, 1);

  // Rewriting line 1 of a one-line text gives it a fresh line record.
  ASSERT_EQ(db.BATXTR(1, 2, 1), 0);
  cur().TXLINE = "CHANGED";
  ASSERT_EQ(db.BATXTW(1, 1), 0);
  EXPECT_EQ(cur().TXFLN, 5);
  // Records 1 to 4 were taken at the start, so the new one is 5. The two lines cut from text 1
  // were not handed back, and record 4 keeps its old words with no text using it.
  EXPECT_EQ(hdr().TXNLIN, 5);
  EXPECT_EQ(stored_lines(2), std::vector<std::string>{padded("CHANGED")});
  EXPECT_EQ(support::read_line_record(trx(), 4).text, padded("ONLY"));
  EXPECT_EQ(db.BATXTW(1, 2), -8);
}

TEST_F(TextDbTest, ParameterLinesFillTheBoxFields) {
  std::string style = support::box_style_line(support::default_box_style());
  // The first field cannot be read as a number. That resets all four values to their defaults
  // (-999, -999, 500, 0), even the second one, which holds a readable 5.000.
  const std::string letters = std::string(1, '\0') + "0001" + "  ABC.DE" + "   5.000";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int line;  // the line read last
    int ibox, kind;
    double v1, v2, size, v4;
  };
  const Case cases[] = {
      {"box measures",
       {support::box_measures_line(12.5, -3.25, 250.0, 1.5), "X"},
       1,
       1,
       1,
       12.5,
       -3.25,
       250.0,
       1.5},
      {"implied decimals and blanks",
       {std::string(1, '\0') + "0001" + "   12345" + "        " + "      -250" + "  1.5E1 ", "X"},
       1,
       1,
       1,
       12.345,
       0.0,
       -0.25,
       15.0},
      {"letters reset the box", {letters, "X"}, 1, 1, 1, -999.0, -999.0, 500.0, 0.0},
      {"style line", {"X", style}, 2, 1, 2, -999.0, -999.0, 500.0, 0.0},
      {"tag on line 4 is text", {"A", "B", "C", style}, 4, 0, 0, -999.0, -999.0, 500.0, 0.0},
      {"no marker", {"A", "00002XXXX"}, 2, 0, 0, -999.0, -999.0, 500.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextFile f;
    f.texts.push_back(text(c.lines));
    open_texts(f);
    int ntxt = 1, ibox = -1;
    for (int j = 1; j <= c.line; ++j) {
      int line = j;
      ASSERT_EQ(db.BATXTR(1, ntxt, line, ibox), 0);
    }
    EXPECT_EQ(ibox, c.ibox);
    EXPECT_EQ(cur().BXKIND, c.kind);
    EXPECT_DOUBLE_EQ(cur().BXVAL1, c.v1);
    EXPECT_DOUBLE_EQ(cur().BXVAL2, c.v2);
    EXPECT_DOUBLE_EQ(cur().BXSIZE, c.size);
    EXPECT_DOUBLE_EQ(cur().BXVAL4, c.v4);
    // Asking again for the line in hand says the same without a read.
    int line = c.line;
    // Set to a value that is no valid answer, so a call that skipped ibox when the line is already
    // in hand would be noticed.
    ibox = -1;
    ASSERT_EQ(db.BATXTR(1, ntxt, line, ibox), 0);
    EXPECT_EQ(ibox, c.ibox);
    ASSERT_EQ(db.close_slot(1), 0);
  }

  // The three tags on lines 1 to 3, and a parameter line written through BATXTW.
  support::Leader l{13, 10, 2500, -1000};
  TextFile f;
  f.texts.push_back(text({support::box_measures_line(8, 9, 10, 0), style,
                          support::leader_line({l, {}, {}, {}}), "TEXT"}));
  open_texts(f);
  for (int j = 1; j <= 3; ++j) ASSERT_EQ(db.BATXTR(1, 1, j), 0);
  EXPECT_EQ(cur().BXKIND, 3);
  EXPECT_EQ(cur().BXVAL2, 9.0);
  EXPECT_EQ(cur().BXTXT2, style.substr(5, 32));
  // BXTXT3 holds the line without its five-character tag, and leaders_of expects a whole line, so
  // five blanks stand in for the tag.
  EXPECT_EQ(support::leaders_of(std::string(5, ' ') + cur().BXTXT3)[0].X, 2500);
  ASSERT_EQ(db.BATXTR(1, 1, 1), 0);
  cur().TXLINE = support::box_measures_line(20, 30, 40, 5);
  // Storing a parameter line fills the box fields from the new text at once, without another
  // BATXTR.
  ASSERT_EQ(db.BATXTW(1, 1), 0);
  EXPECT_EQ(cur().BXVAL1, 20.0);
  EXPECT_EQ(cur().BXVAL4, 5.0);
}

// The three implied decimals apply only when the field has no point: "10000" is 10.0, but "12.5"
// stays 12.5. Blanks inside a number are skipped, an exponent may lack its letter (1.5+2 is 150),
// and an empty field is 0. Stray characters, a lone sign, an exponent without digits and an
// overflow are refused.
TEST(FixedReals, ReadAndWrittenAsTheParameterLinesHoldThem) {
  struct Read {
    const char* field;
    bool ok;
    double value;
  };
  for (const Read& c : {Read{"  10.000", true, 10.0},
                        {"   10000", true, 10.0},
                        {"        ", true, 0.0},
                        {"-1.5e2  ", true, -150.0},
                        {" 1 2.5  ", true, 12.5},
                        {"  1.5+2 ", true, 150.0},
                        {"   1,5  ", false, 0},
                        {"  ABC   ", false, 0},
                        {"    -   ", false, 0},
                        {"  1.0E  ", false, 0},
                        {" 1E9999 ", false, 0}}) {
    SCOPED_TRACE(c.field);
    double v = -1;
    EXPECT_EQ(surveydb::read_fixed_real(c.field, 3, v), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
  EXPECT_EQ(surveydb::fixed_real(10.0, 8, 3), "  10.000");
  EXPECT_EQ(surveydb::fixed_real(-999.0, 8, 3), "-999.000");
  EXPECT_EQ(surveydb::fixed_real(0.5, 5, 3), "0.500");
  // The zero before the point is dropped when the width has no room for it. A number that still
  // does not fit, such as 123456.000 with its 10 characters in a width of 8, becomes asterisks.
  EXPECT_EQ(surveydb::fixed_real(0.5, 4, 3), ".500");
  EXPECT_EQ(surveydb::fixed_real(123456.0, 8, 3), "********");
}

// BATXTQ looks among the texts that are not flagged and BATXTA among the flagged ones. Texts 22
// and 23 lie in the second text block, so the search has to go on past the first 20 records.
TEST_F(TextDbTest, NearestTextAmongBoxedOrFlaggedTexts) {
  TextFile f;
  for (int k = 1; k <= 25; ++k) f.texts.push_back(text({"FAR"}, 1000.0 + k, 1000.0));
  f.texts[0] = text({"FLAGGED, NEAREST"}, 1.0, 1.0);
  f.texts[0].TXATT2 = 146;
  f.texts[1] = text({}, 0.0, 0.0);  // no lines
  f.texts[21] = text({"SECOND GROUP"}, 3.0, 4.0);
  f.texts[22] = text({"TIE, LATER"}, -3.0, -4.0);
  f.texts[23] = text({"FLAGGED, FAR"}, 50.0, 0.0);
  f.texts[23].TXATT2 = 200;
  open_texts(f);
  int ntxt = -1, nln = -1;
  ASSERT_EQ(db.BATXTQ(1, 0.0, 0.0, ntxt, nln), 0);
  // Text 1 is nearer but flagged, and text 2 lies on the point itself but has no lines. Texts 22
  // and 23 are both 5 away, and the lower number wins.
  EXPECT_EQ(ntxt, 22);
  EXPECT_EQ(nln, 1);
  ASSERT_EQ(db.BATXTA(1, 0.0, 0.0, ntxt, nln), 0);
  EXPECT_EQ(ntxt, 1);
  ASSERT_EQ(db.BATXTA(1, 60.0, 0.0, ntxt, nln), 0);
  // Text 24 is 10 away and text 1 about 59.
  EXPECT_EQ(ntxt, 24);
  // Nothing within reach of the search.
  EXPECT_EQ(db.BATXTQ(1, 1e8, 0.0, ntxt, nln), 1);
  EXPECT_EQ(ntxt, 0);

  ASSERT_EQ(db.close_slot(1), 0);
  TextFile none;
  none.texts.push_back(text({"BOXED"}));
  open_texts(none);
  EXPECT_EQ(db.BATXTA(1, 0.0, 0.0, ntxt, nln), 1);
  // With the slot marked as not open the search is refused with -8, which differs from 1, nothing
  // found.
  db.NAOPEN(1) = 0;
  EXPECT_EQ(db.BATXTQ(1, 0.0, 0.0, ntxt, nln), -8);
}

// The wiped text stays in its record as a flagged, empty text without a position, even when TXNREC
// no longer counts it. It also becomes the current text.
TEST_F(TextDbTest, WipingTheLastTextHandsBackItsLinesOnlyWhenTheyAreTheHighest) {
  // Text 2, the last, owns the highest line records 3 and 4.
  TextFile f;
  f.texts.push_back(text({"KEEP", "ME"}));
  f.texts.push_back(text({"WIPE", "THIS"}));
  open_texts(f);
  ASSERT_EQ(db.BATXTI(1, 2), 0);
  EXPECT_EQ(hdr().TXNREC, 1);
  EXPECT_EQ(hdr().TXNLIN, 2);
  EXPECT_EQ(cur().TXCUR, 2);
  EXPECT_EQ(cur().TXATT2, 146);
  EXPECT_EQ(cur().TXNLN, 0);
  // The header is read before anything flushes the slot, so the lowered counters must already be
  // in the file; the text and line blocks may wait in the cache.
  const support::TextHeaderFields h = support::read_text_header(trx());
  EXPECT_EQ(h.TXNREC, 1);
  EXPECT_EQ(h.TXNLIN, 2);
  const support::StoredText t = stored(2);
  EXPECT_EQ(t.TXATT2, 146);
  EXPECT_EQ(t.TXNLN, 0);
  EXPECT_EQ(t.TXFLN, 0);
  EXPECT_EQ(t.TXANG, 4500);
  EXPECT_EQ(t.TXX, -9999999.999);
  EXPECT_EQ(support::read_line_record(trx(), 3).text, std::string(48, ' '));
  EXPECT_EQ(support::read_line_record(trx(), 3).next, 0);
  EXPECT_EQ(stored_lines(1), (std::vector<std::string>{padded("KEEP"), padded("ME")}));
}

TEST_F(TextDbTest, WipingKeepsLineRecordsThatLieBelowOthersInUse) {
  // Text 2 is the last text, but text 1's lines were added later: records 3 and 4.
  TextFile f;
  f.texts.push_back(text({"EARLY", "TEXT"}));
  f.texts[0].records = {3, 4};
  f.texts.push_back(text({"LAST", "TEXT"}));
  f.texts[1].records = {1, 2};
  open_texts(f);
  ASSERT_EQ(db.BATXTI(1, 2), 0);
  EXPECT_EQ(hdr().TXNREC, 1);
  // Lowering TXNLIN by the two wiped lines would give 2, and the next new line would then
  // overwrite record 3, which is text 1's first line.
  EXPECT_EQ(hdr().TXNLIN, 4);
  // A new line gets record 5, never one of text 1's.
  int ibuf = 0, ipos = 0;
  // Text 2 is now one past the last text, and asking for its first line is still allowed.
  ASSERT_EQ(db.BATXYR(1, 13, 2, 1, ibuf, ipos), 0);
  EXPECT_EQ(hdr().TXNLIN, 5);
  EXPECT_EQ(stored_lines(1), (std::vector<std::string>{padded("EARLY"), padded("TEXT")}));

  // A text that is not the last one keeps every counter.
  ASSERT_EQ(db.close_slot(1), 0);
  TextFile g;
  g.texts.push_back(text({"A"}));
  g.texts.push_back(text({"B", "C"}));
  g.texts.push_back(text({}));
  open_texts(g);
  const int writes = fault.writes();
  ASSERT_EQ(db.BATXTI(1, 2), 0);
  EXPECT_EQ(hdr().TXNREC, 3);
  // Text 2 owns the highest line records, 2 and 3, yet they are not handed back: both counters go
  // down only when the last text is wiped.
  EXPECT_EQ(hdr().TXNLIN, 3);
  EXPECT_EQ(fault.writes(), writes);  // no header write; the blocks wait in the cache
  EXPECT_EQ(stored(2).TXATT2, 146);
  // One past the end is refused here, unlike in BATXYR, where it means appending.
  EXPECT_EQ(db.BATXTI(1, 4), -8);
  EXPECT_EQ(db.BATXTI(1, 0), -8);
}

// Line records end at 32000. Reaching that limit is reported as 1 and not as the error -8, so a
// caller can tell full storage from a bad request, and lines already stored can still be read.
TEST_F(TextDbTest, LineStorageFullRefusesOnlyNewLines) {
  TextFile f;
  f.texts.push_back(text({"FIRST", "SECOND"}));
  f.texts[0].records = {31999, 32000};
  open_texts(f);
  ASSERT_EQ(hdr().TXNLIN, 32000);
  int ibox = 0;
  int ntxt = 1, line = 2;
  ASSERT_EQ(db.BATXTR(1, ntxt, line, ibox), 0);
  EXPECT_EQ(cur().TXLINE, padded("SECOND"));
  line = 3;
  EXPECT_EQ(db.BATXTR(1, ntxt, line, ibox), 1);
  ntxt = 0;
  line = 0;
  // A new text is refused too, even before it asks for a line.
  EXPECT_EQ(db.BATXTR(1, ntxt, line, ibox), 1);
  int ibuf = 0, ipos = 0;
  EXPECT_EQ(db.BATXYR(1, 13, 1, 3, ibuf, ipos), 1);
  EXPECT_EQ(hdr().TXNLIN, 32000);
}

}  // namespace
}  // namespace sdbtest
