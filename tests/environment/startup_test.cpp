#include "environment/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "support/temp_dir.h"

namespace {

using environment::Env;
using environment::ErrorLog;
using environment::FileLayer;
using environment::Startup;

// The real Env with the program's own file name and the state folder variable replaced.
class ProgramEnv final : public Env {
 public:
  ProgramEnv() : base_(environment::default_env()) {}

  std::string program;  // empty: the platform cannot tell
  std::string state_home;

  int open(const std::string& p, environment::OpenMode m, int& fd) override {
    return base_.open(p, m, fd);
  }
  int pread(int fd, void* b, std::size_t n, std::uint64_t o, std::size_t& got) override {
    return base_.pread(fd, b, n, o, got);
  }
  int pwrite(int fd, const void* b, std::size_t n, std::uint64_t o) override {
    return base_.pwrite(fd, b, n, o);
  }
  int append(int fd, const void* b, std::size_t n) override { return base_.append(fd, b, n); }
  int sync(int fd) override { return base_.sync(fd); }
  int close(int fd) override { return base_.close(fd); }
  int try_lock(int fd) override { return base_.try_lock(fd); }
  int size(int fd, std::uint64_t& bytes) override { return base_.size(fd, bytes); }
  int rename(const std::string& f, const std::string& t) override { return base_.rename(f, t); }
  int remove(const std::string& p) override { return base_.remove(p); }
  int make_dir(const std::string& p) override { return base_.make_dir(p); }
  int remove_dir(const std::string& p) override { return base_.remove_dir(p); }
  int sync_dir(const std::string& p) override { return base_.sync_dir(p); }
  int stat(const std::string& p, environment::FileInfo& i) override { return base_.stat(p, i); }
  int list_dir(const std::string& p, std::vector<environment::DirEntry>& e) override {
    return base_.list_dir(p, e);
  }
  int set_writable(const std::string& p, bool w) override { return base_.set_writable(p, w); }
  int set_mode(const std::string& p, unsigned m) override { return base_.set_mode(p, m); }
  int free_space(const std::string& p, std::uint64_t& bytes) override {
    return base_.free_space(p, bytes);
  }
  environment::FsKind fs_kind(const std::string& p) override { return base_.fs_kind(p); }
  int real_path(const std::string& p, std::string& r) override { return base_.real_path(p, r); }
  int enter_dir(const std::string& p) override { return base_.enter_dir(p); }
  int current_dir(std::string& p) override { return base_.current_dir(p); }
  int program_path(std::string& p) override {
    p = program;
    return program.empty() ? ENOENT : 0;
  }
  std::string get_env(const std::string& n) override {
    return n == "XDG_STATE_HOME" && !state_home.empty() ? state_home : base_.get_env(n);
  }
  std::time_t now() override { return base_.now(); }
  void local_time(std::time_t t, std::tm& out) override { base_.local_time(t, out); }

 private:
  Env& base_;
};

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
  FileLayer other_files(env), files(env);
  ErrorLog other(other_files), log(files);
  ASSERT_EQ(other.open_in(dir.path()), 0);
  Startup startup(env, log, dir.path());
  EXPECT_EQ(startup.BAINIT(), 0);
  EXPECT_EQ(log.path(), dir.file("ZET2.ERR"));
}

TEST(Startup, NoErrorLogFailsWithoutALine) {
  support::TempDir dir;
  for (int n = 1; n <= 99; ++n) ::mkdir(dir.file(ErrorLog::file_name(n)).c_str(), 0777);
  ProgramEnv env;  // no program name either: the log failure comes first
  FileLayer files(env);
  ErrorLog log(files);
  Startup startup(env, log, dir.path());
  int hooks = 0;
  startup.add_start_values([&] { ++hooks; });
  EXPECT_EQ(startup.BAINIT(), 1);
  EXPECT_EQ(hooks, 1);
  EXPECT_FALSE(log.is_open());
  EXPECT_TRUE(log.lines().empty());
}

TEST(Startup, ErrorLogDefaultsToTheStateFolder) {
  support::TempDir dir;
  ProgramEnv env;
  env.program = "/usr/bin/zetvupdt";
  env.state_home = dir.file("state");
  FileLayer files(env);
  ErrorLog log(files);
  Startup startup(env, log);
  EXPECT_EQ(startup.BAINIT(), 0);
  EXPECT_EQ(log.path(), dir.file("state/zet/ZET.ERR"));
  EXPECT_TRUE(support::file_exists(dir.file("state/zet/ZET.ERR")));
}

TEST(Startup, ProgramLocationCheck) {
  // The folder part is everything before the last "/".
  std::string folder200 = "/" + std::string(199, 'd');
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
    expected.push_back(c.program.size() < 252 ? common::pad(c.program, 252) : c.program);
    EXPECT_EQ(log.lines(), expected) << c.program;
    std::string file;
    for (const auto& l : expected) file += l + "\n";
    EXPECT_EQ(support::read_all(dir.file("ZET.ERR")), file) << c.program;
  }
}

TEST(Startup, TheRealProgramPasses) {
  support::TempDir dir;
  Env& env = environment::default_env();
  std::string program;
  ASSERT_EQ(env.program_path(program), 0);
  if (program.find_last_of('/') > Startup::kMaxProgramFolder)
    GTEST_SKIP() << "test binary lies deeper than a program may";
  FileLayer files(env);
  ErrorLog log(files);
  Startup startup(env, log, dir.path());
  EXPECT_EQ(startup.BAINIT(), 0);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
