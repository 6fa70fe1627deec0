// Break-line links (set, replace, remove, forced by swapping) and the trimming of exterior
// triangles.

#include <cmath>

#include "triangulation/store.h"

namespace triangulation {

namespace {

// Puts a break-line code on the edge between two points or takes it off, and re-marks the exterior
// triangles this affects. TMLINK finds the edge, or forces it into being by swaps, writes the code
// in the triangles on both sides and hands both to TMTRIM. TMTRIM works off a shared list: a visit
// classifies one triangle by its vertices, its shape and sometimes the neighbour across its long
// edge, and lists its neighbours when the mark changes. The methods share the current triangle in
// cache_, so it must be loaded before its slots and vertices are read.
constexpr int next3(int k) {
  return k == 3 ? 1 : k + 1;
}
constexpr int prev3(int k) {
  return k == 1 ? 3 : k - 1;
}
// Pass 1 only looks for obstructions, so passes 2 to 100 leave at most 99 rounds of swapping
// before TMLINK gives up with 3.
constexpr int kMaxPasses = 100;

}  // namespace

// Returns 0 when done or when there is nothing to do, 1 or 2 when P1 or P2 is out of range or
// free, 3 when something blocks the segment, 4 when the edge already had a code, and 5 when the
// points are of different models. With 3, obstruction holds 1 and a point, or 2 and the two ends
// of a crossed break line; ocode is the code found there, or the edge's former code on success.
int TriangleStore::TMLINK(int NTF, int P1, int P2, int code, std::array<int, 3>& obstruction,
                          int& ocode) {
  obstruction = {0, 0, 0};
  ocode = 0;
  if (int r = check_file(NTF); r != 0) return r;
  if (P1 == P2) return 0;
  FileState& f = file(NTF);
  code &= 0xff;
  int count = 0;  // pushes of the forcing swaps
  int F = 0;
  bool have_edge = false;

  // If the current triangle already holds both points the edge exists, so the point checks and the
  // walk are skipped.
  if (cache_valid() && cache_.CURTF == NTF && cache_.CURTRI > kMinTriangle) {
    const int cs = cache_.CURSLT;
    bool h1 = false, h2 = false;
    for (int k = 1; k <= 3; ++k) {
      h1 = h1 || TRVX(cs, k) == P1;
      h2 = h2 || TRVX(cs, k) == P2;
    }
    if (h1 && h2) {
      F = cache_.CURTRI;
      have_edge = true;
    }
  }

  if (!have_edge) {
    if (P1 < 1 || P1 > f.TFMXPT) return 1;
    if (P2 < 1 || P2 > f.TFMXPT) return 2;
    int s1 = 0, b1 = 0, s2 = 0, b2 = 0;
    if (int r = seek_point(NTF, P1, s1, b1); r != 0) return r;
    if (point_free(b1, P1)) return 1;
    if (int r = seek_point(NTF, P2, s2, b2); r != 0) return r;
    if (point_free(b2, P2)) return 2;
    if (int r = seek_point(NTF, P1, s1, b1); r != 0) return r;
    const int m1 = PTMODL(s1);
    const double x1 = PTX(s1), y1 = PTY(s1);
    if (int r = seek_point(NTF, P2, s2, b2); r != 0) return r;
    if (PTMODL(s2) != m1) return 5;
    const double x2 = PTX(s2), y2 = PTY(s2);
    const double dx = x2 - x1, dy = y2 - y1;
    const double len = std::sqrt(dx * dx + dy * dy);

    int pass = 1;
    // S is the triangle at P1 from which a pass sets out. It moves on as the walk turns around P1,
    // so later passes start at the corridor and not at 2 * P1 again.
    int S = 2 * P1;
    int cur = S;
    int pending = 0;
    bool has_pending = false;
    const int limit = walk_limit(NTF);
    int steps = 0;
    for (;;) {
      // Each pass walks the corridor along the segment once; the bound only guards a damaged
      // structure.
      if (++steps > limit) return kBadStructure;
      int r = TMGTRI(NTF, cur);
      if (r < 0) return r;
      if (r == 1) return kBadStructure;
      const int cs = cache_.CURSLT;
      int v[3];
      for (int i = 0; i < 3; ++i) v[i] = TRVX(cs, i + 1);
      if (v[0] == P2 || v[1] == P2 || v[2] == P2) {
        // P2 in the very triangle the pass started from means P1 and P2 share an edge. P2 reached
        // further along means edges still lie across the segment: pass 1 has then found no
        // obstruction, and the next pass swaps.
        if (cur == S) {
          F = cur;
          break;
        }
        ++pass;
        if (pass > kMaxPasses) {
          obstruction = {1, P1, 0};
          return 3;
        }
        if (code == 0) return 0;  // no edge to clear
        cur = S;
        has_pending = false;
        steps = 0;
        continue;
      }
      double d[3];
      for (int i = 0; i < 3; ++i) {
        const double xi = cache_.vx[i]->PTX, yi = cache_.vx[i]->PTY;
        // Signed distance from the line P1 to P2. With P1 (0, 0) and P2 (10, 0), the vertex (5, 2)
        // gives (5 * 0 - 2 * 10) / 10 = -2, so the left side is negative.
        d[i] = ((xi - x1) * dy - (yi - y1) * dx) / len;
        if (std::fabs(d[i]) < 0.00075 && v[i] != P1) {
          const double e1 = std::hypot(xi - x1, yi - y1);
          const double e2 = std::hypot(xi - x2, yi - y2);
          // Being near the line is not enough, as the vertex may lie beyond an end. For a segment
          // of 10, a vertex at (12, 0) gives 12 + 2 = 14 and does not block; one at (5, 0) gives
          // 10 and does.
          if (e1 + e2 < len + 0.000001) {
            obstruction = {1, v[i], 0};
            ocode = cache_.vx[i]->PTCODE;
            return 3;
          }
        }
      }
      int ke = 0;
      for (int k : {3, 1, 2}) {
        const int a = k - 1, b = next3(k) - 1;
        // Only an edge running from the negative to the positive side counts. The neighbour holds
        // the same edge in the opposite direction, so the walk does not go back through the edge
        // it came in by.
        if (d[a] < -0.000001 && d[b] > 0.000001 && v[a] != P1 && v[b] != P1) {
          ke = k;
          break;
        }
      }
      if (ke != 0) {
        const int nb = TRNB(cs, ke);
        // Pass 1 changes nothing, so a break line or a point in the way is reported before any
        // swap is made.
        if (pass == 1) {
          if (TRELNK(cs, ke) != 0) {
            obstruction = {2, v[ke - 1], v[next3(ke) - 1]};
            ocode = TRELNK(cs, ke);
            return 3;
          }
          cur = nb;
          continue;
        }
        // After a swap the same triangle is examined again. If the triangle across its crossed
        // edge is still the pending one, the walk moves on to it instead of swapping the pair
        // back.
        if (has_pending && nb == pending) {
          cur = pending;
          has_pending = false;
          continue;
        }
        pending = nb;
        has_pending = true;
        // TMSWAP is given an edge but no triangle, so it relies on the TMGTRI call above having
        // made cur current. The count of pushes carries over to TMBEST below.
        r = TMSWAP(NTF, 3, ke, count);
        if (r < 0) return r;
        if (r != 1) {
          cur = pending;
          has_pending = false;
        }
        continue;
      }
      if (pass >= 2 && has_pending && pending > 0) {
        cur = pending;
        has_pending = false;
        continue;
      }
      // Turn around P1: across the edge that ends at P1.
      int i = 0;
      for (int k = 1; k <= 3; ++k) {
        if (v[k - 1] == P1) i = k;
      }
      if (i == 0) return kBadStructure;
      cur = TRNB(cs, prev3(i));
      S = cur;
    }
  }

  // F holds both points and is current.
  if (int r = TMGTRI(NTF, F); r < 0) return r;
  const int fs = cache_.CURSLT, fb = cache_.CURBUF;
  int i = 0;
  for (int k = 1; k <= 3; ++k) {
    if (TRVX(fs, k) == P2) i = k;
  }
  if (i == 0) return kBadStructure;
  // Edge k runs from vertex k to the next one. With vertices (P1, P2, 7), i is 2 and the edge is
  // 1; with (7, P2, P1), i is also 2 but the edge is 2.
  const int edge = TRVX(fs, prev3(i)) == P1 ? prev3(i) : i;
  const int prev = TRELNK(fs, edge);
  ocode = prev;
  if (prev != code) {
    TRELNK(fs, edge) = static_cast<std::uint8_t>(code);
    modified(fb);
    const int G = TRNB(fs, edge);
    if (G < kMinTriangle) return kBadStructure;
    int gs = 0, gb = 0;
    if (int r = seek_triangle(NTF, G, gs, gb); r != 0) return r;
    int ge = 0;
    // The code is stored once in each of the two triangles, so G's own number for the shared edge
    // is found by looking for F among its neighbours.
    for (int k = 1; k <= 3; ++k) {
      if (TRNB(gs, k) == F) ge = k;
    }
    if (ge == 0) return kBadStructure;
    TRELNK(gs, ge) = static_cast<std::uint8_t>(code);
    modified(gb);
    // An edge without a code no longer has to stay, so all six edges of the two triangles are
    // queued for TMBEST.
    if (code == 0) {
      count = 0;
      push_pair(count, G, 1);
      push_pair(count, G, 2);
      push_pair(count, G, 3);
      push_pair(count, F, 1);
      push_pair(count, F, 2);
      push_pair(count, F, 3);
    }
    if (count > 1) {
      if (int r = TMBEST(NTF, 2, count); r != 0) return r;
    }
    // Trimming comes after the codes and swaps because decide_exterior reads both: a break line on
    // the long edge keeps an obtuse triangle interior.
    if (int r = TMTRIM(NTF, G); r != 0) return r;
    if (int r = TMTRIM(NTF, F); r != 0) return r;
  }
  int result = 0;
  // Setting the code the edge already has takes one off and adds one, leaving the count as it was,
  // but still returns 4.
  if (prev != 0) {
    if (f.TFLCNT[prev - 1] > 0) --f.TFLCNT[prev - 1];
    result = 4;
  }
  if (code > 0) ++f.TFLCNT[code - 1];
  return result;
}

// Inline in trim_visit: most triangles are decided by their own vertices; an obtuse one, whose
// neighbour across the long edge is to be looked at, is a call of its own.
inline int TriangleStore::decide_exterior(int NTF, int T, int T0, Verdict& verdict) {
  verdict = Verdict::kInterior;
  const TriangleSlot& t = *cache_.tri;
  const auto& v = t.TRVX;
  if (v[0] <= 0 || v[1] <= 0 || v[2] <= 0) {
    verdict = Verdict::kExterior;
    return 0;
  }
  double x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    x[k] = cache_.vx[k]->PTX;
    y[k] = cache_.vx[k]->PTY;
  }
  double sq[3];
  for (int k = 0; k < 3; ++k) {
    const int n = k == 2 ? 0 : k + 1;
    sq[k] = (x[n] - x[k]) * (x[n] - x[k]) + (y[n] - y[k]) * (y[n] - y[k]);
  }
  int c = 0;
  for (int k = 1; k <= 3; ++k) {
    const double others = sq[0] + sq[1] + sq[2] - sq[k - 1];
    // The angle facing edge c is obtuse when its square exceeds the other two together: sides 3, 3
    // and 5 give 25 > 18. The small margin keeps right angles from counting as obtuse through
    // rounding.
    if (sq[k - 1] > others + 0.000001) {
      c = k;
      break;
    }
  }
  if (c == 0) return 0;                // no obtuse angle
  if (t.TRELNK[c - 1] != 0) return 0;  // the long edge is a break line
  const int U = t.TRNB[c - 1];
  if (U < kMinTriangle) return 0;
  return decide_across(NTF, T, T0, U, x[c - 1], y[c - 1], x[next3(c) - 1], y[next3(c) - 1],
                       sq[c - 1], verdict);
}

