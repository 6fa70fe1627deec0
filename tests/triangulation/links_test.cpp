// Break-line links: set, replace, remove, forced through the triangulation, obstructions; and
// the trimming of exterior triangles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "triangulation/fixture.h"

namespace {

// Sets, replaces, removes and obstructs break-line links through TMLINK, and checks when a thin
// boundary triangle becomes exterior. Several tests start from an uneven 6 x 6 grid and compare
// snapshots, result codes, obstructions and counts around a call. A link is seen from both sides
// of its edge, and TFLCNT[code - 1] counts the links of a code. Refused links must leave the
// triangulation exactly as it was, which the comparison of two snapshots proves.
bool same_structure(const tricheck::Snapshot& a, const tricheck::Snapshot& b) {
  if (a.tris.size() != b.tris.size()) return false;
  for (const auto& [t, tr] : a.tris) {
    auto it = b.tris.find(t);
    if (it == b.tris.end()) return false;
    const tricheck::Tri& u = it->second;
    if (tr.v != u.v || tr.nb != u.nb || tr.link != u.link || tr.exterior != u.exterior) {
      return false;
    }
  }
  return true;
}

// A 6 x 6 grid of points 10 m apart, slightly jittered so that no four are cocircular;
// point 6 i + j + 1 is column j of row i.
void grid(trifix::Store& s) {
  s.new_file();
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      const int n = 6 * i + j + 1;
      // Point 1 moves by 7 * 0.013 = 0.091 m in x and 5 * 0.017 = 0.085 m in y. An ASSERT failing
      // here ends grid alone, not the test that called it.
      ASSERT_EQ(s.add(n, 10.0 * j + 0.013 * ((n * 7) % 11), 10.0 * i + 0.017 * ((n * 5) % 13)), 0);
    }
  }
}

// Two points joined by an edge of the model.
std::pair<int, int> some_edge(const tricheck::Snapshot& snap) {
  // Relies on the grid having a triangle 30 whose first two vertices are inserted points; at()
  // throws if there is no such triangle.
  const tricheck::Tri& t = snap.tris.at(2 * 15);
  return {t.v[0], t.v[1]};
}

TEST(TriangleLink, SetReplaceAndRemoveOnAnExistingEdge) {
  trifix::Store s;
  grid(s);
  auto before = s.snap();
  auto [a, b] = some_edge(before);
  std::array<int, 3> ob{};
  int oc = -1;
  EXPECT_EQ(s.store.TMLINK(1, a, b, 12, ob, oc), 0);
  EXPECT_EQ(oc, 0);
  auto after = s.snap();
  EXPECT_EQ(tricheck::edge_code(after, a, b), 12);
  EXPECT_EQ(tricheck::edge_code(after, b, a), 12);
  EXPECT_EQ(s.store.file(1).TFLCNT[11], 1);
  for (const auto& [t, tr] : before.tris) {  // nothing swapped
    EXPECT_EQ(after.tris[t].v, tr.v);
    EXPECT_EQ(after.tris[t].nb, tr.nb);
  }
  EXPECT_VALID(after);

  // The same code again: 4 with that code, counts as they were.
  EXPECT_EQ(s.store.TMLINK(1, b, a, 12, ob, oc), 4);
  EXPECT_EQ(oc, 12);
  EXPECT_EQ(s.store.file(1).TFLCNT[11], 1);
  // Another code: 4 with the old one, one count moved.
  EXPECT_EQ(s.store.TMLINK(1, a, b, 200, ob, oc), 4);
  EXPECT_EQ(oc, 12);
  EXPECT_EQ(s.store.file(1).TFLCNT[11], 0);
  EXPECT_EQ(s.store.file(1).TFLCNT[199], 1);
  EXPECT_EQ(tricheck::edge_code(s.snap(), b, a), 200);
  // Removal: 4 with the removed code.
  EXPECT_EQ(s.store.TMLINK(1, a, b, 0, ob, oc), 4);
  EXPECT_EQ(oc, 200);
  EXPECT_EQ(s.store.file(1).TFLCNT[199], 0);
  auto removed = s.snap();
  EXPECT_EQ(tricheck::edge_code(removed, a, b), 0);
  EXPECT_VALID(removed);
  EXPECT_EQ(ob, (std::array<int, 3>{0, 0, 0}));
}

