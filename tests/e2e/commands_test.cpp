// The commands convert and plan: the request window's search, chain and report lines from the
// command line, one line per survey, the exit statuses, a plan that changes nothing, the JSON
// Lines output, and parallel jobs that give what one job gives.

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace e2e {
namespace {

using Tree = std::map<std::string, std::string>;  // path below the root -> contents

// Most tests here build a small tree of surveys below S, run a command on it and compare output,
// report or files with what is expected. A conversion rewrites the surveys, so a test that runs
// twice on the same input takes a snapshot with tree() and puts it back with restore(), or builds
// the tree anew.
class Commands : public E2ETest {
 protected:
  // S/A (1.07), S/B (3.20), S/sub/C (2.05), S/sub/deep/D (3.16), and two names that are no
  // survey's.
  void write_tree() {
    const std::string s = folder("S");
    folder("S/sub/deep");
    write_survey_107(s + "/A");
    write_survey(s + "/B", 3.2);
    write_survey(s + "/sub/C", 2.05);
    write_survey(s + "/sub/deep/D", 3.16);
    // These two names are picked up by a mask or a folder search but are not of the form NAME.SRV,
    // so a run passes them over with a line of their own and does not count them as failures.
    support::write_all(s + "/lower.srv", "x");
    support::write_all(s + "/TWO.DOTS.SRV", "x");
  }
  // Names keep their leading slash, as in "/sub/C.SRV", so restore() can append them straight to
  // the folder's path. Folders are entered with the marker "<dir>" in place of contents, which
  // also makes an added or lost empty folder show up in a comparison.
  Tree tree(const std::string& rel) const {
    Tree out;
    const std::string top = path(rel);
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
      const std::string name = e.path().string().substr(top.size());
      out[name] = e.is_regular_file() ? support::read_all(e.path().string()) : "<dir>";
    }
    return out;
  }
  // The folder rel as tree() saw it.
  void restore(const std::string& rel, const Tree& t) const {
    // The folder is removed first so that files a conversion added do not survive into the next
    // run. Folders are then made in one pass and files written in a second, so no file is written
    // before its folder exists. Only names and contents come back, not modes or times.
    std::filesystem::remove_all(path(rel));
    std::filesystem::create_directories(path(rel));
    for (const auto& [name, data] : t) {
      if (data == "<dir>") std::filesystem::create_directories(path(rel) + name);
    }
    for (const auto& [name, data] : t) {
      if (data != "<dir>") support::write_all(path(rel) + name, data);
    }
  }
  static std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> l = lines_of(text);
    std::sort(l.begin(), l.end());
    return l;
  }
};

// The first two follow the survey's name on its line, while kBadName comes before the path. That
// difference matters where the tests sort lines or pick them out by " ... ".
const std::string kOk = " ... conversion satisfactory";
const std::string kLatest = " ... no conversion - already latest version";
const std::string kBadName = "Survey not converted - the name is not NAME.SRV: ";

