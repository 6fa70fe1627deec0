/*
 * Keeps named text settings in two INI files, one for the user and one for the machine, through
 * QSettings. BARGYR and BARGYW trim and check the section and key first, then pick a file from the
 * mode and hand the work to read_scope or write_scope for one scope at a time. Reading falls
 * through from user to machine, whereas writing starts with the machine unless the mode leaves it
 * out. The once-only failure note is the sole state that changes between calls, apart from the
 * installed sink.
 */
#include "environment/settings.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "common/fixed_text.h"

namespace environment {
namespace {

// The folder of the settings of a scope: an absolute XDG value, else the fallback.
std::string config_home(Env& env) {
  // A relative value is passed over as if unset. With HOME empty too, the result is
  // "/tmp/.config", so there is always an absolute folder unless HOME itself is relative.
  std::string v = env.get_env("XDG_CONFIG_HOME");
  if (!v.empty() && v[0] == '/') return v;
  std::string home = env.get_env("HOME");
  return (home.empty() ? std::string("/tmp") : home) + "/.config";
}

std::string config_dir(Env& env) {
  std::string v = env.get_env("XDG_CONFIG_DIRS");
  // Without a colon, find gives npos and substr takes the whole value. "/a:/b" yields "/a"; for
  // "x:/b" the later "/b" is not tried and the default is used.
  std::string first = v.substr(0, v.find(':'));
  if (!first.empty() && first[0] == '/') return first;
  return "/etc/xdg";
}

// Modes 10 and up use the alternative root.
std::string root_of(int mode) {
  return mode >= 10 ? "VARNOCK" : "ZET";
}

// The explicit length keeps zero bytes inside the text, where a plain C string would end at the
// first one.
QString q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Creates folder and its missing parents; false when it cannot be made.
bool make_folders(Env& env, const std::string& folder) {
  // Starting at 1 skips the leading "/". "/a/b" is handled as "/a" at position 2, then "/a/b" at
  // position 4, which is the end of the string, so each parent exists before its child is made.
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    FileInfo info;
    if (env.stat(part, info) == 0) {
      if (!info.is_dir) return false;
      continue;
    }
    if (env.make_dir(part, 0777) != 0) return false;
  }
  return true;
}

}  // namespace

// The environment is looked up here once; later changes to the variables do not move the files.
// env is held by reference and must outlive this object.
Settings::Settings(Env& env)
    : env_(env), user_folder_(config_home(env)), machine_folder_(config_dir(env)) {}

Settings::Settings(Env& env, std::string user_folder, std::string machine_folder)
    : env_(env), user_folder_(std::move(user_folder)), machine_folder_(std::move(machine_folder)) {}

std::string Settings::user_file(int mode) const {
  std::string root = root_of(mode);
  return user_folder_ + "/" + root + "/" + root + ".ini";
}

std::string Settings::machine_file(int mode) const {
  std::string root = root_of(mode);
  return machine_folder_ + "/" + root + "/" + root + ".ini";
}

// Lengths count bytes after trailing blanks are trimmed, so an all-blank section or key fails.
bool Settings::limits_ok(std::string_view section, std::string_view key) {
  std::size_t ls = common::trim_right(section).size();
  std::size_t lk = common::trim_right(key).size();
  return ls >= 1 && ls <= kMaxSection && lk >= 1 && lk <= kMaxKey;
}

Settings::Found Settings::read_scope(const std::string& file, const std::string& section,
                                     const std::string& key, std::string& text) const {
  FileInfo info;
  // Anything but a regular file counts as absent before QSettings gets to see it.
  if (env_.stat(file, info) != 0 || !info.is_regular) return Found::kAbsent;
  QSettings s(q(file), QSettings::IniFormat);
  s.beginGroup(q(section));
  QVariant v = s.value(q(key));
  s.endGroup();
  if (!v.isValid()) return Found::kAbsent;
  // The type is not looked at: an unquoted value with commas comes back as a list, which is
  // the text it was written as.
  QString str = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QStringLiteral(", "))
                                                     : v.toString();
  QByteArray bytes = str.toUtf8();
  // With its terminating zero the value must take 2 to 252 bytes: 1 to 251 characters.
  std::size_t n = static_cast<std::size_t>(bytes.size());
  // The size is in UTF-8 bytes. An overlong value is treated as absent, not cut, so BARGYR goes on
  // to the machine file.
  if (n < 1 || n > kMaxValue) return Found::kAbsent;
  text.assign(bytes.constData(), n);
  return Found::kValue;
}

