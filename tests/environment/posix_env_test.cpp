// The program's own Env, where a test Env cannot stand in: what it does when the disk refuses a
// sync, and when the user may only read a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include "environment/env.h"
#include "support/plain_user.h"
#include "support/temp_dir.h"

namespace {

using environment::Env;
using environment::OpenMode;

// In a child: every fsync and fdatasync of the process fails with EIO from here on.
bool refuse_syncs() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// A sync that the disk refuses is reported, for a file and for a folder's names alike: a
// sync that only opened and closed the folder would pass over a lost commit.
TEST(PosixEnv, ASyncTheDiskRefusesIsReported) {
  support::TempDir dir;
  support::write_all(dir.file("F"), "data");
  Env& env = environment::default_env();
  int fd = -1;
  ASSERT_EQ(env.open(dir.file("F"), OpenMode::kReadWrite, fd), 0);
  int dfd = -1;
  ASSERT_EQ(env.open_dir(dir.path(), dfd), 0);
  EXPECT_EQ(env.sync(fd), 0);
  EXPECT_EQ(env.sync_dir(dir.path()), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!refuse_syncs()) ::_exit(100);
    int bad = 0;
    bad |= env.sync(fd) == EIO ? 0 : 1;
    bad |= env.sync_dir(dir.path()) == EIO ? 0 : 2;
    bad |= env.sync(dfd) == EIO ? 0 : 4;
    ::_exit(bad);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no seccomp filters here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 file sync, 2 folder sync, 4 folder descriptor sync";
  (void)env.close(fd);
  (void)env.close(dfd);
}

// In a child: every pwrite64 and write of the process takes no byte and reports no error from
// here on, as a device that accepts nothing may answer.
bool writes_take_nothing() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),  // the call answers 0
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// A write that takes no byte is an error, not a reason to try again for ever.
TEST(PosixEnv, AWriteThatTakesNothingFailsInsteadOfSpinning) {
  support::TempDir dir;
  Env& env = environment::default_env();
  int fd = -1, afd = -1;
  ASSERT_EQ(env.open(dir.file("F"), OpenMode::kCreateTruncate, fd), 0);
  ASSERT_EQ(env.open(dir.file("A"), OpenMode::kAppend, afd), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!writes_take_nothing()) ::_exit(100);
    int bad = 0;
    bad |= env.pwrite(fd, "data", 4, 0) == EIO ? 0 : 1;
    bad |= env.append(afd, "data", 4) == EIO ? 0 : 2;
    ::_exit(bad);
  }
  // A child still writing after ten seconds spins: it is stopped and the test fails.
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 1000 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; ++i) ::usleep(10000);
  if (done == 0) {
    ::kill(pid, SIGKILL);
    (void)::waitpid(pid, &status, 0);
    FAIL() << "a write that takes nothing is tried again and again";
  }
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no seccomp filters here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 pwrite, 2 append";
  (void)env.close(fd);
  (void)env.close(afd);
}

// A file the user may read but not write opens for reading when asked for both, so that the
// survey database can read a protected survey; writes through it then fail.
TEST(PosixEnv, AFileTheUserMayNotWriteOpensReadOnly) {
  support::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string file = dir.file("F");
  support::write_all(file, "protected");
  ASSERT_EQ(::chmod(file.c_str(), ::geteuid() == 0 ? 0644 : 0444), 0);
  const int r = support::run_as_plain_user([&] {
    Env& env = environment::default_env();
    int fd = -1;
    if (env.open(file, OpenMode::kReadWrite, fd) != 0) return 1;
    char buf[9] = {};
    std::size_t got = 0;
    if (env.pread(fd, buf, sizeof buf, 0, got) != 0 || got != 9) return 2;
    if (env.pwrite(fd, "x", 1, 0) == 0) return 3;
    environment::FileInfo info;
    if (env.stat(file, info) != 0 || info.writable) return 4;
    return 0;
  });
  ASSERT_NE(r, -1) << "could not run as a plain user";
  EXPECT_EQ(r, 0) << "1 open refused, 2 read, 3 write allowed, 4 taken as writable";
  EXPECT_EQ(support::read_all(file), "protected");
}

