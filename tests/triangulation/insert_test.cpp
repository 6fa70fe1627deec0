// Point insertion: frames, location, the split and the swaps.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "common/codec.h"
#include "triangulation/fixture.h"

namespace {

// Either direction counts. edge_code answers -1 where there is no such edge, 0 for a plain edge
// and the link code otherwise, so >= 0 accepts linked and unlinked edges alike.
bool joined(const tricheck::Snapshot& s, int a, int b) {
  return tricheck::edge_code(s, a, b) >= 0 || tricheck::edge_code(s, b, a) >= 0;
}

// Frame point p's position from the pool.
std::pair<double, double> frame_point(triangulation::TriangleStore& st, int p) {
  int slot = 0, buf = 0;
  // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
  // returning void. TMSEEK sets the slot, so it has to run before PTX and PTY are read.
  EXPECT_EQ(st.TMSEEK(1, 1, p, slot, buf), 0);
  return {st.PTX(slot), st.PTY(slot)};
}

TEST(TriangleInsert, FirstPointSetsTheOriginAndBuildsSixteenFrames) {
  trifix::Store s;
  s.new_file();
  ASSERT_EQ(s.add(1, 1000.0004, 2000.0006, 50.00006), 0);
  triangulation::FileState& f = s.store.file(1);
  // The origin and the stored position differ: y 2000.0006 is kept as 2000.001, while the origin
  // is 2000.0, which leaves the point 1 mm from it.
  EXPECT_EQ(f.TFORGX, 1000.0);
  EXPECT_EQ(f.TFORGY, 2000.0);
  EXPECT_EQ(f.TFNPT, 1);
  EXPECT_EQ(f.TFMXPT, 1);
  int model = 0, code = 0;
  std::int32_t attr = 0;
  double x = 0, y = 0, z = 0;
  ASSERT_EQ(s.store.TMGETP(1, 1, model, x, y, z, code, attr), 0);
  EXPECT_DOUBLE_EQ(x, 1000.0);
  EXPECT_DOUBLE_EQ(y, 2000.001);
  EXPECT_DOUBLE_EQ(z, 50.0001);
  EXPECT_EQ(attr, 64);
  EXPECT_EQ(f.TFEXT, (std::array<double, 6>{1000.0, 2000.001, 50.0001, 1000.0, 2000.001, 50.0001}));
  // The corners lie 50000 m either side of the first point's rounded position (1000.0, 2000.001),
  // clockwise from the south-west. All sixteen models get the same square.
  const std::pair<double, double> want[4] = {
      {-49000, -47999.999}, {-49000, 52000.001}, {51000, 52000.001}, {51000, -47999.999}};
  for (int m = 1; m <= 16; ++m) {
    for (int i = 0; i < 4; ++i) {
      // Model m owns frame points 1 - 4m to 4 - 4m: -3 to 0 for model 1, -7 to -4 for model 2,
      // down to -63 to -60 for model 16.
      auto [px, py] = frame_point(s.store, 1 - 4 * m + i);
      EXPECT_DOUBLE_EQ(px, want[i].first) << "model " << m << " corner " << i;
      EXPECT_DOUBLE_EQ(py, want[i].second) << "model " << m << " corner " << i;
    }
  }
  auto snap = s.snap();
  EXPECT_VALID(snap);
  // Model 2 has no points: its frame of two exterior triangles, 7 - 16 and 8 - 16.
  ASSERT_TRUE(snap.tris.count(-9) && snap.tris.count(-8));
  // Neighbour k lies across the edge from vertex k to the next one, and -199 means none. The
  // shared diagonal is -5 to -7, so it is edge 3 here and edge 2 (-7 to -5) in triangle -8.
  EXPECT_EQ(snap.tris[-9].v, (std::array<int, 3>{-7, -6, -5}));
  EXPECT_EQ(snap.tris[-9].nb, (std::array<int, 3>{-199, -199, -8}));
  EXPECT_EQ(snap.tris[-8].v, (std::array<int, 3>{-4, -7, -5}));
  EXPECT_EQ(snap.tris[-8].nb, (std::array<int, 3>{-199, -9, -199}));
  EXPECT_TRUE(snap.tris[-9].exterior && snap.tris[-8].exterior);
  // Point 1 split frame triangle -1 or 0 into triangles 1 and 2 and the rest of it.
  EXPECT_EQ(snap.tris.size(), 2u * 16 + 2);
  EXPECT_EQ(snap.tris[2].v[0], 1);

  // On disk, once flushed: the stored millimetres and tenths of millimetres.
  ASSERT_EQ(s.store.TMCLER(), 0);
  std::string raw = support::read_all(s.dir.file("T.TRI"));
  const auto* rec8 = reinterpret_cast<const std::uint8_t*>(raw.data()) + 7 * 1024;
  // Positions are stored relative to the origin: x is 1000.0 - 1000.0 = 0 and y is 2000.001 -
  // 2000.0 = 1 mm. The height is stored without an offset, 50.0001 m giving 500001 tenths of a
  // millimetre.
  EXPECT_EQ(common::get_i32(rec8, 0), 0);
  EXPECT_EQ(common::get_i32(rec8, 4), 1);
  EXPECT_EQ(common::get_i32(rec8, 8), 500001);
  const auto* rec7 = reinterpret_cast<const std::uint8_t*>(raw.data()) + 6 * 1024;
  EXPECT_EQ(common::get_u32(rec7, 736), 0u);  // frame points all in use
  // Point -3 is at position 13 of record 7: x -50000 m from the origin.
  EXPECT_EQ(common::get_i32(rec7, 12 * 12), -50000000);
}

TEST(TriangleInsert, FramesGrowUntilTheyAre25000BeyondAPoint) {
  struct Case {
    double x;
    double east;  // model frames' east side afterwards
  };
  // The first point puts the east side at 51000, and each enlargement makes the half width a tenth
  // larger: 50000, 55000, 60500. 20000 needs 45000, so nothing grows. 30000 needs 55000, so one
  // step to 56000 will do. 31000 needs 56000, which one step would only just reach, and a second
  // step to 61500 is expected.
  const Case cases[] = {{20000.0, 51000.0}, {30000.0, 56000.0}, {31000.0, 61500.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    trifix::Store s;
    s.new_file();
    ASSERT_EQ(s.add(1, 1000, 2000), 0);
    ASSERT_EQ(s.add(2, c.x, 2000), 0);
    // Only model 1 has points, yet the frames of the other models must grow with it, so the first,
    // a middle and the last model are sampled.
    for (int m : {1, 7, 16}) {
      EXPECT_NEAR(frame_point(s.store, 3 - 4 * m).first, c.east, 1e-6);
      // Growth is symmetric about the first point's x of 1000, so an east side of 56000 goes with
      // a west side of -54000.
      EXPECT_NEAR(frame_point(s.store, 1 - 4 * m).first, 2 * 1000 - c.east, 1e-6);
    }
    EXPECT_EQ(s.store.file(1).TFEXT[3], c.x);
    EXPECT_VALID(s.snap());
  }
}

TEST(TriangleInsert, DuplicatePositionIsRefusedWithThePointsNumber) {
  trifix::Store s;
  s.new_file();
  ASSERT_EQ(s.add(1, 1000, 2000), 0);
  ASSERT_EQ(s.add(2, 1010, 2000), 0);
  ASSERT_EQ(s.add(3, 1005, 2010), 0);
  int a = -1, b = -1, c = -1;
  // 1009.9996 and 2000.0004 round to 1010.000 and 2000.000, the stored position of point 2. The
  // comparison is therefore made on millimetres, and the first output carries the number of the
  // point already there.
  EXPECT_EQ(s.store.TMADDP(1, 4, 1, 1009.9996, 2000.0004, 99.0, 0, 64, a, b, c), 3);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(s.store.file(1).TFNPT, 3);
  EXPECT_EQ(s.store.file(1).TFMXPT, 3);
  EXPECT_EQ(s.store.file(1).TFEXT[5], 99.0);  // the height extent has already been taken
  int model = 0, code = 0;
  std::int32_t attr = 0;
  double x = 0, y = 0, z = 0;
  EXPECT_EQ(s.store.TMGETP(1, 4, model, x, y, z, code, attr), 1);
  // 0.6 mm away is another point.
  EXPECT_EQ(s.add(4, 1010.0006, 2000), 0);
  EXPECT_VALID(s.snap());
}

TEST(TriangleInsert, APointOnAnOrdinaryEdgeIsJoinedToTheFourVertices) {
  trifix::Store s;
  s.new_file();
  ASSERT_EQ(s.add(1, 0, 0), 0);
  ASSERT_EQ(s.add(2, 10, 0), 0);
  ASSERT_EQ(s.add(3, 10, 10), 0);
  ASSERT_EQ(s.add(4, 0, 10), 0);
  auto before = s.snap();
  const bool d13 = joined(before, 1, 3);
  // The four corners lie on one circle, so the Delaunay test allows either diagonal. The test
  // accepts whichever was built, as long as there is exactly one.
  ASSERT_NE(d13, joined(before, 2, 4));  // one diagonal
  // The centre lies on that diagonal, whichever it is, so the edge itself must be split and both
  // triangles beside it divided, leaving neither diagonal.
  ASSERT_EQ(s.add(5, 5, 5), 0);
  auto after = s.snap();
  EXPECT_VALID(after);
  EXPECT_EQ(tricheck::neighbours_of(after, 5), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(joined(after, 1, 3));
  EXPECT_FALSE(joined(after, 2, 4));
}

TEST(TriangleInsert, ThreePointsMakeTriangles1To6AndTriangle2KeepsPoint1First) {
  trifix::Store s;
  s.new_file();
  ASSERT_EQ(s.add(1, 0, 0), 0);
  ASSERT_EQ(s.add(2, 10, 0), 0);
  ASSERT_EQ(s.add(3, 3, 8), 0);
  auto snap = s.snap();
  EXPECT_VALID(snap);
  for (int t = 1; t <= 6; ++t) EXPECT_TRUE(snap.tris.count(t)) << t;
  // Each inserted point adds two triangles, so three points use up numbers 1 to 6 and no more.
  EXPECT_FALSE(snap.tris.count(7));
  EXPECT_EQ(snap.tris[2].v[0], 1);
  // Many more points around point 1: every swap keeps it first in triangle 2.
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int n = 4; n <= 150; ++n) {
    // Separate statements fix the order of the two draws. As arguments of one call they could be
    // evaluated in either order, giving different points.
    double y = u(rng);
    double x = u(rng);
    ASSERT_EQ(s.add(n, x, y), 0);
  }
  snap = s.snap();
  EXPECT_EQ(snap.tris[2].v[0], 1);
  EXPECT_VALID(snap);
}

TEST(TriangleInsert, ResultCodesOfRefusedInsertions) {
  trifix::Store s;
  s.new_file();
  ASSERT_EQ(s.add(1, 500, 500), 0);
  ASSERT_EQ(s.add(2, 510, 500), 0);
  int a = 0, b = 0, c = 0;
  auto& st = s.store;
  // 1 refuses a point number out of range, 2 a number already in use, -1 a file or model number
  // out of range, and -2 a file number in range that has no file bound to it.
  EXPECT_EQ(st.TMADDP(1, 0, 1, 1, 1, 0, 0, 0, a, b, c), 1);
  EXPECT_EQ(st.TMADDP(1, 32501, 1, 1, 1, 0, 0, 0, a, b, c), 1);
  EXPECT_EQ(st.TMADDP(1, 2, 1, 600, 600, 0, 0, 0, a, b, c), 2);
  EXPECT_EQ(st.TMADDP(0, 3, 1, 600, 600, 0, 0, 0, a, b, c), -1);
  EXPECT_EQ(st.TMADDP(5, 3, 1, 600, 600, 0, 0, 0, a, b, c), -1);
  EXPECT_EQ(st.TMADDP(1, 3, 0, 600, 600, 0, 0, 0, a, b, c), -1);
  EXPECT_EQ(st.TMADDP(1, 3, 17, 600, 600, 0, 0, 0, a, b, c), -1);
  EXPECT_EQ(st.TMADDP(3, 3, 1, 600, 600, 0, 0, 0, a, b, c), -2);
  EXPECT_EQ(st.file(1).TFNPT, 2);
}

// Heights come to tenths of a millimetre by the stored integers' rule, half added away from
// zero and then truncated: Z x 10000 = 0.49999999999999994 becomes one tenth, not 0.
TEST(TriangleInsert, HeightsRoundHalfAwayFromZero) {
  // In the first case adding 0.5 to 0.49999999999999994 gives exactly 1.0 in double arithmetic, so
  // truncation yields 1. A correctly rounding function such as std::round would yield 0. 0.0000499
  // gives 0.999 and truncates to 0.
  const struct {
    double z, stored;
  } cases[] = {{4.9999999999999996e-05, 0.0001},
               {-4.9999999999999996e-05, -0.0001},
               {0.00005, 0.0001},
               {-0.00005, -0.0001},
               {0.0000499, 0.0},
               {-1.2345, -1.2345}};
  trifix::Store s;
  s.new_file();
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // The y alternates between 50 and 0 so that the points do not all fall on one line.
    ASSERT_EQ(s.add(n, 100.0 * n, 50.0 * (n % 2), c.z), 0) << c.z;
  }
  // Flushing empties the store's records, so the heights below are read back from the stored
  // integers.
  ASSERT_EQ(s.store.TMCLER(), 0);
  n = 0;
  for (const auto& c : cases) {
    ++n;
    int model = 0, code = 0;
    std::int32_t attr = 0;
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(s.store.TMGETP(1, n, model, x, y, z, code, attr), 0);
    EXPECT_DOUBLE_EQ(z, c.stored) << c.z;
  }
}

// Positions the stored millimetres cannot hold are refused before anything changes, and the
// frames are never enlarged for them.
TEST(TriangleInsert, PositionsThatCannotBeStoredAreRefusedUnchanged) {
  trifix::Store s;
  s.new_file();
  ASSERT_EQ(s.add(1, 500, 500), 0);
  ASSERT_EQ(s.add(2, 510, 500), 0);
  auto before = s.snap();
  // A copy, taken to show that even the extents stay as they were. The refusal of a duplicate
  // differs: there the height extent has already been widened.
  const auto ext = s.store.file(1).TFEXT;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A height of 300000 m would be 3,000,000,000 tenths of a millimetre, beyond a signed 32-bit
  // integer. An offset of 2.0e6 m would still fit as millimetres, so the limit on positions is
  // tighter than the integer's own; 1.8e6 m is accepted below.
  const double bad[][3] = {{nan, 500, 0},  {500, inf, 0},         {500, 500, -inf},
                           {1e12, 500, 0}, {500 + 2.0e6, 500, 0}, {500, 500, 300000.0}};
  for (const auto& p : bad) {
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(s.store.TMADDP(1, 3, 1, p[0], p[1], p[2], 0, 0, a, b, c), -8) << p[0] << " " << p[1];
  }
  auto after = s.snap();
  EXPECT_EQ(s.store.file(1).TFEXT, ext);
  EXPECT_EQ(after.npt, 2);
  for (const auto& [n, pt] : before.points) {
    EXPECT_EQ(after.points[n].x, pt.x) << n;
    EXPECT_EQ(after.points[n].y, pt.y) << n;
  }
  // Far, but storable: the frames grow as often as needed and the model stays valid.
  EXPECT_EQ(s.add(3, 500 + 1.8e6, 500 - 1.8e6), 0);
  EXPECT_VALID(s.snap());
}

TEST(TriangleLocate, LocationCodes) {
  trifix::Store s;
  s.new_file();
  int none = -5;
  EXPECT_EQ(s.store.TMFNDT(1, 1, 5, 5, none), 1);  // no frames yet
  EXPECT_EQ(none, 0);
  ASSERT_EQ(s.add(1, 0, 0), 0);
  ASSERT_EQ(s.add(2, 10, 0), 0);
  ASSERT_EQ(s.add(3, 5, 10), 0);
  int T = 0;
  // Model 2 has only its frame: an exterior frame triangle.
  EXPECT_EQ(s.store.TMFNDT(1, 2, 5, 5, T), 2);
  EXPECT_TRUE(T == -9 || T == -8) << T;
  struct Case {
    double x, y;
    int kind;  // 0 inside, 1 vertex, 2 on edge, 3 near edge
    int a, b;  // the vertex (a) or the edge's ends
  };
  // The vertex case is 0.5 mm from point 2. The last case is only about 0.2 mm from edge 1-3
  // measured at right angles, yet it counts as near and not on, so the position is not rounded to
  // millimetres before the edge test.
  const Case cases[] = {{5, 3, 0, 0, 0},      {10.0003, -0.0004, 1, 2, 0}, {5, 0, 2, 1, 2},
                        {5, 0.0005, 3, 1, 2}, {7.5, 5, 2, 2, 3},           {2.5, 5.0004, 3, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
    int r = s.store.TMFNDT(1, 1, c.x, c.y, T);
    ASSERT_GE(r, 0);
    // TMFNDT leaves its findings in the store: the location code and the slot of the current
    // triangle. Both are read before any other call can move them.
    const int L = s.store.LOCCOD();
    const int cs = s.store.cache().CURSLT;
    EXPECT_EQ(s.store.cache().CURTRI, T);
    if (c.kind == 0) {
      EXPECT_EQ(L, 0);
    }
    if (c.kind == 1) {
      ASSERT_TRUE(L >= 1 && L <= 3) << L;
      EXPECT_EQ(s.store.TRVX(cs, L), c.a);
    }
    if (c.kind >= 2) {
      ASSERT_TRUE(c.kind == 2 ? (L >= 4 && L <= 6) : (L >= 7 && L <= 9)) << L;
      // Codes 4 to 6 and 7 to 9 both fold to edges 1 to 3: 5 gives 2 and 9 gives 3. Edge k runs
      // from vertex k to the next, wrapping from 3 to 1.
      const int k = (L - 1) % 3 + 1;
      const int v1 = s.store.TRVX(cs, k), v2 = s.store.TRVX(cs, k % 3 + 1);
      EXPECT_EQ(std::minmax(v1, v2), std::minmax(c.a, c.b));
    }
  }
}

// Each interior edge of the real points with its quadrilateral A -> B -> D -> C (the edge is
// B -> C, edge k of triangle t).
struct QuadEdge {
  int t, k, b, c;
  bool convex;
};
// An edge between two triangles that both pass the filter is listed twice, once from each side.
// The entries hold numbers and no references, so they outlive the snapshot, but a swap makes them
// stale.
std::vector<QuadEdge> quad_edges(const tricheck::Snapshot& snap) {
  std::vector<QuadEdge> out;
  auto turn = [](const tricheck::Point& p, const tricheck::Point& q, const tricheck::Point& r) {
    return (q.x - p.x) * (r.y - q.y) - (q.y - p.y) * (r.x - q.x);  // < 0: clockwise turn
  };
  for (const auto& [t, tr] : snap.tris) {
    // Numbers below 1 belong to frame points. Only t's own vertices are tested, so D, taken from
    // the neighbour, may still be a frame point.
    if (t < 1 || tr.v[0] < 1 || tr.v[1] < 1 || tr.v[2] < 1) continue;
    for (int k = 1; k <= 3; ++k) {
      const int u = tr.nb[k - 1];
      if (u < 1) continue;
      const auto& U = snap.tris.at(u);
      int j = 0;
      for (int q = 1; q <= 3; ++q) {
        // j is the neighbour's edge that leads back to t. It is needed to find D, the neighbour's
        // vertex opposite the shared edge, just as A is t's vertex opposite edge k.
        if (U.nb[q - 1] == t) j = q;
      }
      const auto& A = snap.points.at(tr.v[(k + 1) % 3]);
      const auto& B = snap.points.at(tr.v[k - 1]);
      const auto& C = snap.points.at(tr.v[k % 3]);
      const auto& D = snap.points.at(U.v[(j + 1) % 3]);
      // Only the corners at B and C need testing, since those at A and D are angles of a single
      // triangle and so below 180 degrees. A straight corner gives 0 and counts as not convex.
      out.push_back({t, k, tr.v[k - 1], tr.v[k % 3], turn(A, B, D) < 0 && turn(D, C, A) < 0});
    }
  }
  return out;
}

TEST(TriangleSwap, LinkEdgesAndNonConvexQuadrilateralsAreNeverSwapped) {
  trifix::Store s;
  s.new_file();
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(0, 100);
  for (int n = 1; n <= 120; ++n) {
    double y = u(rng);
    double x = u(rng);
    ASSERT_EQ(s.add(n, x, y), 0);
  }
  int non_convex = 0, link_tried = 0;
  // The list is built once for the whole loop. That holds because refused swaps and links set on
  // existing edges leave the triangles' numbers and edges unchanged.
  for (const QuadEdge& e : quad_edges(s.snap())) {
    int count = 0;
    if (!e.convex && non_convex < 5) {
      // TMSWAP takes an edge number but no triangle, so TMGTRI must first make e.t the current
      // one.
      ASSERT_GE(s.store.TMGTRI(1, e.t), 0);
      EXPECT_EQ(s.store.TMSWAP(1, 3, e.k, count), 0);
      ++non_convex;
    } else if (e.convex && link_tried < 3) {
      // Swapped in mode 3 if it were not a link.
      ASSERT_EQ(s.link(e.b, e.c, 9), 0);
      ASSERT_GE(s.store.TMGTRI(1, e.t), 0);
      EXPECT_EQ(s.store.TMSWAP(1, 3, e.k, count), 0);
      EXPECT_EQ(s.store.TMSWAP(1, 2, e.k, count), 0);
      ++link_tried;
    }
  }
  // These counts make sure that both branches really ran; without them a list lacking either kind
  // of edge would pass unnoticed.
  EXPECT_EQ(non_convex, 5);
  EXPECT_EQ(link_tried, 3);
  auto snap = s.snap();
  EXPECT_VALID(snap);
  // A convex quadrilateral in mode 3 is swapped whatever the Delaunay test says.
  for (int i = 0; i < 3; ++i) {
    for (const QuadEdge& e : quad_edges(snap)) {
      // Code 0 is a plain edge; this passes over the links set above, which mode 3 would refuse to
      // swap.
      if (!e.convex || tricheck::edge_code(snap, e.b, e.c) != 0) continue;
      ASSERT_GE(s.store.TMGTRI(1, e.t), 0);
      int count = 0;
      EXPECT_EQ(s.store.TMSWAP(1, 3, e.k, count), 1);
      // The swap changes the triangles, so the rest of the list no longer fits. The loop stops
      // here and the next round builds a new list from this snapshot.
      snap = s.snap();
      EXPECT_EQ(tricheck::edge_code(snap, e.b, e.c), -1);
      break;
    }
  }
  tricheck::Options o;
  // Swaps forced against the Delaunay test may leave edges that fail it, so only that check is
  // switched off and the others still apply.
  o.delaunay = false;
  auto faults = tricheck::check(snap, o);
  EXPECT_TRUE(faults.empty()) << tricheck::report(faults);
}

}  // namespace
