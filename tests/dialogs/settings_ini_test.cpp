// The settings' own INI reader and writer against the toolkit's QSettings on the same files:
// every value reads as QSettings reads it, and a write leaves the bytes QSettings leaves.

#include <sys/stat.h>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "fixture.h"
#include "support/fault_env.h"

namespace dialogs_test {
namespace {

// Takes QSettings as the reference, so no expected value has to be written down by hand.
// file_cases() supplies raw INI texts with the keys to ask for; the read test compares qt_text()
// with IniFile::text(), and the write test lets qt_write() and set_text() change the same starting
// bytes and compares the results. The last two tests go through environment::Settings instead and
// look at permission bits, file contents and what lies in the folder after good and failed writes.
// Text passes into the toolkit as UTF-8 with an explicit length, so a NUL inside a value is not
// taken for its end.
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A value as the settings had it from QSettings: a list joined with ", ", else toString().
std::optional<std::string> qt_text(const std::string& file, std::string_view section,
                                   std::string_view key) {
  QSettings s(q(file), QSettings::IniFormat);
  s.beginGroup(q(section));
  QVariant v = s.value(q(key));
  s.endGroup();
  // An invalid variant becomes nullopt, which keeps a missing key apart from one whose value is
  // empty.
  if (!v.isValid()) return std::nullopt;
  // QSettings splits a value at unquoted commas and drops the blanks around the parts, so "Courier
  // New, 400, 0,0 " comes back here as "Courier New, 400, 0, 0".
  QString str = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QStringLiteral(", "))
                                                     : v.toString();
  return str.toUtf8().toStdString();
}

// Sets the key with QSettings; whether its status stayed NoError.
bool qt_write(const std::string& file, std::string_view section, std::string_view key,
              std::string_view text) {
  QSettings s(q(file), QSettings::IniFormat);
  s.beginGroup(q(section));
  s.setValue(q(key), q(text));
  s.endGroup();
  // The change is only in memory until the sync; without it the status would say nothing about the
  // write. The status also reports a format error met while parsing the file that was already
  // there.
  s.sync();
  return s.status() == QSettings::NoError;
}

// An empty section stands for keys outside any group, which QSettings keeps under [General]; a
// group really called General is spelled [%General] in the file.
struct Lookup {
  std::string section, key;
};

struct FileCase {
  const char* name;
  std::string bytes;
  std::vector<Lookup> lookups;
};

// Adding a case takes only its bytes and the keys to look up. Keys the file lacks are worth
// listing too, since both readers must then agree that there is nothing.
std::vector<FileCase> file_cases() {
  const std::vector<Lookup> usual = {{"Directories", "Survey"}, {"Defaults", "Font"}};
  return {
      {"example", support::read_all(std::string(ZET_SOURCE_PATH) + "/packaging/ZET.ini.example"),
       usual},
      {"plain", "[Directories]\nSurvey=/srv/surveys\n[Defaults]\nFont=\"Mono, 400, 0, 0\"\n",
       usual},
      {"list",
       "[Defaults]\nFont=Courier New, 400, 0,0 \nTwo = a , \"b, c\" ,d\n",
       {{"Defaults", "Font"}, {"Defaults", "Two"}}},
      {"escapes",
       "[E]\nspaced=\"  /srv/with spaces  \"\ncodes=\\x41\\102\\t\\\"q\\\"\\z end\ncomment = "
       "value ; said\njoined=one\\\ntwo\nkept=a \\ \nquoted=\"multi\nline\"\nlone=\\",
       {{"E", "spaced"},
        {"E", "codes"},
        {"E", "comment"},
        {"E", "joined"},
        {"E", "kept"},
        {"E", "quoted"},
        {"E", "lone"},
        {"E", "said"}}},
      {"escaped names",
       "[My%20Section]\nk%U00E9y=v\nsub\\key=x\n%zz=odd\n",
       {{"My Section", "k\xC3\xA9y"}, {"My Section/sub", "key"}, {"My Section", "%zz"}}},
      {"general",
       "top=1\n[General]\nmore=2\n[%General]\nx=3\n",
       {{"", "top"}, {"", "more"}, {"General", "x"}, {"general", "x"}}},
      {"typed",
       "[T]\na=@ByteArray(abc)\nb=@String(s)\nc=@@at\nd=@Rect(1 2 3 4)\ne=@Invalid()\nf=@\n"
       "g=@x, y\nh=@@x, y\n",
       {{"T", "a"},
        {"T", "b"},
        {"T", "c"},
        {"T", "d"},
        {"T", "e"},
        {"T", "f"},
        {"T", "g"},
        {"T", "h"}}},
      {"twice", "[a]\nk=1\n[b]\nk=2\n[a]\nk=3\nj=4\nk=5\n", {{"a", "k"}, {"a", "j"}, {"b", "k"}}},
      {"bad line", "[Directories]\ngarbage\nSurvey=/x\n", usual},
      {"no bracket",
       "[Broken\nk=v\n[Directories]\nSurvey=/y\n",
       {{"Broken", "k"}, {"Directories", "Survey"}}},
      {"bom and crlf", "\xEF\xBB\xBF[Directories]\r\nSurvey=/crlf\r\n\r\n[Defaults]\r\nFont=F\r\n",
       usual},
      {"bom before a key",
       "\xEF\xBB\xBFtop=1\n[Directories]\nSurvey=/bom\n",
       {{"", "top"}, {"", "\xEF\xBB\xBFtop"}, {"Directories", "Survey"}}},
      {"utf-8",
       "[Directories]\nSurvey=/srv/\xC3\x9C"
       "bersicht \xE2\x82\xAC\n",
       usual},
      {"bad utf-8", "[Directories]\nSurvey=/a\xFF\xFE b\xE2\x82\n[Defaults]\nFont=\xC0\xAF\n",
       usual},
      {"hash line", "# note\n[Directories]\nSurvey=/z\n", usual},
      {"empty", "", usual},
      {"empty values", "[Directories]\nSurvey=\n[Defaults]\nFont=\"\"\n", usual},
  };
}

class SettingsIniTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir.path() + "/" + name; }
  // A file name not used before: QSettings keeps what it parsed of a name for as long as the
  // file's size and time look unchanged.
  std::string fresh_file() { return file("f" + std::to_string(++files_) + ".ini"); }
  support::TempDir dir;
  // Counts up before each use, so the first name is f1.ini; every test has its own fixture and
  // starts again from zero.
  int files_ = 0;
};