TEST(TriangleLink, RemovingWhereThereIsNoEdgeChangesNothing) {
  trifix::Store s;
  grid(s);
  auto before = s.snap();
  ASSERT_EQ(tricheck::edge_code(before, 1, 36), -1);
  std::array<int, 3> ob{};
  int oc = -1;
  // Code 0 asks for removal. Points 1 and 36 are opposite corners of the grid with no edge between
  // them, so the result is 0, not the 4 that reports a link found there.
  EXPECT_EQ(s.store.TMLINK(1, 1, 36, 0, ob, oc), 0);
  EXPECT_EQ(oc, 0);
  EXPECT_TRUE(same_structure(before, s.snap()));
}

TEST(TriangleLink, ArgumentResults) {
  trifix::Store s;
  grid(s);
  ASSERT_EQ(s.add(40, 25, 25, 0, 2), 0);  // model 2
  struct Case {
    int p1, p2, want;
  };
  // A point linked to itself is accepted and sets nothing. Result 1 blames the first point and 2
  // the second: 0 and 37 are not points of the grid, and -3 is a frame point. Points in different
  // models give 5 in either order.
  const Case cases[] = {{7, 7, 0},  {0, 8, 1},  {37, 8, 1}, {8, 37, 2},
                        {8, -3, 2}, {7, 40, 5}, {40, 7, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(s.link(c.p1, c.p2, 3), c.want) << c.p1 << "-" << c.p2;
  }
  EXPECT_EQ(s.link(1, 2, 3, 0), -1);
  EXPECT_EQ(s.link(1, 2, 3, 4), -2);
  EXPECT_EQ(s.store.file(1).TFLCNT[2], 0);
}

TEST(TriangleLink, ObstructedByAPointOnTheSegment) {
  trifix::Store s;
  s.new_file();
  ASSERT_EQ(s.add(1, 0, 0), 0);
  ASSERT_EQ(s.add(2, 30, 0.0004, 0, 1, 1, 7), 0);  // 0.4 mm off the segment, point code 7
  ASSERT_EQ(s.add(3, 60, 0), 0);
  ASSERT_EQ(s.add(4, 30, 20), 0);
  ASSERT_EQ(s.add(5, 30, -20), 0);
  ASSERT_EQ(s.add(6, 45, -10), 0);
  auto before = s.snap();
  std::array<int, 3> ob{};
  int oc = 0;
  EXPECT_EQ(s.store.TMLINK(1, 1, 3, 5, ob, oc), 3);
  // The first entry, 1, says a point is in the way and the second is its number; oc is that
  // point's own code, not a link code.
  EXPECT_EQ(ob, (std::array<int, 3>{1, 2, 0}));
  EXPECT_EQ(oc, 7);
  EXPECT_TRUE(same_structure(before, s.snap()));
  // A point beyond the end of the segment does not obstruct it.
  EXPECT_EQ(s.link(2, 3, 5), 0);
}

TEST(TriangleLink, ObstructedByACrossingLinkBeforeAnySwap) {
  trifix::Store s;
  grid(s);
  // Cell of points 8, 9, 14, 15: one of its diagonals is an edge; link it, then ask for the
  // other diagonal.
  auto snap = s.snap();
  int a = 8, b = 15, c = 9, d = 14;
  // If 8-15 is not an edge, the swaps make a-b the diagonal 9-14 and c-d the missing 8-15.
  if (tricheck::edge_code(snap, a, b) < 0 && tricheck::edge_code(snap, b, a) < 0) {
    std::swap(a, c);
    std::swap(b, d);
  }
  ASSERT_EQ(s.link(a, b, 21), 0);
  auto before = s.snap();
  std::array<int, 3> ob{};
  int oc = 0;
  EXPECT_EQ(s.store.TMLINK(1, c, d, 5, ob, oc), 3);
  // Kind 2 is a crossing link: the other two entries are its ends, in either order, and oc is its
  // code.
  EXPECT_EQ(ob[0], 2);
  EXPECT_EQ(std::minmax(ob[1], ob[2]), std::minmax(a, b));
  EXPECT_EQ(oc, 21);
  EXPECT_TRUE(same_structure(before, s.snap()));
  EXPECT_EQ(s.store.file(1).TFLCNT[4], 0);
}

TEST(TriangleLink, ForcedThroughManyTriangles) {
  trifix::Store s;
  s.new_file();
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0, 200);
  std::vector<std::pair<double, double>> pts;
  for (int n = 1; n <= 300; ++n) {
    double y = u(rng);
    double x = u(rng);
    pts.push_back({x, y});
    ASSERT_EQ(s.add(n, x, y), 0);
  }
  // The longest segments whose corridor holds no point close to them.
  int forced = 0;
  for (int a = 1; a <= 300 && forced < 4; ++a) {
    for (int b = a + 1; b <= 300 && forced < 4; ++b) {
      const double dx = pts[b - 1].first - pts[a - 1].first;
      const double dy = pts[b - 1].second - pts[a - 1].second;
      const double len = std::hypot(dx, dy);
      if (len < 120) continue;
      bool clear = true;
      for (int q = 1; q <= 300 && clear; ++q) {
        if (q == a || q == b) continue;
        const double px = pts[q - 1].first - pts[a - 1].first;
        const double py = pts[q - 1].second - pts[a - 1].second;
        // Distances along and across the segment: if b lies 120 m east of a, a point at (60, 0.03)
        // from a gives along 60 and off 0.03, so the pair is passed over.
        const double along = (px * dx + py * dy) / len;
        const double off = std::fabs(px * dy - py * dx) / len;
        if (along > -1 && along < len + 1 && off < 0.05) clear = false;
      }
      // The edge test comes last, so a snapshot is taken just for pairs with a clear corridor;
      // pairs already joined need no forcing.
      if (!clear || tricheck::edge_code(s.snap(), a, b) >= 0) continue;
      std::array<int, 3> ob{};
      int oc = 0;
      int r = s.store.TMLINK(1, a, b, 40 + forced, ob, oc);
      if (r == 3 && ob[0] == 2) continue;  // crosses one of the links just forced
      ASSERT_EQ(r, 0) << a << "-" << b << " obstruction " << ob[0] << " " << ob[1];
      auto snap = s.snap();
      EXPECT_EQ(tricheck::edge_code(snap, a, b), 40 + forced);
      EXPECT_VALID(snap);
      // Raised after a success alone, so the four links carry codes 40 to 43 once each, as the
      // counts below require.
      ++forced;
    }
  }
  EXPECT_EQ(forced, 4);
  for (int c = 40; c < 44; ++c) EXPECT_EQ(s.store.file(1).TFLCNT[c - 1], 1);
}

