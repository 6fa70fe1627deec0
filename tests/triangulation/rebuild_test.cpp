// The rebuild of a survey's triangle file: current-layout files updated in place, old-layout
// files triangulated afresh into the work folder's "BAPSYS.BAK" and renamed over the old one.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "common/codec.h"
#include "environment/system.h"
#include "support/forwarding_env.h"
#include "triangulation/fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Rebuild {
  Rebuild()
      : env(environment::default_env()),
        files(env),
        log(files),
        sys(env, files),
        store(files, log, sys) {}
  support::FaultEnv env;
  environment::FileLayer files;
  environment::ErrorLog log;
  environment::System sys;
  triangulation::TriangleStore store;
  support::TempDir survey;  // the survey's (staged) folder
  support::TempDir work;    // the work folder, elsewhere
  std::string base() const { return survey.file("WESTLEA"); }
  std::string tri() const { return base() + ".TRI"; }
  std::string bak() const { return work.file("BAPSYS.BAK"); }
  int run() {
    // A blank-padded name field: only the first NCHAR characters count.
    std::string field = base() + std::string(20, ' ');
    return store.TMVUPD(field, static_cast<int>(base().size()), 15, 98, work.path());
  }
  tricheck::Snapshot rebuilt(support::TriFile& f) {
    EXPECT_TRUE(support::read_tri_file(tri(), f));
    return tricheck::from_file(f);
  }
};

// Strings of points along six wiggly lines with break lines between consecutive points, and
// spot heights away from them: a small survey, points numbered 1..n.
void small_survey(std::vector<support::OldPoint>& pts, std::vector<support::OldLink>& links,
                  unsigned seed = 5) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 120.0);
  for (int s = 0; s < 6; ++s) {
    const int first = static_cast<int>(pts.size()) + 1;
    for (int i = 0; i < 30; ++i) {
      double x = 4.0 * i;
      pts.push_back({x, 10.0 + 20.0 * s + 3.0 * std::sin(x / 10.0 + s), 50.0 + s, 1 + s % 2});
      if (i > 0) links.push_back({first + i - 1, first + i, 1 + s % 2});
    }
  }
  while (pts.size() < 420) {
    double y = u(rng);
    double x = u(rng);
    bool near = false;
    for (int s = 0; s < 6; ++s)
      near = near || std::fabs(y - (10.0 + 20.0 * s + 3.0 * std::sin(x / 10.0 + s))) < 0.8;
    if (!near) pts.push_back({x, y, 40.0 + y / 10.0, 0});
  }
}

TEST(TriangleRebuild, NoTriangleFileIsMinusOne) {
  Rebuild t;
  EXPECT_EQ(t.run(), -1);
  EXPECT_FALSE(support::file_exists(t.bak()));
  EXPECT_FALSE(t.files.is_open(15));
  EXPECT_FALSE(t.files.is_open(98));
}

