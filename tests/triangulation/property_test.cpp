// Property tests: point sets of several shapes inserted into one or several models, the whole
// structure checked every few insertions (tri_checker.h), and again from the file once the
// store has closed it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "triangulation/fixture.h"

namespace {

struct Pt {
  double x, y, z;
  int model = 1;
};

std::vector<Pt> random_points(int n, unsigned seed, double size = 500.0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, size);
  std::vector<Pt> out;
  for (int i = 0; i < n; ++i) {
    double x = 1000 + u(rng);
    double y = 2000 + u(rng);
    double z = u(rng) / 10;
    out.push_back({x, y, z});
  }
  return out;
}

std::vector<Pt> clustered_points(int clusters, int per, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> centre(0.0, 1000.0);
  std::normal_distribution<double> spread(0.0, 0.8);
  std::vector<Pt> out;
  for (int c = 0; c < clusters; ++c) {
    double cx = 5000 + centre(rng);
    double cy = 8000 + centre(rng);
    for (int i = 0; i < per; ++i) {
      double x = cx + spread(rng);
      double y = cy + spread(rng);
      out.push_back({x, y, 10.0 + spread(rng)});
    }
  }
  return out;
}

// Points on three lines (one of them through the others' points), in shuffled order.
std::vector<Pt> collinear_points(unsigned seed) {
  std::vector<Pt> out;
  for (int i = 0; i < 150; ++i) out.push_back({100.0 + 0.37 * i, 200.0 + 0.74 * i, 1.0});
  for (int i = 0; i < 150; ++i) out.push_back({100.0 + 0.5 * i, 230.0, 2.0});
  for (int i = 0; i < 100; ++i) out.push_back({130.0, 180.0 + 0.9 * i, 3.0});
  std::mt19937 rng(seed);
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// Concentric circles of many points each and a square grid: quadruples of cocircular points
// everywhere.
std::vector<Pt> cocircular_points(unsigned seed) {
  std::vector<Pt> out;
  for (int ring = 1; ring <= 4; ++ring) {
    const int n = 64 * ring;
    for (int i = 0; i < n; ++i) {
      double a = 2 * std::numbers::pi * i / n;
      out.push_back({500.0 + 12.5 * ring * std::cos(a), 500.0 + 12.5 * ring * std::sin(a), 0.0});
    }
  }
  out.push_back({500.0, 500.0, 0.0});
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) out.push_back({600.0 + 2.0 * i, 600.0 + 2.0 * j, 1.0});
  }
  std::mt19937 rng(seed);
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// Inserts the points as 1..n (a duplicate position, result 3, is allowed and skipped),
// checking every `every` insertions. Returns the numbers inserted.
std::vector<int> insert_all(trifix::Store& s, const std::vector<Pt>& pts, int every,
                            int first = 1) {
  std::vector<int> in;
  for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
    const int n = first + i;
    int r = s.add(n, pts[i].x, pts[i].y, pts[i].z, pts[i].model);
    EXPECT_TRUE(r == 0 || r == 3) << "point " << n << " result " << r;
    if (r == 0) in.push_back(n);
    if ((i + 1) % every == 0) {
      auto faults = tricheck::check(s.snap());
      EXPECT_TRUE(faults.empty()) << "after point " << n << "\n" << tricheck::report(faults);
      if (!faults.empty()) break;
    }
  }
  return in;
}

void check_file_after_close(trifix::Store& s) {
  ASSERT_EQ(s.store.TMCLOS(1, 0), 0);
  support::TriFile f;
  ASSERT_TRUE(support::read_tri_file(s.dir.file("T.TRI"), f));
  EXPECT_EQ(f.header.busy, 0);
  EXPECT_EQ(f.header.nrec, static_cast<int>(f.blocks.size()) + 3);
  EXPECT_VALID(tricheck::from_file(f));
}

TEST(TriangulationProperties, RandomPointsCheckedAfterEveryInsertion) {
  trifix::Store s;
  s.new_file();
  auto in = insert_all(s, random_points(150, 3), 1);
  EXPECT_EQ(in.size(), 150u);
}

TEST(TriangulationProperties, RandomPoints) {
  trifix::Store s;
  s.new_file();
  auto in = insert_all(s, random_points(2000, 7), 100);
  EXPECT_EQ(in.size(), 2000u);
  EXPECT_EQ(s.store.file(1).TFNPT, 2000);
  check_file_after_close(s);
}

TEST(TriangulationProperties, ClusteredPoints) {
  trifix::Store s;
  s.new_file();
  auto pts = clustered_points(12, 100, 11);
  auto in = insert_all(s, pts, 60);
  EXPECT_GT(in.size(), 1150u);
  check_file_after_close(s);
}

