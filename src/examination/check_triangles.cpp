// The check of a triangle file. The current layout stores each triangle's neighbours, so their
// symmetry is checked as stored; the old layout stores none, so an edge held twice the same way
// round stands for a broken neighbourhood there, and the triangle holding an edge the other way
// round is taken as the neighbour across it.
//
// Geometry is tested as the triangulation decides it: clockwise vertices, and across every edge
// between two triangles of real points that is not a link, angles opposite the edge that sum
// to no more than half a turn (the empty-circle property), with the same small allowance as the
// triangulation's swap test leaves. Triangles touching a frame are exempt from the latter: a
// frame grows after the triangles at its corners were made.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "examination/examiner.h"
#include "examination/terrain.h"
#include "examination/triangle_file.h"
#include "triangulation/layout.h"
#include "triangulation/old_layout.h"

namespace examination {

namespace tri = triangulation;

namespace {

constexpr char kExt[] = ".TRI";
constexpr double kVersionTolerance = 0.0001;
// Radians beyond half a turn that the angles opposite an edge may sum to.
constexpr double kAngleTolerance = 1e-9;
// A triangle is counter-clockwise when the sine of its angle at vertex 1 is above this.
constexpr double kTurnTolerance = 1e-9;
// Two points closer than this in x and in y are one position to the triangulation.
constexpr double kSamePosition = 0.0005;

// Whether the angle at a between the sides to b and c is at most a right angle as angle_at
// measures it: a dot product of the sides not below 0 (and not -0, which atan2 reads as half a
// turn when the sides meet in a point).
// A point's position, as the geometry of the check takes it.
struct XY {
  double x = 0, y = 0;
};

bool not_obtuse(const XY& a, const XY& b, const XY& c) {
  const double dot = (b.x - a.x) * (c.x - a.x) + (b.y - a.y) * (c.y - a.y);
  return dot >= 0 && !std::signbit(dot);
}

double angle_at(const XY& a, const XY& b, const XY& c) {
  const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
  return std::atan2(std::fabs(ux * vy - uy * vx), ux * vx + uy * vy);
}

// Whether the angles at A and at D between the sides to a and b (as angle_at measures them)
// sum to clearly less than half a turn: the sine of their sum, from the same products angle_at
// takes, is well above 0 (by far more than its rounding), so that the sum is below half a turn
// by far more than the angles' rounding. Sides beyond the lengths where the products keep their
// precision are left to the angles.
bool clearly_within_half_turn(const XY& A, const XY& D, const XY& a, const XY& b) {
  const double ux = a.x - A.x, uy = a.y - A.y, vx = b.x - A.x, vy = b.y - A.y;
  const double px = a.x - D.x, py = a.y - D.y, qx = b.x - D.x, qy = b.y - D.y;
  const double lengths[4] = {ux * ux + uy * uy, vx * vx + vy * vy, px * px + py * py,
                             qx * qx + qy * qy};
  for (double l : lengths) {
    if (!(l >= 1e-100 && l <= 1e100)) return false;
  }
  const double sin_A = std::fabs(ux * vy - uy * vx), cos_A = ux * vx + uy * vy;
  const double sin_D = std::fabs(px * qy - py * qx), cos_D = px * qx + py * qy;
  const double scale = std::sqrt(lengths[0] * lengths[1]) * std::sqrt(lengths[2] * lengths[3]);
  return sin_A * cos_D + cos_A * sin_D > 1e-6 * scale;
}

std::uint64_t edge_key(int a, int b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
         static_cast<std::uint32_t>(b);
}

class TriangleCheck {
 public:
  TriangleCheck(const TriangleFile& f, CheckReport& out) : f_(f), out_(out) {}
  void run();