// Exteriorness spreads inward through long edges: T stays interior unless U is already exterior.
// Only the triangle the trim began with gets the further test at D, the vertex of U facing the
// shared edge.
int TriangleStore::decide_across(int NTF, int T, int T0, int U, double vcx, double vcy, double vnx,
                                 double vny, double sc, Verdict& verdict) {
  TriangleSlot* u = nullptr;
  int ub = 0;
  if (int r = seek_triangle(NTF, U, u, ub); r != 0) return r;
  if (!triangle_exterior(ub, U)) return 0;
  if (T != T0) {
    verdict = Verdict::kExterior;
    return 0;
  }
  int j = 0;
  for (int k = 1; k <= 3; ++k) {
    if (u->TRNB[k - 1] == T) j = k;
  }
  if (j == 0) return kBadStructure;
  // With j = 1 the shared edge joins vertices 1 and 2 of U, so two steps on gives vertex 3. D is
  // read before seek_point, which may load another block.
  const int D = u->TRVX[next3(next3(j)) - 1];
  if (D <= 0) {
    verdict = Verdict::kExterior;
    return 0;
  }
  PointSlot* d = nullptr;
  int db = 0;
  if (int r = seek_point(NTF, D, d, db); r != 0) return r;
  const double xd = d->PTX, yd = d->PTY;
  const double a = (vcx - xd) * (vcx - xd) + (vcy - yd) * (vcy - yd);
  const double b = (xd - vnx) * (xd - vnx) + (yd - vny) * (yd - vny);
  // Not acute at D: interior by rule F; otherwise exterior.
  verdict = a + b <= sc ? Verdict::kRuleF : Verdict::kExterior;
  return 0;
}

