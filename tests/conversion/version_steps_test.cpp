// The chain on a survey of every version path, checked field by field in the converted files:
// the early update and the rebuild where they apply, observation mode 3 before 2.05, the
// usage counts and settings of 3.16, the chain repair of 3.16, the version written.

#include <cmath>

#include "common/codec.h"
#include "common/constants.h"
#include "fixture.h"
#include "surveys.h"

namespace {

using cnvtest::master;
using common::get_f64;
using common::get_i16;
using common::get_i32;
using common::get_text;
using support::ObsRaw;
using support::SrvBlock;
using support::SupRaw;

class Staged : public cnvtest::ConversionTest {
 protected:
  SrvBlock block(int n) { return support::read_block(srv(), n); }
  // Use count of type-4 code k (bytes 10 and 11 of its detail, high byte first).
  int use_count(int k) {
    const SrvBlock b = block(4);
    const int at = 320 + 12 * (k - 1);
    return b[at + 10] * 256 + b[at + 11];
  }
  ObsRaw observation(int MO) {
    return support::get_observation(block(112 + (MO - 1) / 21), (MO - 1) % 21);
  }
  // What the update to 3.16 sets, in the written header.
  void expect_316_settings(const std::array<int, 10>& P_before, double cx, double cy, double cz) {
    const SrvBlock h = block(1);
    const std::uint8_t* p = h.data();
    EXPECT_DOUBLE_EQ(get_f64(p, 8), 3.2);
    // Option pairs: high parts 3, 1, 1 for pairs 3 to 5 (files before 3.14 hold pairs 4 and 7
    // without the +1 of the packing, so those come back one higher).
    EXPECT_EQ(get_i32(p, 308 + 8), 3 * 16 + P_before[2] % 16);
    EXPECT_EQ(get_i32(p, 308 + 12), 16 + P_before[3] % 16 + 1);
    EXPECT_EQ(get_i32(p, 308 + 16), 16 + P_before[4] % 16);
    EXPECT_EQ(get_i32(p, 372), 0);  // NTEXT
    EXPECT_EQ(p[376], 'C');
    EXPECT_EQ(get_i32(p, 377), 10);
    EXPECT_EQ(p[381], 'A');
    EXPECT_EQ(get_i32(p, 382), 50);
    EXPECT_EQ(get_i32(p, 386), 20);
    EXPECT_EQ(get_i32(p, 390), 30);
    const SrvBlock r3 = block(3);
    const std::uint8_t* q = r3.data();
    EXPECT_EQ(get_i32(q, 0), 1);
    const int r3i[7] = {0, 1, 1, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(get_i32(q, 4 + 4 * i), r3i[i]) << i + 1;
    auto R = [&](int i) { return get_f64(q, 44 + 8 * (i - 1)); };
    EXPECT_DOUBLE_EQ(R(1), cx);
    EXPECT_DOUBLE_EQ(R(2), cy);
    EXPECT_DOUBLE_EQ(R(3), cz);
    EXPECT_DOUBLE_EQ(R(7), common::PI);
    EXPECT_DOUBLE_EQ(R(8), common::PI / 3);
    EXPECT_DOUBLE_EQ(R(9), 1000.0);
    EXPECT_DOUBLE_EQ(R(10), 20.0);
    EXPECT_DOUBLE_EQ(R(11), 0.0);
    EXPECT_DOUBLE_EQ(R(13), 25.0);
    EXPECT_DOUBLE_EQ(R(14), 1.0);
    EXPECT_DOUBLE_EQ(R(4), std::sin(common::PI) * std::sin(common::PI / 3) * 1000.0 + cx);
    EXPECT_DOUBLE_EQ(R(5), std::cos(common::PI) * std::sin(common::PI / 3) * 1000.0 + cy);
    EXPECT_DOUBLE_EQ(R(6), std::cos(common::PI / 3) * 1000.0 + cz);
    EXPECT_EQ(get_i32(q, 156), 15);
    EXPECT_DOUBLE_EQ(get_f64(q, 160), common::PI / 6);
  }
};

// 1.07 with an old triangle file: early update, rebuild, staged update, text file created.
TEST_F(Staged, Version107WithOldTriangleFile) {
  support::Header107 h;
  h.NOBS = 2;
  h.NSUPS = 1;
  h.text3 = "WESTLEA BYPASS" + std::string(26, ' ');
  support::OldMasterFile f;
  f.header = support::header_record_107(h);
  f.nobs = 2;
  f.first_observation_block = support::kFirstObservationBlock107;
  ObsRaw o;
  o.INDSOB = 'R';
  o.value3 = 7;
  f.observation(1, o);
  o.INDSOB = 'S';
  f.observation(2, o);
  support::write_old_master(srv(), f);
  support::write_old_tri_file(tri(), cnvtest::old_tri());

  ASSERT_EQ(bato33(), 0);
  // Options of the 1.07 file: all 0, so option 2 became 2 in the early update.
  expect_316_settings({0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 150.0, 150.0, 20.0);
  const SrvBlock h1 = block(1);
  EXPECT_EQ(get_text(h1.data(), 412, 40), h.text3);
  EXPECT_DOUBLE_EQ(get_f64(h1.data(), 452), 500.0);  // TXSIZE
  EXPECT_EQ(get_i32(h1.data(), 464), 1);             // IHDR7
  EXPECT_EQ(support::block_count(srv()), 112);
  EXPECT_EQ(observation(1).INDSOB, 65);
  EXPECT_EQ(observation(2).INDSOB, 67);
  EXPECT_EQ(observation(1).value3, 700);
  // Use counts: the header refers to code 1 twice (ICODB1, IHDR7) and code 2 twice (ICODB2).
  EXPECT_EQ(use_count(1), 2);
  EXPECT_EQ(use_count(2), 2);
  for (int k = 3; k <= 15; ++k) EXPECT_EQ(use_count(k), 0);

  support::TriFile t;
  ASSERT_TRUE(support::read_tri_file(tri(), t));
  EXPECT_DOUBLE_EQ(t.header.version, 2.1);
  EXPECT_EQ(t.header.npt, 3);
  EXPECT_EQ(t.header.busy, 0);
  const support::TextHeaderFields x = support::read_text_header(trx());
  EXPECT_EQ(x.TXNBLK, 2);
  EXPECT_EQ(x.TXNREC, 0);
  EXPECT_DOUBLE_EQ(x.TXXMN, 9999999.0);
  EXPECT_DOUBLE_EQ(x.TXXMX, -999999.0);
  EXPECT_TRUE(cnvtest::snapshot(cwd.path()).empty());
}

TEST_F(Staged, Versions120To144WithOldTriangleFiles) {
  for (const double v : {1.25, 1.44}) {
    SCOPED_TRACE(v);
    support::Header120 h;
    h.VERSN = v;
    h.NOBS = 1;
    support::OldMasterFile f;
    f.header = support::header_record_120(h);
    f.nobs = 1;
    ObsRaw o;
    o.INDSOB = 65;
    o.value3 = 3;
    f.observation(1, o);
    f.old_link(1, 0);
    support::write_old_master(srv(), f);
    support::write_old_tri_file(tri(), cnvtest::old_tri());
    ASSERT_EQ(bato33(), 0);
    EXPECT_DOUBLE_EQ(get_f64(block(1).data(), 8), 3.2);
    EXPECT_EQ(observation(1).value3, 300);
    EXPECT_EQ(observation(1).INDSOB, 65);
  }
}

TEST_F(Staged, Version160WithOldAnd20TriangleFiles) {
  support::write_master(srv(), master(1.6));
  support::write_old_tri_file(tri(), cnvtest::old_tri());
  ASSERT_EQ(bato33(), 0);
  support::TriFile t;
  ASSERT_TRUE(support::read_tri_file(tri(), t));
  EXPECT_DOUBLE_EQ(t.header.version, 2.1);
  EXPECT_EQ(t.header.npt, 3);
  expect_316_settings(support::HeaderFields{}.P, 150.0, 150.0, 20.0);

  // A 2.0 file gets attribute word 64 everywhere; its points then count for no style.
  std::remove(trx().c_str());
  support::write_master(srv(), master(1.6));
  support::write_tri_file(tri(), cnvtest::current_tri({{10, 20, 1, 2}, {30, 40, 3, 66}}, 2.0));
  ASSERT_EQ(bato33(), 0);
  ASSERT_TRUE(support::read_tri_file(tri(), t));
  EXPECT_DOUBLE_EQ(t.header.version, 2.1);
  EXPECT_EQ(t.blocks[8].attr[0], 64);
  EXPECT_EQ(t.blocks[8].attr[1], 64);
  EXPECT_EQ(use_count(2), 2);  // the header's references only
  expect_316_settings(support::HeaderFields{}.P, 20.0, 30.0, 2.0);
}

// Observation mode 3 before 2.05: the second value was stored 10,000 times larger.
TEST_F(Staged, Mode3ObservationsBefore205) {
  support::MasterFile m = master(2.04);
  m.header.IOBMOD = 3;
  m.header.NSUPS = 1;
  m.header.NOBS = 3;
  SupRaw s;
  s.NSOBS = 3;
  s.IFSTOB = 1;
  m.supplementary(1, s);
  ObsRaw o;
  o.INDSOB = 65;
  o.value1 = 123456789;
  o.value2 = 1500000000;  // 150,000 in mode 3: becomes 15
  o.value3 = 4242;
  o.NEXTOB = 2;
  m.observation(1, o);
  ObsRaw c;
  c.INDSOB = 32 + 1;  // coordinated: passed over
  c.value2 = 777;
  c.NEXTOB = 3;
  m.observation(2, c);
  ObsRaw n = o;
  n.value2 = -20000;
  n.NEXTOB = 0;
  m.observation(3, n);
  support::write_master(srv(), m);
  support::write_tri_file(tri(), cnvtest::current_tri({{1, 1, 1}}));
  ASSERT_EQ(bato33(), 0);
  EXPECT_EQ(observation(1).value2, 150000);
  EXPECT_EQ(observation(1).value1, 123456789);
  EXPECT_EQ(observation(1).value3, 4242);
  EXPECT_EQ(observation(2).value2, 777);
  EXPECT_EQ(observation(3).value2, -2);

  // From 2.05 on the values are left alone.
  std::remove(trx().c_str());
  m.header.VERSN = 2.05;
  support::write_master(srv(), m);
  ASSERT_EQ(bato33(), 0);
  EXPECT_EQ(observation(1).value2, 1500000000);

  // A value that is still out of range after the division stops the survey.
  std::remove(trx().c_str());
  m.header.VERSN = 2.04;
  o.value2 = 2147483647;  // 21.4748 after the division
  m.observation(1, o);
  support::write_master(srv(), m);
  const auto before = files();
  EXPECT_EQ(bato33(), -21);
  EXPECT_TRUE(files() == before);
}

// The update to 3.16 on a 2.05 survey: what counts for each type-4 code, the text set, the
// settings and header record 3.
TEST_F(Staged, UsageCountsAndTextSetOf316) {
  support::MasterFile m = master(2.05);
  m.header.NCODES = {3, 1, 0, 2};
  m.header.ICODB1 = {129, 0, 0, 0};  // 129 - 128 = code 1
  m.header.IHDR7 = 2;
  m.header.ICODB2 = {2, 7, 0, 0};  // 7 is no code of this survey: code 1
  m.header.R3I[7] = 88;            // R3I(8) is kept
  std::vector<std::uint8_t> d1(26, 0);
  d1[18] = 130;  // 130 - 128 = code 2
  m.code(1, 1, "AAAA", "", d1);
  d1[18] = 0;  // no code: code 1
  m.code(1, 2, "BBBB", "", d1);
  d1[18] = 2;
  m.code(1, 3, "    ", "", d1);  // a blank code is not counted
  std::vector<std::uint8_t> d2(16, 0);
  d2[8] = 2;
  m.code(2, 1, "CCCC", "", d2);
  support::write_master(srv(), m);
  // Points: low four bits 2 counts for code 2, 1 for code 1; 0 and 5 count for nothing. Point 2
  // is deleted; point 3, above the point count, is counted.
  support::TriFile t =
      cnvtest::current_tri({{100, 200, 10, 66}, {0, 0, 0, 66}, {300, 400, 30, 66}});
  t.header.npt = 2;
  t.blocks[8].free_points |= 2u;
  t.blocks[8].attr[0] = 65;
  support::TriBlock& b = t.blocks[8];
  b.x[1] = b.y[1] = b.z[1] = 0;
  t.header.ext = {100, 200, 10, 300, 400, 30};
  support::write_tri_file(tri(), t);
  support::TextFile x;
  x.texts.push_back(cnvtest::text(10, 10, {"ONE"}, 18, 2));
  x.texts.back().TXATT4 = 33;  // bit 0 of word 2
  x.texts.push_back(cnvtest::text(20, 20, {"TWO"}, 18, 20));
  x.texts.back().TXATT4 = 1;  // bit 0 of word 1
  x.texts.push_back(cnvtest::text(30, 30, {}, 18, 2));
  x.texts.back().TXATT4 = 5;  // no lines: passed over
  support::write_text_file(trx(), x);

  ASSERT_EQ(bato33(), 0);
  expect_316_settings(m.header.P, 200.0, 300.0, 20.0);
  EXPECT_EQ(get_i32(block(3).data(), 4 + 4 * 7), 88);
  // Code 1: ICODB1, ICODB2 byte 1, type-1 code 2, point 1, text 2's style 20; then the text
  // model gives text 2 style 1 and one more use.
  EXPECT_EQ(use_count(1), 6);
  // Code 2: IHDR7, ICODB2 byte 0, type-1 code 1, type-2 code 1, point 3, text 1.
  EXPECT_EQ(use_count(2), 6);
  const support::TextHeaderFields th = support::read_text_header(trx());
  EXPECT_EQ(th.TXHDI, (std::array<int, 8>{1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(support::read_text_record(trx(), 2).TXATT1, 1);
}

// 3.16 only: chains with an unlinked observation are repaired; the 3.16 step does not run.
TEST_F(Staged, ChainRepairOf316) {
  support::MasterFile m = master(3.16);
  m.header.NOBS = 6;
  m.header.NSUPS = 2;
  m.header.NTEXT = 1;
  m.header.BOXPC3 = 10;
  SupRaw s;
  s.NSOBS = 3;
  s.IFSTOB = 3;
  m.supplementary(1, s);
  s.SUPTYP = 'D';
  s.NSOBS = 2;
  s.IFSTOB = 1;
  m.supplementary(2, s);
  ObsRaw o;
  o.INDSOB = 65;
  o.NEXTOB = 0;
  m.observation(1, o);  // set-up 2 is of type D: its chain is not touched
  m.observation(2, o);
  o.NEXTOB = 4;
  m.observation(3, o);
  o.NEXTOB = 0;
  m.observation(4, o);  // unlinked: the chain 3, 4, 0 needs a third observation
  m.observation(5, o);
  support::write_master(srv(), m);
  support::write_tri_file(tri(), cnvtest::current_tri({{1, 1, 1}}));
  ASSERT_EQ(bato33(), 0);
  EXPECT_EQ(observation(3).NEXTOB, 4);
  EXPECT_EQ(observation(4).NEXTOB, 5);
  EXPECT_EQ(observation(5).NEXTOB, 0);
  EXPECT_EQ(observation(1).NEXTOB, 0);
  const SrvBlock h = block(1);
  EXPECT_DOUBLE_EQ(get_f64(h.data(), 8), 3.2);
  EXPECT_EQ(get_i32(h.data(), 372), 1);   // NTEXT in range stays
  EXPECT_EQ(get_i32(h.data(), 386), 10);  // no 3.16 settings
  EXPECT_EQ(get_i32(block(3).data(), 0), 0);
  EXPECT_EQ(use_count(1), 1);  // as built
}

// 3.17 to 3.19 get the text model only.
TEST_F(Staged, Version319GetsTheTextModelOnly) {
  support::MasterFile m = master(3.19);
  m.header.NTEXT = 40000;  // out of range: reset
  support::write_master(srv(), m);
  support::write_tri_file(tri(), cnvtest::current_tri({{1, 1, 1}}));
  support::TextFile x;
  x.texts.push_back(cnvtest::text(10, 10, {"ONE"}, 20));
  support::write_text_file(trx(), x);
  ASSERT_EQ(bato33(), 0);
  const SrvBlock h = block(1);
  EXPECT_DOUBLE_EQ(get_f64(h.data(), 8), 3.2);
  EXPECT_EQ(get_i32(h.data(), 372), 0);
  EXPECT_EQ(get_i32(block(3).data(), 0), 0);
  EXPECT_EQ(use_count(1), 1);
  EXPECT_EQ(support::read_text_record(trx(), 1).TXATT2, 18);
}

// Counts that cannot be true are refused with what they are, the survey untouched.
TEST_F(Staged, ImpossibleCountsAreInconsistentData) {
  support::MasterFile m = master(2.5);
  m.header.NSUPS = 300;
  support::write_master(srv(), m);
  support::write_tri_file(tri(), cnvtest::current_tri({{1, 1, 1}}));
  support::write_text_file(trx(), support::TextFile{});
  auto before = files();
  EXPECT_EQ(bato33(), -8);
  EXPECT_TRUE(files() == before);

  support::write_master(srv(), master(2.5));
  support::TextFile x;
  x.header.TXNBLK = 2;
  x.header.TXNREC = 500;  // more texts than the file holds
  support::write_text_file(trx(), x);
  before = files();
  EXPECT_EQ(bato33(), -8);
  EXPECT_TRUE(files() == before);
}

// BAV330 on its own: attaching the three files and reading what the steps need. Every
// ending leaves the slot's channels closed.
TEST_F(Staged, AttachingTheSurveyFiles) {
  auto bav330 = [&] {
    const std::string b = base();
    cnv().SRVVER = 2.5;
    const int r = cnv().BAV330(b, static_cast<int>(b.size()));
    for (int ch : {11, 15, 16}) EXPECT_FALSE(prog->files.is_open(ch)) << ch;
    EXPECT_EQ(db().NAOPEN(1), 0);
    return r;
  };
  EXPECT_EQ(bav330(), -51);
  support::write_master(srv(), master(2.5));
  EXPECT_EQ(bav330(), -53);
  support::write_tri_file(tri(), cnvtest::current_tri({{1, 1, 1}}));
  environment::default_env().make_dir(trx(), 0777);
  EXPECT_EQ(bav330(), -52);  // a folder where the text file should be
  environment::default_env().remove_dir(trx());
  fault.reset_counts();
  fault.fail_write_at(1);  // record 1 of the new text file
  EXPECT_EQ(bav330(), -6);
  support::write_text_file(trx(), support::TextFile{});
  ASSERT_EQ(prog->files.open(50, trx(), environment::OpenStatus::kOld, 512), 0);
  EXPECT_EQ(bav330(), -54);
  EXPECT_EQ(prog->files.close(50), 0);
  support::TriFile t = cnvtest::current_tri({{1, 1, 1}});
  t.header.tag = "TRIANGLX";
  support::write_tri_file(tri(), t);
  EXPECT_EQ(bav330(), -52);  // no statistics
  support::write_tri_file(tri(), cnvtest::current_tri({{1, 1, 1}}));
  support::MasterFile m = master(2.5);
  m.header.SRVTAG = "SURVEX  ";
  support::write_master(srv(), m);
  EXPECT_EQ(bav330(), -1);
  support::write_master(srv(), master(2.5));
  EXPECT_EQ(bav330(), 0);
}

}  // namespace
