#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "driver/driver.h"
#include "driver/parts.h"
#include "driver/test_env.h"
#include "support/fault_env.h"
#include "support/temp_dir.h"

namespace {

using driver::Driver;
using driver::ReportOutput;
using driver::ReportSettings;
using driver_test::TestEnv;
using support::file_exists;
using support::read_all;
using support::TempDir;
using support::write_all;

// Takes the year and month as people write them, so local(2010, 3, 5, 9, 7) stores tm_year 110 and
// tm_mon 2. The -1 lets mktime decide about daylight saving, so the header shows 09:07 whatever
// the time zone of the machine.
std::time_t local(int y, int mo, int d, int h, int mi) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

const std::string kTitleLine =
    std::string(50, ' ') + "Survey file conversion using ZETVUPDT to v3.20";

// The work file's lines of a fresh report on 5 March 2010 at 09:07, up to the first request.
const std::vector<std::string> kHead = {" Brackwell Adler Partnership",
                                        " Page : 001",
                                        " 2010.03.05 09:07",
                                        "",
                                        kTitleLine,
                                        "",
                                        " ",
                                        "",
                                        " Next conversion request...",
                                        ""};

class ReportTest : public ::testing::Test {
 protected:
  // The body runs after drv has been built, yet tmpdir still takes effect, because the folder is
  // looked up when a report is opened.
  ReportTest() {
    ::mkdir(work_dir.c_str(), 0755);
    env.tmpdir = work_dir;
    // This moment is the date line in kHead, so both must change together.
    fault.set_now(local(2010, 3, 5, 9, 7));
    drv.set_report_name(report);
    parts.output.viewer = [this](const std::string& work, ReportSettings&) {
      ++viewer_calls;
      viewer_lines.clear();
      EXPECT_EQ(drv.read_work_file(std::string::npos, viewer_lines), 0);
      EXPECT_EQ(work, drv.work_file());
      return viewer_answer;
    };
  }

  // Where BAPHED mode 2 sends the report.
  void report_to(bool to_file, bool overwrite = false) {
    // Tests that never call this keep the driver's initial settings, under which the report goes
    // to the file.
    ReportSettings s;
    s.to_file = to_file;
    s.overwrite = overwrite;
    drv.set_report_settings(s);
  }

  // Opens the report and writes the title and the first request header.
  void start() {
    // A failed ASSERT leaves only this helper, and the calling test goes on with its next
    // statement.
    ASSERT_EQ(drv.BAPHED(0), 0);
    ASSERT_EQ(drv.write_title(), 0);
    ASSERT_EQ(drv.write_request_header(), 0);
  }

  // The report file's form of work-file lines: a form feed first, empty lines as one blank.
  static std::string as_report(const std::vector<std::string>& lines) {
    // The form feed has a line of its own, so the lines "a" and "" become "\f\na\n \n".
    std::string s = "\f\n";
    for (const auto& l : lines) s += (l.empty() ? std::string(" ") : l) + "\n";
    return s;
  }

