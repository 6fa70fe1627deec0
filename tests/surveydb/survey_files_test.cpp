// Survey slots and files, header records 1 to 3 (BAHDIO), BAFINN and BAFINU.

#include <cstring>

#include "db_fixture.h"

namespace sdbtest {
namespace {

using support::HeaderFields;
using surveydb::SurveyDb;
using surveydb::SurveyFile;

// The size is passed because a block can contain zero bytes, at which a plain C string would end.
std::string bytes(const support::SrvBlock& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A header with a value of its own in every field.
HeaderFields rich_header(double versn) {
  HeaderFields h;
  h.VERSN = versn;
  h.IHDR1 = 7;
  h.NSUPS = 12;
  h.NOBS = 345;
  h.NCODES = {10, 20, 30, 5};
  h.IOBMOD = 3;
  h.IHDR2 = -4;
  h.RHDR1 = 0.5;
  h.RHDR2 = -1.25;
  h.RHDR3 = 2.5;
  h.IHDR3 = 11;
  h.IHDR4 = 12;
  h.IHDR5 = 13;
  h.IHDR6 = 14;
  h.NTEXT = 77;
  h.BOXCH1 = 'X';
  h.BOXPC1 = 11;
  h.BOXCH2 = 'Y';
  h.BOXPC2 = 51;
  h.BOXPC3 = 21;
  h.BOXPC4 = 31;
  h.reserved394 = "RESERVED-394-ABCDE";
  h.HDRDEV = "LPT2";
  h.HDRTXT = "WESTLEA FARM, NORTH FIELD";
  h.TXSIZE = 250.0;
  h.ICODB1 = {1, 0, 254, 0};
  h.IHDR7 = 2;
  h.RHDR8 = 0.3;
  h.ICODB2 = {3, 4, 5, 6};
  h.reserved480 = 99;
  h.reserved484 = "TAIL8888";
  for (int v = 0; v < 5; ++v) {
    // The hundreds tell the array and the units the index, so VIEWY2[3] is 403 and a mix-up of
    // either is visible.
    h.VIEWX1[v] = 100.0 + v;
    h.VIEWY1[v] = 200.0 + v;
    h.VIEWX2[v] = 300.0 + v;
    h.VIEWY2[v] = 400.0 + v;
    h.VIEWFL[v] = -0.5 * v;
  }
  h.RHDR4 = 2.0;
  h.RHDR5 = 0.5;
  h.RHDR6 = 400.0;
  h.RHDR7 = 90.0;
  // Each number packs an option pair as 16 * high + low; -17 is -1 and -1. Version 3.14 stores
  // pairs 4 and 7 one higher than their value, so 35 stands for 34, which is 2 and 2, and 0 stands
  // for -1.
  h.P = {1, 2, 51, 35, 5, -17, 0, 3, 1, 7};
  h.reserved348 = 1234;
  h.reserved352 = -5;
  h.R2N = 3;
  for (int i = 0; i < 6; ++i) h.R2A[i] = 1.5 * i;
  for (int i = 0; i < 36; ++i) h.R2B[i] = 0.25 * i;
  for (int i = 0; i < 12; ++i) h.R2C[i] = -i;
  h.R2D = 4.5;
  h.R2E = 5.5;
  for (int i = 0; i < 4; ++i) h.R2F[i] = i + 0.125;
  h.R2G = -2;
  h.R2H = 7;
  h.R3N = 1;
  for (int i = 0; i < 10; ++i) h.R3I[i] = 3 * i;
  for (int i = 0; i < 14; ++i) h.R3R[i] = i / 7.0;
  h.R3K = 15;
  h.R3S = 0.5;
  return h;
}

struct RoundTrip {
  double versn;
  bool old_tail;    // the file carries the 1.60 tail
  int pair_offset;  // what a read and write add to pairs 4 and 7
};

// Joins the database fixture with the version parameter, so each version listed below runs with a
// fresh folder and database.
class HeaderRoundTrip : public DbTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(HeaderRoundTrip, WritesBackWhatItReadInTheCurrentLayout) {
  const RoundTrip c = GetParam();
  support::MasterFile file;
  file.header = rich_header(c.versn);
  ASSERT_EQ(file.header.old_tail(), c.old_tail);
  file.block(50)[7] = 0x5A;  // something behind the header that must stay
  support::write_master(srv(), file);
  attach();
  ASSERT_EQ(db.BAHDIO(1, 1), 0);
  ASSERT_EQ(db.BAHDIO(1, 2), 0);

  HeaderFields want = file.header;
  // The write stamps the current version and uses the newer tail whatever version was read, so the
  // expected header is the one read with these changes made to it.
  want.VERSN = 3.2;
  want.tail = HeaderFields::Tail::k316;
  // Version 3.13 holds these two pairs without the added one: 35 is read as 2 and 3 and goes back
  // as 36. P counts from 0, so P[3] is pair 4.
  want.P[3] += c.pair_offset;
  want.P[6] += c.pair_offset;
  want.P[4] = 16 + 5;  // pair 5's high part becomes 1
  if (c.old_tail) {
    // Not in the 1.60 tail: start values, reserved fields blank.
    HeaderFields start;
    want.NTEXT = start.NTEXT;
    want.BOXCH1 = start.BOXCH1;
    want.BOXPC1 = start.BOXPC1;
    want.BOXCH2 = start.BOXCH2;
    want.BOXPC2 = start.BOXPC2;
    want.BOXPC3 = start.BOXPC3;
    want.BOXPC4 = start.BOXPC4;
    want.reserved394 = start.reserved394;
    want.reserved480 = start.reserved480;
    want.reserved484 = start.reserved484;
  }
  const std::string got = support::read_all(srv());
  EXPECT_EQ(got.substr(0, 512), bytes(support::header_record1(want)));
  EXPECT_EQ(got.substr(512, 512), bytes(support::header_record2(want)));
  EXPECT_EQ(got.substr(1024, 512), bytes(support::header_record3(want)));
  // The three header records are all that BAHDIO may change. The block behind them and the length
  // of the file have to stay.
  EXPECT_EQ(support::read_block(srv(), 50), file.block(50));
  EXPECT_EQ(support::block_count(srv()), file.file_blocks());
}

// Versions 3.13 and 3.14 share the old tail and differ in how they hold pairs 4 and 7. Version
// 3.17 has the newer tail, and its fields come back unchanged.
INSTANTIATE_TEST_SUITE_P(Versions, HeaderRoundTrip,
                         ::testing::Values(RoundTrip{3.13, true, 1}, RoundTrip{3.14, true, 0},
                                           RoundTrip{3.17, false, 0}),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) {
                           // The half guards against a product that falls just below a whole
                           // number, which the cast would cut to the number before. The names
                           // become V313, V314 and V317.
                           return "V" + std::to_string(static_cast<int>(i.param.versn * 100 + 0.5));
                         });

TEST_F(DbTest, HeaderReadTakesTheTailOfItsVersionAndUnpacksOptions) {
  support::MasterFile file;
  file.header = rich_header(3.14);
  support::write_master(srv(), file);
  attach();
  ASSERT_EQ(db.BAHDIO(1, 1), 0);
  const surveydb::SlotHeader& h = db.header(1);
  EXPECT_EQ(h.HDRDEV, "LPT2");
  EXPECT_EQ(h.HDRTXT, common::pad("WESTLEA FARM, NORTH FIELD", 40));
  EXPECT_EQ(h.TXSIZE, 250.0);
  EXPECT_EQ(h.ICODB1, surveydb::pack_bytes(1, 0, 254, 0));
  EXPECT_EQ(h.IHDR7, 2);
  EXPECT_EQ(h.RHDR8, 0.3);
  EXPECT_EQ(h.ICODB2, surveydb::pack_bytes(3, 4, 5, 6));
  // The old tail has no place for NTEXT and BOXPC3, so they keep their start values 0 and 10
  // instead of the 77 and 21 set by rich_header.
  EXPECT_EQ(h.NTEXT, 0);
  EXPECT_EQ(h.BOXPC3, 10);
  EXPECT_EQ(h.NCODES[4], 5);
  EXPECT_EQ(h.NOBS, 345);
  const surveydb::SurveyWide& w = db.master();
  // P = 1, 2, 51, 35, 5, -17, 0, 3, 1, 7 with pairs 4 and 7 one lower.
  const int hi[10] = {0, 0, 3, 2, 1, -1, 0, 0, 0, 0};
  const int lo[10] = {1, 2, 3, 2, 5, -1, -1, 3, 1, 7};
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(w.IOPTHI[i], hi[i - 1]) << "pair " << i;
    EXPECT_EQ(w.IOPTLO[i], lo[i - 1]) << "pair " << i;
  }
  // The arrays of the database count from 1 and those of HeaderFields from 0, so element 5 here is
  // 400 + 4.
  EXPECT_EQ(w.VIEWY2[5], 404.0);
  EXPECT_EQ(w.R2B[36], 0.25 * 35);
  EXPECT_EQ(w.R2G, -2);
  EXPECT_EQ(w.R3R[14], 13 / 7.0);

