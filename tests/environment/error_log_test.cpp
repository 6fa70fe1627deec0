/*
 * Runs the error log on real temporary folders to pin down which file name it takes, what it
 * passes over, the modes of what it creates and how its default folder is chosen. A test that
 * opens a log puts a FileLayer over an Env, gives it to an ErrorLog and calls open_in, where 0
 * means a log is open and 1 means there is none. Obstacles therefore have to be in place before
 * that call. What was written is read back from the disk, not asked of the log.
 */
#include "environment/error_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/forwarding_env.h"
#include "support/temp_dir.h"

namespace {

using environment::ErrorLog;
using support::file_exists;
using support::read_all;
using support::write_all;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission, set-id and sticky bits, so a regular file can be compared
// directly with 0600.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process's umask for the lifetime of the object.
class Umask {
 public:
  // umask returns the mask it replaces, which is the only way to learn it. The destructor puts it
  // back even when a failed ASSERT leaves the test early; otherwise later tests in the process
  // would run under the changed mask.
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The first name carries no number. Each column is six wide and right-aligned, so -6 gets four
// blanks before it and 3081 gets two.
TEST(ErrorLog, NamesAndColumns) {
  EXPECT_EQ(ErrorLog::file_name(1), "ZET.ERR");
  EXPECT_EQ(ErrorLog::file_name(2), "ZET2.ERR");
  EXPECT_EQ(ErrorLog::file_name(99), "ZET99.ERR");
  EXPECT_EQ(ErrorLog::columns({-6, 1, 113, 3081}, 6), "    -6     1   113  3081");
}

TEST(ErrorLog, TakesTheFirstNameThatOpensAndWritesFromItsStart) {
  support::TempDir dir;
  environment::FileLayer files(environment::default_env());
  write_all(dir.file("ZET2.ERR"), "an older run\nwith two lines\n");
  // ZET.ERR cannot be opened as a file.
  ::mkdir(dir.file("ZET.ERR").c_str(), 0777);
  ErrorLog log(files);
  ASSERT_EQ(log.open_in(dir.path()), 0);
  EXPECT_EQ(log.path(), dir.file("ZET2.ERR"));
  // The values follow the text directly in columns of six. The whole file is compared, so a line
  // appended after the two older ones would fail.
  log.values("BASVWR : IRET, NAREA, NREC, IOS = ", {-6, 1, 113, 28});
  EXPECT_EQ(read_all(dir.file("ZET2.ERR")),
            "BASVWR : IRET, NAREA, NREC, IOS =     -6     1   113    28\n");
}

TEST(ErrorLog, ALogInUseElsewhereIsPassedOver) {
  support::TempDir dir;
  // Two layers stand for two runs: the second has no channel of its own on the first one's file.
  environment::FileLayer files_a(environment::default_env()), files_b(environment::default_env());
  ErrorLog first(files_a), second(files_b);
  ASSERT_EQ(first.open_in(dir.path()), 0);
  first.line("first run");
  // The first log is still open and already holds a line, so emptying it while trying its name
  // would show in the last check.
  ASSERT_EQ(second.open_in(dir.path()), 0);
  EXPECT_EQ(first.path(), dir.file("ZET.ERR"));
  EXPECT_EQ(second.path(), dir.file("ZET2.ERR"));
  // The log in use is not emptied by the run that passes it over.
  EXPECT_EQ(read_all(dir.file("ZET.ERR")), "first run\n");
}

TEST(ErrorLog, NinetyEightUnavailableNamesLeaveTheLast) {
  support::TempDir dir;
  // Folders occupy ZET.ERR to ZET98.ERR, which leaves 99 as the one free name.
  for (int n = 1; n <= 98; ++n) ::mkdir(dir.file(ErrorLog::file_name(n)).c_str(), 0777);
  environment::FileLayer files(environment::default_env());
  ErrorLog log(files);
  ASSERT_EQ(log.open_in(dir.path()), 0);
  EXPECT_EQ(log.path(), dir.file("ZET99.ERR"));
  support::TempDir none;
  // With number 99 occupied as well there is no name left: open_in gives 1 and the log stays
  // closed.
  for (int n = 1; n <= 99; ++n) ::mkdir(none.file(ErrorLog::file_name(n)).c_str(), 0777);
  environment::FileLayer files2(environment::default_env());
  ErrorLog log2(files2);
  EXPECT_EQ(log2.open_in(none.path()), 1);
  EXPECT_FALSE(log2.is_open());
  EXPECT_EQ(log2.open_in(""), 1);  // no folder is not the current folder
}

TEST(ErrorLog, APlantedNameIsNoLogAndWhatItLeadsToIsUntouched) {
  // Whatever stands under ZET.ERR without being a regular file is passed over: the log is the
  // next name, and a link's target keeps its content (or stays missing).
  support::TempDir dir, outside;
  write_all(outside.file("precious"), "someone's data\n");
  ::mkdir(outside.file("folder").c_str(), 0755);
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas can capture nothing and are handed the outside
    // folder as an argument.
    void (*plant)(const std::string& name, const support::TempDir& outside);
  } cases[] = {
      {"link to a file",
       [](const std::string& n, const support::TempDir& o) {
         ASSERT_EQ(::symlink(o.file("precious").c_str(), n.c_str()), 0);
       }},
      {"link to a folder",
       [](const std::string& n, const support::TempDir& o) {
         ASSERT_EQ(::symlink(o.file("folder").c_str(), n.c_str()), 0);
       }},
      {"link to nothing",
       [](const std::string& n, const support::TempDir& o) {
         // Opening for creation through this link would make the missing target, which is why its
         // absence is checked after the log has been written.
         ASSERT_EQ(::symlink(o.file("missing").c_str(), n.c_str()), 0);
       }},
      {"fifo", [](const std::string& n,
                  const support::TempDir&) { ASSERT_EQ(::mkfifo(n.c_str(), 0666), 0); }},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A folder for each case, numbered from 1, so that the ZET2.ERR of one case is not there for
    // the next.
    const std::string folder = dir.file(std::to_string(++i));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A failed ASSERT inside plant returns from the lambda only; the rest of this case still runs.
    c.plant(folder + "/ZET.ERR", outside);
    environment::FileLayer files(environment::default_env());
    ErrorLog log(files);
    // For the fifo the call must also come back: an ordinary blocking open for writing would wait
    // for a reader.
    ASSERT_EQ(log.open_in(folder), 0) << c.what;
    EXPECT_EQ(log.path(), folder + "/ZET2.ERR") << c.what;
    log.line("a line");
    EXPECT_EQ(read_all(folder + "/ZET2.ERR"), "a line\n") << c.what;
    EXPECT_EQ(read_all(outside.file("precious")), "someone's data\n") << c.what;
    EXPECT_FALSE(file_exists(outside.file("missing"))) << c.what;
    struct stat st {};
    // lstat looks at the planted entry itself. Following the links would report a regular file for
    // the first case and fail for the one that leads to nothing.
    EXPECT_EQ(::lstat((folder + "/ZET.ERR").c_str(), &st), 0) << c.what;
    EXPECT_FALSE(S_ISREG(st.st_mode)) << c.what;
  }
}

TEST(ErrorLog, CreatesAPrivateFileInPrivateFoldersAndLeavesAnExistingFolderAlone) {
  support::TempDir dir;
  Umask open_umask(0);  // the modes do not depend on the user's umask
  environment::FileLayer files(environment::default_env());
  {
    // The inner block ends this log before another is opened through the same FileLayer.
    ErrorLog log(files);
    // Neither level exists yet, so open_in has to make both, and each must be 0700, not just the
    // last.
    ASSERT_EQ(log.open_in(dir.file("state/zet")), 0);
    EXPECT_EQ(log.path(), dir.file("state/zet/ZET.ERR"));
    EXPECT_EQ(mode_of(dir.file("state")), 0700u);
    EXPECT_EQ(mode_of(dir.file("state/zet")), 0700u);
    EXPECT_EQ(mode_of(dir.file("state/zet/ZET.ERR")), 0600u);
  }
  ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0755), 0);
  ErrorLog log(files);
  ASSERT_EQ(log.open_in(dir.file("shared")), 0);
  EXPECT_EQ(mode_of(dir.file("shared")), 0755u);
  EXPECT_EQ(mode_of(dir.file("shared/ZET.ERR")), 0600u);
  // A folder that cannot be made (under a file) gives no log.
  write_all(dir.file("file"), "");
  ErrorLog none(files);
  // A regular file stands where a parent folder is needed, so the folder cannot be created and
  // open_in reports 1.
  EXPECT_EQ(none.open_in(dir.file("file/zet")), 1);
}

