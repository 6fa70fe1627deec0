// The command line: the silent conversion of one survey, --help, --version, --script, and a
// run with neither a survey nor a display.

#include "e2e.h"

#include "common/codec.h"
#include "program_version.h"

namespace e2e {
namespace {

// Each test starts the program through run or run_script and judges it by exit status and output.
// The silent form prints nothing on success, so the tests of it also read the survey files
// afterwards.
class CommandLine : public E2ETest {
 protected:
  // Decodes the version number from block 1 of the .SRV on disk, so the answer does not rest on
  // anything the program printed.
  double version_of(const std::string& base) const {
    return common::get_f64(support::read_block(base + ".SRV", 1).data(), 8);
  }
  // No report, and no work file left behind.
  void expect_nothing_else_written() {
    EXPECT_TRUE(work_files().empty());
    EXPECT_FALSE(support::file_exists(path("ZETVUPDT.RPT")));
  }
};

// The quotes around FARM are characters inside the argument itself, and the program has to strip
// them to find the file.
TEST_F(CommandLine, SurveyNamedWithOrWithoutQuotesIsConvertedSilently) {
  std::string d = folder("S");
  write_survey_107(d + "/FARM");
  write_survey_107(d + "/HILL");
  for (const std::string& arg : {"\"" + d + "/FARM\"", d + "/HILL"}) {
    SCOPED_TRACE(arg);
    Result r = run({arg});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_DOUBLE_EQ(version_of(d + "/FARM"), 3.2);
  EXPECT_DOUBLE_EQ(version_of(d + "/HILL"), 3.2);
  expect_nothing_else_written();
}

// A damaged survey fails by status alone, while one that is not there also gets a line on standard
// error.
TEST_F(CommandLine, ExitStatusTellsWhetherTheSurveyFailed) {
  std::string d = folder("S");
  write_survey(d + "/CURRENT", 3.2);
  write_survey(d + "/ANCIENT", 1.06);
  write_damaged(d + "/BROKEN");
  const std::string broken = support::read_all(d + "/BROKEN.SRV");
  struct Case {
    std::string arg;
    int status;
    std::string err;  // the one line on standard error of a survey that is not there
  };
  for (const Case& c :
       {Case{d + "/CURRENT", 0, ""}, Case{d + "/ANCIENT", 0, ""}, Case{d + "/BROKEN", 1, ""},
        Case{d + "/NOSUCH", 1, "zetvupdt: no survey " + d + "/NOSUCH ("},
        Case{"\"\"", 1, "zetvupdt: no survey named ("}}) {
    SCOPED_TRACE(c.arg);
    Result r = run({c.arg});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      // Only the start of the line is compared, so the words after the opening bracket are free to
      // change.
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
    }
  }
  EXPECT_EQ(support::read_all(d + "/BROKEN.SRV"), broken);  // a failed survey stays as it was
  expect_nothing_else_written();
}

TEST_F(CommandLine, HelpAndVersion) {
  Result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--script"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SURVEY"), std::string::npos);
  r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "zetvupdt " + std::string(build::kProgramVersion) + " (survey database 3.20)\n");
  r = run({"--no-such-option"});
  EXPECT_EQ(r.status, 2);
}

// Both display variables are emptied so that no window can open. An empty argument counts as no
// survey and gives 2, whereas the argument of two quote characters in the test above gives 1.
TEST_F(CommandLine, WithoutSurveyOrDisplayItSaysHowToRunIt) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {""}}) {
    Result r = run(args, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
    EXPECT_NE(r.err.find("--script"), std::string::npos) << r.err;
  }
}

TEST_F(CommandLine, ScriptThatDoesNotFitTheWindowsFailsTheRun) {
  Result r = run_script("window Some other window\npress OK\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("expected window \"Some other window\""), std::string::npos) << r.err;

  // The script still expects a window after Exit has ended the run, and steps left over are a
  // failure too.
  r = run_script(kMain + "press Exit\n" + kNote + "key Enter\n");  // a window never shown
  EXPECT_EQ(r.status, 3);

  r = run({"--script", path("no-such.script")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no-such.script"), std::string::npos);
}

}  // namespace
}  // namespace e2e
