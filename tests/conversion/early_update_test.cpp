// The early update of master files of versions 1.07 to 1.59: version decision, the layout-1.07
// steps (kind letters, views, block moves, options), HDRDEV, the observation conversion, the
// work files, the space check and the swap. Each runs BAVUPD on its own, with a work folder of
// the test's, and looks at the rewritten master file.

#include <cmath>
#include <cstring>
#include <limits>

#include "common/codec.h"
#include "fixture.h"

namespace {

using common::get_f64;
using common::get_i16;
using common::get_i32;
using common::get_text;
using support::Header107;
using support::Header120;
using support::ObsRaw;
using support::OldMasterFile;
using support::read_block;
using support::SrvBlock;

class EarlyUpdate : public cnvtest::ConversionTest {
 protected:
  int bavupd() {
    const std::string b = base();
    return cnv().BAVUPD(b, static_cast<int>(b.size()), work.path());
  }
  void write120(const Header120& h, OldMasterFile f = {}) {
    f.header = support::header_record_120(h);
    f.nobs = h.NOBS;
    f.first_observation_block = support::kFirstObservationBlock120;
    support::write_old_master(srv(), f);
  }
  SrvBlock block(int n) { return read_block(srv(), n); }
};

// Version decision and the versions the update leaves alone.
TEST_F(EarlyUpdate, VersionsOutsideTheEarlyRangeAreLeftAlone) {
  struct Case {
    double version;
    int result;
  };
  for (const Case c : {Case{1.06, 1}, Case{1.0689, 1}, Case{1.60, 0}, Case{1.6001, 0},
                       Case{1.61, 2}, Case{2.05, 2}, Case{3.2, 2}}) {
    SCOPED_TRACE(c.version);
    support::HeaderFields h;
    h.VERSN = c.version;
    support::write_master(srv(), h);
    const std::string before = support::read_all(srv());
    EXPECT_EQ(bavupd(), c.result);
    EXPECT_EQ(support::read_all(srv()), before);
    EXPECT_TRUE(cnvtest::snapshot(work.path()).empty());
    EXPECT_DOUBLE_EQ(cnv().SRVVER, c.version);
  }
}

TEST_F(EarlyUpdate, WrongTagMissingFileAndNoVersionAreRefusedUntouched) {
  EXPECT_EQ(bavupd(), -5);  // no master file
  Header120 h;
  h.VERSN = 1.3;
  h.SRVTAG = "SURVEX  ";
  write120(h);
  EXPECT_EQ(bavupd(), -1);
  h.SRVTAG = "SURVEY  ";
  h.VERSN = std::numeric_limits<double>::quiet_NaN();
  write120(h);
  EXPECT_EQ(bavupd(), -8);
  support::write_all(srv(), std::string(10, 'x'));  // no whole record 1
  EXPECT_EQ(bavupd(), -6);
  h.VERSN = 1.3;
  h.NOBS = 40000;  // more observations than a survey can hold
  write120(h);
  const std::string counts = support::read_all(srv());
  EXPECT_EQ(bavupd(), -8);
  EXPECT_EQ(support::read_all(srv()), counts);
  EXPECT_TRUE(cnvtest::snapshot(work.path()).empty());
}

// A layout-1.07 survey of 40 observations (L = 2): kind letters, views, block moves, options.
TEST_F(EarlyUpdate, Layout107SurveyIsRewrittenIntoThe160Layout) {
  Header107 h;
  h.VERSN = 1.07;
  h.NOBS = 40;
  h.NSUPS = 3;
  h.NCODES = {2, 1};
  h.VIEWFL = {5, 5, 5, 5, 5};
  h.VIEWX1 = {1, 2, 3, 4, 5};
  for (int i = 0; i < 20; ++i) h.options[i] = 100 + i;  // option i + 1
  h.options[5] = 0;                                     // option 6
  h.carried = {7001, 7002};
  h.IHDR3456 = {9, 9, 9, 9};
  h.text1 = std::string(36, 'a');
  h.text2 = std::string(40, 'b');
  h.text3 = "THE THIRD TEXT" + std::string(26, ' ');

  OldMasterFile f;
  f.header = support::header_record_107(h);
  f.nobs = 40;
  f.first_observation_block = support::kFirstObservationBlock107;
  // Codes: type-1 code 1, type-2 codes 1 and 225 (layout 1.07 keeps blocks 2 to 5 in place).
  f.code120(1, 1, "AB");
  f.code120(2, 1, "T2");
  f.code120(2, 225, "Z225");
  f.block(6)[0] = 0x71;                   // -> 1.20 block 8: attribute 1 of type-1 code 1
  f.block(14)[0] = 0x72;                  // -> 16: attribute 17 of type-1 code 1
  f.block(16)[0] = 0x73;                  // -> 17: attribute 1 of type-2 code 1
  f.block(19)[0] = 0x74;                  // -> 20: attribute 7 of type-2 code 1
  f.put_text(21, 0, "SIXBYT");            // -> 23: record 1 of section 8
  f.put_text(62, 0, "NAME OF CODE ONE");  // -> 64: name of type-1 code 1
  f.put_text(77, 0, "NAME OF CODE 225");  // -> 79: name of type-2 code 225
  f.block(15)[0] = 0xEE;                  // dropped
  f.block(20)[0] = 0xEE;                  // dropped
  // Set-up type letters (layout 1.07 block 42, byte NSUP - 1); set-up 4 is beyond NSUPS.
  f.block(42)[0] = 'A';
  f.block(42)[1] = 'D';
  f.block(42)[2] = 'X';
  f.block(42)[3] = 'D';
  struct Obs {
    int MO;
    char letter;
    int nsup;
    int kind;  // expected bits
  };
  const Obs obs[] = {{1, 'O', 1, 0},  {2, 'C', 1, 192}, {3, 'R', 1, 65},  {4, 'S', 1, 67},
                     {5, 'D', 1, 69}, {6, 'R', 2, 67},  {7, 'C', 2, 195}, {8, 'X', 0, 64},
                     {9, 'R', 4, 65}, {22, 'S', 3, 67}, {40, 'D', 3, 69}};
  for (const Obs& o : obs) {
    ObsRaw r;
    r.INDSOB = o.letter;
    r.NSUP = o.nsup;
    r.value3 = o.MO;
    f.observation(o.MO, r);
    f.old_link(o.MO, o.MO + 1);
  }
  support::write_old_master(srv(), f);

  ASSERT_EQ(bavupd(), 0);
  EXPECT_DOUBLE_EQ(cnv().SRVVER, 1.6);
  ASSERT_EQ(support::block_count(srv()), 113);  // 111 + L
  EXPECT_TRUE(cnvtest::snapshot(work.path()).empty());

  // Header record 1 of the 1.60 file.
  const SrvBlock h1 = block(1);
  const std::uint8_t* p = h1.data();
  EXPECT_EQ(get_text(p, 0, 8), "SURVEY  ");
  EXPECT_DOUBLE_EQ(get_f64(p, 8), 1.6);
  EXPECT_EQ(get_i32(p, 24), 40);
  EXPECT_EQ(get_i32(p, 28), 2);
  EXPECT_EQ(get_i32(p, 32), 1);
  EXPECT_EQ(get_i32(p, 36), 0);  // NCODES(3)
  EXPECT_EQ(get_i32(p, 40), 2);  // NCODES(4)
  for (int v = 0; v < 5; ++v) {
    EXPECT_DOUBLE_EQ(get_f64(p, 76 + 8 * v), v + 1.0);
    EXPECT_DOUBLE_EQ(get_f64(p, 236 + 8 * v), -1.0);  // VIEWFL reset (up to 1.09)
  }
  // Options: 3 and 5 exchanged; option 6 was 0, so option 2 is 2; option 6 then 0.
  const int expect_opt[10] = {100, 2, 104, 103, 102, 0, 106, 107, 108, 109};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(get_i32(p, 308 + 4 * i), expect_opt[i]) << i + 1;
  EXPECT_EQ(get_i32(p, 348), 7001);
  EXPECT_EQ(get_i32(p, 352), 7002);
  // Kind counts: IHDR3 R, IHDR4 S, IHDR5 set-up D, IHDR6 D.
  EXPECT_EQ(get_i32(p, 356), 2);
  EXPECT_EQ(get_i32(p, 360), 2);
  EXPECT_EQ(get_i32(p, 364), 2);
  EXPECT_EQ(get_i32(p, 368), 2);
  EXPECT_EQ(get_text(p, 372, 4), "LPT1");
  EXPECT_EQ(get_text(p, 376, 40), h.text3);  // HDRTXT is text 3

  // Observation blocks 78 and 79 became 88 and 89 and were copied to 112 and 113.
  for (const Obs& o : obs) {
    const SrvBlock b = block(112 + (o.MO - 1) / 21);
    const ObsRaw r = support::get_observation(b, (o.MO - 1) % 21);
    EXPECT_EQ(r.INDSOB, o.kind) << o.MO;
    EXPECT_EQ(r.value3, o.MO * 100) << o.MO;  // 1.07 is also before 1.45
    EXPECT_EQ(r.NEXTOB, o.MO + 1) << o.MO;
  }
  // Records without a letter are converted too: a zero byte is not "O".
  EXPECT_EQ(support::get_observation(block(113), 20).INDSOB, 64);

  // The moved blocks, seen through the record sections of the new file.
  const SrvBlock s5 = block(7);  // section 5, type-1 code 1
  EXPECT_EQ(get_text(s5.data(), 0, 16), "NAME OF CODE ONE");
  EXPECT_EQ(s5[192 + 0], 0x71);
  EXPECT_EQ(s5[192 + 16], 0x72);
  const SrvBlock s6 = block(31);  // section 6, type-2 code 1
  EXPECT_EQ(s6[256 + 0], 0x73);
  EXPECT_EQ(s6[256 + 6], 0x74);
  EXPECT_EQ(get_text(block(45).data(), 0, 16), "NAME OF CODE 225");  // entry 225
  EXPECT_EQ(get_text(block(65).data(), 0, 6), "SIXBYT");
  EXPECT_EQ(block(90)[36 + 1], 'D');  // SUPTYP of set-up 2
  // Blocks that are new in layout 1.20 are zeros: the type-3 codes.
  EXPECT_EQ(block(47), SrvBlock{});
  EXPECT_EQ(block(48), SrvBlock{});
}

TEST_F(EarlyUpdate, KindLettersOnlyIn107ViewsUpTo109) {
  struct Case {
    double version;
    int kind;
    double viewfl;
  };
  for (const Case c : {Case{1.07, 65, -1.0}, Case{1.08, 'R', -1.0}, Case{1.10, 'R', 5.0}}) {
    SCOPED_TRACE(c.version);
    Header107 h;
    h.VERSN = c.version;
    h.NOBS = 1;
    h.VIEWFL = {5, 5, 5, 5, 5};
    OldMasterFile f;
    f.header = support::header_record_107(h);
    f.nobs = 1;
    f.first_observation_block = support::kFirstObservationBlock107;
    ObsRaw r;
    r.INDSOB = 'R';
    f.observation(1, r);
    support::write_old_master(srv(), f);
    ASSERT_EQ(bavupd(), 0);
    EXPECT_EQ(support::get_observation(block(112), 0).INDSOB, c.kind);
    EXPECT_DOUBLE_EQ(get_f64(block(1).data(), 236), c.viewfl);
  }
}

TEST_F(EarlyUpdate, DeviceNameUpTo131ThirdValueAndLinksUpTo144) {
  struct Case {
    double version;
    const char* device;
    int value3, nextob, tail;
  };
  for (const Case c : {Case{1.31, "LPT1", 1234500, 7, 0}, Case{1.32, "COM2", 1234500, 7, 0},
                       Case{1.44, "COM2", 1234500, 7, 0}, Case{1.45, "COM2", 12345, 99, 5}}) {
    SCOPED_TRACE(c.version);
    Header120 h;
    h.VERSN = c.version;
    h.NOBS = 3;
    h.HDRDEV = "COM2";
    OldMasterFile f;
    ObsRaw r;
    r.INDSOB = 65;
    r.value3 = 12345;
    r.NEXTOB = 99;
    f.observation(1, r);
    f.old_link(1, 7);
    f.block_tail(88, 5, 6);
    write120(h, f);
    ASSERT_EQ(bavupd(), 0);
    EXPECT_EQ(get_text(block(1).data(), 372, 4), c.device);
    const SrvBlock b = block(112);
    const ObsRaw o = support::get_observation(b, 0);
    EXPECT_EQ(o.value3, c.value3);
    EXPECT_EQ(o.NEXTOB, c.nextob);
    EXPECT_EQ(get_i16(b.data(), 462), 7);  // the old link run stays as it was
    EXPECT_EQ(get_i32(b.data(), 504), c.tail);
    EXPECT_EQ(get_i32(b.data(), 508), c.tail == 0 ? 0 : 6);
  }
}

TEST_F(EarlyUpdate, ThirdValueBeyondThe32BitRangeIsInconsistent) {
  Header120 h;
  h.VERSN = 1.44;
  h.NOBS = 1;
  OldMasterFile f;
  ObsRaw r;
  r.INDSOB = 65;
  r.value3 = 21474837;  // x 100 = 2,147,483,700
  f.observation(1, r);
  write120(h, f);
  EXPECT_EQ(bavupd(), -8);
}

TEST_F(EarlyUpdate, NoObservationsNoObservationBlocks) {
  Header120 h;
  h.VERSN = 1.5;
  h.NOBS = 0;
  OldMasterFile f;
  f.block(88)[0] = 0xAB;  // a block past the fixed part is not an observation block
  f.last_block = 88;
  write120(h, f);
  ASSERT_EQ(bavupd(), 0);
  EXPECT_EQ(support::block_count(srv()), 111);
}

// The space the update needs in the work folder: the master file's copy (87 blocks here), the
// new file of 111 + L blocks and N = L x 512 + 106,832 bytes, against the free bytes.
TEST_F(EarlyUpdate, SpaceCheckComparesBytesWithBytes) {
  Header120 h;
  h.VERSN = 1.5;
  const int need = 87 * 512 + 111 * 512 + 106832;
  struct Case {
    std::optional<std::uint64_t> free;
    bool fails;
    int result;
  };
  for (const Case c : {Case{need - 1, false, -20}, Case{need, false, 0}, Case{0, true, 0}}) {
    write120(h);
    const std::string before = support::read_all(srv());
    env.free_bytes = c.fails ? std::nullopt : c.free;
    env.free_space_fails = c.fails;
    EXPECT_EQ(bavupd(), c.result);
    if (c.result != 0) {
      EXPECT_EQ(support::read_all(srv()), before);
    }
  }
}

TEST_F(EarlyUpdate, WorkFilesInTheWorkFolder) {
  Header120 h;
  h.VERSN = 1.5;
  write120(h);
  support::write_all(work.file("BAPSYS.BAK"), "stale");
  ASSERT_EQ(bavupd(), 0);  // a stale new file is erased first
  EXPECT_TRUE(cnvtest::snapshot(work.path()).empty());

  write120(h);
  const std::string before = support::read_all(srv());
  support::write_all(work.file("OLDSRV.BAK"), "left by an earlier update");
  EXPECT_EQ(bavupd(), -12);
  EXPECT_EQ(support::read_all(srv()), before);
  EXPECT_EQ(support::read_all(work.file("OLDSRV.BAK")), "left by an earlier update");
}

}  // namespace
