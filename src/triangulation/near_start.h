#pragma once
// Where a location walk starts. The model's last triangle (TFLAST) is where every walk has always
// started, and is as far from the position as the last insertion was: for points taken in no
// particular order the walk then crosses a good part of the model, a block miss of the pool on
// nearly every step. NearStart offers a second start, triangle 2N of a recently inserted point N
// near the position (point N always has triangle 2N, with N as its vertex 1), or of the last
// point inserted when that is nearer. TMFNDT walks from it and keeps what it finds when the walk
// ends clear inside its triangle (ended_clear_inside): the walk from TFLAST ends in that triangle
// too, with the same result, location code, cache and TFLAST (walks_test.cpp holds the argument
// and tests it from many starts). Anything else, and the walk from TFLAST is made as always.
//
// The near start changes which blocks pass through the pool, and when. What the pool holds reaches
// the file in one way only: a record read past the end of the file comes into a buffer with its
// free point slots at 0, and reads back from the file with them at the origin, so what its first
// change finds there is what the file keeps in them. NewRecords reckons, for every such record
// waiting for its first change, whether a pool through which every walk had started at TFLAST
// would have let it go meanwhile; while one waits, the walk from TFLAST is replayed without the
// pool (replay) so that the blocks it would use are counted in place of those the near walk used.
//
// The seam: TMFNDT asks walk_start once per location, the pool reports each use of a block
// (used), each record read past the end (entered) and each record a buffer lets go (left), and
// TMADDP tells first_change before it stores a point and remember after.

#include <array>
#include <bitset>
#include <cstdint>
#include <utility>
#include <vector>

#include "triangulation/layout.h"

namespace triangulation {

class NearStart {
 public:
  // The records of the bound files as a read gives them now, without passing through the pool
  // (nullptr when a record cannot be read), and the walk's bound.
  class Blocks {
   public:
    virtual const Block* peek(int NTF, int record) = 0;
    virtual int highest_point(int NTF) = 0;

   protected:
    ~Blocks() = default;
  };

  // While a walk from a near start is made, the uses of the pool are not counted for the new
  // records (the replay counted those of the walk from TFLAST instead).
  class Walk {
   public:
    Walk(NearStart* owner, int start) : owner_(owner), start_(start) {}
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
      if (owner_ != nullptr) owner_->resume();
    }
    int start() const { return start_; }

   private:
    NearStart* owner_;
    int start_;
  };

  struct Counts {
    std::int64_t foreseen = 0, mistaken = 0;  // new records whose first change was reckoned
  };

  // Off: every walk starts at TFLAST; the reckoning of new records then only checks itself
  // against the pool (for tests and benchmarks).
  void set_enabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }

  // The near start for (X, Y) in the model (0: none, the walk starts at TFLAST). last is the
  // model's TFLAST, cached the triangle the cache holds for this file (kNone when none).
  Walk walk_start(int NTF, int MODEL, double X, double Y, int last, int cached, Blocks& blocks);
  void remember(int NTF, int MODEL, int N, double X, double Y);

  // The pool's reports.
  void used(int NTF, int record) {
    if (tracking_) note(NTF, record);
  }
  void entered(int NTF, int record);
  void left(int NTF, int record);
  // Before the first change of a record: kOrigin when its free point slots are to hold the
  // origin (a pool of walks from TFLAST let it go meanwhile and read it back), kZeros when they
  // are to hold 0, kKeep when nothing is to change (not a new record waiting, or no near starts).
  static constexpr int kKeep = -1, kZeros = 0, kOrigin = 1;
  [[nodiscard]] int first_change(int NTF, int record);

  // What the store knows of a file's points and new records ends (0: every file).
  void forget_points(int NTF);
  void forget_records(int NTF);

  const Counts& counts() const { return counts_; }

 private:
  // Where recently inserted points of one model lie: a coarse grid over the model's points, each
  // cell naming the last point inserted in it.
  struct Grid {
    std::vector<std::int32_t> number;  // the model's points, in the order they were inserted
    std::vector<double> xs, ys;
    double x0 = 0.0, y0 = 0.0, size = 0.0;  // grid origin and cell size
    int nx = 0, ny = 0;
    std::vector<std::int32_t> cell;  // last point inserted in each cell (index + 1), 0 = none
  };
  static constexpr int kRecordsPerFile = 2048;  // above kLastRecord
  // A record that came into the pool as a new record of its file and has not been changed
  // since, and whether a pool of walks from TFLAST would have dropped it meanwhile. That pool
  // drops it once 30 other blocks have been used since it was last used: each of them takes one
  // of the other 29 buffers (a buffer used after this one is never chosen before it), and the
  // 30th finds no buffer left but this one. (The pinned buffers of the current triangle do not
  // change this: they are in use far more recently than a block waiting for its first change.)
  // Only the records still waiting are followed use by use; what is known of the others is
  // their state, so that a file with many new records costs each use no more than a few.
  struct NewRecord {
    int NTF = 0, record = 0;
    int seen_count = 0;
    std::bitset<kFiles * kRecordsPerFile> seen;  // the records used since, by file
  };
  // kLeft: this pool did drop it (where every walk starts at TFLAST, the same).
  static constexpr std::uint8_t kNotNew = 0, kWaiting = 1, kDropped = 2, kLeft = 4;
  std::uint8_t& state(int NTF, int record) {
    return states_[static_cast<std::size_t>((NTF - 1) * kRecordsPerFile + record)];
  }

  int near(int NTF, int MODEL, double X, double Y) const;
  void note(int NTF, int record);
  bool waiting() const { return !waiting_.empty(); }
  void replay(int NTF, int MODEL, double X, double Y, int last, int cached, Blocks& blocks);
  void resume() {
    counting_ = true;
    retrack();
  }
  void retrack() { tracking_ = counting_ && !waiting_.empty(); }
  // Takes a record off the waiting list (its state is left as it is).
  void stop_waiting(int NTF, int record);

  bool enabled_ = true;
  std::array<std::vector<Grid>, kFiles> grids_{};
  std::vector<NewRecord> waiting_;  // the new records not dropped yet, in no particular order
  std::array<std::uint8_t, kFiles * kRecordsPerFile> states_{};  // by file and record
  bool counting_ = true;
  bool tracking_ = false;  // waiting_ not empty and counting_
  Counts counts_{};
};

}  // namespace triangulation
