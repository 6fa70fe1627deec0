// The whole run in one process: the program's own subsystems, the windows answered by a script,
// and a conversion chain of the test's own whose result codes the test chooses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "dialogs/backends/script.h"
#include "driver/driver.h"
#include "driver/program.h"
#include "driver/test_env.h"
#include "environment/settings.h"
#include "support/temp_dir.h"

namespace {

using support::file_exists;
using support::read_all;
using support::TempDir;
using support::write_all;

// Each script fragment names the window that its following lines act on, and ends in a newline so
// that fragments can be joined with plus. The text after the word window must match the caption
// the program shows, because the tests pass the same caption to shown().
const std::string kMain = "window ZET survey file conversion to ZET version 4\n";
const std::string kViewer = "window ZETVUPDT report file\n";

// A test builds its folders and surveys first, sets results, then calls run(), which queues the
// script and starts a program. Afterwards it reads the backend, the report file and the converted
// list.
class RunTest : public ::testing::Test {
 protected:
  // dir and env are already built when this body runs. The work folder must exist before a run
  // because the program makes its work file there; a test that wants that step to fail points
  // env.tmpdir somewhere else.
  RunTest() {
    ::mkdir(tmp().c_str(), 0755);
    ::mkdir(dir.file("log").c_str(), 0755);
    env.tmpdir = tmp();
  }

  std::string tmp() const { return dir.file("tmp"); }
  std::string report() const { return dir.file("REPORT.RPT"); }

  // A fresh program over the test's folders; the chain answers from `results` by survey name
  // (the last part of the base name), 0 when the name is not there.
  driver::Program& program() {
    // env and backend are passed by address, so both must outlive the program built from this
    // setup.
    driver::ProgramSetup s;
    s.env = &env;
    s.backend = &backend();
    s.user_settings = dir.file("user");
    s.machine_settings = dir.file("machine");
    s.log_folder = log_folder.empty() ? dir.file("log") : log_folder;
    // The lambda holds the fixture, not a copy of results, so a result code set between runs takes
    // effect at the next conversion.
    s.conversion = [this](std::string_view SNAME, int NCHAR) {
      // Only the first NCHAR characters of SNAME are taken as the base name.
      std::string base(SNAME.substr(0, static_cast<std::size_t>(NCHAR)));
      converted.push_back(base);
      // The text after the last slash is the key into results: /d/WESTLEA gives WESTLEA. Without a
      // slash find_last_of returns npos, npos + 1 wraps to 0, and the whole base is used.
      std::string name = base.substr(base.find_last_of('/') + 1);
      auto it = results.find(name);
      return it == results.end() ? 0 : it->second;
    };
    // The new program is built before the assignment destroys the old one, so two exist for a
    // moment unless next_run() has already released the first.
    prog = std::make_unique<driver::Program>(s);
    return *prog;
  }
  // A const method can hand out a changeable backend because the constness of a unique_ptr does
  // not reach the object it points to. The const helpers below rely on this.
  dialogs::ScriptBackend& backend() const { return *backend_; }
  // A second run: a new program answered by a new script.
  void next_run() {
    // The program goes first, since it was given the address of the backend that the next line
    // destroys.
    prog.reset();
    backend_ = std::make_unique<dialogs::ScriptBackend>();
  }
  // The script is queued before the program starts, as nothing can add answers once run() is under
  // way. The backend is kept between calls, so its record of windows adds up until next_run()
  // replaces it. A non-empty item starts a batch run.
  int run(const std::string& script, std::string_view item = {}) {
    backend().append(script);
    return program().run(item);
  }