TEST(TriangleRebuild, OldFileIsTriangulatedWithItsLinksAndReplacesTheOldOne) {
  Rebuild t;
  std::vector<support::OldPoint> pts;
  std::vector<support::OldLink> links;
  small_survey(pts, links);
  support::OldTriFile old = support::make_old_tri(pts, links);
  old.title = "Brackwell Adler Partnership Triangulation System";
  ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
  ASSERT_EQ(t.run(), 0);
  EXPECT_FALSE(support::file_exists(t.bak()));
  EXPECT_FALSE(t.files.is_open(15));
  EXPECT_FALSE(t.files.is_open(98));

  support::TriFile f;
  auto snap = t.rebuilt(f);
  EXPECT_EQ(f.header.tag, "TRIANGLE");
  EXPECT_DOUBLE_EQ(f.header.version, 2.1);
  EXPECT_EQ(f.header.busy, 0);
  EXPECT_EQ(f.header.npt, 420);
  EXPECT_EQ(f.header.mxpt, 420);
  EXPECT_EQ(f.header.title, support::kTriangleTitle);
  EXPECT_VALID(snap);
  for (const support::OldLink& l : links) {
    EXPECT_EQ(tricheck::edge_code(snap, l.a, l.b) >= 0 ? tricheck::edge_code(snap, l.a, l.b)
                                                       : tricheck::edge_code(snap, l.b, l.a),
              l.code)
        << l.a << "-" << l.b;
  }
  EXPECT_EQ(f.header.lcnt[0] + f.header.lcnt[1], static_cast<int>(links.size()));
  // Old point n + 4 is new point n, with its code and attribute word 64.
  for (int n : {1, 5, 31, 420}) {
    const tricheck::Point& p = snap.points.at(n);
    EXPECT_NEAR(p.x, pts[n - 1].x, 0.0005) << n;
    EXPECT_NEAR(p.y, pts[n - 1].y, 0.0005) << n;
    EXPECT_EQ(p.code, pts[n - 1].code);
    EXPECT_EQ(p.attr, 64);
  }
  // The store holds the new file's header; the staged update binds the file and reads it.
  EXPECT_EQ(t.store.file(1).TFNPT, 420);
  EXPECT_EQ(t.store.file(1).TFCHAN, 0);
  ASSERT_EQ(t.files.open(15, t.tri(), environment::OpenStatus::kOld, 1024), 0);
  t.store.TMINIT(15);
  int npt = 0, mxpt = 0;
  std::array<double, 2> xr{}, yr{}, zr{};
  ASSERT_EQ(t.store.TMSTAT(1, npt, mxpt, xr, yr, zr), 0);
  EXPECT_EQ(npt, 420);
  EXPECT_DOUBLE_EQ(xr[0], 0.0);
  EXPECT_DOUBLE_EQ(zr[1], 55.0);
}

// A rebuilt file carries the current layout's title whatever the old file called itself: the
// update refuses a current-layout file with any other, so a second update of the rebuilt file
// takes it as it is.
TEST(TriangleRebuild, ARebuiltFileHasTheCurrentTitleAndPassesAnUpdate) {
  for (const std::string& title : {std::string("HILL FARM MODEL"), std::string(),
                                   std::string(48, '\0'), std::string(support::kTriangleTitle)}) {
    SCOPED_TRACE(title);
    Rebuild t;
    support::OldTriFile old = support::make_old_tri(
        {{100, 100, 10, 1}, {200, 100, 20, 2}, {150, 200, 30, 3}}, {{1, 2, 5}});
    old.title = title;
    ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
    ASSERT_EQ(t.run(), 0);
    support::TriFile f;
    ASSERT_TRUE(support::read_tri_file(t.tri(), f));
    EXPECT_EQ(f.header.title, support::kTriangleTitle);
    EXPECT_EQ(t.store.TFTITL(), support::kTriangleTitle);
    EXPECT_EQ(t.run(), 0) << "the rebuilt file updated as a current-layout file";
  }
}

// Old point 1 (slot 1 of record 2) is the old frame and never inserted; old point 9 (slot 1 of
// record 3) is new point 5, inserted in the first pass, before new point 1 (old point 5).
TEST(TriangleRebuild, FramePointSkippedAndFirstPassOrderAndDuplicateStopsTheRebuild) {
  Rebuild t;
  std::vector<support::OldPoint> pts;
  for (int i = 0; i < 12; ++i) pts.push_back({100.0 + 7 * (i % 4), 200.0 + 9 * (i / 4), 5.0, 3});
  pts[4] = {100.0004, 200.0003, 6.0, 3};  // new point 5 next to new point 1
  support::OldTriFile old = support::make_old_tri(pts, {});
  old.records[0].x[0] = kNaN;  // old point 1: would be refused if it were inserted
  ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
  const std::string before = support::read_all(t.tri());
  EXPECT_EQ(t.run(), -6);
  ASSERT_FALSE(t.log.lines().empty());
  // New point 1 is the one refused: point 5 was in first.
  EXPECT_EQ(t.log.lines().back(), "TMVUPD :      1     100.000     200.000       5.000    3    0");
  EXPECT_EQ(support::read_all(t.tri()), before);
  EXPECT_TRUE(support::file_exists(t.bak()));  // the incomplete work file stays

  // Without the duplicate the frame point is still skipped and the rebuild completes; the
  // stale work file goes first.
  pts[4] = {100.0, 250.0, 6.0, 3};
  old = support::make_old_tri(pts, {});
  old.records[0].x[0] = kNaN;
  ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
  EXPECT_EQ(t.run(), 0);
  support::TriFile f;
  auto snap = t.rebuilt(f);
  EXPECT_EQ(f.header.npt, 12);
  EXPECT_VALID(snap);
  EXPECT_FALSE(support::file_exists(t.bak()));
}