TEST(TriangleLink, APointOnALinkSplitsIt) {
  trifix::Store s;
  grid(s);
  auto [a, b] = some_edge(s.snap());
  ASSERT_EQ(s.link(a, b, 33), 0);
  auto snap = s.snap();
  // Copied, not referenced: snap is assigned again after the insertion, and these coordinates are
  // still needed to place point 51.
  const tricheck::Point pa = snap.points[a];
  const tricheck::Point pb = snap.points[b];
  int e1 = 0, e2 = 0, code = 0;
  ASSERT_EQ(
      s.store.TMADDP(1, 50, 1, (pa.x + pb.x) / 2, (pa.y + pb.y) / 2, 1.0, 0, 64, e1, e2, code), 4);
  EXPECT_EQ(std::minmax(e1, e2), std::minmax(a, b));
  EXPECT_EQ(code, 33);
  snap = s.snap();
  EXPECT_EQ(tricheck::edge_code(snap, a, 50), 33);
  EXPECT_EQ(tricheck::edge_code(snap, 50, b), 33);
  EXPECT_EQ(tricheck::edge_code(snap, a, b), -1);
  // The split turns one link of code 33 into two, so the count rises by one; the next split makes
  // it 3.
  EXPECT_EQ(s.store.file(1).TFLCNT[32], 2);
  EXPECT_VALID(snap);
  // A point near (0.5 mm off) a link counts as on it.
  const tricheck::Point p50 = snap.points[50];
  ASSERT_EQ(s.store.TMADDP(1, 51, 1, (pa.x + p50.x) / 2, (pa.y + p50.y) / 2 + 0.0005, 1.0, 0, 64,
                           e1, e2, code),
            4);
  EXPECT_EQ(std::minmax(e1, e2), std::minmax(a, 50));
  EXPECT_EQ(s.store.file(1).TFLCNT[32], 3);
  EXPECT_VALID(s.snap());
}

