#pragma once
// The order in which the pool gives its buffers up. Each buffer has an age, the use count at its
// last use (0 for a buffer never used, or emptied); the buffer to take for a new block is the
// one of the lowest age, the lower number on a tie. A search of every age costs each pool miss
// a step per buffer, and a rebuild of points taken in no particular order misses every few
// uses; a list kept in that order would cost every hit a relinking instead, and hits are most
// of the pool's uses. Here a use costs what setting the age costs, and a miss a step per use
// since the last miss, or the search of every age when those are more than the buffers:
//  - the ring remembers which buffer each of the last kRing counts went to: the entry for count
//    c still tells an age when that buffer's age is c, and the oldest such entry from scan_ on
//    is the oldest age the ring tells;
//  - the buffers whose age the ring may not tell are marked aside: every buffer after a search
//    of every age (which moves scan_ past the counts made so far), one at 0 (emptied), one
//    passed over while pinned (it takes the present count, which the newest buffer has too).
//    A marked buffer used since is told by the ring again, and unmarked when next looked at.
// The buffer to take is the lowest (age, number) of the ring's oldest and the marked ones, the
// choice a search of every age makes.

#include <array>
#include <bit>
#include <cstdint>

namespace triangulation {

template <int kCount>
class PoolOrder {
  static_assert(kCount >= 1 && kCount < 32);

 public:
  PoolOrder() { reset(); }

  // Every buffer at age 0, the count at 0.
  void reset() {
    uses_ = 0;
    scan_ = 1;
    searched_ = 0;
    age_.fill(0);
    aside_ = kAll;
  }
  // The buffer to take (buffers count from 1).
  int oldest() const {
    const bool quiet = uses_ - searched_ > kCount;
    searched_ = uses_;
    if (quiet || uses_ - scan_ >= kRing) {
      // Many uses since the last miss, or counts that have left the ring: a search of every age.
      int best = 1;
      for (int b = 2; b <= kCount; ++b) {
        if (age_[static_cast<std::size_t>(b)] < age_[static_cast<std::size_t>(best)]) best = b;
      }
      scan_ = uses_ + 1;
      aside_ = kAll;
      return best;
    }
    std::int64_t c = scan_;
    while (c <= uses_ && age_[ring(c)] != c) ++c;
    scan_ = c;
    int best = 0;
    std::int64_t best_age = 0;
    if (c <= uses_) {
      best = ring(c);
      best_age = c;
    }
    for (std::uint32_t m = aside_; m != 0; m &= m - 1) {
      const int b = std::countr_zero(m);
      const std::int64_t a = age_[static_cast<std::size_t>(b)];
      // Used since it was marked: the ring tells its age again.
      if (a >= scan_ && ring(a) == b) {
        aside_ &= ~(std::uint32_t{1} << b);
        continue;
      }
      if (best == 0 || a < best_age || (a == best_age && b < best)) {
        best = b;
        best_age = a;
      }
    }
    return best;
  }
  std::int64_t age(int b) const { return age_[static_cast<std::size_t>(b)]; }
  std::int64_t uses() const { return uses_; }

  // A use: the buffer takes the next count, newer than every other.
  void use(int b) {
    age_[static_cast<std::size_t>(b)] = ++uses_;
    ring_[static_cast<std::size_t>(uses_ & (kRing - 1))] = static_cast<std::uint8_t>(b);
  }
  // Passed over while pinned: the present count.
  void pass_over(int b) {
    age_[static_cast<std::size_t>(b)] = uses_;
    if (uses_ < scan_ || ring(uses_) != b) aside_ |= std::uint32_t{1} << b;
  }
  // Emptied: age 0.
  void empty(int b) {
    age_[static_cast<std::size_t>(b)] = 0;
    aside_ |= std::uint32_t{1} << b;
  }

 private:
  // Long enough that the oldest entry a search of the ring wants is nearly always still in it.
  static constexpr std::int64_t kRing = 1024;
  static constexpr std::uint32_t kAll = ((std::uint32_t{1} << kCount) - 1) << 1;
  int ring(std::int64_t c) const { return ring_[static_cast<std::size_t>(c & (kRing - 1))]; }
  std::int64_t uses_ = 0;
  // No count below it tells an age the ring is searched for (moved on by the searches).
  mutable std::int64_t scan_ = 1;
  mutable std::int64_t searched_ = 0;           // the count at the last search
  std::array<std::int64_t, kCount + 1> age_{};  // entry 0 unused
  std::array<std::uint8_t, kRing> ring_{};      // the buffer of each of the last kRing counts
  mutable std::uint32_t aside_ = 0;             // the buffers whose age the ring may not tell
};

}  // namespace triangulation
