// Point insertion: the walk to the containing triangle, the split into three, and the edge
// swaps that restore the Delaunay condition (and force links, in mode 3).

#include <algorithm>
#include <cmath>

#include "triangulation/store.h"
#include "triangulation/walk.h"

namespace triangulation {

namespace {

// A position must keep its millimetres in a double, and its offset from the file's origin,
// with the frame grown around it, must fit the stored 32-bit millimetres. Frames are enlarged
// by 1.1 until they lie 25000 beyond a point, so a point offset of up to 1900 km keeps every
// frame below the 2147 km the records can hold.
constexpr double kMaxAbsolute = 1.0e9;
constexpr double kMaxOffset = 1.9e6;
constexpr double kMaxHeight = 2147483647.0 / 10000.0;
constexpr double kFrameHalf = 50000.0;
constexpr double kFrameMargin = 25000.0;
constexpr double kEnlarge = 1.1;
constexpr double kAngleEps = 0.0000000001;

double bearing(double xp, double yp, double xq, double yq) {
  return std::atan2(xq - xp, yq - yp);
}

constexpr int next3(int k) {
  return k == 3 ? 1 : k + 1;
}  // k + 1, cyclic
constexpr int prev3(int k) {
  return k == 1 ? 3 : k - 1;
}  // k - 1, cyclic

}  // namespace

void TriangleStore::drop_code(int NTF, TriangleSlot& t) {
  std::uint8_t c = t.TRCODE;
  if (c > 0) {
    std::int16_t& n = file(NTF).TFTCNT[c - 1];
    if (n > 0) --n;
    t.TRCODE = 0;
  }
}

int TriangleStore::make_current(int NTF, int T) {
  // Nothing is pinned while the triangle's blocks come in (the cache is not valid until they
  // all have); a failure leaves the cache empty.
  cache_.CURTF = 0;
  cache_.CURTRI = kNone;
  // The hit paths spelled out, the seeks only on a miss: through seek_triangle and seek_point
  // alone this costs 1% more instructions and 0-5% more time in the rebuild (measured).
  int b = held_buffer<2>(NTF, T);
  TriangleSlot* t = nullptr;
  int r = 0;
  if (b != 0) {
    t = &pool_[b].b->tr[static_cast<unsigned>(T - 1) & (kTrianglesPerBlock - 1)];
  } else {
    r = seek_triangle(NTF, T, t, b);
  }
  if (r == 0 && triangle_free(b, T)) r = 1;
  if (r != 0) {
    empty_cache();
    return r;
  }
  // The triangle's buffer is the most recent one and survives the vertices' loads, and its
  // block's memory never moves.
  for (std::size_t i = 0; i < 3; ++i) {
    const int v = t->TRVX[i];
    const unsigned pos = static_cast<unsigned>(v - 1) & (kPointsPerBlock - 1);
    int vb = held_buffer<1>(NTF, v);
    PointSlot* p = nullptr;
    if (vb != 0) {
      p = &pool_[vb].b->pt[pos];
    } else if (r = seek_point(NTF, v, p, vb); r != 0) {
      empty_cache();
      return r;
    }
    cache_.VXBUF[i] = vb;
    cache_.vx[i] = p;
  }
  cache_.CURTF = NTF;
  cache_.CURTRI = T;
  cache_.CURBUF = b;
  cache_.CURSLT = (b - 1) * kTrianglesPerBlock +
                  static_cast<int>(static_cast<unsigned>(T - 1) & (kTrianglesPerBlock - 1)) + 1;
  cache_.tri = t;
  return made_current(NTF, T);
}

// The location walk from the model's last triangle (TFLAST), or from a near start when that
// walk ends clear inside its triangle (NearStart; walks_test.cpp holds the argument that the
// walk from TFLAST ends in that triangle too).
int TriangleStore::TMFNDT(int NTF, int MODEL, double X, double Y, int& T) {
  if (NTF < 1 || NTF > kFiles || MODEL < 1 || MODEL > kModels) return kBadIndex;
  if (file(NTF).TFCHAN == 0) return kNotOpen;
  if (int r = ensure_header(NTF); r != 0) return r;
  FileState& f = file(NTF);
  if (f.TFNPT < 0) {
    T = 0;
    return 1;
  }
  ++walk_counts_.walks;
  bool inside = false;
  const NearStart::Walk near = near_.walk_start(NTF, MODEL, X, Y, f.TFLAST[MODEL - 1],
                                                cache_.CURTF == NTF ? cache_.CURTRI : kNone, *this);
  if (near.start() != 0) {
    const std::array<std::int32_t, 16> last = f.TFLAST;
    int t = 0;
    const int r = walk(NTF, MODEL, X, Y, near.start(), true, t, inside);
    if ((r == 0 || r == 2) && inside) {
      ++walk_counts_.shortcuts;
      T = t;
      return r;
    }
    if (r < 0 && r != kBadStructure) return r;  // a read or write error stops the insertion anyway
    ++walk_counts_.fallbacks;
    f.TFLAST = last;
  }
  return walk(NTF, MODEL, X, Y, f.TFLAST[MODEL - 1], false, T, inside);
}

int TriangleStore::walk(int NTF, int MODEL, double X, double Y, int start, bool near, int& T,
                        bool& inside) {
  inside = false;
  const int frame = 7 - 8 * MODEL;
  int prev = -999;
  int cur = start;
  bool from_last = true;
  if (cur < kMinTriangle) {
    if (near) {
      T = 0;
      return 1;
    }
    cur = frame;
    from_last = false;
  }
  const int limit = walk_limit(NTF);
  for (int step = 0;; ++step) {
    if (step > limit) return kBadStructure;
    ++walk_counts_.steps;
    loccod_ = 0;
    int r = get_triangle(NTF, cur);
    if (r < 0) return r;
    // A start that is gone, or (in a damaged header) one of another model: from the frame.
    if (r == 1 || (from_last && cache_.vx[0]->PTMODL != MODEL - 1)) {
      if (near) {
        T = 0;
        return 1;
      }
      if (cur == frame) return kBadStructure;
      cur = frame;
      prev = -999;
      from_last = false;
      continue;
    }
    from_last = false;
    const TriangleSlot& t = *cache_.tri;
    double x[3], y[3];
    int nb[3];
    for (int i = 0; i < 3; ++i) {
      x[i] = cache_.vx[i]->PTX;
      y[i] = cache_.vx[i]->PTY;
      nb[i] = t.TRNB[i];
    }
    const WalkStep st = walk_step(x, y, nb, prev, X, Y);
    loccod_ = st.loccod;
    if (st.left) {
      T = cur;
      return 1;
    }
    if (st.crossed) {
      prev = cur;
      cur = st.next;
      continue;
    }
    T = cur;
    inside = ended_clear_inside(st);
    return r;
  }
}

void TriangleStore::settle_new_record(int NTF, int record, int buf) {
  const int r = near_.first_change(NTF, record);
  if (r == NearStart::kKeep) return;
  Block& b = blk(buf);
  const FileState& f = file(NTF);
  for (int p = 0; p < kPointsPerBlock; ++p) {
    if (!bit(b.BLKFP, p)) continue;
    // Read back from the zeros of the record the file was extended with, or as it came in.
    const bool origin = r == NearStart::kOrigin;
    b.pt[p].PTX = origin ? decode_xy(0, f.TFORGX) : 0.0;
    b.pt[p].PTY = origin ? decode_xy(0, f.TFORGY) : 0.0;
    b.pt[p].PTZ = origin ? decode_z(0) : 0.0;
  }
}

int TriangleStore::build_frames(int NTF, double X, double Y, double Z) {
  FileState& f = file(NTF);
  if (int r = origin_changes(NTF); r != 0) return r;
  f.TFORGX = common::round_half_away(X);
  f.TFORGY = common::round_half_away(Y);
  f.TFEXT = {X, Y, Z, X, Y, Z};
  const double cx[4] = {X - kFrameHalf, X - kFrameHalf, X + kFrameHalf, X + kFrameHalf};
  const double cy[4] = {Y - kFrameHalf, Y + kFrameHalf, Y + kFrameHalf, Y - kFrameHalf};
  for (int m = 1; m <= kModels; ++m) {
    const int p0 = 1 - 4 * m;
    for (int i = 0; i < 4; ++i) {
      int s = 0, b = 0;
      if (int r = seek_point(NTF, p0 + i, s, b); r != 0) return r;
      PTX(s) = cx[i];
      PTY(s) = cy[i];
      PTZ(s) = 0.0;
      PTMODL(s) = static_cast<std::uint8_t>(m - 1);
      PTCODE(s) = 0;
      PTATTR(s) = 0;
      blk(b).BLKFP = 0;
      holds_computed(NTF, b);
      modified(b);
    }
    const int t1 = 7 - 8 * m, t2 = 8 - 8 * m;
    const int vx[2][3] = {{p0, p0 + 1, p0 + 2}, {p0 + 3, p0, p0 + 2}};
    const int nb[2][3] = {{kNone, kNone, t2}, {kNone, t1, kNone}};
    for (int w = 0; w < 2; ++w) {
      const int t = w == 0 ? t1 : t2;
      int s = 0, b = 0;
      if (int r = seek_triangle(NTF, t, s, b); r != 0) return r;
      for (int k = 1; k <= 3; ++k) {
        TRVX(s, k) = static_cast<std::int16_t>(vx[w][k - 1]);
        TRNB(s, k) = nb[w][k - 1];
        TRELNK(s, k) = 0;
      }
      TRCODE(s) = 0;
      TRMARK(s, 1) = 1;
      TRMARK(s, 2) = 0;
      set_bit(blk(b).BLKFT, triangle_bit(t), false);
      set_exterior(b, t, true);
      modified(b);
    }
  }
  f.TFNPT = 0;
  return 0;
}

int TriangleStore::enlarge_frames(int NTF, double X, double Y) {
  FileState& f = file(NTF);
  // The coordinate limits of TMADDP keep this to a few dozen rounds; the bound only guards a
  // damaged frame.
  for (int round = 0; round < 1000; ++round) {
    bool all = true;
    for (int m = kModels; m >= 1; --m) {
      const int p0 = 1 - 4 * m;
      double minx = 0, maxx = 0, miny = 0, maxy = 0;
      for (int i = 0; i < 4; ++i) {
        int s = 0, b = 0;
        if (int r = seek_point(NTF, p0 + i, s, b); r != 0) return r;
        if (i == 0 || PTX(s) < minx) minx = PTX(s);
        if (i == 0 || PTX(s) > maxx) maxx = PTX(s);
        if (i == 0 || PTY(s) < miny) miny = PTY(s);
        if (i == 0 || PTY(s) > maxy) maxy = PTY(s);
      }
      if (minx + kFrameMargin >= X || maxx - kFrameMargin <= X || miny + kFrameMargin >= Y ||
          maxy - kFrameMargin <= Y) {
        for (int i = 0; i < 4; ++i) {
          int s = 0, b = 0;
          if (int r = seek_point(NTF, p0 + i, s, b); r != 0) return r;
          // Kept at the stored millimetres, so that the frame in memory is the frame a reload
          // of its block gives, whether or not the block was evicted meanwhile.
          PTX(s) =
              f.TFORGX + common::round_half_away((PTX(s) - f.TFORGX) * kEnlarge * 1000.0) / 1000.0;
          PTY(s) =
              f.TFORGY + common::round_half_away((PTY(s) - f.TFORGY) * kEnlarge * 1000.0) / 1000.0;
          modified(b);
        }
      } else {
        all = false;
        break;
      }
    }
    if (!all) return 0;
  }
  return kBadStructure;
}

int TriangleStore::TMADDP(int NTF, int NPT, int MODEL, double X, double Y, double Z, int ICODE,
                          std::int32_t IATTR, int& NP1, int& NP2, int& LCODE) {
  if (NTF < 1 || NTF > kFiles || MODEL < 1 || MODEL > kModels) return kBadIndex;
  if (file(NTF).TFCHAN == 0) return kNotOpen;
  if (int r = ensure_header(NTF); r != 0) return r;
  if (NPT < 1 || NPT > kMaxPoint) return 1;
  int ps = 0, pb = 0;
  if (int r = seek_point(NTF, NPT, ps, pb); r != 0) return r;
  if (!point_free(pb, NPT)) return 2;
  FileState& f = file(NTF);

  // Refused before anything changes: positions that are not numbers or that the stored
  // millimetres cannot hold (they would also enlarge the frames without end).
  if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z)) return kBadArgument;
  if (std::fabs(X) > kMaxAbsolute || std::fabs(Y) > kMaxAbsolute) return kBadArgument;
  const double XP = to_millimetres(X);
  const double YP = to_millimetres(Y);
  const double ZP = common::round_half_away(Z * 10000.0) / 10000.0;
  if (std::fabs(ZP) > kMaxHeight) return kBadArgument;
  const bool first = f.TFNPT <= 0;
  if (!first && (std::fabs(XP - f.TFORGX) > kMaxOffset || std::fabs(YP - f.TFORGY) > kMaxOffset)) {
    return kBadArgument;
  }
  const std::uint8_t code = static_cast<std::uint8_t>(ICODE & 0xff);

  if (first) {
    if (int r = build_frames(NTF, XP, YP, ZP); r != 0) return r;
  }
  if (XP < f.TFEXT[0] || XP > f.TFEXT[3] || YP < f.TFEXT[1] || YP > f.TFEXT[4]) {
    if (int r = enlarge_frames(NTF, XP, YP); r != 0) return r;
    if (f.TFEXT[0] > XP) {
      f.TFEXT[0] = XP;
    } else if (f.TFEXT[3] < XP) {
      f.TFEXT[3] = XP;
    }
    if (f.TFEXT[1] > YP) {
      f.TFEXT[1] = YP;
    } else if (f.TFEXT[4] < YP) {
      f.TFEXT[4] = YP;
    }
  }
  if (f.TFEXT[2] > ZP) {
    f.TFEXT[2] = ZP;
  } else if (f.TFEXT[5] < ZP) {
    f.TFEXT[5] = ZP;
  }

  // Locate; a point on or near a link removes the link first, and the link is set again as two
  // links through the point once it is in. More than one link can be met this way (a point
  // close to two links); each is remembered, so that none is lost.
  struct Removed {
    int a, b, code;
  };
  std::vector<Removed> removed;
  auto restore = [&]() {
    std::array<int, 3> ob{};
    int oc = 0;
    for (const Removed& l : removed) {
      (void)TMLINK(NTF, l.a, l.b, l.code, ob, oc);  // the insertion has failed already
    }
  };
  int T = 0;
  int s = 0;
  for (;;) {
    s = TMFNDT(NTF, MODEL, XP, YP, T);
    if (s < 0) return s;
    // The frame margin keeps every inserted point inside its model's frame; a walk that left
    // it met a damaged structure, and splitting there would fold triangles over.
    if (s == 1) {
      restore();
      return kBadStructure;
    }
    const int lc = loccod_;
    if (lc >= 1 && lc <= 3) {
      NP1 = TRVX(cache_.CURSLT, lc);
      NP2 = 0;
      LCODE = 0;
      restore();
      return 3;
    }
    if (lc >= 4 && lc <= 9) {
      int k = lc - 3;
      if (k > 3) k -= 3;
      const int cs = cache_.CURSLT;
      const int lcode = TRELNK(cs, k);
      if (lcode != 0) {
        if (removed.size() >= 8) {
          restore();
          return kNoRoom;
        }
        const int a = TRVX(cs, k), b = TRVX(cs, next3(k));
        std::array<int, 3> ob{};
        int oc = 0;
        int r = TMLINK(NTF, a, b, 0, ob, oc);
        if (r < 0) return r;
        if (r != 4) return kBadStructure;  // the link edge was not found: no progress possible
        removed.push_back({a, b, lcode});
        continue;
      }
    }
    break;
  }

  // Store the point (its buffer may have been reused meanwhile).
  if (int r = seek_point(NTF, NPT, ps, pb); r != 0) return r;
  settle_new_record(NTF, record_of(NPT, kPointsPerBlock), pb);
  PTX(ps) = XP;
  PTY(ps) = YP;
  holds_computed(NTF, pb);
  PTZ(ps) = ZP;
  PTMODL(ps) = static_cast<std::uint8_t>(MODEL - 1);
  PTCODE(ps) = code;
  PTATTR(ps) = IATTR;
  set_bit(blk(pb).BLKFP, point_bit(NPT), false);
  modified(pb);

  // Split T = (A, B, C) into (A, B, P), (P, B, C) = 2P - 1 and (P, C, A) = 2P.
  const int cb = cache_.CURBUF;
  TriangleSlot& tt = *cache_.tri;
  const int A = tt.TRVX[0], B = tt.TRVX[1], C = tt.TRVX[2];
  const int N1 = tt.TRNB[0], N2 = tt.TRNB[1], N3 = tt.TRNB[2];
  const std::uint8_t L1 = tt.TRELNK[0], L2 = tt.TRELNK[1], L3 = tt.TRELNK[2];
  const std::uint8_t tc = tt.TRCODE;
  const int t1 = 2 * NPT - 1, t2 = 2 * NPT;
  TriangleSlot *q1 = nullptr, *q2 = nullptr;
  int b1 = 0, b2 = 0;
  if (int r = seek_triangle(NTF, t1, q1, b1); r != 0) return r;
  if (int r = seek_triangle(NTF, t2, q2, b2); r != 0) return r;
  auto fill = [&](TriangleSlot& t, int v1, int v2, int v3, int n1, int n2, int n3, std::uint8_t l1,
                  std::uint8_t l2, std::uint8_t l3) {
    t.TRVX = {static_cast<std::int16_t>(v1), static_cast<std::int16_t>(v2),
              static_cast<std::int16_t>(v3)};
    t.TRNB = {n1, n2, n3};
    t.TRELNK = {l1, l2, l3};
    t.TRMARK = {1, 0};
  };
  fill(*q1, NPT, B, C, T, N2, t2, 0, L2, 0);
  q1->TRCODE = tc;
  fill(*q2, NPT, C, A, t1, N3, T, 0, L3, 0);
  q2->TRCODE = tc;
  fill(tt, A, B, NPT, N1, t1, t2, L1, 0, 0);
  // T's third vertex is now P.
  cache_.vx[2] = &point(ps);
  cache_.VXBUF[2] = pb;
  set_bit(blk(b1).BLKFT, triangle_bit(t1), false);
  set_bit(blk(b2).BLKFT, triangle_bit(t2), false);
  set_exterior(b1, t1, s == 2);
  set_exterior(b2, t2, s == 2);
  modified(b1);
  modified(b2);
  modified(cb);
  if (tc > 0) f.TFTCNT[tc - 1] = static_cast<std::int16_t>(f.TFTCNT[tc - 1] + 2);
  ++f.TFNPT;
  if (NPT > f.TFMXPT) f.TFMXPT = NPT;
  if (int r = replace_reference(NTF, N2, T, t1); r != 0) return r;
  if (int r = replace_reference(NTF, N3, T, t2); r != 0) return r;

  int count = 0;
  TriangleSlot* q = nullptr;
  int qb = 0;
  if (int r = seek_triangle(NTF, T, q, qb); r != 0) return r;
  push_edge(count, T, 1, *q);
  if (int r = seek_triangle(NTF, t1, q, qb); r != 0) return r;
  push_edge(count, t1, 2, *q);
  if (int r = seek_triangle(NTF, t2, q, qb); r != 0) return r;
  push_edge(count, t2, 2, *q);
  if (int r = TMBEST(NTF, 1, count); r != 0) return r;

  if (code > 0) ++f.TFPCNT[code - 1];

  if (!removed.empty()) {
    std::array<int, 3> ob{};
    int oc = 0;
    // The point is in, but the break line is whole again only once both halves are set: a
    // half that was not (a failed read or write, a structure that does not fit, a segment
    // obstructed) fails the insertion, as the rebuild fails on a link it cannot set, instead
    // of a 4 that hides a lost piece of the line.
    auto set_half = [&](int p1, int p2, int lcode) {
      const int r = TMLINK(NTF, p1, p2, lcode, ob, oc);
      if (r < 0) return r;
      return r == 0 || r == 4 ? 0 : kBadStructure;
    };
    for (const Removed& l : removed) {
      if (int r = set_half(l.a, NPT, l.code); r != 0) return r;
      if (int r = set_half(NPT, l.b, l.code); r != 0) return r;
    }
    NP1 = removed.front().a;
    NP2 = removed.front().b;
    LCODE = removed.front().code;
    near_.remember(NTF, MODEL, NPT, XP, YP);
    return 4;
  }
  NP1 = 0;
  NP2 = 0;
  LCODE = 0;
  near_.remember(NTF, MODEL, NPT, XP, YP);
  return 0;
}