// A point inserted on a link splits it, and the two halves are set again once the point is in.
// Setting a half from the hub of a wheel of 24 spokes can turn around the hub through triangles
// the insertion never touched; numbered among 600 points scattered around, they lie in records
// of their own, which the store reads only then when its records were flushed and let go just
// before the insertion (the store writes records only when it flushes, so reads are what an
// insertion can meet failing). For a link along each spoke, each read of the insertion fails
// in turn: the insertion either fails or holds both halves of the link.
TEST(TriangleLink, AFailedReSetOfASplitLinkFailsTheInsertion) {
  constexpr int kScattered = 600, kSpokes = 24, kCode = 7;
  constexpr int kPoints = kScattered + kSpokes + 1;
  // The positions, numbered in a shuffled order: the hub, its rim, then the rest.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 300.0);
  std::vector<std::pair<double, double>> at = {{150.0, 150.0}};
  for (int i = 0; i < kSpokes; ++i) {
    const double w = 2.0 * 3.14159265358979 * (i + 0.3) / kSpokes;
    at.push_back({150.0 + 6.0 * std::cos(w), 150.0 + 6.0 * std::sin(w)});
  }
  while (static_cast<int>(at.size()) < kPoints) {
    const double x = u(rng), y = u(rng);
    if (std::hypot(x - 150.0, y - 150.0) > 20.0) at.push_back({x, y});
  }
  std::vector<int> number(kPoints);
  for (int i = 0; i < kPoints; ++i) number[i] = i + 1;
  std::shuffle(number.begin(), number.end(), rng);
  std::string model;
  {
    trifix::Store s;
    s.new_file();
    for (int i = 0; i < kPoints; ++i) ASSERT_EQ(s.add(number[i], at[i].first, at[i].second), 0);
    ASSERT_EQ(s.store.TMCLOS(1, 0), 0);
    model = support::read_all(s.dir.file("T.TRI"));
  }
  const int hub = number[0];
  int faulted = 0;
  for (int spoke = 1; spoke <= kSpokes; ++spoke) {
    const int rim = number[spoke];
    const double mx = (at[0].first + at[spoke].first) / 2;
    const double my = (at[0].second + at[spoke].second) / 2;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << "spoke " << spoke << ", read " << n);
      support::FaultEnv env(environment::default_env());
      trifix::Store s(env);
      support::write_all(s.dir.file("T.TRI"), model);
      ASSERT_EQ(s.files.open(15, s.dir.file("T.TRI"), environment::OpenStatus::kOld, 1024), 0);
      s.store.bind(1, 15);
      ASSERT_EQ(s.link(hub, rim, kCode), 0);
      // Flushed and emptied: every record is read again when it is first wanted.
      ASSERT_EQ(s.store.TMCLER(), 0);
      env.reset_counts();
      env.fail_read_at(n);
      int e1 = 0, e2 = 0, code = 0;
      const int r = s.store.TMADDP(1, kPoints + 1, 1, mx, my, 1.0, 0, 64, e1, e2, code);
      if (env.reads() < n) {
        EXPECT_EQ(r, 4) << "undisturbed";
        break;
      }
      ++faulted;
      if (r < 0) continue;
      EXPECT_EQ(r, 4);
      const tricheck::Snapshot after = s.snap();
      EXPECT_EQ(tricheck::edge_code(after, hub, kPoints + 1), kCode);
      EXPECT_EQ(tricheck::edge_code(after, kPoints + 1, rim), kCode);
    }
  }
  EXPECT_GT(faulted, 0) << "the insertions read records";
}

TEST(TriangleTrim, LongObtuseBoundaryTriangleIsExteriorUnlessItsLongEdgeIsALink) {
  trifix::Store s;
  s.new_file();
  ASSERT_EQ(s.add(1, 0, 0), 0);
  ASSERT_EQ(s.add(2, 100, 0), 0);
  // From point 3 the sides to 1 and 2 are (-50, -5) and (50, -5), with dot product -2500 + 25 =
  // -2475, so the angle facing the 100 m edge is obtuse.
  ASSERT_EQ(s.add(3, 50, 5), 0);
  auto real_triangle = [&](const tricheck::Snapshot& snap) {
    for (const auto& [t, tr] : snap.tris) {
      if (tr.v[0] > 0 && tr.v[1] > 0 && tr.v[2] > 0) return t;
    }
    return 0;
  };
  auto snap = s.snap();
  const int t = real_triangle(snap);
  ASSERT_NE(t, 0);
  EXPECT_TRUE(snap.tris[t].exterior);
  EXPECT_VALID(snap);
  ASSERT_EQ(s.link(1, 2, 4), 0);
  snap = s.snap();
  EXPECT_FALSE(snap.tris[t].exterior);
  EXPECT_VALID(snap);
  ASSERT_EQ(s.link(2, 1, 0), 4);
  snap = s.snap();
  EXPECT_TRUE(snap.tris[real_triangle(snap)].exterior);
  EXPECT_VALID(snap);
  // A triangle without an obtuse angle is interior.
  trifix::Store s2;
  s2.new_file();
  ASSERT_EQ(s2.add(1, 0, 0), 0);
  ASSERT_EQ(s2.add(2, 100, 0), 0);
  // Here the dot product at point 3 is -2500 + 6400 = 3900, so that angle is acute, as are the
  // other two.
  ASSERT_EQ(s2.add(3, 50, 80), 0);
  snap = s2.snap();
  EXPECT_FALSE(snap.tris[real_triangle(snap)].exterior);
  EXPECT_VALID(snap);
}

}  // namespace