  // Members are built in this order and each stands on earlier ones: the paths on tmp, env on
  // fault, files on env, and drv last on parts. Moving one ahead of what it uses would hand it an
  // object not yet built.
  TempDir tmp;
  std::string work_dir = tmp.file("work");
  std::string report = tmp.file("ZETVUPDT.RPT");
  support::FaultEnv fault{environment::default_env()};
  TestEnv env{fault};
  environment::FileLayer files{env};
  environment::System sys{env, files};
  driver_test::DriverParts parts{env, files, sys, tmp.file("parts")};
  Driver drv{parts.run()};
  int viewer_calls = 0;
  // With 1, BAPHED(2) goes on to save or print. 2 and 3 discard the report and return 3, and -1
  // returns 5.
  int viewer_answer = 1;
  std::vector<std::string> viewer_lines;
};

TEST_F(ReportTest, SingleSurveyRunIsSavedWithHeaderTitleRequestAndOneLine) {
  start();
  // NPAGE is 1 once the first page header is written and returns to -1 when the report ends,
  // whether that succeeds or fails.
  EXPECT_EQ(drv.report_state().NPAGE, 1);
  EXPECT_EQ(drv.work_file(), work_dir + "/ZET00001.TMP");
  std::string b = tmp.file("SURVEYS/WESTLEA");
  ASSERT_EQ(drv.report_survey(b, 0), 0);

  std::vector<std::string> lines = kHead;
  lines.push_back(" " + b + " ... conversion satisfactory");
  EXPECT_EQ(drv.BAPHED(2), 0);
  EXPECT_EQ(viewer_calls, 1);
  EXPECT_EQ(viewer_lines, lines);  // the work file keeps its empty lines
  EXPECT_EQ(read_all(report), as_report(lines));
  EXPECT_FALSE(file_exists(drv.work_file()));
  EXPECT_FALSE(files.is_open(Driver::RPTCH));
  EXPECT_EQ(drv.report_state().NPAGE, -1);
}

// A request header is the last four lines of kHead, so the second request repeats those four and
// not the page header or title. The closing summary counts the surveys of both requests, one
// converted out of three.
TEST_F(ReportTest, SecondRequestAddsOnlyItsHeaderAndLines) {
  start();
  ASSERT_EQ(drv.report_survey("A", 0), 0);
  ASSERT_EQ(drv.write_request_header(), 0);
  ASSERT_EQ(drv.report_survey("B", 3), 0);
  ASSERT_EQ(drv.report_survey("C", -51), 0);
  ASSERT_EQ(drv.write_run_summary(), 0);

  std::vector<std::string> lines = kHead;
  for (std::string l : {" A ... conversion satisfactory", " ", "", " Next conversion request...",
                        "", " B ... no conversion - already latest version",
                        " C ... error reading from survey file", " ",
                        " 1 surveys have been converted satisfactorily out of a total number of "
                        "3 surveys found."})
    lines.push_back(l);
  EXPECT_EQ(drv.BAPHED(2), 0);
  EXPECT_EQ(read_all(report), as_report(lines));
}

TEST_F(ReportTest, ExistingReportIsAppendedToUnlessOverwriteIsTicked) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    write_all(report, "OLD REPORT\n");
    report_to(true, overwrite);
    ASSERT_EQ(drv.BAPHED(0), 0);
    ASSERT_EQ(drv.BAPHED(2), 0);
    // Only the first four lines of kHead are expected, as BAPHED(0) writes just the page header.
    // When appended, the form feed separates the new report from the old text.
    std::string fresh = as_report({kHead.begin(), kHead.begin() + 4});
    EXPECT_EQ(read_all(report), overwrite ? fresh : "OLD REPORT\n" + fresh);
  }
}

TEST_F(ReportTest, ReportFileNameMayCarryTheEntryEndMark) {
  // The name is 252 characters long, blanks up to 251 and then a NUL. Both have to be dropped
  // before the file is opened, or the report would not be found under its plain path.
  drv.set_report_name(common::pad(report, 251) + '\0');
  ASSERT_EQ(drv.BAPHED(0), 0);
  ASSERT_EQ(drv.BAPHED(2), 0);
  EXPECT_EQ(read_all(report), as_report({kHead.begin(), kHead.begin() + 4}));
}

TEST_F(ReportTest, CopiedLinesAreCutAt140AndLoseTrailingBlanksButKeepOne) {
  ASSERT_EQ(drv.BAPHED(0), 0);
  std::string longest(150, 'x');
  ASSERT_EQ(drv.write_report_line(longest), 0);
  ASSERT_EQ(drv.write_report_line("abc   "), 0);
  ASSERT_EQ(drv.write_report_line(""), 0);
  // Shows that the cut comes before the trimming: the first 140 characters are 139 y and one
  // blank, and that blank then goes. Trimming first would leave it, because the z ends the full
  // line.
  ASSERT_EQ(drv.write_report_line(std::string(139, 'y') + "  z"), 0);
  ASSERT_EQ(drv.BAPHED(2), 0);

  EXPECT_EQ(viewer_lines.at(4), longest);  // whole in the viewer
  std::vector<std::string> lines(kHead.begin(), kHead.begin() + 4);
  for (std::string l :
       {std::string(140, 'x'), std::string("abc"), std::string(" "), std::string(139, 'y')})
    lines.push_back(l);
  EXPECT_EQ(read_all(report), as_report(lines));
}

