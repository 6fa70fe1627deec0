// Record sections, the block cache, its write-back and flush, and the repair of short files.

#include <functional>

#include "db_fixture.h"

namespace sdbtest {
namespace {

using surveydb::Block;
using surveydb::SurveyDb;

// A master file whose blocks 4 to last carry their own number in their first four bytes.
support::MasterFile numbered(int last, int nobs) {
  support::MasterFile f;
  f.header.NOBS = nobs;
  f.last_block = last;
  for (int b = 4; b <= last; ++b) common::put_i32(f.block(b).data(), 0, b);
  return f;
}

int number_in(const Block& b) {
  return common::get_i32(b.data(), 0);
}

TEST_F(DbTest, SectionArithmetic) {
  struct Case {
    int sect, rec, block, pos;
  };
  const Case cases[] = {
      {1, 1, 5, 0},      {1, 128, 5, 127}, {1, 129, 6, 0},   {4, 15, 4, 14},
      {5, 264, 28, 11},  {8, 255, 67, 84}, {10, 13, 91, 0},  {11, 1, 112, 0},
      {11, 21, 112, 20}, {11, 22, 113, 0}, {7, 256, 64, 15}, {3, 256, 48, 127},
  };
  attach_file(numbered(113, 42), 1, "A");
  attach_file(numbered(113, 42), 3, "B");
  for (int slot : {1, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "slot " << slot << " section " << c.sect << " record " << c.rec);
      int ibuf = 0, ipos = -1;
      ASSERT_EQ(db.BASVYR(slot, c.sect, c.rec, ibuf, ipos), 0);
      EXPECT_EQ(ibuf, (c.sect - 1) * 4 + slot);
      EXPECT_EQ(ipos, c.pos);
      EXPECT_EQ(db.cache(ibuf).BUFBLK, c.block);
      EXPECT_EQ(db.cache(ibuf).BUFSLT, slot);
      EXPECT_EQ(number_in(db.cache(ibuf).BUF), c.block);
    }
  }
  EXPECT_EQ(SurveyDb::NOBSEND(0), 112);
  EXPECT_EQ(SurveyDb::NOBSEND(21), 113);
  EXPECT_EQ(SurveyDb::NOBSEND(22), 114);
  EXPECT_EQ(SurveyDb::NOBSEND(32500), 1660);
}

TEST_F(DbTest, InvalidRequestsAreRefusedQuietly) {
  attach_file(numbered(111, 0));
  int ibuf = 0, ipos = 0;
  EXPECT_EQ(db.BASVYR(1, 0, 1, ibuf, ipos), -8);
  EXPECT_EQ(db.BASVYR(1, 12, 1, ibuf, ipos), -8);
  EXPECT_EQ(db.BASVYR(0, 1, 1, ibuf, ipos), -8);
  EXPECT_EQ(db.BASVYR(5, 1, 1, ibuf, ipos), -8);
  EXPECT_EQ(db.BASVYR(1, 1, 0, ibuf, ipos), -8);
  EXPECT_EQ(db.BASVYR(1, 4, 17, ibuf, ipos), -8);      // would be block 5, section 1
  EXPECT_EQ(db.BASVYR(1, 11, 32501, ibuf, ipos), -8);  // beyond the observation limit
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(support::block_count(srv()), 111);
}

// Every section takes its last record and refuses the one after it: a record past a section's
// capacity would be a record of the section after it (a 257th type-3 code would land in the
// first block of section 7), or past the observation limit.
TEST_F(DbTest, EachSectionTakesItsCapacityAndNoMore) {
  const int capacity[11] = {256, 256, 256, 16, 264, 256, 256, 255, 264, 264, 32500};
  attach_file(numbered(surveydb::SurveyDb::NOBSEND(32500), 32500));
  for (int s = 1; s <= 11; ++s) {
    SCOPED_TRACE(testing::Message() << "section " << s);
    int ibuf = 0, ipos = -1;
    EXPECT_EQ(db.BASVYR(1, s, capacity[s - 1], ibuf, ipos), 0);
    ibuf = ipos = -1;
    EXPECT_EQ(db.BASVYR(1, s, capacity[s - 1] + 1, ibuf, ipos), -8);
    EXPECT_EQ(ipos, -1);  // nothing is handed out
  }
  EXPECT_TRUE(lines().empty());
}

// A block transfer for a slot that does not exist is refused before any file is touched.
TEST_F(DbTest, BlockTransferForABadSlotIsRefusedAndWritesNothing) {
  attach_file(numbered(111, 0));
  const std::string before = support::read_all(srv());
  for (int slot : {0, 5, -1}) {
    for (int indrw : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "slot " << slot << " mode " << indrw);
      Block b{};
      b.fill(0x5A);
      EXPECT_EQ(db.BASVWR(indrw, slot, 5, b), -8);
      EXPECT_EQ(b[0], 0x5A);  // a read into it read nothing
    }
  }
  EXPECT_EQ(support::read_all(srv()), before);
  EXPECT_TRUE(lines().empty());
}

