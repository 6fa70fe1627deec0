#include "conversion/transaction.h"
#include "common/sha256.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "support/fault_env.h"
#include "support/forwarding_env.h"
#include "support/plain_user.h"
#include "support/temp_dir.h"

namespace {

using conversion::SurveyTransaction;
using environment::Env;

Env& real() {
  return environment::default_env();
}

// A stand-in for the conversion stages: rewrites the master file, creates the text file and
// leaves the triangle file as it is; a survey already converted is left alone (result 3).
int fake_convert(Env& env, const std::string& staged_base) {
  int fd = -1;
  int r = env.open(staged_base + ".SRV", environment::OpenMode::kReadWrite, fd);
  if (r != 0) return -5;
  char head[9] = {};
  std::size_t got = 0;
  (void)env.pread(fd, head, sizeof head, 0, got);
  if (std::string(head, got) == "CONVERTED") {
    (void)env.close(fd);
    return 3;
  }
  r = env.pwrite(fd, "CONVERTED", 9, 0);
  (void)env.close(fd);
  if (r != 0) return -6;
  r = env.open(staged_base + ".TRX", environment::OpenMode::kCreateExclusive, fd);
  if (r != 0) return -52;
  r = env.pwrite(fd, "TEXTS", 5, 0);
  (void)env.close(fd);
  return r == 0 ? 0 : -6;
}

using Stages = std::function<int(Env&, const std::string&)>;

// What one survey goes through in the program: lock, recovery, staging, stages, commit or
// discard.
int run_once(Env& env, const std::string& base, const Stages& stages = fake_convert) {
  std::vector<char> buffer;
  SurveyTransaction t(env, buffer);
  int r = t.lock(base);
  if (r != 0) return r;
  r = t.recover();
  if (r != 0) return r;
  std::array<SurveyTransaction::Original, 3> files;
  r = t.inspect(files);
  if (r != 0) return -5;
  r = t.begin();
  if (r != 0) return r;
  r = stages(env, t.staged_base());
  if (r < 0) {
    t.discard();
    return r;
  }
  const int c = t.commit();
  return c != 0 ? c : r;
}

using Files = std::map<std::string, std::string>;

// Every name in the folder and below (folders end in "/", links in "@" with their target).
Files everything(const std::string& dir) {
  Files out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel + "@"] = std::filesystem::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    } else {
      out[rel] = support::read_all(it->path().string());
    }
  }
  return out;
}

struct Survey {
  support::TempDir dir;
  std::string base;
  explicit Survey(const std::string& name = "A") : base(dir.file(name)) {
    support::write_all(base + ".SRV", std::string(64, 'S'));
    support::write_all(base + ".TRI", std::string(32, 'T'));
  }
  std::string stage() const { return SurveyTransaction::stage_dir_of(base); }
  bool stage_left() const { return support::file_exists(stage()); }
  Files survey() const {
    Files out;
    for (const char* ext : {".SRV", ".TRI", ".TRX"}) {
      if (support::file_exists(base + ext)) out[ext] = support::read_all(base + ext);
    }
    return out;
  }
};

Files converted_state() {
  Survey s;
  EXPECT_EQ(run_once(real(), s.base), 0);
  return s.survey();
}

unsigned mode_of(const std::string& path) {
  environment::FileInfo info;
  EXPECT_EQ(real().stat(path, info), 0) << path;
  return info.mode;
}

TEST(SurveyTransaction, CommitsOnlyWhatChangedOrWasCreated) {
  Survey s;
  environment::FileInfo before;
  ASSERT_EQ(real().stat(s.base + ".TRI", before), 0);
  std::vector<char> buffer;
  auto tx = std::make_unique<SurveyTransaction>(real(), buffer);
  SurveyTransaction& t = *tx;
  ASSERT_EQ(t.lock(s.base), 0);
  ASSERT_EQ(t.recover(), 0);
  std::array<SurveyTransaction::Original, 3> files;
  ASSERT_EQ(t.inspect(files), 0);
  ASSERT_EQ(t.begin(), 0);
  EXPECT_EQ(t.staged_base(), s.stage() + "/A");
  EXPECT_EQ(t.work_dir(), s.dir.file(".A.zetstage"));
  ASSERT_EQ(fake_convert(real(), t.staged_base()), 0);
  // Nothing reaches the survey before the commit.
  EXPECT_EQ(support::read_all(s.base + ".SRV"), std::string(64, 'S'));
  EXPECT_FALSE(support::file_exists(s.base + ".TRX"));
  ASSERT_EQ(t.commit(), 0);
  EXPECT_EQ(t.committed(), (std::vector<std::string>{"A.SRV", "A.TRX"}));
  EXPECT_EQ(support::read_all(s.base + ".SRV").substr(0, 10), "CONVERTEDS");
  EXPECT_EQ(support::read_all(s.base + ".TRX"), "TEXTS");
  environment::FileInfo after;
  ASSERT_EQ(real().stat(s.base + ".TRI", after), 0);
  EXPECT_EQ(before.inode, after.inode);  // the unchanged file was left in place
  EXPECT_FALSE(s.stage_left());
  // The lock goes with the transaction.
  EXPECT_EQ(everything(s.dir.path()).count(".A.zetlock"), 1u);
  tx.reset();
  EXPECT_EQ(everything(s.dir.path()).count(".A.zetlock"), 0u);
}

