/*
 * Copies a triangulation, from a paged store or from the blocks of a file, into one plain snapshot
 * keyed by point and triangle number, then looks for broken rules in that copy. Both readers
 * number and offset things alike, so the checks need not know the source. The check pass tallies
 * points first, then walks the triangles while counting models and link sides, and compares those
 * tallies with the header only at the end. Faults are gathered as text instead of stopping at the
 * first one. Two small queries search the same snapshot by brute force.
 */
#include "triangulation/tri_checker.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <sstream>

namespace tricheck {

namespace {

// Lowest triangle number in use: the lowest frame point divisible by 4 is -60, and its triangles
// are 2 * -60 = -120 and -121. A neighbour number below this means that there is no triangle
// across the edge.
constexpr int kMinTri = -121;

std::string tri_text(int t, const Tri& tr) {
  std::ostringstream o;
  o << "triangle " << t << " (" << tr.v[0] << ", " << tr.v[1] << ", " << tr.v[2] << ")";
  return o.str();
}

// Angle at a between the rays to b and c, in 0..pi. Taking atan2 of the cross and dot products
// stays accurate near 0 and pi, and needs no division by the side lengths.
double angle_at(const Point& a, const Point& b, const Point& c) {
  const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
  return std::atan2(std::fabs(ux * vy - uy * vx), ux * vx + uy * vy);
}

}  // namespace

// A negative point count returns a snapshot with the header values but no points or triangles.
// Numbers that cannot be sought or are marked free are left out, so presence in the maps means "in
// use".
Snapshot from_store(triangulation::TriangleStore& store, int NTF) {
  Snapshot s;
  triangulation::FileState& f = store.file(NTF);
  s.npt = f.TFNPT;
  s.mxpt = f.TFMXPT;
  for (int i = 0; i < 256; ++i) s.lcnt[i] = f.TFLCNT[i];
  if (f.TFNPT < 0) return s;
  for (int n = -63; n <= f.TFMXPT; ++n) {
    int slot = 0, buf = 0;
    if (store.TMSEEK(NTF, 1, n, slot, buf) != 0) continue;
    if (store.point_free(buf, n)) continue;
    s.points[n] = {store.PTX(slot),        store.PTY(slot),    store.PTZ(slot),
                   store.PTMODL(slot) + 1, store.PTCODE(slot), store.PTATTR(slot)};
  }
  // Point N goes with triangles 2N - 1 and 2N, hence the upper bound of twice the highest point
  // number.
  for (int t = kMinTri; t <= 2 * f.TFMXPT; ++t) {
    int slot = 0, buf = 0;
    if (store.TMSEEK(NTF, 2, t, slot, buf) != 0) continue;
    if (store.triangle_free(buf, t)) continue;
    Tri tr;
    for (int k = 1; k <= 3; ++k) {
      tr.v[k - 1] = store.TRVX(slot, k);
      tr.nb[k - 1] = store.TRNB(slot, k);
      tr.link[k - 1] = store.TRELNK(slot, k);
    }
    tr.exterior = store.triangle_exterior(buf, t);
    tr.code = store.TRCODE(slot);
    s.tris[t] = tr;
  }
  return s;
}

Snapshot from_file(const support::TriFile& file) {
  Snapshot s;
  s.npt = file.header.npt;
  s.mxpt = file.header.mxpt;
  for (int i = 0; i < 256; ++i) s.lcnt[i] = file.header.lcnt[i];
  for (const auto& [rec, b] : file.blocks) {
    for (int pos = 1; pos <= 16; ++pos) {
      // Record 8 starts at point 1: record 9, position 3 is point 19, and record 7, position 16 is
      // frame point 0. Triangles use the same formula with 32, so a point and its two triangles
      // lie in the same block.
      const int n = 16 * (rec - 8) + pos;
      if ((b.free_points >> support::tri_point_bit(n)) & 1u) continue;
      const int i = pos - 1;
      s.points[n] = {b.x[i], b.y[i], b.z[i], b.model[i] + 1, b.code[i], b.attr[i]};
    }
    for (int pos = 1; pos <= 32; ++pos) {
      const int t = 32 * (rec - 8) + pos;
      if ((b.free_triangles >> support::tri_triangle_bit(t)) & 1u) continue;
      const int i = pos - 1;
      Tri tr;
      for (int k = 0; k < 3; ++k) {
        tr.v[k] = b.vx[i][k];
        tr.nb[k] = b.nb[i][k];
        tr.link[k] = b.link[i][k];
      }
      tr.exterior = (b.exterior >> support::tri_triangle_bit(t)) & 1u;
      tr.code = b.tcode[i];
      s.tris[t] = tr;
    }
  }
  return s;
}

std::vector<std::string> check(const Snapshot& s, const Options& o) {
  std::vector<std::string> faults;
  auto fault = [&](const std::string& text) {
    // The cap keeps one broken structure from flooding the result; checking goes on but further
    // texts are dropped.
    if (faults.size() < 40) faults.push_back(text);
  };
  auto point = [&](int n) -> const Point* {
    auto it = s.points.find(n);
    return it == s.points.end() ? nullptr : &it->second;
  };
  auto tri = [&](int t) -> const Tri* {
    auto it = s.tris.find(t);
    return it == s.tris.end() ? nullptr : &it->second;
  };

  std::map<int, int> tris_per_model, points_per_model;
  std::array<int, 256> link_sides{};
  int real_points = 0;
  for (const auto& [n, p] : s.points) {
    if (n >= 1) {
      ++points_per_model[p.model];
      ++real_points;
    }
  }
  // Frame points have numbers below 1 and are not part of the header's count.
  if (real_points != s.npt) {
    fault("header point count " + std::to_string(s.npt) + ", points in use " +
          std::to_string(real_points));
  }

  for (const auto& [t, tr] : s.tris) {
    const Point* p[3] = {point(tr.v[0]), point(tr.v[1]), point(tr.v[2])};
    if (!p[0] || !p[1] || !p[2]) {
      fault(tri_text(t, tr) + ": a vertex is not a point in use");
      // Such a triangle is left out of the model and link tallies too, so it can cause further
      // count faults below.
      continue;
    }
    if (p[0]->model != p[1]->model || p[0]->model != p[2]->model) {
      fault(tri_text(t, tr) + ": vertices of different models");
    }
    ++tris_per_model[p[0]->model];
    // Twice the signed area, negative for clockwise: (0,0), (0,1), (1,0) gives 0 * 0 - 1 * 1 = -1.
    // The negated test below also reports zero area and NaN.
    const double area2 =
        (p[1]->x - p[0]->x) * (p[2]->y - p[0]->y) - (p[1]->y - p[0]->y) * (p[2]->x - p[0]->x);
    if (!(area2 < 0)) fault(tri_text(t, tr) + ": not clockwise");
    const bool real = tr.v[0] > 0 && tr.v[1] > 0 && tr.v[2] > 0;
    for (int k = 0; k < 3; ++k) {
      const int a = tr.v[k], b = tr.v[(k + 1) % 3];
      // Counted once from each side of an edge, so the totals are halved before the comparison
      // with the header.
      if (tr.link[k] != 0) ++link_sides[tr.link[k]];
      const int u = tr.nb[k];
      // Only an edge between two frame points may lie on the outer border.
      if (u < kMinTri) {
        if (a > 0 || b > 0)
          fault(tri_text(t, tr) + ": edge " + std::to_string(k + 1) + " has no neighbour");
        continue;
      }
      const Tri* ut = tri(u);
      if (!ut) {
        fault(tri_text(t, tr) + ": neighbour " + std::to_string(u) + " not in use");
        continue;
      }
      int j = -1;
      for (int q = 0; q < 3; ++q) {
        if (ut->nb[q] == t) j = q;
      }
      if (j < 0) {
        fault(tri_text(t, tr) + ": neighbour " + tri_text(u, *ut) + " does not point back");
        continue;
      }
      // Two clockwise triangles run along their common edge in opposite directions: 5 to 9 here
      // must be 9 to 5 there.
      if (ut->v[j] != b || ut->v[(j + 1) % 3] != a) {
        fault(tri_text(t, tr) + ": neighbour " + tri_text(u, *ut) + " shares another edge");
        continue;
      }
      if (ut->link[j] != tr.link[k]) {
        fault(tri_text(t, tr) + ": link code " + std::to_string(tr.link[k]) + " on edge " +
              std::to_string(k + 1) + " but " + std::to_string(ut->link[j]) + " across it");
      }
      // With t < u each pair is measured once, not from both sides.
      if (o.delaunay && t < u && real && tr.link[k] == 0 && ut->v[0] > 0 && ut->v[1] > 0 &&
          ut->v[2] > 0) {
        // A and D are the corners opposite the shared edge. Their angles add up to more than pi
        // exactly when each lies inside the other triangle's circumcircle: 100 and 90 degrees
        // fail, while the 90 and 90 of a square pass with either diagonal.
        const int A = tr.v[(k + 2) % 3], D = ut->v[(j + 2) % 3];
        const double sum =
            angle_at(*point(A), *point(a), *point(b)) + angle_at(*point(D), *point(a), *point(b));
        if (sum > std::numbers::pi + o.angle_tolerance) {
          fault("edge " + std::to_string(a) + "-" + std::to_string(b) + " between " +
                tri_text(t, tr) + " and " + tri_text(u, *ut) + " is not locally Delaunay");
        }
      }
    }
    if (o.exterior) {
      bool want_ext = false;
      bool may_be_interior = false;
      bool decided = true;  // by the triangle's own shape, not by its neighbour's mark
      if (!real) {
        want_ext = true;
      } else {
        double sq[3];
        for (int k = 0; k < 3; ++k) {
          const Point* q0 = p[k];
          const Point* q1 = p[(k + 1) % 3];
          sq[k] = (q1->x - q0->x) * (q1->x - q0->x) + (q1->y - q0->y) * (q1->y - q0->y);
        }
        int c = -1;
        for (int k = 0; k < 3; ++k) {
          // Compares a squared side with the sum of the other two, so c is the side opposite an
          // obtuse angle. Sides 2, 2, 3 give 9 > 8, obtuse; 3, 4, 5 give 25 against 25, and the
          // small margin keeps right angles out.
          if (sq[k] > sq[0] + sq[1] + sq[2] - sq[k] + 0.000001) {
            c = k;
            break;
          }
        }
        decided = c < 0 || tr.link[c] != 0;
        const Tri* ut = c >= 0 && tr.nb[c] >= kMinTri ? tri(tr.nb[c]) : nullptr;
        if (c >= 0 && tr.link[c] == 0 && ut && ut->exterior) {
          want_ext = true;
          // Trimming from this very triangle keeps it interior when the angle at the vertex
          // across its long edge is not acute.
          int j = -1;
          for (int q = 0; q < 3; ++q) {
            if (ut->nb[q] == t) j = q;
          }
          const int D = j >= 0 ? ut->v[(j + 2) % 3] : 0;
          if (D > 0 && point(D)) {
            const Point* d = point(D);
            const Point* vc = p[c];
            const Point* vn = p[(c + 1) % 3];
            const double a2 = (vc->x - d->x) * (vc->x - d->x) + (vc->y - d->y) * (vc->y - d->y);
            const double b2 = (d->x - vn->x) * (d->x - vn->x) + (d->y - vn->y) * (d->y - vn->y);
            // True when the angle at D is 90 degrees or more; either mark is then accepted for
            // this triangle.
            may_be_interior = a2 + b2 <= sq[c];
          }
        }
      }
      if (o.exterior_neighbours || decided) {
        if (want_ext && !tr.exterior && !may_be_interior) {
          fault(tri_text(t, tr) + ": should be exterior");
        }
        if (!want_ext && tr.exterior) fault(tri_text(t, tr) + ": should be interior");
      }
      if (tr.exterior && tr.code != 0) fault(tri_text(t, tr) + ": exterior with a triangle code");
    }
  }

  std::set<int> models;
  for (const auto& [m, n] : tris_per_model) models.insert(m);
  for (const auto& [m, n] : points_per_model) models.insert(m);
  for (int m : models) {
    if (m < 1 || m > 16) {
      fault("model number " + std::to_string(m));
      continue;
    }
    // The frame alone has two triangles and each point inside it adds two, so 3 points need 8.
    const int want = 2 * points_per_model[m] + 2;
    // Models without points keep their frame of two triangles.
    if (tris_per_model[m] != want) {
      fault("model " + std::to_string(m) + ": " + std::to_string(tris_per_model[m]) +
            " triangles for " + std::to_string(points_per_model[m]) + " points");
    }
  }
  for (const auto& [n, p] : s.points) {
    // Of the frame points only every fourth one (0, -4, ... -60) owns a triangle: point -4 must
    // come first in triangle -8.
    if (n >= 1 || n % 4 == 0) {
      const Tri* own = tri(2 * n);
      if (!own || own->v[0] != n) {
        fault("triangle " + std::to_string(2 * n) + " does not hold point " + std::to_string(n) +
              " first");
      }
      if (n >= 1 && !tri(2 * n - 1)) fault("triangle " + std::to_string(2 * n - 1) + " not in use");
    }
  }
  for (int c = 1; c < 256; ++c) {
    if (link_sides[c] % 2 != 0)
      fault("link code " + std::to_string(c) + " on an odd number of sides");
    // Code 0 means no link, so code c is counted at index c - 1.
    if (link_sides[c] / 2 != s.lcnt[c - 1]) {
      fault("link count of code " + std::to_string(c) + " is " + std::to_string(s.lcnt[c - 1]) +
            ", link edges " + std::to_string(link_sides[c] / 2));
    }
  }
  return faults;
}

std::string report(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += f + "\n";
  return out;
}

// The order of a and b matters, as only a side running from a to b matches. An edge with triangles
// on both sides is found either way round, an outer border edge in one direction only.
int edge_code(const Snapshot& s, int a, int b) {
  for (const auto& [t, tr] : s.tris) {
    for (int k = 0; k < 3; ++k) {
      if (tr.v[k] == a && tr.v[(k + 1) % 3] == b) return tr.link[k];
    }
  }
  return -1;
}

std::vector<int> neighbours_of(const Snapshot& s, int p) {
  // Neighbouring triangles around p share a vertex, so most vertices turn up twice; the set drops
  // the repeats and sorts. Frame points are included.
  std::set<int> out;
  for (const auto& [t, tr] : s.tris) {
    for (int k = 0; k < 3; ++k) {
      if (tr.v[k] == p) {
        out.insert(tr.v[(k + 1) % 3]);
        out.insert(tr.v[(k + 2) % 3]);
      }
    }
  }
  return {out.begin(), out.end()};
}

}  // namespace tricheck
