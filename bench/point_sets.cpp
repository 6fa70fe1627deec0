/*
 * Builds the benchmarks' point sets on a 1000 m square moved to a large grid origin, each returned
 * by value with its points in insertion order and its break lines as 0-based index pairs. Heights
 * come from one smooth surface, so sets differ in layout, order and codes rather than in terrain.
 * The two sets with lines call the plain generator first and then add segments and recode the end
 * points, leaving positions and order untouched. Random draws come from a locally seeded
 * generator, so a seed repeats its set under the same standard library.
 */
#include "point_sets.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace bench {

namespace {

constexpr double kX0 = 500000.0;  // a national-grid site
constexpr double kY0 = 200000.0;
constexpr double kSite = 1000.0;
constexpr int kRoads = 8;
constexpr double kOffsets[4] = {-8.0, -3.5, 3.5, 8.0};  // ditch, kerb, kerb, ditch

// Centres run from 60 to 900 m and swing by at most 12 m, so with the 8 m offsets the roads stay
// inside the site and never meet; the band search relies on this order.
double road_centre(int r, double x) {
  return 60.0 + 120.0 * r + 12.0 * std::sin(x / 90.0 + r);
}
double terrain(double x, double y) {
  return 50.0 + 10.0 * std::sin(x / 200.0) * std::cos(y / 150.0) + 0.002 * x;
}

}  // namespace

// Requires n to be at least 4032, the number of string points, because only spot heights are
// thinned. If there are too few spots to begin with, none are dropped and the set is smaller than
// n.
PointSet surveyor_set(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  PointSet s;
  s.name = "surveyor";
  // Spot heights: a jittered grid, none within 2 m of a string, grouped in the bands between
  // the roads, each band walked row by row.
  std::vector<std::vector<P3>> bands(kRoads + 1);
  const double spacing = 5.45;
  const int cells = static_cast<int>(kSite / spacing);
  std::uniform_real_distribution<double> wobble(-1.5, 1.5);
  for (int i = 0; i <= cells; ++i) {
    for (int jj = 0; jj <= cells; ++jj) {
      // Odd rows run backwards, so the walk turns at a row's end instead of jumping across the
      // site.
      const int j = i % 2 == 0 ? jj : cells - jj;
      double x = j * spacing + wobble(rng);
      double y = i * spacing + wobble(rng);
      if (x < 0 || y < 0 || x > kSite || y > kSite) continue;
      int band = 0;
      bool near = false;
      for (int r = 0; r < kRoads; ++r) {
        const double c = road_centre(r, x);
        if (y > c) band = r + 1;
        for (double off : kOffsets) near = near || std::fabs(y - (c + off)) < 2.0;
      }
      if (!near) bands[band].push_back({x, y, terrain(x, y), 3});
    }
  }
  int strings = 0;
  for (int r = 0; r < kRoads; ++r) strings += 4 * 126;
  int spots = 0;
  for (const auto& b : bands) spots += static_cast<int>(b.size());
  // Thin the spot heights at random (keeping their order) to make n points in all.
  int drop = spots - (n - strings);
  std::vector<bool> keep_spot(static_cast<std::size_t>(spots), true);
  std::uniform_int_distribution<int> pick(0, spots - 1);
  // A spot already dropped is drawn again without counting, so exactly drop different spots go.
  while (drop > 0) {
    int k = pick(rng);
    if (keep_spot[k]) {
      keep_spot[k] = false;
      --drop;
    }
  }
  int spot_index = 0;
  for (int r = 0; r <= kRoads; ++r) {
    for (const P3& p : bands[r]) {
      // The index advances for dropped spots too, keeping it in step with the band-by-band count
      // above.
      if (keep_spot[spot_index++]) s.points.push_back({kX0 + p.x, kY0 + p.y, p.z, p.code});
    }
    if (r == kRoads) break;
    for (int k = 0; k < 4; ++k) {
      const bool back = k % 2 == 1;
      const int first = static_cast<int>(s.points.size());
      for (int q = 0; q < 126; ++q) {
        const int step = back ? 125 - q : q;
        // Steps 0 to 125 span 0 to 1000 m; the clamp stops jitter pushing the end points off the
        // site.
        double x = std::clamp(step * 8.0 + jitter(rng), 0.0, kSite);
        double y = road_centre(r, x) + kOffsets[k];
        s.points.push_back({kX0 + x, kY0 + y, terrain(x, y) - (k == 1 || k == 2 ? 0.15 : 0.6),
                            k == 1 || k == 2 ? 1 : 2});
        if (q > 0) s.segments.push_back({first + q - 1, first + q});
      }
    }
  }
  return s;
}

PointSet random_set(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, kSite);
  PointSet s;
  s.name = "random";
  for (int i = 0; i < n; ++i) {
    double x = u(rng);
    double y = u(rng);
    s.points.push_back({kX0 + x, kY0 + y, terrain(x, y), 0});
  }
  return s;
}

