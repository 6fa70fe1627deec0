#include "conversion/transaction.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace {

using conversion::SurveyTransaction;

// A stand-in for the conversion stages: rewrites the master file, creates the text file and
// leaves the triangle file as it is; a survey already converted is left alone (result 3).
int fake_convert(environment::Env& env, const std::string& staged_base) {
  int fd = -1;
  int r = env.open(staged_base + ".SRV", environment::OpenMode::kReadWrite, fd);
  if (r != 0) return -5;
  char head[9] = {};
  std::size_t got = 0;
  env.pread(fd, head, sizeof head, 0, got);
  if (std::string(head, got) == "CONVERTED") {
    env.close(fd);
    return 3;
  }
  r = env.pwrite(fd, "CONVERTED", 9, 0);
  env.close(fd);
  if (r != 0) return -6;
  r = env.open(staged_base + ".TRX", environment::OpenMode::kCreateExclusive, fd);
  if (r != 0) return -52;
  r = env.pwrite(fd, "TEXTS", 5, 0);
  env.close(fd);
  return r == 0 ? 0 : -6;
}

// What one survey goes through in the program: recovery, staging, stages, commit or discard.
int run_once(environment::Env& env, const std::string& base) {
  SurveyTransaction t(env);
  int r = t.recover(base);
  if (r != 0) return r;
  r = t.begin(base);
  if (r != 0) return r;
  r = fake_convert(env, t.staged_base());
  if (r < 0) {
    t.discard();
    return r;
  }
  return t.commit();
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const char* n : {"A.SRV", "A.TRI", "A.TRX"}) {
    std::string p = dir + "/" + n;
    if (support::file_exists(p)) files[n] = support::read_all(p);
  }
  return files;
}

struct Survey {
  support::TempDir dir;
  std::string base = dir.file("A");
  Survey() {
    support::write_all(base + ".SRV", std::string(2048, 'S'));
    support::write_all(base + ".TRI", std::string(1024, 'T'));
  }
  bool stage_left() const { return support::file_exists(SurveyTransaction::stage_dir_of(base)); }
};

std::map<std::string, std::string> converted_state() {
  Survey s;
  EXPECT_EQ(run_once(environment::default_env(), s.base), 0);
  return snapshot(s.dir.path());
}

TEST(SurveyTransaction, CommitsOnlyWhatChangedOrWasCreated) {
  Survey s;
  environment::FileInfo before;
  environment::default_env().stat(s.base + ".TRI", before);
  SurveyTransaction t(environment::default_env());
  ASSERT_EQ(t.begin(s.base), 0);
  EXPECT_EQ(t.staged_base(), SurveyTransaction::stage_dir_of(s.base) + "/A");
  EXPECT_EQ(t.work_dir(), s.dir.file(".A.zetstage"));
  ASSERT_EQ(fake_convert(environment::default_env(), t.staged_base()), 0);
  // Nothing reaches the survey before the commit.
  EXPECT_EQ(support::read_all(s.base + ".SRV"), std::string(2048, 'S'));
  EXPECT_FALSE(support::file_exists(s.base + ".TRX"));
  ASSERT_EQ(t.commit(), 0);
  EXPECT_EQ(t.committed(), (std::vector<std::string>{"A.SRV", "A.TRX"}));
  EXPECT_EQ(support::read_all(s.base + ".SRV").substr(0, 10), "CONVERTEDS");
  EXPECT_EQ(support::read_all(s.base + ".TRX"), "TEXTS");
  environment::FileInfo after;
  environment::default_env().stat(s.base + ".TRI", after);
  EXPECT_EQ(before.inode, after.inode);  // the unchanged file was left in place
  EXPECT_FALSE(s.stage_left());
}

TEST(SurveyTransaction, DiscardLeavesTheSurveyAsItWas) {
  Survey s;
  auto original = snapshot(s.dir.path());
  {
    SurveyTransaction t(environment::default_env());
    ASSERT_EQ(t.begin(s.base), 0);
    fake_convert(environment::default_env(), t.staged_base());
    t.discard();
  }
  EXPECT_EQ(snapshot(s.dir.path()), original);
  EXPECT_FALSE(s.stage_left());
}

TEST(SurveyTransaction, KeepsPermissionBitsOfTheOriginal) {
  Survey s;
  environment::default_env().set_mode(s.base + ".SRV", 0640);
  ASSERT_EQ(run_once(environment::default_env(), s.base), 0);
  environment::FileInfo info;
  environment::default_env().stat(s.base + ".SRV", info);
  EXPECT_EQ(info.mode, 0640u);
}

