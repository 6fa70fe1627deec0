// Point insertion: the walk to the containing triangle, the split into three, and the edge
// swaps that restore the Delaunay condition (and force links, in mode 3).

#include <algorithm>
#include <cmath>

#include "triangulation/store.h"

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

void TriangleStore::drop_code(int NTF, int slot) {
  std::uint8_t c = TRCODE(slot);
  if (c > 0) {
    std::int16_t& n = file(NTF).TFTCNT[c - 1];
    if (n > 0) --n;
    TRCODE(slot) = 0;
  }
}

int TriangleStore::TMGTRI(int NTF, int T) {
  if (int r = check_file(NTF); r != 0) return r;
  FileState& f = file(NTF);
  if (T < kMinTriangle || T > 2 * f.TFMXPT) return 1;
  if (cache_.CURTF == NTF && cache_.CURTRI == T) {
    if (triangle_free(cache_.CURBUF, T)) return 1;
  } else {
    empty_cache();
    int s = 0, b = 0;
    if (int r = seek_triangle(NTF, T, s, b); r != 0) return r;
    if (triangle_free(b, T)) return 1;
    TriangleCache c;
    for (int k = 1; k <= 3; ++k) {
      // The triangle's buffer is the most recent one and survives these loads.
      if (int r = seek_point(NTF, TRVX(s, k), c.VXSLT[k - 1], c.VXBUF[k - 1]); r != 0) return r;
    }
    c.CURTF = NTF;
    c.CURTRI = T;
    c.CURBUF = b;
    c.CURSLT = s;
    cache_ = c;
  }
  int m = PTMODL(cache_.VXSLT[0]);
  if (m >= kModels) return -8;
  f.TFLAST[m] = T;
  return triangle_exterior(cache_.CURBUF, T) ? 2 : 0;
}

