/*
 * Builds real folder trees in a temporary folder and checks which surveys the driver's search
 * hands on, in what order, and what it writes into the report. Calls go from the driver through a
 * fault-injecting layer and an aliasing layer down to a test environment over the real one, so one
 * listing or one stat can be made to fail by its number. Each survey found goes to a callback that
 * notes its name, and the tests compare those names, the table's counts and the report lines. The
 * table and the report live as long as the fixture, so the table is cleared before a search and
 * report lines are counted from where they stood. The later tests cover masks, single names and
 * the checks on a folder before it is searched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/paths.h"
#include "driver/driver.h"
#include "driver/parts.h"
#include "driver/test_env.h"
#include "support/fault_env.h"
#include "support/forwarding_env.h"
#include "support/temp_dir.h"

namespace {

using driver::Driver;
using driver::NameKind;
using driver_test::TestEnv;
using environment::FsKind;
using support::read_all;
using support::TempDir;
using support::write_all;

// Shows one folder entry as another folder, as a folder mounted inside the tree shows it: the
// entry named `name` answers with the device and inode of the folder at `as`.
class AliasEnv final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  // While `name` is empty no entry is changed, so tests that leave both fields alone see the tree
  // as it is.
  std::string name, as;

  // Asks the layer below first and replaces only the device and inode of a successful answer. The
  // match is on the entry name alone, whatever folder `dfd` stands for, so a test using this must
  // not have a second entry of the same name elsewhere in its tree.
  int stat_at(int dfd, const std::string& n, environment::FileInfo& info) override {
    int r = base_.stat_at(dfd, n, info);
    environment::FileInfo other;
    // If the folder at `as` cannot be read, the entry keeps its own identity and the call still
    // succeeds.
    if (r == 0 && !name.empty() && n == name && base_.stat(as, other) == 0) {
      info.device = other.device;
      info.inode = other.inode;
    }
    return r;
  }
};

// A report line of the search.
std::string line(std::string_view text, const std::string& path) {
  // The leading blank and the single blanks between are part of the expected line, since the tests
  // compare whole lines for equality.
  return " " + std::string(text) + " " + path;
}

// Gives each test its own tree, driver and report. The members are constructed from the ones
// declared above them, so their order must be kept.
class SearchTest : public ::testing::Test {
 protected:
  SearchTest() {
    // The search writes what it cannot take into the report.
    ::mkdir(tmp.file("work").c_str(), 0755);
    // This has to be set before the call below, which starts the report that `lines` reads back
    // through `drv.work_file()`.
    plain.tmpdir = tmp.file("work");
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(drv.BAPHED(0), 0);
  }

  TempDir tmp;
  // The layers stack as `env` over `alias` over `plain` over the default environment. Tests set
  // the drive kind on `plain`, an entry's identity on `alias`, and faults and write permission on
  // `env`.
  TestEnv plain{environment::default_env()};
  AliasEnv alias{plain};
  support::FaultEnv env{alias};
  environment::FileLayer files{env};
  environment::System sys{env, files};
  driver_test::DriverParts parts{env, files, sys, tmp.file("parts")};
  Driver drv{parts.run()};

  std::vector<std::string> converted;
  std::vector<int> pending;  // NFLDR while each survey was converted
  // Returning 0 lets the search go on. The table is read during the call, so `pending` shows the
  // folders still waiting at that moment and not the count after the walk.
  driver::ConvertSurvey record = [this](const std::string& base) {
    converted.push_back(base);
    pending.push_back(drv.table().NFLDR);
    return 0;
  };

  // The parent must exist already, since mkdir makes one level only. EXPECT is used because a
  // fatal assertion needs a function that returns void.
  std::string dir(const std::string& rel) {
    std::string p = tmp.file(rel);
    EXPECT_EQ(::mkdir(p.c_str(), 0755), 0) << p;
    return p;
  }
  // Only the name matters to these tests: `record` notes the base name and never opens the file,
  // so every file gets the same contents.
  std::string survey(const std::string& rel) {
    std::string p = tmp.file(rel);
    write_all(p, "survey");
    return p;
  }
  // The target is stored as written and need not exist. A relative target such as ".." is resolved
  // from the folder holding the link, not from the current folder.
  std::string link(const std::string& target, const std::string& rel) {
    std::string p = tmp.file(rel);
    EXPECT_EQ(::symlink(target.c_str(), p.c_str()), 0) << p;
    return p;
  }
  // Clears the table but neither `converted`, `pending` nor the report. A test that walks twice
  // must clear the vectors itself and compare only the report lines added since.
  int walk(const std::string& folder, bool subfolders) {
    drv.clear_survey_table();
    return drv.walk_folder(folder, subfolders, record);
  }
  // The report's lines after its page header.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_all(drv.work_file()));
    int n = 0;
    for (std::string l; std::getline(in, l);) {
      // The page header takes four lines, so the fifth line of the file is the first one returned.
      // A header of another length would shift every comparison of lines.
      if (++n > 4) out.push_back(l);
    }
    return out;
  }
};

// The files are found as A, B, C and taken from the end of the table. Once all are converted the
// table is empty again: ISRVLO stands one past the last entry and NFLDR at 0.
TEST_F(SearchTest, FolderSurveysAreConvertedLastFoundFirst) {
  std::string x = dir("X");
  survey("X/A.SRV");
  survey("X/B.SRV");
  survey("X/C.SRV");
  EXPECT_EQ(walk(x, false), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/C", x + "/B", x + "/A"}));
  EXPECT_EQ(drv.table().ISRVLO, driver::kTableSize + 1);
  EXPECT_EQ(drv.table().NFLDR, 0);
}

// X puts P and Q on the table, so A is converted with 2 waiting. Taking Q leaves 1, its sub-folder
// R makes it 2 again for Q1, R1 then sees 1, and P1 sees 0.
TEST_F(SearchTest, WalkIsDepthFirstWithTheLastSubFolderFirst) {
  std::string x = dir("X");
  dir("X/P");
  dir("X/Q");
  dir("X/Q/R");
  survey("X/A.SRV");
  survey("X/P/P1.SRV");
  survey("X/Q/Q1.SRV");
  survey("X/Q/R/R1.SRV");

  EXPECT_EQ(walk(x, true), driver::kSearchDone);
  EXPECT_EQ(converted,
            (std::vector<std::string>{x + "/A", x + "/Q/Q1", x + "/Q/R/R1", x + "/P/P1"}));
  // X's surveys are converted while P and Q wait; Q's while R and P wait.
  EXPECT_EQ(pending, (std::vector<int>{2, 2, 1, 0}));
  EXPECT_EQ(drv.table().NFLDR, 0);

  converted.clear();
  pending.clear();
  // The trailing slash must not be doubled: the survey is still x + "/A" and not x + "//A".
  EXPECT_EQ(walk(x + "/", false), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/A"}));
  EXPECT_EQ(pending, (std::vector<int>{0}));  // sub-folders are not even counted
}

// Each name but WESTLEA.SRV breaks one rule: another extension or none, a second dot, lower-case
// letters in the extension, a leading dot, or no write permission. All are left out of the same
// walk, so one wrongly taken shows up in `converted`.
TEST_F(SearchTest, OnlyWritableVisibleMastersWithExtensionSrvAreSurveys) {
  std::string x = dir("X");
  survey("X/WESTLEA.SRV");
  for (const char* name : {"WESTLEA.SRV.BAK", "A.B.SRV", "westlea.srv", "EAST.Srv", "NOEXT", "SRV",
                           ".HIDDEN.SRV", "READONLY.SRV"})
    survey(std::string("X/") + name);
  ASSERT_EQ(env.set_writable(x + "/READONLY.SRV", false), 0);
  dir("X/FOLDER.SRV");  // a folder is never a master file
  EXPECT_EQ(walk(x, false), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/WESTLEA"}));
}

TEST_F(SearchTest, SurveyRecognitionLooksOnlyAtTheLastNamePart) {
  struct Case {
    const char* found;
    // The same name that passes with 0 is refused with each of 1, 2, 4 and 32. The remaining cases
    // keep this at 0 and vary the name: a dot in a folder's name does no harm, and a folder ending
    // in .SRV does not make its entry a survey.
    int attr;
    bool survey;
  } cases[] = {
      {"d/WESTLEA.SRV", 0, true},  {"WESTLEA.SRV", 0, true},     {"OLD.DIR/WESTLEA.SRV", 0, true},
      {"d.SRV/WESTLEA", 0, false}, {"d/WESTLEA.SRV", 1, false},  {"d/WESTLEA.SRV", 2, false},
      {"d/WESTLEA.SRV", 4, false}, {"d/WESTLEA.SRV", 32, false}, {"d/A.B.SRV", 0, false},
      {"d/.", 0, false},           {"d/A.SRV ", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(driver::is_survey_entry(c.found, c.attr), c.survey) << c.found << " " << c.attr;
}

// A look writes nothing: with the looking option, read-only surveys and folders are taken and
// a path longer than a name field is not held against them; hidden ones are still not.
TEST_F(SearchTest, ALookTakesReadOnlySurveysAndFoldersAndLongPaths) {
  std::string x = dir("X");
  survey("X/A.SRV");
  survey("X/RO.SRV");
  ASSERT_EQ(env.set_writable(x + "/RO.SRV", false), 0);
  dir("X/RO");
  survey("X/RO/B.SRV");
  ASSERT_EQ(env.set_writable(x + "/RO", false), 0);
  dir("X/.H");
  survey("X/.H/C.SRV");
  const std::string name(common::kNameLength, 'L');
  std::string deep = "X";
  // Adds parts of 61 characters, slash included, until the whole path is at least ten characters
  // past a name field. Each single part stays short enough for the file system, so only the total
  // length is put to the test.
  while (deep.size() + tmp.file("").size() < common::kNameLength + 10)
    deep += "/" + name.substr(0, 60);
  ASSERT_TRUE(std::filesystem::create_directories(tmp.file(deep)));
  survey(deep + "/D.SRV");
  std::vector<std::string> passed;
  drv.set_search_options(Driver::SearchOptions{
      .unbounded = true,
      .report_lines = false,
      .passed_over = [&](std::string_view reason,
                         const std::string& path) { passed.push_back(std::string(reason) + path); },
      .looking = true});
  EXPECT_EQ(walk(x, true), driver::kSearchDone);
  std::vector<std::string> want = {tmp.file(deep) + "/D", x + "/A", x + "/RO", x + "/RO/B"};
  // Both lists are sorted because this test is about which surveys are taken, not about their
  // order.
  std::sort(want.begin(), want.end());
  std::sort(converted.begin(), converted.end());
  EXPECT_EQ(converted, want);
  // The hidden folder .H is left out without a call here, so an empty list also shows that hidden
  // entries are skipped without a word.
  EXPECT_TRUE(passed.empty()) << testing::PrintToString(passed);
}

// A folder larger than what the search holds is listed again batch by batch: what is converted,
// passed over and reported, and in which order, is the same whatever the batch.
TEST_F(SearchTest, AFolderLargerThanWhatIsHeldIsTakenInTheSameOrder) {
  const std::string x = dir("X");
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G"})
    survey("X/" + std::string(name) + ".SRV");
  survey("X/c.srv");
  survey("X/DD.SRV");
  ASSERT_EQ(env.set_writable(x + "/DD.SRV", false), 0);
  survey("X/NOTES.TXT");
  dir("X/P");
  survey("X/P/P1.SRV");
  survey("X/P/P2.SRV");
  dir("X/Q");
  survey("X/Q/Q1.SRV");
  dir("X/ER");
  ASSERT_EQ(env.set_writable(x + "/ER", false), 0);
  link(x + "/P", "X/LP");
  std::vector<std::string> passed;
  // Runs the same walk with a given number of entries held at once. The callback refers to
  // `passed`, which must therefore outlive every walk made with these options.
  const auto search = [&](std::size_t held) {
    converted.clear();
    passed.clear();
    drv.set_search_options(
        Driver::SearchOptions{.unbounded = true,
                              .passed_over =
                                  [&](std::string_view reason, const std::string& path) {
                                    passed.push_back(path + " " + std::string(reason));
                                  },
                              .held = held});
    return walk(x, true);
  };
  // The run with the usual size sets the standard. It is also compared with a written-out list, so
  // that an error common to all sizes is not missed.
  ASSERT_EQ(search(driver::kHeldEntries), driver::kSearchDone);
  const std::vector<std::string> want = {x + "/G", x + "/F", x + "/E",    x + "/D",    x + "/C",
                                         x + "/B", x + "/A", x + "/Q/Q1", x + "/P/P2", x + "/P/P1"};
  ASSERT_EQ(converted, want);
  // The sub-folders passed over come before the files passed over, although DD.SRV sorts before ER
  // by name. NOTES.TXT does not appear, since it is no survey under any spelling.
  const std::vector<std::string> want_passed = {
      x + "/ER " + std::string(driver::kReadOnlyFolderText),
      x + "/LP " + std::string(driver::kLinkedFolderText),
      x + "/DD.SRV " + std::string(driver::kReadOnlySurveyText),
      x + "/c.srv " + std::string(driver::kSurveyNameText)};
  ASSERT_EQ(passed, want_passed);
  // X holds seven convertible surveys, so sizes 1 to 5 need several batches for them, while 8
  // holds them all at once.
  for (std::size_t held : {1, 2, 3, 5, 8}) {
    const auto report = lines();
    EXPECT_EQ(search(held), driver::kSearchDone) << held;
    EXPECT_EQ(converted, want) << held;
    EXPECT_EQ(passed, want_passed) << held;
    const auto now = lines();
    // The report keeps the lines of earlier runs, so only those after the old count are compared.
    // Of the four entries passed over, just the linked folder gets a report line; the other three
    // go to the callback alone.
    EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<long>(report.size()), now.end()),
              std::vector<std::string>{line(driver::kLinkedFolderText, x + "/LP")})
        << held;
  }
  // A stop in the middle of the batches ends the request there.
  int left = 4;
  converted.clear();
  drv.set_search_options(Driver::SearchOptions{
      .unbounded = true, .report_lines = true, .passed_over = {}, .looking = false, .held = 2});
  drv.clear_survey_table();
  EXPECT_EQ(drv.walk_folder(x, true,
                            [&](const std::string& base) {
                              converted.push_back(base);
                              return --left == 0 ? driver::kConvertStop : driver::kConvertNext;
                            }),
            driver::kSearchStopped);
  EXPECT_EQ(converted, std::vector<std::string>(want.begin(), want.begin() + 4));

  // A listing that fails at any round leaves out, with the folder's line, every survey of the
  // folder not converted yet (all of them, unless it failed between two batches of surveys)
  // and nothing of the other folders.
  drv.set_search_options(Driver::SearchOptions{
      .unbounded = true, .report_lines = true, .passed_over = {}, .looking = false, .held = 2});
  env.reset_counts();
  ASSERT_EQ(walk(x, true), driver::kSearchDone);
  // A clean run gives the number of listings, and the loop below then fails each of them in turn.
  // More than six for three folders proves that X really was listed again.
  const int rounds = env.lists();
  EXPECT_GT(rounds, 6);
  for (int n = 1; n <= rounds; ++n) {
    converted.clear();
    const std::size_t before = lines().size();
    // The count has to start afresh for every run, because `n` is the number of a listing within
    // one walk.
    env.reset_counts();
    env.fail_list_at(n);
    EXPECT_EQ(walk(x, true), driver::kSearchDone) << n;
    const auto now = lines();
    // More than one line may be new, since the linked folder can be reported before the listing
    // fails. The failed folder's line must be the last.
    ASSERT_GT(now.size(), before) << n;
    const std::string head = " " + std::string(driver::kUnreadableFolderText) + " ";
    ASSERT_EQ(now.back().rfind(head, 0), 0u) << n << now.back();
    const std::string folder = now.back().substr(head.size());
    // Counts what the failed folder gave before the failure. The expected list then takes that
    // many of its surveys from the front of its order: with 2 kept in X these are G and F, so a
    // survey converted out of turn is noticed.
    std::size_t kept = 0;
    for (const auto& base : converted) kept += common::folder_of(base) == folder ? 1 : 0;
    std::vector<std::string> expected;
    for (const auto& base : want) {
      if (common::folder_of(base) != folder) {
        expected.push_back(base);
      } else if (kept > 0) {
        expected.push_back(base);
        --kept;
      }
    }
    // A failure in P or Q can be checked exactly, because X was finished by then and all its
    // sub-folders were known.
    if (folder != x) {
      EXPECT_EQ(converted, expected) << n;
    } else {
      // X's sub-folders pushed before its listing failed are searched; the others are not.
      for (const auto& base : converted) {
        EXPECT_NE(std::find(expected.begin(), expected.end(), base), expected.end()) << n;
      }
    }
  }
  env.fail_list_at(0);

  // A survey judged in an earlier round that cannot be read when its turn comes is left with
  // a word, not silently: here A, the last of X, whose second look follows B's conversion.
  int after_b = 0;
  // Walks X alone with the batch size of 2 still in force. With `fail` at 0 no stat fails, and the
  // run only measures how many stats were made by the time B is converted.
  const auto held_two = [&](int fail) {
    converted.clear();
    env.reset_counts();
    if (fail != 0) env.fail_stat_at(fail);
    drv.clear_survey_table();
    return drv.walk_folder(x, false, [&](const std::string& base) {
      converted.push_back(base);
      if (base == x + "/B") after_b = env.stats();
      return driver::kConvertNext;
    });
  };
  ASSERT_EQ(held_two(0), driver::kSearchDone);
  ASSERT_EQ(converted.back(), x + "/A");
  const std::size_t before = lines().size();
  // The argument is worked out before the call, so it uses the count from the clean run. The next
  // stat after B's conversion is the second look at A, and it is the one that fails.
  EXPECT_EQ(held_two(after_b + 1), driver::kSearchDone);
  // The first six of the expected list are G down to B; only A is missing.
  EXPECT_EQ(converted, std::vector<std::string>(want.begin(), want.begin() + 6));
  const auto now = lines();
  // Exactly one line is added: without sub-folders the linked folder LP gives none.
  ASSERT_EQ(now.size(), before + 1);
  EXPECT_EQ(now.back(), line(driver::kUnreadableSurveyText, x + "/A.SRV"));
}

// The single 0 in `pending` shows that neither folder was put on the table when A was converted,
// which is stronger than their surveys merely being absent.
TEST_F(SearchTest, HiddenAndReadOnlyFoldersAreNeitherEnteredNorCounted) {
  std::string x = dir("X");
  survey("X/A.SRV");
  // A conversion's staging folder beside the survey, holding its copy.
  dir("X/.A.zetstage");
  survey("X/.A.zetstage/A.SRV");
  dir("X/RO");
  survey("X/RO/B.SRV");
  ASSERT_EQ(env.set_writable(x + "/RO", false), 0);

  EXPECT_EQ(walk(x, true), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/A"}));
  EXPECT_EQ(pending, (std::vector<int>{0}));
  EXPECT_TRUE(lines().empty());  // passed over silently
}

// The table has 2000 entries. With LAST.SRV there are 2001, and because a folder's surveys are all
// collected before the first is converted, none of them is converted.
TEST_F(SearchTest, TwoThousandSurveysFitAndOneMoreEndsTheRequest) {
  std::string x = dir("X");
  for (int i = 0; i < driver::kTableSize; ++i) survey("X/S" + std::to_string(i) + ".SRV");
  EXPECT_EQ(walk(x, true), driver::kSearchDone);
  EXPECT_EQ(converted.size(), 2000u);

  converted.clear();
  survey("X/LAST.SRV");
  EXPECT_EQ(walk(x, true), driver::kSearchTooMany);
  EXPECT_TRUE(converted.empty());
  // The folder count and the lowest survey entry share one table, and must not have met or crossed
  // even after the overflow.
  EXPECT_LT(drv.table().NFLDR, drv.table().ISRVLO);
}

// X is finished before S is opened, so A is already converted when S turns out to be too large.
// The result tells of the overflow but takes nothing back.
TEST_F(SearchTest, PendingFoldersCountAgainstTheTableAndFinishedFoldersStayConverted) {
  std::string x = dir("X");
  survey("X/A.SRV");
  dir("X/S");
  dir("X/S/T");  // pending while S's surveys are collected: 1 + 2000 entries
  for (int i = 0; i < driver::kTableSize; ++i) survey("X/S/S" + std::to_string(i) + ".SRV");

  EXPECT_EQ(walk(x, true), driver::kSearchTooMany);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/A"}));

  // Without sub-folders S is not looked at.
  converted.clear();
  EXPECT_EQ(walk(x, false), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/A"}));
}

TEST_F(SearchTest, TwoThousandPendingFoldersFitAndOneMoreEntryEndsTheRequest) {
  std::string x = dir("X");
  for (int i = 0; i < driver::kTableSize; ++i) dir("X/F" + std::to_string(i));
  // The folders are empty, so this shows only that 2000 waiting folders fit and that each can be
  // taken off again.
  EXPECT_EQ(walk(x, true), driver::kSearchDone);

  // One survey beside them, or one folder more, is the 2001st entry.
  std::string a = survey("X/A.SRV");
  EXPECT_EQ(walk(x, true), driver::kSearchTooMany);
  EXPECT_TRUE(converted.empty());
  ASSERT_EQ(::unlink(a.c_str()), 0);
  dir("X/LAST");
  EXPECT_EQ(walk(x, true), driver::kSearchTooMany);
  // The table is filled to its last entry and the one folder too many is not counted.
  EXPECT_EQ(drv.table().NFLDR, driver::kTableSize);
}

// B comes first and its callback returns 7, so A and the sub-folder P are never handed on.
TEST_F(SearchTest, ConvertCanStopTheRequest) {
  std::string x = dir("X");
  dir("X/P");
  survey("X/A.SRV");
  survey("X/B.SRV");
  survey("X/P/C.SRV");
  drv.clear_survey_table();
  int calls = 0;
  EXPECT_EQ(drv.walk_folder(x, true, [&](const std::string&) { return ++calls == 1 ? 7 : 0; }),
            driver::kSearchStopped);
  EXPECT_EQ(calls, 1);
  // A was still waiting when the stop came, yet the surveys' part of the table is left empty.
  EXPECT_EQ(drv.table().ISRVLO, driver::kTableSize + 1);
}

// ---- Trees the walk must end in ----

TEST_F(SearchTest, TreeDeeperThanANameFieldEndsWithEachFolderListedOnce) {
  // A chain of folders X/D.../D.../... reaching well past 252 characters, a survey in each, and
  // in X a survey whose own name takes its path past the limit.
  const std::string x = dir("X");
  // The name itself is 244 characters and legal for the file system; it is the path in front that
  // takes it past the limit. The .TXT file of the same length must give no line, because only
  // surveys are reported as too long.
  const std::string long_survey = x + "/" + std::string(240, 'L') + ".SRV";
  write_all(long_survey, "survey");
  write_all(x + "/" + std::string(240, 'L') + ".TXT", "not a survey");
  std::vector<std::string> chain = {x};
  // Each step adds 61 characters. Going 120 past the limit leaves at least one folder below the
  // first one that is too long, and that deeper folder must be neither listed nor reported.
  while (chain.back().size() <= common::kNameLength + 120) {
    chain.push_back(chain.back() + "/D" + std::string(59, 'd'));
    ASSERT_EQ(::mkdir(chain.back().c_str(), 0755), 0);
  }
  // The surveys are written after the whole chain exists, one in every folder, including those the
  // walk must not reach.
  for (const auto& f : chain) write_all(f + "/S.SRV", "survey");

  std::vector<std::string> expected,
      expected_lines = {line(driver::kSurveyTooLongText, long_survey)};
  int listed = 0;
  for (std::size_t i = 0; i < chain.size() && chain[i].size() <= common::kNameLength; ++i) {
    ++listed;
    // Reading the next element is within bounds: the last folder is over the limit, so the loop
    // ends before reaching it. The folder's line is expected before the line for this folder's own
    // survey, as sub-folders are judged first.
    if (chain[i + 1].size() > common::kNameLength)
      expected_lines.push_back(line(driver::kFolderTooLongText, chain[i + 1]));
    const std::string master = chain[i] + "/S.SRV";
    // The survey adds 6 characters to its folder. At a limit of 252, a folder of 250 characters is
    // still listed, but its survey would take 256 and is reported instead.
    if (master.size() <= common::kNameLength) {
      expected.push_back(chain[i] + "/S");
    } else {
      expected_lines.push_back(line(driver::kSurveyTooLongText, master));
    }
  }

  env.reset_counts();
  EXPECT_EQ(walk(x, true), driver::kSearchDone);
  EXPECT_EQ(converted, expected);
  // Equality matters here: one listing more would mean that a folder past the limit was opened, or
  // that one was opened twice.
  EXPECT_EQ(env.lists(), listed);
  EXPECT_EQ(lines(), expected_lines);
  // The 4 is the ".SRV" that the base name no longer carries.
  for (const auto& base : converted) EXPECT_LE(base.size() + 4, common::kNameLength);
}

TEST_F(SearchTest, LinksAreNeverFollowedAndAFolderTheyLeadToIsReported) {
  // Each case: a fresh X with the survey S and a real sub-folder A holding T; `plant` adds the
  // links; then the surveys converted and the report lines.
  const std::string outside = dir("OUT");
  survey("OUT/O.SRV");
  const std::string read_only = dir("RO");
  ASSERT_EQ(env.set_writable(read_only, false), 0);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // target, name under X
    std::vector<std::string> converted;                      // under X
    // Empty where the link is hidden, leads to a read-only folder, leads nowhere or leads to a
    // file: such links are passed over, or taken as a survey, without a line.
    std::vector<std::string> linked;                         // names under X given a line
  } cases[] = {
      {"a loop up to X", {{"..", "A/loop"}}, {"S", "A/T"}, {"A/loop"}},
      {"a loop to itself", {{".", "self"}}, {"S", "A/T"}, {"self"}},
      {"a folder outside", {{outside, "out"}}, {"S", "A/T"}, {"out"}},
      {"a folder inside", {{"A", "in"}}, {"S", "A/T"}, {"in"}},
      {"a read-only folder", {{read_only, "ro"}}, {"S", "A/T"}, {}},
      {"a hidden link", {{outside, ".out"}}, {"S", "A/T"}, {}},
      {"nothing", {{tmp.file("NOWHERE"), "gone"}}, {"S", "A/T"}, {}},
      // A master file through a link is handed on, as the conversion judges survey files.
      {"a master file", {{outside + "/O.SRV", "L.SRV"}}, {"S", "L", "A/T"}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own root, C1, C2 and so on, so the links of one case cannot be met in the
    // next.
    const std::string root = "C" + std::to_string(++n);
    dir(root);
    const std::string x = dir(root + "/X");
    dir(root + "/X/A");
    survey(root + "/X/S.SRV");
    survey(root + "/X/A/T.SRV");
    for (const auto& [target, name] : c.links) link(target, root + "/X/" + name);

    converted.clear();
    const std::size_t before = lines().size();
    env.reset_counts();
    EXPECT_EQ(walk(x, true), driver::kSearchDone) << c.what;
    std::vector<std::string> want, want_lines;
    for (const auto& s : c.converted) want.push_back(x + "/" + s);
    for (const auto& l : c.linked)
      want_lines.push_back(line(driver::kLinkedFolderText, x + "/" + l));
    // The surveys of a folder go last found first.
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      // Surveys of X come before those of its sub-folder A, and within one folder the higher name
      // comes first. For the case with a link to a master file this gives S, L, A/T.
      const bool sa = a.find("/A/") != std::string::npos, sb = b.find("/A/") != std::string::npos;
      return sa != sb ? sb : a > b;
    });
    EXPECT_EQ(converted, want) << c.what;
    EXPECT_EQ(env.lists(), 2) << c.what;  // X and A, once each
    const auto all = lines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              want_lines)
        << c.what;

    // Without sub-folders, links to folders are no concern of the request.
    converted.clear();
    EXPECT_EQ(walk(x, false), driver::kSearchDone) << c.what;
    // The count is compared with the one after the first walk, so the second walk must not add a
    // line even where the first one reported a link.
    EXPECT_EQ(lines().size(), all.size()) << c.what;
  }
}

TEST_F(SearchTest, AFolderReachedASecondWayIsNotSearchedAgain) {
  // Q shows itself as X, as X mounted on X/Q would.
  const std::string x = dir("X");
  dir("X/P");
  dir("X/Q");
  survey("X/S.SRV");
  survey("X/P/P1.SRV");
  survey("X/Q/Q1.SRV");
  // Set only after the tree is built. From here Q answers with X's device and inode, which is how
  // the walk can tell that it has been there already.
  alias.name = "Q";
  alias.as = x;
  env.reset_counts();
  EXPECT_EQ(walk(x, true), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/S", x + "/P/P1"}));
  // X and P are listed; Q is recognised before it is opened, so Q1 is not converted although it
  // exists.
  EXPECT_EQ(env.lists(), 2);
  EXPECT_EQ(lines(), (std::vector<std::string>{line(driver::kSearchedFolderText, x + "/Q")}));
}

// Both folders are already on the table when S is converted, so the walk must look at them again
// when their turn comes instead of trusting what it found earlier.
TEST_F(SearchTest, AFolderThatChangedSinceItWasFoundIsNotSearched) {
  // While X's survey is converted, P (found, not yet searched) is replaced by a link out of X,
  // and R is removed.
  const std::string x = dir("X");
  dir("X/P");
  dir("X/R");
  survey("X/S.SRV");
  survey("X/P/P1.SRV");
  survey("X/R/R1.SRV");
  dir("OUT");
  survey("OUT/O.SRV");
  drv.clear_survey_table();
  EXPECT_EQ(drv.walk_folder(x, true,
                            [&](const std::string& base) {
                              converted.push_back(base);
                              if (base == x + "/S") {
                                // P is moved out of X and a link takes its name, so the path still
                                // leads to a folder, but not to the one that was found.
                                EXPECT_EQ(::rename((x + "/P").c_str(), tmp.file("P.OLD").c_str()),
                                          0);
                                link(tmp.file("OUT"), "X/P");
                                EXPECT_EQ(::unlink((x + "/R/R1.SRV").c_str()), 0);
                                EXPECT_EQ(::rmdir((x + "/R").c_str()), 0);
                              }
                              return 0;
                            }),
            driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/S"}));
  // A folder that is gone holds no survey; one that leads elsewhere is reported.
  EXPECT_EQ(lines(), (std::vector<std::string>{line(driver::kChangedFolderText, x + "/P")}));
}

TEST_F(SearchTest, EveryFailedStatOrListingIsReportedAndLeavesOutOnlyWhatItConcerns) {
  const std::string x = dir("X");
  dir("X/P");
  dir("X/P/PP");
  dir("X/Q");
  survey("X/S.SRV");
  survey("X/NOTES.TXT");
  survey("X/P/P1.SRV");
  survey("X/P/PP/PP1.SRV");
  survey("X/Q/Q1.SRV");
  survey("X/Q/Q2.SRV");
  env.reset_counts();
  ASSERT_EQ(walk(x, true), driver::kSearchDone);
  const std::vector<std::string> all = converted;
  ASSERT_EQ(all.size(), 5u);
  ASSERT_TRUE(lines().empty());
  // The clean run gives the number of stats and listings, so the loops below reach every one of
  // them without the numbers being written down here. The four listings are X, P, PP and Q.
  const int stats = env.stats(), lists = env.lists();
  EXPECT_EQ(lists, 4);

  for (bool listing : {false, true}) {
    for (int n = 1; n <= (listing ? lists : stats); ++n) {
      const std::string fault = (listing ? "listing " : "stat ") + std::to_string(n);
      converted.clear();
      const std::size_t before = lines().size();
      env.reset_counts();
      if (listing) {
        env.fail_list_at(n);
      } else {
        env.fail_stat_at(n);
      }
      EXPECT_EQ(walk(x, true), driver::kSearchDone) << fault;
      const auto now = lines();
      // One fault gives exactly one line. None would mean that surveys were lost silently, and two
      // that one fault was reported twice.
      ASSERT_EQ(now.size(), before + 1) << fault;
      const std::string& l = now.back();
      std::string path;
      // The path is taken from whichever of the two texts begins the line; a line with any other
      // text leaves it empty and fails the check below.
      for (std::string_view text : {driver::kUnreadableFolderText, driver::kUnreadableSurveyText}) {
        const std::string head = " " + std::string(text) + " ";
        if (l.compare(0, head.size(), head) == 0) path = l.substr(head.size());
      }
      ASSERT_FALSE(path.empty()) << fault << ": " << l;
      // What was converted is what the whole walk converts, in its order, less the folder or
      // survey the line names.
      std::vector<std::string> want;
      for (const auto& s : all) {
        // For a folder, everything below it is dropped: a failure at P removes both P1 and PP1,
        // one at X removes all. For a survey the path has its extension, so .SRV is added before
        // comparing. The slash keeps P from matching another name that merely begins with P.
        if (s.rfind(path + "/", 0) != 0 && s + ".SRV" != path) want.push_back(s);
      }
      // The named path must cost at least one survey, so a fault must not be laid on something
      // like NOTES.TXT, which holds none.
      EXPECT_LT(want.size(), all.size()) << fault << ": " << l;
      EXPECT_EQ(converted, want) << fault;
    }
  }
}

// Both files match the mask. The longer one does not fit a name field, so it is reported under its
// full path and not handed on under a shortened one.
TEST_F(SearchTest, MaskSearchReportsAFolderThatCannotBeReadAndNeverCutsAPath) {
  const std::string x = dir("X");
  survey("X/A1.SRV");
  const std::string long_name = x + "/A" + std::string(240, 'x') + ".SRV";
  write_all(long_name, "survey");

  drv.clear_survey_table();
  EXPECT_EQ(drv.search_mask(x + "/A*.*", record), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/A1"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{line(driver::kSurveyTooLongText, long_name)}));

  converted.clear();
  env.reset_counts();
  env.fail_list_at(1);
  drv.clear_survey_table();
  EXPECT_EQ(drv.search_mask(x + "/A*.*", record), driver::kSearchDone);
  EXPECT_TRUE(converted.empty());
  // The line names the folder that could not be listed, without the mask.
  EXPECT_EQ(lines().back(), line(driver::kUnreadableFolderText, x));

  // A mask in a folder that does not exist finds nothing, and says nothing.
  const std::size_t before = lines().size();
  drv.clear_survey_table();
  EXPECT_EQ(drv.search_mask(x + "/NOWHERE/A*.*", record), driver::kSearchDone);
  EXPECT_EQ(lines().size(), before);
}

TEST_F(SearchTest, ALineThatCannotBeWrittenStopsTheRequest) {
  const std::string x = dir("X");
  dir("X/P");
  survey("X/S.SRV");
  dir("OUT");
  link(tmp.file("OUT"), "X/A");  // a line before P and S
  // With the report file closed, the line for the linked folder cannot be written. That line is
  // due before X's surveys are converted, so the request stops with S found but not handed on.
  ASSERT_EQ(files.close(Driver::RPTCH), 0);
  EXPECT_EQ(walk(x, true), driver::kSearchStopped);
  EXPECT_TRUE(converted.empty());
}

// In the mask cases the result is the text up to its first star followed by ".*", so "A27*.SRV"
// becomes "A27*.*" and "A27.*" becomes "A27.*.*". A question mark makes no mask. Trailing blanks
// and a closing NUL are dropped, ".SRV" is removed only in capitals, and ".ZET" is recognised in
// either case but kept in the name.
TEST(RequestName, MasksAreCompletedAndOtherNamesNameOneSurvey) {
  struct Case {
    std::string text;
    NameKind kind;
    std::string name;
  } cases[] = {
      {"A27*", NameKind::kMask, "A27*.*"},
      {"A27*.", NameKind::kMask, "A27*.*"},
      {"A27*.*", NameKind::kMask, "A27*.*"},
      {"A27*.SRV", NameKind::kMask, "A27*.*"},
      {"A27.*", NameKind::kMask, "A27.*.*"},
      {"*", NameKind::kMask, "*.*"},
      {"/srv/data/A27*", NameKind::kMask, "/srv/data/A27*.*"},
      {"A27?", NameKind::kSurvey, "A27?"},
      {"WESTLEA", NameKind::kSurvey, "WESTLEA"},
      {"WESTLEA.SRV", NameKind::kSurvey, "WESTLEA"},
      {"westlea.srv", NameKind::kSurvey, "westlea.srv"},
      {"/srv/WESTLEA.SRV   ", NameKind::kSurvey, "/srv/WESTLEA"},
      {common::pad("/srv/WESTLEA.SRV", 251) + '\0', NameKind::kSurvey, "/srv/WESTLEA"},
      {"", NameKind::kSurvey, ""},
      {"WESTLEA.ZET", NameKind::kConverted, "WESTLEA.ZET"},
      {"westlea.zet", NameKind::kConverted, "westlea.zet"},
  };
  for (const auto& c : cases) {
    std::string n;
    EXPECT_EQ(driver::request_name(c.text, n), c.kind) << c.text;
    EXPECT_EQ(n, c.name) << c.text;
  }
}

// A27SUB matches the mask by name, but it is a folder, so neither it nor the survey inside it is
// handed on.
TEST_F(SearchTest, MaskSearchFindsFilesOnlyAndNeverEntersSubFolders) {
  std::string x = dir("X");
  survey("X/A27X.SRV");
  survey("X/A27Y.SRV");
  survey("X/A28.SRV");
  dir("X/A27SUB");
  survey("X/A27SUB/A27Z.SRV");

  // Three ways of typing the same mask must give the same result once `request_name` has completed
  // them.
  for (const char* typed : {"A27*", "A27*.", "A27*.*"}) {
    converted.clear();
    std::string mask;
    ASSERT_EQ(driver::request_name(x + "/" + typed, mask), NameKind::kMask);
    drv.clear_survey_table();
    EXPECT_EQ(drv.search_mask(mask, record), driver::kSearchDone);
    EXPECT_EQ(converted, (std::vector<std::string>{x + "/A27Y", x + "/A27X"})) << typed;
  }

  converted.clear();
  drv.clear_survey_table();
  EXPECT_EQ(drv.search_mask(x + "/B*.*", record), driver::kSearchDone);
  EXPECT_TRUE(converted.empty());
}

// The names come back as A27Y and A27X with no folder in front, because the mask had none.
TEST_F(SearchTest, MaskWithoutFolderSearchesTheCurrentFolderAndGivesBareNames) {
  survey("A27X.SRV");
  survey("A27Y.SRV");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  drv.clear_survey_table();
  int r = drv.search_mask("A27*.*", record);
  // The current folder belongs to the whole process, so it is put back before the results are
  // judged; later tests would otherwise run in a folder that is about to be removed.
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(r, driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{"A27Y", "A27X"}));
}

// No file of this name exists and the question mark is not expanded: the text goes to the callback
// unchanged, and whether there is such a survey is left to the conversion.
TEST_F(SearchTest, SingleSurveyIsHandedOnAsNamed) {
  drv.clear_survey_table();
  EXPECT_EQ(drv.search_single("A27?", record), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{"A27?"}));
  EXPECT_EQ(drv.table().ISRVLO, driver::kTableSize + 1);
}

// ---- Folder checks ----

class FolderCheckTest : public SearchTest {
 protected:
  // Returns the messages of the latest check only: the tests run several checks on one driver and
  // compare the whole list each time.
  std::vector<std::string> messages() const { return drv.folder_messages(); }
};

// An empty text, a field full of blanks and a blank field closed by a NUL all count as nothing
// chosen.
TEST_F(FolderCheckTest, BlankFolderIsNoFolder) {
  std::string f;
  for (std::string text : {std::string(), std::string(252, ' '), common::pad("", 251) + '\0'}) {
    EXPECT_EQ(drv.check_folder(text, f), driver::kFolderNone);
    EXPECT_EQ(messages(), (std::vector<std::string>{"No folder chosen - please try again..."}));
  }
}

// Every form must give the same folder as `x`, including the padded one, where the slashes come
// before the blanks and can be removed only after them.
TEST_F(FolderCheckTest, GoodFolderIsAcceptedWithoutItsTrailingSlashes) {
  std::string x = dir("X");
  survey("X/A.SRV");
  std::string f;
  for (std::string text : {x, x + "/", x + "///", common::pad(x + "//", 251) + '\0'}) {
    EXPECT_EQ(drv.check_folder(text, f), driver::kFolderAccepted) << text;
    EXPECT_EQ(f, x);
    EXPECT_TRUE(messages().empty());
  }
  // The folder as accepted goes straight into a walk, which shows that the result of the check is
  // usable as a root.
  EXPECT_EQ(walk(f, true), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/A"}));

  // A remote drive is accepted like a fixed one.
  plain.kind = FsKind::kRemote;
  EXPECT_EQ(drv.check_folder(x, f), driver::kFolderAccepted);
}

// The reasons come in a fixed order: not a folder, wrong drive, detail about the drive, read-only,
// hidden. The check collects them all instead of stopping at the first, and each begins with the
// path without its trailing slashes, so "///" is reported as "/".
TEST_F(FolderCheckTest, RefusedFoldersGiveTheirReasonsInOrder) {
  std::string x = dir("X");
  std::string file = survey("FILE");
  std::string ro = dir("RO");
  ASSERT_EQ(env.set_writable(ro, false), 0);
  std::string hidden = dir(".HID");
  std::string missing = tmp.file("NOSUCH");
  std::string worst = survey(".F");  // a hidden read-only file on a CD-ROM: every reason
  ASSERT_EQ(env.set_writable(worst, false), 0);

  const std::string folder = " MUST be a folder (and NOT the root)...";
  const std::string drive = " MUST be a fixed drive or a remote network drive...";
  struct Case {
    std::string text;
    std::optional<FsKind> kind;
    std::vector<std::string> expected;
  } cases[] = {
      {"/", FsKind::kFixed, {"/" + folder}},
      {"///", FsKind::kFixed, {"/" + folder}},
      {"/..", FsKind::kFixed, {"/.." + folder}},
      {missing, FsKind::kFixed, {missing + folder}},
      {missing + "/DEEPER", FsKind::kFixed, {missing + "/DEEPER" + folder}},
      {file, FsKind::kFixed, {file + folder}},
      {ro + "/", FsKind::kFixed, {ro + " MUST NOT be Read only..."}},
      {hidden, FsKind::kFixed, {hidden + " MUST NOT be hidden..."}},
      {x, FsKind::kCdRom, {x + drive, x + "  drive is a CD-ROM drive"}},
      {x, FsKind::kRamDisk, {x + drive, x + "  drive is a RAM disk"}},
      {x, FsKind::kRemovable, {x + drive}},
      {x, FsKind::kUnknown, {x + drive, x + "  *** drive cannot be determined ***"}},
      {x, FsKind::kMissing, {x + drive, x + "  *** root directory does not exist ***"}},
      {missing,
       FsKind::kCdRom,
       {missing + folder, missing + drive, missing + "  drive is a CD-ROM drive"}},
      {worst,
       FsKind::kCdRom,
       {worst + folder, worst + drive, worst + "  drive is a CD-ROM drive",
        worst + " MUST NOT be Read only...", worst + " MUST NOT be hidden..."}},
  };
  for (const auto& c : cases) {
    // The drive kind is set on the test environment, so every kind can be tried whatever disk the
    // temporary folder is on. A removable drive gives the general drive message with no detail
    // after it.
    plain.kind = c.kind;
    std::string f;
    EXPECT_EQ(drv.check_folder(c.text, f), driver::kFolderRefused) << c.text;
    EXPECT_EQ(messages(), c.expected) << c.text;
  }
}

}  // namespace