TEST(SurveyTransaction, DiscardLeavesTheSurveyAsItWas) {
  Survey s;
  const Files original = everything(s.dir.path());
  EXPECT_EQ(run_once(real(), s.base,
                     [](Env& env, const std::string& b) {
                       fake_convert(env, b);
                       return -6;
                     }),
            -6);
  EXPECT_EQ(everything(s.dir.path()), original);
}

// Replacements keep the original's permission bits, whatever the umask; a new text file gets
// the master's.
TEST(SurveyTransaction, KeepsPermissionBitsOfTheOriginal) {
  for (unsigned mode : {0600u, 0640u, 0664u}) {
    SCOPED_TRACE(mode);
    Survey s;
    ASSERT_EQ(real().set_mode(s.base + ".SRV", mode), 0);
    const mode_t old_mask = ::umask(0);
    const int r = run_once(real(), s.base, [](Env& env, const std::string& b) {
      int r = fake_convert(env, b);
      // As the triangle rebuild does: a new file renamed over the staged one.
      support::write_all(b + ".NEW", "REBUILT");
      if (r == 0) r = env.rename(b + ".NEW", b + ".TRI");
      return r;
    });
    ::umask(old_mask);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(mode_of(s.base + ".SRV"), mode);
    EXPECT_EQ(mode_of(s.base + ".TRX"), mode);
    EXPECT_EQ(support::read_all(s.base + ".TRI"), "REBUILT");
  }
}

// A staged file that the stages lost is a failure, never a success with nothing converted.
TEST(SurveyTransaction, AStagedFileThatVanishedFailsTheCommit) {
  Survey s;
  const Files original = everything(s.dir.path());
  EXPECT_EQ(run_once(real(), s.base,
                     [](Env& env, const std::string& b) {
                       fake_convert(env, b);
                       return env.remove(b + ".TRI") == 0 ? 0 : -6;
                     }),
            conversion::kCommitFailed);
  EXPECT_EQ(everything(s.dir.path()), original);
}

TEST(SurveyTransaction, OneRunPerSurvey) {
  Survey s;
  std::vector<char> b1, b2;
  auto tx = std::make_unique<SurveyTransaction>(real(), b1);
  SurveyTransaction& first = *tx;
  ASSERT_EQ(first.lock(s.base), 0);
  ASSERT_EQ(first.recover(), 0);
  std::array<SurveyTransaction::Original, 3> files;
  ASSERT_EQ(first.inspect(files), 0);
  ASSERT_EQ(first.begin(), 0);
  const Files staged = everything(s.dir.path());
  {
    // A second run meanwhile (a second open of the lock file, as another process would have)
    // is refused and touches nothing, the first run's staging folder included.
    SurveyTransaction second(real(), b2);
    EXPECT_EQ(second.lock(s.base), conversion::kSurveyBusy);
  }
  EXPECT_EQ(everything(s.dir.path()), staged);
  ASSERT_EQ(fake_convert(real(), first.staged_base()), 0);
  ASSERT_EQ(first.commit(), 0);
  tx.reset();
  // Once the first run is done the survey is free again.
  EXPECT_EQ(run_once(real(), s.base), 3);
}

// Base names whose staging folder or lock file would pass the limit of one name.
TEST(SurveyTransaction, LongNamesGetStagingNamesThatFit) {
  for (std::size_t len : {245u, 246u, 250u, 251u}) {
    SCOPED_TRACE(len);
    Survey s(std::string(len, 'L'));
    EXPECT_LE(SurveyTransaction::stage_name_of(std::string(len, 'L')).size(), 255u);
    EXPECT_LE(SurveyTransaction::lock_name_of(std::string(len, 'L')).size(), 255u);
    ASSERT_EQ(run_once(real(), s.base), 0);
    EXPECT_EQ(s.survey().at(".TRX"), "TEXTS");
    EXPECT_FALSE(s.stage_left());
  }
  EXPECT_NE(SurveyTransaction::stage_name_of(std::string(240, 'L') + "A"),
            SurveyTransaction::stage_name_of(std::string(240, 'L') + "B"));
}