  std::string folder(const std::string& rel) {
    std::string p = dir.file(rel);
    // mkdir makes one level and fails on an existing folder, so parents come first, as X before
    // X/BIG, and a test that loops must call this outside its loop.
    EXPECT_EQ(::mkdir(p.c_str(), 0755), 0) << p;
    return p;
  }
  // Surveys are recognised by their master file's name alone.
  void surveys(const std::string& folder, const std::vector<std::string>& names) {
    for (const auto& n : names) write_all(folder + "/" + n + ".SRV", "");
  }
  // The main window's request: report to the test's report file, then the choice.
  std::string by_name(const std::string& name) const {
    // A choice is made before its field is set, because the field of the choice not taken is
    // disabled. The text ends with OK, so whatever is joined on must open with the next window.
    return kMain + "choose File :\nset File = " + report() +
           "\nchoose Survey name/mask\nset Survey name/mask = " + name + "\npress OK\n";
  }
  std::string by_folder(const std::string& folder, bool subfolders) const {
    return kMain + "choose File :\nset File = " + report() +
           "\nchoose All surveys in folder\nset All surveys in folder = " + folder + "\n" +
           (subfolders ? "tick" : "untick") + " Include sub-folders\npress OK\n";
  }
  // This ending fits only a run that has made a report; with none, Exit ends the run without the
  // viewer and the second step would be left over.
  static std::string exit_and_save() { return kMain + "press Exit\n" + kViewer + "press OK\n"; }