TEST_F(ReportTest, EveryResultCodeHasItsText) {
  struct Case {
    int r;
    std::string text;
  } cases[] = {
      {0, " conversion satisfactory"},
      {1, " no conversion - pre-version 1.07"},
      {2, " no conversion - newer ZET version"},
      {3, " no conversion - already latest version"},
      {4, " unknown conversion response...   4"},
      {12, " unknown conversion response...  12"},
      {-6, " error writing text file"},
      {-20, " insufficient disk space to convert"},
      {-21, " DTM file corrupt (LD/HD)"},
      {-51, " error reading from survey file"},
      {-52, " error opening text file"},
      {-53, " error opening triangle file"},
      {-54, " error text file already open"},
      {-62, " survey is being converted by another run"},
      {-63, " survey file is read-only - not converted"},
      {-64, " staging folder not made by this user - left alone"},
      {-65, " converted files failed their check - survey left as it was"},
      {-5, " errors detected during conversion   -5"},
      {-7, " errors detected during conversion   -7"},
      {-123, " errors detected during conversion -123"},
  };
  ASSERT_EQ(drv.BAPHED(0), 0);
  const driver::ReportState& state = drv.report_state();
  int satisfied = 0;
  bool failed = false;  // the flag stays set for the rest of the run
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    EXPECT_EQ(driver::result_text(c.r), c.text);
    ASSERT_EQ(drv.report_survey("/srv/SURVEYS/WESTLEA", c.r), 0);
    if (c.r == 0) ++satisfied;
    failed = failed || c.r < 0;
    EXPECT_EQ(state.RPTLIN, "/srv/SURVEYS/WESTLEA ..." + c.text);
    EXPECT_EQ(state.SHTRES, "WESTLEA ..." + c.text);
    EXPECT_EQ(state.IERRFL, failed ? 1 : 0);
    EXPECT_EQ(state.NSATIS, satisfied);
    EXPECT_EQ(state.NCVREQ, satisfied);
  }
  const int n = static_cast<int>(std::size(cases));
  EXPECT_EQ(state.NSEEN, n);
  EXPECT_EQ(state.NIDREQ, n);

  std::vector<std::string> lines;
  ASSERT_EQ(files.close(Driver::RPTCH), 0);
  ASSERT_EQ(drv.read_work_file(1000, lines), 0);
  ASSERT_EQ(lines.size(), 4u + std::size(cases));
  EXPECT_EQ(lines[4], " /srv/SURVEYS/WESTLEA ... conversion satisfactory");
  EXPECT_EQ(lines.back(), " /srv/SURVEYS/WESTLEA ... errors detected during conversion -123");
}