int TriangleStore::trim_visit(int NTF, int T, int T0) {
  int r = get_triangle(NTF, T);
  if (r < 0) return r;
  if (r == 1) return kBadStructure;
  Verdict verdict = Verdict::kInterior;
  if (r = decide_exterior(NTF, T, T0, verdict); r != 0) return r;
  // decide_exterior may have loaded blocks; T's own buffer is pinned by the cache.
  const int cs = cache_.CURSLT, cb = cache_.CURBUF;
  const bool marked = triangle_exterior(cb, T);
  if (verdict == Verdict::kExterior) {
    if (marked) return 0;
    set_exterior(cb, T, true);
    drop_code(NTF, cs);
  } else if (verdict == Verdict::kInterior) {
    if (!marked) return 0;
    set_exterior(cb, T, false);
  } else {
    // Rule F reports a change even if T was not marked, so its neighbours are always looked at
    // again.
    set_exterior(cb, T, false);
  }
  modified(cb);
  for (int k = 1; k <= 3; ++k) {
    const int n = cache_.tri->TRNB[k - 1];
    if (n < kMinTriangle) continue;
    // Frame triangles have numbers down to -121, so the shift keeps the index from going negative:
    // -121 becomes 6 and triangle 1 becomes 128.
    const int idx = n + 127;
    if (idx < 0 || idx >= static_cast<int>(in_list_.size())) return kNoRoom;
    if (in_list_[idx] == 0) {
      in_list_[idx] = 1;
      trmlst_.push_back(n);
    }
  }
  return 1;
}