TEST(SurveyJournal, ParsesOnlyThisSurveysFiles) {
  std::vector<std::string> names;
  const std::string good = conversion::format_journal({"A.SRV", "A.TRX"});
  EXPECT_EQ(conversion::parse_journal(good, "A", names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"A.SRV", "A.TRX"}));
  conversion::JournalExtra other;
  other.contents.push_back({"A.TRX", std::string(64, 'a'), 5});
  for (const std::string& bad : {
           conversion::format_journal({"B.SRV"}), conversion::format_journal({"A.SRV", "A.SRV"}),
           conversion::format_journal({"../A.SRV"}), conversion::format_journal({"A.BAK"}),
           conversion::format_journal({"A.SRV", ""}), conversion::format_journal({}),
           conversion::format_journal({"A.SRV"}, other),  // the content of a file not renamed
       }) {
    SCOPED_TRACE(bad);
    std::vector<std::string> n;
    conversion::JournalExtra e;
    EXPECT_EQ(conversion::parse_journal(bad, "A", n, &e), EINVAL);
    EXPECT_TRUE(n.empty());
  }
  // Cut short or changed: told apart, as a run that stopped while making it durable leaves it.
  for (const std::string& cut : {
           good.substr(0, good.size() - 1),
           good.substr(0, good.size() / 2),
           good + "x",
           std::string("ZETVUPDT-COMMIT 1\nA.SRV\nEND 12345\n"),
           std::string(""),
       }) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(conversion::parse_journal(cut, "A", names), EBADMSG);
    EXPECT_TRUE(names.empty());
  }
}

// A commit with a backup carries the kept originals' manifest whole, whatever its text holds
// (lines that look like the journal's own among them); a cut one is refused.
TEST(SurveyJournal, CarriesTheManifestOfTheKeptOriginalsWhole) {
  conversion::JournalExtra extra;
  extra.removed = {"A.TRX"};
  extra.kept.root = "/backup";
  extra.kept.at = "srv/area 1";
  extra.kept.staged = true;
  extra.manifest = "{\n  \"survey\": \"/srv/area 1/A\",\nEND 42\nMANIFEST 7\nA.TRI\n}\n";
  extra.contents.push_back({"A.SRV", std::string(64, 'f'), 57344});
  const std::string text = conversion::format_journal({"A.SRV"}, extra);
  std::vector<std::string> names;
  conversion::JournalExtra back;
  ASSERT_EQ(conversion::parse_journal(text, "A", names, &back), 0);
  EXPECT_EQ(names, std::vector<std::string>{"A.SRV"});
  EXPECT_EQ(back.removed, extra.removed);
  EXPECT_EQ(back.kept.root, extra.kept.root);
  EXPECT_EQ(back.kept.at, extra.kept.at);
  EXPECT_TRUE(back.kept.staged);
  EXPECT_EQ(back.manifest, extra.manifest);
  ASSERT_EQ(back.contents.size(), 1u);
  EXPECT_EQ(back.contents[0].name, "A.SRV");
  EXPECT_EQ(back.contents[0].sha256, extra.contents[0].sha256);
  EXPECT_EQ(back.contents[0].size, 57344u);
  const std::size_t cut = text.find("MANIFEST") + 20;
  EXPECT_EQ(conversion::parse_journal(text.substr(0, cut), "A", names, &back), EBADMSG);
  // Without the caller's room for it, a journal with a backup is not completed in part.
  EXPECT_EQ(conversion::parse_journal(text, "A", names), EINVAL);
}

// A staging folder left by an interrupted run of this user: without a journal it is removed,
// with one the commit is completed.
TEST(SurveyTransaction, RecoveryRemovesAStageWithoutJournalAndCompletesOneWithIt) {
  Survey s;
  const Files original = s.survey();
  ASSERT_EQ(real().make_dir(s.stage(), 0700), 0);
  support::write_all(s.stage() + "/A.SRV", "half-converted");
  support::write_all(s.stage() + "/JOURNAL.tmp", "ZETVUPDT-COMMIT 1\nA.SRV\n");
  std::vector<char> buffer;
  SurveyTransaction t(real(), buffer);
  ASSERT_EQ(t.lock(s.base), 0);
  ASSERT_EQ(t.recover(), 0);
  EXPECT_EQ(s.survey(), original);
  EXPECT_FALSE(s.stage_left());

  ASSERT_EQ(real().make_dir(s.stage(), 0700), 0);
  support::write_all(s.stage() + "/A.SRV", "converted");
  support::write_all(s.stage() + "/A.TRI", "TRI, renamed already");
  support::write_all(s.stage() + "/JOURNAL", conversion::format_journal({"A.SRV", "A.TRX"}));
  support::write_all(s.base + ".TRX", "renamed before the interruption");
  ASSERT_EQ(t.recover(), 0);
  EXPECT_EQ(support::read_all(s.base + ".SRV"), "converted");
  EXPECT_EQ(support::read_all(s.base + ".TRI"), original.at(".TRI"));
  EXPECT_FALSE(s.stage_left());
}