// RPTLIN holds at most 160 characters, with the base name first, so the result text is what gets
// lost. A base of 150 leaves ten characters, " ... conve"; one of 157 leaves three, " .."; one of
// 200 is itself cut.
TEST_F(ReportTest, LongBaseNamesLeaveNoRoomForTheResult) {
  ASSERT_EQ(drv.BAPHED(0), 0);
  struct Case {
    std::size_t length;
    std::string line_tail;
  } cases[] = {
      {150, " ... conve"}, {155, " ..."},  // the text's leading blank is the 160th character
      {156, " ..."},       {157, " .."},  {200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string b = "/" + std::string(c.length - 1, 'N');
    ASSERT_EQ(drv.report_survey(b, 0), 0);
    EXPECT_LE(drv.report_state().RPTLIN.size(), 160u);
    EXPECT_EQ(common::trim_right(drv.report_state().RPTLIN), (b + c.line_tail).substr(0, 160));
  }
  std::vector<std::string> lines;
  ASSERT_EQ(files.close(Driver::RPTCH), 0);
  ASSERT_EQ(drv.read_work_file(1000, lines), 0);
  // Index 6 is the third case, the base of 156, after four header lines.
  EXPECT_EQ(lines[6], " /" + std::string(155, 'N') + " ...");
  // The work file puts one blank before the 160 characters of RPTLIN.
  EXPECT_EQ(lines[8].size(), 161u);
}

TEST_F(ReportTest, SummariesCollapseTheirBlanks) {
  EXPECT_EQ(drv.request_summary(false),
            "The latest request identified ( 0 ) surveys and converted ( 0 ) of them.");

  ASSERT_EQ(drv.BAPHED(0), 0);
  ASSERT_EQ(drv.report_survey("/srv/WESTLEA", 0), 0);
  // With true, the summary names the last survey reported instead of giving counts.
  EXPECT_EQ(drv.request_summary(true), "Selected survey WESTLEA ... conversion satisfactory");
  ASSERT_EQ(drv.report_survey("/srv/OLD", -7), 0);
  EXPECT_EQ(drv.request_summary(true),
            "Selected survey OLD ... errors detected during conversion -7");
  ASSERT_EQ(drv.report_survey("/srv/NEW", 3), 0);
  EXPECT_EQ(drv.request_summary(false),
            "The latest request identified ( 3 ) surveys and converted ( 1 ) of them.");

  // Two-digit counts lose their leading blanks as well.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(drv.report_survey("/srv/S", i < 4 ? 0 : 1), 0);
  // Three surveys came before the loop, one of them converted. The loop adds nine, four of them
  // converted, which makes 5 out of 12.
  EXPECT_EQ(drv.run_summary(),
            " 5 surveys have been converted satisfactorily out of a total number of 12 surveys "
            "found.");
}

TEST_F(ReportTest, EmptyOrMissingWorkFileIsNeitherShownNorSaved) {
  EXPECT_EQ(drv.BAPHED(2), 0);  // no report opened in this run
  EXPECT_EQ(viewer_calls, 0);

  ASSERT_EQ(drv.BAPHED(0), 0);
  // Empties the work file behind the driver's back, so BAPHED(2) finds nothing to show and simply
  // removes it.
  write_all(drv.work_file(), "");
  EXPECT_EQ(drv.BAPHED(2), 0);
  EXPECT_EQ(viewer_calls, 0);
  EXPECT_FALSE(file_exists(drv.work_file()));
  EXPECT_FALSE(file_exists(report));
}

TEST_F(ReportTest, ViewerDiscardingTheReportDeletesIt) {
  for (int answer : {2, 3, -1}) {
    SCOPED_TRACE(answer);
    viewer_answer = answer;
    ASSERT_EQ(drv.BAPHED(0), 0);
    // A viewer answer of -1 also returns 5, but here the work file is deleted, unlike after a
    // failed save or printout.
    EXPECT_EQ(drv.BAPHED(2), answer == -1 ? 5 : 3);
    EXPECT_FALSE(file_exists(drv.work_file()));
    EXPECT_FALSE(file_exists(report));
    EXPECT_EQ(drv.report_state().NPAGE, -1);
  }
}

// When saving fails, the work file still holds the report's lines, so it must stay. The report is
// closed all the same, so that the next BAPHED(0) can start a new one.
TEST_F(ReportTest, FailuresKeepTheWorkFile) {
  // The report file cannot be opened.
  drv.set_report_name(tmp.file("NOSUCH/ZETVUPDT.RPT"));
  ASSERT_EQ(drv.BAPHED(0), 0);
  EXPECT_EQ(drv.BAPHED(2), 5);
  EXPECT_TRUE(file_exists(drv.work_file()));
  EXPECT_EQ(drv.report_state().NPAGE, -1);
  EXPECT_FALSE(files.is_open(Driver::RPTCH));
  EXPECT_FALSE(files.is_open(environment::channels::kReportFile));
  std::string first = drv.work_file();

  // A write fails while copying (the form feed is the first write).
  drv.set_report_name(report);
  ASSERT_EQ(drv.BAPHED(0), 0);
  EXPECT_EQ(drv.work_file(), work_dir + "/ZET00002.TMP");  // the failed one stays
  // Counting restarts here so that the third write falls in the copying and not in the page header
  // just written.
  fault.reset_counts();
  fault.fail_write_at(3);
  EXPECT_EQ(drv.BAPHED(2), 5);
  EXPECT_TRUE(file_exists(drv.work_file()));
  EXPECT_FALSE(files.is_open(environment::channels::kReportFile));

  // The report file is not durable.
  ASSERT_EQ(drv.BAPHED(0), 0);
  fault.reset_counts();
  // All the writes succeed here, but a report that could not be synced still counts as not saved.
  fault.fail_sync_at(1);
  EXPECT_EQ(drv.BAPHED(2), 5);
  EXPECT_TRUE(file_exists(drv.work_file()));

  // The report file named is the work file itself.
  ASSERT_EQ(drv.BAPHED(0), 0);
  // The name is known only after BAPHED(0) has picked it. Saving a file onto itself has to be
  // refused with its lines intact.
  drv.set_report_name(drv.work_file());
  EXPECT_EQ(drv.BAPHED(2), 5);
  EXPECT_TRUE(file_exists(drv.work_file()));
  // The file kept from the first failure is untouched by the three reports opened since.
  EXPECT_EQ(read_all(first).substr(0, 29), " Brackwell Adler Partnership\n");
}

TEST_F(ReportTest, NoWorkFileMeansTheReportStaysClosed) {
  env.tmpdir = tmp.file("NOSUCH");
  EXPECT_EQ(drv.BAPHED(0), 5);
  EXPECT_EQ(drv.report_state().NPAGE, -1);
  EXPECT_NE(drv.write_title(), 0);
  EXPECT_NE(drv.write_request_header(), 0);

  // A page header that cannot be written.
  env.tmpdir = work_dir;
  fault.reset_counts();
  // The second write falls within the page header, so the work file already exists when BAPHED(0)
  // gives up and has to close its channel.
  fault.fail_write_at(2);
  EXPECT_EQ(drv.BAPHED(0), 5);
  EXPECT_FALSE(files.is_open(Driver::RPTCH));
}

TEST_F(ReportTest, ExistingWorkFileNamesAreSkippedNeverReused) {
  std::string victim = tmp.file("victim");
  write_all(victim, "precious\n");
  // The link occupies the first name. Opening it for writing would overwrite the file it points
  // to, so the name has to count as taken, and the search moves on to number 3.
  ASSERT_EQ(::symlink(victim.c_str(), (work_dir + "/ZET00001.TMP").c_str()), 0);
  write_all(work_dir + "/ZET00002.TMP", "another run\n");

  ASSERT_EQ(drv.BAPHED(0), 0);
  EXPECT_EQ(drv.work_file(), work_dir + "/ZET00003.TMP");
  EXPECT_EQ(read_all(victim), "precious\n");
  EXPECT_EQ(read_all(work_dir + "/ZET00002.TMP"), "another run\n");
  struct stat st {};
  ASSERT_EQ(::stat(drv.work_file().c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ReportTest, PrintoutCanBeRetriedAfterAnUnusablePrinter) {
  report_to(false);
  // The first answer sends BAPHED(2) back to the viewer and the second ends it, hence two viewer
  // calls.
  std::vector<int> answers = {ReportOutput::kPrinterUnusable, ReportOutput::kPrinted};
  std::vector<std::string> printed;
  parts.output.printer = [&](const std::string&) {
    // The limit of 140 cuts the 150-character line just as the report file would.
    EXPECT_EQ(drv.read_work_file(140, printed), 0);
    int a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  ASSERT_EQ(drv.BAPHED(0), 0);
  ASSERT_EQ(drv.write_report_line(std::string(150, 'x')), 0);
  EXPECT_EQ(drv.BAPHED(2), 0);
  EXPECT_EQ(viewer_calls, 2);
  EXPECT_EQ(printed.back(), std::string(140, 'x'));
  EXPECT_FALSE(file_exists(drv.work_file()));
  EXPECT_FALSE(file_exists(report));
  EXPECT_EQ(drv.report_state().NPAGE, -1);

  // A printout that cannot read the work file.
  parts.output.printer = [](const std::string&) { return ReportOutput::kPrintFailed; };
  ASSERT_EQ(drv.BAPHED(0), 0);
  EXPECT_EQ(drv.BAPHED(2), 5);
  EXPECT_TRUE(file_exists(drv.work_file()));
}

TEST_F(ReportTest, ViewerMaySwitchAnUnusablePrinterToTheFile) {
  report_to(false);
  parts.output.printer = [](const std::string&) { return ReportOutput::kPrinterUnusable; };
  parts.output.viewer = [&](const std::string&, ReportSettings& settings) {
    // The viewer receives the settings by reference, and BAPHED(2) acts on them as they stand
    // after it returns. The first call leaves the printer chosen, which proves unusable; the
    // second switches to the file, and the save succeeds.
    if (++viewer_calls == 2) settings.to_file = true;
    return 1;
  };
  ASSERT_EQ(drv.BAPHED(0), 0);
  EXPECT_EQ(drv.BAPHED(2), 0);
  EXPECT_EQ(viewer_calls, 2);
  EXPECT_EQ(read_all(report), as_report({kHead.begin(), kHead.begin() + 4}));
}

}  // namespace