// The location walk. Each step makes the triangle current, measures the position's signed
// distance from each edge line (positive inside the clockwise triangle) and crosses the first
// edge, in the order 3, 1, 2, that has the position outside and that the line from the
// triangle's centroid to the position passes through (with a tolerance of 0.01 in the cross
// products); where no edge is crossed the walk ends.
//
// Where the walk starts. The model's last triangle (TFLAST) is where every walk has always
// started, and is as far from the position as the last insertion was: for points taken in no
// particular order the walk then crosses a good part of the model, a block miss of the pool on
// nearly every step. So a second start is offered: triangle 2N of a recently inserted point N
// near the position (WalkGrid; point N always has triangle 2N). Both walks are first made dry,
// step by step side by side, reading the triangles and points where they are without passing
// through the pool or the cache (DryWalk; the same steps on the same values as the real walk).
// The near start is taken only when its walk ends first and ends clear inside its triangle:
// every edge line at least 0.00075 away on the inner side (location code 0). That is the
// triangle the walk from TFLAST ends in too:
//  - The triangles of a model do not overlap, so no other triangle comes within 0.00075 of
//    the position.
//  - A walk can only end in a triangle T' that leaves the position outside when every edge
//    with the position outside is skipped. The line from T''s centroid to the position leaves
//    T' through one edge; the position lies beyond that edge's line, and the cross products
//    have the edge's start on one side of the line and its end on the other, so that edge is
//    crossed, unless it is the edge just crossed in the other direction. That edge was
//    crossed because the position lay on T''s side of it: seen from T' the same distance has
//    the opposite sign, so the two can only both be negative when the position lies on the
//    edge line to within the rounding of the arithmetic, and then the line from the centroid
//    meets that edge line at the position itself, which is no point of the edge. So the walk
//    from TFLAST does not stop short of the one triangle holding the position.
//  - What the walk returns and leaves behind depends only on that last triangle: the location
//    code and the result come from its edges, vertices and exterior bit, the cache holds it,
//    and TFLAST of the model is set to it by its TMGTRI.
// Anything else (an ending near an edge or a vertex, a start that is gone or of another model,
// a walk that left the frame or met a damaged structure) is the walk from TFLAST, as always.
//
// The near start changes which blocks pass through the pool, and when. Pool history reaches
// the file in two ways:
//  - A new record (read past the end of the file) comes into the pool with its free point
//    slots at 0, and reads back from the file with them at the origin; what its first change
//    finds there is what the file keeps in them. So while such a record waits for its first
//    change, the blocks of the walk from TFLAST are replayed dry (replay_walk) and counted as
//    if that walk had been made (FreshRecord), and its free slots are given, at that change,
//    what a pool through which every walk had started at TFLAST would hold (settle_fresh).
//  - A point kept in memory since its insertion may differ in the last bit from the same point
//    read back from its record (the millimetres are summed differently), which matters only to
//    a test decided within about 1e-12 of its bound; the bounds (1e-10 radians on the swap
//    angles, 0.01 on the walk's cross products, 0.00075 and 0.0005 on the distances) lie far
//    from where the millimetre positions of survey data put exact ties.
// bench_tri_hashes compares the files and results of the benchmark's sets and of test-shaped
// sets (grids, collinear and cocircular points, points on edges and links, duplicates, point
// numbers in no order, two files in one pool) with those of the store before the near start.
int TriangleStore::TMFNDT(int NTF, int MODEL, double X, double Y, int& T) {
  if (NTF < 1 || NTF > kFiles || MODEL < 1 || MODEL > kModels) return -1;
  if (file(NTF).TFCHAN == 0) return -2;
  if (int r = ensure_header(NTF); r != 0) return r;
  FileState& f = file(NTF);
  if (f.TFNPT < 0) {
    T = 0;
    return 1;
  }
  ++walk_counts_.walks;
  bool inside = false;
  const int last = f.TFLAST[MODEL - 1];
  // The near start when its dry walk ends first, clear inside its triangle; else TFLAST.
  int start = walk_shortcut_ ? walk_start(NTF, MODEL, X, Y) : 0;
  if (start != 0) {
    DryWalk from_last(NTF, MODEL, X, Y, last, false, &dry_blocks_[0]);
    DryWalk from_start(NTF, MODEL, X, Y, start, true, &dry_blocks_[4]);
    const int limit = walk_limit(NTF);
    for (int step = 0;; ++step) {
      if (step > limit || !dry_step(from_last) || from_last.ended) {
        start = 0;
        break;
      }
      if (!dry_step(from_start)) {
        start = 0;
        break;
      }
      if (from_start.ended) {
        if (!from_start.inside) start = 0;
        break;
      }
    }
  }
  if (start == 0) return walk(NTF, MODEL, X, Y, last, false, T, inside);
  // While a new record waits for its first change, the blocks of the walk from TFLAST are what
  // decides its free slots: they are counted, and the blocks of the walks made here are not.
  const bool replay = fresh_pending();
  if (replay) replay_walk(NTF, MODEL, X, Y);
  const bool counting = count_uses_;
  count_uses_ = !replay && counting;
  retrack();
  const int r = locate(NTF, MODEL, X, Y, start, T);
  count_uses_ = counting;
  retrack();
  return r;
}

int TriangleStore::locate(int NTF, int MODEL, double X, double Y, int start, int& T) {
  FileState& f = file(NTF);
  const std::array<std::int32_t, 16> last = f.TFLAST;
  bool inside = false;
  int t = 0;
  const int r = walk(NTF, MODEL, X, Y, start, true, t, inside);
  if ((r == 0 || r == 2) && inside) {
    ++walk_counts_.shortcuts;
    T = t;
    return r;
  }
  if (r < 0 && r != -8) return r;  // a read or write error stops the insertion anyway
  // The dry walk went the same way; should the real one not, the walk from TFLAST answers.
  ++walk_counts_.fallbacks;
  f.TFLAST = last;
  return walk(NTF, MODEL, X, Y, f.TFLAST[MODEL - 1], false, T, inside);
}