// What another user (or a damaged disk) may have put where the run keeps its staging folder.
// None of it is entered, completed or removed: the survey is refused and everything stays.
TEST(SurveyTransaction, RefusesStagingFoldersNoRunOfOursMade) {
  struct Case {
    const char* what;
    std::function<void(const Survey&, const std::string& outside)> plant;
  };
  const std::vector<Case> cases = {
      {"the staging folder is a link to another tree",
       [](const Survey& s, const std::string& outside) {
         std::filesystem::create_directory_symlink(outside, s.stage());
       }},
      {"a link inside the staging folder",
       [](const Survey& s, const std::string& outside) {
         std::filesystem::create_directory(s.stage());
         std::filesystem::create_symlink(outside + "/KEEP", s.stage() + "/A.SRV");
       }},
      {"a link to a folder inside the staging folder",
       [](const Survey& s, const std::string& outside) {
         std::filesystem::create_directory(s.stage());
         std::filesystem::create_directory_symlink(outside, s.stage() + "/BAPSYS.BAK");
       }},
      {"a name no run makes",
       [](const Survey& s, const std::string&) {
         std::filesystem::create_directory(s.stage());
         support::write_all(s.stage() + "/OTHER", "x");
       }},
      {"a folder inside it",
       [](const Survey& s, const std::string&) {
         std::filesystem::create_directories(s.stage() + "/A.TRX");
       }},
      {"a journal naming another survey's file",
       [](const Survey& s, const std::string&) {
         std::filesystem::create_directory(s.stage());
         support::write_all(s.stage() + "/B.SRV", "x");
         support::write_all(s.stage() + "/JOURNAL", conversion::format_journal({"B.SRV"}));
       }},
      {"the staging folder is a plain file",
       [](const Survey& s, const std::string&) { support::write_all(s.stage(), "x"); }},
      {"the lock file is a link",
       [](const Survey& s, const std::string& outside) {
         std::filesystem::create_symlink(outside + "/KEEP",
                                         s.dir.file(SurveyTransaction::lock_name_of("A")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Survey s;
    support::TempDir outside;
    support::write_all(outside.file("KEEP"), "not to be touched");
    c.plant(s, outside.path());
    const Files before = everything(s.dir.path());
    const Files outside_before = everything(outside.path());
    const int r = run_once(real(), s.base);
    EXPECT_EQ(r, conversion::kStageRefused);
    EXPECT_EQ(everything(s.dir.path()), before);
    EXPECT_EQ(everything(outside.path()), outside_before);
  }
}

// A journal is a decision only when it is whole and the files it renames hold what it says: a
// run that stopped while making it durable leaves one cut short, or one whose files did not
// all reach the disk. Nothing was renamed then: the staging folder goes and the survey is
// converted from its own files. One that was acted on in part (a file in place as the journal
// has it, another not as it says) is left alone.
TEST(SurveyTransaction, AJournalIsADecisionOnlyWhenItsFilesHoldWhatItSays) {
  const Files converted = converted_state();
  const std::string staged = "converted";
  conversion::JournalExtra says;
  says.contents.push_back({"A.SRV", common::Sha256::hex_of(staged), staged.size()});
  const std::string whole = conversion::format_journal({"A.SRV"}, says);
  struct Case {
    const char* what;
    std::string journal, srv;
  };
  for (const Case& c : std::vector<Case>{
           {"cut short", whole.substr(0, whole.size() / 2), staged},
           {"its file not as it says", whole, "conv"},
           {"an old journal, cut short", "ZETVUPDT-COMMIT 1\nA.SRV\nEND 1\n", staged},
       }) {
    SCOPED_TRACE(c.what);
    Survey s;
    std::filesystem::create_directory(s.stage());
    support::write_all(s.stage() + "/A.SRV", c.srv);
    support::write_all(s.stage() + "/JOURNAL", c.journal);
    EXPECT_EQ(run_once(real(), s.base), 0);
    EXPECT_EQ(s.survey(), converted);
    EXPECT_FALSE(s.stage_left());
  }
  {
    SCOPED_TRACE("whole, its file as it says: completed");
    Survey s;
    std::filesystem::create_directory(s.stage());
    support::write_all(s.stage() + "/A.SRV", staged);
    support::write_all(s.stage() + "/JOURNAL", whole);
    std::vector<char> buffer;
    SurveyTransaction t(real(), buffer);
    ASSERT_EQ(t.lock(s.base), 0);
    EXPECT_EQ(t.recover(), 0);
    EXPECT_EQ(support::read_all(s.base + ".SRV"), staged);
  }
  {
    SCOPED_TRACE("acted on in part");
    Survey s;
    conversion::JournalExtra two = says;
    two.contents.push_back({"A.TRI", common::Sha256::hex_of("new triangles"), 13});
    std::filesystem::create_directory(s.stage());
    support::write_all(s.stage() + "/A.TRI", "not those");
    support::write_all(s.base + ".SRV", staged);  // renamed already
    support::write_all(s.stage() + "/JOURNAL", conversion::format_journal({"A.SRV", "A.TRI"}, two));
    const Files before = everything(s.dir.path());
    {
      std::vector<char> buffer;
      SurveyTransaction t(real(), buffer);
      ASSERT_EQ(t.lock(s.base), 0);
      EXPECT_EQ(t.recover(), conversion::kCommitFailed);
    }
    EXPECT_EQ(everything(s.dir.path()), before);
  }
}

// The journal of another user's run is never completed, nor their staging folder removed.
TEST(SurveyTransaction, RefusesAnotherUsersStagingFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
  Survey s;
  ASSERT_EQ(real().make_dir(s.stage(), 0700), 0);
  support::write_all(s.stage() + "/A.SRV", "another user's");
  support::write_all(s.stage() + "/JOURNAL", conversion::format_journal({"A.SRV"}));
  for (const std::string& p : {s.stage(), s.stage() + "/A.SRV", s.stage() + "/JOURNAL"})
    ASSERT_EQ(::chown(p.c_str(), support::kPlainUid, support::kPlainGid), 0);
  const Files before = everything(s.dir.path());
  EXPECT_EQ(run_once(real(), s.base), conversion::kStageRefused);
  EXPECT_EQ(everything(s.dir.path()), before);
}

// A survey that the user may not replace is refused before anything is staged; one of the
// user's own converts and keeps its permission bits. Run as a plain user: as root, no open is
// ever refused.
TEST(SurveyTransaction, RightsAsAPlainUser) {
  Survey theirs, ours;
  for (const Survey* s : {&theirs, &ours}) ASSERT_EQ(::chmod(s->dir.path().c_str(), 0777), 0);
  // Another user's survey, readable by all, in a folder everybody may write.
  ASSERT_EQ(::chmod((theirs.base + ".SRV").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((theirs.base + ".TRI").c_str(), 0644), 0);
  const Files before = everything(theirs.dir.path());
  int r = support::run_as_plain_user([&] {
    if (::geteuid() == 0) return 100;
    if (::access((theirs.base + ".SRV").c_str(), W_OK) == 0) return 101;  // not another's
    return run_once(real(), theirs.base) == conversion::kSurveyReadOnly ? 0 : 1;
  });
  if (r == 101) GTEST_SKIP() << "runs as a plain user who owns the files";
  ASSERT_EQ(r, 0);
  EXPECT_EQ(everything(theirs.dir.path()), before);

  // The user's own survey, private.
  if (::geteuid() == 0) {
    for (const char* ext : {".SRV", ".TRI"}) {
      ASSERT_EQ(::chown((ours.base + ext).c_str(), support::kPlainUid, support::kPlainGid), 0);
    }
  }
  ASSERT_EQ(::chmod((ours.base + ".SRV").c_str(), 0600), 0);
  r = support::run_as_plain_user([&] {
    ::umask(0);
    return run_once(real(), ours.base) == 0 ? 0 : 1;
  });
  ASSERT_EQ(r, 0);
  EXPECT_EQ(mode_of(ours.base + ".SRV"), 0600u);
  EXPECT_EQ(mode_of(ours.base + ".TRX"), 0600u);
  EXPECT_FALSE(ours.stage_left());
}

// Root converting another user's survey in a shared folder (sticky, as /tmp is): the replaced
// files keep their owner and group, and the new text file gets the master's.
TEST(SurveyTransaction, KeepsOwnersOfAnotherUsersSurvey) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a survey of another user";
  Survey s;
  ASSERT_EQ(::chmod(s.dir.path().c_str(), 01777), 0);
  ASSERT_EQ(::chown((s.base + ".SRV").c_str(), support::kPlainUid, support::kPlainGid), 0);
  ASSERT_EQ(::chown((s.base + ".TRI").c_str(), support::kPlainUid, 0), 0);
  const int r = run_once(real(), s.base, [](Env& env, const std::string& b) {
    int r = fake_convert(env, b);
    support::write_all(b + ".NEW", "REBUILT");  // a new file renamed over the staged one
    if (r == 0) r = env.rename(b + ".NEW", b + ".TRI");
    return r;
  });
  ASSERT_EQ(r, 0);
  const struct {
    const char* ext;
    std::uint32_t uid, gid;
  } want[] = {{".SRV", support::kPlainUid, support::kPlainGid},
              {".TRI", support::kPlainUid, 0},
              {".TRX", support::kPlainUid, support::kPlainGid}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.ext);
    environment::FileInfo info;
    ASSERT_EQ(real().stat(s.base + w.ext, info), 0);
    EXPECT_EQ(info.uid, w.uid);
    EXPECT_EQ(info.gid, w.gid);
  }
  EXPECT_EQ(support::read_all(s.base + ".TRI"), "REBUILT");
  // The owner can go on converting their own survey.
  EXPECT_EQ(support::run_as_plain_user([&] { return run_once(real(), s.base) == 3 ? 0 : 1; }), 0);
}

// A plain user replacing another user's files (in a folder whose new files take another
// group) cannot give them away, but keeps the original's group, being a member of it.
TEST(SurveyTransaction, APlainUserKeepsTheGroupOfAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a survey of another user";
  Survey s;
  ASSERT_EQ(::chmod(s.dir.path().c_str(), 02777), 0);  // new files get the folder's group (0)
  constexpr uid_t kOther = 4321;
  for (const char* ext : {".SRV", ".TRI"}) {
    ASSERT_EQ(::chown((s.base + ext).c_str(), kOther, support::kPlainGid), 0);
    ASSERT_EQ(::chmod((s.base + ext).c_str(), 0666), 0);
  }
  ASSERT_EQ(support::run_as_plain_user([&] { return run_once(real(), s.base) == 0 ? 0 : 1; }), 0);
  environment::FileInfo info;
  ASSERT_EQ(real().stat(s.base + ".SRV", info), 0);
  EXPECT_EQ(info.uid, support::kPlainUid);
  EXPECT_EQ(info.gid, support::kPlainGid);
  ASSERT_EQ(real().stat(s.base + ".TRX", info), 0);
  EXPECT_EQ(info.gid, support::kPlainGid);
}

// A lock file no run holds, left by a run of another user that ended (killed, say), is not a
// run in progress: the survey is refused with words that name the file; a lock file a run does
// hold is still a run in progress, and is never taken over.
TEST(SurveyTransaction, ALockFileOfAnotherUserThatNoRunHolds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a lock file of another user";
  Survey s;
  ASSERT_EQ(::chmod(s.dir.path().c_str(), 01777), 0);
  for (const char* ext : {".SRV", ".TRI"}) {
    ASSERT_EQ(::chown((s.base + ext).c_str(), support::kPlainUid, support::kPlainGid), 0);
  }
  const std::string lock = s.dir.file(SurveyTransaction::lock_name_of("A"));
  support::write_all(lock, "");
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  const Files before = everything(s.dir.path());
  EXPECT_EQ(support::run_as_plain_user([&] {
              const int r = run_once(real(), s.base);
              return r == conversion::kStaleLock ? 0 : r == conversion::kSurveyBusy ? 2 : 1;
            }),
            0);
  EXPECT_EQ(everything(s.dir.path()), before);
  // Held by a run (this process), the same file is a run in progress.
  int fd = -1;
  ASSERT_EQ(real().open(lock, environment::OpenMode::kReadWrite, fd), 0);
  ASSERT_EQ(real().lock_exclusive(fd), 0);
  EXPECT_EQ(support::run_as_plain_user(
                [&] { return run_once(real(), s.base) == conversion::kSurveyBusy ? 0 : 1; }),
            0);
  EXPECT_EQ(real().close(fd), 0);
  EXPECT_EQ(everything(s.dir.path()), before);
}

// The staging folder's name reaches the disk (a sync of the survey's folder, or of its whole
// file system) before any converted file is renamed into the survey's folder.
class OrderEnv final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  int sync_file_system(int fd) override {
    if (!whole) return ENOSYS;  // as a network share answers
    const int r = base_.sync_file_system(fd);
    if (r == 0) log.push_back("sync file system");
    return r;
  }
  int open_dir(const std::string& p, int& dfd) override {
    int r = base_.open_dir(p, dfd);
    if (r == 0 && survey_dir < 0) survey_dir = dfd;
    return r;
  }
  int make_dir_at(int dfd, const std::string& n, unsigned perms) override {
    log.push_back(dfd == survey_dir ? "mkdir" : "mkdir elsewhere");
    return base_.make_dir_at(dfd, n, perms);
  }
  int sync(int fd) override {
    if (fd == survey_dir) log.push_back("sync folder");
    return base_.sync(fd);
  }
  int rename_at(int f, const std::string& a, int t, const std::string& b) override {
    if (t == survey_dir) log.push_back("rename " + b);
    return base_.rename_at(f, a, t, b);
  }
  bool whole = false;
  int survey_dir = -1;
  std::vector<std::string> log;
};

TEST(SurveyTransaction, TheStagingFolderIsDurableBeforeTheRenames) {
  {
    Survey s;
    OrderEnv env(real());
    ASSERT_EQ(run_once(env, s.base), 0);
    EXPECT_EQ(env.log, (std::vector<std::string>{"mkdir", "sync folder", "rename A.SRV",
                                                 "rename A.TRX", "sync folder"}));
  }
  Survey s;
  OrderEnv env(real());
  env.whole = true;
  ASSERT_EQ(run_once(env, s.base), 0);
  if (env.log.size() > 1 && env.log[1] == "sync folder") {
    GTEST_SKIP() << "the test folder's file system has no sync of its own";
  }
  EXPECT_EQ(env.log, (std::vector<std::string>{"mkdir", "sync file system", "rename A.SRV",
                                               "rename A.TRX", "sync folder"}));
}

// Each fault of one kind in turn, counted from `counts`.
enum Kind { kWrite, kSync, kRename, kStat, kList, kRead, kKinds };
void plan_fault(support::FaultEnv& env, int kind, int n) {
  switch (kind) {
    case kWrite:
      env.fail_write_at(n);
      break;
    case kSync:
      env.fail_sync_at(n);
      break;
    case kRename:
      env.fail_rename_at(n);
      break;
    case kStat:
      env.fail_stat_at(n);
      break;
    case kList:
      env.fail_list_at(n);
      break;
    default:
      env.fail_read_at(n);
      break;
  }
}
std::array<int, kKinds> counts_of(const support::FaultEnv& env) {
  return {env.writes(), env.syncs(), env.renames(), env.stats(), env.lists(), env.reads()};
}

// Every write, sync, rename, stat, listing and read of a conversion fails in turn: the survey
// ends either as it was or converted, and a second run always ends converted.
TEST(SurveyTransaction, EachFailedCallLeavesTheSurveyWholeAndASecondRunFinishes) {
  const Files converted = converted_state();
  std::array<int, kKinds> counts{};
  {
    Survey s;
    support::FaultEnv env(real());
    ASSERT_EQ(run_once(env, s.base), 0);
    counts = counts_of(env);
  }
  for (int kind = 0; kind < kKinds; ++kind) {
    ASSERT_GT(counts[static_cast<std::size_t>(kind)], 0) << kind;
    for (int n = 1; n <= counts[static_cast<std::size_t>(kind)]; ++n) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " call " << n);
      Survey s;
      const Files original = s.survey();
      support::FaultEnv env(real());
      plan_fault(env, kind, n);
      const int r = run_once(env, s.base);
      const Files state = s.survey();
      if (r == 0) {
        EXPECT_EQ(state, converted);
      } else if (!support::file_exists(s.stage() + "/JOURNAL")) {
        EXPECT_EQ(state, original);
      }
      env.reset_counts();
      const int second = run_once(env, s.base);
      EXPECT_TRUE(second == 0 || second == 3) << second;
      EXPECT_EQ(s.survey(), converted);
      EXPECT_FALSE(s.stage_left());
    }
  }
}

