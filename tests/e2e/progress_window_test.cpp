// The progress window of a mask or folder request, answered by a script: what it shows for each
// survey, and its Cancel, which stops the request after the survey in hand with every other
// survey left byte for byte as it was.

#include "e2e.h"

namespace e2e {
namespace {

const std::string kProgress = "progress ZET survey file conversion in progress\n";

class ProgressWindow : public E2ETest {
 protected:
  // Five surveys of version 1.07, each to be converted; the walk takes them S5 first.
  std::string five_surveys() {
    std::string d = folder("S");
    for (int i = 1; i <= 5; ++i) write_survey_107(d + "/S" + std::to_string(i));
    return d;
  }
  // Every file of the folder and its contents.
  std::map<std::string, std::string> files_of(const std::string& d) const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(d)) {
      out[e.path().string()] = e.is_regular_file() ? support::read_all(e.path().string()) : "";
    }
    return out;
  }
};

TEST_F(ProgressWindow, CancelAtTheSecondSurveyLeavesTheOthersAsTheyWere) {
  const std::string d = five_surveys();
  const std::map<std::string, std::string> before = files_of(d);

  Result r = run_script(by_folder(d, false) + kProgress + "until Survey 2 of 5\nexpect " + d +
                        "/S4\npress Cancel\n" + kNote +
                        "expect The latest request identified ( 5 ) surveys and converted ( 2 ) "
                        "of them.\nexpect Request cancelled - surveys left unconverted: 3\n"
                        "key Enter\n" +
                        exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);

  EXPECT_EQ(survey_lines(),
            (std::vector<std::string>{" " + d + "/S5 ... conversion satisfactory",
                                      " " + d + "/S4 ... conversion satisfactory"}));
  const std::vector<std::string> lines = report_lines();
  const auto at =
      std::find(lines.begin(), lines.end(), " " + d + "/S4 ... conversion satisfactory");
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1), " Request cancelled - surveys left unconverted: 3");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      " 2 surveys have been converted satisfactorily out of a total number of 5 "
                      "surveys found."),
            lines.end());

  // S5 and S4 were converted; S3, S2 and S1 are byte for byte what they were, and nothing
  // else was left in the folder.
  const std::map<std::string, std::string> after = files_of(d);
  for (const auto& [path, bytes] : before) {
    SCOPED_TRACE(path);
    ASSERT_EQ(after.count(path), 1u);
    const bool converted =
        path.find("/S5.") != std::string::npos || path.find("/S4.") != std::string::npos;
    if (converted) {
      if (path.size() > 4 && path.substr(path.size() - 4) == ".SRV") {
        EXPECT_NE(after.at(path), bytes);
      }
    } else {
      EXPECT_EQ(after.at(path), bytes);
    }
  }
  for (const auto& [path, bytes] : after) {
    if (before.count(path) == 0) {
      EXPECT_TRUE(path.find("/S5.") != std::string::npos || path.find("/S4.") != std::string::npos)
          << path;
    }
  }

  // Converting the folder again converts the three that were left, and only those.
  r = run_script(by_folder(d, false) + kNote +
                 "expect The latest request identified ( 5 ) surveys and converted ( 3 ) of "
                 "them.\nkey Enter\n" +
                 exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
}

TEST_F(ProgressWindow, WithoutCancelEverySurveyIsShownAndConverted) {
  const std::string d = five_surveys();
  // A step for the progress window that only watches it.
  Result r = run_script(by_name(d + "/S*") + kProgress + "expect Survey 1 of 5\n" + kNote +
                        "expect ( 5 ) surveys and converted ( 5 )\nkey Enter\n" + exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
  EXPECT_EQ(survey_lines().size(), 5u);
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    // The walk's order: S5 first.
    EXPECT_NE(r.out.find("\n| Survey " + std::to_string(n) + " of 5\n| " + d + "/S" +
                         std::to_string(6 - n) + "\n| bar[" + std::to_string(n - 1) + "/5]\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(count(r.out, "--- progress window"), 6);  // opened, 4 updates, closed
  EXPECT_EQ(count(support::read_all(report()), "Request cancelled"), 0);
}

// Only the request window's mask and folder requests have one: not a survey named there, nor
// the silent batch form, nor the commands.
TEST_F(ProgressWindow, OneSurveyByNameBatchRunsAndCommandsShowNone) {
  const std::string d = five_surveys();
  Result r = run_script(by_name(d + "/S1") + kNote + "key Enter\n" + exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(r);
  EXPECT_EQ(survey_lines(), std::vector<std::string>{" " + d + "/S1 ... conversion satisfactory"});
  EXPECT_EQ(r.out.find("progress window"), std::string::npos) << r.out;

  // The batch form prints nothing; the command prints one line per survey and its summary
  // line, nothing else.
  r = run({d + "/S2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = run({"convert", d + "/S*"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out = lines_of(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  EXPECT_EQ(out.back().rfind("5 surveys found: ", 0), 0u) << r.out;
  out.pop_back();
  for (const std::string& line : out) {
    EXPECT_EQ(line.rfind(d + "/S", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace e2e