namespace {

// One step of the location walk in a triangle with vertices (x, y) and neighbours nb.
struct Step {
  int next = 0;          // the neighbour crossed into
  bool crossed = false;  // an edge was crossed
  bool left = false;     // the edge to cross has no neighbour: the walk leaves the frame
  bool clear = true;     // the position on the inner side of every edge line
  int loccod = 0;
};

Step walk_step(const double* x, const double* y, const int* nb, int prev, double X, double Y) {
  Step st;
  double best = 999999.999;
  const double cx = (x[0] + x[1] + x[2]) / 3.0;
  const double cy = (y[0] + y[1] + y[2]) / 3.0;
  const double dx = X - cx, dy = Y - cy;
  for (int k : {3, 1, 2}) {
    const int a = k - 1, b = next3(k) - 1;
    const double ex = x[b] - x[a], ey = y[b] - y[a];
    const double len = std::sqrt(ex * ex + ey * ey);
    const double d = ((X - x[a]) * ey - (Y - y[a]) * ex) / len;
    const double ad = std::fabs(d);
    if (!(d > 0)) st.clear = false;
    if (ad < 0.00001) {
      if (ad < best) {
        st.loccod = k + 3;
        best = ad;
      }
    } else if (ad < 0.00075 && ad < best) {
      st.loccod = k + 6;
      best = ad;
    }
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

}  // namespace

int TriangleStore::walk(int NTF, int MODEL, double X, double Y, int start, bool shortcut, int& T,
                        bool& inside) {
  inside = false;
  const int frame = 7 - 8 * MODEL;
  int prev = -999;
  int cur = start;
  bool from_last = true;
  if (cur < kMinTriangle) {
    if (shortcut) {
      T = 0;
      return 1;
    }
    cur = frame;
    from_last = false;
  }
  const int limit = walk_limit(NTF);
  for (int step = 0;; ++step) {
    if (step > limit) return -8;
    ++walk_counts_.steps;
    loccod_ = 0;
    int r = TMGTRI(NTF, cur);
    if (r < 0) return r;
    // A start that is gone, or (in a damaged header) one of another model: from the frame.
    if (r == 1 || (from_last && PTMODL(cache_.VXSLT[0]) != MODEL - 1)) {
      if (shortcut) {
        T = 0;
        return 1;
      }
      if (cur == frame) return -8;
      cur = frame;
      prev = -999;
      from_last = false;
      continue;
    }
    from_last = false;
    const int s = cache_.CURSLT;
    double x[3], y[3];
    int nb[3];
    for (int i = 0; i < 3; ++i) {
      x[i] = PTX(cache_.VXSLT[i]);
      y[i] = PTY(cache_.VXSLT[i]);
      nb[i] = TRNB(s, i + 1);
    }
    const Step st = walk_step(x, y, nb, prev, X, Y);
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
    inside = st.clear && loccod_ == 0;
    return r;
  }
}

const Block* TriangleStore::peek(int NTF, int record, Block& scratch) {
  if (record < kFirstFrameRecord || record > kLastRecord || record > file(NTF).TFNREC) {
    return nullptr;
  }
  if (const int b = where_[NTF - 1][record]; b != 0) return &pool_[b - 1].b;
  if (use_copies_) {
    RecordCopies& c = copies(NTF);
    const std::size_t i = static_cast<std::size_t>(record - kFirstFrameRecord);
    if (i < c.held.size() && c.held[i] != 0) return &c.blocks[i];
  }
  // Read (and copied, when copies are kept) without passing through the pool.
  if (TMIO(NTF, 1, record, scratch) != 0) return nullptr;
  return &scratch;
}

bool TriangleStore::dry_step(DryWalk& w) {
  const FileState& f = file(w.NTF);
  if (w.ended || w.failed) return !w.failed;
  const int cur = w.cur;
  // TMGTRI: a triangle the cache holds loads nothing; any other loads its block, then (when in
  // use) its vertices' blocks.
  bool gone = cur < kMinTriangle || cur > 2 * f.TFMXPT;
  double x[3] = {0, 0, 0}, y[3] = {0, 0, 0};
  int nb[3] = {0, 0, 0};
  int model = 0;
  if (!gone) {
    const int trec = record_of(cur, kTrianglesPerBlock);
    const bool loads = w.cached != cur;
    if (loads) {
      w.cached = kNone;
      if (w.note) note_use(w.NTF, trec);
    }
    const Block* tb = peek(w.NTF, trec, w.scratch[0]);
    if (tb == nullptr) {
      w.failed = true;
      return false;
    }
    const int tp = position_of(cur, kTrianglesPerBlock) - 1;
    gone = bit(tb->BLKFT, triangle_bit(cur));
    if (!gone) {
      for (int i = 0; i < 3; ++i) {
        const int v = tb->TRVX[tp][i];
        nb[i] = tb->TRNB[tp][i];
        const int vrec = record_of(v, kPointsPerBlock);
        if (loads && w.note) note_use(w.NTF, vrec);
        const Block* vb = peek(w.NTF, vrec, w.scratch[i + 1]);
        if (vb == nullptr) {
          w.failed = true;
          return false;
        }
        const int vp = position_of(v, kPointsPerBlock) - 1;
        x[i] = vb->PTX[vp];
        y[i] = vb->PTY[vp];
        if (i == 0) model = vb->PTMODL[vp];
      }
      w.cached = cur;
      if (model >= kModels) {
        w.failed = true;
        return false;
      }
    }
  }
  if (gone || (w.from_last && model != w.MODEL - 1)) {
    // A shortcut start that is gone tells nothing; the walk from TFLAST goes on from the frame.
    if (w.shortcut || cur == w.frame) {
      w.failed = true;
      return false;
    }
    w.cur = w.frame;
    w.prev = -999;
    w.from_last = false;
    return true;
  }
  w.from_last = false;
  const Step st = walk_step(x, y, nb, w.prev, w.X, w.Y);
  if (st.left) {
    w.failed = true;
    return false;
  }
  if (st.crossed) {
    w.prev = cur;
    w.cur = st.next;
    return true;
  }
  w.ended = true;
  w.inside = st.clear && st.loccod == 0;
  return true;
}

void TriangleStore::replay_walk(int NTF, int MODEL, double X, double Y) {
  DryWalk w(NTF, MODEL, X, Y, file(NTF).TFLAST[MODEL - 1], false, &dry_blocks_[0]);
  w.note = true;
  // The triangle TMGTRI finds in the cache, loading nothing.
  w.cached = cache_.CURTF == NTF ? cache_.CURTRI : kNone;
  const int limit = walk_limit(NTF);
  // Once every new record would have been dropped, the rest of the walk tells nothing more.
  for (int step = 0; step <= limit && fresh_pending(); ++step) {
    if (!dry_step(w) || w.ended) return;
  }
}

namespace {

// The grid cell of a position, clamped to the grid.
int cell_of(const WalkGrid& g, double v, double origin, int cells) {
  const double c = std::floor((v - origin) / g.size);
  if (!(c >= 0)) return 0;
  if (c >= cells - 1) return cells - 1;
  return static_cast<int>(c);
}

// About one point per cell over the points' extent and a margin around it, so that the
// points to come mostly fall inside.
void regrid(WalkGrid& g) {
  double xmin = g.xs[0], xmax = g.xs[0], ymin = g.ys[0], ymax = g.ys[0];
  for (std::size_t i = 1; i < g.xs.size(); ++i) {
    xmin = std::min(xmin, g.xs[i]);
    xmax = std::max(xmax, g.xs[i]);
    ymin = std::min(ymin, g.ys[i]);
    ymax = std::max(ymax, g.ys[i]);
  }
  const double pad = 0.25 * std::max(xmax - xmin, ymax - ymin) + 1.0;
  g.x0 = xmin - pad;
  g.y0 = ymin - pad;
  const double w = xmax - xmin + 2 * pad, h = ymax - ymin + 2 * pad;
  constexpr int kMaxSide = 1024;
  const double cells = static_cast<double>(g.number.size());
  g.size = std::max({std::sqrt(w * h / cells), w / kMaxSide, h / kMaxSide});
  g.nx = std::clamp(static_cast<int>(std::ceil(w / g.size)), 1, kMaxSide);
  g.ny = std::clamp(static_cast<int>(std::ceil(h / g.size)), 1, kMaxSide);
  g.cell.assign(static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny), 0);
  for (std::size_t i = 0; i < g.number.size(); ++i) {
    const int ix = cell_of(g, g.xs[i], g.x0, g.nx), iy = cell_of(g, g.ys[i], g.y0, g.ny);
    g.cell[static_cast<std::size_t>(iy) * g.nx + ix] = g.number[i];
  }
}

}  // namespace

void TriangleStore::remember_point(int NTF, int MODEL, int N, double X, double Y) {
  std::vector<WalkGrid>& grids = walk_grids_[NTF - 1];
  if (grids.empty()) grids.resize(kModels);
  WalkGrid& g = grids[MODEL - 1];
  g.number.push_back(N);
  g.xs.push_back(X);
  g.ys.push_back(Y);
  const bool outside = g.nx == 0 || !(X >= g.x0 && X < g.x0 + g.nx * g.size && Y >= g.y0 &&
                                      Y < g.y0 + g.ny * g.size);
  if (outside || g.number.size() > 2 * g.cell.size()) {
    regrid(g);
  } else {
    const int ix = cell_of(g, X, g.x0, g.nx), iy = cell_of(g, Y, g.y0, g.ny);
    g.cell[static_cast<std::size_t>(iy) * g.nx + ix] = N;
  }
}

int TriangleStore::walk_start(int NTF, int MODEL, double X, double Y) {
  const std::vector<WalkGrid>& grids = walk_grids_[NTF - 1];
  if (grids.empty() || !std::isfinite(X) || !std::isfinite(Y)) return 0;
  const WalkGrid& g = grids[MODEL - 1];
  if (g.nx == 0) return 0;
  const int ix = cell_of(g, X, g.x0, g.nx), iy = cell_of(g, Y, g.y0, g.ny);
  auto at = [&](int cx, int cy) -> int {
    if (cx < 0 || cy < 0 || cx >= g.nx || cy >= g.ny) return 0;
    return g.cell[static_cast<std::size_t>(cy) * g.nx + cx];
  };
  // The nearest ring of cells around the position's cell that names a point; none near it
  // (a position far from every point so far), and the walk starts at TFLAST.
  constexpr int kRings = 32;
  for (int ring = 0; ring <= std::min(kRings, std::max(g.nx, g.ny)); ++ring) {
    for (int cx = ix - ring; cx <= ix + ring; ++cx) {
      if (int n = at(cx, iy - ring); n != 0) return 2 * n;
      if (int n = at(cx, iy + ring); n != 0) return 2 * n;
    }
    for (int cy = iy - ring + 1; cy <= iy + ring - 1; ++cy) {
      if (int n = at(ix - ring, cy); n != 0) return 2 * n;
      if (int n = at(ix + ring, cy); n != 0) return 2 * n;
    }
  }
  return 0;
}

int TriangleStore::build_frames(int NTF, double X, double Y, double Z) {
  FileState& f = file(NTF);
  f.TFORGX = std::round(X);
  f.TFORGY = std::round(Y);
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
          PTX(s) = f.TFORGX + std::round((PTX(s) - f.TFORGX) * kEnlarge * 1000.0) / 1000.0;
          PTY(s) = f.TFORGY + std::round((PTY(s) - f.TFORGY) * kEnlarge * 1000.0) / 1000.0;
          modified(b);
        }
      } else {
        all = false;
        break;
      }
    }
    if (!all) return 0;
  }
  return -8;
}

