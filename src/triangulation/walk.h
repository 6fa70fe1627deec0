#pragma once
// One step of the location walk, on the three vertices and neighbours of a triangle: the
// position's signed distance from each edge line (positive inside the clockwise triangle), the
// location code, and the first edge, in the order 3, 1, 2, that has the position outside and
// that the line from the triangle's centroid to the position passes through (with a tolerance
// of 0.01 in the cross products). Where no edge is crossed the walk ends in this triangle.

#include <cmath>

#include "triangulation/layout.h"

namespace triangulation {

struct WalkStep {
  int next = 0;          // the neighbour crossed into
  bool crossed = false;  // an edge was crossed
  bool left = false;     // the edge to cross has no neighbour: the walk leaves the frame
  bool clear = true;     // the position on the inner side of every edge line
  int loccod = 0;
};

inline WalkStep walk_step(const double* x, const double* y, const int* nb, int prev, double X,
                          double Y) {
  WalkStep st;
  double best = 999999.999;
  const double cx = (x[0] + x[1] + x[2]) / 3.0;
  const double cy = (y[0] + y[1] + y[2]) / 3.0;
  const double dx = X - cx, dy = Y - cy;
  // A position farther than 0.00075 from an edge line (in squares, with a margin far beyond
  // the rounding of the distance's root and quotient) sets no location code, and its side is
  // the sign of the cross product: the distance itself is worked out only near the line.
  constexpr double kFar2 = 0.00075 * 0.00075 * (1.0 + 1e-9);
  for (int k : {3, 1, 2}) {
    const int a = k - 1, b = k % 3;
    const double ex = x[b] - x[a], ey = y[b] - y[a];
    const double len2 = ex * ex + ey * ey;
    const double cross = (X - x[a]) * ey - (Y - y[a]) * ex;
    double d = cross;
    if (!(len2 > 0 && len2 < 1e300 && cross * cross > kFar2 * len2)) {
      d = cross / std::sqrt(len2);
      const double ad = std::fabs(d);
      if (ad < 0.00001) {
        if (ad < best) {
          st.loccod = k + 3;
          best = ad;
        }
      } else if (ad < 0.00075 && ad < best) {
        st.loccod = k + 6;
        best = ad;
      }
    }
    if (!(d > 0)) st.clear = false;
    const int nk = nb[k - 1];
    if (nk == prev || d >= 0) continue;
    if (nk < kMinTriangle) {
      st.left = true;
      return st;
    }
    const double t1 = (x[a] - cx) * dy - (y[a] - cy) * dx;
    if (t1 > 0.01) continue;
    const double t2 = (x[b] - cx) * dy - (y[b] - cy) * dx;
    if (t2 < -0.01) continue;
    st.next = nk;
    st.crossed = true;
    return st;
  }
  for (int k = 1; k <= 3; ++k) {
    if (std::fabs(X - x[k - 1]) < 0.0005 && std::fabs(Y - y[k - 1]) < 0.0005) st.loccod = k;
  }
  return st;
}

// A walk that ends clear inside its triangle: every edge line at least 0.00075 away on the
// inner side (location code 0). Every walk that ends at all ends in that triangle.
inline bool ended_clear_inside(const WalkStep& st) {
  return !st.crossed && !st.left && st.clear && st.loccod == 0;
}

}  // namespace triangulation