TEST_F(SettingsIniTest, ReadsEveryValueAsQSettings) {
  for (const FileCase& c : file_cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = fresh_file();
    support::write_all(path, c.bytes);
    environment::IniFile ini;
    // The reader gets the bytes directly while QSettings reads them from the file, so both start
    // from identical input.
    ini.parse(c.bytes);
    for (const Lookup& l : c.lookups) {
      SCOPED_TRACE(l.section + "/" + l.key);
      EXPECT_EQ(ini.text(l.section, l.key), qt_text(path, l.section, l.key));
    }
  }
}

TEST_F(SettingsIniTest, WritesTheBytesQSettingsWrites) {
  struct Write {
    std::string section, key, text;
  };
  // Each text needs some care in writing: "=" inside a key, blanks at the ends, ";" and quotes, a
  // leading "@" that would otherwise mark a type, and non-ASCII letters. The NUL text is given its
  // length, 4 (a, NUL, 1, b), and its literal is split because "\01" would be read as a single
  // octal escape.
  const std::vector<Write> writes = {
      {"Directories", "Survey", "/new/place"},
      {"Defaults", "Font", "DejaVu Sans Mono, 400, 0, 0"},
      {"New Section", "k=y", " padded ;\t\"x\"\\ "},
      {"a", "k", "@at"},
      {"General", "zero",
       std::string("a\0"
                   "1b",
                   4)},
      {"", "top", "\xC3\x9Cn\xC3\xAF \xE2\x82\xAC"},
  };
  for (const FileCase& c : file_cases()) {
    for (const Write& w : writes) {
      SCOPED_TRACE(std::string(c.name) + ": " + w.section + "/" + w.key);
      const std::string path = fresh_file();
      support::write_all(path, c.bytes);
      // QSettings changes the file in place, so the other writer must start from c.bytes and not
      // from the file, which already holds the new value.
      const bool qt_ok = qt_write(path, w.section, w.key, w.text);
      environment::IniFile ini;
      ini.parse(c.bytes);
      ini.set_text(w.section, w.key, w.text);
      EXPECT_EQ(ini.bytes(), support::read_all(path));
      // A malformed line, as in the "bad line" case, has to give the same verdict on both sides,
      // whatever it is.
      EXPECT_EQ(ini.format_ok(), qt_ok);
      // What one wrote, the other reads back.
      environment::IniFile again;
      again.parse(support::read_all(path));
      EXPECT_EQ(again.text(w.section, w.key), qt_text(path, w.section, w.key));
    }
  }
}