TEST_F(Commands, SearchesByNameMaskFolderAndList) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> out;  // sorted
  };
  // The expected lines must be listed in byte order, because the output is sorted before the
  // comparison. "S/..." comes before "Survey not..." since the slash sorts below the letter u, and
  // TWO.DOTS.SRV comes before lower.srv since capitals sort below small letters.
  const std::vector<Case> cases = {
      {{"convert", "S/A"}, {"S/A" + kOk}},
      {{"convert", "S/A.SRV", "S/B"}, {"S/A" + kOk, "S/B" + kLatest}},
      {{"convert", "S/*"},
       {"S/A" + kOk, "S/B" + kLatest, kBadName + "S/TWO.DOTS.SRV", kBadName + "S/lower.srv"}},
      {{"convert", "--folder", "S", "--quiet"}, {}},
      {{"convert", "--folder", "S/"},
       {"S/A" + kOk, "S/B" + kLatest, kBadName + "S/TWO.DOTS.SRV", kBadName + "S/lower.srv"}},
      {{"convert", "--folder", "S", "--subfolders"},
       {"S/A" + kOk, "S/B" + kLatest, "S/sub/C" + kOk, "S/sub/deep/D" + kOk,
        kBadName + "S/TWO.DOTS.SRV", kBadName + "S/lower.srv"}},
      {{"convert", "--from-list", "list.txt"}, {"S/A" + kOk, "S/sub/C" + kOk}},
      {{"convert", "--from-list", "list0.txt", "-0"}, {"S/A" + kOk, "S/sub/C" + kOk}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    // Every case starts from a new tree. Otherwise S/A, converted by the first case, would answer
    // "already latest version" in the second.
    std::filesystem::remove_all(path("S"));
    write_tree();
    // The blank line in the list has to be skipped, and the .SRV ending is dropped in the output,
    // so S/sub/C.SRV is reported as S/sub/C.
    support::write_all(path("list.txt"), "S/A\n\nS/sub/C.SRV\n");
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 3 characters for S/A, 1 for the zero and 11 for S/sub/C.SRV make 15. The last name has no
    // zero after it and must still be read.
    support::write_all(path("list0.txt"), std::string("S/A\0S/sub/C.SRV", 15));
    Result r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The survey lines, then (unless --quiet) the summary line.
    std::vector<std::string> lines = lines_of(r.out);
    // Only the --quiet case expects nothing. There the summary is not taken off, so the comparison
    // below also proves that no summary was printed.
    if (!c.out.empty()) {
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find(" found: "), std::string::npos) << r.out;
      lines.pop_back();
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, c.out);
  }
}

TEST_F(Commands, SubFoldersComeAfterTheirFolderDepthFirst) {
  write_tree();
  Result r = run({"convert", "--folder", "S", "--subfolders"});
  std::vector<std::string> order;
  for (const auto& l : lines_of(r.out)) {
    // Only survey lines contain " ... ", so the lines for names passed over and the summary drop
    // out here.
    if (l.find(" ... ") != std::string::npos) order.push_back(l.substr(0, l.find(" ... ")));
  }
  ASSERT_EQ(order.size(), 4u) << r.out;
  // The order of A and B within their folder is left open, so the first two are compared as a set.
  // The places of the subfolders' surveys are fixed.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2),
            (std::set<std::string>{"S/A", "S/B"}));
  EXPECT_EQ(order[2], "S/sub/C");
  EXPECT_EQ(order[3], "S/sub/deep/D");
}