TEST(TriangulationProperties, CollinearPoints) {
  trifix::Store s;
  s.new_file();
  auto pts = collinear_points(5);
  insert_all(s, pts, 20);
  check_file_after_close(s);
}

TEST(TriangulationProperties, CocircularPointsAndGrid) {
  trifix::Store s;
  s.new_file();
  insert_all(s, cocircular_points(9), 50);
  check_file_after_close(s);
}

TEST(TriangulationProperties, SeveralModelsInOneFile) {
  trifix::Store s;
  s.new_file();
  auto pts = random_points(1200, 21, 300.0);
  // Models 1, 2, 5 and 16 share the area: each is its own triangulation.
  const int models[4] = {1, 2, 5, 16};
  for (std::size_t i = 0; i < pts.size(); ++i) pts[i].model = models[i % 4];
  auto in = insert_all(s, pts, 100);
  EXPECT_EQ(in.size(), 1200u);
  auto snap = s.snap();
  for (const auto& [t, tr] : snap.tris) {
    if (t > 0) {
      EXPECT_EQ(snap.points[tr.v[0]].model, snap.points[tr.v[1]].model);
    }
  }
  check_file_after_close(s);
}

// Break lines between random nearby points, then more points (some landing on the links).
TEST(TriangulationProperties, LinksThenMorePoints) {
  trifix::Store s;
  s.new_file();
  auto pts = random_points(800, 31, 300.0);
  insert_all(s, pts, 200);
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> pick(1, 800);
  std::map<std::pair<int, int>, int> set_links;
  int obstructed = 0;
  for (int i = 0; i < 400; ++i) {
    // One of the six nearest points of a random point: mostly short links, some of them
    // crossing others.
    const int a = pick(rng);
    std::vector<std::pair<double, int>> near;
    for (int q = 1; q <= 800; ++q) {
      if (q != a)
        near.push_back({std::hypot(pts[q - 1].x - pts[a - 1].x, pts[q - 1].y - pts[a - 1].y), q});
    }
    std::partial_sort(near.begin(), near.begin() + 6, near.end());
    const int b = near[static_cast<std::size_t>(pick(rng) % 6)].second;
    const int code = 1 + i % 7;
    std::array<int, 3> ob{};
    int oc = 0;
    int r = s.store.TMLINK(1, a, b, code, ob, oc);
    ASSERT_TRUE(r == 0 || r == 3 || r == 4) << a << "-" << b << " result " << r;
    if (r == 3) {
      ++obstructed;
      EXPECT_TRUE(ob[0] == 1 || ob[0] == 2);
    } else {
      set_links[{std::min(a, b), std::max(a, b)}] = code;
    }
    if (i % 40 == 0) EXPECT_VALID(s.snap());
  }
  EXPECT_GT(set_links.size(), 50u);
  EXPECT_GT(obstructed, 0);
  auto snap = s.snap();
  EXPECT_VALID(snap);
  for (const auto& [edge, code] : set_links) {
    EXPECT_EQ(tricheck::edge_code(snap, edge.first, edge.second), code)
        << edge.first << "-" << edge.second;
  }
  // More points; those on a link split it.
  auto more = random_points(400, 32, 300.0);
  int on_link = 0;
  for (std::size_t i = 0; i < more.size(); ++i) {
    const int n = 801 + static_cast<int>(i);
    int a = 0, b = 0, c = 0;
    int r = s.store.TMADDP(1, n, 1, more[i].x, more[i].y, more[i].z, 0, 64, a, b, c);
    ASSERT_TRUE(r == 0 || r == 3 || r == 4) << n << " result " << r;
    if (r == 4) ++on_link;
    if (i % 50 == 0) EXPECT_VALID(s.snap());
  }
  // A point placed on the middle of each of a few links.
  for (const auto& [edge, code] : set_links) {
    if (on_link >= 10) break;
    const Pt& pa = pts[edge.first - 1];
    const Pt& pb = pts[edge.second - 1];
    const int n = 1300 + on_link;
    int a = 0, b = 0, c = 0;
    int r = s.store.TMADDP(1, n, 1, (pa.x + pb.x) / 2, (pa.y + pb.y) / 2, 0, 0, 64, a, b, c);
    if (r != 4) continue;
    EXPECT_EQ(std::minmax(a, b), std::minmax(edge.first, edge.second));
    EXPECT_EQ(c, code);
    auto sn = s.snap();
    EXPECT_EQ(tricheck::edge_code(sn, edge.first, n), code);
    EXPECT_EQ(tricheck::edge_code(sn, n, edge.second), code);
    EXPECT_EQ(tricheck::edge_code(sn, edge.first, edge.second), -1);
    ++on_link;
  }
  EXPECT_GE(on_link, 5);
  EXPECT_VALID(s.snap());
  check_file_after_close(s);
}

}  // namespace
