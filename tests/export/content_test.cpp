// The export's reading of a survey: link edges joined into break lines (ends, forks, rings,
// codes that meet), and the files it refuses as damaged, with the reason, before anything is
// built from their counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "environment/env.h"
#include "export/content.h"
#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "support/text_builder.h"

namespace {

using examination::TerrainLink;
using exporting::BreakLine;

// A line as a comparable value, whichever end it was walked from: code, then the points with
// the smaller end first (a ring: its smallest point first, in the smaller direction).
std::pair<int, std::vector<int>> canonical(const BreakLine& l) {
  std::vector<int> p = l.points;
  if (p.size() > 2 && p.front() == p.back()) {
    p.pop_back();
    std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());
    std::vector<int> r = p;
    std::reverse(r.begin() + 1, r.end());
    p = std::min(p, r);
    p.push_back(p.front());
  } else if (p.back() < p.front()) {
    std::reverse(p.begin(), p.end());
  }
  return {l.code, p};
}

TEST(ChainLinks, EdgesJoinIntoLinesAtPointsWhereTwoMeet) {
  struct Case {
    const char* what;
    std::vector<TerrainLink> links;
    std::vector<std::pair<int, std::vector<int>>> lines;
  };
  const std::vector<Case> cases = {
      {"one edge", {{0, 1, 5}}, {{5, {0, 1}}}},
      {"a chain stored out of order", {{2, 3, 5}, {0, 1, 5}, {1, 2, 5}}, {{5, {0, 1, 2, 3}}}},
      {"a fork ends three lines",
       {{0, 1, 5}, {1, 2, 5}, {1, 3, 5}},
       {{5, {0, 1}}, {5, {1, 2}}, {5, {1, 3}}}},
      {"a ring closes on its start", {{0, 1, 5}, {1, 2, 5}, {0, 2, 5}}, {{5, {0, 1, 2, 0}}}},
      {"two codes meeting at a point stay apart",
       {{0, 1, 5}, {1, 2, 7}, {2, 3, 7}},
       {{5, {0, 1}}, {7, {1, 2, 3}}}},
      {"an edge to no point of the model is left out", {{0, 1, 5}, {1, 9, 5}}, {{5, {0, 1}}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, std::vector<int>>> got;
    int edges = 0;
    for (const BreakLine& l : exporting::chain_links(c.links, 4)) {
      got.push_back(canonical(l));
      edges += static_cast<int>(l.points.size()) - 1;
    }
    std::sort(got.begin(), got.end());
    std::vector<std::pair<int, std::vector<int>>> want = c.lines;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
    int valid = 0;
    for (const TerrainLink& l : c.links) valid += l.a < 4 && l.b < 4 ? 1 : 0;
    EXPECT_EQ(edges, valid) << c.what;  // every edge in exactly one line
  }
}

// A 3.20 survey without a triangle file whose master or text file is then spoiled.
class DamagedContent : public ::testing::Test {
 protected:
  void SetUp() override {
    support::MasterFile m;
    m.header.VERSN = 3.2;
    m.header.NOBS = 2;
    support::write_master(dir_.file("S.SRV"), m);
    support::TextFile t;
    support::TextRecord a;
    a.lines = {"ONE", "TWO"};
    t.texts = {a};
    support::write_text_file(dir_.file("S.TRX"), t);
  }
  int read(std::string& why) {
    exporting::SurveyContent c;
    return exporting::read_content(environment::default_env(), dir_.file("S"), c, why);
  }
  support::TempDir dir_;
};

TEST_F(DamagedContent, ASoundSurveyIsRead) {
  std::string why;
  ASSERT_EQ(read(why), exporting::kContentRead) << why;
}

TEST_F(DamagedContent, EachSpoiledFileIsRefusedWithItsReason) {
  const std::string srv = support::read_all(dir_.file("S.SRV"));
  const std::string trx = support::read_all(dir_.file("S.TRX"));
  struct Case {
    const char* what;
    std::string srv, trx;
    std::string says;
  };
  std::string many_obs = srv;
  many_obs.resize(111 * 512);  // the observation blocks cut off
  support::MasterFile huge;
  huge.header.VERSN = 3.2;
  huge.header.NOBS = 40000;
  support::write_master(dir_.file("H.SRV"), huge.header);
  std::string broken_chain = trx;
  // The text's first line record pointed past the lines the header counts.
  broken_chain[512 + 440] = 9;  // block 2, TXFLN of text 1
  std::string counts_beyond = trx;
  counts_beyond[4] = 100;  // TXNREC 100: texts in blocks the file does not have
  const std::vector<Case> cases = {
      {"master cut in its header", srv.substr(0, 100), trx, "header record 1 is cut short"},
      {"observations beyond the file", many_obs, trx, "beyond the file (NOBS 2)"},
      {"an absurd observation count", support::read_all(dir_.file("H.SRV")), trx,
       "NOBS out of range"},
      {"not a master file", std::string(512, 'x'), trx, "not a master survey file"},
      {"a text's line chain broken", srv, broken_chain, "line chain of text 1 is broken"},
      {"text counts beyond the file", srv, counts_beyond, "header counts beyond the file"},
      {"text header cut short", srv, trx.substr(0, 8), "the header is cut short"},
  };
  for (const Case& c : cases) {
    support::write_all(dir_.file("S.SRV"), c.srv);
    support::write_all(dir_.file("S.TRX"), c.trx);
    std::string why;
    EXPECT_EQ(read(why), exporting::kContentDamaged) << c.what;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
  }
}

// Whatever bytes the master and text files hold, the reader answers one of its two results and
// a refusal says why; under the sanitizers, it reads nothing outside what it holds.
TEST_F(DamagedContent, AnyBytesGiveAResultNeverAFault) {
  support::MasterFile m;
  m.header.VERSN = 3.2;
  m.header.NOBS = 30;
  support::ObsRaw point;
  point.INDSOB = 32;
  for (int MO = 1; MO <= 30; ++MO) m.observation(MO, point);
  support::write_master(dir_.file("S.SRV"), m);
  const std::string srv = support::read_all(dir_.file("S.SRV"));
  const std::string trx = support::read_all(dir_.file("S.TRX"));
  std::mt19937 rng(27);
  for (int round = 0; round < 300; ++round) {
    std::string a = srv, b = trx;
    std::string& target = round % 2 == 0 ? a : b;
    // A few bytes changed where the counts and chains are, now and then the file cut.
    const std::size_t span = std::min<std::size_t>(target.size(), 2 * 512);
    for (int k = 0; k < 4; ++k) target[rng() % span] = static_cast<char>(rng());
    if (round % 7 == 0) target.resize(rng() % target.size());
    support::write_all(dir_.file("S.SRV"), a);
    support::write_all(dir_.file("S.TRX"), b);
    std::string why;
    const int r = read(why);
    ASSERT_TRUE(r == exporting::kContentRead || r == exporting::kContentDamaged) << round;
    if (r == exporting::kContentDamaged) {
      EXPECT_FALSE(why.empty()) << round;
    }
  }
}

}  // namespace
