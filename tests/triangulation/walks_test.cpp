// The location walk and the swap stack's quick test change nothing the store reads or writes:
//  - a walk that ends clear inside a triangle ends in that triangle from every start, which is
//    what lets TMFNDT keep the walk from a near start (the argument, then the test of it);
//  - a store whose walks start near the position gives the same results and files as one whose
//    walks all start at the model's last triangle;
//  - a pair already on the swap stack is found without searching it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "triangulation/fixture.h"

namespace {

// --- Swap stack --------------------------------------------------------------------------

TEST(TriangleSwapStack, APairAlreadyOnTheStackIsNotPushedAgain) {
  trifix::Store s;
  s.new_file();
  for (int n = 1; n <= 6; ++n) ASSERT_EQ(s.add(n, 10.0 * n + (n % 2) * 3, 5.0 * (n % 3)), 0);
  // A triangle with three neighbours.
  int T = 0, slot = 0, buf = 0;
  for (int t = 1; t <= 12 && T == 0; ++t) {
    ASSERT_EQ(s.store.TMSEEK(1, 2, t, slot, buf), 0);
    if (s.store.triangle_free(buf, t)) continue;
    bool all = true;
    for (int k = 1; k <= 3; ++k) all = all && s.store.TRNB(slot, k) >= -121;
    if (all) T = t;
  }
  ASSERT_NE(T, 0);
  const auto& stack = s.store.SWPSTK();
  int count = 0;
  EXPECT_EQ(s.store.TMSWP1(count, T, 1, slot), 0);
  EXPECT_EQ(s.store.TMSWP1(count, T, 2, slot), 0);
  EXPECT_EQ(s.store.TMSWP1(count, T, 1, slot), 0);
  EXPECT_EQ(s.store.TMSWP1(count, T, 2, slot), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(s.store.TMSWP1(count, T, 3, slot), 0);
  EXPECT_EQ(count, 3);
  // Taken off the stack, a pair goes on again; one still below the count does not.
  count = 1;
  EXPECT_EQ(s.store.TMSWP1(count, T, 3, slot), 0);
  EXPECT_EQ(s.store.TMSWP1(count, T, 1, slot), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(stack[1], std::make_pair(T, 3));
  // A count the caller sets above the pushes made since takes in the older entries: (T, 3) is
  // at 1 and 2, (T, 2) nowhere.
  count = 3;
  EXPECT_EQ(s.store.TMSWP1(count, T, 3, slot), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(s.store.TMSWP1(count, T, 2, slot), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(stack[3], std::make_pair(T, 2));
  EXPECT_EQ(s.store.TMSWP1(count, T, 2, slot), 0);
  EXPECT_EQ(s.store.TMSWP1(count, T, 1, slot), 0);
  EXPECT_EQ(count, 4);
  // A full stack takes nothing more.
  count = triangulation::kStackSize;
  EXPECT_EQ(s.store.TMSWP1(count, T, 1, slot), 0);
  EXPECT_EQ(count, triangulation::kStackSize);
}

struct Op {
  enum Kind { kPoint, kLink, kFlush } kind = kPoint;
  int n = 0;
  double x = 0, y = 0;
  int model = 1;
  int b = 0, code = 0;
};

std::vector<std::array<double, 2>> random_xy(int n, unsigned seed, double size) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, size);
  std::vector<std::array<double, 2>> out;
  for (int i = 0; i < n; ++i) {
    const double x = 5000 + u(rng);
    out.push_back({x, 7000 + u(rng)});
  }
  return out;
}

std::vector<Op> points(const std::vector<std::array<double, 2>>& xy, int first = 1) {
  std::vector<Op> ops;
  for (std::size_t i = 0; i < xy.size(); ++i) {
    ops.push_back({Op::kPoint, first + static_cast<int>(i), xy[i][0], xy[i][1]});
  }
  return ops;
}

struct Shape {
  const char* name;
  std::vector<Op> ops;
  bool near_starts;  // the walk is expected to start near the position often
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  out.push_back({"random", points(random_xy(1200, 1, 500)), true});
  {
    std::vector<std::array<double, 2>> grid;
    for (int i = 0; i < 30; ++i) {
      for (int j = 0; j < 30; ++j) grid.push_back({300.0 + 0.3 * j, 400.0 + 0.3 * i});
    }
    out.push_back({"grid in rows", points(grid), false});
    std::mt19937 rng(2);
    std::shuffle(grid.begin(), grid.end(), rng);
    out.push_back({"grid shuffled", points(grid), true});
  }
  {
    std::vector<std::array<double, 2>> line;
    for (int i = 0; i < 120; ++i) line.push_back({100.0 + 0.37 * i, 200.0 + 0.74 * i});
    for (int i = 0; i < 120; ++i) line.push_back({100.0 + 0.5 * i, 230.0});
    for (int i = 0; i < 80; ++i) line.push_back({130.0, 180.0 + 0.9 * i});
    std::mt19937 rng(3);
    std::shuffle(line.begin(), line.end(), rng);
    out.push_back({"collinear", points(line), false});
  }
  {
    // Repeated positions (refused), positions within a millimetre of points, midpoints of
    // edges and points near them.
    auto xy = random_xy(1000, 4, 400);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> off(-0.001, 0.001);
    for (std::size_t i = 250; i < xy.size(); ++i) {
      const auto a = xy[rng() % 250], b = xy[rng() % 250];
      switch (i % 4) {
        case 0:
          xy[i] = a;
          break;
        case 1:
          xy[i] = {a[0] + off(rng) / 3, a[1] + off(rng) / 3};
          break;
        case 2:
          xy[i] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
          break;
        default:
          xy[i] = {(a[0] + b[0]) / 2 + off(rng), (a[1] + b[1]) / 2};
      }
    }
    out.push_back({"on points and edges", points(xy), true});
  }
  {
    // Point numbers in no order, some far apart: the file grows by several records at once.
    auto xy = random_xy(1000, 6, 500);
    std::vector<int> numbers(8000);
    for (int i = 0; i < 8000; ++i) numbers[i] = i + 1;
    std::mt19937 rng(7);
    std::shuffle(numbers.begin(), numbers.end(), rng);
    std::vector<Op> ops = points(xy);
    for (std::size_t i = 0; i < ops.size(); ++i) ops[i].n = numbers[i];
    out.push_back({"numbers in no order", ops, true});
  }
  {
    // Links between near points, flushes, then more points, some on the links.
    auto xy = random_xy(700, 8, 300);
    std::vector<Op> ops = points(xy);
    std::mt19937 rng(9);
    for (int i = 0; i < 250; ++i) {
      const int a = 1 + static_cast<int>(rng() % 700);
      int best = 0;
      double bd = 1e300;
      for (int q = 1; q <= 700; ++q) {
        const double d = std::hypot(xy[q - 1][0] - xy[a - 1][0], xy[q - 1][1] - xy[a - 1][1]);
        if (q != a && d < bd) {
          bd = d;
          best = q;
        }
      }
      ops.push_back({Op::kLink, a, 0, 0, 1, best, 1 + i % 5});
      if (i % 100 == 99) ops.push_back({Op::kFlush});
      if (i % 2 == 0) {
        const auto& pa = xy[a - 1];
        const auto& pb = xy[best - 1];
        xy.push_back({(pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2});
      }
    }
    auto more = random_xy(300, 10, 300);
    xy.insert(xy.end(), more.begin(), more.end());
    std::vector<std::array<double, 2>> tail(xy.begin() + 700, xy.end());
    for (const Op& op : points(tail, 701)) ops.push_back(op);
    out.push_back({"links then points", ops, true});
  }
  {
    // Three models sharing the area.
    std::vector<Op> ops = points(random_xy(900, 11, 300));
    for (std::size_t i = 0; i < ops.size(); ++i) ops[i].model = 1 + static_cast<int>(i % 3) * 7;
    out.push_back({"three models", ops, true});
  }
  return out;
}

struct Outcome {
  int r = 0, a = 0, b = 0, c = 0, loccod = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome apply(trifix::Store& s, const Op& op) {
  Outcome o;
  if (op.kind == Op::kPoint) {
    o.r = s.store.TMADDP(1, op.n, op.model, op.x, op.y, 1.0, 0, 64, o.a, o.b, o.c);
  } else if (op.kind == Op::kLink) {
    std::array<int, 3> ob{};
    o.r = s.store.TMLINK(1, op.n, op.b, op.code, ob, o.c);
    o.a = ob[0] * 100000 + ob[1];
    o.b = ob[2];
  } else {
    o.r = s.store.TMCLER();
  }
  o.loccod = s.store.LOCCOD();
  return o;
}

// The walk from any start ends, when it ends, in the triangle a position lies clear inside
// (every edge line at least 0.00075 away on the inner side, location code 0):
//  - The triangles of a model do not overlap, so no other triangle holds that position.
//  - A walk ends in a triangle T' only where every edge with the position outside it (d < 0)
//    is skipped: it is the edge just crossed, or the line from T''s centroid to the position
//    passes beyond one of its ends (cross products beyond 0.01). If T' does not hold the
//    position, that line leaves T' through an edge with the position beyond it, and the
//    edge's ends lie on either side of the line, so that edge is crossed unless it is the edge
//    just crossed the other way. That edge was crossed because the position lay on T''s side
//    of it: the same distance seen from T' has the other sign, and both are negative only
//    when the position lies on the edge line within rounding, never 0.00075 clear of it.
//  - What the walk returns and leaves behind depends on that last triangle alone: the result
//    and location code come from its edges, vertices and exterior bit, the cache holds it, and
//    its TMGTRI sets the model's TFLAST to it.
// So the walk from a near start can stand in for the walk from TFLAST whenever it ends clear
// inside. The test walks to positions of several kinds of models (among them links, where the
// triangulation is not Delaunay) from many starts, each made the model's TFLAST.
TEST(TriangleWalk, AWalkThatEndsClearInsideATriangleEndsThereFromEveryStart) {
  int clear_positions = 0;
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    trifix::Store s;
    s.new_file();
    s.store.set_walk_shortcut(false);
    for (const Op& op : shape.ops) apply(s, op);
    const tricheck::Snapshot snap = s.snap();
    // Starts: triangles of every kind in the first model, frame and exterior ones among them.
    std::vector<int> starts;
    int k = 0;
    for (const auto& [t, tri] : snap.tris) {
      if (snap.points.at(tri.v[0]).model == 1 && k++ % 23 == 0) starts.push_back(t);
    }
    ASSERT_GT(starts.size(), 10u);
    std::vector<std::array<double, 2>> where = random_xy(150, 21, 600);
    for (const auto& [t, tri] : snap.tris) {
      // Centroids and points just inside edges of some triangles.
      if (t % 37 != 0 || tri.v[0] <= 0 || tri.v[1] <= 0 || tri.v[2] <= 0) continue;
      const tricheck::Point& a = snap.points.at(tri.v[0]);
      const tricheck::Point& b = snap.points.at(tri.v[1]);
      const tricheck::Point& c = snap.points.at(tri.v[2]);
      where.push_back({(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3});
      where.push_back(
          {0.998 * (a.x + b.x) / 2 + 0.002 * c.x, 0.998 * (a.y + b.y) / 2 + 0.002 * c.y});
    }
    triangulation::FileState& f = s.store.file(1);
    for (const auto& q : where) {
      int T = 0;
      const int r = s.store.TMFNDT(1, 1, q[0], q[1], T);
      if (r != 0 && r != 2) continue;
      // Clear inside T, from the vertices as the store holds them.
      int slot = 0, buf = 0;
      ASSERT_EQ(s.store.TMSEEK(1, 2, T, slot, buf), 0);
      double x[3], y[3];
      for (int i = 0; i < 3; ++i) {
        int ps = 0, pb = 0;
        ASSERT_EQ(s.store.TMSEEK(1, 1, s.store.TRVX(slot, i + 1), ps, pb), 0);
        x[i] = s.store.PTX(ps);
        y[i] = s.store.PTY(ps);
      }
      bool clear = true;
      for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double ex = x[j] - x[i], ey = y[j] - y[i];
        const double d = ((q[0] - x[i]) * ey - (q[1] - y[i]) * ex) / std::sqrt(ex * ex + ey * ey);
        clear = clear && d >= 0.00075;
      }
      if (!clear) continue;
      ++clear_positions;
      ASSERT_EQ(s.store.LOCCOD(), 0);
      for (int start : starts) {
        f.TFLAST[0] = start;
        int T2 = 0;
        ASSERT_EQ(s.store.TMFNDT(1, 1, q[0], q[1], T2), r) << "from " << start;
        ASSERT_EQ(T2, T) << "from " << start;
        EXPECT_EQ(s.store.LOCCOD(), 0);
        EXPECT_EQ(f.TFLAST[0], T);
        EXPECT_EQ(s.store.cache().CURTRI, T);
      }
    }
  }
  EXPECT_GT(clear_positions, 1000);
}

// Of every record that came in new, the reckoning keeps whether a pool of walks from the last
// triangle would have dropped it, however many came in: one is dropped once 30 other records
// were used after it, one used again starts afresh.
TEST(TriangleNewRecords, ARecordIsDroppedAfterThirtyOthersHoweverManyCameIn) {
  triangulation::NearStart near;
  for (int r = 8; r <= 2000; ++r) {
    near.used(1, r);
    near.entered(1, r);
    if (r <= 40) near.used(1, 8);  // record 8 used again each time until record 40 came in
  }
  EXPECT_EQ(near.first_change(1, 9), triangulation::NearStart::kOrigin);     // 30 used since
  EXPECT_EQ(near.first_change(1, 1970), triangulation::NearStart::kOrigin);  // 1971 to 2000
  EXPECT_EQ(near.first_change(1, 1971), triangulation::NearStart::kZeros);   // 29 used since
  EXPECT_EQ(near.first_change(1, 8), triangulation::NearStart::kOrigin);     // 41 to 70 since
  EXPECT_EQ(near.first_change(1, 2000), triangulation::NearStart::kZeros);
  EXPECT_EQ(near.first_change(1, 2000), triangulation::NearStart::kKeep);  // reckoned once
  EXPECT_EQ(near.first_change(2, 1990), triangulation::NearStart::kKeep);  // another file's
  near.forget_records(1);
  EXPECT_EQ(near.first_change(1, 1990), triangulation::NearStart::kKeep);

  // Without near starts each reckoning is checked against what the pool did.
  triangulation::NearStart plain;
  plain.set_enabled(false);
  for (int r = 8; r <= 100; ++r) {
    plain.used(1, r);
    plain.entered(1, r);
  }
  plain.left(1, 10);  // dropped, and the pool let it go: foreseen
  plain.left(1, 99);  // not dropped, but the pool let it go: mistaken
  for (int r : {10, 11, 99, 100})
    EXPECT_EQ(plain.first_change(1, r), triangulation::NearStart::kKeep);
  EXPECT_EQ(plain.counts().foreseen, 4);
  EXPECT_EQ(plain.counts().mistaken, 2);  // 11 dropped and kept, 99 kept and let go
}

TEST(TriangleWalkShortcut, SameResultsAndFilesAsTheWalkFromTheLastTriangle) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    trifix::Store fast, plain;
    fast.new_file();
    plain.new_file();
    plain.store.set_walk_shortcut(false);
    int step = 0;
    for (const Op& op : shape.ops) {
      const Outcome f = apply(fast, op), p = apply(plain, op);
      ASSERT_TRUE(f == p) << "operation " << step << ": result " << f.r << " against " << p.r
                          << ", location code " << f.loccod << " against " << p.loccod;
      ++step;
    }
    // The edges as the file holds them (both files flushed, the stores kept as they are).
    ASSERT_EQ(fast.store.TMCLOS(1, 1), 0);
    ASSERT_EQ(plain.store.TMCLOS(1, 1), 0);
    support::TriFile file;
    ASSERT_TRUE(support::read_tri_file(plain.dir.file("T.TRI"), file));
    const tricheck::Snapshot snap = tricheck::from_file(file);
    std::vector<std::array<double, 2>> mids;
    for (const auto& [t, tri] : snap.tris) {
      for (int k = 0; k < 3; ++k) {
        const int a = tri.v[k], b = tri.v[(k + 1) % 3];
        if (a <= 0 || b <= 0 || a > b) continue;
        const tricheck::Point& pa = snap.points.at(a);
        const tricheck::Point& pb = snap.points.at(b);
        mids.push_back({(pa.x + pb.x) / 2, (pa.y + pb.y) / 2});
      }
    }
    std::mt19937 rng(12);
    std::shuffle(mids.begin(), mids.end(), rng);
    // Positions anywhere, on the points, on edges and close to them.
    std::vector<std::array<double, 2>> where = random_xy(300, 13, 700);
    for (int i = 0; i < 300 && i < static_cast<int>(mids.size()); ++i) {
      where.push_back(mids[i]);
      where.push_back({mids[i][0] + 0.0003, mids[i][1] - 0.0002});
    }
    for (const auto& [n, p] : snap.points) {
      if (n > 0 && n % 7 == 0) where.push_back({p.x, p.y});
    }
    for (const auto& q : where) {
      int tf = 0, tp = 0;
      const int rf = fast.store.TMFNDT(1, 1, q[0], q[1], tf);
      const int rp = plain.store.TMFNDT(1, 1, q[0], q[1], tp);
      ASSERT_EQ(rf, rp) << q[0] << " " << q[1];
      ASSERT_EQ(tf, tp) << q[0] << " " << q[1];
      ASSERT_EQ(fast.store.LOCCOD(), plain.store.LOCCOD()) << q[0] << " " << q[1];
    }
    // And points inserted on edges.
    int n = 20000;
    for (int i = 300; i < 450 && i < static_cast<int>(mids.size()); ++i) {
      const Op op{Op::kPoint, n++, mids[i][0], mids[i][1]};
      const Outcome f = apply(fast, op), p = apply(plain, op);
      ASSERT_TRUE(f == p) << "point on an edge: result " << f.r << " against " << p.r;
    }
    const auto& counts = fast.store.walk_counts();
    if (shape.near_starts) {
      EXPECT_GT(counts.shortcuts, counts.walks / 8);
    }
    // The plain store's pool is that of every walk from the last triangle: what it did with
    // the new records is what the fast store foresaw for them.
    EXPECT_GT(plain.store.walk_counts().fresh_foreseen, 0);
    EXPECT_EQ(plain.store.walk_counts().fresh_mistaken, 0);
    ASSERT_EQ(fast.store.TMCLOS(1, 0), 0);
    ASSERT_EQ(plain.store.TMCLOS(1, 0), 0);
    EXPECT_TRUE(support::read_all(fast.dir.file("T.TRI")) ==
                support::read_all(plain.dir.file("T.TRI")));
  }
}

}  // namespace