// The power fails at each sync point; then every call of the recovering run fails in turn.
// After the crash the survey is as it was or converted; the recovering run that fails leaves
// it so (and never reports a success it did not reach); a last run ends identical to an
// uninterrupted one.
TEST(SurveyTransaction, CrashAtEverySyncPointThenEachFaultOfTheRecovery) {
  // With one sync of the file system, and with a sync of each file and folder instead (as on
  // a network share).
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "one sync of the file system" : "each file and folder synced");
    const Files converted = converted_state();
    int syncs = 0;
    {
      Survey s;
      support::FaultEnv env(real());
      env.set_file_system_sync(whole);
      ASSERT_EQ(run_once(env, s.base), 0);
      syncs = env.syncs();
    }
    auto crashed = [](Survey& s, support::FaultEnv& env, int n) {
      env.crash_at_sync(n);
      run_once(env, s.base);
      env.drop_unsynced();
      env.reset_counts();
    };
    for (int n = 1; n <= syncs + 1; ++n) {
      SCOPED_TRACE(testing::Message() << "crash at sync " << n);
      std::array<int, kKinds> counts{};
      {
        Survey s;
        const Files original = s.survey();
        support::FaultEnv env(real());
        env.set_file_system_sync(whole);
        crashed(s, env, n);
        const Files after_crash = s.survey();
        EXPECT_TRUE(after_crash == original || after_crash == converted);
        const int r = run_once(env, s.base);
        EXPECT_TRUE(r == 0 || r == 3) << r;
        counts = counts_of(env);
        EXPECT_EQ(s.survey(), converted);
        EXPECT_FALSE(s.stage_left());
      }
      for (int kind = 0; kind < kKinds; ++kind) {
        for (int k = 1; k <= counts[static_cast<std::size_t>(kind)]; ++k) {
          SCOPED_TRACE(testing::Message() << "recovery fault kind " << kind << " call " << k);
          Survey s;
          const Files original = s.survey();
          support::FaultEnv env(real());
          env.set_file_system_sync(whole);
          crashed(s, env, n);
          plan_fault(env, kind, k);
          const int r = run_once(env, s.base);
          const Files state = s.survey();
          if (r >= 0) {
            EXPECT_EQ(state, converted);
          } else {
            EXPECT_TRUE(state == original || state == converted ||
                        support::file_exists(s.stage() + "/JOURNAL"));
          }
          env.reset_counts();
          const int last = run_once(env, s.base);
          EXPECT_TRUE(last == 0 || last == 3) << last;
          EXPECT_EQ(s.survey(), converted);
          EXPECT_FALSE(s.stage_left());
        }
      }
    }
  }
}