TEST_F(DbTest, OneReadPerBlockAndWriteBackOnEachSwitch) {
  attach_file(numbered(111, 0));
  int ibuf = 0, ipos = 0;
  int reads = counting.reads();
  ASSERT_EQ(db.BASVYR(1, 1, 3, ibuf, ipos), 0);
  ASSERT_EQ(db.BASVYR(1, 1, 100, ibuf, ipos), 0);  // same block 5
  EXPECT_EQ(counting.reads() - reads, 1);

  // Alternating blocks 5 and 6 reads each time; nothing is written while clean.
  reads = counting.reads();
  int writes = fault.writes();
  for (int k = 0; k < 4; ++k) ASSERT_EQ(db.BASVYR(1, 1, k % 2 == 0 ? 129 : 1, ibuf, ipos), 0);
  EXPECT_EQ(counting.reads() - reads, 4);
  EXPECT_EQ(fault.writes(), writes);

  // Dirty in between: every switch writes the block back first, and the file holds the change.
  for (int k = 0; k < 4; ++k) {
    const int rec = k % 2 == 0 ? 129 : 1;
    ASSERT_EQ(db.BASVYR(1, 1, rec, ibuf, ipos), 0);
    db.cache(ibuf).BUF[100] = static_cast<std::uint8_t>(10 + k);
    db.mark_dirty(ibuf);
  }
  EXPECT_EQ(fault.writes() - writes, 3);
  EXPECT_EQ(support::read_block(srv(), 6)[100], 12);
  EXPECT_EQ(support::read_block(srv(), 5)[100], 11);
  EXPECT_EQ(db.cache(ibuf).BUFDTY, 1);  // the last change (13) waits in the cache
}

TEST_F(DbTest, FlushWritesBackAndForgetsTheSurvey) {
  support::MasterFile a = numbered(113, 30);
  attach_file(a, 1, "A");
  int ibuf1 = 0, ibuf11 = 0, ipos = 0;
  ASSERT_EQ(db.BASVYR(1, 1, 1, ibuf1, ipos), 0);
  db.cache(ibuf1).BUF[9] = 0xAA;
  db.mark_dirty(ibuf1);
  ASSERT_EQ(db.BASVYR(1, 11, 30, ibuf11, ipos), 0);  // block 113
  db.cache(ibuf11).BUF[9] = 0xBB;
  db.mark_dirty(ibuf11);
  db.current_sup(1).NSUPCR = 5;
  db.current_codes(1).CURCOD[2] = 3;
  db.current_codes(1).CODE[2] = "ABCD";
  db.current_text(1).TXCUR = 4;

  ASSERT_EQ(db.flush_slot(1), 0);
  EXPECT_EQ(support::read_block(srv("A"), 5)[9], 0xAA);
  EXPECT_EQ(support::read_block(srv("A"), 113)[9], 0xBB);
  for (int g = 1; g <= SurveyDb::kGroups; ++g) {
    const surveydb::CacheEntry& e = db.cache(SurveyDb::cache_index(g, 1));
    EXPECT_EQ(e.BUFBLK, 0);
    EXPECT_EQ(e.BUFSLT, 0);
    EXPECT_EQ(e.BUFDTY, 0);
  }
  EXPECT_EQ(db.current_sup(1).NSUPCR, 0);
  EXPECT_EQ(db.current_codes(1).CURCOD[2], 0);
  EXPECT_EQ(db.current_codes(1).CODE[2], "    ");
  EXPECT_EQ(db.current_text(1).TXCUR, 0);

  // Another survey in the same slot reads its own blocks.
  ASSERT_EQ(db.close_slot(1), 0);
  support::MasterFile b = numbered(113, 30);
  common::put_i32(b.block(5).data(), 0, 5005);
  attach_file(b, 1, "B");
  ASSERT_EQ(db.BASVYR(1, 1, 1, ibuf1, ipos), 0);
  EXPECT_EQ(number_in(db.cache(ibuf1).BUF), 5005);
  EXPECT_EQ(db.cache(ibuf1).BUF[9], 0);
}