TEST(SurveyTransaction, RecoveryRemovesAStageWithoutJournalAndCompletesOneWithIt) {
  Survey s;
  auto original = snapshot(s.dir.path());
  std::string stage = SurveyTransaction::stage_dir_of(s.base);
  // A copy left without a commit decision.
  environment::default_env().make_dir(stage, 0777);
  support::write_all(stage + "/A.SRV", "half-converted");
  support::write_all(stage + "/JOURNAL.tmp", "ZETVUPDT-COMMIT 1\nA.SRV\n");
  SurveyTransaction t(environment::default_env());
  ASSERT_EQ(t.recover(s.base), 0);
  EXPECT_EQ(snapshot(s.dir.path()), original);
  EXPECT_FALSE(s.stage_left());
  // A journal whose checksum does not match is no commit decision either.
  environment::default_env().make_dir(stage, 0777);
  support::write_all(stage + "/A.SRV", "half-converted");
  support::write_all(stage + "/JOURNAL", "ZETVUPDT-COMMIT 1\nA.SRV\nEND 12345\n");
  ASSERT_EQ(t.recover(s.base), 0);
  EXPECT_EQ(snapshot(s.dir.path()), original);
}

// Every write, sync and rename of a conversion fails in turn: the survey ends either as it
// was or converted, and a second run always ends converted.
TEST(SurveyTransaction, EachFailedCallLeavesTheSurveyWholeAndASecondRunFinishes) {
  const auto converted = converted_state();
  int writes = 0, syncs = 0, renames = 0;
  {
    Survey s;
    support::FaultEnv env(environment::default_env());
    ASSERT_EQ(run_once(env, s.base), 0);
    writes = env.writes();
    syncs = env.syncs();
    renames = env.renames();
  }
  ASSERT_GT(writes, 0);
  ASSERT_GT(syncs, 3);
  ASSERT_GT(renames, 1);
  for (int kind = 0; kind < 3; ++kind) {
    int points = kind == 0 ? writes : kind == 1 ? syncs : renames;
    for (int n = 1; n <= points; ++n) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " call " << n);
      Survey s;
      auto original = snapshot(s.dir.path());
      support::FaultEnv env(environment::default_env());
      if (kind == 0) env.fail_write_at(n);
      if (kind == 1) env.fail_sync_at(n);
      if (kind == 2) env.fail_rename_at(n);
      int r = run_once(env, s.base);
      auto state = snapshot(s.dir.path());
      if (r == 0) {
        EXPECT_EQ(state, converted);
      } else if (!s.stage_left()) {
        EXPECT_EQ(state, original);
      }
      env.reset_counts();
      EXPECT_EQ(run_once(env, s.base), 0);
      EXPECT_EQ(snapshot(s.dir.path()), converted);
      EXPECT_FALSE(s.stage_left());
    }
  }
}

// The power fails at each sync point: after the crash the survey is as it was or converted,
// and a second run ends identical to an uninterrupted one.
TEST(SurveyTransaction, CrashAtEverySyncPointRecovers) {
  const auto converted = converted_state();
  int syncs = 0;
  {
    Survey s;
    support::FaultEnv env(environment::default_env());
    ASSERT_EQ(run_once(env, s.base), 0);
    syncs = env.syncs();
  }
  for (int n = 1; n <= syncs + 1; ++n) {
    SCOPED_TRACE(testing::Message() << "crash at sync " << n);
    Survey s;
    auto original = snapshot(s.dir.path());
    support::FaultEnv env(environment::default_env());
    env.crash_at_sync(n);
    run_once(env, s.base);
    env.drop_unsynced();
    auto after_crash = snapshot(s.dir.path());
    EXPECT_TRUE(after_crash == original || after_crash == converted);
    env.reset_counts();
    EXPECT_EQ(run_once(env, s.base), 0);
    EXPECT_EQ(snapshot(s.dir.path()), converted);
    EXPECT_FALSE(s.stage_left());
  }
}

TEST(SurveyTransaction, AFullDiskStopsTheCopyWithNoSpace) {
  Survey s;
  auto original = snapshot(s.dir.path());
  support::FaultEnv env(environment::default_env());
  env.set_disk_full(true);
  SurveyTransaction t(env);
  EXPECT_EQ(t.begin(s.base), conversion::kNoSpace);
  EXPECT_EQ(snapshot(s.dir.path()), original);
  EXPECT_FALSE(s.stage_left());
}

}  // namespace