  std::vector<std::string> captions() const {
    std::vector<std::string> c;
    for (const auto& w : backend().windows()) c.push_back(w.caption);
    return c;
  }
  // The window of that caption shown last, as text.
  std::string shown(const std::string& caption) const {
    // The search runs backwards so that a caption used several times, such as Message, gives its
    // latest window. If no such window was shown the result is empty, so a test that some text is
    // absent needs expect_script_followed() beside it to prove the window appeared.
    for (auto it = backend().windows().rbegin(); it != backend().windows().rend(); ++it) {
      if (it->caption != caption) continue;
      std::string s;
      for (const auto& l : it->lines) s += l + "\n";
      return s;
    }
    return {};
  }
  // Both checks are needed: errors reports steps that went wrong, while steps_left catches a run
  // that ended before it reached the rest of the script.
  void expect_script_followed() const {
    EXPECT_TRUE(backend().errors().empty()) << backend().transcript_text();
    EXPECT_EQ(backend().steps_left(), 0u) << backend().transcript_text();
  }
  std::vector<std::string> work_files() const {
    std::vector<environment::DirEntry> entries;
    // The listing goes through the default environment and the fixed tmp() path, so it looks in
    // the same folder even when a test has changed env.tmpdir.
    environment::default_env().list_dir(tmp(), entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }
  // The survey lines of the report file.
  std::vector<std::string> survey_lines() const {
    std::vector<std::string> out;
    std::string text = read_all(report());
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      // On a last line without a newline nl is npos, and the oversized count makes substr take the
      // rest. For a, newline, b the passes start at 0 and 2, and pos then becomes 3, the text
      // size, which ends the loop.
      std::string line = text.substr(pos, nl - pos);
      // The blanks on both sides matter: they keep out the header " Next conversion request...",
      // whose dots follow a word directly.
      if (line.find(" ... ") != std::string::npos) out.push_back(line);
      pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }

  // Declaration order is part of the design. Members are destroyed in reverse, so prog goes before
  // the backend and environment it points to, and the temporary folder goes last.
  TempDir dir;
  driver_test::TestEnv env{environment::default_env()};
  std::unique_ptr<dialogs::ScriptBackend> backend_ = std::make_unique<dialogs::ScriptBackend>();
  // Empty means the log folder made by the constructor.
  std::string log_folder;
  std::map<std::string, int> results;
  // Base names in the order the chain was called. Runs only add to it, so a test that compares one
  // run clears it first.
  std::vector<std::string> converted;
  std::unique_ptr<driver::Program> prog;
};

TEST_F(RunTest, ExitRightAfterStartWritesAndShowsNoReport) {
  EXPECT_EQ(run(kMain + "press Exit\n"), driver::kExitOk);
  expect_script_followed();
  EXPECT_EQ(captions(), std::vector<std::string>{"ZET survey file conversion to ZET version 4"});
  EXPECT_TRUE(work_files().empty());
  // A report file appears only once a request has been made, so leaving at once must not create an
  // empty one.
  EXPECT_FALSE(file_exists(report()));
}

TEST_F(RunTest, StartValuesComeFromTheSurveyFolderSetting) {
  run(kMain + "press Exit\n");
  std::string first = shown("ZET survey file conversion to ZET version 4");
  EXPECT_NE(first.find("(o) File : text(40)[ZETVUPDT.RPT]"), std::string::npos) << first;
  EXPECT_NE(first.find("(o) Survey name/mask  : text(40)[] <Browse>"), std::string::npos);
  EXPECT_NE(first.find("( ) All surveys in folder  : text(40)[]{disabled}"), std::string::npos);
  EXPECT_NE(first.find("[x] Include sub-folders{disabled}"), std::string::npos);

  // These are the same two folders program() passes on, so the value written here is what the next
  // program reads.
  environment::Settings settings(env, dir.file("user"), dir.file("machine"));
  // The second half means nothing unless the setting was stored, so a failure stops the test here.
  ASSERT_EQ(settings.BARGYW("Directories", "Survey", "/data/surveys", 2), 0);
  next_run();
  run(kMain + "press Exit\n");
  std::string second = shown("ZET survey file conversion to ZET version 4");
  // The setting has no closing slash, but the fields show one: the program adds it before the
  // default report name and after the folder itself.
  EXPECT_NE(second.find("text(40)[/data/surveys/ZETVUPDT.RPT]"), std::string::npos) << second;
  EXPECT_NE(second.find("Survey name/mask  : text(40)[/data/surveys/]"), std::string::npos);
  EXPECT_NE(second.find("All surveys in folder  : text(40)[/data/surveys/]"), std::string::npos);
}

TEST_F(RunTest, AnUnusableLogFolderDoesNotStopTheRun) {
  write_all(dir.file("file"), "");
  log_folder = dir.file("file/log");  // no error log can be opened under a file
  EXPECT_EQ(run(kMain + "press Exit\n"), driver::kExitOk);
  // The main window is the only one, so the missing log brings up no note.
  EXPECT_EQ(backend().windows_shown(), 1);
  EXPECT_FALSE(support::file_exists(dir.file("file/log")));
}

TEST_F(RunTest, CommandLineItemNamesTheSurveyBetweenItsOuterQuotes) {
  struct Case {
    std::string item, name;
  };
  // The name is what lies between the first and the last quote, so a quote in the middle stays.
  // With one quote or none the item is used unchanged. The last case shows that blanks before the
  // closing quote and after it are both dropped.
  for (const Case& c : {Case{"\"/d/WESTLEA\"", "/d/WESTLEA"}, Case{"/d/WESTLEA", "/d/WESTLEA"},
                        Case{"x\"/d/A\"B\"y", "/d/A\"B"}, Case{"\"/d/WESTLEA", "\"/d/WESTLEA"},
                        Case{"\"\"", ""}, Case{"\"/d/W  \"  ", "/d/W"}}) {
    EXPECT_EQ(driver::Driver::command_line_survey(c.item), c.name) << c.item;
  }
}

TEST_F(RunTest, BatchConvertsOneSurveyWithoutWindowOrReport) {
  struct Case {
    int result, status;
  };
  // The exit status is milder than the converted count of a windowed run: 1 and 3 still give
  // status 0 here, though the next test counts only 0 as converted. The values -53 and 7 both give
  // 1.
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{3, 0}, Case{-53, 1}, Case{7, 1}}) {
    SCOPED_TRACE(c.result);
    converted.clear();
    results["WESTLEA"] = c.result;
    EXPECT_EQ(run("", "\"/d/WESTLEA\""), c.status);
    EXPECT_EQ(converted, std::vector<std::string>{"/d/WESTLEA"});
  }
  // The five runs share one backend, so these checks cover them together.
  EXPECT_EQ(backend().windows_shown(), 0);
  EXPECT_TRUE(backend().progress_windows().empty());
  EXPECT_TRUE(work_files().empty());