int TriangleStore::TMBEST(int NTF, int mode, int& count) {
  // Lawson's swaps end on their own; the bound only keeps a damaged structure from spinning.
  long long limit = 64LL * (2 * file(NTF).TFMXPT + 128) + 100000;
  if (count > 0) {
    if (int r = check_file(NTF); r != 0) return r;
  }
  while (count > 0) {
    if (--limit < 0) return kBadStructure;
    auto [T, k] = swpstk_[count - 1];
    --count;
    int r = get_triangle(NTF, T);
    if (r < 0) return r;
    if (r == 1) return kBadStructure;
    r = TMSWAP(NTF, mode, k, count);
    if (r < 0) return r;
  }
  return 0;
}

int TriangleStore::TMSWP1(int& count, int T, int k, int slot) {
  push_edge(count, T, k, triangle(slot));
  return 0;
}

void TriangleStore::push_edge(int& count, int T, int k, const TriangleSlot& t) {
  if (t.TRNB[k - 1] < kMinTriangle) return;
  // While the stack below count holds only pushed pairs, each where its position says, a pair
  // on the stack is found at its position; otherwise the stack is searched.
  const bool known = count >= 0 && count <= stack_known_ && T >= kMinTriangle &&
                     T <= 2 * kMaxPoint && k >= 1 && k <= 3;
  if (known) {
    const int i = stack_pos_[static_cast<std::size_t>(pair_index(T, k))];
    if (i >= 0 && i < count && swpstk_[i].first == T && swpstk_[i].second == k) return;
  } else {
    for (int i = 0; i < count; ++i) {
      if (swpstk_[i].first == T && swpstk_[i].second == k) return;
    }
  }
  if (count >= kStackSize) return;
  if (known) {
    stack_pos_[static_cast<std::size_t>(pair_index(T, k))] = static_cast<std::int16_t>(count);
    stack_known_ = count + 1;
  }
  swpstk_[count++] = {T, k};
  return;
}

