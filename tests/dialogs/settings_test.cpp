// The settings store: read order, limits, write modes and the failure note.

#include <sys/stat.h>

#include "fixture.h"

namespace dialogs_test {
namespace {

class SettingsTest : public DialogsTest {
 protected:
  void write_ini(const std::string& file, const std::string& text) {
    std::string folder = file.substr(0, file.find_last_of('/'));
    std::string parent = folder.substr(0, folder.find_last_of('/'));
    ::mkdir(parent.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    support::write_all(file, text);
  }
  std::string read(std::string_view section, std::string_view key, int& iret,
                   environment::Settings& s) {
    std::string value;
    iret = s.BARGYR(section, key, value, 1);
    EXPECT_EQ(value.size(), 252u);
    return common::trim_right(value);
  }
  std::string read(std::string_view section, std::string_view key, int& iret) {
    return read(section, key, iret, settings);
  }
};

TEST_F(SettingsTest, UserBeforeMachine) {
  int iret = -1;
  EXPECT_EQ(read("Directories", "Survey", iret), "");
  EXPECT_EQ(iret, 1);

  write_ini(settings.machine_file(), "[Directories]\nSurvey=/srv/machine\n");
  EXPECT_EQ(read("Directories", "Survey", iret), "/srv/machine");
  EXPECT_EQ(iret, 0);
  write_ini(settings.user_file(), "[Directories]\nSurvey=/home/me/surveys\n");
  EXPECT_EQ(read("Directories", "Survey", iret), "/home/me/surveys");

  // An empty value is absent: the machine is asked.
  write_ini(settings.user_file(), "[Directories]\nSurvey=\n");
  EXPECT_EQ(read("Directories", "Survey", iret), "/srv/machine");
  // 300 characters are too many (more than 252 bytes with the end mark).
  write_ini(settings.user_file(), "[Directories]\nSurvey=" + std::string(300, 'u') + "\n");
  EXPECT_EQ(read("Directories", "Survey", iret), "/srv/machine");
  write_ini(settings.machine_file(), "[Directories]\nSurvey=" + std::string(252, 'm') + "\n");
  EXPECT_EQ(read("Directories", "Survey", iret), "");
  EXPECT_EQ(iret, 1);
  write_ini(settings.machine_file(), "[Directories]\nSurvey=" + std::string(251, 'm') + "\n");
  EXPECT_EQ(read("Directories", "Survey", iret), std::string(251, 'm'));

  // The type is not looked at: a text with commas that the file holds as a list is its text.
  write_ini(settings.user_file(), "[Defaults]\nFont=Courier New, 400, 0, 0\n");
  EXPECT_EQ(read("Defaults", "Font", iret), "Courier New, 400, 0, 0");
}

TEST_F(SettingsTest, WritesBothScopesWithModeOne) {
  EXPECT_EQ(settings.BARGYW("Directories", "Survey", "/data/surv   ", 1), 0);
  for (const std::string& f : {settings.user_file(), settings.machine_file()}) {
    EXPECT_NE(support::read_all(f).find("Survey=/data/surv\n"), std::string::npos) << f;
  }
  int iret = -1;
  EXPECT_EQ(read("Directories", "Survey", iret), "/data/surv");
  EXPECT_EQ(iret, 0);
  // All blank is written as one blank (and then reads as a blank value that was found).
  EXPECT_EQ(settings.BARGYW("Directories", "Blank", "   ", 2), 0);
  std::string v;
  EXPECT_EQ(settings.BARGYR("Directories", "Blank", v, 1), 0);
  // Mode 2: the user only; mode 0: the machine only while it works.
  EXPECT_EQ(settings.BARGYW("Only", "User", "u", 2), 0);
  EXPECT_EQ(settings.BARGYW("Only", "Machine", "m", 0), 0);
  EXPECT_NE(support::read_all(settings.user_file()).find("User=u"), std::string::npos);
  EXPECT_EQ(support::read_all(settings.machine_file()).find("User=u"), std::string::npos);
  EXPECT_NE(support::read_all(settings.machine_file()).find("Machine=m"), std::string::npos);
  EXPECT_EQ(support::read_all(settings.user_file()).find("Machine=m"), std::string::npos);
  // The alternative root keeps its own files.
  EXPECT_EQ(settings.BARGYW("Directories", "Survey", "/other", 11), 0);
  EXPECT_NE(settings.user_file(11).find("/VARNOCK/VARNOCK.ini"), std::string::npos);
  EXPECT_EQ(settings.BARGYR("Directories", "Survey", v, 10), 0);
  EXPECT_EQ(common::trim_right(v), "/other");
  EXPECT_EQ(read("Directories", "Survey", iret), "/data/surv");
}

TEST_F(SettingsTest, LimitsAreCheckedBeforeAnythingIsTouched) {
  std::string v = "x";
  std::string section(239, 's');
  EXPECT_EQ(settings.BARGYR(section, "Key", v, 1), 1);
  EXPECT_EQ(v, std::string(252, ' '));
  EXPECT_EQ(settings.BARGYW(section, "Key", "value", 1), 1);
  EXPECT_EQ(settings.BARGYW(std::string(238, 's'), "Key", "value", 1), 0);
  EXPECT_EQ(settings.BARGYW("S", std::string(252, 'k'), "value", 1), 1);
  EXPECT_EQ(settings.BARGYW("   ", "Key", "value", 1), 1);
  EXPECT_EQ(settings.BARGYW("S", "", "value", 1), 1);
  EXPECT_EQ(settings.BARGYW("S", "Key", std::string(252, 'v'), 1), 1);
  EXPECT_FALSE(settings.note_shown());
  EXPECT_EQ(backend.windows_shown(), 0);
}

TEST_F(SettingsTest, FailureNoteOncePerRun) {
  // Scopes that cannot be created: their folders lie under an ordinary file.
  support::write_all(dir.file("blocker"), "");
  environment::Settings blocked(env, dir.file("blocker/user"), dir.file("blocker/machine"));
  dialogs::Dialogs d(backend, env, system, files, blocked, fonts, log);
  EXPECT_EQ(blocked.BARGYW("Directories", "Survey", "/a", 1), 1);
  EXPECT_EQ(blocked.BARGYW("Directories", "Survey", "/b", 0), 1);
  EXPECT_TRUE(blocked.note_shown());
  ASSERT_EQ(backend.windows_shown(), 1);
  const auto& w = backend.windows()[0];
  EXPECT_EQ(w.caption, "Failure to update Registry");
  EXPECT_EQ(w.lines, (std::vector<std::string>{
                         "| (!) ZET has not been able to write key or configuration data!",
                         "|     to the Registry (for use in future sessions).",
                         "|     Please ensure you have access rights to the \"Current_User\"",
                         "|     Registry - please check with your PC Administrator or",
                         "|     click Help for more advice...",
                         "|",
                         "| <Back>{disabled} <OK>{default}{focus} <Cancel>{disabled}",
                     }));

  // The machine refuses but the user takes it: success, and nothing to tell.
  environment::Settings half(env, dir.file("user"), dir.file("blocker/machine"));
  EXPECT_EQ(half.BARGYW("Directories", "Survey", "/c", 1), 0);
  EXPECT_EQ(half.BARGYW("Directories", "Survey", "/c", 0), 0);  // mode 0 falls back
  EXPECT_FALSE(half.note_shown());
  int iret = -1;
  EXPECT_EQ(read("Directories", "Survey", iret, half), "/c");
}

}  // namespace
}  // namespace dialogs_test
