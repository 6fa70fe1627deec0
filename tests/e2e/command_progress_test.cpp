// The progress line of the commands: drawn on standard error when it is a terminal and the
// line is asked for, cleared before the program ends, and never seen by a file or a pipe.

#include <poll.h>

#include <regex>

#include "e2e.h"

namespace e2e {
namespace {

class CommandProgress : public E2ETest {
 protected:
  // Runs the program with standard error on a new pseudo-terminal, standard output to a file;
  // the terminal's bytes go to ERR.
  Result run_on_terminal(const std::vector<std::string>& args) const {
    Result r;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
    const std::string slave = ::ptsname(master);
    std::vector<std::string> env_strings = child_env();
    std::vector<std::string> argv_strings = program_args(args);
    std::vector<char*> envp = pointers(env_strings), argv = pointers(argv_strings);
    const std::string out = path("stdout.txt");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      int t = ::open(slave.c_str(), O_RDWR);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (t < 0 || o < 0 || ::dup2(o, 1) < 0 || ::dup2(t, 2) < 0 || ::chdir(root_.c_str()) != 0)
        ::_exit(126);
      ::execve(binary_.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    // Read until the child has gone and the terminal is drained (EIO once no one holds it).
    char buf[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      r.err.append(buf, static_cast<std::size_t>(n));
    }
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    ::close(master);
    r.out = support::read_all(out);
    return r;
  }
};

TEST_F(CommandProgress, OnATerminalOnlyAndClearedAtTheEnd) {
  folder("S");
  write_survey_107(path("S/A"));
  write_survey(path("S/B"), 2.05);
  write_survey(path("S/C"), 3.2);

  Result r = run_on_terminal({"convert", "--progress", "--folder", "S"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 4u) << r.out;  // the survey lines and the summary, untouched
  // The final count is drawn once the search is over, and the line is erased before the end.
  EXPECT_NE(r.err.find("\r3 of 3\033[K"), std::string::npos) << r.err;
  // The 1.07 survey's terrain model is rebuilt: its points are counted in as they go.
  EXPECT_TRUE(std::regex_search(r.err, std::regex("S/A - ([0-9]+)/\\1 points"))) << r.err;
  ASSERT_GE(r.err.size(), 4u);
  EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K");

  // Not asked for, the terminal sees nothing; asked for, a file sees nothing.
  r = run_on_terminal({"convert", "--folder", "S"});
  EXPECT_EQ(r.err, "");
  r = run({"convert", "--progress", "--folder", "S"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(CommandProgress, AFolderRunKnowsItsTotalAndTheTimeLeft) {
  folder("S/sub");
  write_survey(path("S/A"), 2.05);
  write_survey(path("S/B"), 2.05);
  write_survey(path("S/sub/C"), 2.05);
  Result r = run_on_terminal({"convert", "--progress", "--folder", "S", "--subfolders"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Counted before the first survey is taken: never "of 3+", and a time left once one is done.
  EXPECT_EQ(r.err.find("+"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\r0 of 3"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\r1 of 3[^\r]* - [0-9]+:[0-9]{2} left")))
      << r.err;
}

}  // namespace
}  // namespace e2e