  // Version 3.13 holds pairs 4 and 7 without the +1.
  file.header.VERSN = 3.13;
  // The file is replaced while the slot has it open. BAHDIO goes to the file on each read, so it
  // sees the new version without a reopening.
  support::write_master(srv(), file);
  ASSERT_EQ(db.BAHDIO(1, 1), 0);
  EXPECT_EQ(db.master().IOPTLO[4], 3);
  EXPECT_EQ(db.master().IOPTLO[7], 0);
}

TEST_F(DbTest, WrongTagInAnyByteStillReadsTheWholeHeader) {
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    // This clears what the round before has read, so the checks below speak for this read alone.
    // It has to come before attach, because it also sets NAOPEN to 0.
    db.set_start_values();
    HeaderFields h = rich_header(3.2);
    h.SRVTAG = "SURVEY  ";
    // Positions 6 and 7 are the blanks at the end of the tag, and they count like the letters.
    h.SRVTAG[static_cast<std::size_t>(k)] = 'Q';
    support::write_master(srv(), h);
    attach();
    EXPECT_EQ(db.BAHDIO(1, 1), 1);
    EXPECT_EQ(db.header(1).NOBS, 345);
    EXPECT_EQ(db.header(1).NTEXT, 77);
    EXPECT_EQ(db.master().VIEWX1[1], 100.0);
    EXPECT_EQ(db.master().R3K, 15);
    // The channel has to be free again before the next round can attach the file.
    ASSERT_EQ(db.close_slot(1), 0);
  }
}

