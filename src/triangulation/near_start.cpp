#include "triangulation/near_start.h"

#include <algorithm>
#include <cmath>

#include "triangulation/walk.h"

namespace triangulation {

namespace {

bool bit(std::uint32_t mask, int b) {
  return (mask >> b) & 1u;
}

}  // namespace

// --- The near start --------------------------------------------------------------------------

NearStart::Walk NearStart::walk_start(int NTF, int MODEL, double X, double Y, int last, int cached,
                                      Blocks& blocks) {
  if (!enabled_) return Walk(nullptr, 0);
  const int start = near(NTF, MODEL, X, Y);
  if (start == 0 || !waiting()) return Walk(nullptr, start);
  replay(NTF, MODEL, X, Y, last, cached, blocks);
  counting_ = false;
  retrack();
  return Walk(this, start);
}

namespace {

// The grid cell of a position, clamped to the grid. Between 0 and the last cell the whole part
// is the floor (and the comparisons with whole numbers are the floor's), so no call is needed.
template <class G>
int cell_of(const G& g, double v, double origin, int cells) {
  const double c = (v - origin) / g.size;
  if (!(c >= 0)) return 0;
  if (c >= cells - 1) return cells - 1;
  return static_cast<int>(c);
}

// About one point per cell over the points' extent and a margin around it, so that the
// points to come mostly fall inside.
template <class G>
void regrid(G& g) {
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
    g.cell[static_cast<std::size_t>(iy) * g.nx + ix] = static_cast<std::int32_t>(i + 1);
  }
}

}  // namespace

void NearStart::remember(int NTF, int MODEL, int N, double X, double Y) {
  if (!enabled_) return;
  std::vector<Grid>& grids = grids_[NTF - 1];
  if (grids.empty()) grids.resize(kModels);
  Grid& g = grids[MODEL - 1];
  g.number.push_back(N);
  g.xs.push_back(X);
  g.ys.push_back(Y);
  const bool outside = g.nx == 0 || !(X >= g.x0 && X < g.x0 + g.nx * g.size && Y >= g.y0 &&
                                      Y < g.y0 + g.ny * g.size);
  if (outside || g.number.size() > 2 * g.cell.size()) {
    regrid(g);
  } else {
    const int ix = cell_of(g, X, g.x0, g.nx), iy = cell_of(g, Y, g.y0, g.ny);
    g.cell[static_cast<std::size_t>(iy) * g.nx + ix] = static_cast<std::int32_t>(g.number.size());
  }
}

int NearStart::near(int NTF, int MODEL, double X, double Y) const {
  const std::vector<Grid>& grids = grids_[NTF - 1];
  if (grids.empty() || !std::isfinite(X) || !std::isfinite(Y)) return 0;
  const Grid& g = grids[MODEL - 1];
  if (g.nx == 0) return 0;
  const int ix = cell_of(g, X, g.x0, g.nx), iy = cell_of(g, Y, g.y0, g.ny);
  auto at = [&](int cx, int cy) -> int {
    if (cx < 0 || cy < 0 || cx >= g.nx || cy >= g.ny) return 0;
    return g.cell[static_cast<std::size_t>(cy) * g.nx + cx];
  };
  // The point named by the nearest ring of cells around the position's cell that names one,
  // or the last point inserted when that lies nearer (points taken in order along rows or
  // strings: the walk from the far side of the last row crosses the long frame triangles
  // beyond it one by one). None near it (a position far from every point so far), and the
  // walk starts at TFLAST.
  const std::size_t last = g.number.size() - 1;
  auto distance2 = [&](std::size_t i) {
    return (g.xs[i] - X) * (g.xs[i] - X) + (g.ys[i] - Y) * (g.ys[i] - Y);
  };
  const double dl = distance2(last);
  constexpr int kRings = 32;
  for (int ring = 0; ring <= std::min(kRings, std::max(g.nx, g.ny)); ++ring) {
    int n = 0;
    for (int cx = ix - ring; cx <= ix + ring && n == 0; ++cx) {
      n = at(cx, iy - ring);
      if (n == 0) n = at(cx, iy + ring);
    }
    for (int cy = iy - ring + 1; cy <= iy + ring - 1 && n == 0; ++cy) {
      n = at(ix - ring, cy);
      if (n == 0) n = at(ix + ring, cy);
    }
    if (n == 0) continue;
    // The cell's point, unless the last one is nearer.
    const std::size_t i = static_cast<std::size_t>(n - 1);
    if (distance2(i) <= dl) return 2 * g.number[i];
    return 2 * g.number[last];
  }
  return dl <= 4 * g.size * g.size ? 2 * g.number[last] : 0;
}

void NearStart::forget_points(int NTF) {
  for (int n = 1; n <= kFiles; ++n) {
    if (NTF == 0 || n == NTF) grids_[n - 1].clear();
  }
}

// --- New records -----------------------------------------------------------------------------

