// What the conversion finds where a survey's files should be: names that are not plain files,
// a master that cannot be read, and what an earlier run left in the current folder. Each is
// answered before anything is staged, and the survey is left as it was.

#include <sys/stat.h>

#include <filesystem>

#include "fixture.h"
#include "support/plain_user.h"
#include "surveys.h"

namespace {

class SurveyStates : public cnvtest::ConversionTest {
 protected:
  std::map<std::string, std::string> survey_files() const { return survey_of(files()); }
  static std::map<std::string, std::string> survey_of(const std::map<std::string, std::string>& f) {
    std::map<std::string, std::string> out;
    for (const char* n : {"S.SRV", "S.TRI", "S.TRX"}) {
      if (f.count(n) != 0) out[n] = f.at(n);
    }
    return out;
  }
  bool staged() const {
    return support::file_exists(conversion::SurveyTransaction::stage_dir_of(base()));
  }
  void survey125() { cnvtest::write_survey125(base()); }
};

// A survey file that is a folder, a link or a fifo gets the result of that file.
TEST_F(SurveyStates, AFileThatIsNotAPlainFileGetsThatFilesResult) {
  struct Case {
    const char* what;
    const char* ext;
    int kind;  // 0 folder, 1 link to a plain file, 2 fifo
    int result;
  };
  support::TempDir outside;
  support::write_all(outside.file("FILE"), "elsewhere");
  for (const Case c :
       {Case{"text file is a folder", ".TRX", 0, -52}, Case{"text file is a link", ".TRX", 1, -52},
        Case{"text file is a fifo", ".TRX", 2, -52},
        Case{"triangle file is a folder", ".TRI", 0, -53},
        Case{"triangle file is a link", ".TRI", 1, -53}, Case{"master is a folder", ".SRV", 0, -5},
        Case{"master is a link", ".SRV", 1, -5}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    support::write_master(srv(), cnvtest::master(1.6));
    support::write_tri_file(tri(), cnvtest::current_tri({{1, 2, 3}}));
    const std::string name = base() + c.ext;
    std::filesystem::remove(name);
    if (c.kind == 0) std::filesystem::create_directory(name);
    if (c.kind == 1) std::filesystem::create_symlink(outside.file("FILE"), name);
    if (c.kind == 2) {
      ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    }
    const auto before = files();
    fault.reset_counts();
    EXPECT_EQ(bato33(), c.result);
    EXPECT_EQ(fault.writes(), 0);
    EXPECT_FALSE(staged());
    EXPECT_TRUE(files() == before);
    EXPECT_EQ(support::read_all(outside.file("FILE")), "elsewhere");
  }
}

// The look at the master that fails to read fails the survey; one too short to show a version
// gets the current-folder checks all the same.
TEST_F(SurveyStates, AMasterThatCannotBeReadStopsBeforeTheChecksAreSkipped) {
  survey125();
  support::write_all(cwd.file("OLDSRV.BAK"), "another survey's old master");
  const auto before = files();
  fault.reset_counts();
  fault.fail_read_at(1);
  EXPECT_EQ(bato33(), -5);
  EXPECT_TRUE(files() == before);
  EXPECT_FALSE(staged());

  support::write_all(srv(), "SURVEY");
  EXPECT_EQ(bato33(), -12);
  std::remove(cwd.file("OLDSRV.BAK").c_str());
  support::write_all(cwd.file("BAPSYS.BAK"), "stale");
  EXPECT_LT(bato33(), 0);  // the chain finds no header
  EXPECT_FALSE(support::file_exists(cwd.file("BAPSYS.BAK")));
}

// A stat that fails for another reason than "no such file" never makes a file absent: the run
// fails (or, once decided, is completed by the next one) and never reports a conversion that
// left other files than an uninterrupted one.
TEST_F(SurveyStates, EachFailedStatOrListing) {
  survey125();
  const auto original = files();
  fault.reset_counts();
  ASSERT_EQ(bato33(), 0);
  const auto converted = files();
  const int counts[2] = {fault.stats(), fault.lists()};
  ASSERT_GT(counts[0], 5);
  for (int kind = 0; kind < 2; ++kind) {
    for (int n = 1; n <= counts[kind]; ++n) {
      SCOPED_TRACE(testing::Message() << (kind == 0 ? "stat " : "listing ") << n);
      for (const auto& [name, data] : files()) {
        (void)data;
        std::filesystem::remove_all(dir.file(name));
      }
      for (const auto& [name, data] : original) support::write_all(dir.file(name), data);
      restart();
      fault.reset_counts();
      if (kind == 0) fault.fail_stat_at(n);
      if (kind == 1) fault.fail_list_at(n);
      const int r = bato33();
      if (r >= 0) {
        // Converted; what is left of the staging folder without a journal, should its removal
        // have failed, goes with the next run.
        EXPECT_TRUE(survey_files() == survey_of(converted)) << r;
      } else if (!support::file_exists(conversion::SurveyTransaction::stage_dir_of(base()) +
                                       "/JOURNAL")) {
        EXPECT_TRUE(files() == original) << r;
      }
      restart();
      fault.reset_counts();
      const int second = bato33();
      EXPECT_TRUE(second == 0 || second == 3) << second;
      EXPECT_TRUE(files() == converted);
    }
  }
}

// Access rights as a plain user (root, who is refused nothing, drops to nobody): another
// user's survey in a folder anybody may write is refused before anything is staged; a text file
// the user may not replace refuses the commit; the user's own private survey converts and
// stays private, whatever the umask.
TEST_F(SurveyStates, RightsAsAPlainUser) {
  for (const std::string& d : {dir.path(), cwd.path()}) ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
  const uid_t me = support::plain_uid();
  auto own = [&](const std::string& p, uid_t uid, unsigned mode) {
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(p.c_str(), uid, support::kPlainGid), 0);
    }
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  };
  struct Case {
    const char* what;
    uid_t owner;
    unsigned srv_mode, trx_mode;
    int result;
  };
  const uid_t other = ::geteuid() == 0 ? 0 : me;  // without root there is no other user
  for (const Case c :
       {Case{"another user's survey", other, 0644, 0644, conversion::kSurveyReadOnly},
        Case{"a text file the user may not replace", me, 0644, 0444, conversion::kSurveyReadOnly},
        Case{"the user's own private survey", me, 0600, 0600, 0}}) {
    SCOPED_TRACE(c.what);
    if (c.owner == me && c.srv_mode == 0644 && c.trx_mode == 0644) continue;  // no other user
    for (const auto& [name, data] : files()) {
      (void)data;
      std::filesystem::remove_all(dir.file(name));
    }
    support::write_master(srv(), cnvtest::master(3.19));
    support::write_tri_file(tri(), cnvtest::current_tri({{1, 2, 3}}));
    support::TextFile x;  // a text the text model changes
    x.texts.push_back(cnvtest::text(10, 10, {"PLAIN", "TWO LINES"}, 20));
    support::write_text_file(trx(), x);
    own(srv(), c.owner, c.srv_mode);
    own(tri(), c.owner, c.srv_mode);
    own(trx(), c.owner, c.trx_mode);
    const auto before = files();
    const int r = support::run_as_plain_user([&] {
      ::umask(0);
      restart();
      return -bato33();
    });
    ASSERT_NE(r, -1) << "could not run as a plain user";
    EXPECT_EQ(-r, c.result);
    EXPECT_FALSE(staged());
    if (c.result != 0) {
      EXPECT_TRUE(files() == before);
    } else {
      EXPECT_NE(files(), before);
      for (const std::string& p : {srv(), tri(), trx()}) {
        struct stat st;
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
        EXPECT_EQ(st.st_uid, me) << p;
      }
    }
  }
}

// In a folder the user may not write, a survey the chain would leave alone is still answered;
// one to convert is refused as read-only, and nothing is written.
TEST_F(SurveyStates, AFolderTheUserMayNotWriteIsOnlyLookedAt) {
  ASSERT_EQ(::chmod(cwd.path().c_str(), 0777), 0);
  struct Case {
    double version;
    int result;
  };
  for (const Case c : {Case{3.2, 3}, Case{1.06, 1}, Case{3.19, conversion::kSurveyReadOnly}}) {
    SCOPED_TRACE(c.version);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    support::write_master(srv(), cnvtest::master(c.version));
    support::write_tri_file(tri(), cnvtest::current_tri({{1, 2, 3}}));
    support::write_text_file(trx(), support::TextFile{});
    // Without root the folder is the user's own: its owner's write bit is what counts.
    ASSERT_EQ(::chmod(dir.path().c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
    const auto before = files();
    const int r = support::run_as_plain_user([&] {
      restart();
      return -bato33() + 64;
    });
    ASSERT_NE(r, -1) << "could not run as a plain user";
    EXPECT_EQ(64 - r, c.result);
    EXPECT_TRUE(files() == before);
  }
}

}  // namespace
