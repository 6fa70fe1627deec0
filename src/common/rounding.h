#pragma once
// Reals become stored integers by one rule everywhere: half added away from zero (0.5 added to a
// product at or above zero, subtracted from one below it), then truncated toward zero.
//
// std::round is not that rule. For 0.49999999999999994 (the largest double below one half) the
// sum 0.49999999999999994 + 0.5 is exactly 1.0 in double arithmetic, so the rule gives 1 where
// std::round gives 0; F(0) / 100 / W x 10 lands there for F(0) = 1 and a height byte of 20, for
// one. Whatever the stored files are to hold is computed here, never with std::round.

#include <cmath>

namespace common {

inline double round_half_away(double x) {
  return x >= 0.0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
}

}  // namespace common