int TriangleStore::TMADDP(int NTF, int NPT, int MODEL, double X, double Y, double Z, int ICODE,
                          std::int32_t IATTR, int& NP1, int& NP2, int& LCODE) {
  if (NTF < 1 || NTF > kFiles || MODEL < 1 || MODEL > kModels) return -1;
  if (file(NTF).TFCHAN == 0) return -2;
  if (int r = ensure_header(NTF); r != 0) return r;
  if (NPT < 1 || NPT > kMaxPoint) return 1;
  int ps = 0, pb = 0;
  if (int r = seek_point(NTF, NPT, ps, pb); r != 0) return r;
  if (!point_free(pb, NPT)) return 2;
  FileState& f = file(NTF);

  // Refused before anything changes: positions that are not numbers or that the stored
  // millimetres cannot hold (they would also enlarge the frames without end).
  if (!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z)) return -8;
  if (std::fabs(X) > kMaxAbsolute || std::fabs(Y) > kMaxAbsolute) return -8;
  const double XP = to_millimetres(X);
  const double YP = to_millimetres(Y);
  const double ZP = std::round(Z * 10000.0) / 10000.0;
  if (std::fabs(ZP) > kMaxHeight) return -8;
  const bool first = f.TFNPT <= 0;
  if (!first && (std::fabs(XP - f.TFORGX) > kMaxOffset || std::fabs(YP - f.TFORGY) > kMaxOffset)) {
    return -8;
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
    for (const Removed& l : removed) TMLINK(NTF, l.a, l.b, l.code, ob, oc);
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
      return -8;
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
          return -8;
        }
        const int a = TRVX(cs, k), b = TRVX(cs, next3(k));
        std::array<int, 3> ob{};
        int oc = 0;
        int r = TMLINK(NTF, a, b, 0, ob, oc);
        if (r < 0) return r;
        if (r != 4) return -8;  // the link edge was not found: no progress possible
        removed.push_back({a, b, lcode});
        continue;
      }
    }
    break;
  }

  // Store the point (its buffer may have been reused meanwhile).
  if (int r = seek_point(NTF, NPT, ps, pb); r != 0) return r;
  settle_fresh(NTF, record_of(NPT, kPointsPerBlock), pb);
  PTX(ps) = XP;
  PTY(ps) = YP;
  PTZ(ps) = ZP;
  PTMODL(ps) = static_cast<std::uint8_t>(MODEL - 1);
  PTCODE(ps) = code;
  PTATTR(ps) = IATTR;
  set_bit(blk(pb).BLKFP, point_bit(NPT), false);
  modified(pb);

  // Split T = (A, B, C) into (A, B, P), (P, B, C) = 2P - 1 and (P, C, A) = 2P.
  const int cs = cache_.CURSLT;
  const int cb = cache_.CURBUF;
  const int A = TRVX(cs, 1), B = TRVX(cs, 2), C = TRVX(cs, 3);
  const int N1 = TRNB(cs, 1), N2 = TRNB(cs, 2), N3 = TRNB(cs, 3);
  const std::uint8_t L1 = TRELNK(cs, 1), L2 = TRELNK(cs, 2), L3 = TRELNK(cs, 3);
  const std::uint8_t tc = TRCODE(cs);
  const int t1 = 2 * NPT - 1, t2 = 2 * NPT;
  int s1 = 0, b1 = 0, s2 = 0, b2 = 0;
  if (int r = seek_triangle(NTF, t1, s1, b1); r != 0) return r;
  if (int r = seek_triangle(NTF, t2, s2, b2); r != 0) return r;
  auto fill = [&](int slot, int v1, int v2, int v3, int n1, int n2, int n3, std::uint8_t l1,
                  std::uint8_t l2, std::uint8_t l3) {
    TRVX(slot, 1) = static_cast<std::int16_t>(v1);
    TRVX(slot, 2) = static_cast<std::int16_t>(v2);
    TRVX(slot, 3) = static_cast<std::int16_t>(v3);
    TRNB(slot, 1) = n1;
    TRNB(slot, 2) = n2;
    TRNB(slot, 3) = n3;
    TRELNK(slot, 1) = l1;
    TRELNK(slot, 2) = l2;
    TRELNK(slot, 3) = l3;
    TRMARK(slot, 1) = 1;
    TRMARK(slot, 2) = 0;
  };
  fill(s1, NPT, B, C, T, N2, t2, 0, L2, 0);
  TRCODE(s1) = tc;
  fill(s2, NPT, C, A, t1, N3, T, 0, L3, 0);
  TRCODE(s2) = tc;
  fill(cs, A, B, NPT, N1, t1, t2, L1, 0, 0);
  // T's third vertex is now P.
  cache_.VXSLT[2] = ps;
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
  if (int r = TMRPTR(NTF, N2, T, t1); r != 0) return r;
  if (int r = TMRPTR(NTF, N3, T, t2); r != 0) return r;

  int count = 0;
  int ts = 0, tb = 0;
  if (int r = seek_triangle(NTF, T, ts, tb); r != 0) return r;
  TMSWP1(count, T, 1, ts);
  if (int r = seek_triangle(NTF, t1, s1, b1); r != 0) return r;
  TMSWP1(count, t1, 2, s1);
  if (int r = seek_triangle(NTF, t2, s2, b2); r != 0) return r;
  TMSWP1(count, t2, 2, s2);
  if (int r = TMBEST(NTF, 1, count); r != 0) return r;

  if (code > 0) ++f.TFPCNT[code - 1];

  if (!removed.empty()) {
    std::array<int, 3> ob{};
    int oc = 0;
    for (const Removed& l : removed) {
      TMLINK(NTF, l.a, NPT, l.code, ob, oc);
      TMLINK(NTF, NPT, l.b, l.code, ob, oc);
    }
    NP1 = removed.front().a;
    NP2 = removed.front().b;
    LCODE = removed.front().code;
    remember_point(NTF, MODEL, NPT, XP, YP);
    return 4;
  }
  NP1 = 0;
  NP2 = 0;
  LCODE = 0;
  remember_point(NTF, MODEL, NPT, XP, YP);
  return 0;
}

