// The conversion chain as the driver calls it: the result of every kind of survey, the surveys
// answered without a copy, the work files left in the current folder, and what a refused
// survey still gets.

#include "common/codec.h"
#include "fixture.h"
#include "surveys.h"

namespace {

using cnvtest::master;

class Chain : public cnvtest::ConversionTest {
 protected:
  void write_trx() { support::write_text_file(trx(), support::TextFile{}); }
  void write_tri() { support::write_tri_file(tri(), cnvtest::current_tri({{1, 2, 3}})); }
  bool staged() const {
    return support::file_exists(conversion::SurveyTransaction::stage_dir_of(base()));
  }
};

// Surveys the chain leaves alone are answered from a look at their files: nothing is copied
// or written.
TEST_F(Chain, SurveysLeftAloneAreNotCopied) {
  struct Case {
    double version;
    int result;
  };
  for (const Case c : {Case{1.06, 1}, Case{0.5, 1}, Case{3.2, 3}, Case{3.2001, 3}, Case{3.2002, 2},
                       Case{4.0, 2}}) {
    SCOPED_TRACE(c.version);
    support::write_master(srv(), master(c.version));
    write_tri();
    write_trx();
    const auto before = files();
    fault.reset_counts();
    EXPECT_EQ(bato33(), c.result);
    EXPECT_EQ(fault.writes(), 0);
    EXPECT_EQ(fault.renames(), 0);
    EXPECT_TRUE(files() == before);
  }
}

TEST_F(Chain, ARefusedSurveyStillGetsItsTextFile) {
  for (const double v : {1.06, 3.2, 3.2002}) {
    SCOPED_TRACE(v);
    support::write_master(srv(), master(v));
    write_tri();
    std::remove(trx().c_str());
    const std::string srv_before = support::read_all(srv());
    const std::string tri_before = support::read_all(tri());
    EXPECT_EQ(bato33(), v < 2 ? 1 : v < 3.2001 ? 3 : 2);
    EXPECT_EQ(support::read_all(srv()), srv_before);
    EXPECT_EQ(support::read_all(tri()), tri_before);
    const support::TextHeaderFields h = support::read_text_header(trx());
    EXPECT_EQ(h.TXNBLK, 2);
    EXPECT_EQ(h.TXNREC, 0);
    EXPECT_EQ(h.TXNLIN, 0);
    EXPECT_EQ(h.TXHDI, (std::array<int, 8>{}));
    EXPECT_DOUBLE_EQ(h.TXXMN, 9999999.0);
    EXPECT_DOUBLE_EQ(h.TXYMN, 9999999.0);
    EXPECT_DOUBLE_EQ(h.TXXMX, -999999.0);
    EXPECT_DOUBLE_EQ(h.TXYMX, -999999.0);
    EXPECT_EQ(support::block_count(trx()), 1);
    EXPECT_FALSE(staged());
  }
}

TEST_F(Chain, FailuresLeaveTheSurveyAsItWas) {
  struct Case {
    const char* what;
    double version;
    bool tag_ok, with_tri;
    int result;
  };
  for (const Case c : {Case{"wrong tag", 3.2, false, true, -1},
                       Case{"no triangle file, 3.20", 3.2, true, false, -53},
                       Case{"no triangle file, 2.05", 2.05, true, false, -53},
                       Case{"no triangle file, 1.60", 1.6, true, false, -1}}) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : {srv(), tri(), trx()}) std::remove(f.c_str());
    support::MasterFile m = master(c.version);
    if (!c.tag_ok) m.header.SRVTAG = "SURVEX  ";
    support::write_master(srv(), m);
    if (c.with_tri) write_tri();
    write_trx();
    const auto before = files();
    EXPECT_EQ(bato33(), c.result);
    EXPECT_TRUE(files() == before);
  }
  for (const std::string& f : {srv(), tri(), trx()}) std::remove(f.c_str());
  EXPECT_EQ(bato33(), -5);  // no master file
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(cnv().BATO33("", 0), -5);
}

// An "OLDSRV.BAK" in the current folder stops every survey of 1.07 to 1.59 before anything is
// copied; other versions go on. A stale "BAPSYS.BAK" there is erased.
TEST_F(Chain, WorkFilesLeftInTheCurrentFolder) {
  support::write_all(cwd.file("OLDSRV.BAK"), "another survey's old master");
  cnvtest::write_survey125(base());
  const auto before = files();
  fault.reset_counts();
  EXPECT_EQ(bato33(), -12);
  EXPECT_EQ(fault.writes(), 0);
  EXPECT_TRUE(files() == before);
  EXPECT_FALSE(staged());

  support::write_master(srv("N"), master(1.6));
  support::write_tri_file(tri("N"), cnvtest::current_tri({{1, 2, 3}}));
  EXPECT_EQ(bato33("N"), 0);
  EXPECT_EQ(support::read_all(cwd.file("OLDSRV.BAK")), "another survey's old master");

  std::remove(cwd.file("OLDSRV.BAK").c_str());
  support::write_all(cwd.file("BAPSYS.BAK"), "stale");
  EXPECT_EQ(bato33(), 0);
  EXPECT_FALSE(support::file_exists(cwd.file("BAPSYS.BAK")));
  EXPECT_TRUE(cnvtest::snapshot(cwd.path()).empty());
}

// A survey rebuilt and converted carries 3.20 everywhere: a second run finds nothing to do.
TEST_F(Chain, AConvertedSurveyIsNotConvertedAgain) {
  support::Header120 h;
  h.VERSN = 1.3;
  support::OldMasterFile f;
  f.header = support::header_record_120(h);
  support::write_old_master(srv(), f);
  support::write_old_tri_file(tri(), cnvtest::old_tri());
  ASSERT_EQ(bato33(), 0);
  const auto converted = files();
  EXPECT_DOUBLE_EQ(common::get_f64(support::read_block(srv(), 1).data(), 8), 3.2);
  support::TriFile t;
  ASSERT_TRUE(support::read_tri_file(tri(), t));
  EXPECT_EQ(t.header.title, support::kTriangleTitle);
  EXPECT_DOUBLE_EQ(t.header.version, 2.1);
  fault.reset_counts();
  EXPECT_EQ(bato33(), 3);
  EXPECT_EQ(fault.writes(), 0);
  EXPECT_TRUE(files() == converted);
}

}  // namespace
