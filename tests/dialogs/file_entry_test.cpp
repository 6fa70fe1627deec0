// File-name and folder entries: registration, Browse, and the check of a report file name.

#include <sys/stat.h>

#include "fixture.h"

namespace dialogs_test {
namespace {

// Drives the file-name and folder entries through a scripted backend and compares the returned
// status, the name buffer and the lines of the windows shown. Most cases go through check(), which
// registers entry 1 if it is free, puts the typed text into the shared name and hands it to
// MGFLNM. The entry stays registered in dlg between calls, so within a test a later check() runs
// against whatever was registered last. The lower steps BEGEND, BAPRTV and BAEXPF are also called
// directly, without a window. The rest covers registration, remembered names and the Browse
// dialogs, where the script has to be queued before MEWEND shows the window.
class FileEntryTest : public DialogsTest {
 protected:
  // Registers a file entry in a window that is closed at once.
  void register_entry(int ind, const char* type, int mode, std::string& name) {
    int enable = -1;
    script("window Entry\nclose\n");
    dlg.MEWINI("Entry");
    EXPECT_EQ(dlg.MEFLNM(ind, type, mode, enable, name), dialogs::kElementAdded);
    (void)dlg.MEWEND(20, 1);  // only what the window shows is checked
  }
  // The check of a report name typed into entry 1; the refusal note (if any) is answered.
  int check(const std::string& typed, std::string* shown = nullptr) {
    // Entry 1 is registered on the first call only, as a TXT entry with mode 0. Registering each
    // time would replace an entry that a test had set up with another mode.
    if (dlg.entry_state(1) == dialogs::Dialogs::kFreeEntry) {
      std::string blank = field("");
      register_entry(1, "TXT", 0, blank);
    }
    name = field(typed);
    // Windows from earlier calls stay in the backend's list, so the count taken here marks where
    // the windows of this call begin.
    std::size_t before = backend.windows().size();
    int status = dlg.MGFLNM(1, 0, name);
    if (shown != nullptr) {
      shown->clear();
      for (std::size_t i = before; i < backend.windows().size(); ++i) {
        for (const std::string& l : backend.windows()[i].lines) *shown += l + "\n";
      }
    }
    return status;
  }
  std::string name;
};

TEST_F(FileEntryTest, RefusedNames) {
  // One typed name and the text its note has to contain. The lines may be only part of the note:
  // LPT1 lists just the first line of the reserved word message.
  struct Case {
    std::string typed;
    std::vector<std::string> lines;  // the message lines of the note
  };
  const std::string invalid = "Invalid path name or Text filename not valid.";
  const std::string reserved = "Text filename contains a Windows reserved word,";
  const std::string all_any = "Invalid file name of \"ALL\", \"ANY\" or \"NONE\".";
  // Device names are refused with or without an extension, in either letter case and with a
  // trailing colon. COMF.TXT is refused as well, although its last letter is not a digit.
  const Case cases[] = {
      {"REPORT.", {"Invalid Text filename -", "cannot have \".\" at end of filename."}},
      {"", {"Text filename not supplied."}},
      {"out/", {"Text filename not supplied."}},
      {".hidden", {"Text filename not supplied."}},
      {"REP .TXT", {"Invalid Text filename -", "cannot have blanks at end of filename."}},
      {"CON.TXT", {reserved, "namely : CON, LPTn, COMn, AUX or PRN."}},
      {"LPT1", {reserved}},
      {"com3.log", {reserved}},
      {"COMF.TXT", {reserved}},
      {"PRN:", {reserved}},
      {"PROG.EXE",
       {"Text filename contains a reserved filetype,", "namely : EXE, COM, BAT or DLL."}},
      {"BOOK.XLS", {"Text filename is a proprietary database file ,", "namely : XLS"}},
      {"data.wk1", {"Text filename is a proprietary database file ,", "namely : WK1"}},
      {"BOOK.XLSX", {invalid}},
      {"REPORT.TEXT", {invalid}},
      {"ALL", {all_any}},
      {"ANY.TXT", {all_any}},
      {"none.log", {all_any}},
      {"/../x.txt", {invalid}},
      {"../../../../../../../../../../../../../../../../../../../../x.txt", {invalid}},
      {"rep*.txt", {invalid}},
      {"a:b.txt", {invalid}},
      {"back\\slash.txt", {invalid}},
      {"missing/x.txt", {invalid}},
      {"\\\\server\\share\\x.txt",
       {"Not possible to access a drive via \"Network Neighbourhood\".",
        "Please map it to a drive letter to allow access."}},
  };
  for (const Case& c : cases) {
    std::string shown;
    EXPECT_EQ(check(c.typed, &shown), 0) << c.typed;
    // The note repeats the name as typed (blank when empty) and gives the reason.
    std::string expected = "| (!) " + c.typed;
    // An empty name has nothing to repeat, so the note opens with the reason itself: "| (!) Text
    // filename not supplied."
    if (c.typed.empty()) expected = "| (!) " + c.lines[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It proves that the name comes first in the note.
    EXPECT_EQ(shown.rfind(expected, 0), 0u) << c.typed << "\n" << shown;
    for (const std::string& l : c.lines) {
      EXPECT_NE(shown.find(l), std::string::npos) << c.typed << ": " << l << "\n" << shown;
    }
    EXPECT_EQ(common::trim_right(name), c.typed);  // the user's text, not upper-cased
  }
  EXPECT_EQ(backend.windows().back().caption, "Message");
}

// An accepted name gives -1 when no file of that name is left on disk and 1 when one exists. The
// buffer then holds the full path, and a name without an extension gets .TXT.
TEST_F(FileEntryTest, AcceptedNamesKeepTheirCase) {
  EXPECT_EQ(check("report"), -1);
  EXPECT_EQ(name, field(dir.path() + "/report.TXT"));
  // What is remembered is the text as typed, without the folder and the extension that were added
  // to the buffer.
  EXPECT_EQ(dlg.remembered_name("TXT"), "report");

  // The file is made first, so the status is 1 and not -1. CON followed by a digit is an ordinary
  // name, unlike CON itself.
  support::write_all(dir.file("CON1.TXT"), "x");
  EXPECT_EQ(check("CON1.TXT"), 1);
  // LPT needs a digit to count as a device, so the bare word becomes LPT.TXT.
  EXPECT_EQ(check("LPT"), -1);
  EXPECT_EQ(common::trim_right(name), dir.path() + "/LPT.TXT");
  EXPECT_EQ(check("  My Report.Rpt"), -1);  // leading blanks go, inner blanks stay
  EXPECT_EQ(common::trim_right(name), dir.path() + "/My Report.Rpt");
  // This four-character extension is accepted, whereas .TEXT is refused in RefusedNames, so length
  // alone does not decide.
  EXPECT_EQ(check("survey.GTS7"), -1);

  // ".." and "." are resolved from the current folder.
  ASSERT_EQ(::mkdir(dir.file("work").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("work/sub").c_str(), 0755), 0);
  // Moving the current folder changes what relative names mean. From work/sub, "../OUT.LOG" climbs
  // one level and lands in work.
  env.cwd = dir.file("work/sub");
  EXPECT_EQ(check("../OUT.LOG"), -1);
  EXPECT_EQ(common::trim_right(name), dir.path() + "/work/OUT.LOG");
  // Step by step from work/sub: "." stays, ".." goes to work, "sub" returns to work/sub, "."
  // stays, and x gains .TXT.
  EXPECT_EQ(check("./../sub/./x"), -1);
  EXPECT_EQ(common::trim_right(name), dir.path() + "/work/sub/x.TXT");
  // An absolute name ignores the current folder. The doubled slash is reduced to one and the
  // small-letter extension is kept.
  EXPECT_EQ(check(dir.path() + "//work/sub/abs.txt"), -1);
  EXPECT_EQ(common::trim_right(name), dir.path() + "/work/sub/abs.txt");
  expect_no_script_errors();
}

TEST_F(FileEntryTest, EmptyFileIsDeletedAndReadOnlyFileMadeWritable) {
  support::write_all(dir.file("empty.txt"), "");
  // The status is that of a new file, because the empty one has been removed by the time the call
  // returns.
  EXPECT_EQ(check("empty.txt"), -1);
  EXPECT_FALSE(support::file_exists(dir.file("empty.txt")));

  support::write_all(dir.file("locked.txt"), "old report");
  ASSERT_EQ(::chmod(dir.file("locked.txt").c_str(), 0444), 0);
  // The check only adds the owner's write permission. The file still counts as existing, and its
  // text must survive.
  EXPECT_EQ(check("locked.txt"), 1);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("locked.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(support::read_all(dir.file("locked.txt")), "old report");
}

TEST_F(FileEntryTest, DriveAndStateRefusals) {
  std::string shown;
  ASSERT_EQ(::mkdir(dir.file("cd").c_str(), 0755), 0);
  // TestEnv compares this folder as a plain text prefix, so cd/x.txt reports a CD-ROM while the
  // rest of the temporary folder keeps its real kind.
  env.cd_rom_folder = dir.file("cd");
  EXPECT_EQ(check("cd/x.txt", &shown), 0);
  EXPECT_NE(shown.find("Text file cannot be created on Read Only drive."), std::string::npos)
      << shown;

  // Open in this program.
  support::write_all(dir.file("open.txt"), "x");
  // The file is opened through the same file layer that dlg was built with, which is how the check
  // can find it open on unit 4.
  ASSERT_EQ(files.open_text(4, dir.file("open.txt"), environment::TextMode::kAppend), 0);
  EXPECT_EQ(check("open.txt", &shown), 0);
  EXPECT_NE(shown.find("Text file already open."), std::string::npos) << shown;
  EXPECT_EQ(files.close(4), 0);

  // An entry for an existing file only.
  std::string blank = field("");
  // Entry 1 is already in use from the checks above. It can be registered again without a release
  // because registering entry 1 frees entries 1 to 10 first.
  register_entry(1, "TXT", 1, blank);
  name = field("nothing.txt");
  EXPECT_EQ(dlg.MGFLNM(1, 0, name), 0);
  EXPECT_NE(backend.windows().back().lines[1].find("Text file must exist."), std::string::npos);

  // Programming errors.
  name = field("x.txt");
  // Unit 101 is out of range. The fault is reported in a window with its own caption, and the
  // status is 0 as for a refused name.
  EXPECT_EQ(dlg.MGFLNM(1, 101, name), 0);
  EXPECT_EQ(backend.windows().back().caption, "Programming error");
  EXPECT_NE(backend.windows().back().lines[1].find("Invalid LU ..."), std::string::npos);
  // Entry 7 was not registered in this test, so the call stops at the entry and does not judge the
  // name.
  EXPECT_EQ(dlg.MGFLNM(7, 0, name), 0);
  EXPECT_NE(backend.windows().back().lines[1].find("Invalid or unset file entry..."),
            std::string::npos);
}

TEST_F(FileEntryTest, CharacterRulesDevicesAndExpansion) {
  std::string n = "  /data/my file.txt";
  // The text is changed in place: leading blanks are removed and inner ones stay.
  EXPECT_EQ(dlg.BEGEND(2, n), 0);
  EXPECT_EQ(n, "/data/my file.txt");
  // The last two are the broken bar, once as UTF-8 and once as a single byte. Both forms have to
  // be refused.
  for (std::string bad :
       {"A:B:C", "REP*.TXT", "a\\b", "q?", "<x", "x>", "a|b", "say\"", "\xC2\xA6", "\xA6"}) {
    EXPECT_EQ(dlg.BEGEND(2, bad), 1) << bad;
  }
  // The bytes C5 A6 form one letter, so a search for the lone byte A6 that ignored UTF-8 sequences
  // would refuse a good name.
  std::string letter = "\xC5\xA6.txt";  // a letter whose UTF-8 form holds the same byte
  EXPECT_EQ(dlg.BEGEND(2, letter), 0);

  struct Device {
    const char* name;
    int kind;
  };
  // The digit matters: LPT1 and LPT3 give 2 but LPT4 gives 3, and COM9 gives 1 but COM0 gives 0.
  // So does the colon: FILE: gives 3 and FILE gives 0. Small letters count too, as nul shows.
  const Device devices[] = {{"CON", 3},  {"PRN:", 3},  {"LPT1", 2},  {"LPT3", 2}, {"LPT4", 3},
                            {"COM9", 1}, {"DBXF", 1},  {"FILE:", 3}, {"FILE", 0}, {"CON1", 0},
                            {"LPT", 0},  {"\\\\x", 4}, {"C", 0},     {"COM0", 0}, {"nul", 3}};
  for (const Device& d : devices) EXPECT_EQ(dialogs::Dialogs::BAPRTV(d.name), d.kind) << d.name;

  dialogs::ExpandedName x;
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0755), 0);
  EXPECT_EQ(dlg.BAEXPF(2, "a/../a/./b.txt", x), 0);
  EXPECT_EQ(x.full, dir.path() + "/a/b.txt");
  EXPECT_EQ(x.length, static_cast<int>(x.full.size()));
  // The two positions are counted differently. With a folder path of 10 characters the full name
  // has 18; the last slash is at index 12 counted from 0, while ext_dot is 15, the dot's place
  // counted from 1.
  EXPECT_EQ(x.last_sep, static_cast<int>(dir.path().size()) + 2);
  EXPECT_EQ(x.ext_dot, static_cast<int>(x.full.size()) - 3);
  // Each negative status stands for a kind of fault: -3 for a missing or overlong name, among
  // others, -5 for a forbidden character, -2 for the extension and -1 for a folder that cannot be
  // resolved.
  EXPECT_EQ(dlg.BAEXPF(2, "a/", x), -3);
  EXPECT_EQ(dlg.BAEXPF(2, "a/x:", x), -3);
  EXPECT_EQ(dlg.BAEXPF(2, "a/x*", x), -5);
  EXPECT_EQ(dlg.BAEXPF(2, "a/readme.long", x), -2);
  EXPECT_EQ(dlg.BAEXPF(2, "none/x", x), -1);
  EXPECT_EQ(dlg.BAEXPF(2, "/" + std::string(300, 'x'), x), -3);
  std::string deep;
  // The 101 "./" parts add nothing to the path, yet they are refused with -1. That differs from
  // the -3 of the overlong name above, so the number of parts is what counts here.
  for (int i = 0; i < 101; ++i) deep += "./";
  EXPECT_EQ(dlg.BAEXPF(2, deep + "x", x), -1);
  EXPECT_EQ(dlg.BAEXPF(2, "Any", x), 0);
  // A reserved word is only flagged at this level and the status stays 0; the refusal comes from
  // MGFLNM. An ext_dot of 0 means no extension.
  EXPECT_EQ(x.reserved, 2);
  EXPECT_EQ(x.ext_dot, 0);
}

TEST_F(FileEntryTest, RegistrationErrorsAndReleases) {
  std::string name20 = common::pad("short", 20);
  std::string a = field(""), b = field(""), c = field("");
  int en = -1;
  dlg.MEWINI("Errors");
  // Faulty registrations return the same value as good ones. The error text takes the element's
  // place in the window, so the lines have to be read to tell them apart.
  EXPECT_EQ(dlg.MEFLNM(21, "TXT", 0, en, a), dialogs::kElementAdded);
  EXPECT_EQ(dlg.MEFLNM(3, "XYZ", 0, en, a), dialogs::kElementAdded);
  EXPECT_EQ(dlg.MEFLNM(3, "TXT", 0, en, name20), dialogs::kElementAdded);
  EXPECT_EQ(dlg.MEFLNM(3, "TXT", 0, en, a), dialogs::kElementAdded);
  EXPECT_EQ(dlg.MEFLNM(3, "TXT", 0, en, b), dialogs::kElementAdded);
  EXPECT_EQ(dlg.MEFLNM(12, "TXT", 0, en, c), dialogs::kElementAdded);
  EXPECT_EQ(dlg.MEPATH(name20, en), dialogs::kElementAdded);
  (void)dlg.MEWEND(20, 1);  // only what the window shows is checked
  const auto& lines = backend.windows()[0].lines;
  EXPECT_EQ(lines[0], "| *** MEFLNM Error - IND not 1 - 20 ***");
  EXPECT_EQ(lines[1], "| *** MEFLNM Error - Invalid file type ***");
  EXPECT_EQ(lines[2], "| *** MEFLNM Error - FILNAM not 252 chars in length ***");
  EXPECT_EQ(lines[3].rfind("| text(40)[]{focus} <Browse>", 0), 0u) << lines[3];
  // The message is 40 characters long, so this position means that it ends the line, directly
  // after the elements of the first, valid entry 3.
  EXPECT_EQ(lines[3].find("*** MEFLNM Error - file entry in use ***"), lines[3].size() - 40);
  EXPECT_NE(lines[4].find("*** MEFLNM Error - PTHNAM not 252 chars in length ***"),
            std::string::npos);
  // The state of a registered entry is its mode, here 0 and further down 1. An index out of range,
  // such as 21, reads as free.
  EXPECT_EQ(dlg.entry_state(3), 0);
  EXPECT_EQ(dlg.entry_state(21), dialogs::Dialogs::kFreeEntry);

  // Entry 1 frees 1 to 10 first; 11 to 20 stay.
  dlg.MEWINI("Again");
  EXPECT_EQ(dlg.MEFLNM(1, "ZET", 1, en, a), dialogs::kElementAdded);
  (void)dlg.MEWEND(20, 1);  // only what the window shows is checked
  EXPECT_EQ(dlg.entry_state(1), 1);
  EXPECT_EQ(dlg.entry_state(3), dialogs::Dialogs::kFreeEntry);
  EXPECT_EQ(dlg.entry_state(12), 0);
  EXPECT_EQ(dlg.MCFLNM(12), 0);
  EXPECT_EQ(dlg.entry_state(12), dialogs::Dialogs::kFreeEntry);
}

TEST_F(FileEntryTest, BlankNameTakesTheRememberedName) {
  EXPECT_EQ(check("first"), -1);
  std::string again = field("");
  int en = -1;
  dlg.MEWINI("Remembered");
  EXPECT_EQ(dlg.MEFLNM(1, "TXT", 0, en, again), dialogs::kElementAdded);
  (void)dlg.MEWEND(20, 1);  // only what the window shows is checked
  EXPECT_EQ(common::name_value(again), "first");
  // The buffer is 252 characters long, so index 251 is its last one.
  EXPECT_EQ(again[251], '\0');  // the end mark of a non-blank name

  // Not for a survey entry, nor when an earlier entry of the type is in use.
  std::string survey = field(""), second = field("");
  dlg.MEWINI("Not remembered");
  EXPECT_EQ(dlg.MEFLNM(1, "ZET", 1, en, survey), dialogs::kElementAdded);
  (void)dlg.MEWEND(20, 1);  // only what the window shows is checked
  dlg.MEWINI("In use");
  // The first entry already holds "first" and has the same type, so the blank second entry must
  // not be given that name too.
  EXPECT_EQ(dlg.MEFLNM(1, "TXT", 0, en, again), dialogs::kElementAdded);
  EXPECT_EQ(dlg.MEFLNM(2, "TXT", 0, en, second), dialogs::kElementAdded);
  (void)dlg.MEWEND(20, 1);  // only what the window shows is checked
  EXPECT_EQ(common::name_value(survey), "");
  EXPECT_EQ(common::name_value(second), "");
}

TEST_F(FileEntryTest, BrowseDialogs) {
  // A value ending in a slash is a folder without a name, so the dialog starts in that folder and
  // offers the type's patterns as the name.
  std::string report = field(dir.path() + "/");
  std::string survey = field("");
  std::string folder = field(dir.path());
  int on = 1, flag = 2;
  // The three Browse buttons are told apart by number, in the order in which their entries are
  // added below: report, survey, folder.
  script(
      "window Browse\n"
      "press Browse\n"
      "file " +
      dir.path() +
      "/chosen.rpt\n"
      "press Browse #2\n"
      "cancel\n"
      "press Browse #3\n"
      "folder /srv/surveys\n"
      "press OK\n");
  dlg.MEWINI("Browse");
  EXPECT_EQ(dlg.MEFLNM(1, "TXT", 0, on, report), dialogs::kElementAdded);
  dlg.new_row();
  EXPECT_EQ(dlg.MEFLNM(2, "ZET", 1, flag, survey), dialogs::kElementAdded);
  dlg.new_row();
  EXPECT_EQ(dlg.MEPATH(folder, on), dialogs::kElementAdded);
  (void)dlg.MEWEND(21, 1);  // only what the window shows is checked
  expect_no_script_errors();
  std::string t = transcript();
  EXPECT_NE(t.find("--- file dialog \"New or existing file\" in \"" + dir.path() + "\" name \"" +
                   dir.path() +
                   "/*.TXT;*.RPT;*.PRT\" filters Text file (*.TXT;*.RPT;*.PRT), "
                   "Text file (*.*)\n"),
            std::string::npos)
      << t;
  // The survey entry: an existing file; its folder is the last one browsed.
  EXPECT_NE(t.find("--- file dialog \"Existing file\" in \"" + dir.path() +
                   "\" name \"\" filters Survey (*.SRV) (must exist)"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("--- folder dialog \"Select folder\" in \"" + dir.path() + "\""),
            std::string::npos);
  EXPECT_EQ(common::name_value(report), dir.path() + "/chosen.rpt");
  EXPECT_EQ(report[251], '\0');
  EXPECT_EQ(common::name_value(survey), "");  // cancelled: unchanged
  EXPECT_EQ(flag, 0);                         // 2 was lowered; Browse stayed enabled
  EXPECT_EQ(common::name_value(folder), "/srv/surveys");
  // The survey entry remains the current one although its dialog was cancelled and a folder was
  // browsed afterwards.
  EXPECT_EQ(dlg.IFLCUR(), 2);
  EXPECT_EQ(dlg.BRWDIR(), dir.path());

  // A kept enabling flag is switched on by a chosen file.
  script("window\nexpect text(40)[]{disabled} <Browse>\npress Browse\nfile /x/A.SRV\nclose\n");
  // Only registering entry 1 frees other entries, so entry 2 has to be released by hand before it
  // can be registered again.
  EXPECT_EQ(dlg.MCFLNM(2), dialogs::kEntryReleased);
  dlg.MEWINI("Flag");
  // The flag is set to 2 again because the previous window lowered it to 0. This time a file is
  // chosen, which raises it to 1.
  flag = 2;
  EXPECT_EQ(dlg.MEFLNM(2, "ZET", 1, flag, survey), dialogs::kElementAdded);
  (void)dlg.MEWEND(21, 1);  // only what the window shows is checked
  expect_no_script_errors();
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(common::name_value(survey), "/x/A.SRV");
  EXPECT_EQ(dlg.BRWDIR(), dir.path());  // a blank name leaves the folder as it was
}

}  // namespace
}  // namespace dialogs_test
