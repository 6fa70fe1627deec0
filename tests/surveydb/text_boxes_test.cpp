// Text boxes: BABOXR's parameters, BABOXT's layout and the extents it widens, BABOXL's leaders.

#include <cmath>

#include "text_fixture.h"

namespace sdbtest {
namespace {

using support::Leader;
using support::TextFile;
using Style = std::array<std::uint8_t, 32>;

constexpr double kPi = common::PI;
constexpr double kEps = 1e-9;

// Style record with bytes (numbered from 1) changed.
Style style_with(std::initializer_list<std::pair<int, int>> bytes) {
  Style s = support::default_box_style();
  for (auto [n, v] : bytes) s[static_cast<std::size_t>(n - 1)] = static_cast<std::uint8_t>(v);
  return s;
}

class BoxTest : public TextDbTest {
 protected:
  // Extents in memory; the header in the file must say the same.
  struct Extents {
    double xmn, ymn, xmx, ymx;
  };
  Extents extents() {
    const support::TextHeaderFields f = support::read_text_header(trx());
    EXPECT_EQ(f.TXXMN, hdr().TXXMN);
    EXPECT_EQ(f.TXYMX, hdr().TXYMX);
    return {hdr().TXXMN, hdr().TXYMN, hdr().TXXMX, hdr().TXYMX};
  }
  void expect_empty_extents() {
    const Extents e = extents();
    EXPECT_EQ(e.xmn, 9999999.0);
    EXPECT_EQ(e.ymn, 9999999.0);
    EXPECT_EQ(e.xmx, -999999.0);
    EXPECT_EQ(e.ymx, -999999.0);
  }
};

TEST_F(BoxTest, TwoLinesCentredOnTheReferencePoint) {
  TextFile f;
  f.texts.push_back(text({"AB", "ABCD"}, 1000.0, 2000.0));
  open_texts(f);
  ASSERT_EQ(db.BABOXT(-3, 1, 1, 0), 0);
  const surveydb::BoxWork& w = db.box_work();
  EXPECT_EQ(w.N, 2);
  EXPECT_EQ(w.L, 4);
  EXPECT_EQ(w.nboxes, 1);
  EXPECT_DOUBLE_EQ(w.scale, 5.0);
  EXPECT_DOUBLE_EQ(w.f, 1.0);
  const Extents e = extents();
  EXPECT_NEAR(e.xmx - e.xmn, 18.335, kEps);
  EXPECT_NEAR(e.ymx - e.ymn, 12.5, kEps);
  EXPECT_NEAR(e.xmn, 1000.0 - 18.335 / 2, kEps);
  EXPECT_NEAR(e.ymn, 2000.0 - 6.25, kEps);
  EXPECT_EQ(cur().TXCUR, 1);

  // A second text widens the extents; the first box stays inside them.
  ASSERT_EQ(db.close_slot(1), 0);
  f.texts.push_back(text({"X"}, 1100.0, 2000.0));
  open_texts(f);
  ASSERT_EQ(db.BABOXT(-3, 1, 1, 0), 0);
  ASSERT_EQ(db.BABOXT(-3, 1, 2, 0), 0);
  const Extents both = extents();
  EXPECT_NEAR(both.xmn, 1000.0 - 18.335 / 2, kEps);
  EXPECT_NEAR(both.xmx, 1100.0 + 0.667 * 5 / 2, kEps);
  EXPECT_NEAR(both.ymx, 2000.0 + 6.25, kEps);  // the taller box
}

TEST_F(BoxTest, AStyleOutsideTheCodesInUseIsCodeOne) {
  TextFile f;
  f.texts.push_back(text({"AB", "ABCD"}, 1000.0, 2000.0));
  f.texts[0].TXATT1 = 9;  // NCODES of type 4 is 3
  open_texts(f);
  ASSERT_EQ(db.BABOXT(-3, 1, 1, 0), 0);
  EXPECT_DOUBLE_EQ(db.box_work().f, 1.0);
  const Extents e = extents();
  EXPECT_NEAR(e.xmx - e.xmn, 18.335, kEps);
  EXPECT_NEAR(e.ymx - e.ymn, 12.5, kEps);
}

TEST_F(BoxTest, ATextWithoutAnAngleTakesTheSurveyRotation) {
  master.header.RHDR8 = kPi / 2;  // texts without an angle run at pi
  TextFile f;
  f.texts.push_back(text({"AB", "ABCD"}, 1000.0, 2000.0));
  f.texts[0].TXANG = 32000;
  open_texts(f);
  ASSERT_EQ(db.BABOXT(-3, 1, 1, 0), 0);
  EXPECT_NEAR(db.box_work().A, kPi, kEps);
  const Extents e = extents();
  EXPECT_NEAR(e.xmx - e.xmn, 12.5, kEps);  // turned a quarter
  EXPECT_NEAR(e.ymx - e.ymn, 18.335, kEps);
  EXPECT_NEAR(e.xmn, 1000.0 - 6.25, kEps);
}

TEST_F(BoxTest, TextsWithoutABoxAddNothing) {
  const std::string style = support::box_style_line(support::default_box_style());
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int TXATT1 = 1, TXATT2 = 18;
    int result = -1;
  };
  const Case cases[] = {
      {"flagged text", {"AB"}, 1, 146},
      {"no lines", {}},
      {"only parameter lines", {support::box_measures_line(10, 10, 500, 0), style}},
      {"only blank lines", {"   ", ""}},
      {"style of height 0", {"AB"}, 3},
      {"height fitted to a box of height 0",
       {support::box_measures_line(0, -999, 500, 0), support::box_style_line(style_with({{9, 3}})),
        "AB"}},
      {"height fitted to a box of width 0",
       {support::box_measures_line(-999, 0, 500, 0), support::box_style_line(style_with({{10, 3}})),
        "AB"}},
      {"own size of 0",
       {support::box_measures_line(-999, -999, 0, 0),
        support::box_style_line(style_with({{12, 1}})), "AB"}},
      {"fit without its measure",
       {support::box_measures_line(-999, -999, 500, 0),
        support::box_style_line(style_with({{9, 2}})), "AB"}},
      {"no fit mode", {support::box_style_line(style_with({{10, 0}})), "AB"}},
      {"character height factor below 0.01", {support::box_style_line(style_with({{1, 0}})), "AB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextFile f;
    f.texts.push_back(text(c.lines, 1000.0, 2000.0));
    f.texts[0].TXATT1 = c.TXATT1;
    f.texts[0].TXATT2 = c.TXATT2;
    open_texts(f);
    EXPECT_EQ(db.BABOXT(-3, 1, 1, 0), c.result);
    expect_empty_extents();
    EXPECT_EQ(cur().TXCUR, 1);
    ASSERT_EQ(db.close_slot(1), 0);
  }
}

TEST_F(BoxTest, CharactersTallerThan50000AreRefused) {
  master.header.TXSIZE = 80000.0;  // text scale 800
  TextFile f;
  f.texts.push_back(text({support::box_style_line(style_with({{1, 255}})), "AB"}, 10.0, 10.0));
  f.texts[0].TXATT1 = 2;  // height factor 2.55
  open_texts(f);
  EXPECT_EQ(db.BABOXT(-3, 1, 1, 0), -3);  // 25.5 x 2.55 x 800 = 52020
  expect_empty_extents();
  EXPECT_EQ(db.BABOXT(10, 1, 1, 0), 0);  // not a layout mode: nothing done
  EXPECT_EQ(db.BABOXT(0, 1, 1, 0), 0);
}

TEST_F(BoxTest, FitsScaleTheCharactersToTheBox) {
  struct Case {
    const char* what;
    int FV, FH;
    double height, width;  // box measures
    double xspan, yspan;   // of the extents
  };
  // "AB"/"ABCD": D = 3.667 character heights, 2.5 high with the default gaps.
  const Case cases[] = {
      {"height fitted", 3, 1, 25.0, -999, 3.667 * 10, 25.0},
      {"width fitted", 1, 3, -999, 73.34, 73.34, 2.5 * 20},
      {"both stretched", 2, 2, 25.0, 100.0, 100.0, 25.0},
      {"box wider than the text", 1, 1, -999, 100.0, 100.0, 12.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextFile f;
    f.texts.push_back(
        text({support::box_measures_line(c.height, c.width, 500, 0),
              support::box_style_line(style_with({{9, c.FV}, {10, c.FH}})), "AB", "ABCD"},
             0.0, 0.0));
    open_texts(f);
    ASSERT_EQ(db.BABOXT(-3, 1, 1, 0), 0);
    const Extents e = extents();
    EXPECT_NEAR(e.xmx - e.xmn, c.xspan, 1e-6);
    EXPECT_NEAR(e.ymx - e.ymn, c.yspan, 1e-6);
    ASSERT_EQ(db.close_slot(1), 0);
  }
}

TEST_F(BoxTest, TheSecondBoxRule) {
  struct Case {
    const char* what;
    int opt9, ISTYLE;
    Style style;
    int boxes, N;
  };
  const Case cases[] = {
      {"all conditions", 0, 0, style_with({{10, 6}, {13, 'x'}, {17, ' '}}), 2, 2},
      {"drawing style given, option 9 off", 0, 1, style_with({{10, 6}, {13, 'x'}, {17, ' '}}), 1,
       2},
      {"option 9 is 3", 3, 1, style_with({{10, 6}, {13, 'x'}, {17, ' '}}), 2, 2},
      {"byte 17 T", 0, 0, style_with({{10, 6}, {13, 'x'}}), 1, 2},
      {"leaders", 0, 0, style_with({{10, 6}, {13, 'x'}, {14, 1}, {17, ' '}}), 1, 2},
      {"width not checked", 0, 0, style_with({{10, 4}, {13, 'x'}, {17, ' '}}), 1, 2},
      {"N without byte 16", 0, 0, style_with({{10, 6}, {17, ' '}}), 1, 2},
      {"N with byte 16", 0, 0, style_with({{10, 6}, {16, 1}, {17, ' '}}), 2, 2},
      {"n with byte 14 = 2", 0, 0, style_with({{10, 6}, {13, 'n'}, {14, 2}, {17, ' '}}), 2, 2},
      {"t: a line more", 0, 0, style_with({{10, 6}, {13, 't'}, {17, ' '}}), 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextFile f;
    f.texts.push_back(text({support::box_measures_line(-999, 100, 500, 0),
                            support::box_style_line(c.style), "AB", "ABCD"},
                           1000.0, 2000.0));
    open_texts(f);
    db.master().IOPTLO[9] = c.opt9;
    ASSERT_EQ(db.BABOXR(-3, 1, 1, c.ISTYLE), 0);
    EXPECT_EQ(db.box_work().nboxes, c.boxes);
    EXPECT_EQ(db.box_work().N, c.N);
    ASSERT_EQ(db.close_slot(1), 0);
  }

  // The second box lies beside the reference point, half the spare width across.
  TextFile f;
  f.texts.push_back(
      text({support::box_measures_line(-999, 100, 500, 0),
            support::box_style_line(style_with({{10, 6}, {13, 'x'}, {17, ' '}})), "AB", "ABCD"},
           1000.0, 2000.0));
  open_texts(f);
  ASSERT_EQ(db.BABOXT(-3, 1, 1, 0), 0);
  const Extents e = extents();
  EXPECT_NEAR(e.xmn, 950.0, kEps);
  EXPECT_NEAR(e.xmx, 1000.0 + (100.0 - 18.335) / 2 + 18.335, kEps);
}

TEST_F(BoxTest, LeadersAreBroughtIntoCanonicalFormAndJoinTheirEnds) {
  const Style style = style_with({{14, 1}});
  TextFile f;
  f.texts.push_back(
      text({support::box_measures_line(-999, -999, 500, 0), support::box_style_line(style),
            support::leader_line({Leader{10, 3, 50000, -30000},  // free point
                                  Leader{5, 9, 2, 0},            // to text 2
                                  Leader{1, 2, 77, 0},           // no such text
                                  Leader{0, 4, 2, 0}}),          // unused
            "AB", "ABCD"},
           1000.0, 2000.0));
  f.texts.push_back(text({"FAR AWAY"}, 5000.0, 5000.0));
  open_texts(f);
  ASSERT_EQ(db.BABOXL(-3, 1, 1, 0), 0);
  EXPECT_EQ(cur().TXCUR, 1);
  const Extents e = extents();
  EXPECT_NEAR(e.xmn, 1000.0 - 18.335 / 2, kEps);     // the text's own box
  EXPECT_NEAR(e.ymn, 2000.0 - 30.0, kEps);           // the free point
  EXPECT_NEAR(e.xmx, 5000.0 + 7.667 * 5 / 2, kEps);  // text 2's box
  EXPECT_NEAR(e.ymx, 5000.0 + 2.5, kEps);
  const std::vector<std::string> lines = stored_lines(1);
  ASSERT_EQ(lines.size(), 5u);
  const std::array<Leader, 4> l = support::leaders_of(lines[2]);
  EXPECT_EQ(l[0].K, 13);
  EXPECT_EQ(l[0].T, 10);
  EXPECT_EQ(l[0].X, 50000);
  EXPECT_EQ(l[0].Y, -30000);
  EXPECT_EQ(l[1].K, 5);
  EXPECT_EQ(l[1].T, 9);
  EXPECT_EQ(l[2].K, 1);
  EXPECT_EQ(lines[3], padded("AB"));
}

TEST_F(BoxTest, LeaderCodesInTheirCanonicalForm) {
  struct Case {
    int K, T, K2, T2;
  };
  for (Case c : {Case{10, 3, 13, 10},
                 {10, 10, 10, 10},
                 {15, 3, 13, 15},
                 {3, 15, 3, 5},
                 {12, 14, 12, 14},
                 {4, 7, 4, 7}}) {
    SCOPED_TRACE(testing::Message() << c.K << "/" << c.T);
    TextFile f;
    f.texts.push_back(text({support::box_measures_line(-999, -999, 500, 0),
                            support::box_style_line(style_with({{14, 1}})),
                            support::leader_line({Leader{c.K, c.T, 1, 0}, {}, {}, {}}), "AB"}));
    open_texts(f);
    ASSERT_EQ(db.BABOXL(-5, 1, 1, 0), 0);
    const std::array<Leader, 4> l = support::leaders_of(stored_lines(1)[2]);
    EXPECT_EQ(l[0].K, c.K2);
    EXPECT_EQ(l[0].T, c.T2);
    ASSERT_EQ(db.close_slot(1), 0);
  }
}

TEST_F(BoxTest, LeadersNeedTheirStyleByteAndAnActingMode) {
  TextFile f;
  f.texts.push_back(text({support::box_measures_line(-999, -999, 500, 0),
                          support::box_style_line(support::default_box_style()),
                          support::leader_line({Leader{10, 3, 50000, 0}, {}, {}, {}}), "AB"},
                         1000.0, 2000.0));
  f.texts.push_back(text({"FLAGGED"}));
  f.texts[1].TXATT2 = 146;
  open_texts(f);
  const int writes = fault.writes();
  EXPECT_EQ(db.BABOXL(-3, 1, 1, 0), 0);  // byte 14 is 3: no leaders
  EXPECT_EQ(db.BABOXL(3, 1, 1, 0), 0);
  EXPECT_EQ(db.BABOXL(7, 1, 1, 0), 0);
  EXPECT_EQ(fault.writes(), writes);
  expect_empty_extents();
  EXPECT_EQ(db.BABOXL(-3, 1, 2, 0), -1);
  EXPECT_EQ(cur().TXCUR, 2);
  EXPECT_EQ(support::leaders_of(stored_lines(1)[2])[0].K, 10);
}

// The box routines pass over what the text routines report (BABOXT makes every failure -1,
// BABOXL goes on after a box that failed), so a write that fails inside them — a changed block
// written back while they read, a header write — may show in neither result. The slot's flush
// reports each one.
TEST_F(BoxTest, EveryWriteFailingInsideTheBoxRoutinesFailsTheFlush) {
  TextFile f;
  f.texts.push_back(
      text({support::box_measures_line(-999, -999, 500, 0),
            support::box_style_line(style_with({{14, 1}})),
            support::leader_line({Leader{10, 3, 50000, -30000},  // free point, not canonical
                                  Leader{5, 9, 22, 0},
                                  {},
                                  {}}),  // to text 22
            "AB", "ABCD"},
           1000.0, 2000.0));
  for (int k = 2; k <= 22; ++k) f.texts.push_back(text({"T"}, 10.0 * k, 0.0));
  // Text 22's line lies in another line block than text 1's leader line: reading it writes
  // the rewritten leader line back.
  ASSERT_EQ(support::resolved_header(f).TXNLIN, 26);

  struct Outcome {
    int baboxt = 0, baboxl = 0, flush = 0;
  };
  auto run = [&](int fail_at) {
    open_texts(f);
    // A change waiting in the cache when the box routines start (the text model leaves some).
    EXPECT_EQ(db.BATXTR(1, 21, 0), 0);
    cur().TXX = 777.0;
    EXPECT_EQ(db.BATXTW(1, 0), 0);
    fault.reset_counts();
    if (fail_at > 0) fault.fail_write_at(fail_at);
    Outcome o;
    o.baboxt = db.BABOXT(-3, 1, 1, 1);
    o.baboxl = db.BABOXL(-3, 1, 1, 1);
    o.flush = db.close_slot(1);
    return o;
  };

  const Outcome clean = run(0);
  const int writes = fault.writes();
  EXPECT_EQ(clean.baboxt, 0);
  EXPECT_EQ(clean.baboxl, 0);
  EXPECT_EQ(clean.flush, 0);
  EXPECT_DOUBLE_EQ(support::read_text_record(trx(), 21).TXX, 777.0);
  EXPECT_EQ(support::leaders_of(support::read_text_lines(trx(), 1)[2])[0].K, 13);
  EXPECT_NEAR(support::read_text_header(trx()).TXXMX, 1000.0 + 50.0, kEps);  // the free point
  ASSERT_GE(writes, 8);  // two write-backs and the header writes

  int unreported = 0;
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(testing::Message() << "write " << n);
    const Outcome o = run(n);
    EXPECT_EQ(o.flush, -6);
    if (o.baboxt == 0 && o.baboxl == 0) ++unreported;
  }
  EXPECT_GT(unreported, 0);  // failures that only the flush shows
}

// A read that fails inside the box routines may show in neither result either: a text or style
// that cannot be read is one without a box, a leader to a text that cannot be read is unused,
// and the extents or the leader codes come out otherwise without a word. Each one marks the
// slot; the flush clears the mark without failing (nothing is missing from the files).
TEST_F(BoxTest, EveryReadFailingInsideTheBoxRoutinesMarksTheSlot) {
  TextFile f;
  f.texts.push_back(
      text({support::box_measures_line(-999, -999, 500, 0),
            support::box_style_line(style_with({{14, 1}})),
            support::leader_line({Leader{10, 3, 50000, -30000},  // free point, not canonical
                                  Leader{5, 9, 22, 0},
                                  {},
                                  {}}),  // to text 22
            "AB", "ABCD"},
           1000.0, 2000.0));
  for (int k = 2; k <= 22; ++k) f.texts.push_back(text({"T"}, 10.0 * k, 0.0));

  struct Outcome {
    int baboxt = 0, baboxl = 0, flush = 0;
    bool marked = false;
    support::TextHeaderFields file;
    int K = 0;  // start code of the first leader, as stored
    bool same_files(const Outcome& o) const {
      return file.TXXMN == o.file.TXXMN && file.TXYMN == o.file.TXYMN &&
             file.TXXMX == o.file.TXXMX && file.TXYMX == o.file.TXYMX && K == o.K;
    }
  };
  auto run = [&](int fail_at) {
    open_texts(f);
    fault.reset_counts();
    if (fail_at > 0) fault.fail_read_at(fail_at);
    Outcome o;
    o.baboxt = db.BABOXT(-3, 1, 1, 1);
    o.baboxl = db.BABOXL(-3, 1, 1, 1);
    o.marked = db.read_failed(1);
    o.flush = db.close_slot(1);
    o.file = support::read_text_header(trx());
    o.K = support::leaders_of(support::read_text_lines(trx(), 1)[2])[0].K;
    return o;
  };

  const Outcome clean = run(0);
  const int reads = fault.reads();
  EXPECT_EQ(clean.baboxt, 0);
  EXPECT_EQ(clean.baboxl, 0);
  EXPECT_FALSE(clean.marked);
  EXPECT_EQ(clean.flush, 0);
  EXPECT_EQ(clean.K, 13);
  ASSERT_GE(reads, 4);  // the text, its lines, its style, the text its leader reaches

  int silent = 0;
  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE(testing::Message() << "read " << n);
    const Outcome o = run(n);
    EXPECT_TRUE(o.marked);
    EXPECT_EQ(o.flush, 0);
    if (o.baboxt == 0 && o.baboxl == 0 && !o.same_files(clean)) ++silent;
  }
  EXPECT_GT(silent, 0);  // failures that only the mark shows
}

}  // namespace
}  // namespace sdbtest