 private:
  void problem(std::string where, std::string what, std::string expected, std::string found) {
    out_.problems.push_back(
        {kExt, std::move(where), std::move(what), std::move(expected), std::move(found)});
  }
  bool header();
  void points();
  void same_positions(std::vector<const StoredPoint*> placed);
  void triangles();
  void neighbours_current();
  void neighbours_old();
  void empty_circle(const StoredTriangle& t, int k, const StoredTriangle& u, int j);
  bool real(int v) const { return v >= lowest_real_; }
  // The point or triangle of a number; nullptr when none of that number is in use.
  const StoredPoint* point(int v) const {
    const long long i = static_cast<long long>(v) - lowest_point_;
    return i >= 0 && i < static_cast<long long>(point_.size()) ? point_[i] : nullptr;
  }
  const StoredTriangle* triangle(int n) const {
    const std::int32_t e = triangle_entry(n);
    return e < 0 ? nullptr : &f_.triangles[static_cast<std::size_t>(e >> 1)];
  }
  // Whether the vertices of triangle n are points in use.
  bool sound(int n) const { return (triangle_entry(n) & 1) != 0; }
  std::int32_t triangle_entry(int n) const {
    const long long i = static_cast<long long>(n) - lowest_triangle_;
    return i >= 0 && i < static_cast<long long>(triangle_.size()) ? triangle_[i] : -1;
  }
  std::string edge_place(const StoredTriangle& t, int k) const {
    return fmt::format("{}, edge {} ({}-{})", triangle_place(t), k + 1, t.v[k], t.v[(k + 1) % 3]);
  }