// The real Env with the two variables the log's folder comes from.
class VariablesEnv final : public support::ForwardingEnv {
 public:
  VariablesEnv(const char* state, const char* home)
      : ForwardingEnv(environment::default_env()), state_(state), home_(home) {}
  // The two variables are answered from the case even when empty, so the settings of whoever runs
  // the tests do not leak in; other names go to the real environment.
  std::string get_env(const std::string& n) override {
    if (n == "XDG_STATE_HOME") return state_;
    if (n == "HOME") return home_;
    return base_.get_env(n);
  }

 private:
  std::string state_, home_;
};

// An absolute XDG_STATE_HOME wins and gets /zet appended. If it is empty or relative, HOME is used
// with /.local/state/zet, provided it is absolute too; otherwise the result is empty, which
// open_in refuses.
TEST(ErrorLog, TheFolderIsTheUsersOwnOrNone) {
  struct Case {
    const char* state;
    const char* home;
    std::string folder;
  } cases[] = {
      {"/s", "/h", "/s/zet"},
      {"", "/h", "/h/.local/state/zet"},
      {"relative", "/h", "/h/.local/state/zet"},
      {"", "", ""},              // no shared fallback
      {"relative", "home", ""},  // a relative path would depend on the current folder
  };
  for (const auto& c : cases) {
    VariablesEnv env(c.state, c.home);
    EXPECT_EQ(ErrorLog::default_folder(env), c.folder) << c.state << " " << c.home;
  }
}

}  // namespace
