// Requests in the request window: one survey by name, masks, folders with and without their
// sub-folders, and the refusals.

#include "e2e.h"

namespace e2e {
namespace {

class Requests : public E2ETest {};

TEST_F(Requests, OneSurveyByNameWithOrWithoutItsExtension) {
  std::string d = folder("S");
  write_survey(d + "/WESTLEA");
  for (const std::string& name : {d + "/WESTLEA", d + "/WESTLEA.SRV"}) {
    SCOPED_TRACE(name);
    Result r = run_script(by_name(name) + kNote +
                          "expect Selected survey WESTLEA ... no conversion - already latest "
                          "version\nkey Enter\n" +
                          exit_and_save());
    EXPECT_SCRIPT_FOLLOWED(r);
    EXPECT_EQ(survey_lines(),
              std::vector<std::string>{" " + d +
                                       "/WESTLEA ... no conversion - already latest "
                                       "version"});
    EXPECT_TRUE(work_files().empty());
  }
}

TEST_F(Requests, RefusedNamesGiveANoteAndTheWindowAgain) {
  std::string d = folder("S");
  write_survey(d + "/WESTLEA");
  write_survey(d + "/A27N");  // A27? names one survey: it is not a mask that would find A27N
  struct Case {
    std::string name, reason;
  };
  for (const Case& c : {Case{d + "/WESTLEA.ZET", "Invalid surveyname - file already converted !"},
                        Case{d + "/NOSUCH", "Survey does not exist..."},
                        Case{d + "/A27?", "Survey does not exist..."}}) {
    SCOPED_TRACE(c.name);
    Result r = run_script(by_name(c.name) + kNote + "expect " + c.name + "\nexpect " + c.reason +
                          "\npress OK\n" + kMain + "expect text(40)[" + c.name + "]\n" +
                          "press Exit\n" + kViewer + "press OK\n");
    EXPECT_SCRIPT_FOLLOWED(r);
    // The request header was written before the name was checked; no survey line follows.
    EXPECT_EQ(count(support::read_all(report()), " Next conversion request..."), 1);
    EXPECT_TRUE(survey_lines().empty());
  }
}

TEST_F(Requests, MasksEndingInStarDotOrStarDotStarAreAlike) {
  std::string d = folder("S");
  for (const char* n : {"A27N", "A27S", "A28"}) write_survey(d + "/" + n);
  write_survey(d + "/A27X", 1.06);
  const std::vector<std::string> expected = {
      " " + d + "/A27X ... no conversion - pre-version 1.07",
      " " + d + "/A27S ... no conversion - already latest version",
      " " + d + "/A27N ... no conversion - already latest version"};
  for (const std::string& mask : {d + "/A27*", d + "/A27*.", d + "/A27*.*", d + "/A27*.SRV"}) {
    SCOPED_TRACE(mask);
    Result r = run_script(by_name(mask) + kNote +
                          "expect The latest request identified ( 3 ) surveys and converted ( 0 ) "
                          "of them.\nkey Enter\n" +
                          exit_and_save());
    EXPECT_SCRIPT_FOLLOWED(r);
    EXPECT_EQ(survey_lines(), expected);
  }
}

TEST_F(Requests, MaskMatchingNothingStillWritesItsHeaderAndZeroCounts) {
  std::string d = folder("S");
  Result r = run_script(by_name(d + "/Q*") + kNote +
                        "expect The latest request identified ( 0 ) surveys and converted ( 0 ) of "
                        "them.\nkey Enter\n" +
                        exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
  const std::vector<std::string> lines = report_lines();
  ASSERT_EQ(lines.size(), 11u);  // form feed, page header, title, request header
  EXPECT_EQ(lines[9], " Next conversion request...");
  EXPECT_TRUE(survey_lines().empty());
}

// X holds A and B and the sub-folders P and Q; Q holds R. The walk converts a folder's surveys
// (the last listed first) before its sub-folders, the last sub-folder first, each with all of
// its own sub-folders before the next.
TEST_F(Requests, FolderWalkIsDepthFirstAndSubFoldersAreOptional) {
  std::string x = folder("X");
  for (const char* s : {"A", "B", "P/C", "Q/D", "Q/R/E"}) {
    std::filesystem::create_directories(std::filesystem::path(x + "/" + s).parent_path());
    write_survey(x + "/" + s);
  }
  auto order = [&] {
    std::vector<std::string> names;
    for (const auto& l : survey_lines())
      names.push_back(l.substr(1 + x.size() + 1, l.find(" ...") - x.size() - 2));
    return names;
  };
  Result r = run_script(by_folder(x, true) + kNote + "key Enter\n" + exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
  EXPECT_EQ(order(), (std::vector<std::string>{"B", "A", "Q/D", "Q/R/E", "P/C"}));

  r = run_script(by_folder(x + "//", false) + kNote +
                 "expect The latest request identified ( 2 ) surveys\nkey Enter\n" +
                 exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
  EXPECT_EQ(order(), (std::vector<std::string>{"B", "A"}));
}

TEST_F(Requests, FoldersThatCannotBeWalkedAreRefused) {
  support::write_all(path("plain"), "not a folder");
  std::string locked = folder("locked");
  ::chmod(locked.c_str(), 0555);
  struct Case {
    std::string folder, message;
  };
  for (const Case& c :
       {Case{"", "No folder chosen - please try again..."},
        Case{"/", "/ MUST be a folder (and NOT the root)..."},
        Case{path("missing"), path("missing") + " MUST be a folder (and NOT the root)..."},
        Case{path("plain"), path("plain") + " MUST be a folder (and NOT the root)..."},
        Case{locked + "/", locked + " MUST NOT be Read only..."}}) {
    SCOPED_TRACE(c.folder);
    std::string set = c.folder.empty() ? "set All surveys in folder =\n"
                                       : "set All surveys in folder = " + c.folder + "\n";
    Result r = run_script(kMain + "choose All surveys in folder\n" + set + "press OK\n" + kNote +
                          "expect " + c.message + "\npress OK\n" + kMain + "press Exit\n");
    EXPECT_SCRIPT_FOLLOWED(r);
    EXPECT_TRUE(work_files().empty());  // no request was made: no report
  }
}

// The real conversion chain on surveys of several versions.
TEST_F(Requests, EachResultOfTheChainHasItsLine) {
  std::string d = folder("S");
  write_survey(d + "/CURRENT", 3.2);
  write_survey(d + "/ANCIENT", 1.06);
  write_survey_107(d + "/FARM");
  write_damaged(d + "/BROKEN");
  Result r = run_script(by_folder(d, false) + kNote +
                        "expect The latest request identified ( 4 ) surveys and converted ( 1 ) of "
                        "them.\nkey Enter\n" +
                        exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
  const std::vector<std::string> lines = survey_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " " + d + "/FARM ... conversion satisfactory");
  EXPECT_EQ(lines[1], " " + d + "/CURRENT ... no conversion - already latest version");
  EXPECT_EQ(lines[2].rfind(" " + d + "/BROKEN ... ", 0), 0u) << lines[2];
  EXPECT_TRUE(lines[2].find("error") != std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], " " + d + "/ANCIENT ... no conversion - pre-version 1.07");
  // The converted survey is converted once: a second run finds it at the latest version.
  r = run_script(by_name(d + "/FARM") + kNote +
                 "expect Selected survey FARM ... no conversion - already latest version\n"
                 "key Enter\n" +
                 exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
}

}  // namespace
}  // namespace e2e
