// The records resident below the pool: each record reaches the file once, in record order,
// when the file is flushed or closed; what a record that went and came back holds is what a
// read of the file gives; failures are reported by the routine that writes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "common/codec.h"
#include "support/forwarding_env.h"
#include "triangulation/fixture.h"

namespace {

// The 1024-byte records written, in the order made (record numbers), the writes that made
// them, and the reads.
class RecordingEnv final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  std::vector<int> writes;
  int write_calls = 0;
  int reads = 0;
  int pwrite(int fd, const void* b, std::size_t n, std::uint64_t o) override {
    if (n % 1024 == 0) {
      ++write_calls;
      for (std::size_t i = 0; i < n / 1024; ++i)
        writes.push_back(static_cast<int>(o / 1024 + i) + 1);
    }
    return base_.pwrite(fd, b, n, o);
  }
  int pread(int fd, void* b, std::size_t n, std::uint64_t o, std::size_t& got) override {
    ++reads;
    return base_.pread(fd, b, n, o, got);
  }
};

std::vector<std::array<double, 2>> random_xy(int n, unsigned seed, double size) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, size);
  std::vector<std::array<double, 2>> out;
  for (int i = 0; i < n; ++i) {
    const double x = 3000 + u(rng);
    out.push_back({x, 4000 + u(rng)});
  }
  return out;
}

// A file whose records 8 to 47 each hold one point (position 1) at x = base + record.
support::TriFile one_point_per_record(double base) {
  support::TriFile f;
  f.header.npt = 40;
  f.header.mxpt = 16 * 39 + 1;
  f.header.orgx = 100;
  f.header.orgy = 200;
  for (int r = 4; r <= 47; ++r) {
    support::TriBlock b;
    if (r >= 8) {
      b.x[0] = base + r;
      b.y[0] = 200 + r;
      b.free_points = 0xfffffffeu;
    }
    f.blocks[r] = b;
  }
  return f;
}

void expect_points(trifix::Store& s, double base) {
  for (int r = 8; r <= 47; ++r) {
    int model = 0, code = 0;
    std::int32_t attr = 0;
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(s.store.TMGETP(1, 16 * (r - 8) + 1, model, x, y, z, code, attr), 0);
    EXPECT_EQ(x, base + r) << "record " << r;
  }
}