  // A name longer than a name field is not cut into another survey's name.
  converted.clear();
  // The run fails before the chain is called, which the empty list below confirms.
  EXPECT_EQ(run("", std::string(253, 'A')), driver::kExitFailed);
  EXPECT_TRUE(converted.empty());
}

TEST_F(RunTest, OnlyResultZeroCountsAsConverted) {
  std::string d = folder("D");
  surveys(d, {"Z1", "Z2", "Z3", "Z4", "Z5"});
  results = {{"Z1", 0}, {"Z2", 1}, {"Z3", 2}, {"Z4", 3}, {"Z5", 12}};
  run(by_name(d + "/Z*") + "window Message\nkey Enter\n" + by_folder(d, false) +
      "window Message\nkey Enter\n" + exit_and_save());
  expect_script_followed();
  EXPECT_EQ(converted.size(), 10u);
  // This is the note of the folder request, the later of the two, so it counts 5 and 1 and not the
  // sums of both.
  std::string note = shown("Message");
  EXPECT_NE(note.find("The latest request identified ( 5 ) surveys and converted ( 1 ) of them."),
            std::string::npos)
      << note;
  const std::vector<std::string> lines = survey_lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], " " + d + "/Z5 ... unknown conversion response...  12");
  EXPECT_EQ(lines[4], " " + d + "/Z1 ... conversion satisfactory");
  // Left with "All surveys in folder" chosen: the run summary counts both requests.
  EXPECT_NE(read_all(report()).find(
                " \n 2 surveys have been converted satisfactorily out of a total number of 10 "
                "surveys found.\n"),
            std::string::npos);
}

// 2000 surveys fill the table; one more ends the request before that folder is converted,
// after the folders finished before it.
TEST_F(RunTest, TwoThousandSurveysFitAndOneMoreEndsTheRequest) {
  // X holds one survey of its own and BIG holds the rest. The limit applies to each folder, as the
  // first run handles 2001 surveys in total without reaching it.
  std::string x = folder("X");
  surveys(x, {"ONE"});
  std::string big = folder("X/BIG");
  std::vector<std::string> names;
  // Starting at 10000 keeps the names the same length, S10000 to S11999, so S20000 below is a new,
  // 2001st name.
  for (int i = 0; i < 2000; ++i) names.push_back("S" + std::to_string(10000 + i));
  surveys(big, names);
  // With ONE failing, 2001 are identified and 2000 converted, so the two numbers in the note
  // cannot be confused.
  results["ONE"] = -7;

  run(by_folder(x, true) +
      "window Message\nexpect ( 2001 ) surveys and converted ( 2000 )\n"
      "key Enter\n" +
      exit_and_save());
  expect_script_followed();
  EXPECT_EQ(converted.size(), 2001u);
  EXPECT_EQ(converted.front(), x + "/ONE");

  surveys(big, {"S20000"});
  converted.clear();
  // The old report is removed so that survey_lines() can find lines of the second run only.
  std::remove(report().c_str());
  next_run();
  run(by_folder(x, true) +
      "window Message\nexpect Too many sub-directories and/or files\n"
      "expect Conversion program aborted\n"
      "expect ERRORS detected on conversion - refer to file:ZETVUPDT.RPT.\n"
      "press OK\n" +
      kViewer + "press OK\n");
  expect_script_followed();
  EXPECT_EQ(converted, std::vector<std::string>{x + "/ONE"});
  // The request window is not shown again: the end sequence follows the note.
  EXPECT_EQ(captions().size(), 3u);
  EXPECT_EQ(survey_lines(),
            std::vector<std::string>{" " + x + "/ONE ... errors detected during conversion   -7"});
}

