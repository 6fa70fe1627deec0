/*
 * Checks what BAINIT does at program start: it runs the registered start values, opens the error
 * log and judges the folder the program lies in, answering 0, or 1 when that folder is refused. A
 * refusal puts four lines in the log. If no log file can be opened, the lines are kept in memory
 * and the answer does not change. ProgramEnv supplies the program path and the environment
 * variables, so the cases do not depend on the machine.
 */
#include "environment/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "support/forwarding_env.h"
#include "support/temp_dir.h"

namespace {

using environment::Env;
using environment::ErrorLog;
using environment::FileLayer;
using environment::Startup;

// The real Env with the program's own file name and the log folder's variables replaced.
class ProgramEnv final : public support::ForwardingEnv {
 public:
  ProgramEnv() : ForwardingEnv(environment::default_env()) {}

  std::string program;                    // empty: the platform cannot tell
  std::optional<std::string> state_home;  // the value of XDG_STATE_HOME
  std::optional<std::string> home;        // the value of HOME
  std::vector<std::string> touched;       // every folder made and every file or folder opened

  int program_path(std::string& p) override {
    p = program;
    return program.empty() ? ENOENT : 0;
  }
  // An unset optional falls through to the real environment, while one holding "" counts as set
  // and hides the machine's own value.
  std::string get_env(const std::string& n) override {
    if (n == "HOME" && home) return *home;
    if (n == "XDG_STATE_HOME" && state_home) return *state_home;
    return base_.get_env(n);
  }
  // Noted before the call is passed on, here and in the two functions below, so that a failed
  // attempt leaves a trace too.
  int make_dir(const std::string& p, unsigned perms) override {
    touched.push_back(p);
    return base_.make_dir(p, perms);
  }
  int open(const std::string& p, environment::OpenMode m, int& fd) override {
    touched.push_back(p);
    return base_.open(p, m, fd);
  }
  int open_dir(const std::string& p, int& dfd) override {
    touched.push_back(p);
    return base_.open_dir(p, dfd);
  }
};

// The lines written when the location is refused; a fourth, with the program's path, follows them.
const std::vector<std::string> kLocationLines = {"Unable to obtain correct drive / path that",
                                                 "holds ZET for Windows :", " "};

TEST(Startup, StartValuesRunFirstAndInOrder) {
  support::TempDir dir;
  ProgramEnv env;
  env.program = "/usr/bin/zetvupdt";
  FileLayer files(env);
  ErrorLog log(files);
  Startup startup(env, log, dir.path());
  std::vector<std::string> ran;
  // Looks at the log at the moment it runs. The plain "survey" expected below shows that the log
  // is not open until the start values are done.
  startup.add_start_values([&] { ran.push_back(log.is_open() ? "survey, log open" : "survey"); });
  startup.add_start_values([&] { ran.push_back("triangles"); });
  startup.add_start_values([&] { ran.push_back("report"); });
  EXPECT_EQ(startup.BAINIT(), 0);
  EXPECT_EQ(ran, std::vector<std::string>({"survey", "triangles", "report"}));
  EXPECT_TRUE(log.is_open());
  EXPECT_EQ(log.path(), dir.file("ZET.ERR"));
  EXPECT_TRUE(log.lines().empty());
}

TEST(Startup, ErrorLogInUseElsewhereGivesTheNextName) {
  support::TempDir dir;
  ProgramEnv env;
  env.program = "/usr/bin/zetvupdt";
  // Each log has its own FileLayer, as in two programs, so the clash is over the file and not over
  // a channel number.
  FileLayer other_files(env), files(env);
  ErrorLog other(other_files), log(files);
  ASSERT_EQ(other.open_in(dir.path()), 0);
  Startup startup(env, log, dir.path());
  EXPECT_EQ(startup.BAINIT(), 0);
  EXPECT_EQ(log.path(), dir.file("ZET2.ERR"));
}

TEST(Startup, NoErrorLogGoesOnInMemoryAndNamesTheFolder) {
  support::TempDir dir;
  // Folders take all 99 names a log could have. A folder cannot be opened for writing even by
  // root, whom permissions would not stop.
  for (int n = 1; n <= 99; ++n) ::mkdir(dir.file(ErrorLog::file_name(n)).c_str(), 0777);
  ProgramEnv env;
  env.program = "/usr/bin/zetvupdt";
  FileLayer files(env);
  ErrorLog log(files);
  Startup startup(env, log, dir.path());
  int hooks = 0;
  startup.add_start_values([&] { ++hooks; });
  EXPECT_EQ(startup.BAINIT(), 0);
  EXPECT_EQ(hooks, 1);
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(startup.unwritable_log_folder(), dir.path());
  log.line("kept");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"kept"});
  // Without the program's folder the run still ends, its lines in memory.
  env.program.clear();
  // The same Startup runs again. A missing log alone gave 0 above; it is the unknown program path
  // that gives 1.
  EXPECT_EQ(startup.BAINIT(), 1);
  EXPECT_EQ(startup.unwritable_log_folder(), dir.path());
  EXPECT_FALSE(log.lines().empty());
}