TEST(TriangleRebuild, PointsAboveTheHighestNumberAndDeletedSlotsAreSkipped) {
  Rebuild t;
  std::vector<support::OldPoint> pts;
  for (int i = 0; i < 40; ++i) pts.push_back({10.0 * (i % 7), 10.0 * (i / 7) + 0.1 * i, 1.0, 0});
  support::OldTriFile old = support::make_old_tri(pts, {{1, 2, 9}});
  old.n3 = 4 + 15;  // new points 16 on are not part of the model
  for (int n = 16; n <= 40; ++n) {
    const int o = n + 4;
    old.records[(o - 1) / 8].x[(o - 1) % 8] = kNaN;  // new 21 is a first-pass slot (old 25)
  }
  // New point 7 (old 11, record 3 slot 3) is deleted.
  old.records[1].free_points |= 1u << 2;
  old.records[1].x[2] = kNaN;
  ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
  ASSERT_EQ(t.run(), 0);
  support::TriFile f;
  auto snap = t.rebuilt(f);
  EXPECT_EQ(f.header.npt, 14);
  EXPECT_EQ(f.header.mxpt, 15);
  EXPECT_FALSE(snap.points.count(7));
  EXPECT_FALSE(snap.points.count(16));
  EXPECT_EQ(tricheck::edge_code(snap, 1, 2) + tricheck::edge_code(snap, 2, 1), 9 + 9);
  EXPECT_VALID(snap);
}

// The progress hook hears of every 256th point inserted and of the last, with the number of
// points the rebuild inserts in all (deleted slots and numbers above the highest left out).
TEST(TriangleRebuild, ProgressRisesToTheNumberOfPointsInserted) {
  std::vector<support::OldPoint> pts;
  std::vector<support::OldLink> links;
  small_survey(pts, links);
  for (int i = 0; i < 400; ++i) pts.push_back({130.0 + i % 20, 3.0 * (i / 20) + 0.01 * i, 1, 0});
  support::OldTriFile old = support::make_old_tri(pts, links);
  old.n3 = 4 + 810;                        // new points 811 on are not part of the model
  old.records[37].free_points |= 1u << 7;  // new point 300 (old 304), a spot height, is deleted
  old.records[37].x[7] = kNaN;
  Rebuild t;
  ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
  std::vector<std::pair<int, int>> calls;
  t.store.set_insert_progress(
      [&](int inserted, int total) { calls.emplace_back(inserted, total); });
  ASSERT_EQ(t.run(), 0);
  EXPECT_EQ(calls,
            (std::vector<std::pair<int, int>>{{256, 809}, {512, 809}, {768, 809}, {809, 809}}));
  support::TriFile f;
  EXPECT_VALID(t.rebuilt(f));
  EXPECT_EQ(f.header.npt, 809);
}

TEST(TriangleRebuild, ALinkThatCannotBeSetStopsTheRebuildWithItsMessage) {
  Rebuild t;
  std::vector<support::OldPoint> pts = {{0, 0, 0, 0}, {10, 0, 0, 0}, {10, 10, 0, 0}, {0, 10, 0, 0}};
  support::OldTriFile old = support::make_old_tri(pts, {{1, 3, 5}, {2, 4, 6}});
  ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
  const std::string before = support::read_all(t.tri());
  EXPECT_EQ(t.run(), -6);
  const std::string& line = t.log.lines().back();
  EXPECT_TRUE(line == "TMVUPD :      2     4     6     2     1     3     5" ||
              line == "TMVUPD :      2     4     6     2     3     1     5")
      << line;
  EXPECT_EQ(support::read_all(t.tri()), before);
}