bool Settings::write_scope(const std::string& file, const std::string& section,
                           const std::string& key, const std::string& text) {
  std::string folder = file.substr(0, file.find_last_of('/'));
  if (!make_folders(env_, folder)) return false;
  QSettings s(q(file), QSettings::IniFormat);
  if (!s.isWritable()) return false;
  s.beginGroup(q(section));
  s.setValue(q(key), q(text));
  s.endGroup();
  // QSettings holds changes back, so without sync the status below would not yet show a failure to
  // write the file.
  s.sync();
  return s.status() == QSettings::NoError;
}

int Settings::BARGYR(std::string_view SECTION, std::string_view KEY, std::string& VALUE, int MODE,
                     std::size_t LENGTH) {
  // Blanks are set before any check, so the caller gets a full blank field even when the setting
  // is absent.
  VALUE.assign(LENGTH, ' ');
  if (!limits_ok(SECTION, KEY)) return kSettingAbsent;
  std::string section = common::trim_right(SECTION);
  std::string key = common::trim_right(KEY);
  std::string text;
  if (read_scope(user_file(MODE), section, key, text) != Found::kValue &&
      read_scope(machine_file(MODE), section, key, text) != Found::kValue) {
    return kSettingAbsent;
  }
  // With LENGTH 10 and a stored text of 30 bytes, the first 10 are copied and the result is still
  // kSettingFound.
  std::size_t n = std::min({text.size(), kMaxValue, LENGTH});
  for (std::size_t i = 0; i < n; ++i) VALUE[i] = text[i] == '\0' ? ' ' : text[i];
  return kSettingFound;
}

int Settings::BARGYW(std::string_view SECTION, std::string_view KEY, std::string_view VALUE,
                     int MODE) {
  // Arguments out of limits return before any file is touched and without the failure note.
  if (!limits_ok(SECTION, KEY)) return kSettingNotWritten;
  std::string text = common::trim_right(VALUE);
  if (text.size() > kMaxValue) return kSettingNotWritten;
  // read_scope takes a zero-length value as absent, so a blank value is stored as one space to be
  // found again.
  if (text.empty()) text = " ";
  std::string section = common::trim_right(SECTION);
  std::string key = common::trim_right(KEY);
  // Only the choice of scopes drops the 10; the file names still take the full MODE. Mode 12 gives
  // 2 here, the user alone, under the alternative root.
  int hives = MODE >= 10 ? MODE - 10 : MODE;

  int iret = kSettingNotWritten;
  if (hives != 2 && write_scope(machine_file(MODE), section, key, text)) iret = kSettingWritten;
  // Mode 0 stops at the machine once that write succeeds; otherwise the user's file is tried
  // below.
  if (hives == 0 && iret == kSettingWritten) return kSettingWritten;
  if (write_scope(user_file(MODE), section, key, text)) return kSettingWritten;
  // Mode 1: the machine took it; the user's failure is not an error.
  if (iret == kSettingWritten) return kSettingWritten;
  failure_note();
  return kSettingNotWritten;
}

void Settings::failure_note() {
  if (note_shown_) return;
  // Set before the sink runs, so a failed write made from within the sink cannot raise a second
  // note. It is also set when no sink is installed, which uses up the note until set_start_values.
  note_shown_ = true;
  if (!note_) return;
  note_(UserNote{
      "Failure to update Registry",
      "!",
      {"ZET has not been able to write key or configuration data!",
       "to the Registry (for use in future sessions).",
       "Please ensure you have access rights to the \"Current_User\"",
       "Registry - please check with your PC Administrator or", "click Help for more advice..."},
      20,
      1});
}

}  // namespace environment
