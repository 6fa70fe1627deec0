/*
 * Puts surveys back from the originals kept in a backup folder, and tells the convert and info
 * commands what such a folder holds. restore_main parses the command line into Options;
 * RestoreRun::execute checks them and sends names, masks, folders and list lines through item,
 * folder and walk, which all end in survey, where one survey is restored and reported. Failures
 * are counted in shared members instead of stopping the run, and execute turns the counts into the
 * exit status. plan_backup and backup_info both rest on Restorer::find: 0 means a usable backup,
 * kNoBackup none, any other code one that cannot be used.
 */
#include "driver/restore_command.h"

#include <fnmatch.h>

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/paths.h"
#include "conversion/restore.h"
#include "conversion/transaction.h"
#include "driver/commands.h"
#include "driver/examine_commands.h"
#include "driver/help_format.h"
#include "driver/json_lines.h"
#include "environment/env.h"
#include "program_version.h"

namespace driver {

std::unique_ptr<conversion::Backup> make_backup(environment::Env& env, const std::string& dir) {
  return std::make_unique<conversion::Backup>(env, dir, std::string(build::kProgramVersion));
}

BackupPlan plan_backup(environment::Env& env, const std::string& base, const std::string& dir,
                       bool converts) {
  BackupPlan p;
  conversion::Manifest m;
  // Without a conversion the backup is not looked at and found stays 0, the code of an existing
  // backup. That is why the text below tests converts first and kept_already tests both.
  const int found = converts ? conversion::Restorer::find(env, base, dir, m) : 0;
  std::vector<std::string> keeps;
  if (converts && found == conversion::kNoBackup) {
    const auto slash = base.find_last_of('/');
    const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    // Only parts that exist now are listed, by name without folder: for /s/A27NORTH each is
    // A27NORTH plus its extension. lstat does not follow links, so a part that is a link counts as
    // there.
    for (const char* ext : conversion::kPartExtensions) {
      environment::FileInfo info;
      if (env.lstat(base + ext, info) == 0) keeps.push_back(name + ext);
    }
  }
  if (!converts) {
    p.text = "(nothing kept: no conversion)";
  } else if (found == 0) {
    p.text = "(nothing kept: its first originals are kept in " + dir + ")";
  } else if (found == conversion::kNoBackup) {
    std::string names;
    for (const auto& k : keeps) names += (names.empty() ? "" : ", ") + k;
    p.text = "(keeps the originals it replaces, of " + names + ", in " + dir + ")";
  } else {
    p.text = "(the backup in " + dir + " cannot be used: " + conversion::restore_text(found) + ")";
  }
  p.json = Json{{"dir", dir},
                {"kept_already", converts && found == 0},
                {"would_keep", keeps},
                {"usable", found == 0 || found == conversion::kNoBackup}};
  return p;
}

bool backup_searched(environment::Env& env, const std::string& dir,
                     const std::vector<std::string>& folders) {
  // The backup folder may not be there yet: its nearest folder that is, and the rest.
  std::string at = dir, rest, resolved;
  // Cuts one name at a time off the end until the rest resolves. With only /var/b there,
  // /var/b/new/x fails twice, rest grows to /x and then /new/x, and the result is the resolved
  // /var/b followed by /new/x.
  while (env.real_path(at, resolved) != 0) {
    const auto slash = at.find_last_of('/');
    // No slash is left, so a relative path has no existing part and hangs below the current
    // folder: b/new ends here with at b and rest /new, giving the current folder plus /b/new.
    if (slash == std::string::npos || at.empty()) {
      if (env.real_path(".", resolved) != 0) return false;
      rest = "/" + at + rest;
      break;
    }
    rest = at.substr(slash) + rest;
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  resolved += rest;
  for (const std::string& f : folders) {
    std::string top;
    if (env.real_path(f, top) != 0) continue;
    // The slash after top keeps neighbours apart: /data/s2 is not below /data/s, as its first
    // eight characters are not /data/s/. The root needs its own test, since adding a slash to it
    // would give // and match nothing.
    if (top == "/" || resolved == top || resolved.compare(0, top.size() + 1, top + "/") == 0) {
      return true;
    }
  }
  return false;
}

BackupInfo backup_info(environment::Env& env, const std::string& base, const std::string& dir) {
  BackupInfo b;
  conversion::Manifest m;
  const int r = conversion::Restorer::find(env, base, dir, m);
  // Having no backup is a normal answer; only the other codes make the survey count as one whose
  // backup could not be looked at, and only they fill the JSON error.
  b.ok = r == 0 || r == conversion::kNoBackup;
  Json files = Json::array();
  for (const auto& f : m.files) {
    if (f.kept) files.push_back(f.name);
  }
  // Two decimals, so 1.5 shows as 1.50; a version the manifest does not have shows as a dash here
  // and goes through optional_json in the JSON.
  auto version = [](const std::optional<double>& v) {
    return v ? fmt::format("{:.2f}", *v) : std::string("-");
  };
  b.text = r == 0 ? fmt::format("kept in {} ({} to {}, {})", dir, version(m.version_from),
                                version(m.version_to), m.time)
           : r == conversion::kNoBackup ? "none in " + dir
                                        : "unusable in " + dir + ": " + conversion::restore_text(r);
  b.json = Json{{"dir", dir},
                {"kept", r == 0},
                {"version_from", optional_json(m.version_from)},
                {"version_to", optional_json(m.version_to)},
                {"time", r == 0 ? Json(m.time) : Json(nullptr)},
                {"files", files},
                {"error", b.ok ? Json(nullptr) : Json(conversion::restore_text(r))}};
  return b;
}

namespace {

constexpr std::string_view kSuffix = ".zetbackup";
constexpr int kMaxDepth = 64;  // folders below a backup folder the walk enters

// The command line as parsed. RestoreRun keeps a reference to it, so it must outlive the run;
// from_list and json take - for standard input and output.
struct Options {
  std::vector<std::string> targets;
  std::vector<std::string> folders;
  bool subfolders = false;
  std::string from_list;
  std::string from;
  bool force = false;
  bool dry_run = false;
  std::string json;
};

// Avoids a double slash when the folder is the root: / and A27 give /A27.
std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// A name holding one of these characters is taken as a mask, even if a survey is really called
// that.
bool has_mask(const std::string& s) {
  return s.find_first_of("*?[") != std::string::npos;
}

// One run of the command. item, folder and walk return 0 even when something failed: the failure
// is told by failed_, and only from_list has a result its caller tests.
class RestoreRun {
 public:
  RestoreRun(environment::Env& env, const Options& o)
      : env_(env), o_(o), json_(env), restorer_(env, buffer_) {}

  int execute();

 private:
  int item(const std::string& arg);
  int folder(const std::string& dir, bool subfolders);
  int walk(const std::string& survey_dir, int backup_fd, int depth, bool subfolders);
  int from_list();
  void survey(const std::string& base);
  int manifests(int fd, std::vector<std::string>& names, std::vector<std::string>* subdirs);
  int backup_folder(const std::string& survey_dir, int& fd);
  // backup_folder, with a folder that cannot be looked in told and counted as failed (shown
  // as named); false when there is nothing to look at there.
  bool open_backup_folder(const std::string& survey_dir, const std::string& shown, int& fd);

  environment::Env& env_;
  const Options& o_;
  JsonLines json_;
  // Must stay declared before restorer_: members are built in declaration order, and the
  // constructor hands this buffer to the restorer.
  std::vector<char> buffer_;
  conversion::Restorer restorer_;
  // Each survey tried adds one to found_ and one to either restored_ or failed_. A folder or list
  // that cannot be read adds to failed_ alone, so failed_ can be above 0 with found_ still 0.
  int found_ = 0, restored_ = 0, failed_ = 0;
  bool output_failed_ = false;
};

// The survey names (NAME of NAME.zetbackup) kept in an open backup folder, and its folders.
int RestoreRun::manifests(int fd, std::vector<std::string>& names,
                          std::vector<std::string>* subdirs) {
  std::vector<environment::DirEntry> entries;
  if (int r = env_.list_dir_at(fd, entries); r != 0) return r;
  for (const auto& e : entries) {
    if (e.is_dir && !e.is_link) {
      if (subdirs != nullptr && e.name.front() != '.') subdirs->push_back(e.name);
      continue;
    }
    // The name must be longer than the suffix, so a file called just .zetbackup gives no empty
    // survey name. A27NORTH.zetbackup has 18 characters, 10 of them the suffix, and gives
    // A27NORTH.
    if (e.name.size() > kSuffix.size() && e.name.front() != '.' &&
        e.name.compare(e.name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
      names.push_back(e.name.substr(0, e.name.size() - kSuffix.size()));
    }
  }
  return 0;
}

// The backup folder of a survey folder: 0, ENOENT when nothing is kept for it, or an error.
bool RestoreRun::open_backup_folder(const std::string& survey_dir, const std::string& shown,
                                    int& fd) {
  const int r = backup_folder(survey_dir, fd);
  if (r == 0) return true;
  // ENOENT is passed over silently and not counted as a failure; if nothing else turns up, the run
  // ends with the status for nothing matched.
  if (r != ENOENT) {
    std::cerr << "zetvupdt: cannot look in the backup of " << terminal_text(shown) << ": "
              << std::strerror(r) << "\n";
    ++failed_;
  }
  return false;
}

// Both paths are resolved first, so a survey folder reached through a link is looked up under its
// real path. The leading slash is dropped to make it relative to the root: /surveys/north becomes
// surveys/north. On success the caller must close fd.
int RestoreRun::backup_folder(const std::string& survey_dir, int& fd) {
  std::string resolved, root;
  if (int r = env_.real_path(survey_dir, resolved); r != 0) return r;
  if (int r = env_.real_path(o_.from, root); r != 0) return r;
  return conversion::Backup::open_place(env_, {root, resolved.substr(1)}, false, fd);
}

int RestoreRun::item(const std::string& arg) {
  std::string s = arg;
  // Only upper-case .SRV with something before it is cut: A27.SRV becomes A27, and A*.SRV the mask
  // A*.
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".SRV") == 0) s.resize(s.size() - 4);
  // A plain name goes straight to survey without a look in the backup folder, so it counts as
  // found even when nothing is kept for it. A mask counts only the names it matches.
  if (!has_mask(s)) {
    survey(s);
    return 0;
  }
  // Only the last part works as a mask; mask characters in the folder part are taken literally
  // when the folder is resolved.
  const std::string dir = common::folder_of(s);
  const std::string mask(common::last_part(s));
  int fd = -1;
  if (!open_backup_folder(dir, dir, fd)) return 0;
  std::vector<std::string> names;
  const int r = manifests(fd, names, nullptr);
  (void)env_.close(fd);
  if (r != 0) {
    ++failed_;
    return 0;
  }
  for (const auto& n : names) {
    if (::fnmatch(mask.c_str(), n.c_str(), 0) == 0) survey(common::folder_prefix(s) + n);
  }
  return 0;
}

// Restores the surveys of one backup folder, then calls itself for the folders below, extending
// survey_dir and the open folder in step. It closes the folders it opens itself; backup_fd stays
// the caller's to close.
int RestoreRun::walk(const std::string& survey_dir, int backup_fd, int depth, bool subfolders) {
  std::vector<std::string> names, subdirs;
  if (int r = manifests(backup_fd, names, subfolders ? &subdirs : nullptr); r != 0) {
    std::cerr << "zetvupdt: cannot list the backup of " << terminal_text(survey_dir) << ": "
              << std::strerror(r) << "\n";
    ++failed_;
    return 0;
  }
  for (const auto& n : names) survey(join(survey_dir, n));
  // Tested after the surveys are restored, so those at depth 64 are still handled but their
  // sub-folders are not entered. Each level keeps its folder open while those below are walked, so
  // the limit also bounds the open descriptors to 65.
  if (depth >= kMaxDepth) return 0;
  for (const auto& d : subdirs) {
    int sub = -1;
    if (env_.open_dir_at(backup_fd, d, sub) != 0) continue;  // a link or gone: not entered
    walk(join(survey_dir, d), sub, depth + 1, true);
    (void)env_.close(sub);
  }
  return 0;
}

int RestoreRun::folder(const std::string& dir, bool subfolders) {
  std::string resolved;
  // Resolved here first so that a missing folder is reported and counted as failed; in
  // open_backup_folder its ENOENT would pass for nothing kept.
  if (int r = env_.real_path(dir, resolved); r != 0) {
    std::cerr << "zetvupdt: " << terminal_text(dir) << ": " << std::strerror(r) << "\n";
    ++failed_;
    return 0;
  }
  int fd = -1;
  if (!open_backup_folder(resolved, dir, fd)) return 0;
  walk(dir, fd, 0, subfolders);  // the surveys named as the user named their folder
  (void)env_.close(fd);
  return 0;
}

// Reads the whole list before handling its first line, so a file that fails halfway restores
// nothing from it. The result 1 makes execute count one failure.
int RestoreRun::from_list() {
  std::string text;
  if (o_.from_list != "-") {
    int fd = -1;
    if (int r = env_.open(o_.from_list, environment::OpenMode::kRead, fd); r != 0) {
      std::cerr << "zetvupdt: cannot read the list " << o_.from_list << ": " << std::strerror(r)
                << "\n";
      return 1;
    }
    std::vector<char> buf(1 << 16);
    for (std::uint64_t off = 0;;) {
      std::size_t got = 0;
      if (int r = env_.pread(fd, buf.data(), buf.size(), off, got); r != 0) {
        (void)env_.close(fd);
        std::cerr << "zetvupdt: cannot read the list " << o_.from_list << ": " << std::strerror(r)
                  << "\n";
        return 1;
      }
      if (got == 0) break;
      text.append(buf.data(), got);
      off += got;
    }
    (void)env_.close(fd);
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  // The last line needs no newline: in A, CR, LF, B the first line ends at 2 and loses its CR, the
  // second runs to the size 4, and pos becomes 5 and ends the loop. Empty lines are skipped;
  // blanks are not trimmed.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) item(line);
  }
  return 0;
}

// Where every route ends: restores one survey, or only tries it in a dry run, then counts it and
// reports it as text and JSON.
void RestoreRun::survey(const std::string& base) {
  ++found_;
  conversion::Restorer::Outcome out;
  const int r = restorer_.restore(base, o_.from, o_.force, o_.dry_run, out);
  const bool ok = r == 0;
  std::string text = conversion::restore_text(r);
  // The order matters: a survey already as kept says so in a dry run too, and the note on forcing
  // is added to whichever text was chosen.
  if (ok && out.already) text = "already as kept: nothing to restore";
  if (ok && o_.dry_run && !out.already) text = "would be restored";
  if (ok && !out.differing.empty()) text += " (forced: it had changed since its conversion)";
  if (ok) {
    ++restored_;
  } else {
    ++failed_;
  }
  // Names are printed as a terminal cannot take them for its own controls.
  const std::string line = terminal_text(base + " ..." + text);
  // When the JSON goes to standard output the text line is left out there, so that the stream
  // holds JSON alone; a failure is still told on standard error.
  if (!json_.to_stdout()) std::cout << line << "\n";
  if (!ok) std::cerr << "zetvupdt: " << line << "\n";
  if (json_.active()) {
    // The versions are swapped on purpose, as a restore runs backwards: a conversion from 1.00 to
    // 2.00 is reported here as version_from 2.00 and version_to 1.00.
    const Json j = {{"schema", kJsonSchema},
                    {"survey", base},
                    {"dry_run", o_.dry_run},
                    {"result", r},
                    {"text", text},
                    {"ok", ok},
                    {"error", ok ? Json(nullptr) : Json(text)},
                    {"version_from", optional_json(out.manifest.version_to)},
                    {"version_to", optional_json(out.manifest.version_from)},
                    {"restored", out.restored},
                    {"removed", out.removed},
                    {"changed_since", out.differing}};
    // A failed write is only remembered; the remaining surveys are still restored, and execute
    // reports it at the end.
    if (json_.line(j) != 0) output_failed_ = true;
  }
}

int RestoreRun::execute() {
  if (o_.targets.empty() && o_.folders.empty() && o_.from_list.empty()) {
    std::cerr << "zetvupdt: name a survey, a mask, --folder DIR or --from-list FILE\n";
    return kCommandUsage;
  }
  if (o_.subfolders && o_.folders.empty()) {
    std::cerr << "zetvupdt: --subfolders needs --folder DIR\n";
    return kCommandUsage;
  }
  environment::FileInfo info;
  // lstat looks at the name itself, so a link is refused even when it leads to a folder.
  if (int r = env_.lstat(o_.from, info); r != 0 || info.is_link || !info.is_dir) {
    std::cerr << "zetvupdt: the backup folder " << o_.from << " "
              << (r != 0         ? std::string("cannot be read: ") + std::strerror(r)
                  : info.is_link ? std::string("is a link")
                                 : std::string("is not a folder"))
              << "\n";
    return kCommandUsage;
  }
  // Opened after the other checks, so a command line refused by them leaves the JSON output
  // untouched.
  if (!o_.json.empty() && json_.open(o_.json) != 0) {
    std::cerr << "zetvupdt: cannot write the JSON output " << o_.json << "\n";
    return kCommandUsage;
  }
  // Duplicates are not removed: a survey both named and in a given folder goes through survey
  // twice and counts twice.
  for (const auto& t : o_.targets) item(t);
  for (const auto& f : o_.folders) folder(f, o_.subfolders);
  if (!o_.from_list.empty() && from_list() != 0) ++failed_;
  if (json_.active()) {
    const Json summary = {{"schema", kJsonSchema}, {"summary", true},   {"command", "restore"},
                          {"dry_run", o_.dry_run}, {"surveys", found_}, {"restored", restored_},
                          {"failed", failed_}};
    if (json_.line(summary) != 0 || json_.close() != 0) output_failed_ = true;
  }
  // The order ranks the statuses: lost JSON output first, then failures, and only then nothing
  // found. A run whose one folder could not be read therefore ends as failed, not as nothing
  // matched.
  if (output_failed_) {
    std::cerr << "zetvupdt: the JSON output could not be written\n";
    return kCommandFailed;
  }
  if (failed_ > 0) return kCommandFailed;
  return found_ == 0 ? kCommandNoSurvey : kCommandOk;
}

constexpr std::string_view kRestoreStatuses =
    "Exit status: 0 every survey restored (with --dry-run: every one would be); 1 a survey "
    "refused or failed (each is listed on standard error), or the JSON output could not be "
    "written; 2 a command line it cannot use; 3 nothing matched.";

}  // namespace

int restore_main(int argc, char** argv) {
  CLI::App app{
      "Puts back the originals a conversion with --backup DIR kept: byte for byte, with their "
      "modes and owners (where the run may set them), one survey at a time under its lock; the "
      "files the conversion made that the original did not have are removed. A survey changed "
      "since its conversion is refused untouched unless --force; the backup stays where it is.",
      "zetvupdt restore"};
  Options o;
  app.add_option("SURVEY", o.targets,
                 "A survey (folder and name; NAME.SRV is taken as NAME) or a mask (A27*)");
  app.add_option("--folder", o.folders, "Every survey of the folder DIR kept in the backup")
      ->type_name("DIR");
  app.add_flag("--subfolders", o.subfolders, "With --folder: its sub-folders too");
  app.add_option("--from-list", o.from_list,
                 "Surveys or masks one a line from FILE (- standard input)")
      ->type_name("FILE|-");
  app.add_option("--from", o.from, "The backup folder convert --backup was given (needed)")
      ->type_name("DIR")
      ->required();
  app.add_flag("--force", o.force, "Restores a survey changed since its conversion too");
  app.add_flag("--dry-run", o.dry_run, "Only tells what would be done, writing nothing");
  app.add_option("--json", o.json,
                 "One JSON object per survey, then a summary, to FILE (- standard output)")
      ->type_name("FILE|-");
  use_help_layout(app);
  app.footer(std::string(kRestoreStatuses) +
             "\nExample: zetvupdt restore /surveys/A27NORTH --from /var/backups/zet");
  try {
    // Skips the program's own name, so that the word restore stands where the parser expects the
    // program name and is not taken for a survey.
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as a ParseError; exit prints the help or the error and gives
    // 0 for help, and any other value becomes the usage status.
    return app.exit(e) == 0 ? kCommandOk : kCommandUsage;
  }
  std::unique_ptr<environment::Env> env = environment::make_posix_env();
  RestoreRun run(*env, o);
  return run.execute();
}

}  // namespace driver