TEST(TriangleRebuild, DamagedOrRefusedOldHeadersChangeNothing) {
  struct Case {
    const char* what;
    int n1, n2, n3, flag;
  };
  const Case cases[] = {
      {"no records", -1, 8, 12, 0},
      {"no points", 0, 0, 12, 0},
      {"update flag", 0, 8, 12, 1},
      {"more records than the file", 40, 8, 12, 0},
      {"more points than a file numbers", 0, 8, 32505, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rebuild t;
    std::vector<support::OldPoint> pts;
    for (int i = 0; i < 8; ++i) pts.push_back({1.0 * i, 2.0 * (i % 3), 0, 0});
    support::OldTriFile old = support::make_old_tri(pts, {});
    old.n1 = c.n1;
    old.n2 = c.n2;
    old.n3 = c.n3;
    old.flag = c.flag;
    ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
    const std::string before = support::read_all(t.tri());
    EXPECT_EQ(t.run(), -1);
    EXPECT_EQ(support::read_all(t.tri()), before);
    EXPECT_FALSE(support::file_exists(t.bak()));
  }
}

TEST(TriangleRebuild, NotEnoughFreeSpaceIsMinusTwenty) {
  Rebuild t;
  std::vector<support::OldPoint> pts = {{0, 0, 0, 0}, {10, 0, 0, 0}, {5, 8, 0, 0}};
  ASSERT_TRUE(support::write_old_tri_file(t.tri(), support::make_old_tri(pts, {})));
  const std::string before = support::read_all(t.tri());
  t.env.set_disk_full(true);
  EXPECT_EQ(t.run(), -20);
  t.env.set_disk_full(false);
  EXPECT_EQ(support::read_all(t.tri()), before);
  EXPECT_FALSE(support::file_exists(t.bak()));
  EXPECT_EQ(t.run(), 0);
}

// A failure anywhere on the way leaves the old file as it was.
TEST(TriangleRebuild, AFailedWriteReadOrRenameKeepsTheOldFile) {
  std::vector<support::OldPoint> pts;
  std::vector<support::OldLink> links;
  small_survey(pts, links, 8);
  const support::OldTriFile old = support::make_old_tri(pts, links);
  int writes = 0;
  {
    Rebuild t;
    ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
    t.env.reset_counts();
    ASSERT_EQ(t.run(), 0);
    writes = t.env.writes();
  }
  // The header's records one by one, the blocks in runs of consecutive records.
  ASSERT_GE(writes, 4);
  for (int at = 1; at <= writes; ++at) {
    SCOPED_TRACE(at);
    Rebuild t;
    ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
    const std::string before = support::read_all(t.tri());
    t.env.reset_counts();
    t.env.fail_write_at(at);
    EXPECT_LT(t.run(), 0);
    EXPECT_EQ(support::read_all(t.tri()), before);
  }
  // The old records are read pass by pass: a read that fails on the way stops the rebuild too.
  int reads = 0;
  {
    Rebuild t;
    ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
    t.env.reset_counts();
    ASSERT_EQ(t.run(), 0);
    reads = t.env.reads();
  }
  ASSERT_GE(reads, 4);  // the header, then the records once per pass
  for (int at = 1; at <= reads; ++at) {
    SCOPED_TRACE(at);
    Rebuild t;
    ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
    const std::string before = support::read_all(t.tri());
    t.env.reset_counts();
    t.env.fail_read_at(at);
    EXPECT_LT(t.run(), 0);
    EXPECT_EQ(support::read_all(t.tri()), before);
    EXPECT_FALSE(t.files.is_open(15));
    EXPECT_FALSE(t.files.is_open(98));
  }
  Rebuild t;
  ASSERT_TRUE(support::write_old_tri_file(t.tri(), old));
  const std::string before = support::read_all(t.tri());
  t.env.reset_counts();
  t.env.fail_rename_at(1);
  EXPECT_EQ(t.run(), -1);
  EXPECT_EQ(support::read_all(t.tri()), before);
  EXPECT_TRUE(support::file_exists(t.bak()));
}

// Current-layout files: a frame record and two data records with attribute words 0, 1 and 5.
support::TriFile current_layout(double version) {
  support::TriFile f;
  f.header.version = version;
  f.header.npt = 3;
  f.header.mxpt = 17;
  for (int r : {4, 5, 6, 7, 8, 9}) f.blocks[r] = support::TriBlock();
  f.blocks[4].attr[0] = 1;
  f.blocks[4].attr[1] = 5;
  f.blocks[8].attr = {0, 1, 5, 0, 1, 5, 2, 3, 64, 128, 0, 0, 0, 0, 0, 1};
  f.blocks[9].attr[0] = 1;
  f.blocks[9].x[0] = 123.456;
  return f;
}

// Counts below their minimum in either layout's header (record, point and highest point
// counts at offsets 16, 20 and 24 of record 1 in both): the rebuild refuses the file with -1
// before anything is written, and a current-layout file bound to the store answers -8.
TEST(TriangleRebuild, CountsBelowTheirMinimumAreADamagedHeader) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* what;
    double layout;  // 1.0 the old layout, else the current layout's version
    int offset;
    std::int32_t value;
  };
  const Case cases[] = {
      {"old, no records", 1.0, 16, 0},
      {"old, record count most negative", 1.0, 16, kMin},
      {"old, negative point count", 1.0, 20, -1},
      {"old, point count most negative", 1.0, 20, kMin},
      {"old, highest number inside the old frame", 1.0, 24, 3},
      {"old, highest number 0", 1.0, 24, 0},
      {"old, negative highest number", 1.0, 24, -1},
      {"old, highest number most negative", 1.0, 24, kMin},
      {"2.0, no records", 2.0, 16, 0},
      {"2.0, negative record count", 2.0, 16, -1},
      {"2.0, negative point count", 2.0, 20, -1},
      {"2.0, point count below the no-frames mark", 2.0, 20, -200},
      {"2.0, negative highest point", 2.0, 24, kMin},
      {"2.1, record count most negative", 2.1, 16, kMin},
      {"2.1, point count above the no-frames mark", 2.1, 20, -198},
      {"2.1, point count most negative", 2.1, 20, kMin},
      {"2.1, negative highest point", 2.1, 24, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rebuild t;
    const bool old_layout = c.layout == 1.0;
    if (old_layout) {
      std::vector<support::OldPoint> pts;
      for (int i = 0; i < 8; ++i) pts.push_back({1.0 * i, 2.0 * (i % 3), 0, 0});
      ASSERT_TRUE(support::write_old_tri_file(t.tri(), support::make_old_tri(pts, {})));
    } else {
      ASSERT_TRUE(support::write_tri_file(t.tri(), current_layout(c.layout)));
    }
    std::string raw = support::read_all(t.tri());
    std::uint8_t v[4];
    common::put_i32(v, 0, c.value);
    raw.replace(static_cast<std::size_t>(c.offset), 4, reinterpret_cast<char*>(v), 4);
    support::write_all(t.tri(), raw);

    EXPECT_EQ(t.run(), -1);
    EXPECT_EQ(support::read_all(t.tri()), raw);
    EXPECT_FALSE(support::file_exists(t.bak()));
    EXPECT_FALSE(t.files.is_open(15));
    EXPECT_FALSE(t.files.is_open(98));
    if (old_layout) continue;

    // The same header bound to the store, as the staged update binds it.
    ASSERT_EQ(t.files.open(15, t.tri(), environment::OpenStatus::kOld, 1024), 0);
    t.store.TMINIT(15);
    int npt = 0, mxpt = 0;
    std::array<double, 2> xr{}, yr{}, zr{};
    EXPECT_EQ(t.store.TMSTAT(1, npt, mxpt, xr, yr, zr), -8);
    int a = 0, b = 0, lc = 0;
    EXPECT_EQ(t.store.TMADDP(1, 30, 1, 5.0, 5.0, 0.0, 0, 64, a, b, lc), -8);
    EXPECT_EQ(t.store.TMCLOS(1, 0), 0);
    EXPECT_EQ(support::read_all(t.tri()), raw);
  }
}