// Surveys of one folder, each a master and a triangle file, for the runs over several.
std::unique_ptr<support::TempDir> folder_of_surveys(const std::vector<std::string>& names) {
  auto d = std::make_unique<support::TempDir>();
  for (const auto& name : names) {
    support::write_all(d->file(name) + ".SRV", std::string(64, 'S'));
    support::write_all(d->file(name) + ".TRI", std::string(32, 'T'));
  }
  return d;
}

// The files of survey `name` in the folder, by extension.
Files survey_files(const support::TempDir& d, const std::string& name) {
  Files out;
  for (const char* ext : {".SRV", ".TRI", ".TRX"}) {
    const std::string p = d.file(name) + ext;
    if (support::file_exists(p)) out[ext] = support::read_all(p);
  }
  return out;
}

// Each survey in turn as a folder run takes it (with `batched`, its commit left to one settle
// of them all), then the settle. False at the first step that fails, or when a batched commit
// leaves nothing to settle.
bool convert_folder(Env& env, const support::TempDir& dir, const std::vector<std::string>& names,
                    bool batched) {
  std::vector<SurveyTransaction::Unsettled> left;
  std::vector<char> buffer;
  for (const auto& name : names) {
    SurveyTransaction t(env, buffer);
    std::array<SurveyTransaction::Original, 3> files;
    if (t.lock(dir.file(name)) != 0 || t.recover() != 0 || t.inspect(files) != 0 ||
        t.begin() != 0 || fake_convert(env, t.staged_base()) != 0 || t.commit(batched) != 0) {
      return false;
    }
    auto u = t.take_unsettled();
    if (batched && !u) return false;
    if (u) left.push_back(std::move(*u));
  }
  SurveyTransaction::settle(env, buffer, left);
  return true;
}