int TriangleStore::TMBEST(int NTF, int mode, int& count) {
  // Lawson's swaps end on their own; the bound only keeps a damaged structure from spinning.
  long long limit = 64LL * (2 * file(NTF).TFMXPT + 128) + 100000;
  while (count > 0) {
    if (--limit < 0) return -8;
    auto [T, k] = swpstk_[count - 1];
    --count;
    int r = TMGTRI(NTF, T);
    if (r < 0) return r;
    if (r == 1) return -8;
    r = TMSWAP(NTF, mode, k, count);
    if (r < 0) return r;
  }
  return 0;
}

int TriangleStore::TMSWP1(int& count, int T, int k, int slot) {
  if (TRNB(slot, k) < kMinTriangle) return 0;
  // While the stack below count holds only pushed pairs, each where its position says, a pair
  // on the stack is found at its position; otherwise the stack is searched.
  const bool known = count >= 0 && count <= stack_known_ && T >= kMinTriangle &&
                     T <= 2 * kMaxPoint && k >= 1 && k <= 3;
  if (known) {
    const int i = stack_pos_[static_cast<std::size_t>(pair_index(T, k))];
    if (i >= 0 && i < count && swpstk_[i].first == T && swpstk_[i].second == k) return 0;
  } else {
    for (int i = 0; i < count; ++i) {
      if (swpstk_[i].first == T && swpstk_[i].second == k) return 0;
    }
  }
  if (count >= kStackSize) return 0;
  if (known) {
    stack_pos_[static_cast<std::size_t>(pair_index(T, k))] = static_cast<std::int16_t>(count);
    stack_known_ = count + 1;
  }
  swpstk_[count++] = {T, k};
  return 0;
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
  if (T < kMinTriangle) return 0;
  int s = 0, b = 0;
  if (int r = seek_triangle(NTF, T, s, b); r != 0) return r;
  for (int k = 1; k <= 3; ++k) {
    if (TRNB(s, k) == old_ref) {
      TRNB(s, k) = new_ref;
      TRMARK(s, 1) = 1;
      TRMARK(s, 2) = 0;
      modified(b);
      return 0;
    }
  }
  return -8;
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
bool TriangleStore::swap_wanted(int mode, double xa, double ya, double xb, double yb, double xc,
                                double yc, double xd, double yd) const {
  constexpr double kClear = 1e-18;  // (1e-9)^2
  auto turn = [&](double ux, double uy, double vx, double vy) {
    const double c = ux * vy - uy * vx;
    const double p = (ux * ux + uy * uy) * (vx * vx + vy * vy);
    if (c * c > kClear * p) return c < 0 ? 1 : 0;
    return -1;  // too close to call by sign
  };
  const int at_b = turn(xb - xa, yb - ya, xd - xb, yd - yb);
  const int at_c = turn(xc - xd, yc - yd, xa - xc, ya - yc);
  int delaunay = 1;
  if (mode != 3 && at_b == 1 && at_c == 1) {
    const double ux = xb - xa, uy = yb - ya, vx = xc - xa, vy = yc - ya;
    const double px = xb - xd, py = yb - yd, qx = xc - xd, qy = yc - yd;
    const double uv = std::fabs(ux * vy - uy * vx), udv = ux * vx + uy * vy;
    const double pq = std::fabs(px * qy - py * qx), pdq = px * qx + py * qy;
    const double S = uv * pdq + udv * pq;
    const double n2 =
        (ux * ux + uy * uy) * (vx * vx + vy * vy) * (px * px + py * py) * (qx * qx + qy * qy);
    delaunay = S * S > kClear * n2 ? (S < 0 ? 1 : 0) : -1;
  }
  if (at_b == 0 || at_c == 0) return false;
  if (at_b == 1 && at_c == 1 && delaunay != -1) return mode == 3 || delaunay == 1;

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
  if (!cache_valid() || cache_.CURTF != NTF || k < 1 || k > 3) return -8;
  const int T = cache_.CURTRI;
  const int ts = cache_.CURSLT, tb = cache_.CURBUF;
  auto no_swap = [&]() -> int {
    if (mode == 1 || mode == 2) return TMTRIM(NTF, T);
    return 0;
  };
  const int km1 = prev3(k), kp1 = next3(k);
  if (TRELNK(ts, k) != 0) return no_swap();
  const int A = TRVX(ts, km1), B = TRVX(ts, k), C = TRVX(ts, kp1);
  const int U = TRNB(ts, k);
  if (U < kMinTriangle) return no_swap();
  int us = 0, ub = 0;
  if (int r = seek_triangle(NTF, U, us, ub); r != 0) return r;
  int j = 0;
  for (int jj = 1; jj <= 3; ++jj) {
    if (TRNB(us, jj) == T) {
      j = jj;
      break;
    }
  }
  if (j == 0) return -8;
  const int jp1 = next3(j), jp2 = next3(jp1);
  if (TRVX(us, j) != C || TRVX(us, jp1) != B) return -8;
  const int D = TRVX(us, jp2);
  int ds = 0, db = 0;
  if (int r = seek_point(NTF, D, ds, db); r != 0) return r;

  const double xa = PTX(cache_.VXSLT[km1 - 1]), ya = PTY(cache_.VXSLT[km1 - 1]);
  const double xb = PTX(cache_.VXSLT[k - 1]), yb = PTY(cache_.VXSLT[k - 1]);
  const double xc = PTX(cache_.VXSLT[kp1 - 1]), yc = PTY(cache_.VXSLT[kp1 - 1]);
  const double xd = PTX(ds), yd = PTY(ds);
  if (!swap_wanted(mode, xa, ya, xb, yb, xc, yc, xd, yd)) return no_swap();

  // Exterior spreads across the swap.
  if (triangle_exterior(tb, T)) {
    set_exterior(ub, U, true);
    drop_code(NTF, us);
  } else if (triangle_exterior(ub, U)) {
    set_exterior(tb, T, true);
    drop_code(NTF, ts);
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

  int across_t = 0, across_u = 0;  // the triangles now across T's edge k and U's edge j
  if (!way2) {
    const int tn = TRNB(ts, km1);
    const std::uint8_t tl = TRELNK(ts, km1);
    const int un = TRNB(us, jp2);
    const std::uint8_t ul = TRELNK(us, jp2);
    TRVX(ts, k) = static_cast<std::int16_t>(D);
    TRVX(us, j) = static_cast<std::int16_t>(A);
    TRNB(ts, k) = un;
    TRELNK(ts, k) = ul;
    TRNB(us, j) = tn;
    TRELNK(us, j) = tl;
    TRNB(ts, km1) = U;
    TRELNK(ts, km1) = 0;
    TRNB(us, jp2) = T;
    TRELNK(us, jp2) = 0;
    cache_.VXSLT[k - 1] = ds;
    cache_.VXBUF[k - 1] = db;
    across_t = un;
    across_u = tn;
    if (mode == 1) {
      TMSWP1(count, U, jp1, us);
      TMSWP1(count, T, k, ts);
    } else if (mode == 2) {
      TMSWP1(count, U, j, us);
      TMSWP1(count, U, jp1, us);
      TMSWP1(count, T, k, ts);
      TMSWP1(count, T, kp1, ts);
    } else {
      TMSWP1(count, T, km1, ts);
      TMSWP1(count, U, jp2, us);
    }
  } else {
    const int tn = TRNB(ts, kp1);
    const std::uint8_t tl = TRELNK(ts, kp1);
    const int un = TRNB(us, jp1);
    const std::uint8_t ul = TRELNK(us, jp1);
    TRVX(ts, kp1) = static_cast<std::int16_t>(D);
    TRVX(us, jp1) = static_cast<std::int16_t>(A);
    TRNB(ts, k) = un;
    TRELNK(ts, k) = ul;
    TRNB(us, j) = tn;
    TRELNK(us, j) = tl;
    TRNB(ts, kp1) = U;
    TRELNK(ts, kp1) = 0;
    TRNB(us, jp1) = T;
    TRELNK(us, jp1) = 0;
    cache_.VXSLT[kp1 - 1] = ds;
    cache_.VXBUF[kp1 - 1] = db;
    across_t = un;
    across_u = tn;
    if (mode == 1) {
      TMSWP1(count, U, jp2, us);
      TMSWP1(count, T, k, ts);
    } else if (mode == 2) {
      TMSWP1(count, U, jp2, us);
      TMSWP1(count, U, j, us);
      TMSWP1(count, T, km1, ts);
      TMSWP1(count, T, k, ts);
    } else {
      TMSWP1(count, T, kp1, ts);
      TMSWP1(count, U, jp1, us);
    }
  }
  TRMARK(ts, 1) = 1;
  TRMARK(ts, 2) = 0;
  TRMARK(us, 1) = 1;
  TRMARK(us, 2) = 0;
  modified(tb);
  modified(ub);
  if (int r = TMRPTR(NTF, across_t, U, T); r != 0) return r;
  if (int r = TMRPTR(NTF, across_u, T, U); r != 0) return r;
  if (mode == 3) {
    if (int r = TMTRIM(NTF, T); r != 0) return r;
    if (int r = TMTRIM(NTF, U); r != 0) return r;
  }
  return 1;
}

}  // namespace triangulation
