// The check's shortcuts change none of its findings: on models the triangle store built, with
// many of their edges swapped away from the Delaunay diagonal, the empty-circle findings are
// exactly the edges whose opposite angles, computed for every edge, sum to more than half a
// turn.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <utility>

#include "examination/examiner.h"
#include "examination/fixture.h"
#include "examination/triangle_file.h"
#include "triangulation/layout.h"

namespace {

using Edge = std::pair<int, int>;

double angle(const examination::StoredPoint& at, const examination::StoredPoint& p,
             const examination::StoredPoint& q) {
  const double ux = p.x - at.x, uy = p.y - at.y, vx = q.x - at.x, vy = q.y - at.y;
  return std::atan2(std::fabs(ux * vy - uy * vx), ux * vx + uy * vy);
}

// Swaps about a third of the interior edges between real points, each where both triangles
// stay clockwise; how many it swapped.
int swap_many(support::TriFile& f, unsigned seed) {
  std::mt19937 rng(seed);
  auto xy = [&](int n) {
    const support::TriBlock& b = f.blocks[support::tri_record_of(n, 16)];
    const int i = support::tri_position_of(n, 16) - 1;
    return std::pair<double, double>{b.x[i], b.y[i]};
  };
  auto clockwise = [&](const std::array<std::int16_t, 3>& v) {
    auto [ax, ay] = xy(v[0]);
    auto [bx, by] = xy(v[1]);
    auto [cx, cy] = xy(v[2]);
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax) < 0;
  };
  int swapped = 0;
  for (int t = 1; t <= 2 * f.header.mxpt; ++t) {
    support::TriSlot s = support::tri_slot(f, t);
    if (s.block == nullptr || ((s.block->free_triangles >> support::tri_triangle_bit(t)) & 1u))
      continue;
    for (int k = 0; k < 3; ++k) {
      const int u = s.block->nb[s.i][k];
      if (u < 1 || s.block->link[s.i][k] != 0 || rng() % 3 != 0) continue;
      support::TriSlot us = support::tri_slot(f, u);
      bool real = true;
      for (int v : s.block->vx[s.i]) real = real && v > 0;
      for (int v : us.block->vx[us.i]) real = real && v > 0;
      if (!real) continue;
      support::TriFile g = f;
      if (!support::swap_diagonal(g, t, k)) continue;
      support::TriSlot gt = support::tri_slot(g, t), gu = support::tri_slot(g, u);
      if (!clockwise(gt.block->vx[gt.i]) || !clockwise(gu.block->vx[gu.i])) continue;
      f = std::move(g);
      ++swapped;
      break;  // the triangle's edges are others now
    }
  }
  return swapped;
}

TEST(CheckShortcuts, FindExactlyWhatEveryEdgeComputedFindsToo) {
  for (unsigned seed : {4u, 11u, 30u}) {
    SCOPED_TRACE(seed);
    support::TempDir dir;
    const std::string base = dir.file("MODEL");
    std::vector<support::OldPoint> pts;
    std::vector<support::OldLink> links;
    examfix::small_survey(pts, links, seed, 5, 16);
    ASSERT_EQ(examfix::rebuild(base, pts, links), 0);
    support::write_master(base + ".SRV", examfix::sound_master());
    support::TriFile f;
    ASSERT_TRUE(support::read_tri_file(base + ".TRI", f));
    ASSERT_GT(swap_many(f, seed), 20);
    ASSERT_TRUE(support::write_tri_file(base + ".TRI", f));

    // Every edge between two triangles of real points, no link on it, once.
    examination::TriangleFile stored;
    std::string why;
    ASSERT_EQ(
        examination::load_triangle_file(environment::default_env(), base + ".TRI", stored, why), 0)
        << why;
    std::map<int, const examination::StoredPoint*> point;
    for (const auto& p : stored.points) point[p.number] = &p;
    std::map<int, const examination::StoredTriangle*> triangle;
    for (const auto& t : stored.triangles) triangle[t.number] = &t;
    std::set<Edge> expected;
    int obtuse_but_sound = 0;
    for (const auto& t : stored.triangles) {
      for (int k = 0; k < 3; ++k) {
        auto it = triangle.find(t.n[k]);
        if (it == triangle.end() || t.number > t.n[k] || t.link[k] != 0) continue;
        const examination::StoredTriangle& u = *it->second;
        int j = 0;
        while (j < 3 && u.n[j] != t.number) ++j;
        ASSERT_LT(j, 3);
        bool real = true;
        for (int q = 0; q < 3; ++q) real = real && t.v[q] >= 1 && u.v[q] >= 1;
        if (!real) continue;
        const auto& a = *point.at(t.v[k]);
        const auto& b = *point.at(t.v[(k + 1) % 3]);
        const auto& A = *point.at(t.v[(k + 2) % 3]);
        const auto& D = *point.at(u.v[(j + 2) % 3]);
        const double at_A = angle(A, a, b), at_D = angle(D, a, b);
        if (at_A + at_D > std::numbers::pi + 1e-9) {
          expected.insert({a.number, b.number});
        } else if (std::max(at_A, at_D) > std::numbers::pi / 2) {
          ++obtuse_but_sound;
        }
      }
    }
    // Both ways of the shortcut are taken: edges with an obtuse angle that are sound, and
    // edges that are not.
    ASSERT_GT(obtuse_but_sound, 10);
    ASSERT_GT(expected.size(), 10u);

    examination::CheckReport r;
    (void)examination::Examiner(environment::default_env()).check(base, r);
    std::set<Edge> found;
    for (const auto& p : r.problems) {
      Edge e;
      ASSERT_EQ(std::sscanf(p.where.c_str(), "edge %d-%d", &e.first, &e.second), 2)
          << p.where << ": " << p.what;
      EXPECT_NE(p.what.find("empty-circle"), std::string::npos) << p.what;
      found.insert(e);
    }
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