void NearStart::note(int NTF, int record) {
  // The pool never uses a record outside the frames and data blocks.
  if (record < kFirstFrameRecord || record > kLastRecord) return;
  const std::size_t key = static_cast<std::size_t>((NTF - 1) * kRecordsPerFile + record);
  for (std::size_t i = 0; i < waiting_.size();) {
    NewRecord& e = waiting_[i];
    if (e.NTF == NTF && e.record == record) {
      // Used again: the count starts afresh.
      if (e.seen_count != 0) e.seen.reset();
      e.seen_count = 0;
    } else if (!e.seen[key]) {
      // Each block used since takes one of the other 29 buffers; the 30th finds none free but
      // this one, the least recently used.
      if (e.seen_count == kBuffers - 1) {
        std::uint8_t& s = state(e.NTF, e.record);
        s = static_cast<std::uint8_t>(kDropped | (s & kLeft));
        e = std::move(waiting_.back());
        waiting_.pop_back();
        continue;
      }
      e.seen[key] = true;
      ++e.seen_count;
    }
    ++i;
  }
}

void NearStart::stop_waiting(int NTF, int record) {
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    if (waiting_[i].NTF == NTF && waiting_[i].record == record) {
      waiting_[i] = std::move(waiting_.back());
      waiting_.pop_back();
      return;
    }
  }
}

void NearStart::entered(int NTF, int record) {
  if (record < kFirstFrameRecord || record > kLastRecord) return;
  std::uint8_t& s = state(NTF, record);
  if ((s & kWaiting) != 0) stop_waiting(NTF, record);
  s = kWaiting;
  NewRecord e;
  e.NTF = NTF;
  e.record = record;
  waiting_.push_back(e);
  retrack();
}

void NearStart::left(int NTF, int record) {
  if (record < kFirstFrameRecord || record > kLastRecord) return;
  std::uint8_t& s = state(NTF, record);
  if (s != kNotNew) s |= kLeft;
}

int NearStart::first_change(int NTF, int record) {
  if (record < kFirstFrameRecord || record > kLastRecord) return kKeep;
  std::uint8_t& s = state(NTF, record);
  if (s == kNotNew) return kKeep;
  const bool dropped = (s & kDropped) != 0, was_left = (s & kLeft) != 0;
  if ((s & kWaiting) != 0) stop_waiting(NTF, record);
  s = kNotNew;
  retrack();
  if (enabled_) return dropped ? kOrigin : kZeros;
  // Every walk went through this pool: what it did is what was to be foreseen.
  ++counts_.foreseen;
  if (dropped != was_left) ++counts_.mistaken;
  return kKeep;
}

void NearStart::forget_records(int NTF) {
  std::erase_if(waiting_, [&](const NewRecord& e) { return NTF == 0 || e.NTF == NTF; });
  for (int n = 1; n <= kFiles; ++n) {
    if (NTF != 0 && n != NTF) continue;
    std::fill_n(states_.begin() + (n - 1) * kRecordsPerFile, kRecordsPerFile, kNotNew);
  }
  retrack();
}

// The walk from TFLAST as TMFNDT makes it, step by step on the blocks as they are, noting the
// blocks its TMGTRI calls would use: a triangle the cache holds loads nothing, any other its own
// block and then (when the triangle is in use) its vertices' blocks in vertex order. Once every
// new record would have been dropped the rest of the walk tells nothing more.
void NearStart::replay(int NTF, int MODEL, double X, double Y, int last, int cached,
                       Blocks& blocks) {
  const int frame = 7 - 8 * MODEL;
  const int highest = blocks.highest_point(NTF);
  const int limit = 4 * (2 * highest + 128) + 1000;
  int cur = last, prev = -999;
  bool from_last = true;
  if (cur < kMinTriangle) {
    cur = frame;
    from_last = false;
  }
  for (int step = 0; step <= limit && waiting(); ++step) {
    bool gone = cur < kMinTriangle || cur > 2 * highest;
    double x[3] = {0, 0, 0}, y[3] = {0, 0, 0};
    int nb[3] = {0, 0, 0};
    int model = 0;
    if (!gone) {
      const int trec = record_of(cur, kTrianglesPerBlock);
      const bool loads = cached != cur;
      if (loads) {
        cached = kNone;
        note(NTF, trec);
      }
      const Block* tb = blocks.peek(NTF, trec);
      if (tb == nullptr) return;
      const int tp = position_of(cur, kTrianglesPerBlock) - 1;
      gone = bit(tb->BLKFT, triangle_bit(cur));
      if (!gone) {
        for (int i = 0; i < 3; ++i) {
          const int v = tb->tr[tp].TRVX[i];
          nb[i] = tb->tr[tp].TRNB[i];
          const int vrec = record_of(v, kPointsPerBlock);
          if (loads) note(NTF, vrec);
          const Block* vb = blocks.peek(NTF, vrec);
          if (vb == nullptr) return;
          const int vp = position_of(v, kPointsPerBlock) - 1;
          x[i] = vb->pt[vp].PTX;
          y[i] = vb->pt[vp].PTY;
          if (i == 0) model = vb->pt[vp].PTMODL;
        }
        cached = cur;
        if (model >= kModels) return;
      }
    }
    if (gone || (from_last && model != MODEL - 1)) {
      // A start that is gone (or of another model) walks on from the frame.
      if (cur == frame) return;
      cur = frame;
      prev = -999;
      from_last = false;
      continue;
    }
    from_last = false;
    const WalkStep st = walk_step(x, y, nb, prev, X, Y);
    if (!st.crossed) return;
    prev = cur;
    cur = st.next;
  }
}

}  // namespace triangulation