TEST_F(DbTest, ReadPastTheEndAppendsZeroBlocks) {
  attach_file(numbered(111, 0));
  const std::string before = support::read_all(srv());
  int ibuf = 0, ipos = 0;
  ASSERT_EQ(db.BASVYR(1, 11, (120 - 112) * 21 + 1, ibuf, ipos), 0);
  EXPECT_EQ(db.cache(ibuf).BUFBLK, 120);
  EXPECT_EQ(db.cache(ibuf).BUF, Block{});
  const std::string after = support::read_all(srv());
  ASSERT_EQ(after.size(), 120u * 512);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.substr(before.size()), std::string(9 * 512, '\0'));
  EXPECT_TRUE(lines().empty());
}

TEST_F(DbTest, MissingFixedBlocksAreFilledWithZeros) {
  support::MasterFile f = numbered(39, 100);  // lacks blocks 40 to 116
  attach_file(f);
  const std::string before = support::read_all(srv());
  int ibuf = 0, ipos = 0;
  ASSERT_EQ(db.BASVYR(1, 7, 17, ibuf, ipos), 0);  // block 50
  EXPECT_EQ(db.cache(ibuf).BUFBLK, 50);
  EXPECT_EQ(db.cache(ibuf).BUF, Block{});
  const std::string after = support::read_all(srv());
  ASSERT_EQ(after.size(), 112u * 512);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.substr(before.size()), std::string(73 * 512, '\0'));
}

TEST_F(DbTest, LostObservationBlockIsAReadFailure) {
  // NOBSEND 117: observation blocks 112 to 116 are lost, and the fixed part from 101 on.
  attach_file(numbered(100, 100));
  int ibuf = 0, ipos = 0;
  EXPECT_EQ(db.BASVYR(1, 11, (115 - 112) * 21 + 1, ibuf, ipos), -5);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "BASVWR : IRET, NAREA, NREC, IOS =     -5     1   115  3081");
  EXPECT_EQ(support::block_count(srv()), 100);  // nothing made up
  EXPECT_EQ(db.cache(ibuf).BUFBLK, 0);
  // Asking again tries the file again.
  int reads = counting.reads();
  EXPECT_EQ(db.BASVYR(1, 11, (115 - 112) * 21 + 1, ibuf, ipos), -5);
  EXPECT_GT(counting.reads(), reads);
}

TEST_F(DbTest, TransferFailuresReachTheCaller) {
  attach_file(numbered(113, 30));
  int ibuf = 0, ipos = 0;

  // A read that fails leaves no block behind: the next call reads it properly.
  counting.fail_read_at(1);
  EXPECT_EQ(db.BASVYR(1, 2, 1, ibuf, ipos), -5);
  EXPECT_EQ(lines().back(), "BASVWR : IRET, NAREA, NREC, IOS =     -5     1    29     5");
  ASSERT_EQ(db.BASVYR(1, 2, 1, ibuf, ipos), 0);
  EXPECT_EQ(number_in(db.cache(ibuf).BUF), 29);

  // A failed write-back is the caller's failure, not a silent loss.
  db.cache(ibuf).BUF[200] = 1;
  db.mark_dirty(ibuf);
  fault.fail_write_at(fault.writes() + 1);
  EXPECT_EQ(db.BASVYR(1, 2, 200, ibuf, ipos), -6);
  EXPECT_EQ(lines().back(), "BASVWR : IRET, NAREA, NREC, IOS =     -6     1    29     5");
  EXPECT_EQ(db.cache(ibuf).BUFDTY, 0);  // not written again later
  EXPECT_EQ(support::read_block(srv(), 29)[200], 0);
  ASSERT_EQ(db.BASVYR(1, 2, 200, ibuf, ipos), 0);
  EXPECT_EQ(number_in(db.cache(ibuf).BUF), 30);

  // A write that fails during a repair ends it; the blocks written stay.
  fault.fail_write_at(fault.writes() + 2);
  EXPECT_EQ(db.BASVYR(1, 11, (116 - 112) * 21 + 1, ibuf, ipos), -6);
  EXPECT_EQ(lines().back(), "BASVWR : IRET, NAREA, NREC, IOS =     -6     1   115     5");
  EXPECT_EQ(support::block_count(srv()), 114);

  // A channel with nothing open. The survey's writes that failed above fail its close.
  ASSERT_EQ(db.close_slot(1), -6);
  db.NAOPEN(1) = 1;
  EXPECT_EQ(db.BASVYR(1, 2, 1, ibuf, ipos), -5);
  EXPECT_EQ(lines().back(), "BASVWR : IRET, NAREA, NREC, IOS =     -5     1    29  3091");
}

