// Where the resident records live: a small file's records in memory of their own, only the
// records of a large file in the region advised into large pages; records keep their place
// however many come after them.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/forwarding_env.h"
#include "triangulation/record_image.h"

namespace {

class AdviceEnv final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  std::vector<std::size_t> advised;  // the length of each region advised
  void advise_large_pages(void* start, std::size_t length) override {
    advised.push_back(length);
    base_.advise_large_pages(start, length);
  }
};

TEST(RecordMemory, LargePagesOnlyPastASmallFile) {
  AdviceEnv env(environment::default_env());
  triangulation::RecordImage image;
  image.set_env(env);
  // A survey of about 4000 points (records 4 to 259): no large-page region.
  std::vector<const triangulation::Block*> where;
  for (int r = triangulation::kFirstFrameRecord; r <= 259; ++r) {
    const triangulation::RecordImage::State& e = image.state(r);
    EXPECT_EQ(e.disk, triangulation::RecordImage::Disk::kUnread);
    EXPECT_FALSE(e.resident || e.fresh || e.stale || e.raw);
    where.push_back(&image.block(r));
  }
  EXPECT_TRUE(env.advised.empty());
  // The next record, and the last a file can need, are in one region of whole large pages.
  (void)image.block(260);
  (void)image.block(triangulation::kLastRecord);
  ASSERT_EQ(env.advised.size(), 1u);
  EXPECT_EQ(env.advised[0] % (std::size_t{2} << 20), 0u);
  // The small file's records stayed where they were made.
  for (int r = triangulation::kFirstFrameRecord; r <= 259; ++r) {
    EXPECT_EQ(&image.block(r),
              where[static_cast<std::size_t>(r - triangulation::kFirstFrameRecord)]);
  }
  // Forgetting the records keeps their memory and marks each unread.
  image.set_disk(100, triangulation::RecordImage::Disk::kDirty);
  EXPECT_TRUE(image.pending());
  image.clear();
  EXPECT_FALSE(image.pending());
  EXPECT_EQ(image.state(100).disk, triangulation::RecordImage::Disk::kUnread);
  EXPECT_EQ(env.advised.size(), 1u);
}

}  // namespace