void TriangleStore::push_pair(int& count, int T, int k) {
  if (count < 0 || count >= kStackSize) return;
  if (count <= stack_known_ && T >= kMinTriangle && T <= 2 * kMaxPoint && k >= 1 && k <= 3) {
    const std::size_t p = static_cast<std::size_t>(pair_index(T, k));
    const int i = stack_pos_[p];
    // The same pair twice: from the first of them on, positions are no longer to be trusted.
    if (i >= 0 && i < count && swpstk_[i].first == T && swpstk_[i].second == k) {
      stack_known_ = i;
    } else {
      stack_pos_[p] = static_cast<std::int16_t>(count);
      stack_known_ = count + 1;
    }
  }
  swpstk_[count++] = {T, k};
}

int TriangleStore::TMRPTR(int NTF, int T, int old_ref, int new_ref) {
  if (int r = check_file(NTF); r != 0) return r;
  return replace_reference(NTF, T, old_ref, new_ref);
}

int TriangleStore::replace_reference(int NTF, int T, int old_ref, int new_ref) {
  if (T < kMinTriangle) return 0;
  TriangleSlot* t = nullptr;
  int b = 0;
  if (int r = seek_triangle(NTF, T, t, b); r != 0) return r;
  auto& nb = t->TRNB;
  const int k = nb[0] == old_ref ? 0 : nb[1] == old_ref ? 1 : nb[2] == old_ref ? 2 : -1;
  if (k < 0) return kBadStructure;
  nb[k] = new_ref;
  auto& mark = t->TRMARK;
  mark[0] = 1;
  mark[1] = 0;
  modified(b);
  return 0;
}