// The surveys of a mask or folder request, one by one, in a progress window; a single named
// survey and a request that finds nothing show none.
TEST_F(RunTest, ProgressWindowShowsEachSurveyOfAMaskOrFolderRequest) {
  std::string d = folder("D");
  surveys(d, {"A", "B", "C", "ZA", "ZB"});
  folder("EMPTY");
  run(by_name(d + "/A") + "window Message\nkey Enter\n" + by_name(d + "/Z*") +
      "window Message\nkey Enter\n" + by_folder(dir.file("EMPTY"), true) +
      "window Message\nkey Enter\n" + by_folder(d, false) + "window Message\nkey Enter\n" +
      exit_and_save());
  expect_script_followed();
  // One named survey, two for the mask, none in EMPTY and five in the folder make 8.
  EXPECT_EQ(converted.size(), 8u);

  const auto& progress = backend().progress_windows();
  // Only the mask and the full folder open a progress window. The assertion also guards the two
  // index uses below.
  ASSERT_EQ(progress.size(), 2u) << backend().transcript_text();
  auto expect_views = [](const dialogs::ScriptBackend::ShownProgress& p,
                         const std::vector<std::string>& bases) {
    EXPECT_EQ(p.caption, std::string(driver::kProgressCaption));
    ASSERT_EQ(p.views.size(), bases.size());
    const std::string N = std::to_string(bases.size());
    for (std::size_t i = 0; i < bases.size(); ++i) {
      // Only the first four lines of a view are compared, so each view must have at least that
      // many.
      const std::vector<std::string> top(p.views[i].begin(), p.views[i].begin() + 4);
      // The heading counts the survey in hand while the bar counts those finished: the first of
      // two reads Survey 1 of 2 with bar[0/2].
      EXPECT_EQ(top, (std::vector<std::string>{"| Survey " + std::to_string(i + 1) + " of " + N,
                                               "| " + bases[i],
                                               "| bar[" + std::to_string(i) + "/" + N + "]",
                                               "| " + std::string(driver::kProgressHint)}));
    }
  };
  expect_views(progress[0], {d + "/ZB", d + "/ZA"});
  expect_views(progress[1], {d + "/ZB", d + "/ZA", d + "/C", d + "/B", d + "/A"});
  EXPECT_EQ(read_all(report()).find("Request cancelled"), std::string::npos);
}

// Cancel pressed while survey k is shown: survey k is converted, the rest are not; the report
// and the note say how many were left; the surveys left count among those identified, and only
// the surveys converted among those converted.
TEST_F(RunTest, CancelInTheProgressWindowStopsAfterTheSurveyInHand) {
  std::string d = folder("D");
  surveys(d, {"A", "B", "C", "D", "E"});
  const std::vector<std::string> order = {d + "/E", d + "/D", d + "/C", d + "/B", d + "/A"};
  // 5 is the edge case: Cancel arrives during the last survey, so the request finishes as if it
  // had not been pressed.
  for (int k : {1, 2, 5}) {
    SCOPED_TRACE(k);
    const std::string K = std::to_string(k), left = std::to_string(5 - k);
    const std::string cancelled = "Request cancelled - surveys left unconverted: " + left;
    converted.clear();
    std::remove(report().c_str());
    next_run();
    // The script waits for survey K before it presses Cancel, then for the stopping text, which
    // shows that the press was noticed while that survey was still in hand.
    run(by_folder(d, false) + "progress " + std::string(driver::kProgressCaption) +
        "\nuntil Survey " + K + " of 5\npress Cancel\nuntil Stopping after the survey in hand\n" +
        "window Message\nexpect The latest request identified ( 5 ) surveys and " + "converted ( " +
        K + " ) of them.\n" + (k < 5 ? "expect " + cancelled + "\n" : "") + "key Enter\n" +
        exit_and_save());
    expect_script_followed();
    EXPECT_EQ(converted, std::vector<std::string>(order.begin(), order.begin() + k));
    const std::string text = read_all(report());
    const std::string last =
        " " + order[static_cast<std::size_t>(k - 1)] + " ... conversion satisfactory\n";
    // For k = 2 the last converted survey is D, and the line straight after it must say that 3 are
    // left.
    if (k < 5) {
      EXPECT_NE(text.find(last + " " + cancelled + "\n"), std::string::npos) << text;
    } else {
      // Nothing was left to stop.
      EXPECT_EQ(text.find("Request cancelled"), std::string::npos) << text;
      EXPECT_EQ(shown("Message").find("Request cancelled"), std::string::npos);
    }
    EXPECT_NE(text.find(" " + K +
                        " surveys have been converted satisfactorily out of a total number of "
                        "5 surveys found."),
              std::string::npos)
        << text;
  }
}