// Status 1 means that at least one survey failed, even if another went well, as with S/NOSUCH and
// S/B. Status 2 is a command line that cannot be used, and 3 a search that found nothing. A
// missing survey named outright therefore gives 1, but a mask without a match gives 3.
TEST_F(Commands, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error ("" none at all)
  };
  const std::vector<Case> cases = {
      {{"convert", "S/B"}, 0, ""},
      {{"convert", "S/NOSUCH", "S/B"}, 1, "S/NOSUCH Survey does not exist..."},
      {{"convert", "S/sub/BROKEN"}, 1, "S/sub/BROKEN ..."},
      {{"convert", "S/X.ZET"}, 1, "file already converted"},
      {{"convert", "S/Q*"}, 3, ""},
      {{"convert", "--folder", "S/sub/deep/empty"}, 3, ""},
      {{"plan", "S/sub/BROKEN"}, 1, "S/sub/BROKEN.SRV: header record 1: cut short"},
      {{"convert"}, 2, "name a survey"},
      {{"convert", "--subfolders", "S/B"}, 2, "--subfolders needs --folder"},
      {{"convert", "S/B", "--overwrite"}, 2, "--overwrite"},
      {{"convert", "S/B", "--jobs", "0"}, 2, "--jobs"},
      {{"convert", "--folder", "S/B.SRV"}, 2, "MUST be a folder"},
      {{"convert", "--from-list", "nolist.txt"}, 2, "cannot read the list"},
      {{"convert", "--bogus"}, 2, "--bogus"},
      {{"plan", "S/B", "--report", "R.RPT"}, 2, "--report"},
      {{"convert", "S/B", "--dry-run", "--report", "R.RPT"}, 2, "a plan writes no report"},
      {{"convert", "S/B", "--progress", "--quiet"}, 2, "--quiet"},
      {{"convert", "S/B", "-0"}, 2, "--from-list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::filesystem::remove_all(path("S"));
    write_tree();
    // The empty folder and the damaged survey are added to each new tree, because write_tree()
    // makes neither and some of the cases name them.
    folder("S/sub/deep/empty");
    write_damaged(path("S/sub/BROKEN"));
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

TEST_F(Commands, ACommandNameIsTheCommandAndASurveySoNamedTakesItsFolder) {
  write_survey_107(path("convert"));
  Result r = run({"./convert"});  // the silent form, unchanged
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // This run relies on the one before: the survey was written as 1.07, so "already latest version"
  // shows that the silent run did convert it.
  r = run({"convert", "./convert"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "./convert" + kLatest +
                       "\n1 survey found: 0 converted, 1 needing no conversion, 0 failed; 0 "
                       "passed over\n");
  r = run({"--help"});
  EXPECT_NE(r.out.find("./convert"), std::string::npos) << r.out;
  r = run({"convert", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
}

TEST_F(Commands, ReportHoldsTheRequestWindowsLines) {
  write_tree();
  write_damaged(path("S/sub/BROKEN"));
  const Tree before = tree("S");
  // Both runs are given the full path of S, so that the survey names in the two reports can match
  // line for line.
  Result w = run_script(by_folder(path("S"), true) + kNote + "press OK\n" + exit_and_save());
  EXPECT_SCRIPT_FOLLOWED(w);
  const std::vector<std::string> window = report_lines();
  restore("S", before);  // the same surveys again, as they were
  Result c =
      run({"convert", "--folder", path("S"), "--subfolders", "--report", report(), "--overwrite"});
  EXPECT_EQ(c.status, 1) << c.err;
  const std::vector<std::string> command = report_lines();
  ASSERT_EQ(command.size(), window.size())
      << testing::PrintToString(command) << testing::PrintToString(window);
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (i != 3) {  // line 3 is the date and time
      EXPECT_EQ(command[i], window[i]) << i;
    }
  }
  // The five are A, B, C, D and BROKEN. A, C and D are converted, B is already at 3.20 and BROKEN
  // fails, which leaves three.
  EXPECT_EQ(command.back(),
            " 3 surveys have been converted satisfactorily out of a total number of 5 surveys "
            "found.");
  EXPECT_TRUE(work_files().empty());
  // Without --overwrite the next report is added after this one.
  c = run({"convert", path("S/B"), "--report", report()});
  EXPECT_EQ(c.status, 0) << c.err;
  // The earlier report must still be there in full, with the 12 lines of the new one (1 + 4 + 2 +
  // 4 + 1) after it.
  EXPECT_EQ(report_lines().size(), command.size() + 1 + 4 + 2 + 4 + 1);
}

// The two spellings of a plan are run one after the other on the same tree without a restore,
// which works only because neither may change it. The JSON file is written outside S and so stays
// out of the comparison.
TEST_F(Commands, DryRunChangesNothing) {
  write_tree();
  write_damaged(path("S/sub/BROKEN"));
  const Tree before = tree("S");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"plan", "--folder", "S", "--subfolders"},
        std::vector<std::string>{"convert", "--dry-run", "--folder", "S", "--subfolders", "--json",
                                 "plan.jsonl"}}) {
    SCOPED_TRACE(args[0]);
    Result r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;  // it foresees that BROKEN, cut short, fails
    EXPECT_EQ(tree("S"), before);
    if (args[0] == "plan") {
      EXPECT_NE(r.out.find("S/A ... version 1.07: early update, 1.60 rewrite, triangle rebuild, "
                           "staged update, text model\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("S/B ... version 3.20 - no conversion - already latest version\n"),
                std::string::npos)
          << r.out;
    }
  }
  // What the plan said is what the conversion does.
  Result p = run({"plan", "--folder", "S", "--subfolders", "--json", "-"});
  // The plan has to be run before this conversion, which changes the surveys it describes.
  Result c = run({"convert", "--folder", "S", "--subfolders", "--json", "-"});
  const auto plans = lines_of(p.out), done = lines_of(c.out);
  ASSERT_EQ(plans.size(), done.size());
  // Lines are paired by position, so both commands must report in the same order. The bound i + 1
  // leaves out the last line, the summary, which has no survey keys.
  for (std::size_t i = 0; i + 1 < plans.size(); ++i) {
    auto a = nlohmann::json::parse(plans[i]), b = nlohmann::json::parse(done[i]);
    EXPECT_EQ(a["survey"], b["survey"]);
    EXPECT_EQ(a["stages"], b["stages"]);
    EXPECT_EQ(a["ok"], b["ok"]) << a["survey"];
    // A plan may leave the result null where it does not foretell one, and then there is nothing
    // to compare.
    if (!a["result"].is_null()) {
      EXPECT_EQ(a["result"], b["result"]) << a["survey"];
    }
    // The version reached is compared only for surveys that were converted or needed nothing, not
    // for a failed one.
    if (b["ok"] == true) {
      EXPECT_EQ(a["version_to"], b["version_to"]) << a["survey"];
    }
  }
}

TEST_F(Commands, JsonLinesCarryEveryKey) {
  write_tree();
  write_damaged(path("S/sub/BROKEN"));
  Result r = run({"convert", "--folder", "S", "--subfolders", "--json", "out.jsonl"});
  EXPECT_EQ(r.status, 1);
  const auto lines = lines_of(support::read_all(path("out.jsonl")));
  ASSERT_EQ(lines.size(), 5u + 2u + 1u);  // surveys, names passed over, the summary
  const std::vector<std::string> keys = {"schema", "survey", "version_from", "version_to",
                                         "stages", "result", "text",         "ok",
                                         "error",  "seconds"};
  std::map<std::string, nlohmann::json> by_survey;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    auto j = nlohmann::json::parse(lines[i]);
    for (const auto& k : keys) EXPECT_TRUE(j.contains(k)) << k << " in " << lines[i];
    // Together with the check of each key above, the equal count shows that a line has these keys
    // and no others. This holds for the names passed over as well as for the surveys.
    EXPECT_EQ(j.size(), keys.size()) << lines[i];
    EXPECT_EQ(j["schema"], 1);
    by_survey[j["survey"]] = j;
  }
  const auto& a = by_survey["S/A"];
  EXPECT_EQ(a["version_from"], 1.07);
  EXPECT_EQ(a["version_to"], 3.2);
  EXPECT_EQ(a["result"], 0);
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["error"].is_null());
  EXPECT_EQ(a["text"], "conversion satisfactory");
  // These are the five steps that the plan names for a 1.07 survey: early update, 1.60 rewrite,
  // triangle rebuild, staged update and text model.
  EXPECT_EQ(a["stages"].size(), 5u);
  const auto& broken = by_survey["S/sub/BROKEN"];
  EXPECT_EQ(broken["ok"], false);
  EXPECT_TRUE(broken["error"].is_string());
  EXPECT_LT(broken["result"].get<int>(), 0);
  auto s = nlohmann::json::parse(lines.back());
  EXPECT_EQ(s["summary"], true);
  // Found is the sum of the next three, 3 + 1 + 1 = 5. Names passed over are counted apart and are
  // not part of it.
  EXPECT_EQ(s["found"], 5);
  EXPECT_EQ(s["converted"], 3);
  EXPECT_EQ(s["unchanged"], 1);
  EXPECT_EQ(s["failed"], 1);
  EXPECT_EQ(s["passed_over"], 2);
}