TEST(TriangleImage, EveryRecordIsWrittenOnceInOrderWhenTheFileCloses) {
  RecordingEnv env(environment::default_env());
  trifix::Store s(env);
  s.new_file();
  env.writes.clear();
  // 3000 points in no particular order: the 30 buffers let records go again and again.
  const auto xy = random_xy(3000, 3, 600.0);
  for (int n = 1; n <= 3000; ++n) ASSERT_EQ(s.add(n, xy[n - 1][0], xy[n - 1][1]), 0);
  // Nothing but the busy header before the close: records 1 to 3 once, at the first record
  // that was let go changed.
  EXPECT_EQ(env.writes, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(s.store.file(1).TFBUSY, 1);
  const int last = s.store.file(1).TFNREC;
  env.writes.clear();
  env.write_calls = 0;
  ASSERT_EQ(s.store.TMCLOS(1, 0), 0);
  std::vector<int> want;
  for (int r = 4; r <= last; ++r) want.push_back(r);
  for (int r : {1, 2, 3}) want.push_back(r);  // the header, consistent again
  EXPECT_EQ(env.writes, want);
  // The blocks, all consecutive, in one write (up to 256 records each), then the header.
  EXPECT_EQ(env.write_calls, (last - 4) / 256 + 1 + 3);
  EXPECT_EQ(env.reads, 0);
  support::TriFile f;
  ASSERT_TRUE(support::read_tri_file(s.dir.file("T.TRI"), f));
  EXPECT_EQ(f.header.busy, 0);
  EXPECT_VALID(tricheck::from_file(f));
}

TEST(TriangleImage, WhatTheStoreHoldsIsWhatTheFileReadsBackAs) {
  trifix::Store s;
  s.new_file();
  const auto xy = random_xy(2000, 5, 400.0);
  for (int n = 1; n <= 2000; ++n) ASSERT_EQ(s.add(n, xy[n - 1][0], xy[n - 1][1], 0.1 * n), 0);
  // Positions whose millimetres, summed as the whole part plus the fraction, differ in the last
  // bit from the origin plus the stored offset (about one in twenty at these numbers): only
  // there can a record that went and came back hold something else than it held.
  const double ox = s.store.file(1).TFORGX;
  int computed_differs = 0;
  for (const auto& p : xy) {
    const double v = triangulation::to_millimetres(p[0]);
    computed_differs +=
        v != triangulation::decode_xy(triangulation::round_to_i32((v - ox) * 1000.0), ox);
  }
  ASSERT_GT(computed_differs, 40);
  // Every record through the 30 buffers twice: each goes and comes back (the current triangle a
  // frame triangle, so that no data record stays pinned).
  ASSERT_GE(s.store.TMGTRI(1, 0), 0);
  std::map<int, std::array<double, 2>> held;
  for (int round = 0; round < 2; ++round) {
    for (int n = 1; n <= 2000; ++n) {
      int model = 0, code = 0;
      std::int32_t attr = 0;
      double x = 0, y = 0, z = 0;
      ASSERT_EQ(s.store.TMGETP(1, n, model, x, y, z, code, attr), 0);
      held[n] = {x, y};
    }
  }
  // Bit for bit what another store reads from the file once it is written.
  ASSERT_EQ(s.store.TMCLOS(1, 1), 0);
  trifix::Store fresh;
  ASSERT_EQ(fresh.files.open(15, s.dir.file("T.TRI"), environment::OpenStatus::kOld, 1024), 0);
  fresh.store.TMINIT(15);
  for (int n = 1; n <= 2000; ++n) {
    int model = 0, code = 0;
    std::int32_t attr = 0;
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(fresh.store.TMGETP(1, n, model, x, y, z, code, attr), 0);
    ASSERT_EQ(std::memcmp(&x, &held[n][0], sizeof x), 0) << n;
    ASSERT_EQ(std::memcmp(&y, &held[n][1], sizeof y), 0) << n;
  }
}

TEST(TriangleImage, ANewRecordLetGoUnchangedKeepsTheOriginInItsFreeSlots) {
  // A record read past the end comes into the pool as the empty block (coordinates 0); the
  // zeros the file is extended with read back as the origin. Its first change keeps whichever
  // it finds in the slots that stay free.
  // With the near start, the reckoning of new records decides what the free slots get; without
  // it, what the pool did.
  for (const bool let_go : {false, true}) {
    for (const bool near : {false, true}) {
      SCOPED_TRACE(let_go ? "let go before its first change" : "changed in the pool");
      SCOPED_TRACE(near ? "near start" : "every walk from the last triangle");
      trifix::Store s;
      s.store.set_walk_shortcut(near);
      s.new_file();
      ASSERT_EQ(s.add(1, 5000.25, 6000.5), 0);  // origin (5000, 6001), records 4 to 8
      int slot = 0, buf = 0;
      ASSERT_EQ(s.store.TMSEEK(1, 1, 17, slot, buf), 0);  // record 9, new
      if (let_go) {
        // 30 other blocks used: records 10 to 39, new too, and record 9 is the oldest.
        for (int r = 10; r <= 39; ++r)
          ASSERT_EQ(s.store.TMSEEK(1, 1, 16 * (r - 8) + 1, slot, buf), 0);
      }
      ASSERT_EQ(s.add(17, 5010.0, 6010.0), 0);
      ASSERT_EQ(s.store.TMCLOS(1, 0), 0);
      const std::string bytes = support::read_all(s.dir.file("T.TRI"));
      ASSERT_GE(bytes.size(), 9u * 1024u);
      const auto* rec = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8 * 1024;
      // Slot 2 stayed free: stored x is (0 - 5000) * 1000 when it was changed in the pool, 0
      // (the origin) when it was read back.
      EXPECT_EQ(common::get_i32(rec, triangulation::blk::coord(2, 0)), let_go ? 0 : -5000000);
      EXPECT_EQ(common::get_i32(rec, triangulation::blk::coord(2, 1)), let_go ? 0 : -6001000);
      EXPECT_EQ(common::get_i32(rec, triangulation::blk::coord(1, 0)), 10000);
    }
  }
}

TEST(TriangleImage, AFailedWriteIsReportedAndTheRecordsWaitForTheNextFlush) {
  support::FaultEnv env(environment::default_env());
  trifix::Store s(env);
  s.new_file();
  const auto xy = random_xy(600, 7, 300.0);
  for (int n = 1; n <= 600; ++n) ASSERT_EQ(s.add(n, xy[n - 1][0], xy[n - 1][1]), 0);
  env.reset_counts();
  env.fail_write_at(1);  // the blocks (the header follows them)
  EXPECT_EQ(s.store.TMCLOS(1, 0), -6);
  ASSERT_FALSE(s.log.lines().empty());
  EXPECT_EQ(s.log.lines().back().substr(0, 22), "TMIO : IND, NR, IOS = ");
  // The file stays bound and busy; the close made again writes what is left.
  EXPECT_EQ(s.store.file(1).TFCHAN, 15);
  support::TriFile f;
  ASSERT_TRUE(support::read_tri_file(s.dir.file("T.TRI"), f));
  EXPECT_EQ(f.header.busy, 1);
  ASSERT_EQ(s.store.TMCLOS(1, 0), 0);
  ASSERT_TRUE(support::read_tri_file(s.dir.file("T.TRI"), f));
  EXPECT_EQ(f.header.busy, 0);
  EXPECT_EQ(f.header.npt, 600);
  EXPECT_VALID(tricheck::from_file(f));
}

TEST(TriangleImage, PoolMissesReadTheImageUntilABindOrAFlush) {
  support::FaultEnv env(environment::default_env());
  trifix::Store s(env);
  const std::string path = s.dir.file("F.TRI");
  ASSERT_TRUE(support::write_tri_file(path, one_point_per_record(1000)));
  ASSERT_EQ(s.files.open(15, path, environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  env.reset_counts();
  expect_points(s, 1000);
  // Records missed in order come in with the ones after them, in fewer reads than records.
  EXPECT_GT(env.reads(), 0);
  EXPECT_LT(env.reads(), 10);
  // Forty blocks do not fit the 30 buffers: the second round misses again, but reads nothing.
  env.reset_counts();
  expect_points(s, 1000);
  EXPECT_EQ(env.reads(), 0);
  for (int b = 1; b <= 30; ++b) EXPECT_NE(s.store.buffer(b).BUFBLK, 0);

  // After a flush the file is read again, and what it holds now is what is seen.
  ASSERT_EQ(s.store.TMCLER(), 0);
  ASSERT_TRUE(support::write_tri_file(path, one_point_per_record(2000)));
  env.reset_counts();
  expect_points(s, 2000);
  EXPECT_GT(env.reads(), 0);

  // A file bound to the index never sees the records of the file bound before, closed and
  // replaced behind the store's back.
  ASSERT_EQ(s.files.close(15), 0);
  const std::string other = s.dir.file("G.TRI");
  ASSERT_TRUE(support::write_tri_file(other, one_point_per_record(3000)));
  ASSERT_EQ(s.files.open(15, other, environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  expect_points(s, 3000);

  // So also after a close for good and a new file under the old name.
  ASSERT_EQ(s.store.TMCLOS(1, 0), 0);
  ASSERT_TRUE(support::write_tri_file(other, one_point_per_record(4000)));
  ASSERT_EQ(s.files.open(15, other, environment::OpenStatus::kOld, 1024), 0);
  s.store.TMINIT(15);
  expect_points(s, 4000);
}

TEST(TriangleImage, ABindWritesWhatWaitsOnlyToTheSameFileStillOpen) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "the same file open on its channel" : "another file on the channel");
    trifix::Store s;
    s.new_file();
    const auto xy = random_xy(1200, 9, 500.0);
    for (int n = 1; n <= 1200; ++n) ASSERT_EQ(s.add(n, xy[n - 1][0], xy[n - 1][1]), 0);
    const std::string before = support::read_all(s.dir.file("T.TRI"));
    ASSERT_EQ(before.size(), 3u * 1024u);  // the header alone so far
    if (!same) {
      ASSERT_EQ(s.files.close(15), 0);
      ASSERT_TRUE(support::write_tri_file(s.dir.file("O.TRI"), one_point_per_record(10)));
      ASSERT_EQ(s.files.open(15, s.dir.file("O.TRI"), environment::OpenStatus::kOld, 1024), 0);
    }
    const std::string other = support::read_all(s.dir.file("O.TRI"));
    s.store.TMINIT(15);  // as a caller that never closed the file through the store
    const std::string after = support::read_all(s.dir.file("T.TRI"));
    if (same) {
      // The records the buffers had let go are in the file (those the buffers still held
      // are given up, as a bind gives them up).
      EXPECT_GT(after.size(), 40u * 1024u);
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(support::read_all(s.dir.file("O.TRI")), other);
    }
  }
}

TEST(TriangleImage, ARebuildThatStopsLeavesItsWorkFileAsFarAsItGot) {
  // Point 302 repeats point 101: it stops the rebuild (-6) in its second pass, after points 1
  // to 301.
  support::TempDir survey, work;
  std::vector<support::OldPoint> pts;
  const auto xy = random_xy(301, 11, 200.0);
  for (const auto& p : xy) pts.push_back({p[0], p[1], 1.0, 0});
  pts.push_back(pts[100]);
  ASSERT_TRUE(support::write_old_tri_file(survey.file("S.TRI"), support::make_old_tri(pts, {})));
  const std::string before = support::read_all(survey.file("S.TRI"));
  environment::FileLayer files(environment::default_env());
  environment::ErrorLog log(files);
  environment::System sys(environment::default_env(), files);
  triangulation::TriangleStore store(files, log, sys);
  const std::string base = survey.file("S");
  EXPECT_EQ(store.TMVUPD(base, static_cast<int>(base.size()), 15, 98, work.path()), -6);
  EXPECT_EQ(support::read_all(survey.file("S.TRI")), before);
  support::TriFile f;
  ASSERT_TRUE(support::read_tri_file(work.file("BAPSYS.BAK"), f));
  EXPECT_EQ(f.header.busy, 1);  // an update that did not end
  int points = 0;
  for (const auto& [r, b] : f.blocks) {
    if (r >= 8) points += 16 - std::popcount(b.free_points & 0xffffu);
  }
  EXPECT_EQ(points, 301);
  EXPECT_FALSE(files.is_open(15));
  EXPECT_FALSE(files.is_open(98));
}

}  // namespace