TEST_F(RunTest, CancelledRequestNoteEndsTheRunAndTheReportIsStillOffered) {
  std::string d = folder("D");
  surveys(d, {"A"});
  // Cancel on the second note leads straight to the viewer; the main window is not offered again.
  run(by_name(d + "/A") +
      "window Message\nexpect Selected survey A ... conversion satisfactory\n"
      "key Enter\n" +
      by_name(d + "/NONE") + "window Message\nexpect " + d +
      "/NONE\nexpect Survey does not exist...\npress Cancel\n" + kViewer + "press OK\n");
  expect_script_followed();
  std::string text = read_all(report());
  // The refused request had written its request header already.
  std::size_t first = text.find(" Next conversion request...");
  // Without this stop, a missing header would make first + 1 wrap to 0 in the next search.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find(" Next conversion request...", first + 1), std::string::npos);
  EXPECT_EQ(survey_lines().size(), 1u);
  // A single-survey choice adds no run summary.
  EXPECT_EQ(text.find("surveys found"), std::string::npos);
}

TEST_F(RunTest, AReportThatCannotBeOpenedEndsTheRun) {
  env.tmpdir = dir.file("missing");  // no work file can be made there
  std::string d = folder("D");
  surveys(d, {"A"});
  EXPECT_EQ(run(by_name(d + "/A")), driver::kExitFailed);
  expect_script_followed();
  // The report is opened before the first conversion, so no survey is converted without a place to
  // record it.
  EXPECT_TRUE(converted.empty());
  EXPECT_EQ(captions().size(), 1u);
}

TEST(ViewerSize, FollowsTheScreenWidth) {
  struct Case {
    int width, columns, lines;
  };
  // The widths come in pairs on either side of each step: 640, 800 and 1024 still belong to the
  // smaller size, and one pixel more moves to the next.
  for (const Case& c : {Case{640, 88, 17}, Case{641, 112, 24}, Case{800, 112, 24},
                        Case{801, 144, 31}, Case{1024, 144, 31}, Case{1025, 166, 40}}) {
    int columns = 0, lines = 0;
    driver::viewer_size(c.width, columns, lines);
    EXPECT_EQ(columns, c.columns) << c.width;
    EXPECT_EQ(lines, c.lines) << c.width;
  }
}

TEST_F(RunTest, ViewerCopiesItsSelectionAndItsCloseBoxStillSaves) {
  std::string d = folder("D");
  surveys(d, {"A"});
  // A screen width of 800 gives the 112 by 24 viewer checked below.
  run("system screen-width 800\n" + by_name(d + "/A") + "window Message\nkey Enter\n" + kMain +
      "press Exit\n" + kViewer + "copy 1 2\nclose\n");
  expect_script_followed();
  // The copied lines are joined by a newline, with none after the last.
  EXPECT_EQ(backend().clipboard(), " Brackwell Adler Partnership\n Page : 001");
  EXPECT_NE(shown("ZETVUPDT report file").find("viewer(112x24"), std::string::npos);
  EXPECT_NE(shown("ZETVUPDT report file").find("Send report to : box(50)[" + report() + "]"),
            std::string::npos);
  EXPECT_EQ(survey_lines().size(), 1u);
  EXPECT_TRUE(work_files().empty());
}