TEST_F(Commands, FourJobsGiveWhatOneJobGives) {
  // Enough surveys of every kind that the jobs overlap, and one survey named twice.
  const std::string s = folder("S");
  for (int i = 0; i < 6; ++i) {
    const std::string sub = folder("S/f" + std::to_string(i));
    write_survey_107(sub + "/OLD" + std::to_string(i));
    write_survey(sub + "/MID" + std::to_string(i), 2.05);
    write_survey(sub + "/NEW" + std::to_string(i), 3.2);
    write_survey(sub + "/ODD" + std::to_string(i), 1.06);
  }
  write_damaged(s + "/BROKEN");
  const Tree before = tree("S");
  std::map<std::string, Tree> trees;
  std::map<std::string, std::vector<std::string>> reports, outs;
  for (const std::string jobs : {"1", "4"}) {
    restore("S", before);
    // OLD0 is named before and after the folder and is also found by the search, so it turns up
    // three times in one run.
    Result r = run({"convert", "S/f0/OLD0", "--folder", "S", "--subfolders", "S/f0/OLD0", "--jobs",
                    jobs, "--report", report(), "--overwrite"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    trees[jobs] = tree("S");
    reports[jobs] = survey_lines();
    outs[jobs] = lines_of(r.out);
  }
  // Six folders of four surveys give 24 lines, BROKEN adds 1, and the two extra mentions of OLD0
  // add 2, which makes 27.
  EXPECT_EQ(reports["1"].size(), 4u * 6u + 1u + 2u);
  // Compared unsorted: the order of the lines must not depend on which job finishes first.
  EXPECT_EQ(reports["4"], reports["1"]);
  EXPECT_EQ(outs["4"], outs["1"]);
  ASSERT_EQ(trees["4"].size(), trees["1"].size());
  for (const auto& [name, data] : trees["1"]) {
    // Comparing file by file makes a failure give the name of the file instead of printing its
    // bytes. The count is tested first because the index operator would add a missing name to the
    // map. With the equal sizes checked above, this covers files missing on either side.
    EXPECT_TRUE(trees["4"].count(name) == 1 && trees["4"][name] == data) << name;
  }
}

// The commits of a folder run that wait for their folder's one sync each hold their survey's
// lock and folder open; the jobs share that out, so a run of many jobs stays inside a small
// open-file limit and every survey converts.
TEST_F(Commands, ManyJobsStayInsideASmallOpenFileLimit) {
  const std::string s = folder("S");
  // If all 200 commits waited at once with a lock and a folder open each, they would need 400
  // descriptors, well above the limit of 256 given to the run below.
  for (int i = 0; i < 200; ++i) write_survey_107(s + "/OLD" + std::to_string(i));
  Result r = run({"convert", "--folder", "S", "--jobs", "8", "--json", "-"}, {}, 256);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  const auto summary = nlohmann::json::parse(lines.back());
  EXPECT_EQ(summary["converted"], 200) << r.out;
}

// One survey under several spellings (relative, absolute, through a linked folder) is one
// survey: converted once, every name gets the first one's line, whatever the jobs.
TEST_F(Commands, SpellingsOfOneSurveyAreOneSurvey) {
  write_survey_107(folder("S") + "/X");
  // The link holds the relative name S, so it survives restore(), which removes and remakes the
  // folder it points to.
  std::filesystem::create_directory_symlink("S", path("L"));
  const Tree before = tree("S");
  const std::vector<std::string> names = {"S/X", path("S/X"), "L/X", "./S/X"};
  std::map<std::string, std::vector<std::string>> outs;
  std::map<std::string, Tree> trees;
  for (const std::string jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    restore("S", before);
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), {"--jobs", jobs, "--report", report(), "--overwrite"});
    Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    outs[jobs] = lines_of(r.out);
    trees[jobs] = tree("S");
    // The survey lines, then the summary line.
    ASSERT_EQ(outs[jobs].size(), names.size() + 1) << r.out;
    // A survey converted again under its second spelling would say "already latest version", so
    // the same satisfactory line for all four names shows that it was done once.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(outs[jobs][i], names[i] + kOk);
    // The summary counts names and not files: one survey under four spellings is 4 found and 4
    // converted.
    EXPECT_EQ(outs[jobs].back().rfind("4 surveys found: 4 converted", 0), 0u) << r.out;
  }
  EXPECT_EQ(outs["4"], outs["1"]);
  EXPECT_TRUE(trees["4"] == trees["1"]);
}

}  // namespace
}  // namespace e2e
