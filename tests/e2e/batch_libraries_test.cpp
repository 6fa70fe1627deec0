// The batch paths start without the toolkit: the dynamic loader's own account of the libraries
// a run maps shows no toolkit library for them, and shows it for show, which draws.

#include <filesystem>

#include "e2e.h"

namespace e2e {
namespace {

class BatchLibraries : public E2ETest {
 protected:
  // The libraries the loader mapped for one run, as its LD_DEBUG=libs account lists them.
  std::string libraries_of(const std::vector<std::string>& args, int& status) {
    const std::string log = path("ld/" + std::to_string(++runs_));
    std::filesystem::create_directories(path("ld"));
    Result r = run(args, {{"LD_DEBUG", "libs"}, {"LD_DEBUG_OUTPUT", log}});
    status = r.status;
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(path("ld"))) {
      if (entry.path().filename().string().rfind(std::to_string(runs_) + ".", 0) == 0) {
        text += support::read_all(entry.path().string());
      }
    }
    return text;
  }
  int runs_ = 0;
};

TEST_F(BatchLibraries, OnlyTheDrawingRunsMapTheToolkit) {
  write_survey(path("S"), 1.6);
  write_survey(path("T"), 3.2);
  // A scripted run of the request window reads the settings and converts.
  write_survey(path("U"), 1.6);
  support::write_all(path("run.script"),
                     by_name(path("U")) + kNote + "key Enter\n" + exit_and_save());
  struct Case {
    std::vector<std::string> args;
    bool toolkit;
  };
  const std::vector<Case> cases = {
      {{"--version"}, false},
      {{"convert", path("S")}, false},
      {{"plan", path("T")}, false},
      {{"info", path("T")}, false},
      {{"check", path("T")}, false},
      {{path("T")}, false},
      {{"--script", path("run.script")}, false},
      {{"show", path("T"), "--svg", path("t.svg")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    int status = -1;
    std::string libs = libraries_of(c.args, status);
    EXPECT_EQ(status, 0);
    // The account is there: the C library is in every run's.
    ASSERT_NE(libs.find("libc.so"), std::string::npos);
    EXPECT_EQ(libs.find("libQt6") != std::string::npos, c.toolkit);
  }
}

}  // namespace
}  // namespace e2e