// The turning angles of the quadrilateral A -> B -> D -> C at B (alpha) and at C (beta), each
// between 1e-10 and pi - 1e-10 (convex), and in modes 1 and 2 alpha + beta > pi + 1e-10 (D
// inside the circle through A, B and C).
//
// The angles are those of the bearings; most quadrilaterals are far from every bound, and
// for them the same answer comes from the signs of cross and dot products: sin(alpha) is
// -cross(AB, BD) / (|AB| |BD|), and alpha + beta - pi = angle A + angle D - pi, whose sine is
// -(|u x v| (p . q) + (u . v) |p x q|) / (|u| |v| |p| |q|) with u = B - A, v = C - A,
// p = B - D, q = C - D. When such a sine exceeds 1e-9 in magnitude the angle lies beyond the
// 1e-10 bound whatever the rounding, so the sign decides; otherwise the bearings do.
//
// Inline in each swap_edge: the test runs for every edge a swap or an insertion looks at; the
// bearings, for the few too close to call, are a call of their own.
inline bool TriangleStore::swap_wanted(int mode, double xa, double ya, double xb, double yb,
                                       double xc, double yc, double xd, double yd) const {
  constexpr double kClear = 1e-18;  // (1e-9)^2
  constexpr int kUnclear = -1;      // too close to call by sign: the bearings decide
  // The turn from u to v: 1 convex, 0 not, kUnclear too close to call. The squared lengths are
  // the callers', as each is also one of the circle test's (the same differences, or their
  // negations, squared and summed in the same order: the same values).
  auto turn = [&](double ux, double uy, double vx, double vy, double nu, double nv) {
    const double c = ux * vy - uy * vx;
    if (c * c > kClear * (nu * nv)) return c < 0 ? 1 : 0;
    return kUnclear;
  };
  const double abx = xb - xa, aby = yb - ya, bdx = xd - xb, bdy = yd - yb;
  const double nab = abx * abx + aby * aby, nbd = bdx * bdx + bdy * bdy;
  const int at_b = turn(abx, aby, bdx, bdy, nab, nbd);
  if (at_b == 0) return false;
  const double dcx = xc - xd, dcy = yc - yd, cax = xa - xc, cay = ya - yc;
  const double ndc = dcx * dcx + dcy * dcy, nca = cax * cax + cay * cay;
  const int at_c = turn(dcx, dcy, cax, cay, ndc, nca);
  if (at_c == 0) return false;
  if (at_b == 1 && at_c == 1) {
    if (mode == 3) return true;
    // u = B - A, v = C - A, p = B - D, q = C - D.
    const double vx = xc - xa, vy = yc - ya, px = xb - xd, py = yb - yd;
    const double uv = std::fabs(abx * vy - aby * vx), udv = abx * vx + aby * vy;
    const double pq = std::fabs(px * dcy - py * dcx), pdq = px * dcx + py * dcy;
    const double S = uv * pdq + udv * pq;
    const double n2 = nab * nca * nbd * ndc;
    if (S * S > kClear * n2) return S < 0;
  }
  return swap_wanted_by_bearings(mode, xa, ya, xb, yb, xc, yc, xd, yd);
}