TEST(TriangleRebuild, Version21AttributeWordsAreUpdatedInPlace) {
  Rebuild t;
  const support::TriFile in = current_layout(2.1);
  ASSERT_TRUE(support::write_tri_file(t.tri(), in));
  ASSERT_EQ(t.run(), 0);
  support::TriFile out;
  ASSERT_TRUE(support::read_tri_file(t.tri(), out));
  EXPECT_DOUBLE_EQ(out.header.version, 2.1);
  for (const auto& [r, b] : in.blocks) {
    for (int i = 0; i < 16; ++i) {
      const int a = b.attr[i];
      EXPECT_EQ(out.blocks[r].attr[i], a == 0 ? 64 : a == 1 ? 128 : a) << r << " " << i;
    }
  }
  EXPECT_DOUBLE_EQ(out.blocks[9].x[0], 123.456);
  EXPECT_FALSE(support::file_exists(t.bak()));
}

// A file changed in place counts as updated only once its close has succeeded (a close can
// report a write the system deferred); a result the update had already refused stays.
TEST(TriangleRebuild, AFailedCloseOfAFileUpdatedInPlaceIsMinusSeven) {
  struct FailingClose final : support::ForwardingEnv {
    using ForwardingEnv::ForwardingEnv;
    int close(int fd) override {
      const int r = ForwardingEnv::close(fd);
      return r != 0 ? r : EIO;
    }
  };
  for (const auto& [version, want] : {std::pair{2.1, -7}, std::pair{2.2, -1}}) {
    support::TempDir dir;
    const std::string base = dir.file("WESTLEA");
    ASSERT_TRUE(support::write_tri_file(base + ".TRI", current_layout(version)));
    FailingClose env(environment::default_env());
    environment::FileLayer files(env);
    environment::ErrorLog log(files);
    environment::System sys(env, files);
    triangulation::TriangleStore store(files, log, sys);
    EXPECT_EQ(store.TMVUPD(base, static_cast<int>(base.size()), 15, 98, dir.path()), want)
        << version;
    EXPECT_FALSE(files.is_open(15));
  }
}

