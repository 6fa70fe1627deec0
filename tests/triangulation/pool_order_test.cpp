// The pool's order of giving buffers up: after any sequence of uses, pinned buffers passed over
// and buffers emptied, the buffer it offers and every age are those a search of all ages gives
// (the lowest age, ties to the lower number).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "triangulation/pool_order.h"

namespace {

constexpr int kN = 30;

// The ages kept plainly, the choice made by searching them all.
struct Ages {
  std::int64_t uses = 0;
  std::array<std::int64_t, kN + 1> age{};
  int oldest() const {
    int best = 1;
    for (int b = 2; b <= kN; ++b) {
      if (age[b] < age[best]) best = b;
    }
    return best;
  }
};

void expect_same(const triangulation::PoolOrder<kN>& order, const Ages& ages, int step) {
  ASSERT_EQ(order.oldest(), ages.oldest()) << "step " << step;
  ASSERT_EQ(order.uses(), ages.uses) << "step " << step;
  for (int b = 1; b <= kN; ++b) ASSERT_EQ(order.age(b), ages.age[b]) << "step " << step;
}

TEST(PoolOrder, OffersTheBufferASearchOfEveryAgeFinds) {
  // Each mix weights use, pass over and empty; the pass-overs come in runs of up to four (the
  // pinned buffers of the current triangle), so that ties at the present count are common. A
  // use is a hit on one of the `hot` lowest buffers, or one time in `miss` a miss that takes
  // the oldest: few hot buffers and rare misses leave old ages far behind the count.
  struct Mix {
    int use, pass, empty, hot, miss;
  };
  for (const Mix mix : {Mix{90, 8, 2, kN, 2}, Mix{50, 40, 10, kN, 2}, Mix{40, 10, 50, kN, 2},
                        Mix{98, 1, 1, 3, 200}, Mix{90, 10, 0, 5, 50}}) {
    std::mt19937 rng(7);
    triangulation::PoolOrder<kN> order;
    Ages ages;
    for (int step = 0; step < 20000; ++step) {
      const int pick = static_cast<int>(rng() % 100);
      if (step % 5000 == 4999) {
        order.reset();
        ages = Ages{};
      } else if (pick < mix.use) {
        // A hit on any buffer, or a miss that takes the oldest.
        const int b = rng() % static_cast<unsigned>(mix.miss) != 0
                          ? static_cast<int>(rng() % static_cast<unsigned>(mix.hot)) + 1
                          : ages.oldest();
        order.use(b);
        ages.age[b] = ++ages.uses;
      } else if (pick < mix.use + mix.pass) {
        for (int i = static_cast<int>(rng() % 4); i >= 0; --i) {
          const int b = ages.oldest();
          order.pass_over(b);
          ages.age[b] = ages.uses;
          expect_same(order, ages, step);
        }
      } else {
        const int b = static_cast<int>(rng() % kN) + 1;
        order.empty(b);
        ages.age[b] = 0;
      }
      expect_same(order, ages, step);
    }
  }
}

TEST(PoolOrder, TiesGoToTheLowerNumber) {
  triangulation::PoolOrder<4> order;
  EXPECT_EQ(order.oldest(), 1);
  for (int b : {3, 1, 4, 2}) order.use(b);  // ages 2, 4, 1, 3
  EXPECT_EQ(order.oldest(), 3);
  order.pass_over(3);  // at 4, with buffer 2: 1 is next
  order.pass_over(1);  // 1 at 4 too, below 2 and 3
  EXPECT_EQ(order.oldest(), 4);
  order.pass_over(4);
  EXPECT_EQ(order.oldest(), 1);  // all at 4
  order.empty(4);
  order.empty(2);
  EXPECT_EQ(order.oldest(), 2);
  order.use(2);
  EXPECT_EQ(order.oldest(), 4);
  order.use(4);
  EXPECT_EQ(order.oldest(), 1);
}

}  // namespace