TEST_F(DbTest, RepairNeedsATrueObservationCount) {
  attach_file(numbered(111, 0));
  db.header(1).NOBS = -1000;  // NOBSEND would fall inside the fixed part
  int ibuf = 0, ipos = 0;
  EXPECT_EQ(db.BASVYR(1, 11, 1, ibuf, ipos), -8);
  EXPECT_EQ(support::block_count(srv()), 111);
}

TEST_F(DbTest, FlushGoesOnAfterAFailedWriteBack) {
  attach_file(numbered(113, 30));
  int e1 = 0, e2 = 0, ipos = 0;
  ASSERT_EQ(db.BASVYR(1, 1, 1, e1, ipos), 0);
  ASSERT_EQ(db.BASVYR(1, 3, 1, e2, ipos), 0);
  db.cache(e1).BUF[1] = 0x11;
  db.cache(e2).BUF[1] = 0x33;
  db.mark_dirty(e1);
  db.mark_dirty(e2);
  fault.fail_write_at(fault.writes() + 1);
  EXPECT_EQ(db.flush_slot(1), -6);
  EXPECT_EQ(lines().back(), "BASVWR : IRET, NAREA, NREC, IOS =     -6     1     5     5");
  EXPECT_EQ(support::read_block(srv(), 5)[1], 0);
  EXPECT_EQ(support::read_block(srv(), 47)[1], 0x33);
  EXPECT_EQ(db.cache(e1).BUFBLK, 0);
  EXPECT_EQ(db.cache(e2).BUFBLK, 0);
  EXPECT_EQ(db.flush_slot(1), 0);  // reported once
}

