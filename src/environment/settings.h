#pragma once
// Settings kept from one run to the next: text values named by a section and a key, in two
// scopes that stand for the current user and the machine. Each scope is an INI file
// <folder>/<root>/<root>.ini, the section its group and the key the value's name:
//   user:    $XDG_CONFIG_HOME (default ~/.config) / ZET / ZET.ini
//   machine: the first folder of $XDG_CONFIG_DIRS (default /etc/xdg) / ZET / ZET.ini
// The alternative root (modes 10 and up) uses VARNOCK/VARNOCK.ini in the same folders.
//
// Values are read from the user first, then from the machine; an empty value counts as absent.
// A write that no scope takes shows the failure note once per run, through the note sink the
// dialogs layer installs (this layer shows nothing itself).
//
// The files are read and written by IniFile below, not by the toolkit: a batch run then starts
// without loading any toolkit library. IniFile keeps the toolkit's INI format exactly (the files
// users have were written by it, and other programs of the suite still read and write them).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "environment/env.h"

namespace environment {

// A message note to be shown by the dialogs layer.
struct UserNote {
  std::string caption;
  std::string mark;  // "!" or blank
  std::vector<std::string> lines;
  int indbut = 20;
  int ndflt = 1;
};
using NoteSink = std::function<void(const UserNote&)>;

// Results of Settings::BARGYR.
inline constexpr int kSettingFound = 0;
inline constexpr int kSettingAbsent = 1;  // not found, or an argument out of limits
// Results of Settings::BARGYW.
inline constexpr int kSettingWritten = 0;
inline constexpr int kSettingNotWritten = 1;  // no scope took it, or an argument out of limits

// One INI file in the toolkit's settings format, parsed and written again as the toolkit does:
// - a line is cut at a ';' outside double quotes; a line that starts with ';' is a comment;
//   a backslash before the line's end joins the next line;
// - "[name]" starts a section ("General" is the top level, "%General" the section of that
//   name); a section that appears twice is one section; a key's name and a section's are
//   escaped with %XX, %UXXXX and '\' for '/';
// - a value is trimmed, may be quoted, takes C escapes, and is a list when a comma stands
//   outside quotes; '@' starts a typed value (@ByteArray(...), @Invalid(), ...), "@@" a text
//   that starts with '@';
// - written again, the comments and the lines it could not read are gone, and the sections
//   and the keys of each come in the order of their names.
// Texts are code points here (the toolkit counts UTF-16 units; the two agree below U+10000).
class IniFile {
 public:
  // Takes the file's bytes (a file that is not there is no bytes).
  void parse(std::string_view bytes);
  // False when a line was neither a section, a key nor a comment, or a section's ']' was
  // missing: the toolkit then reports the file as not written even though it rewrote it.
  bool format_ok() const { return format_ok_; }
  // The key's value as text (UTF-8), as the toolkit's value(...).toString() gives it, a list
  // joined with ", "; nothing when the key is missing or its value is no text.
  std::optional<std::string> text(std::string_view section, std::string_view key) const;
  // Sets the key to a text (UTF-8); the key keeps its place when it was there.
  void set_text(std::string_view section, std::string_view key, std::string_view text);
  // The file as the toolkit writes it.
  std::string bytes() const;

 private:
  struct Entry {
    std::vector<std::u32string> written;    // its text, or each of a list, before escaping
    std::optional<std::u32string> as_text;  // what reading it as text gives
  };
  void parse_section(const std::u32string& prefix, std::string_view data);
  std::map<std::u32string, Entry> entries_;  // by section/key, as the toolkit orders them
  bool format_ok_ = true;
};

class Settings {
 public:
  static constexpr std::size_t kMaxSection = 238;
  static constexpr std::size_t kMaxKey = 251;
  static constexpr std::size_t kMaxValue = 251;

  // Scope folders from the environment as above.
  explicit Settings(Env& env);
  // Scope folders given (tests).
  Settings(Env& env, std::string user_folder, std::string machine_folder);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  void set_note_sink(NoteSink sink) { note_ = std::move(sink); }
  // Forgets that the failure note was shown (start of a run).
  void set_start_values() { note_shown_ = false; }

  // Reads a setting into VALUE (blank-padded to LENGTH characters; at most 251 characters of
  // the stored text, zero bytes as blanks): kSettingFound or kSettingAbsent.
  [[nodiscard]] int BARGYR(std::string_view SECTION, std::string_view KEY, std::string& VALUE,
                           int MODE, std::size_t LENGTH = 252);
  // Writes a setting: mode 0 the machine, else the user; 1 both; 2 the user only (plus 10 for
  // the alternative root): kSettingWritten when a scope took the value, else
  // kSettingNotWritten.
  [[nodiscard]] int BARGYW(std::string_view SECTION, std::string_view KEY, std::string_view VALUE,
                           int MODE);

  bool note_shown() const { return note_shown_; }
  // The INI file of a scope for a mode's root.
  std::string user_file(int mode = 0) const;
  std::string machine_file(int mode = 0) const;

 private:
  enum class Found { kAbsent, kValue };
  [[nodiscard]] static bool limits_ok(std::string_view section, std::string_view key);
  Found read_scope(const std::string& file, const std::string& section, const std::string& key,
                   std::string& text) const;
  [[nodiscard]] bool write_scope(const std::string& file, const std::string& section,
                                 const std::string& key, const std::string& text);
  void failure_note();

  Env& env_;
  std::string user_folder_;
  std::string machine_folder_;
  NoteSink note_;
  bool note_shown_ = false;
};

}  // namespace environment