// Calls through a folder descriptor never follow a link in the name they are given.
TEST(PosixEnv, CallsInAFolderNeverFollowALink) {
  support::TempDir dir, outside;
  support::write_all(outside.file("T"), "target");
  ASSERT_EQ(::symlink(outside.file("T").c_str(), dir.file("L").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("D").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("P").c_str(), 0600), 0);
  Env& env = environment::default_env();
  int dfd = -1, fd = -1, sub = -1;
  ASSERT_EQ(env.open_dir(dir.path(), dfd), 0);
  EXPECT_EQ(env.open_at(dfd, "L", OpenMode::kCreateTruncate, 0600, fd), ELOOP);
  EXPECT_EQ(env.open_at(dfd, "L", OpenMode::kRead, 0, fd), ELOOP);
  EXPECT_NE(env.open_dir_at(dfd, "D", sub), 0);
  EXPECT_EQ(env.open_at(dfd, "P", OpenMode::kRead, 0, fd), EINVAL);  // not waited on
  environment::FileInfo info;
  ASSERT_EQ(env.stat_at(dfd, "L", info), 0);
  EXPECT_TRUE(info.is_link);
  EXPECT_FALSE(info.is_regular);
  std::vector<environment::DirEntry> entries;
  ASSERT_EQ(env.list_dir_at(dfd, entries), 0);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].is_link && !entries[0].is_dir);  // D
  EXPECT_EQ(env.remove_at(dfd, "L"), 0);
  EXPECT_EQ(support::read_all(outside.file("T")), "target");
  (void)env.close(dfd);
}

// A listing read in batches hands on every entry once, in batches far smaller than a large
// folder, and starts again when rewound.
TEST(PosixEnv, AFolderReadInBatchesGivesEveryEntryOnce) {
  support::TempDir dir;
  const std::string pad(40, 'N');
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    want.push_back(pad + std::to_string(i));
    support::write_all(dir.file(want.back()), "");
  }
  ASSERT_EQ(::mkdir(dir.file("SUB").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("SUB", dir.file("LINK").c_str()), 0);
  want.push_back("LINK");
  want.push_back("SUB");
  std::sort(want.begin(), want.end());
  Env& env = environment::default_env();
  int dfd = -1;
  ASSERT_EQ(env.open_dir(dir.path(), dfd), 0);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> got;
    std::vector<environment::DirEntry> batch;
    std::size_t batches = 0, largest = 0;
    for (bool rewind = true;; rewind = false) {
      ASSERT_EQ(env.read_dir_at(dfd, rewind, batch), 0);
      if (batch.empty()) break;
      ++batches;
      largest = std::max(largest, batch.size());
      for (const auto& e : batch) {
        got.push_back(e.name);
        if (e.name == "SUB") {
          EXPECT_TRUE(e.is_dir && !e.is_link);
        }
        if (e.name == "LINK") {
          EXPECT_TRUE(e.is_link && !e.is_dir);
        }
      }
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << round;
    EXPECT_GT(batches, 1u) << round;
    EXPECT_LT(largest, 2000u) << round;
  }
  (void)env.close(dfd);
}

// The lock of one open excludes another open of the same file, in this process as in others.
TEST(PosixEnv, AnExclusiveLockBelongsToItsOpen) {
  support::TempDir dir;
  Env& env = environment::default_env();
  int dfd = -1, a = -1, b = -1;
  ASSERT_EQ(env.open_dir(dir.path(), dfd), 0);
  ASSERT_EQ(env.open_at(dfd, "LOCK", OpenMode::kAppend, 0600, a), 0);
  ASSERT_EQ(env.open_at(dfd, "LOCK", OpenMode::kAppend, 0600, b), 0);
  EXPECT_EQ(env.lock_exclusive(a), 0);
  const int held = env.lock_exclusive(b);
  EXPECT_TRUE(held == EWOULDBLOCK || held == EAGAIN) << held;
  (void)env.close(a);
  EXPECT_EQ(env.lock_exclusive(b), 0);
  (void)env.close(b);
  (void)env.close(dfd);
}

}  // namespace