  const TriangleFile& f_;
  CheckReport& out_;
  int lowest_real_ = 1;
  // Points and triangles by number, from the lowest of each: the numbers a file can hold are
  // bounded by its records, and a table looks them up in a fraction of a hash map's time.
  int lowest_point_ = 0, lowest_triangle_ = 0;
  std::vector<const StoredPoint*> point_;
  // The positions of the points in use, by number as point_: the empty-circle test reads four
  // of them for each edge, from a table a third of the size of the points'.
  std::vector<XY> xy_;
  // Triangle number -> twice its place in the file's triangles, plus 1 when it is sound; -1
  // for none.
  std::vector<std::int32_t> triangle_;
};

void TriangleCheck::run() {
  if (!header()) return;
  lowest_real_ = f_.old_layout ? tri::old::kFrame + 1 : 1;
  points();
  triangles();
  if (f_.old_layout) {
    neighbours_old();
  } else {
    neighbours_current();
  }
}

bool TriangleCheck::header() {
  // A file cut short is that one problem: what lay beyond the cut reads as zeros, and every
  // point and triangle made of them would be a finding of its own.
  if (f_.cut_short()) {
    const std::uint64_t length = static_cast<std::uint64_t>(f_.record_length);
    problem("header record 1",
            f_.bytes % length != 0
                ? fmt::format("file cut short in record {} (header record count beyond the file)",
                              f_.bytes / length + 1)
                : std::string("file cut short (header record count beyond the file)"),
            fmt::format("{} records of {} bytes", f_.records_declared, length),
            fmt::format("{} bytes for the {} records counted", f_.bytes, f_.records_declared));
    return false;
  }
  if (f_.old_layout) {
    // What the rebuild refuses.
    if (f_.N2 <= 0) problem("header record 1", "point count", "above 0", std::to_string(f_.N2));
    if (f_.flag != 0) problem("header record 1", "update flag", "0", std::to_string(f_.flag));
    return true;
  }
  if (std::fabs(f_.version - 2.0) > kVersionTolerance &&
      std::fabs(f_.version - 2.1) > kVersionTolerance) {
    problem("header record 1", "version", "2.0 or 2.1", fmt::format("{}", f_.version));
  }
  if (f_.title != tri::kTitle) {
    problem("header record 1", "title", fmt::format("\"{}\"", tri::kTitle),
            fmt::format("\"{}\"", f_.title));
  }
  if (f_.TFBUSY != 0) {
    problem("header record 1", "busy mark TFBUSY: blocks were written the header does not count",
            "0", std::to_string(f_.TFBUSY));
  }
  return true;
}

void TriangleCheck::points() {
  const int highest = f_.old_layout ? f_.N3 : f_.TFMXPT;
  const int lowest = f_.old_layout ? 1 : 1 - 4 * tri::kModels;
  int real = 0, highest_in_use = 0;
  std::vector<const StoredPoint*> placed;
  lowest_point_ = lowest;
  point_.assign(static_cast<std::size_t>(std::max(highest - lowest + 1, 0)), nullptr);
  xy_.assign(point_.size(), XY{});
  for (const StoredPoint& p : f_.points) {
    if (p.number > highest) {
      problem(point_place(p), "point above the highest point number",
              fmt::format("at most {}", highest), std::to_string(p.number));
      continue;
    }
    if (p.number < lowest) continue;  // below the frames: no item number
    point_[static_cast<std::size_t>(p.number - lowest)] = &p;
    xy_[static_cast<std::size_t>(p.number - lowest)] = {p.x, p.y};
    if (p.model < 1 || p.model > tri::kModels) {
      problem(point_place(p), "model", fmt::format("1 to {}", tri::kModels),
              std::to_string(p.model));
    }
    if (p.number >= lowest_real_) {
      ++real;
      highest_in_use = std::max(highest_in_use, p.number);
      if (f_.old_layout) placed.push_back(&p);  // only the old layout's are compared
    }
  }
  // Triangle numbers are judged against twice the highest point: a TFMXPT above every point
  // in use lets numbers through that no point can own.
  if (!f_.old_layout && f_.TFMXPT > highest_in_use) {
    problem("header record 1", "highest point number TFMXPT above the highest point in use",
            std::to_string(highest_in_use), std::to_string(f_.TFMXPT));
  }
  const int counted = f_.old_layout ? f_.N2 : f_.TFNPT;
  if (!f_.old_layout && counted == tri::kNone) {
    if (real > 0) {
      problem("header record 1", "point count TFNPT", std::to_string(real),
              "-199 (no frames built)");
    }
  } else if (counted != real) {
    problem("header record 1", f_.old_layout ? "point count" : "point count TFNPT",
            std::to_string(real), std::to_string(counted));
  }
  if (f_.old_layout) same_positions(std::move(placed));
}

// The rebuild stops at a point it cannot insert: one at the position of another. Each point at
// the position of one before it (in x) is reported once, beside that one: a file whose points
// are heaped on one spot then costs findings and time in proportion to its points, not to their
// pairs. The points within reach in x of the one at hand are kept ordered by y, so that only
// those within reach in y are looked at. A position that is not a number meets none.
void TriangleCheck::same_positions(std::vector<const StoredPoint*> placed) {
  std::erase_if(placed,
                [](const StoredPoint* p) { return !std::isfinite(p->x) || !std::isfinite(p->y); });
  std::sort(placed.begin(), placed.end(), [](const StoredPoint* a, const StoredPoint* b) {
    return a->x < b->x || (a->x == b->x && a->number < b->number);
  });
  using ByY = std::multimap<double, const StoredPoint*>;
  ByY reach;
  std::vector<ByY::iterator> in_reach;
  in_reach.reserve(placed.size());
  std::size_t oldest = 0;
  for (const StoredPoint* p : placed) {
    while (p->x - placed[oldest]->x >= kSamePosition) reach.erase(in_reach[oldest++]);
    // Every point at one y is as far from p: past one that is out of reach, go to the next y.
    for (auto it = reach.lower_bound(p->y - kSamePosition);
         it != reach.end() && it->first <= p->y + kSamePosition;
         it = reach.upper_bound(it->first)) {
      if (std::fabs(it->first - p->y) >= kSamePosition) continue;
      const StoredPoint& q = *it->second;
      problem(fmt::format("points {} and {}", q.number, p->number), "two points at one position",
              fmt::format("{} apart in x or y", kSamePosition),
              fmt::format("({:.4f}, {:.4f}) and ({:.4f}, {:.4f})", q.x, q.y, p->x, p->y));
      break;
    }
    in_reach.push_back(reach.emplace(p->y, p));
  }
}

void TriangleCheck::triangles() {
  int lowest = 0, highest = -1;
  for (const StoredTriangle& t : f_.triangles) {
    lowest = std::min(lowest, t.number);
    highest = std::max(highest, t.number);
  }
  lowest_triangle_ = lowest;
  triangle_.assign(static_cast<std::size_t>(highest - lowest + 1), -1);
  for (std::size_t i = 0; i < f_.triangles.size(); ++i) {
    const StoredTriangle& t = f_.triangles[i];
    std::int32_t& entry = triangle_[static_cast<std::size_t>(t.number - lowest)];
    entry = static_cast<std::int32_t>(2 * i);
    if (!f_.old_layout && (t.number < tri::kMinTriangle || t.number > 2 * f_.TFMXPT)) {
      problem(triangle_place(t), "triangle beyond the numbers of the frames and points",
              fmt::format("{} to {}", tri::kMinTriangle, 2 * f_.TFMXPT), std::to_string(t.number));
    }
    bool sound = true;
    for (int k = 0; k < 3; ++k) {
      if (point(t.v[k]) == nullptr) {
        problem(triangle_place(t), fmt::format("vertex {} is no point in use", k + 1),
                "a point in use", std::to_string(t.v[k]));
        sound = false;
      }
    }
    if (!sound) continue;
    entry |= 1;
    const StoredPoint& a = *point(t.v[0]);
    const StoredPoint& b = *point(t.v[1]);
    const StoredPoint& c = *point(t.v[2]);
    if (a.model != b.model || a.model != c.model) {
      problem(triangle_place(t), "vertices of different models", "one model",
              fmt::format("models {}, {}, {}", a.model, b.model, c.model));
    }
    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
    const double cross = ux * vy - uy * vx;
    // The allowance is never below 0: a turn that is not above 0 is clockwise without it.
    if (cross > 0 && cross > kTurnTolerance * std::hypot(ux, uy) * std::hypot(vx, vy)) {
      problem(triangle_place(t), "vertices not clockwise", "clockwise", "counter-clockwise");
    }
  }
}

void TriangleCheck::empty_circle(const StoredTriangle& t, int k, const StoredTriangle& u, int j) {
  for (int q = 0; q < 3; ++q) {
    if (!real(t.v[q]) || !real(u.v[q])) return;
  }
  // Both triangles are sound: their vertices are points in use.
  auto xy = [this](int v) -> const XY& { return xy_[static_cast<std::size_t>(v - lowest_point_)]; };
  const XY& a = xy(t.v[k]);
  const XY& b = xy(t.v[(k + 1) % 3]);
  const XY& A = xy(t.v[(k + 2) % 3]);
  const XY& D = xy(u.v[(j + 2) % 3]);
  // Two angles of at most a right angle each (neither is obtuse) sum to no more than half a
  // turn, well within the allowance however atan2 rounds: most edges need no angle computed.
  if (not_obtuse(A, a, b) && not_obtuse(D, a, b)) return;
  if (clearly_within_half_turn(A, D, a, b)) return;
  const double sum = angle_at(A, a, b) + angle_at(D, a, b);
  if (sum > std::numbers::pi + kAngleTolerance) {
    problem(fmt::format("edge {}-{} between {} and {}", t.v[k], t.v[(k + 1) % 3], triangle_place(t),
                        triangle_place(u)),
            "empty-circle property: the other diagonal is the Delaunay one",
            "angles opposite the edge summing to at most 180 degrees",
            fmt::format("{:.6f} degrees", sum * 180.0 / std::numbers::pi));
  }
}

void TriangleCheck::neighbours_current() {
  // An edge found to match from its lower triangle is not looked at again from the higher one,
  // where the look would find the same match and then leave the edge to the lower triangle:
  // bit k of a triangle's entry (by its place in the file) is set for its edge k.
  std::vector<std::uint8_t> matched(f_.triangles.size(), 0);
  for (std::size_t i = 0; i < f_.triangles.size(); ++i) {
    const StoredTriangle& t = f_.triangles[i];
    for (int k = 0; k < 3; ++k) {
      if ((matched[i] >> k) & 1u) continue;
      const int a = t.v[k], b = t.v[(k + 1) % 3];
      const int n = t.n[k];
      if (n < tri::kMinTriangle) {
        if (t.link[k] != 0) {
          problem(edge_place(t, k), "link with no triangle across it",
                  fmt::format("link code {} on both sides", t.link[k]), "no neighbour");
        }
        continue;
      }
      const std::int32_t across = triangle_entry(n);
      if (across < 0) {
        problem(edge_place(t, k), "neighbour is no triangle in use", "a triangle in use",
                std::to_string(n));
        continue;
      }
      const std::size_t ui = static_cast<std::size_t>(across >> 1);
      const StoredTriangle& u = f_.triangles[ui];
      int j = -1;
      for (int q = 0; q < 3 && j < 0; ++q) {
        if (u.n[q] == t.number) j = q;
      }
      if (j < 0) {
        problem(edge_place(t, k), "neighbour does not point back",
                fmt::format("triangle {} with neighbour {}", n, t.number),
                fmt::format("its neighbours {}, {}, {}", u.n[0], u.n[1], u.n[2]));
        continue;
      }
      if (u.v[j] != b || u.v[(j + 1) % 3] != a) {
        problem(edge_place(t, k), "neighbour shares another edge",
                fmt::format("edge {}-{} in triangle {}", b, a, n),
                fmt::format("edge {}-{}", u.v[j], u.v[(j + 1) % 3]));
        continue;
      }
      if (t.number > n) continue;  // each shared edge once, from its lower triangle
      // The higher triangle's look from its edge j comes back to this edge k when k is t's
      // first edge to u, and finds the same two edges. (To that look, a triangle numbered
      // below the lowest frame triangle is no neighbour at all: it is still made then.)
      int first = 0;
      while (t.n[first] != n) ++first;
      if (first == k && t.number < n && t.number >= tri::kMinTriangle) {
        matched[ui] |= static_cast<std::uint8_t>(1u << j);
      }
      if (t.link[k] != u.link[j]) {
        problem(
            fmt::format("edge {}-{} between {} and {}", a, b, triangle_place(t), triangle_place(u)),
            t.link[k] == 0 || u.link[j] == 0 ? "link on one side only" : "link codes differ",
            "the same link code on both sides", fmt::format("{} and {}", t.link[k], u.link[j]));
        continue;
      }
      if (t.link[k] == 0 && sound(t.number) && (across & 1) != 0) empty_circle(t, k, u, j);
    }
  }
}

void TriangleCheck::neighbours_old() {
  std::unordered_map<std::uint64_t, const StoredTriangle*> by_edge;
  by_edge.reserve(f_.triangles.size() * 3);
  for (const StoredTriangle& t : f_.triangles) {
    for (int k = 0; k < 3; ++k) {
      auto [it, fresh] = by_edge.emplace(edge_key(t.v[k], t.v[(k + 1) % 3]), &t);
      if (!fresh) {
        problem(edge_place(t, k), "edge held twice the same way round (overlapping triangles)",
                "one triangle", fmt::format("also {}", triangle_place(*it->second)));
      }
    }
  }
  for (const StoredTriangle& t : f_.triangles) {
    for (int k = 0; k < 3; ++k) {
      const int a = t.v[k], b = t.v[(k + 1) % 3];
      auto it = by_edge.find(edge_key(b, a));
      if (it == by_edge.end()) {
        if (t.link[k] != 0) {
          problem(edge_place(t, k), "link on one side only",
                  fmt::format("link code {} on both sides", t.link[k]),
                  fmt::format("no triangle holds edge {}-{}", b, a));
        }
        continue;
      }
      const StoredTriangle& u = *it->second;
      if (t.number > u.number) continue;
      int j = 0;
      while (j < 2 && !(u.v[j] == b && u.v[(j + 1) % 3] == a)) ++j;
      if (t.link[k] != u.link[j]) {
        problem(
            fmt::format("edge {}-{} between {} and {}", a, b, triangle_place(t), triangle_place(u)),
            t.link[k] == 0 || u.link[j] == 0 ? "link on one side only" : "link codes differ",
            "the same link code on both sides", fmt::format("{} and {}", t.link[k], u.link[j]));
        continue;
      }
      if (t.link[k] == 0 && sound(t.number) && sound(u.number)) {
        empty_circle(t, k, u, j);
      }
    }
  }
}

}  // namespace

void Examiner::check_triangles(const std::string& path, CheckReport& out) {
  TriangleFile f;
  std::string why;
  const int r = load_triangle_file(env_, path, f, why);
  if (r == kTerrainMissing) {
    // The conversion opens the triangle file of every survey, whatever its version.
    out.problems.push_back({kExt, "the file", "missing", "a triangle file", "none"});
    return;
  }
  if (r != 0) {
    out.problems.push_back({kExt, "the file", r == kTerrainDamaged ? "damaged" : "cannot be read",
                            "a triangle file", why});
    return;
  }
  TriangleCheck(f, out).run();
}

}  // namespace examination