TEST_F(DbTest, ShortHeaderStopsAtTheMissingRecord) {
  HeaderFields h = rich_header(3.2);
  std::string two = bytes(support::header_record1(h)) + bytes(support::header_record2(h));
  // The file holds two records of 512 bytes, so the read of record 3 runs past its end.
  support::write_all(srv(), two);
  attach();
  // This value serves as a marker. BAHDIO takes over each record as it is read and does not go
  // back on a failure, so a caller who gets -6 may be left with a header that is partly new.
  db.master().R3K = 42;
  EXPECT_EQ(db.BAHDIO(1, 1), -6);
  EXPECT_EQ(db.header(1).NOBS, 345);  // record 1 taken
  EXPECT_EQ(db.master().R2N, 3);      // record 2 taken
  EXPECT_EQ(db.master().R3K, 42);     // record 3 never read
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0], "BAHDIO : I/O ERROR : 3081");
}

TEST_F(DbTest, HeaderTransferFailuresAreLogged) {
  support::write_master(srv(), rich_header(3.2));
  attach();
  // The next read is that of record 1. It fails with EIO, which is the 5 in the log line. A failed
  // read gives -6, while the failed write below gives -5.
  counting.fail_read_at(1);
  EXPECT_EQ(db.BAHDIO(1, 1), -6);
  EXPECT_EQ(db.header(1).NOBS, 0);          // nothing taken
  // The count of writes so far is added because the position is absolute; two more makes it the
  // second write of the coming call.
  fault.fail_write_at(fault.writes() + 2);  // record 2
  EXPECT_EQ(db.BAHDIO(1, 2), -5);
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[0], "BAHDIO : I/O ERROR :    5");
  EXPECT_EQ(lines()[1], "BAHDIO : I/O ERROR :    5");
  // Record 1 was written: it now carries this program's version.
  EXPECT_EQ(common::get_f64(support::read_block(srv(), 1).data(), 8), 3.2);
  EXPECT_EQ(db.BAHDIO(0, 1), -8);
  EXPECT_EQ(db.BAHDIO(5, 2), -8);
}