// Commits that leave their journal for one sync of their folder: three surveys of one folder,
// then settle(). Each survey's commit is decided with its own syncs; the settle removes the
// journals after one sync of the folder. A crash at any sync point leaves every survey as it
// was or converted, and the next runs end converted with nothing left.
TEST(SurveyTransaction, BatchedCommitsSurviveACrashAtEverySyncPoint) {
  // With one sync of the file system, and with a sync of each file and folder instead (as on
  // a network share).
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "one sync of the file system" : "each file and folder synced");
    const Files converted = converted_state();
    const std::vector<std::string> names = {"A", "B", "C"};
    auto batch = [&](Env& env, const support::TempDir& dir) {
      return convert_folder(env, dir, names, true);
    };
    auto surveys = [&] { return folder_of_surveys(names); };
    auto state = [](const support::TempDir& d, const char* name) { return survey_files(d, name); };
    int syncs = 0;
    {
      auto d = surveys();
      support::FaultEnv env(real());
      env.set_file_system_sync(whole);
      ASSERT_TRUE(batch(env, *d));
      syncs = env.syncs();
      for (const char* name : {"A", "B", "C"}) EXPECT_EQ(state(*d, name), converted);
      EXPECT_EQ(everything(d->path()).size(), 9u);  // nothing left beside the surveys
      // Each commit: one sync of the file system (the two changed files, the journal, the
      // staging folder's entries); then one sync of the file system for the three surveys'
      // renames. Without it: the two files, the journal, the staging folder and the survey's
      // folder, then one of the folder.
      EXPECT_EQ(syncs, whole ? 3 * 1 + 1 : 3 * 5 + 1);
    }
    for (int n = 1; n <= syncs + 1; ++n) {
      SCOPED_TRACE(testing::Message() << "crash at sync " << n);
      auto d = surveys();
      const Files original = state(*d, "A");
      support::FaultEnv env(real());
      env.set_file_system_sync(whole);
      env.crash_at_sync(n);
      batch(env, *d);
      env.drop_unsynced();
      env.reset_counts();
      for (const char* name : {"A", "B", "C"}) {
        const Files after = state(*d, name);
        EXPECT_TRUE(after == original || after == converted) << name;
        const int r = run_once(env, d->file(name));
        EXPECT_TRUE(r == 0 || r == 3) << name << " " << r;
        EXPECT_EQ(state(*d, name), converted) << name;
      }
      EXPECT_EQ(everything(d->path()).size(), 9u);
    }
  }
}