bool TriangleStore::swap_wanted_by_bearings(int mode, double xa, double ya, double xb, double yb,
                                            double xc, double yc, double xd, double yd) const {
  double alpha = bearing(xb, yb, xd, yd) - bearing(xa, ya, xb, yb);
  if (alpha < 0) alpha += tmtwpi_;
  if (!(alpha >= kAngleEps && alpha <= tmpi_ - kAngleEps)) return false;
  double beta = bearing(xc, yc, xa, ya) - bearing(xd, yd, xc, yc);
  if (beta < 0) beta += tmtwpi_;
  if (!(beta >= kAngleEps && beta <= tmpi_ - kAngleEps)) return false;
  if (mode != 3 && !(alpha + beta > tmpi_ + kAngleEps)) return false;
  return true;
}

int TriangleStore::TMSWAP(int NTF, int mode, int k, int& count) {
  if (!cache_valid() || cache_.CURTF != NTF || k < 1 || k > 3) return kBadArgument;
  // The edge's positions as constants: the swap's many slot indices then cost nothing.
  if (k == 1) return swap_edge<1>(NTF, mode, count);
  if (k == 2) return swap_edge<2>(NTF, mode, count);
  return swap_edge<3>(NTF, mode, count);
}

template <int k>
int TriangleStore::swap_edge(int NTF, int mode, int& count) {
  const int T = cache_.CURTRI;
  const int tb = cache_.CURBUF;
  auto no_swap = [&]() -> int {
    if (mode == 1 || mode == 2) return TMTRIM(NTF, T);
    return 0;
  };
  constexpr int km1 = prev3(k), kp1 = next3(k);
  // The triangles' slots, held while the blocks are the most recently used.
  TriangleSlot& ti = *cache_.tri;
  auto& tv = ti.TRVX;
  auto& tn = ti.TRNB;
  auto& tl = ti.TRELNK;
  if (tl[k - 1] != 0) return no_swap();
  const int A = tv[km1 - 1], B = tv[k - 1], C = tv[kp1 - 1];
  const int U = tn[k - 1];
  if (U < kMinTriangle) return no_swap();
  TriangleSlot* up_slot = nullptr;
  int ub = 0;
  if (int r = seek_triangle(NTF, U, up_slot, ub); r != 0) return r;
  TriangleSlot& ui = *up_slot;
  auto& uv = ui.TRVX;
  auto& un = ui.TRNB;
  auto& ul = ui.TRELNK;
  const int j = un[0] == T ? 1 : un[1] == T ? 2 : un[2] == T ? 3 : 0;
  if (j == 0) return kBadStructure;
  const int jp1 = next3(j), jp2 = next3(jp1);
  if (uv[j - 1] != C || uv[jp1 - 1] != B) return kBadStructure;
  const int D = uv[jp2 - 1];
  PointSlot* d_slot = nullptr;
  int db = 0;
  if (int r = seek_point(NTF, D, d_slot, db); r != 0) return r;
  PointSlot& pd = *d_slot;

  const PointSlot &pa = *cache_.vx[km1 - 1], &pb = *cache_.vx[k - 1], &pc = *cache_.vx[kp1 - 1];
  const double xa = pa.PTX, ya = pa.PTY, xb = pb.PTX, yb = pb.PTY, xc = pc.PTX, yc = pc.PTY;
  const double xd = pd.PTX, yd = pd.PTY;
  if (!swap_wanted(mode, xa, ya, xb, yb, xc, yc, xd, yd)) return no_swap();

  // Exterior spreads across the swap.
  if (triangle_exterior(tb, T)) {
    set_exterior(ub, U, true);
    drop_code(NTF, ui);
  } else if (triangle_exterior(ub, U)) {
    set_exterior(tb, T, true);
    drop_code(NTF, ti);
  }

  // Storage rule: never replace position 1 of triangle 2N (which holds point N).
  bool way2;
  if (kp1 != 1 && jp1 != 1) {
    way2 = true;
  } else if (k != 1 && j != 1) {
    way2 = false;
  } else {
    way2 = (kp1 == 1 && T != 2 * C) || (jp1 == 1 && U != 2 * B);
  }

  // The edge B-C between T and U gives way to the diagonal A-D. T keeps its edge k and U its
  // edge j; each hands one outer edge (neighbour and link code) to the other and takes the
  // diagonal in its place:
  //
  //               B                              B
  //         t1  / | \  u1                  t1  /   \  u1
  //           /   |   \                      /       \     T = (A, B, C)
  //          A  T | U  D          ->        A ------- D     U = (C, B, D)
  //           \   |   /                      \       /      become (A, B, D)
  //         t2  \ | /  u2                  t2  \   /  u2    and (A, D, C)
  //               C                              C
  //
  // t1 = T's neighbour across A-B (edge k - 1), t2 across C-A (edge k + 1), u1 = U's across
  // B-D (edge j + 1), u2 across D-C (edge j + 2). Way 1 puts D in T's position k and A in U's
  // position j: T = (A, D, C) takes u2 on its edge k, U = (A, B, D) takes t1 on its edge j.
  // Way 2 puts D in T's position k + 1 and A in U's position j + 1: T = (A, B, D) takes u1, U =
  // (C, A, D) takes t2.
  const int tp = way2 ? kp1 : k;    // T's position that takes D
  const int up = way2 ? jp1 : j;    // U's position that takes A
  const int td = way2 ? kp1 : km1;  // T's edge handed to U, then the diagonal
  const int ud = way2 ? jp1 : jp2;  // U's edge handed to T, then the diagonal
  const int t_out = tn[td - 1], u_out = un[ud - 1];
  const std::uint8_t t_link = tl[td - 1], u_link = ul[ud - 1];
  tv[tp - 1] = static_cast<std::int16_t>(D);
  uv[up - 1] = static_cast<std::int16_t>(A);
  tn[k - 1] = u_out;
  tl[k - 1] = u_link;
  un[j - 1] = t_out;
  ul[j - 1] = t_link;
  tn[td - 1] = U;
  tl[td - 1] = 0;
  un[ud - 1] = T;
  ul[ud - 1] = 0;
  cache_.vx[tp - 1] = &pd;
  cache_.VXBUF[tp - 1] = db;
  const int across_t = u_out, across_u = t_out;  // now across T's edge k and U's edge j

  if (mode == 1) {
    // The two outer edges opposite A, the point just inserted.
    push_edge(count, U, next3(up), ui);
    push_edge(count, T, k, ti);
  } else if (mode == 2) {
    // All four outer edges, each triangle's in order from its diagonal on.
    push_edge(count, U, next3(ud), ui);
    push_edge(count, U, next3(next3(ud)), ui);
    push_edge(count, T, next3(td), ti);
    push_edge(count, T, next3(next3(td)), ti);
  } else {
    // The new diagonal, from both sides.
    push_edge(count, T, td, ti);
    push_edge(count, U, ud, ui);
  }
  ti.TRMARK = {1, 0};
  ui.TRMARK = {1, 0};
  modified(tb);
  modified(ub);
  if (int r = replace_reference(NTF, across_t, U, T); r != 0) return r;
  if (int r = replace_reference(NTF, across_u, T, U); r != 0) return r;
  if (mode == 3) {
    if (int r = TMTRIM(NTF, T); r != 0) return r;
    if (int r = TMTRIM(NTF, U); r != 0) return r;
  }
  return 1;
}

}  // namespace triangulation