TEST_F(DbTest, ImpossibleCountsAreRefusedAfterTheRead) {
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer. Each one changes a single
    // count in a default header, so only that count can cause the refusal.
    void (*set)(HeaderFields&);
  };
  const Case cases[] = {
      {"NOBS 32501", [](HeaderFields& h) { h.NOBS = 32501; }},
      {"NOBS -1", [](HeaderFields& h) { h.NOBS = -1; }},
      {"NSUPS 256", [](HeaderFields& h) { h.NSUPS = 256; }},
      {"NCODES(1) 256", [](HeaderFields& h) { h.NCODES[0] = 256; }},
      {"NCODES(3) -2", [](HeaderFields& h) { h.NCODES[2] = -2; }},
      {"NCODES(4) 16", [](HeaderFields& h) { h.NCODES[3] = 16; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderFields h;
    c.set(h);
    support::write_master(srv(), h);
    attach();
    EXPECT_EQ(db.BAHDIO(1, 1), -8);
    ASSERT_EQ(db.close_slot(1), 0);
  }
  // The limits themselves are fine.
  HeaderFields h;
  // These limits match the numbers the record calls accept: BAOBSW refuses observation 32501,
  // BASUPR record 256 and BALEGR code 16 of type 4.
  h.NOBS = 32500;
  h.NSUPS = 255;
  h.NCODES = {255, 255, 255, 15};
  support::write_master(srv(), h);
  attach();
  EXPECT_EQ(db.BAHDIO(1, 1), 0);
}

TEST_F(DbTest, OtherSlotsFillTheSecondaryCopyOnly) {
  support::write_master(srv("A"), rich_header(3.2));
  HeaderFields b;
  b.NOBS = 9;
  b.VIEWX1[0] = -55.0;
  b.P[8] = 3;
  b.R2N = 8;
  b.R3K = 4;
  support::write_master(srv("B"), b);
  attach(1, "A");
  attach(2, "B");
  ASSERT_EQ(db.BAHDIO(1, 1), 0);
  // This is a copy and not a reference, because a reference would follow any change made by the
  // read of slot 2 and the comparison below would prove nothing.
  const surveydb::SurveyWide master_before = db.master();
  ASSERT_EQ(db.BAHDIO(2, 1), 0);

  EXPECT_EQ(db.master().VIEWX1, master_before.VIEWX1);
  EXPECT_EQ(db.master().IOPTLO, master_before.IOPTLO);
  EXPECT_EQ(db.master().R2N, 3);
  EXPECT_EQ(db.master().R3K, 15);
  // The views, options and records 2 and 3 of slot 2 land in the secondary copy, while the counts
  // of each slot have a row of their own in header().
  EXPECT_EQ(db.secondary().VIEWX1[1], -55.0);
  EXPECT_EQ(db.secondary().IOPTLO[9], 3);
  EXPECT_EQ(db.secondary().R2N, 8);
  EXPECT_EQ(db.header(1).NOBS, 345);
  EXPECT_EQ(db.header(2).NOBS, 9);

  // Writing slot 2 takes its own row but the master copy.
  ASSERT_EQ(db.BAHDIO(2, 2), 0);
  support::SrvBlock r1 = support::read_block(srv("B"), 1);
  EXPECT_EQ(common::get_i32(r1.data(), 24), 9);
  // The -55 of survey B is overwritten with the 100 of survey A, and its R2N goes from 8 to 3,
  // because both come from the master copy that slot 1 filled.
  EXPECT_EQ(common::get_f64(r1.data(), 76), 100.0);
  EXPECT_EQ(common::get_i32(support::read_block(srv("B"), 2).data(), 0), 3);
}

TEST_F(DbTest, FindByNameAndByChannel) {
  // The outputs start with the opposite of what is expected, so a call that sets none of them
  // fails the checks.
  bool exists = true, open = true;
  int ch = -1;
  db.BAFINN(std::string(252, ' '), exists, open, ch);
  EXPECT_FALSE(exists);
  EXPECT_FALSE(open);
  EXPECT_EQ(ch, 0);

  db.BAFINN(common::pad(srv(), 252), exists, open, ch);  // missing
  EXPECT_FALSE(exists);

  support::write_master(srv(), HeaderFields{});
  // A name may come as a 252-character entry filled up with blanks, with or without an end mark in
  // the last place. Both forms find the same file as the short name used further down.
  std::string marked = common::pad(srv(), 252);
  marked[251] = '\0';  // the end mark of the name entry
  db.BAFINN(marked, exists, open, ch);
  EXPECT_TRUE(exists);
  EXPECT_FALSE(open);
  EXPECT_EQ(ch, 0);

  // Slot 3 uses channel 10 + 3 = 13, which BAFINN then reports for the open file.
  attach(3);
  db.BAFINN(srv(), exists, open, ch);
  EXPECT_TRUE(exists);
  EXPECT_TRUE(open);
  EXPECT_EQ(ch, 13);
  db.BAFINN(dir.path(), exists, open, ch);  // a folder is no file
  EXPECT_FALSE(exists);

  std::string name;
  // BAFINU goes the other way, from a channel to a name filled up with blanks to 252 characters. A
  // channel without a file gives blanks, so the name of an earlier call does not survive.
  db.BAFINU(13, name);
  ASSERT_EQ(name.size(), 252u);
  EXPECT_EQ(common::trim_right(name).substr(common::trim_right(name).size() - 11), "/SURVEY.SRV");
  db.BAFINU(14, name);
  EXPECT_EQ(name, std::string(252, ' '));
  db.BAFINU(0, name);
  EXPECT_EQ(name, std::string(252, ' '));
}

TEST_F(DbTest, SlotFilesAndChannels) {
  EXPECT_EQ(SurveyDb::file_name("/d/WESTLEA", SurveyFile::kMaster), "/d/WESTLEA.SRV");
  // The length 10 covers exactly /d/WESTLEA, so the blanks behind it are cut before the extension
  // is added.
  EXPECT_EQ(SurveyDb::file_name("/d/WESTLEA      ", 10, SurveyFile::kText), "/d/WESTLEA.TRX");
  EXPECT_EQ(SurveyDb::channel(1, SurveyFile::kMaster), 11);
  // Slot 1 has a channel for each kind of file, while slot 3 uses channel 13 for all three kinds
  // and can hold only one of them at a time.
  EXPECT_EQ(SurveyDb::channel(1, SurveyFile::kTriangle), 15);
  EXPECT_EQ(SurveyDb::channel(1, SurveyFile::kText), 16);
  for (SurveyFile k : {SurveyFile::kMaster, SurveyFile::kTriangle, SurveyFile::kText})
    EXPECT_EQ(SurveyDb::channel(3, k), 13);
  EXPECT_EQ(SurveyDb::channel(5, SurveyFile::kMaster), 0);

  support::write_master(srv(), HeaderFields{});
  // The triangle file has records of 1024 bytes, so this makes two of them.
  support::write_all(base() + ".TRI", std::string(2048, '\0'));
  support::write_all(base() + ".TRX", std::string(512, '\0'));
  // Slot 1 holds all three at once; slot 2 only one of them.
  for (SurveyFile k : {SurveyFile::kMaster, SurveyFile::kTriangle, SurveyFile::kText})
    EXPECT_EQ(db.open_file(1, base(), k, environment::OpenStatus::kOld), 0);
  EXPECT_EQ(files.record_length(15), 1024);
  EXPECT_EQ(db.open_file(2, base(), SurveyFile::kTriangle, environment::OpenStatus::kOld), 0);
  // Channel 12 still holds the triangle file, and opening another kind does not replace it. The
  // slot has to be closed first.
  EXPECT_EQ(db.open_file(2, base(), SurveyFile::kMaster, environment::OpenStatus::kOld),
            environment::kChannelInUse);
  // The triangle file on the shared channel is never read as master blocks.
  surveydb::Block blk{};
  EXPECT_EQ(db.BASVWR(1, 2, 1, blk), -5);
  EXPECT_EQ(lines().back(), "BASVWR : IRET, NAREA, NREC, IOS =     -5     2     1  3095");

  // The flag is set so that the check after the close shows it being reset. One call to close_slot
  // frees all three channels of slot 1.
  db.NAOPEN(1) = 1;
  EXPECT_EQ(db.close_slot(1), 0);
  EXPECT_EQ(db.NAOPEN(1), 0);
  EXPECT_FALSE(files.is_open(11));
  EXPECT_FALSE(files.is_open(15));
  EXPECT_FALSE(files.is_open(16));
  EXPECT_EQ(db.close_slot(2), 0);
  EXPECT_FALSE(files.is_open(12));
  EXPECT_EQ(db.close_slot(0), -8);
}

TEST_F(DbTest, StartValues) {
  // One value is spoilt in each of four places, a slot header, the master copy, an open flag and a
  // cache entry, so the checks show a real reset and not just the state after construction.
  db.header(2).TXSIZE = 80.0;
  db.master().VIEWFL[1] = 9.0;
  db.NAOPEN(3) = 1;
  db.cache(7).BUFBLK = 12;
  db.set_start_values();
  for (int s = 1; s <= 4; ++s) {
    const surveydb::SlotHeader& h = db.header(s);
    EXPECT_EQ(h.IHDR1, -1);
    EXPECT_EQ(h.RHDR1, common::HALFPI);
    EXPECT_EQ(h.TXSIZE, 500.0);
    EXPECT_EQ(h.HDRTXT, std::string(40, ' '));
    EXPECT_EQ(surveydb::byte_of(h.ICODB1, 2), 254);
    EXPECT_EQ(surveydb::byte_of(h.ICODB1, 3), 1);
    EXPECT_EQ(surveydb::byte_of(h.ICODB2, 2), 20);
    EXPECT_EQ(db.NAOPEN(s), 0);
    EXPECT_EQ(db.current_sup(s).NSUPCR, 0);
    EXPECT_EQ(db.current_codes(s).CURCOD[4], 0);
    EXPECT_EQ(db.current_codes(s).CODE[1], "    ");
    EXPECT_EQ(db.current_text(s).BXSIZE, 500.0);
    EXPECT_EQ(db.current_text(s).TXANG, common::HALFPI);
    EXPECT_EQ(db.current_text(s).TXATT2, 18);
    EXPECT_EQ(db.text_header(s).TXXMN, 9999999.0);
    EXPECT_EQ(db.text_header(s).TXYMX, -999999.0);
  }
  const surveydb::SurveyWide& w = db.master();
  EXPECT_EQ(w.VIEWFL, (surveydb::Array1<double, 5>{{-2.0, -1.0, -1.0, -1.0, -1.0}}));
  EXPECT_EQ(w.IOPTLO[7], -1);
  EXPECT_EQ(w.IOPTHI[3], 3);
  EXPECT_EQ(w.RHDR5, 0.75);
  EXPECT_EQ(w.R2B[17], 9999999.0);
  EXPECT_EQ(w.R2C[1], 0.0);
  // Cache entries count from 1. Blocks of the file count from 1 too, so a BUFBLK of 0 can stand
  // for an entry that holds no block.
  for (int e = 1; e <= SurveyDb::kCacheEntries; ++e) {
    EXPECT_EQ(db.cache(e).BUFBLK, 0);
    EXPECT_EQ(db.cache(e).BUFSLT, 0);
    EXPECT_EQ(db.cache(e).BUFDTY, 0);
  }
  EXPECT_EQ(db.DBVERS, 3.2);
}

}  // namespace
}  // namespace sdbtest