TEST(TriangleRebuild, Version20GetsAttributeWord64EverywhereAndBecomes21) {
  Rebuild t;
  ASSERT_TRUE(support::write_tri_file(t.tri(), current_layout(2.0)));
  ASSERT_EQ(t.run(), 0);
  support::TriFile out;
  ASSERT_TRUE(support::read_tri_file(t.tri(), out));
  EXPECT_DOUBLE_EQ(out.header.version, 2.1);
  for (const auto& [r, b] : out.blocks) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b.attr[i], 64) << r << " " << i;
  }
  EXPECT_EQ(out.header.npt, 3);
}

TEST(TriangleRebuild, RefusedCurrentLayoutFilesAreLeftUnchanged) {
  struct Case {
    const char* what;
    double version;
    const char* title;
    int busy;
    int nrec;
  };
  const Case cases[] = {
      {"version 2.2", 2.2, support::kTriangleTitle, 0, 0},
      {"version 1.9", 1.9, support::kTriangleTitle, 0, 0},
      {"another title", 2.1, "Another Triangulation System", 0, 0},
      {"busy", 2.1, support::kTriangleTitle, 1, 0},
      {"no records", 2.1, support::kTriangleTitle, 0, -3},
      {"2.1, more records than the file", 2.1, support::kTriangleTitle, 0, 50},
      {"2.0, more records than the file", 2.0, support::kTriangleTitle, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rebuild t;
    support::TriFile f = current_layout(c.version);
    f.header.title = c.title;
    f.header.busy = c.busy;
    ASSERT_TRUE(support::write_tri_file(t.tri(), f));
    if (c.nrec != 0) {
      std::string raw = support::read_all(t.tri());
      std::uint8_t n[4];
      common::put_i32(n, 0, c.nrec);
      raw.replace(16, 4, reinterpret_cast<char*>(n), 4);
      support::write_all(t.tri(), raw);
    }
    const std::string before = support::read_all(t.tri());
    EXPECT_EQ(t.run(), -1);
    EXPECT_EQ(support::read_all(t.tri()), before);
  }
}

}  // namespace