class PrintTest : public RunTest {
 protected:
  // A report of 10 head lines and n survey lines, printed with P lines per page.
  void print(int n, int P, const std::string& viewer_steps, const std::string& extra = {}) {
    std::string d = folder("D");
    std::vector<std::string> names;
    // Three-digit numbers keep the names the same length, for n up to 900.
    for (int i = 0; i < n; ++i) names.push_back("S" + std::to_string(100 + i));
    surveys(d, names);
    // The script makes no choice between File and Device; declaring a default printer is enough
    // for the viewer to offer Print.
    run("system printer Laser | lp0 | default\n" + kMain +
        "set Lines per page = " + std::to_string(P) + "\n" + extra + "set Survey name/mask = " + d +
        "/S*\npress OK\nwindow Message\nkey Enter\n" + kMain + "press Exit\n" + kViewer +
        viewer_steps);
  }
};

TEST_F(PrintTest, PagesHoldPPlusTwoLinesCentredOnThePage) {
  print(72, 25, "set Named = Site report\npress Print\n");  // 82 = 3 x 27 + 1 lines
  expect_script_followed();
  ASSERT_EQ(backend().jobs().size(), 1u);
  const auto& job = backend().jobs()[0];
  EXPECT_EQ(job.job, "Site report");
  EXPECT_TRUE(job.ended);
  // P = 25 gives 27 lines per page, so 82 lines fill three pages and leave one line for a fourth.
  ASSERT_EQ(job.pages.size(), 4u);
  // Blank lines are not drawn: page 1 has 5 of them among its 27.
  EXPECT_EQ(job.pages[0].size(), 22u);
  EXPECT_EQ(job.pages[1].size(), 27u);
  EXPECT_EQ(job.pages[2].size(), 27u);
  EXPECT_EQ(job.pages[3].size(), 1u);

  // A4 at 600 dpi: page 4760 x 6816; c = 36, h = 252, left 40, top 6.
  const auto& font = job.fonts.front();
  // The numbers follow from the page: 6816 / 27 gives a line step of 252, 27 steps take 6804, and
  // half of the 12 left over is the top margin of 6. The font height of 168 is two thirds of the
  // step.
  EXPECT_EQ(font.width, 36);
  EXPECT_EQ(font.height, 168);
  EXPECT_EQ(font.weight, 400);
  EXPECT_EQ(job.fonts.size(), 4u);  // set again on every page
  EXPECT_EQ(job.pages[0][0], "40,6  Brackwell Adler Partnership");
  EXPECT_EQ(job.pages[0][1], "40,258  Page : 001");
  // The last line of a full page ends above the bottom margin.
  const std::string& last = job.pages[1].back();
  const int y = std::stoi(last.substr(last.find(',') + 1));
  EXPECT_EQ(y, 6 + 26 * 252);
  EXPECT_LE(y + font.height, 6816);
  EXPECT_TRUE(work_files().empty());
  EXPECT_FALSE(file_exists(report()));
}

