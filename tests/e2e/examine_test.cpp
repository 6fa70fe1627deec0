// The commands info and check on the sample surveys (tools/make_samples), before and after
// conversion: what they print, their JSON Lines, their exit statuses, a fault planted in each
// structure the check walks, and that neither ever changes a file or keeps a run out.

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "conversion/transaction.h"
#include "e2e.h"
#include "environment/env.h"

namespace e2e {
namespace {

using Tree = std::map<std::string, std::string>;

// Paths are relative to the test's folder, which run() makes the program's current folder, so the
// program prints these same names back. The first four lie directly in S and the other five in
// S/archive. The expected totals below (9 surveys, 8 clean, 4 without sub-folders) are counted
// from this list and must change with it.
const std::vector<std::string> kSamples = {
    "S/WESTLEA",          "S/A27NORTH",         "S/A27SOUTH",
    "S/MILLBANK",         "S/archive/HILLFARM", "S/archive/QUARRY",
    "S/archive/LAKESIDE", "S/archive/RIVERWAY", "S/archive/BROKEN"};

class Examine : public E2ETest {
 protected:
  // Maps each path below rel to its bytes, or to "<dir>" for a folder. Two trees are therefore
  // unequal when a file is changed, added or removed, and also when a new empty folder appears.
  // Times and permissions are not compared.
  Tree tree(const std::string& rel) const {
    Tree out;
    const std::string top = path(rel);
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
      out[e.path().string().substr(top.size())] =
          e.is_regular_file() ? support::read_all(e.path().string()) : "<dir>";
    }
    return out;
  }
  // Builds the command, then the nine samples, then whatever more holds, so surveys or options a
  // test adds come last.
  std::vector<std::string> args(const std::string& cmd, std::vector<std::string> more = {}) {
    std::vector<std::string> a = {cmd};
    a.insert(a.end(), kSamples.begin(), kSamples.end());
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // The problem lines of a check's output (file, where, what, expected, found).
  static std::vector<std::string> problem_lines(const std::string& out) {
    // A problem line is known by ": expected ", which the clean, note and closing lines do not
    // contain. Order is kept, so a test can compare the whole list or look at the first entry.
    std::vector<std::string> p;
    for (const auto& l : lines_of(out)) {
      if (l.find(": expected ") != std::string::npos) p.push_back(l);
    }
    return p;
  }
};

// The sample maker helps when asked, and takes no option for the folder to write into.
TEST_F(Examine, SampleMakerHelpsAndWritesNoFolderNamedLikeAnOption) {
  const std::string tool = sample_maker();
  // The shell splits args, as they are put into the command unquoted: "" gives the tool no
  // argument and "A B" gives it two. Both are usage errors with status 2, as is an unknown option.
  const struct {
    std::string args;
    int status;
  } cases[] = {{"--help", 0}, {"-h", 0}, {"--bogus", 2}, {"", 2}, {"A B", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string cmd =
        "cd '" + path("") + "' && '" + tool + "' " + c.args + " > help.txt 2> err.txt";
    // std::system returns a wait status, not the exit status, so WIFEXITED has to hold before
    // WEXITSTATUS means anything.
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.status);
    // Help that was asked for goes to standard output, the same usage text after an error to
    // standard error. The file to read therefore follows from the expected status.
    const std::string said = support::read_all(path(c.status == 0 ? "help.txt" : "err.txt"));
    EXPECT_EQ(said.rfind("Usage: make_samples DIR\n", 0), 0u) << said;
    EXPECT_FALSE(std::filesystem::exists(path("--help")));
    EXPECT_FALSE(std::filesystem::exists(path("-h")));
    EXPECT_FALSE(std::filesystem::exists(path("--bogus")));
  }
}

// Before conversion and after it, every sample but the damaged one is clean, and the damaged
// one's single problem is named; info reads all but that one.
TEST_F(Examine, SamplesBeforeAndAfterConversion) {
  make_samples();
  // The order matters: the second pass converts S in place, so the untouched samples can be looked
  // at in the first pass only.
  for (const bool converted : {false, true}) {
    SCOPED_TRACE(converted ? "converted" : "untouched");
    if (converted) {
      Result c = run({"convert", "--folder", "S", "--subfolders"});
      ASSERT_EQ(c.status, 1) << c.out << c.err;  // the damaged sample fails
    }
    // Taken after the conversion of the second pass, so the comparison at the end covers the check
    // and info runs alone. The output files of run() lie outside S and do not disturb it.
    const Tree before = tree("S");
    Result r = run(args("check"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const std::string& s : kSamples) {
      const bool broken = s == "S/archive/BROKEN";
      // The newline put before the output lets a survey on its very first line match too. With a
      // line break on both sides, the name and its verdict must fill a whole line.
      EXPECT_NE(("\n" + r.out).find("\n" + s + (broken ? ": 1 problem\n" : ": clean\n")),
                std::string::npos)
          << s << "\n"
          << r.out;
    }
    // Comparing the whole list proves both that the damaged sample has this problem and that no
    // other sample has one.
    EXPECT_EQ(problem_lines(r.out),
              std::vector<std::string>{"S/archive/BROKEN.SRV: header record 1: cut short: "
                                       "expected 444 bytes, found 100 bytes"});
    EXPECT_NE(r.out.find("S/MILLBANK: note: master file version 1.06 has no layout"),
              std::string::npos);
    EXPECT_NE(r.out.find("9 surveys checked: 8 clean, 1 with problems (1 in all)\n"),
              std::string::npos)
        << r.out;

    Result i = run(args("info"));
    EXPECT_EQ(i.status, 1) << i.err;
    EXPECT_NE(i.err.find("S/archive/BROKEN: S/archive/BROKEN.SRV: header record 1 is cut short"),
              std::string::npos)
        << i.err;
    // The program's name starts an error message, so a count of 1 means the damaged sample is the
    // only one info complained about.
    EXPECT_EQ(count(i.err, "zetvupdt: "), 1) << i.err;
    // The same block is expected in both passes, since this sample is at version 3.20 before the
    // conversion as well as after it.
    const std::string westlea =
        "S/WESTLEA\n"
        "  version         3.20\n"
        "  layout          3.16\n"
        "  observations    0\n"
        "  set-ups         0\n"
        "  feature codes   type 1: 0, type 2: 0, type 3: 0, type 4: 2\n"
        "  text file       present, 1 texts, 1 text lines\n"
        "  triangle file   current layout, version 2.10, 3 points\n"
        "  locked          no\n"
        "  staging folder  none\n";
    EXPECT_NE(i.out.find(westlea), std::string::npos) << i.out;
    // Only this sample's version has to move, from 1.07 to 3.20. The layout line is compared
    // before the conversion only.
    const std::string hillfarm = converted ? "S/archive/HILLFARM\n  version         3.20\n"
                                           : "S/archive/HILLFARM\n  version         1.07\n"
                                             "  layout          1.07\n";
    EXPECT_NE(i.out.find(hillfarm), std::string::npos) << i.out;
    EXPECT_NE(i.out.find(converted ? "current layout, version 2.10, 3 points"
                                   : "old layout, version 1.00, 3 points"),
              std::string::npos)
        << i.out;
    // Neither command changed anything.
    EXPECT_EQ(tree("S"), before);
  }
}

TEST_F(Examine, JsonLinesParseAndCarryEveryKey) {
  make_samples();
  // Together with the size comparison below, this list is exact: a key that is missing, renamed or
  // added fails the test. A key whose value is null still counts as present.
  const std::vector<std::string> info_keys = {
      "schema",          "survey",        "exists",          "ok",
      "error",           "version",       "layout",          "observations",
      "setups",          "feature_codes", "text_file",       "texts",
      "text_lines",      "triangle_file", "triangle_layout", "triangle_version",
      "triangle_points", "locked",        "staging_folder",  "title",
      "x_min",           "x_max",         "y_min",           "y_max",
      "z_min",           "z_max",         "master_bytes",    "master_modified",
      "text_bytes",      "text_modified", "triangle_bytes",  "triangle_modified"};
  const std::vector<std::string> check_keys = {"schema", "survey",   "exists", "version",
                                               "clean",  "problems", "notes"};
  struct Case {
    std::string cmd;
    // Points at one of the two key lists above, which must outlive the cases.
    const std::vector<std::string>* keys;
    std::vector<std::string> summary;
  };
  const std::vector<Case> cases = {
      {"info",
       &info_keys,
       {"schema", "summary", "command", "surveys", "read", "unreadable", "missing", "passed_over"}},
      {"check",
       &check_keys,
       {"schema", "summary", "command", "surveys", "clean", "with_problems", "missing",
        "passed_over", "problems"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    std::vector<std::string> a = args(c.cmd, {"S/NOSUCH", "--json", "-"});
    Result r = run(a);
    EXPECT_EQ(r.status, 1);
    const auto lines = lines_of(r.out);  // nothing but JSON on standard output
    // Nine samples and S/NOSUCH give ten survey lines, and the summary makes eleven, which is
    // kSamples.size() + 2. A missing survey therefore gets a line of its own.
    ASSERT_EQ(lines.size(), kSamples.size() + 2);
    std::map<std::string, nlohmann::json> by_survey;
    // Stops before the last line, which is the summary and has other keys. Writing k + 1 < size()
    // avoids subtracting from an unsigned size.
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
      const auto j = nlohmann::json::parse(lines[k]);
      EXPECT_EQ(j.size(), c.keys->size()) << lines[k];
      for (const auto& key : *c.keys) EXPECT_TRUE(j.contains(key)) << key << " in " << lines[k];
      EXPECT_EQ(j["schema"], 1);
      // Keyed by the name the program printed. Looking up a name that is absent makes a null
      // value, which equals none of the values expected below, so a lost survey fails the test.
      by_survey[j["survey"]] = j;
    }
    const auto s = nlohmann::json::parse(lines.back());
    EXPECT_EQ(s.size(), c.summary.size()) << lines.back();
    for (const auto& key : c.summary) EXPECT_TRUE(s.contains(key)) << key;
    EXPECT_EQ(s["command"], c.cmd);
    // For both commands the ten add up the same way: eight good samples, the damaged one and the
    // missing one.
    EXPECT_EQ(s["surveys"], 10);
    EXPECT_EQ(s["missing"], 1);
    EXPECT_EQ(by_survey["S/NOSUCH"]["exists"], false);
    if (c.cmd == "info") {
      const auto& w = by_survey["S/WESTLEA"];
      EXPECT_EQ(w["ok"], true);
      EXPECT_EQ(w["version"], 3.2);
      EXPECT_EQ(w["feature_codes"], nlohmann::json({0, 0, 0, 2}));
      EXPECT_EQ(w["triangle_layout"], "current");
      EXPECT_EQ(w["locked"], false);
      // The version 1.07 sample has counts for code types 1 and 2 only. The other two are null
      // rather than 0, and the array still has four places.
      EXPECT_EQ(by_survey["S/archive/HILLFARM"]["feature_codes"],
                nlohmann::json({0, 0, nullptr, nullptr}));
      EXPECT_EQ(by_survey["S/archive/BROKEN"]["ok"], false);
      EXPECT_TRUE(by_survey["S/archive/BROKEN"]["error"].is_string());
      EXPECT_EQ(s["read"], 8);
      EXPECT_EQ(s["unreadable"], 1);
    } else {
      EXPECT_EQ(by_survey["S/WESTLEA"]["clean"], true);
      const auto& b = by_survey["S/archive/BROKEN"];
      EXPECT_EQ(b["clean"], false);
      // Has to stop the test on failure, because b is const and indexing an empty const array with
      // [0] below is undefined.
      ASSERT_EQ(b["problems"].size(), 1u);
      for (const char* key : {"file", "where", "what", "expected", "found"}) {
        EXPECT_TRUE(b["problems"][0][key].is_string()) << key;
      }
      EXPECT_EQ(by_survey["S/MILLBANK"]["notes"].size(), 1u);
      EXPECT_EQ(s["clean"], 8);
      EXPECT_EQ(s["with_problems"], 1);
      EXPECT_EQ(s["problems"], 1);
    }
  }
  // To a file, with the text lines on standard output as without it.
  Result r = run({"check", "S/WESTLEA.SRV", "--json", "check.jsonl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "S/WESTLEA: clean\n1 survey checked: 1 clean, 0 with problems (0 in all)\n");
  // One line for the survey and one for the summary.
  EXPECT_EQ(lines_of(support::read_all(path("check.jsonl"))).size(), 2u);
}

TEST_F(Examine, ExitStatuses) {
  make_samples();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error ("" none at all)
  };
  // The cases fix this scale: 0 when the surveys named were read or clean, 1 when some failed or
  // were missing beside others that were found, 2 for a wrong command line or an output that
  // cannot be written, and 3 when none of the surveys named exists. So S/NOSUCH gives 1 beside
  // S/WESTLEA and 3 alone.
  const std::vector<Case> cases = {
      {{"info", "S/WESTLEA"}, 0, ""},
      {{"info", "S/WESTLEA.SRV", "S/archive/LAKESIDE"}, 0, ""},
      {{"info", "S/archive/BROKEN"}, 1, "cut short"},
      {{"info", "S/NOSUCH", "S/WESTLEA"}, 1, "S/NOSUCH: no such survey"},
      {{"info", "S/NOSUCH"}, 3, "no such survey"},
      {{"info"}, 2, "name a survey, a mask, --folder DIR or --from-list FILE"},
      {{"info", "S/WESTLEA", "--bogus"}, 2, "--bogus"},
      {{"info", "S/WESTLEA", "--json", "nofolder/x.jsonl"}, 2, "cannot write the JSON output"},
      {{"check", "S/WESTLEA", "S/archive/HILLFARM"}, 0, ""},
      {{"check", "S/archive/BROKEN"}, 1, ""},
      {{"check", "S/NOSUCH", "S/NOTHER"}, 3, "no such survey"},
      {{"check"}, 2, "name a survey, a mask, --folder DIR or --from-list FILE"},
      {{"check", "S/WESTLEA", "--json"}, 2, "--json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // An empty text would be found in any string, so it is compared for equality instead. This
    // also shows that check puts the problems of the damaged sample on standard output and leaves
    // standard error empty.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
  for (const std::string cmd : {"info", "check"}) {
    Result r = run({cmd, "--help"});
    EXPECT_EQ(r.status, 0);
    const std::size_t statuses = r.out.find("Exit status: 0");
    const std::size_t example = r.out.find("Example: zetvupdt " + cmd);
    EXPECT_NE(statuses, std::string::npos) << r.out;
    EXPECT_NE(example, std::string::npos) << r.out;
    EXPECT_LT(statuses, example);
    // The first line break after the start of the example must be the last character of the help,
    // so the example is one line and nothing follows it.
    EXPECT_EQ(r.out.find('\n', example), r.out.size() - 1) << r.out;  // the example ends it
  }
  Result h = run({"--help"});
  EXPECT_NE(h.out.find("zetvupdt info /surveys/WESTLEA"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("zetvupdt check /surveys/*.SRV"), std::string::npos) << h.out;
}

// info and check search as convert does: a folder with or without its sub-folders, masks and a
// list, read-only surveys included; what the search passes over is listed and makes the exit
// status 1; a closing line counts the run. info's extents and heights are the triangle file's.
TEST_F(Examine, SearchLikeConvertWithASummary) {
  make_samples();
  ::chmod(path("S/A27SOUTH.SRV").c_str(), 0444);  // read-only: a look takes it all the same
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> surveys;  // the surveys looked at
    std::string last;                  // the closing line (a part)
  };
  const std::vector<std::string> top = {"S/WESTLEA", "S/A27NORTH", "S/A27SOUTH", "S/MILLBANK"};
  // run() starts the program without a shell, so masks such as S/A27* reach it unexpanded and it
  // is the program that matches them. A mask matching nothing gives status 3, while a folder that
  // is a file or does not exist gives 2.
  const std::vector<Case> cases = {
      {{"info", "--folder", "S"}, 0, top, "4 surveys looked at: 4 read, 0 unreadable"},
      {{"check", "--folder", "S/", "--subfolders"},
       1,
       kSamples,
       "9 surveys checked: 8 clean, 1 with problems (1 in all)"},
      {{"check", "S/A27*"}, 0, {"S/A27NORTH", "S/A27SOUTH"}, "2 surveys checked: 2 clean"},
      {{"info", "--from-list", "list.txt"},
       0,
       {"S/WESTLEA", "S/A27NORTH", "S/A27SOUTH"},
       "3 surveys looked at: 3 read"},
      {{"check", "--from-list", "list0.txt", "-0"},
       0,
       {"S/WESTLEA", "S/A27NORTH", "S/A27SOUTH"},
       "3 surveys checked: 3 clean"},
      {{"check", "S/NONE*"}, 3, {}, "0 surveys checked"},
      {{"info", "--folder", "S/WESTLEA.SRV"}, 2, {}, ""},
      {{"check", "--folder", "S/nothing"}, 2, {}, ""},
  };
  // The list mixes a plain name, a mask and an empty line at the end. The empty line must not
  // count as a survey: the total stays at 3, one for WESTLEA and two for the mask.
  support::write_all(path("list.txt"), "S/WESTLEA\nS/A27*\n\n");
  // The length is given because the text contains a NUL, at which the one-argument constructor
  // would stop. 13 bytes of name, the NUL, 6 bytes of mask and the literal's own closing NUL make
  // 21, so both entries end in a NUL.
  support::write_all(path("list0.txt"), std::string("S/WESTLEA.SRV\0S/A27*", 21));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // A usage error looks at no survey, so there are no survey lines and no closing line to
    // compare.
    if (c.status == 2) continue;
    std::vector<std::string> seen;
    for (const auto& l : lines_of(r.out)) {
      for (const auto& s : kSamples) {
        // info prints a survey's name alone on a line, check prints it followed by a colon. A
        // survey can have more than one such line, as MILLBANK has with its note, and is taken
        // once. Problem lines start with the file name, as in BROKEN.SRV, and do not match.
        if (l == s || l == s + ": clean" || l.rfind(s + ": ", 0) == 0) {
          if (std::find(seen.begin(), seen.end(), s) == seen.end()) seen.push_back(s);
        }
      }
    }
    // The order within a folder is the listing's.
    std::vector<std::string> want = c.surveys;
    std::sort(want.begin(), want.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, want) << r.out;
    // Guards the call of back() on the next line, which needs at least one line.
    ASSERT_FALSE(lines_of(r.out).empty());
    EXPECT_NE(lines_of(r.out).back().find(c.last), std::string::npos) << r.out;
  }

  // A list on standard input, NUL-separated.
  const std::string piped = "cd '" + path("") + "' && printf 'S/WESTLEA\\0S/A27*' | '" +
                            ZET_BINARY_PATH + "' check --from-list - -0 > piped.txt 2>&1";
  // Goes through the shell because run() offers no way to feed standard input. The shell's printf
  // turns \0 into a NUL, and here the last entry ends with the input instead of a NUL of its own.
  const int st = std::system(piped.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << support::read_all(path("piped.txt"));
  EXPECT_NE(support::read_all(path("piped.txt")).find("3 surveys checked: 3 clean"),
            std::string::npos)
      << support::read_all(path("piped.txt"));

  // What the search passes over is listed, counted and fails the run.
  support::write_all(path("S/west.srv"), support::read_all(path("S/WESTLEA.SRV")));
  // Sub-folders are left out, so the damaged sample plays no part: the four surveys in S are
  // clean, and the status of 1 comes from the passed-over west.srv alone.
  Result r = run({"check", "--folder", "S", "--json", "-"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("the name is not NAME.SRV: S/west.srv"), std::string::npos) << r.err;
  const auto summary = nlohmann::json::parse(lines_of(r.out).back());
  EXPECT_EQ(summary["passed_over"], 1);
  EXPECT_EQ(summary["clean"], 4);

  // The extents and heights are the triangle file's header's, the sizes the files'.
  Result i = run({"info", "--folder", "S", "--subfolders", "--json", "-"});
  EXPECT_EQ(i.status, 1) << i.err;  // the damaged sample, and west.srv
  int compared = 0;
  for (const auto& l : lines_of(i.out)) {
    const auto j = nlohmann::json::parse(l);
    // The summary test must come first: the summary has no triangle_layout, and reading a missing
    // key of a const object is undefined. Surveys whose triangle file is in the old layout are
    // skipped, as read_tri_file is used here for the current one.
    if (j.contains("summary") || j["triangle_layout"] != "current") continue;
    const std::string base = path(j["survey"].get<std::string>());
    support::TriFile f;
    ASSERT_TRUE(support::read_tri_file(base + ".TRI", f));
    SCOPED_TRACE(l);
    // The header holds the three minima first and then the three maxima, each in the order x, y,
    // z, so x_min and x_max are ext[0] and ext[3].
    EXPECT_EQ(j["x_min"], f.header.ext[0]);
    EXPECT_EQ(j["y_min"], f.header.ext[1]);
    EXPECT_EQ(j["z_min"], f.header.ext[2]);
    EXPECT_EQ(j["x_max"], f.header.ext[3]);
    EXPECT_EQ(j["y_max"], f.header.ext[4]);
    EXPECT_EQ(j["z_max"], f.header.ext[5]);
    EXPECT_EQ(j["triangle_bytes"], std::filesystem::file_size(base + ".TRI"));
    EXPECT_EQ(j["master_bytes"], std::filesystem::file_size(base + ".SRV"));
    EXPECT_TRUE(j["master_modified"].get<std::string>().ends_with("Z"));
    ++compared;
  }
  // Keeps the test from passing with the loop having skipped every line.
  EXPECT_GE(compared, 3);
  Result t = run({"info", "S/WESTLEA"});
  EXPECT_NE(t.out.find("\n  extents         x "), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("\n  heights         "), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("\n  .SRV            "), std::string::npos) << t.out;
}

// Bytes of a survey's files or name that a terminal would obey are printed as escapes.
TEST_F(Examine, ControlBytesAreEscaped) {
  const std::string dir = folder("E");
  support::MasterFile tagged = master(3.2);
  // This survey has a master file only, and its altered tag is a fault check must report, so the
  // bytes also reach the output through a problem line.
  tagged.header.SRVTAG = "SURV\x1b[31";
  support::write_master(dir + "/TAG.SRV", tagged);
  support::MasterFile titled = master(3.2);
  // The literal is split after \x9b because a hex escape takes as many hex digits as follow:
  // joined, the 2 of "2J" would become part of it. The text mixes a bell, an escape sequence, a C1
  // control in UTF-8, a real letter and a byte that is not valid UTF-8.
  titled.header.HDRTXT =
      "FIELD\x07\x1b]0;owned\x07\xc2\x9b"
      "2J \xc3\xa9T\xff";
  titled.header.HDRTXT.resize(40, ' ');
  write_survey(dir + "/TITLED");
  support::write_master(dir + "/TITLED.SRV", titled);
  // Here the escape byte is in the file name itself, so it reaches the output through the survey's
  // name.
  write_survey(dir + "/N\x1b[2JAME");
  for (const std::string cmd : {"info", "check"}) {
    SCOPED_TRACE(cmd);
    Result r = run({cmd, "E/TAG", "E/TITLED", "--folder", "E"});
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("E/N\\x1b[2JAME"), std::string::npos) << r.out;
    // The JSON output of the same takes every survey, whatever its bytes.
    Result j = run({cmd, "E/TAG", "E/TITLED", "--folder", "E", "--json", "-"});
    const auto objects = lines_of(j.out);
    // The two surveys named are found again by the folder search and reported again: 2 named and 3
    // in the folder make 5, and the summary makes 6 lines.
    ASSERT_EQ(objects.size(), 6u) << j.out << j.err;
    for (const auto& l : objects) {
      // accept() also rejects bytes that are not valid UTF-8, so a raw \xff from the title would
      // fail here.
      EXPECT_TRUE(nlohmann::json::accept(l)) << l;
    }
    EXPECT_EQ(nlohmann::json::parse(objects.back())["surveys"], 5) << j.out;
    if (cmd == "check") {
      EXPECT_NE(r.out.find("found \"SURV\\x1b[31\""), std::string::npos) << r.out;
    } else {
      // A UTF-8 letter is kept; a C1 control and a byte of no character are escaped.
      EXPECT_NE(
          r.out.find("title           FIELD\\x07\\x1b]0;owned\\x07\\xc2\\x9b2J \xc3\xa9T\\xff"),
          std::string::npos)
          << r.out;
    }
  }
}

// A conversion holding a survey is told, and the look leaves the lock to it.
TEST_F(Examine, InfoTellsALockHeldWithoutTakingIt) {
  make_samples();
  std::vector<char> buffer;
  // The lock is taken by the test's own process through the program's transaction class. The
  // object has to live until the end of the test, so that both runs below meet a lock held by
  // another process.
  conversion::SurveyTransaction run_holding(environment::default_env(), buffer);
  ASSERT_EQ(run_holding.lock(path("S/WESTLEA")), 0);
  Result r = run({"info", "S/WESTLEA", "S/A27NORTH"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("S/WESTLEA\n"), std::string::npos);
  EXPECT_NE(r.out.find("  locked          yes, a conversion holds it\n"), std::string::npos)
      << r.out;
  // Exactly one unlocked survey among the two, so the lock on WESTLEA is not reported for its
  // neighbour.
  EXPECT_EQ(count(r.out, "  locked          no\n"), 1) << r.out;  // A27NORTH
  Result c = run({"convert", "S/WESTLEA"});
  EXPECT_EQ(c.status, 1);  // still held by this test, not by the look
}

// check finds a fault planted in each structure it walks: in a survey built with observations,
// set-ups and texts, and in a model the program triangulated.
TEST_F(Examine, CheckFindsAFaultPlantedInEachStructure) {
  // A version 1.07 survey with an old triangle file of many points and a break line, converted
  // by the program: its model is the store's own.
  const std::string dir = folder("P");
  support::Header107 h;
  support::OldMasterFile m107;
  m107.header = support::header_record_107(h);
  m107.first_observation_block = support::kFirstObservationBlock107;
  support::write_old_master(dir + "/MODEL.SRV", m107);
  std::vector<support::OldPoint> pts;
  // Forty points in five rows of eight, nudged off the grid. Point i = 9 is at x = 1000 + 13 +
  // 0.37 * 4 = 1014.48, y = 2000 + 11 + 0 = 2011, height 52. Without the nudges the cells would be
  // upright rectangles, whose four corners share a circle, so that either diagonal would be
  // Delaunay.
  for (int i = 0; i < 40; ++i) {
    pts.push_back({1000.0 + 13.0 * (i % 8) + 0.37 * (i % 5),
                   2000.0 + 11.0 * (i / 8) + 0.5 * (i % 3), 50.0 + i % 7, 0});
  }
  // The links 1-2 and 2-3 are what gives the converted model a linked edge, which the one-sided
  // link case needs.
  ASSERT_TRUE(support::write_old_tri_file(dir + "/MODEL.TRI",
                                          support::make_old_tri(pts, {{1, 2, 5}, {2, 3, 5}})));
  ASSERT_EQ(run({"convert", "P/MODEL"}).status, 0);
  support::TriFile model;
  ASSERT_TRUE(support::read_tri_file(dir + "/MODEL.TRI", model));

  // A 3.20 survey with two set-ups of chains 1-2-3 and 4-5, and two texts.
  support::MasterFile master;
  master.header.NCODES = {0, 0, 0, 2};
  master.header.NSUPS = 2;
  master.header.NOBS = 5;
  // The counts must agree with each other: 3 observations from number 1 and 2 from number 4 make
  // the 5 of NOBS.
  support::SupRaw s1, s2;
  s1.NSOBS = 3;
  s1.IFSTOB = 1;
  s2.NSOBS = 2;
  s2.IFSTOB = 4;
  master.supplementary(1, s1);
  master.supplementary(2, s2);
  for (int MO = 1; MO <= 5; ++MO) {
    support::ObsRaw o;
    o.INDSOB = 64;
    o.NSUP = MO <= 3 ? 1 : 2;
    // Links 1 to 2 to 3 and 4 to 5, with 0 closing a chain. The set-up number stored in an
    // observation must agree with the chain it is in.
    o.NEXTOB = MO == 3 || MO == 5 ? 0 : MO + 1;
    master.observation(MO, o);
  }
  support::TextFile texts;
  texts.texts.resize(2);
  texts.texts[0].lines = {"ONE", "TWO"};
  texts.texts[1].lines = {"THREE"};

  // plant spoils one thing in the copies it is given. The rest must stay consistent, or check
  // would report more than the one problem the loop allows.
  struct Plant {
    const char* name;
    std::function<void(support::MasterFile&, support::TextFile&, support::TriFile&)> plant;
    std::string line;  // a part of the one problem line
  };
  // Reads the observation back, lets f change it and stores it again, so the fields f does not
  // touch keep their values.
  auto obs = [](support::MasterFile& m, int MO, const std::function<void(support::ObsRaw&)>& f) {
    support::ObsRaw o = support::get_observation(m.block(support::section_block(11, MO)),
                                                 support::section_position(11, MO));
    f(o);
    m.observation(MO, o);
  };
  // Triangle t of the model and the index of its first edge between real points with a
  // triangle across it (a link edge when `link`).
  auto find_edge = [](support::TriFile& f, bool link, int& t, int& k) {
    // Triangles are numbered from 1, and twice the point capacity is the upper bound used. Numbers
    // without a block or with their free bit set are not in use. The result is handed back through
    // t and k.
    for (t = 1; t <= 2 * f.header.mxpt; ++t) {
      support::TriSlot s = support::tri_slot(f, t);
      if (s.block == nullptr || ((s.block->free_triangles >> support::tri_triangle_bit(t)) & 1u))
        continue;
      for (k = 0; k < 3; ++k) {
        // Edge k runs from vertex k to the next one, with vertex 2 followed by vertex 0. Vertices
        // that are not above 0 are no real points, so edges touching them are passed over.
        const auto& v = s.block->vx[s.i];
        if (v[k] > 0 && v[(k + 1) % 3] > 0 && s.block->nb[s.i][k] > 0 &&
            (s.block->link[s.i][k] != 0) == link) {
          return;
        }
      }
    }
    FAIL() << "no such edge";
  };
  const std::vector<Plant> plants = {
      {"a header count beyond the file",
       [](support::MasterFile& m, support::TextFile&, support::TriFile&) {
         // The count asks for 135 blocks while the file is held at 112, so the fault lies between
         // header and file length.
         m.header.NOBS = 500;
         m.last_block = 112;
       },
       "S.SRV: header record 1: header counts beyond the file (NOBS 500): expected at least 135 "
       "blocks, found 112 blocks"},
      {"a broken observation chain",
       [&](support::MasterFile& m, support::TextFile&, support::TriFile&) {
         obs(m, 2, [](support::ObsRaw& o) { o.NEXTOB = 9; });
       },
       "S.SRV: observation 2 (block 112, position 1), link 2: observation chain of set-up 1 "
       "broken: expected an observation 1 to 5, found 9"},
      {"a set-up chain fault",
       [](support::MasterFile& m, support::TextFile&, support::TriFile&) {
         // Set-up 2 now starts at observation 2 and follows the chain 2 to 3. That is two
         // observations, as its count says, so the length agrees and the shared observation is
         // what is reported.
         support::SupRaw s = support::get_supplementary(m.block(90), 1);
         s.IFSTOB = 2;
         m.supplementary(2, s);
       },
       "S.SRV: set-up 2 (block 90, position 1): observation in two set-up chains: expected "
       "set-up 1 only, found also set-up 2"},
      {"a text line chain fault",
       [](support::MasterFile&, support::TextFile& t, support::TriFile&) {
         // The first line keeps its text, but its next line is record 40, while the two texts have
         // only three line records between them.
         t.raw_lines[1] = {"ONE", 40};
       },
       "S.TRX: line 1 (block 3, position 0) of text 1, next line TXNXL: line chain of text 1 "
       "broken (2 lines): expected a line record 1 to 3, found 40"},
      {"an asymmetric neighbour",
       [&](support::MasterFile&, support::TextFile&, support::TriFile& f) {
         int t = 0, k = 0;
         find_edge(f, false, t, k);
         support::TriSlot s = support::tri_slot(f, t);
         const int u = s.block->nb[s.i][k];
         support::TriSlot us = support::tri_slot(f, u);
         // Only the entry in u that led back to t is overwritten. The entry in t still names u, so
         // the pair disagrees in one direction.
         us.block->nb[us.i][support::tri_edge_to(f, u, t)] = -199;
       },
       "neighbour does not point back"},
      {"a reversed triangle (the model mirrored)",
       [](support::MasterFile&, support::TextFile&, support::TriFile& f) {
         // Mirrored whole, so that every triangle turns the other way and nothing else breaks;
         // the check reports each reversed triangle, so only the first line is compared.
         for (auto& [r, b] : f.blocks) {
           // Reflects each y about the header's orgy: a point 11 above it lands 11 below. A
           // reflection keeps distances, so the empty-circle property survives and only the
           // turning direction changes.
           for (double& y : b.y) y = 2 * f.header.orgy - y;
         }
       },
       "vertices not clockwise: expected clockwise, found counter-clockwise"},
      {"a wrong point count",
       [](support::MasterFile&, support::TextFile&, support::TriFile& f) { f.header.npt = 41; },
       "S.TRI: header record 1: point count TFNPT: expected 40, found 41"},
      {"a one-sided link",
       [&](support::MasterFile&, support::TextFile&, support::TriFile& f) {
         int t = 0, k = 0;
         find_edge(f, true, t, k);
         support::TriSlot s = support::tri_slot(f, t);
         // Clears the code on t's side only; the triangle across the edge keeps its own.
         s.block->link[s.i][k] = 0;
       },
       "link on one side only: expected the same link code on both sides"},
      {"a non-Delaunay pair away from links",
       [&](support::MasterFile&, support::TextFile&, support::TriFile& f) {
         // The first swap that leaves both triangles clockwise.
         for (int t = 1; t <= 2 * f.header.mxpt; ++t) {
           for (int k = 0; k < 3; ++k) {
             support::TriSlot s = support::tri_slot(f, t);
             if ((s.block->free_triangles >> support::tri_triangle_bit(t)) & 1u) break;
             const int u = s.block->nb[s.i][k];
             // The pair qualifies when there is a triangle across the edge, no link lies on the
             // edge, and the vertices of both triangles are real points. Links are left out
             // because the fault wanted is one away from them.
             bool real = u > 0 && s.block->link[s.i][k] == 0;
             for (int v : s.block->vx[s.i]) real = real && v > 0;
             if (real) {
               support::TriSlot us = support::tri_slot(f, u);
               for (int v : us.block->vx[us.i]) real = real && v > 0;
             }
             if (!real) continue;
             // The swap is tried on a copy, so a rejected one leaves f as it was for the next
             // edge.
             support::TriFile g = f;
             ASSERT_TRUE(support::swap_diagonal(g, t, k));
             auto cw = [&](int n) {
               support::TriSlot x = support::tri_slot(g, n);
               const auto& v = x.block->vx[x.i];
               auto at = [&](int p) {
                 support::TriBlock& b = g.blocks[support::tri_record_of(p, 16)];
                 const int i = support::tri_position_of(p, 16) - 1;
                 return std::pair<double, double>(b.x[i], b.y[i]);
               };
               auto [ax, ay] = at(v[0]);
               auto [bx, by] = at(v[1]);
               auto [cx, cy] = at(v[2]);
               // The cross product of the two sides from the first vertex is negative for a
               // clockwise turn. For (0,0), (0,1), (1,0) it is 0 * 0 - 1 * 1 = -1. Three points in
               // a line give 0 and are refused as well.
               return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax) < 0;
             };
             // Swapping in a pair that does not form a convex quadrilateral turns a triangle over
             // or flattens it, and check would then report its orientation instead of the
             // empty-circle property.
             if (cw(t) && cw(u)) {
               f = g;
               return;
             }
           }
         }
         FAIL() << "no edge to swap";
       },
       "empty-circle property: the other diagonal is the Delaunay one"},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.name);
    // Fresh copies for each case, so that one planted fault does not carry over into the next.
    support::MasterFile m = master;
    support::TextFile t = texts;
    support::TriFile f = model;
    p.plant(m, t, f);
    // The folder is emptied first, so nothing from the case before can influence this check.
    std::filesystem::remove_all(path("Q"));
    const std::string q = folder("Q");
    support::write_master(q + "/S.SRV", m);
    support::write_text_file(q + "/S.TRX", t);
    ASSERT_TRUE(support::write_tri_file(q + "/S.TRI", f));
    Result r = run({"check", "Q/S"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto problems = problem_lines(r.out);
    // Stops here when check found nothing, since problems[0] is read below.
    ASSERT_FALSE(problems.empty()) << r.out;
    // The exemption from the single-problem rule goes by the word "mirrored" in the case's name,
    // so renaming that case would bring the rule back for it.
    if (std::string(p.name).find("mirrored") == std::string::npos) {
      EXPECT_EQ(problems.size(), 1u) << r.out;
    }
    EXPECT_NE(problems[0].find(p.line), std::string::npos) << r.out;
    // The text fits both "1 problem" and "2 problems", so the count printed is compared with the
    // number of problem lines in either form.
    EXPECT_NE(r.out.find(std::to_string(problems.size()) + " problem"), std::string::npos);
  }
  // And the survey without a plant is clean.
  std::filesystem::remove_all(path("Q"));
  // The same three files unspoiled give no problem, which shows that the problems found above come
  // from the plants and not from the way the survey was built.
  const std::string q = folder("Q");
  support::write_master(q + "/S.SRV", master);
  support::write_text_file(q + "/S.TRX", texts);
  ASSERT_TRUE(support::write_tri_file(q + "/S.TRI", model));
  Result r = run({"check", "Q/S"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Q/S: clean\n1 survey checked: 1 clean, 0 with problems (0 in all)\n");
}

}  // namespace
}  // namespace e2e