TEST(Startup, ErrorLogDefaultsToTheStateFolder) {
  support::TempDir dir;
  ProgramEnv env;
  env.program = "/usr/bin/zetvupdt";
  env.state_home = dir.file("state");
  FileLayer files(env);
  ErrorLog log(files);
  // No folder is passed, so it comes from XDG_STATE_HOME. Neither "state" nor "zet" exists yet,
  // and both have to be made on the way to the log.
  Startup startup(env, log);
  EXPECT_EQ(startup.BAINIT(), 0);
  EXPECT_EQ(log.path(), dir.file("state/zet/ZET.ERR"));
  EXPECT_TRUE(support::file_exists(dir.file("state/zet/ZET.ERR")));
}

TEST(Startup, WithoutAFolderOfTheUsersTheLogStaysInMemory) {
  // Neither XDG_STATE_HOME nor HOME: no log file anywhere (there used to be one under /tmp, a
  // folder every user shares), and the run goes on.
  const bool shared_before = support::file_exists("/tmp/.local/state/zet/ZET.ERR");
  // The first path passes the location check and the second, having no folder, fails it, so both
  // outcomes are seen without a log file.
  for (const char* program : {"/usr/bin/zetvupdt", "zetvupdt"}) {
    ProgramEnv env;
    env.program = program;
    env.state_home = "";
    env.home = "";
    FileLayer files(env);
    ErrorLog log(files);
    Startup startup(env, log);
    const int iret = startup.BAINIT();
    EXPECT_FALSE(log.is_open()) << program;
    EXPECT_EQ(log.path(), "") << program;
    // Stronger than looking for a file: no folder was made, and no file or folder was even tried
    // through these calls.
    EXPECT_EQ(env.touched, std::vector<std::string>()) << program;
    if (program[0] == '/') {
      EXPECT_EQ(iret, 0);
      EXPECT_TRUE(log.lines().empty());
    } else {
      // A failed location check still says why, to the lines kept in memory.
      EXPECT_EQ(iret, 1);
      ASSERT_EQ(log.lines().size(), 4u);
      EXPECT_EQ(log.lines()[0], kLocationLines[0]);
    }
  }
  // A file already there before the test says nothing about this run, so the check is made only if
  // there was none.
  if (!shared_before) {
    EXPECT_FALSE(support::file_exists("/tmp/.local/state/zet/ZET.ERR"));
  }
}

TEST(Startup, ProgramLocationCheck) {
  // The folder part is everything before the last "/".
  std::string folder200 = "/" + std::string(199, 'd');
  // The folder part may have up to 200 characters: "/" and 199 letters pass, one more letter
  // fails. It must also start with "/", so "a/zetvupdt" fails however short it is. For "/zetvupdt"
  // the part is empty, and that passes.
  struct Case {
    std::string program;
    int iret;
  } cases[] = {
      {"/zetvupdt", 0},  // the root folder
      {"/a/zetvupdt", 0},
      {folder200 + "/zetvupdt", 0},
      {folder200 + "e/zetvupdt", 1},
      {"a/zetvupdt", 1},
      {"zetvupdt", 1},
      {"", 1},  // the platform cannot tell
      {"/" + std::string(300, 'd') + "/zetvupdt", 1},
  };
  for (const auto& c : cases) {
    support::TempDir dir;
    ProgramEnv env;
    env.program = c.program;
    FileLayer files(env);
    ErrorLog log(files);
    Startup startup(env, log, dir.path());
    EXPECT_EQ(startup.BAINIT(), c.iret) << c.program;
    if (c.iret == 0) {
      EXPECT_TRUE(log.lines().empty()) << c.program;
      continue;
    }
    std::vector<std::string> expected = kLocationLines;
    // The path is padded to 252 characters but never cut: the one of 210 is filled up, the one of
    // 310 stands in full, and the empty one becomes a line of padding alone.
    expected.push_back(c.program.size() < 252 ? common::pad(c.program, 252) : c.program);
    EXPECT_EQ(log.lines(), expected) << c.program;
    std::string file;
    // The file must hold the same lines as memory, padding included, each ended by a newline.
    for (const auto& l : expected) file += l + "\n";
    EXPECT_EQ(support::read_all(dir.file("ZET.ERR")), file) << c.program;
  }
}

TEST(Startup, TheRealProgramPasses) {
  support::TempDir dir;
  Env& env = environment::default_env();
  std::string program;
  ASSERT_EQ(env.program_path(program), 0);
  // The position of the last "/" equals the length of the folder part. Without any "/" the result
  // is npos, greater than the limit, and the test is skipped as well.
  if (program.find_last_of('/') > Startup::kMaxProgramFolder)
    GTEST_SKIP() << "test binary lies deeper than a program may";
  FileLayer files(env);
  ErrorLog log(files);
  Startup startup(env, log, dir.path());
  EXPECT_EQ(startup.BAINIT(), 0);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