TEST_F(PrintTest, BoldTextAndLongLinesAndTheDefaultJobName) {
  // The long folder name alone pushes the survey line past the 140 characters that are printed.
  std::string d = folder("LONG" + std::string(140, 'X'));
  surveys(d, {"A"});
  run("system printer Laser | lp0 | default\n" + kMain +
      "tick Bold text\nset Survey name/mask = " + d + "/A\npress OK\nwindow Message\nkey Enter\n" +
      kMain + "press Exit\n" + kViewer + "press Print\n");
  expect_script_followed();
  ASSERT_EQ(backend().jobs().size(), 1u);
  const auto& job = backend().jobs()[0];
  EXPECT_EQ(job.job, "ZET Printing");
  EXPECT_EQ(job.fonts.front().weight, 700);
  const std::string whole = " " + d + "/A ... conversion satisfactory";
  ASSERT_GT(whole.size(), 140u);
  const std::string& printed = job.pages[0].back();
  // The first blank in an entry only separates the position from the text, so it is skipped and
  // the line's own leading blank is kept.
  EXPECT_EQ(printed.substr(printed.find(' ') + 1), whole.substr(0, 140));
  // The viewer shows at least 160 characters of the line, 20 more than the printer gets.
  EXPECT_NE(shown("ZETVUPDT report file").find(": " + whole.substr(0, 160)), std::string::npos);
}

TEST_F(PrintTest, UnusablePrinterOffersTheReportFile) {
  std::string d = folder("D");
  surveys(d, {"A"});
  // The file name is set while File is chosen and Device is chosen afterwards, so the run has a
  // name to fall back on when the printer fails.
  const std::string start = "system printer Laser | lp0 | default | unusable\n" + kMain +
                            "choose File :\nset File = " + report() + "\nchoose Device :\n" +
                            "set Survey name/mask = " + d + "/A\npress OK\n" +
                            "window Message\nkey Enter\n" + kMain + "press Exit\n" + kViewer +
                            "press Print\nwindow Message\nexpect Selected device cannot be "
                            "accessed.\nkey Enter\n";
  // Printing again brings the note again; the second button saves the report to the file.
  run(start + kViewer + "press Print\nwindow Message\nkey Enter\n" + kViewer +
      "expect <Print> <Save to report file>\npress Save to report file\n");
  expect_script_followed();
  EXPECT_EQ(survey_lines().size(), 1u);
  EXPECT_TRUE(work_files().empty());
}

TEST_F(PrintTest, LeavingTheViewerOfAnUnusablePrinterSavesTheReport) {
  std::string d = folder("D");
  surveys(d, {"A"});
  // The script ends after the note: the viewer is closed by its frame, and the run ends.
  EXPECT_EQ(run("system printer Laser | lp0 | default | unusable\n" + kMain +
                "choose File :\nset File = " + report() + "\nchoose Device :\n" +
                "set Survey name/mask = " + d + "/A\npress OK\nwindow Message\nkey Enter\n" +
                kMain + "press Exit\n" + kViewer + "press Print\nwindow Message\nkey Enter\n"),
            driver::kExitOk);
  // The line is in the report file although no step pressed the save button, so closing the viewer
  // after a failed print does not lose the report.
  EXPECT_EQ(survey_lines().size(), 1u);
  EXPECT_TRUE(work_files().empty());
}

TEST_F(PrintTest, ARefusedReportFileNameKeepsTheWorkFile) {
  std::string d = folder("D");
  surveys(d, {"A"});
  // A name that ends in a bare dot is refused when the report is saved, not when the main window
  // is answered, so the conversion has already been done by then.
  EXPECT_EQ(
      run("system printer Laser | lp0 | default | unusable\n" + kMain +
          "choose File :\nset File = " + dir.file("REPORT.") + "\nchoose Device :\n" +
          "set Survey name/mask = " + d + "/A\npress OK\nwindow Message\nkey Enter\n" + kMain +
          "press Exit\n" + kViewer + "press Print\nwindow Message\nkey Enter\n" + kViewer +
          "press Save to report file\nwindow Message\nexpect Invalid Text "
          "filename -\nkey Enter\n"),
      driver::kExitFailed);
  expect_script_followed();
  // The work file is then the only copy of the report, so a failed save must leave it in place,
  // unlike the runs above that end with an empty work folder.
  EXPECT_EQ(work_files().size(), 1u);
}

}  // namespace