// One spacing, taken from nx, serves both axes. Points are stored row by row, as the index
// arithmetic in grid_lines_set expects.
PointSet grid_set(int nx, int ny) {
  PointSet s;
  s.name = "grid";
  const double d = kSite / nx;
  for (int i = 0; i < ny; ++i) {
    for (int j = 0; j < nx; ++j) {
      double x = j * d, y = i * d;
      s.points.push_back({kX0 + x, kY0 + y, terrain(x, y), 0});
    }
  }
  return s;
}

PointSet random_lines_set(int n, unsigned seed) {
  PointSet s = random_set(n, seed);
  s.name = "random-lines";
  // Nearest neighbours among the positions as the store keeps them (whole millimetres), found
  // through 10 m cells.
  const std::size_t count = s.points.size();
  std::vector<double> x(count), y(count);
  for (std::size_t i = 0; i < count; ++i) {
    x[i] = std::round(s.points[i].x * 1000.0) / 1000.0;
    y[i] = std::round(s.points[i].y * 1000.0) / 1000.0;
  }
  constexpr double kCell = 10.0;
  const int cells = static_cast<int>(kSite / kCell) + 1;
  auto cell_of = [&](double v, double origin) {
    return std::clamp(static_cast<int>((v - origin) / kCell), 0, cells - 1);
  };
  std::vector<std::vector<int>> grid(static_cast<std::size_t>(cells) * cells);
  for (std::size_t i = 0; i < count; ++i) {
    grid[static_cast<std::size_t>(cell_of(y[i], kY0)) * cells + cell_of(x[i], kX0)].push_back(
        static_cast<int>(i));
  }
  auto nearest = [&](int i) {
    const int cx = cell_of(x[i], kX0), cy = cell_of(y[i], kY0);
    int best = -1;
    double bd = 1e300;
    // Searches square rings of cells outwards. After ring 1 any unvisited point is at least 10 m
    // away, so a best of 7 m ends the search while 12 m needs ring 2.
    for (int ring = 0; ring < cells; ++ring) {
      for (int gy = std::max(cy - ring, 0); gy <= std::min(cy + ring, cells - 1); ++gy) {
        for (int gx = std::max(cx - ring, 0); gx <= std::min(cx + ring, cells - 1); ++gx) {
          if (std::max(std::abs(gx - cx), std::abs(gy - cy)) != ring) continue;
          for (int j : grid[static_cast<std::size_t>(gy) * cells + gx]) {
            const double d = std::hypot(x[j] - x[i], y[j] - y[i]);
            if (j != i && d < bd) {
              bd = d;
              best = j;
            }
          }
        }
      }
      // A nearer point than bd cannot lie beyond this ring.
      if (best >= 0 && bd <= ring * kCell) break;
    }
    return best;
  };
  // A pair met twice (two points each other's nearest) is one line.
  std::set<std::pair<int, int>> seen;
  const int want = n / 10;
  // The first pass tries points 0, 10, 20 and so on; later passes start one further on to replace
  // pairs rejected as repeats, until want is reached.
  for (int first = 0; first < 10; ++first) {
    for (int i = first; i < n && static_cast<int>(s.segments.size()) < want; i += 10) {
      const int j = nearest(i);
      if (j < 0 || !seen.insert({std::min(i, j), std::max(i, j)}).second) continue;
      s.segments.push_back({i, j});
      s.points[i].code = s.points[j].code = 4;
    }
  }
  return s;
}

PointSet grid_lines_set(int nx, int ny) {
  PointSet s = grid_set(nx, ny);
  s.name = "grid-lines";
  auto at = [&](int i, int j) { return i * nx + j; };
  const int want = nx * ny / 10;
  // Ignores calls once the quota is full, so the loops below need no check of their own.
  auto add = [&](int a, int b) {
    if (static_cast<int>(s.segments.size()) >= want) return;
    s.segments.push_back({a, b});
    s.points[a].code = s.points[b].code = 5;
  };
  // Every twentieth row from the tenth, then diagonals from the left and the bottom side.
  for (int i = 10; i < ny; i += 20) {
    for (int j = 0; j + 1 < nx; ++j) add(at(i, j), at(i, j + 1));
  }
  // Diagonals step one row and one column at a time, so they meet the rows at grid points, not
  // between them. At 180 x 180 the rows give 1611 segments and these 891.
  for (int c = 0; c < nx; c += 20) {
    for (int t = 0; c + t + 1 < nx && t + 1 < ny; ++t) add(at(t, c + t), at(t + 1, c + t + 1));
  }
  // Starts at row 20 because the diagonal from the corner was already added by the loop above.
  for (int r = 20; r < ny; r += 20) {
    for (int t = 0; r + t + 1 < ny && t + 1 < nx; ++t) add(at(r + t, t), at(r + t + 1, t + 1));
  }
  return s;
}

}  // namespace bench
