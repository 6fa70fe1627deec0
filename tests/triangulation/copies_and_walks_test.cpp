// The store's faster paths change nothing it reads or writes: the copies of the records below
// the pool, the location walk that starts beside the position, the swap stack's quick test for
// a pair already on it, and the layout's rounding and decoded copies. Each is compared with the
// plain form it stands in for.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "triangulation/fixture.h"

namespace {

using triangulation::Block;

// A file whose records 8 to 47 each hold one point (position 1) at x = base + record.
support::TriFile one_point_per_record(double base) {
  support::TriFile f;
  f.header.npt = 40;
  f.header.mxpt = 16 * 39 + 1;
  f.header.orgx = 100;
  f.header.orgy = 200;
  for (int r = 4; r <= 47; ++r) {
    support::TriBlock b;
    if (r >= 8) {
      b.x[0] = base + r;
      b.y[0] = 200 + r;
      b.free_points = 0xfffffffeu;
    }
    f.blocks[r] = b;
  }
  return f;
}

// Reads the 40 points through TMGETP and checks they are those of the given file.
void expect_points(trifix::Store& s, double base) {
  for (int r = 8; r <= 47; ++r) {
    int model = 0, code = 0;
    std::int32_t attr = 0;
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(s.store.TMGETP(1, 16 * (r - 8) + 1, model, x, y, z, code, attr), 0);
    EXPECT_EQ(x, base + r) << "record " << r;
  }
}

TEST(TriangleStoreCopies, PoolMissesReadTheCopyUntilABindOrAFlush) {
  support::FaultEnv env(environment::default_env());
  trifix::Store s(env);
  const std::string path = s.dir.file("F.TRI");
  ASSERT_TRUE(support::write_tri_file(path, one_point_per_record(1000)));
  ASSERT_EQ(s.files.open(15, path, environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  env.reset_counts();
  expect_points(s, 1000);
  EXPECT_GE(env.reads(), 40);
  // Forty blocks do not fit the 30 buffers: the second round misses again, but reads nothing.
  env.reset_counts();
  expect_points(s, 1000);
  EXPECT_EQ(env.reads(), 0);
  for (int b = 1; b <= 30; ++b) EXPECT_NE(s.store.buffer(b).BUFBLK, 0);

  // After a flush the file is read again, and what it holds now is what is seen.
  ASSERT_EQ(s.store.TMCLER(), 0);
  ASSERT_TRUE(support::write_tri_file(path, one_point_per_record(2000)));
  env.reset_counts();
  expect_points(s, 2000);
  EXPECT_GE(env.reads(), 40);

  // A file bound to the index never sees the records of the file bound before, closed and
  // replaced behind the store's back.
  ASSERT_EQ(s.files.close(15), 0);
  const std::string other = s.dir.file("G.TRI");
  ASSERT_TRUE(support::write_tri_file(other, one_point_per_record(3000)));
  ASSERT_EQ(s.files.open(15, other, environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  expect_points(s, 3000);

  // So also after a close for good and a new file under the old name.
  ASSERT_EQ(s.store.TMCLOS(1, 0), 0);
  ASSERT_TRUE(support::write_tri_file(other, one_point_per_record(4000)));
  ASSERT_EQ(s.files.open(15, other, environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  expect_points(s, 4000);
}

// --- Layout helpers --------------------------------------------------------------------------

std::int32_t rounded_by_std(double v) {
  const double r = std::round(v);
  if (!(r >= -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(r);
}

TEST(TriangleLayout, RoundingAgreesWithItsPlainForm) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.5,
                                1.5,
                                -1.5,
                                2.5,
                                -2.5,
                                0.49999999999999994,
                                -0.49999999999999994,
                                1234567.5,
                                -617000.0000001,
                                2147483646.5,
                                2147483646.4999998,
                                2147483647.0,
                                2147483647.4,
                                2147483647.5,
                                -2147483647.5,
                                -2147483648.0,
                                -2147483648.4,
                                -2147483648.5,
                                4503599627370497.0,
                                1e300,
                                -1e300,
                                inf,
                                -inf,
                                std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> wide(-3e9, 3e9);
  std::uniform_int_distribution<int> whole(-2000000, 2000000);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(wide(rng));
    const double half = whole(rng) + 0.5;
    values.push_back(half);
    values.push_back(std::nextafter(half, inf));
    values.push_back(std::nextafter(half, -inf));
  }
  for (double v : values) EXPECT_EQ(triangulation::round_to_i32(v), rounded_by_std(v)) << v;
}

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
  s.store.TMSWP1(count, T, 1, slot);
  s.store.TMSWP1(count, T, 2, slot);
  s.store.TMSWP1(count, T, 1, slot);
  s.store.TMSWP1(count, T, 2, slot);
  EXPECT_EQ(count, 2);
  s.store.TMSWP1(count, T, 3, slot);
  EXPECT_EQ(count, 3);
  // Taken off the stack, a pair goes on again; one still below the count does not.
  count = 1;
  s.store.TMSWP1(count, T, 3, slot);
  s.store.TMSWP1(count, T, 1, slot);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(stack[1], std::make_pair(T, 3));
  // A count the caller sets above the pushes made since takes in the older entries: (T, 3) is
  // at 1 and 2, (T, 2) nowhere.
  count = 3;
  s.store.TMSWP1(count, T, 3, slot);
  EXPECT_EQ(count, 3);
  s.store.TMSWP1(count, T, 2, slot);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(stack[3], std::make_pair(T, 2));
  s.store.TMSWP1(count, T, 2, slot);
  s.store.TMSWP1(count, T, 1, slot);
  EXPECT_EQ(count, 4);
  // A full stack takes nothing more.
  count = triangulation::kStackSize;
  s.store.TMSWP1(count, T, 1, slot);
  EXPECT_EQ(count, triangulation::kStackSize);
}

// --- Location walks --------------------------------------------------------------------------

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
