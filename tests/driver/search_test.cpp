#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "driver/driver.h"
#include "driver/test_env.h"
#include "support/temp_dir.h"

namespace {

using driver::Driver;
using driver::NameKind;
using driver_test::TestEnv;
using environment::FsKind;
using support::TempDir;
using support::write_all;

class SearchTest : public ::testing::Test {
 protected:
  TempDir tmp;
  TestEnv env{environment::default_env()};
  environment::FileLayer files{env};
  environment::System sys{env, files};
  Driver drv{env, files, sys};

  std::vector<std::string> converted;
  std::vector<int> pending;  // NFLDR while each survey was converted
  driver::ConvertSurvey record = [this](const std::string& base) {
    converted.push_back(base);
    pending.push_back(drv.NFLDR);
    return 0;
  };

  std::string dir(const std::string& rel) {
    std::string p = tmp.file(rel);
    EXPECT_EQ(::mkdir(p.c_str(), 0755), 0) << p;
    return p;
  }
  std::string survey(const std::string& rel) {
    std::string p = tmp.file(rel);
    write_all(p, "survey");
    return p;
  }
  int walk(const std::string& folder, bool subfolders) {
    drv.clear_survey_table();
    return drv.walk_folder(folder, subfolders, record);
  }
};

TEST_F(SearchTest, FolderSurveysAreConvertedLastFoundFirst) {
  std::string x = dir("X");
  survey("X/A.SRV");
  survey("X/B.SRV");
  survey("X/C.SRV");
  EXPECT_EQ(walk(x, false), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/C", x + "/B", x + "/A"}));
  EXPECT_EQ(drv.ISRVLO, driver::kTableSize + 1);
  EXPECT_EQ(drv.NFLDR, 0);
}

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
  EXPECT_EQ(drv.NFLDR, 0);

  converted.clear();
  pending.clear();
  EXPECT_EQ(walk(x + "/", false), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/A"}));
  EXPECT_EQ(pending, (std::vector<int>{0}));  // sub-folders are not even counted
}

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
}

TEST_F(SearchTest, TwoThousandSurveysFitAndOneMoreEndsTheRequest) {
  std::string x = dir("X");
  for (int i = 0; i < driver::kTableSize; ++i) survey("X/S" + std::to_string(i) + ".SRV");
  EXPECT_EQ(walk(x, true), driver::kSearchDone);
  EXPECT_EQ(converted.size(), 2000u);

  converted.clear();
  survey("X/LAST.SRV");
  EXPECT_EQ(walk(x, true), driver::kSearchTooMany);
  EXPECT_TRUE(converted.empty());
  EXPECT_LT(drv.NFLDR, drv.ISRVLO);
}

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
  EXPECT_EQ(walk(x, true), driver::kSearchDone);

  // One survey beside them, or one folder more, is the 2001st entry.
  std::string a = survey("X/A.SRV");
  EXPECT_EQ(walk(x, true), driver::kSearchTooMany);
  EXPECT_TRUE(converted.empty());
  ASSERT_EQ(::unlink(a.c_str()), 0);
  dir("X/LAST");
  EXPECT_EQ(walk(x, true), driver::kSearchTooMany);
  EXPECT_EQ(drv.NFLDR, driver::kTableSize);
}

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
  EXPECT_EQ(drv.ISRVLO, driver::kTableSize + 1);
}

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

TEST_F(SearchTest, MaskSearchFindsFilesOnlyAndNeverEntersSubFolders) {
  std::string x = dir("X");
  survey("X/A27X.SRV");
  survey("X/A27Y.SRV");
  survey("X/A28.SRV");
  dir("X/A27SUB");
  survey("X/A27SUB/A27Z.SRV");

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

TEST_F(SearchTest, MaskWithoutFolderSearchesTheCurrentFolderAndGivesBareNames) {
  survey("A27X.SRV");
  survey("A27Y.SRV");
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  drv.clear_survey_table();
  int r = drv.search_mask("A27*.*", record);
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_EQ(r, driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{"A27Y", "A27X"}));
}

TEST_F(SearchTest, SingleSurveyIsHandedOnAsNamed) {
  drv.clear_survey_table();
  EXPECT_EQ(drv.search_single("A27?", record), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{"A27?"}));
  EXPECT_EQ(drv.ISRVLO, driver::kTableSize + 1);
}

// ---- Folder checks ----

class FolderCheckTest : public SearchTest {
 protected:
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (int i = 1; i <= drv.NMSG; ++i) m.push_back(drv.MSGLIN[static_cast<std::size_t>(i)]);
    return m;
  }
};

TEST_F(FolderCheckTest, BlankFolderIsNoFolder) {
  std::string f;
  for (std::string text : {std::string(), std::string(252, ' '), common::pad("", 251) + '\0'}) {
    EXPECT_EQ(drv.check_folder(text, f), driver::kFolderNone);
    EXPECT_EQ(messages(), (std::vector<std::string>{"No folder chosen - please try again..."}));
  }
}

TEST_F(FolderCheckTest, GoodFolderIsAcceptedWithoutItsTrailingSlashes) {
  std::string x = dir("X");
  survey("X/A.SRV");
  std::string f;
  for (std::string text : {x, x + "/", x + "///", common::pad(x + "//", 251) + '\0'}) {
    EXPECT_EQ(drv.check_folder(text, f), driver::kFolderAccepted) << text;
    EXPECT_EQ(f, x);
    EXPECT_EQ(drv.NMSG, 0);
  }
  EXPECT_EQ(walk(f, true), driver::kSearchDone);
  EXPECT_EQ(converted, (std::vector<std::string>{x + "/A"}));

  env.kind = FsKind::kRemote;
  EXPECT_EQ(drv.check_folder(x, f), driver::kFolderAccepted);
}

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
    env.kind = c.kind;
    std::string f;
    EXPECT_EQ(drv.check_folder(c.text, f), driver::kFolderRefused) << c.text;
    EXPECT_EQ(messages(), c.expected) << c.text;
  }
}

}  // namespace
