// The conversion report of a whole run: its parts, the run summary, long names, appending and
// overwriting the report file, and the printout.

#include "e2e.h"

namespace e2e {
namespace {

class Report : public E2ETest {};

TEST_F(Report, ExitRightAfterStartWritesNoReport) {
  Result r = run_script(kMain + "press Exit\n");
  EXPECT_SCRIPT_FOLLOWED(r);
  EXPECT_EQ(count(r.out, "--- window"), 1);
  EXPECT_FALSE(support::file_exists(path("ZETVUPDT.RPT")));
  EXPECT_TRUE(work_files().empty());
}

// Three requests: one page header and one title at the top, a header per request, the
// surveys of each after it.
TEST_F(Report, SeveralRequestsShareOneReport) {
  std::string d = folder("S");
  write_survey(d + "/A");
  write_survey(d + "/B");
  Result r = run_script(by_name(d + "/A") + kNote + "key Enter\n" + by_name(d + "/NOSUCH") + kNote +
                        "press OK\n" + by_name(d + "/*") + kNote + "key Enter\n" + exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
  const std::vector<std::string> lines = report_lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "\f");
  EXPECT_EQ(lines[1], " Brackwell Adler Partnership");
  EXPECT_EQ(lines[2], " Page : 001");
  EXPECT_EQ(lines[3].size(), 17u);  // one blank and the stamp YYYY.MM.DD hh:mm
  const std::string text = support::read_all(report());
  EXPECT_EQ(count(text, "Brackwell Adler Partnership"), 1);
  EXPECT_EQ(count(text, std::string(50, ' ') + "Survey file conversion using ZETVUPDT to v3.20"),
            1);
  EXPECT_EQ(count(text, " Next conversion request..."), 3);
  const std::string header = " \n \n Next conversion request...\n \n";
  const std::string latest = " ... no conversion - already latest version\n";
  const std::string expected = header + " " + d + "/A" + latest + header + header + " " + d + "/B" +
                               latest + " " + d + "/A" + latest;
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // Left with "Survey name/mask" chosen: no run summary.
  EXPECT_EQ(text.find("surveys found"), std::string::npos);
}

TEST_F(Report, RunSummaryOnlyWhenLeavingWithTheFolderChoice) {
  std::string d = folder("S");
  write_survey(d + "/A");
  write_survey(d + "/B", 1.06);
  Result r = run_script(by_name(d + "/A") + kNote + "key Enter\n" + by_folder(d, false) + kNote +
                        "key Enter\n" + exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
  std::vector<std::string> lines = report_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], " ");
  EXPECT_EQ(lines.back(),
            " 0 surveys have been converted satisfactorily out of a total number of 3 surveys "
            "found.");

  r = run_script(by_folder(d, false) + kNote + "key Enter\n" + kMain +
                 "choose Survey name/mask\npress Exit\n" + kViewer + "press OK\n");
  EXPECT_SCRIPT_FOLLOWED(r);
  EXPECT_EQ(support::read_all(report()).find("surveys found"), std::string::npos);
}

// A base name of 156 characters leaves no room for the result in its line; the viewer shows the
// line whole, the report file cuts it at 140 characters.
TEST_F(Report, LongBaseNamesLeaveNoRoomForTheResult) {
  std::string d = folder("S");
  const std::string base = d + "/" + std::string(156 - d.size() - 1, 'N');
  ASSERT_EQ(base.size(), 156u);
  write_survey(base);
  // The note shows the first 100 characters of its line.
  Result r = run_script(by_name(base) + kNote + "expect Selected survey NNNNNNNNNN\n" +
                        "key Enter\n" + exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
  EXPECT_NE(r.out.find("| :  " + base + " ...\n"), std::string::npos) << r.out;
  const std::vector<std::string> lines = report_lines();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[11], (" " + base + " ...").substr(0, 140));
}

TEST_F(Report, ReportFileIsAppendedToUnlessOverwriteIsTicked) {
  std::string d = folder("S");
  write_survey(d + "/A");
  auto once = [&](bool overwrite) {
    Result r = run_script(by_name(d + "/A", overwrite) + kNote + "key Enter\n" + exit_and_save());
    EXPECT_SCRIPT_FOLLOWED(r);
  };
  once(true);
  const std::string first = support::read_all(report());
  once(false);
  EXPECT_EQ(support::read_all(report()).substr(0, first.size()), first);
  EXPECT_EQ(count(support::read_all(report()), "\f"), 2);
  once(true);
  EXPECT_EQ(count(support::read_all(report()), "\f"), 1);
}

// 3 x (P + 2) + 1 lines printed with P = 25 to a PDF file: four pages.
TEST_F(Report, PrintoutOfThreePagesAndOneLineHasFourPages) {
  std::string d = folder("S");
  for (int i = 0; i < 72; ++i) write_survey(d + "/S" + std::to_string(100 + i));  // 10 + 72 lines
  const std::string pdf = path("report.pdf");
  Result r = run_script("system printer PDF file | " + pdf + " | default\n" + kMain +
                        "expect (o) Device : box(30)[PDF file]\nset Lines per page = 25\n"
                        "set Survey name/mask = " +
                        d + "/S*\npress OK\n" + kNote + "key Enter\n" + kMain + "press Exit\n" +
                        kViewer + "set Named = Site report\npress Print\n");
  EXPECT_SCRIPT_FOLLOWED(r);
  ASSERT_TRUE(support::file_exists(pdf));
  EXPECT_TRUE(work_files().empty());
  if (::access("/usr/bin/pdfinfo", X_OK) != 0) GTEST_SKIP() << "pdfinfo is not installed";
  FILE* p = ::popen(("/usr/bin/pdfinfo '" + pdf + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string info;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) info += buf;
  ::pclose(p);
  EXPECT_NE(info.find("Title:           Site report\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           4\n"), std::string::npos) << info;
}

}  // namespace
}  // namespace e2e