// The power fails in the middle of a sync of the file system: any part of what it was
// writing may have reached the disk (names, whole files, files cut short; a journal among
// them before the files it names; a rename whole or not at all). Each survey is as it was,
// converted, or decided with its journal for the next run to complete, and the next run ends
// converted with nothing left; for one survey, and for three of a folder whose settle makes
// their renames durable together.
TEST(SurveyTransaction, APowerCutInTheMiddleOfTheFileSystemsSync) {
  const Files converted = converted_state();
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "three surveys, settled together" : "one survey");
    const std::vector<std::string> names =
        batched ? std::vector<std::string>{"A", "B", "C"} : std::vector<std::string>{"A"};
    auto run = [&](Env& env, const support::TempDir& dir) {
      (void)convert_folder(env, dir, names, batched);
    };
    auto surveys = [&] { return folder_of_surveys(names); };
    auto state = [](const support::TempDir& d, const std::string& name) {
      return survey_files(d, name);
    };
    int syncs = 0;
    {
      auto d = surveys();
      support::FaultEnv env(real());
      run(env, *d);
      syncs = env.syncs();
    }
    for (int n = 1; n <= syncs; ++n) {
      for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(testing::Message() << "crash at sync " << n << ", seed " << seed);
        auto d = surveys();
        const Files original = state(*d, "A");
        support::FaultEnv env(real());
        env.crash_at_sync(n);
        env.set_partial_crash(seed);
        run(env, *d);
        env.drop_unsynced();
        env.reset_counts();
        for (const auto& name : names) {
          const Files after = state(*d, name);
          EXPECT_TRUE(
              after == original || after == converted ||
              support::file_exists(SurveyTransaction::stage_dir_of(d->file(name)) + "/JOURNAL"))
              << name;
          const int r = run_once(env, d->file(name));
          EXPECT_TRUE(r == 0 || r == 3) << name << " " << r;
          EXPECT_EQ(state(*d, name), converted) << name;
        }
        EXPECT_EQ(everything(d->path()).size(), 3 * names.size());
      }
    }
  }
}

TEST(SurveyTransaction, AFullDiskStopsTheCopyWithNoSpace) {
  Survey s;
  const Files original = everything(s.dir.path());
  support::FaultEnv env(real());
  env.set_disk_full(true);
  EXPECT_EQ(run_once(env, s.base), conversion::kNoSpace);
  EXPECT_EQ(everything(s.dir.path()), original);
}

}  // namespace