// The settings store's own writes, read back by QSettings, keep the file's permission bits;
// a new file gets those QSettings gives one.
TEST_F(SettingsIniTest, TheStoresWritesAreQSettingsFiles) {
  environment::Settings settings{environment::default_env(), dir.path() + "/user",
                                 dir.path() + "/machine"};
  // Mode 2 writes the user scope only, so the user file is the one to compare.
  ASSERT_EQ(settings.BARGYW("Defaults", "Font", "Mono, 400, 0, 0", 2),
            environment::kSettingWritten);
  EXPECT_EQ(qt_text(settings.user_file(), "Defaults", "Font"), "Mono, 400, 0, 0");
  const std::string by_qt = file("qt/ZET.ini");
  ::mkdir(file("qt").c_str(), 0755);
  ASSERT_TRUE(qt_write(by_qt, "Defaults", "Font", "Mono, 400, 0, 0"));
  struct stat mine {
  }, theirs{};
  ASSERT_EQ(::stat(settings.user_file().c_str(), &mine), 0);
  ASSERT_EQ(::stat(by_qt.c_str(), &theirs), 0);
  // The mask drops the file type and keeps the permission bits. Comparing with a file QSettings
  // has just made, not with a fixed number, lets the test hold under different umasks.
  EXPECT_EQ(mine.st_mode & 07777, theirs.st_mode & 07777);
  EXPECT_EQ(support::read_all(settings.user_file()), support::read_all(by_qt));

  // 0640 differs from the usual 0644 of a new file, so a write that replaces the file without
  // carrying its bits over would show.
  ASSERT_EQ(::chmod(settings.user_file().c_str(), 0640), 0);
  ASSERT_EQ(settings.BARGYW("Directories", "Survey", "/srv", 2), environment::kSettingWritten);
  ASSERT_EQ(::stat(settings.user_file().c_str(), &mine), 0);
  EXPECT_EQ(mine.st_mode & 07777, 0640u);
  EXPECT_EQ(qt_text(settings.user_file(), "Directories", "Survey"), "/srv");
  // The second write must also keep the key stored by the first.
  EXPECT_EQ(qt_text(settings.user_file(), "Defaults", "Font"), "Mono, 400, 0, 0");
  // Nothing is left beside the file.
  std::vector<environment::DirEntry> entries;
  ASSERT_EQ(environment::default_env().list_dir(dir.path() + "/user/ZET", entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "ZET.ini");
}

// A write that fails at its write, its sync or its rename leaves the file as it was, nothing
// beside it, and says it did not write.
TEST_F(SettingsIniTest, AFailedWriteLeavesTheFileAsItWas) {
  support::FaultEnv env{environment::default_env()};
  environment::Settings settings{env, dir.path() + "/user", dir.path() + "/machine"};
  // This write runs before any fault is set, so there is a good file to lose.
  ASSERT_EQ(settings.BARGYW("Directories", "Survey", "/srv/old", 2), environment::kSettingWritten);
  const std::string before = support::read_all(settings.user_file());
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    // Starts the count again, so that the 1 below means the first such call of this step and not
    // one made earlier.
    env.reset_counts();
    if (step == 0) env.fail_write_at(1);
    if (step == 1) env.fail_sync_at(1);
    if (step == 2) env.fail_rename_at(1);
    EXPECT_EQ(settings.BARGYW("Directories", "Survey", "/srv/new", 2),
              environment::kSettingNotWritten);
    EXPECT_EQ(support::read_all(settings.user_file()), before);
    std::vector<environment::DirEntry> entries;
    // Listed through the plain environment, so the check does not pass through the one with
    // faults. A temporary file left by the failed write would make a second entry.
    ASSERT_EQ(environment::default_env().list_dir(dir.path() + "/user/ZET", entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "ZET.ini");
  }
}

}  // namespace
}  // namespace dialogs_test