int TriangleStore::TMTRIM(int NTF, int T0) {
  if (int r = check_file(NTF); r != 0) return r;
  // A trim stopped by an error may have left entries behind.
  if (!trmlst_.empty()) {
    for (int t : trmlst_) in_list_[t + 127] = 0;
    trmlst_.clear();
  }
  if (T0 < kMinTriangle) return 0;
  if (T0 + 127 >= static_cast<int>(in_list_.size())) return kNoRoom;
  // T0 first; most often its mark stays as it is and nothing spreads. A visit re-classifies a
  // triangle: 1 when its mark changed (its neighbours are then pushed), 0 when not.
  if (int r = trim_visit(NTF, T0, T0); r <= 0) return r;
  // Every change spreads only to the neighbours; the bound only guards a damaged structure.
  long long limit = 64LL * (2 * file(NTF).TFMXPT + 128) + 100000;
  while (!trmlst_.empty()) {
    if (--limit < 0) return kBadStructure;
    const int T = trmlst_.back();
    trmlst_.pop_back();
    // Cleared before the visit, so that a later change next to T can list it again.
    in_list_[T + 127] = 0;
    if (T < kMinTriangle) continue;
    if (int r = trim_visit(NTF, T, T0); r < 0) return r;
  }
  return 0;
}

}  // namespace triangulation