// A write to a slot's files that fails is remembered by the slot until its next flush, which
// reports it even when the routine's caller passed over the routine's result and nothing
// changed is left in the cache. A clean flush clears it, other slots never see it, and the
// next survey in the slot starts clean.
TEST_F(DbTest, AFailedWriteFailsTheSlotsNextFlush) {
  struct Case {
    const char* what;
    void (*act)(SurveyDb& db, support::FaultEnv& fault);
  };
  const Case cases[] = {
      {"write-back of a changed block",
       [](SurveyDb& db, support::FaultEnv& fault) {
         int ibuf = 0, ipos = 0;
         ASSERT_EQ(db.BASVYR(1, 2, 1, ibuf, ipos), 0);
         db.cache(ibuf).BUF[200] = 1;
         db.mark_dirty(ibuf);
         fault.fail_write_at(fault.writes() + 1);
         (void)db.BASVYR(1, 2, 200, ibuf, ipos);  // a caller that only reads
       }},
      {"repair of a short file",
       [](SurveyDb& db, support::FaultEnv& fault) {
         int ibuf = 0, ipos = 0;
         fault.fail_write_at(fault.writes() + 2);
         (void)db.BASVYR(1, 11, (116 - 112) * 21 + 1, ibuf, ipos);
       }},
      {"header record",
       [](SurveyDb& db, support::FaultEnv& fault) {
         fault.fail_write_at(fault.writes() + 3);
         (void)db.BAHDIO(1, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attach_file(numbered(113, 30), 1, "A");
    attach_file(numbered(113, 30), 3, "C");
    c.act(db, fault);
    EXPECT_TRUE(db.write_failed(1));
    EXPECT_FALSE(db.write_failed(3));
    EXPECT_EQ(db.flush_slot(3), 0);
    EXPECT_EQ(db.close_slot(1), -6);
    EXPECT_FALSE(db.write_failed(1));
    EXPECT_EQ(db.close_slot(3), 0);

    // The next survey in the slot: its own changes reach its file, its flush reports 0.
    attach_file(numbered(113, 30), 1, "B");
    EXPECT_FALSE(db.write_failed(1));
    int ibuf = 0, ipos = 0;
    ASSERT_EQ(db.BASVYR(1, 2, 1, ibuf, ipos), 0);
    db.cache(ibuf).BUF[7] = 0x5A;
    db.mark_dirty(ibuf);
    EXPECT_EQ(db.flush_slot(1), 0);
    EXPECT_EQ(support::read_block(srv("B"), 29)[7], 0x5A);
    EXPECT_EQ(db.close_slot(1), 0);
  }
}

// A block of a slot's files that cannot be read marks the slot until its next flush, whatever
// the routine's caller makes of the -5; a master block past the end of the file that the read
// makes up does not, nor does a request refused before anything is read. The flush clears the
// mark without reporting it (nothing is missing from the files), other slots never see it,
// and the next survey in the slot starts clean.
TEST_F(DbTest, AFailedReadMarksTheSlotUntilItsFlush) {
  struct Case {
    const char* what;
    std::function<int()> act;
    int result;
    bool marked;
  };
  int ibuf = 0, ipos = 0;
  Block b{};
  const Case cases[] = {
      {"master block",
       [&] {
         counting.fail_read_at(1);
         return db.BASVYR(1, 2, 1, ibuf, ipos);
       },
       -5, true},
      {"lost observation block",
       [&] {
         db.header(1).NOBS = 100;  // blocks 112 to 116 hold observations; 114 on are lost
         return db.BASVYR(1, 11, (115 - 112) * 21 + 1, ibuf, ipos);
       },
       -5, true},
      {"text block",
       [&] {
         EXPECT_EQ(db.open_file(1, base("A"), surveydb::SurveyFile::kText,
                                environment::OpenStatus::kReplace),
                   0);
         EXPECT_EQ(db.BATXWR(3, 1, 2, b), 0);
         counting.fail_read_at(1);
         return db.BATXWR(1, 1, 2, b);
       },
       -5, true},
      {"master block made up past the end",
       [&] { return db.BASVYR(1, 11, (115 - 112) * 21 + 1, ibuf, ipos); }, 0, false},
      {"refused request", [&] { return db.BASVYR(1, 11, 100000, ibuf, ipos); }, -8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    attach_file(numbered(113, 30), 1, "A");
    attach_file(numbered(113, 30), 3, "C");
    EXPECT_EQ(c.act(), c.result);
    EXPECT_EQ(db.read_failed(1), c.marked);
    EXPECT_FALSE(db.read_failed(3));
    EXPECT_FALSE(db.write_failed(1));
    EXPECT_EQ(db.flush_slot(1), 0);
    EXPECT_FALSE(db.read_failed(1));
    EXPECT_EQ(db.close_slot(1), 0);
    EXPECT_EQ(db.close_slot(3), 0);

    // The next survey in the slot reads its blocks with a clean slot.
    attach_file(numbered(113, 30), 1, "B");
    EXPECT_FALSE(db.read_failed(1));
    ASSERT_EQ(db.BASVYR(1, 2, 1, ibuf, ipos), 0);
    EXPECT_FALSE(db.read_failed(1));
    EXPECT_EQ(db.close_slot(1), 0);
  }
}

TEST_F(DbTest, TextFileBlocks) {
  ASSERT_EQ(db.open_file(1, base(), surveydb::SurveyFile::kText, environment::OpenStatus::kNew), 0);
  Block b{};
  b.fill(0x77);
  EXPECT_EQ(db.BATXWR(2, 1, 1, b), 0);  // the header record is not written here
  EXPECT_EQ(support::block_count(base() + ".TRX"), 0);
  EXPECT_EQ(db.BATXWR(3, 1, 4, b), 0);
  EXPECT_EQ(b, Block{});
  EXPECT_EQ(support::block_count(base() + ".TRX"), 4);
  EXPECT_EQ(db.BATXWR(1, 1, 9, b), -5);
  EXPECT_EQ(lines().back(), "BATXWR : IRET, NAREA, NREC, IOS =     -5     1     9  3081");

  // The flush writes changed text and line blocks back through the text file.
  surveydb::CacheEntry& text = db.cache(SurveyDb::cache_index(12, 1));
  surveydb::CacheEntry& line = db.cache(SurveyDb::cache_index(13, 1));
  text.BUF.fill(0x21);
  text.BUFBLK = 2;
  text.BUFSLT = 1;
  text.BUFDTY = 1;
  line.BUF.fill(0x31);
  line.BUFBLK = 3;
  line.BUFSLT = 1;
  line.BUFDTY = 1;
  ASSERT_EQ(db.flush_slot(1), 0);
  EXPECT_EQ(support::read_block(base() + ".TRX", 2)[511], 0x21);
  EXPECT_EQ(support::read_block(base() + ".TRX", 3)[0], 0x31);
  EXPECT_EQ(text.BUFBLK, 0);
  EXPECT_EQ(line.BUFBLK, 0);
}

}  // namespace
}  // namespace sdbtest
