// info and check: the surveys are searched as convert searches them (names, masks, folders with
// or without their sub-folders, a list), each looked at in turn and its lines printed as soon
// as it is done, so that memory does not grow with the number of surveys. With --json, one
// JSON object per survey (JSON Lines, the same keys every time) and then a summary object.
//
// What is printed comes from the survey's own files: every byte a terminal would act on is
// written as an escape (\x1b), so that a survey cannot move the cursor, recolour or retitle the
// terminal of whoever looks at it.

#include "driver/examine_commands.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_search.h"
#include "driver/commands.h"
#include "driver/help_format.h"
#include "driver/json_lines.h"
#include "driver/program.h"
#include "driver/restore_command.h"
#include "environment/env.h"
#include "examination/examiner.h"

namespace driver {

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char c) { out += fmt::format("\\x{:02x}", c); };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) {
        escape(c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A whole UTF-8 sequence of a character that is not a control character is kept; any
    // other byte is escaped on its own.
    const int n = c >= 0xc2 && c <= 0xdf   ? 2
                  : c >= 0xe0 && c <= 0xef ? 3
                  : c >= 0xf0 && c <= 0xf4 ? 4
                                           : 0;
    bool whole = n > 0 && i + static_cast<std::size_t>(n) <= text.size();
    char32_t cp = n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
    for (int k = 1; whole && k < n; ++k) {
      const auto d = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      whole = (d & 0xc0) == 0x80;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Overlong forms, surrogates, code points past the last, and the C1 controls (which some
    // terminals obey as escapes) are not kept.
    if (whole) {
      whole = !(n == 3 && cp < 0x800) && !(n == 4 && cp < 0x10000) &&
              !(cp >= 0xd800 && cp <= 0xdfff) && cp <= 0x10ffff && !(cp >= 0x80 && cp <= 0x9f);
    }
    if (whole) {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      escape(c);
      ++i;
    }
  }
  return out;
}

namespace {

struct Options {
  std::vector<std::string> surveys;
  std::vector<std::string> folders;
  bool subfolders = false;
  std::string from_list;
  bool null_separated = false;
  std::string json;
  std::string backup;  // info --backup DIR
};

// The command line of both commands; a status to end with, or nothing to go on.
std::optional<int> parse(const std::string& cmd, const std::string& about,
                         const std::string& statuses, const std::string& example, int argc,
                         char** argv, Options& o) {
  CLI::App app{about, "zetvupdt " + cmd};
  use_help_layout(app);
  add_search_options(app, o.surveys, o.folders, o.subfolders, o.from_list, o.null_separated);
  app.add_option("--json", o.json,
                 "One JSON object per survey, then a summary, to FILE (- standard output, which "
                 "then carries nothing else)")
      ->type_name("FILE|-");
  if (cmd == "info") {
    app.add_option("--backup", o.backup,
                   "Also tells whether convert --backup DIR kept the survey's originals")
        ->type_name("DIR");
  }
  app.footer(statuses + "\nExample: " + example);
  try {
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kCommandOk : kCommandUsage;
  }
  return std::nullopt;
}

// A dash stands for a count that is not known, so that it cannot be mistaken for a count of 0.
std::string number(const std::optional<int>& v) {
  return v ? std::to_string(*v) : "-";
}

// A modification time as UTC, to the second: "2027-01-04 16:41:55 UTC" (sep ' ', zone " UTC")
// or "2027-01-04T16:41:55Z".
std::string utc_time(std::int64_t seconds, bool iso) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
  char buf[32];
  std::strftime(buf, sizeof buf, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// ---- The search ----

// What a survey arrives as, and where the looks go: the search of convert, run for a command
// that only reads.
class LookSearch {
 public:
  // look: a survey's base name, false to stop (its output could not be written); passed: what
  // the search passed over, with the reason; no_match: a mask that matched no survey.
  LookSearch(environment::Env& env, const Options& o,
             std::function<bool(const std::string& base)> look,
             std::function<void(const std::string& reason, const std::string& path)> passed,
             std::function<void(const std::string& mask)> no_match)
      : env_(env),
        o_(o),
        look_(std::move(look)),
        passed_(std::move(passed)),
        no_match_(std::move(no_match)) {}

  // kCommandOk, or kCommandUsage when a folder or the list cannot be used (said why).
  int check_command_line(std::vector<std::string>& folders) const;
  // Every survey of the command line, in its order: names and masks, folders, the list.
  // False when it stopped early (a look's output or the list could not be read).
  bool run(const std::vector<std::string>& folders);

 private:
  int target(const std::string& item);
  int from_list();

  environment::Env& env_;
  const Options& o_;
  std::function<bool(const std::string&)> look_;
  std::function<void(const std::string&, const std::string&)> passed_;
  std::function<void(const std::string&)> no_match_;
  std::unique_ptr<Program> program_;
  bool list_failed_ = false;
};

int LookSearch::check_command_line(std::vector<std::string>& folders) const {
  if (o_.surveys.empty() && o_.folders.empty() && o_.from_list.empty()) {
    std::cerr << "zetvupdt: name a survey, a mask, --folder DIR or --from-list FILE\n";
    return kCommandUsage;
  }
  if (o_.subfolders && o_.folders.empty()) {
    std::cerr << "zetvupdt: --subfolders needs --folder DIR\n";
    return kCommandUsage;
  }
  // A look writes nothing, so a folder is only to be one: a read-only folder, a CD or a RAM
  // disk is looked at as any other.
  for (const std::string& f : o_.folders) {
    std::string F = f;
    while (F.size() > 1 && F.back() == '/') F.pop_back();
    environment::FileInfo info;
    const int r = F.empty() ? ENOENT : env_.stat(F, info);
    if (r != 0 || !info.is_dir) {
      std::cerr << "zetvupdt: " << terminal_text(f) << ": "
                << (r != 0 ? std::strerror(r) : "not a folder") << "\n";
      return kCommandUsage;
    }
    folders.push_back(F);
  }
  if (!o_.from_list.empty() && o_.from_list != "-") {
    environment::FileInfo info;
    if (int r = env_.stat(o_.from_list, info); r != 0 || !info.is_regular) {
      std::cerr << "zetvupdt: cannot read the list " << terminal_text(o_.from_list) << ": "
                << (r != 0 ? std::strerror(r) : "not a plain file") << "\n";
      return kCommandUsage;
    }
  }
  return kCommandOk;
}

bool LookSearch::run(const std::vector<std::string>& folders) {
  ProgramSetup setup;
  setup.env = &env_;
  program_ = std::make_unique<Program>(setup);
  program_->driver().set_search_options(Driver::SearchOptions{
      .unbounded = true,
      .report_lines = false,
      .passed_over = [this](std::string_view reason,
                            const std::string& path) { passed_(std::string(reason), path); },
      .looking = true});
  const int searched = search_command_line(
      program_->driver(),
      {.targets = o_.surveys,
       .folders = folders,
       .subfolders = o_.subfolders,
       .target = [this](const std::string& t) { return target(t); },
       .each = [this](const std::string& B) { return look_(B) ? kConvertNext : kConvertStop; },
       .list = o_.from_list.empty() ? std::function<int()>() : [this] { return from_list(); }});
  return searched == kSearchDone && !list_failed_;
}

// A name or a mask, as convert takes it: a mask is searched in its folder; a name is looked at
// as it stands, so that one that names no survey is told so.
int LookSearch::target(const std::string& item) {
  std::string N;
  if (request_name(item, N) == NameKind::kMask) {
    bool any = false;
    const ConvertSurvey look = [&](const std::string& B) {
      any = true;
      return look_(B) ? kConvertNext : kConvertStop;
    };
    const int r = program_->driver().search_mask(N, look);
    if (r == kSearchDone && !any) no_match_(item);
    return r;
  }
  return look_(N) ? kSearchDone : kSearchStopped;
}

// Names and masks one a line, read as they come.
int LookSearch::from_list() {
  int error = 0;
  const int r = read_search_list(
      env_, o_.from_list, o_.null_separated, [&](std::string line) { return target(line); }, error);
  if (error != 0) {
    std::cerr << "zetvupdt: cannot read the list " << terminal_text(o_.from_list) << ": "
              << std::strerror(error) << "\n";
    list_failed_ = true;
  }
  return r;
}

// What the search passed over, worded for a look: nothing was to be converted.
std::string passed_line(const std::string& reason, const std::string& path) {
  std::string r = reason;
  constexpr std::string_view kConvertWords = "Survey not converted - ";
  if (r.compare(0, kConvertWords.size(), kConvertWords) == 0) {
    r = "Survey not looked at - " + r.substr(kConvertWords.size());
  }
  return terminal_text(r + " " + path);
}

// Whether what was passed over may have been a survey that the look then did not see: hidden
// files, links to folders (searched where they lie) and folders met again are not.
bool passed_is_miss(const std::string& reason) {
  return reason != kHiddenSurveyText && reason != kLinkedFolderText &&
         reason != kSearchedFolderText && reason != kReadOnlyFolderText;
}

// ---- info ----

std::vector<std::string> info_lines(const examination::SurveyInfo& s) {
  std::vector<std::string> l;
  l.push_back(s.survey);
  auto row = [&](const char* key, const std::string& value) {
    l.push_back(fmt::format("  {:<15} {}", key, value));
  };
  row("version", s.version ? fmt::format("{:.2f}", *s.version) : "-");
  row("layout", s.layout.empty() ? "-" : s.layout);
  row("observations", number(s.observations));
  row("set-ups", number(s.setups));
  std::string codes;
  for (int t = 0; t < 4; ++t) {
    if (!s.feature_codes[t]) continue;
    codes += fmt::format("{}type {}: {}", codes.empty() ? "" : ", ", t + 1, *s.feature_codes[t]);
  }
  row("feature codes", codes.empty() ? "-" : codes);
  row("text file",
      !s.text_file ? "absent"
      : s.texts    ? fmt::format("present, {} texts, {} text lines", *s.texts, number(s.text_lines))
                   : "present");
  std::string tri = "absent";
  if (s.triangle_file) {
    tri = s.triangle_layout.empty()
              ? "present"
              : fmt::format("{} layout, version {}, {} points", s.triangle_layout,
                            s.triangle_version ? fmt::format("{:.2f}", *s.triangle_version) : "-",
                            number(s.triangle_points));
  }
  row("triangle file", tri);
  row("locked", !s.locked ? "unknown" : *s.locked ? "yes, a conversion holds it" : "no");
  if (!s.lock_left.empty())
    row("lock file", "left by an ended run: " + s.lock_left + " - remove it");
  row("staging folder", !s.staging_folder   ? "unknown"
                        : *s.staging_folder ? "left by an interrupted run"
                                            : "none");
  row("title", s.title.empty() ? "-" : s.title);
  if (s.extents) {
    const examination::Extents& e = *s.extents;
    row("extents",
        fmt::format("x {:.3f} to {:.3f}, y {:.3f} to {:.3f}", e.x_min, e.x_max, e.y_min, e.y_max));
    row("heights", fmt::format("{:.3f} to {:.3f}", e.z_min, e.z_max));
  } else {
    row("extents", "-");
    row("heights", "-");
  }
  auto stamp = [&](const char* key, const std::optional<examination::FileStamp>& f) {
    if (f) row(key, fmt::format("{} bytes, modified {}", f->bytes, utc_time(f->modified, false)));
  };
  stamp(".SRV", s.master_stamp);
  stamp(".TRX", s.text_stamp);
  stamp(".TRI", s.triangle_stamp);
  if (!s.error.empty()) row("error", s.error);
  for (std::string& line : l) line = terminal_text(line);
  return l;
}

Json info_json(const examination::SurveyInfo& s) {
  Json codes = Json::array();
  for (const auto& c : s.feature_codes) codes.push_back(optional_json(c));
  auto extent = [&](double examination::Extents::*field) {
    return s.extents ? Json((*s.extents).*field) : Json(nullptr);
  };
  auto bytes = [](const std::optional<examination::FileStamp>& f) {
    return f ? Json(f->bytes) : Json(nullptr);
  };
  auto modified = [](const std::optional<examination::FileStamp>& f) {
    return f ? Json(utc_time(f->modified, true)) : Json(nullptr);
  };
  return Json{
      {"schema", kJsonSchema},
      {"survey", s.survey},
      {"exists", s.exists},
      {"ok", s.exists && s.error.empty()},
      {"error", s.error.empty() ? Json(nullptr) : Json(s.error)},
      {"version", optional_json(s.version)},
      {"layout", s.layout.empty() ? Json(nullptr) : Json(s.layout)},
      {"observations", optional_json(s.observations)},
      {"setups", optional_json(s.setups)},
      {"feature_codes", codes},
      {"text_file", s.text_file},
      {"texts", optional_json(s.texts)},
      {"text_lines", optional_json(s.text_lines)},
      {"triangle_file", s.triangle_file},
      {"triangle_layout", s.triangle_layout.empty() ? Json(nullptr) : Json(s.triangle_layout)},
      {"triangle_version", optional_json(s.triangle_version)},
      {"triangle_points", optional_json(s.triangle_points)},
      {"locked", optional_json(s.locked)},
      {"staging_folder", optional_json(s.staging_folder)},
      {"title", s.title.empty() ? Json(nullptr) : Json(s.title)},
      {"x_min", extent(&examination::Extents::x_min)},
      {"x_max", extent(&examination::Extents::x_max)},
      {"y_min", extent(&examination::Extents::y_min)},
      {"y_max", extent(&examination::Extents::y_max)},
      {"z_min", extent(&examination::Extents::z_min)},
      {"z_max", extent(&examination::Extents::z_max)},
      {"master_bytes", bytes(s.master_stamp)},
      {"master_modified", modified(s.master_stamp)},
      {"text_bytes", bytes(s.text_stamp)},
      {"text_modified", modified(s.text_stamp)},
      {"triangle_bytes", bytes(s.triangle_stamp)},
      {"triangle_modified", modified(s.triangle_stamp)}};
}

// ---- check ----

std::string finding_line(const std::string& survey, const examination::Finding& f) {
  return terminal_text(fmt::format("{}{}: {}: {}: expected {}, found {}", survey, f.file, f.where,
                                   f.what, f.expected, f.found));
}

// looked: false for what the search passed over, which is not clean whatever it holds.
Json check_json(const examination::CheckReport& c, bool looked = true) {
  Json problems = Json::array();
  for (const auto& f : c.problems) {
    problems.push_back(Json{{"file", f.file},
                            {"where", f.where},
                            {"what", f.what},
                            {"expected", f.expected},
                            {"found", f.found}});
  }
  return Json{{"schema", kJsonSchema},
              {"survey", c.survey},
              {"exists", c.exists},
              {"version", optional_json(c.version)},
              {"clean", looked && c.exists && c.problems.empty()},
              {"problems", problems},
              {"notes", c.notes}};
}

constexpr std::string_view kSearchWords =
    "Surveys are named, matched by a mask, found in folders (--folder, --subfolders) or listed "
    "(--from-list), as for convert; read-only surveys are looked at too.";
constexpr std::string_view kInfoStatuses =
    "Exit status: 0 every survey named or found was read; 1 a survey could not be read, does "
    "not exist (when another does), was passed over by the search, or the JSON output could "
    "not be written; 2 a command line it cannot use; 3 no survey named or found exists.";
constexpr std::string_view kCheckStatuses =
    "Exit status: 0 every survey named or found is sound; 1 problems were found, each listed on "
    "standard output with a count (or a survey does not exist, when another does, or was "
    "passed over by the search, or the JSON output could not be written); 2 a command line it "
    "cannot use; 3 no survey named or found exists.";

// One object to the JSON output. A string of a survey's bytes that are not UTF-8 cannot be
// written as JSON as it stands: rather than end the command, the object is written with each
// such byte as the replacement character (the text output shows the bytes as \xHH).
int json_line(JsonLines& json, const Json& j) {
  try {
    return json.line(j);
  } catch (const nlohmann::json::type_error&) {
    return json.line(Json::parse(j.dump(-1, ' ', false, Json::error_handler_t::replace)));
  }
}

// --json FILE|-, when given; false (and said why) when it cannot be written.
bool open_json(JsonLines& json, const std::string& name) {
  if (name.empty() || json.open(name) == 0) return true;
  std::cerr << "zetvupdt: cannot write the JSON output " << terminal_text(name) << "\n";
  return false;
}

// What both commands count, and the exit status from it.
struct Tally {
  int surveys = 0;      // looked at (those that do not exist among them)
  int missing = 0;      // named and not there, or a mask that matched nothing
  int failed = 0;       // info: unreadable; check: with problems
  int passed_over = 0;  // passed over by the search
  int misses = 0;       // of those, what may have been a survey
  bool stopped = false;
  bool output_failed = false;

  int status() const {
    if (output_failed || stopped) {
      std::cerr << "zetvupdt: the JSON output could not be written\n";
      return kCommandFailed;
    }
    if (missing == surveys && misses == 0) return kCommandNoSurvey;
    return failed > 0 || missing > 0 || misses > 0 ? kCommandFailed : kCommandOk;
  }
};

// The part both commands share: the command line checked, the JSON opened, the search run with
// the passed-over lines and objects. look_one answers false when its output failed.
int run_look(
    const Options& o, environment::Env& env, JsonLines& json, Tally& t,
    const std::function<bool(const std::string& base)>& look_one,
    const std::function<Json(const std::string& reason, const std::string& path)>& passed_json) {
  auto passed = [&](const std::string& reason, const std::string& path) {
    ++t.passed_over;
    if (passed_is_miss(reason)) ++t.misses;
    const std::string line = passed_line(reason, path);
    if (!json.to_stdout()) std::cout << line << "\n";
    if (passed_is_miss(reason)) std::cerr << "zetvupdt: " << line << "\n";
    if (json.active() && json_line(json, passed_json(reason, path)) != 0) t.output_failed = true;
  };
  auto no_match = [&](const std::string& mask) {
    ++t.surveys;
    ++t.missing;
    const std::string line = terminal_text(mask) + ": no survey matches";
    std::cerr << "zetvupdt: " << line << "\n";
    if (!json.to_stdout()) std::cout << line << "\n";
  };
  LookSearch search(env, o, look_one, passed, no_match);
  std::vector<std::string> folders;
  if (int u = search.check_command_line(folders); u != kCommandOk) return u;
  if (!open_json(json, o.json)) return kCommandUsage;
  if (!search.run(folders)) t.stopped = !t.output_failed;
  return kCommandOk;
}

}  // namespace

int info_main(int argc, char** argv) {
  Options o;
  if (auto s = parse("info",
                     "Tells, for each survey, its version and layout, the counts its files hold, "
                     "its triangle file with the model's extents and heights, its title, each "
                     "file's size and modification time, and whether a conversion holds or left "
                     "it; nothing is written. " +
                         std::string(kSearchWords),
                     std::string(kInfoStatuses), "zetvupdt info --folder /surveys --json -", argc,
                     argv, o)) {
    return *s;
  }
  std::unique_ptr<environment::Env> env = environment::make_posix_env();
  JsonLines json(*env);
  examination::Examiner examiner(*env);
  Tally t;
  auto look = [&](const std::string& base) {
    ++t.surveys;
    examination::SurveyInfo s;
    const int r = examiner.info(base, s);
    std::optional<BackupInfo> kept;
    if (!o.backup.empty()) kept = backup_info(*env, base, o.backup);
    if (kept && !kept->ok && r == examination::kExamined) {
      ++t.failed;  // a survey whose backup info cannot answer for
      std::cerr << "zetvupdt: " << terminal_text(s.survey + ": backup " + kept->text) << "\n";
    }
    if (r == examination::kNoSurvey) {
      ++t.missing;
      std::cerr << "zetvupdt: " << terminal_text(s.survey) << ": no such survey\n";
    } else if (r != examination::kExamined) {
      ++t.failed;
      std::cerr << "zetvupdt: " << terminal_text(s.survey + ": " + s.error) << "\n";
    }
    if (!json.to_stdout()) {
      if (r == examination::kNoSurvey) {
        std::cout << terminal_text(s.survey) << ": no such survey\n";
      } else {
        for (const std::string& l : info_lines(s)) std::cout << l << "\n";
        if (kept)
          std::cout << fmt::format("  {:<15} {}", "backup", terminal_text(kept->text)) << "\n";
      }
    }
    if (json.active()) {
      Json j = info_json(s);
      if (!o.backup.empty()) {
        j["backup"] = kept ? kept->json : Json(nullptr);
        if (kept && !kept->ok) j["ok"] = false;
      }
      if (json_line(json, j) != 0) t.output_failed = true;
    }
    return !t.output_failed;
  };
  auto passed = [](const std::string& reason, const std::string& path) {
    examination::SurveyInfo s;
    s.survey = path;
    s.exists = true;
    s.error = reason;
    return info_json(s);
  };
  if (int u = run_look(o, *env, json, t, look, passed); u != kCommandOk) return u;
  const int read = t.surveys - t.missing - t.failed;
  if (!json.to_stdout()) {
    std::cout << fmt::format("{} survey{} looked at: {} read, {} unreadable", t.surveys - t.missing,
                             t.surveys - t.missing == 1 ? "" : "s", read, t.failed)
              << (t.missing > 0 ? fmt::format(", {} not found", t.missing) : "")
              << (t.passed_over > 0 ? fmt::format(", {} passed over", t.passed_over) : "") << "\n";
  }
  if (json.active()) {
    const Json summary = {{"schema", kJsonSchema}, {"summary", true},
                          {"command", "info"},     {"surveys", t.surveys},
                          {"read", read},          {"unreadable", t.failed},
                          {"missing", t.missing},  {"passed_over", t.passed_over}};
    if (json.line(summary) != 0 || json.close() != 0) t.output_failed = true;
  }
  return t.status();
}

int check_main(int argc, char** argv) {
  Options o;
  if (auto s = parse("check",
                     "Checks each survey's files at any version without changing them: header "
                     "counts against the file sizes, record ranges, the set-up, observation and "
                     "text line chains to their ends, and the triangle file's structure and "
                     "geometry; every problem is one line: the file, where, what, expected and "
                     "found. A file cut short is that one problem. " +
                         std::string(kSearchWords),
                     std::string(kCheckStatuses), "zetvupdt check --folder /surveys --subfolders",
                     argc, argv, o)) {
    return *s;
  }
  std::unique_ptr<environment::Env> env = environment::make_posix_env();
  JsonLines json(*env);
  examination::Examiner examiner(*env);
  Tally t;
  long problems = 0;
  auto look = [&](const std::string& base) {
    ++t.surveys;
    examination::CheckReport c;
    const int r = examiner.check(base, c);
    if (r == examination::kNoSurvey) {
      ++t.missing;
      std::cerr << "zetvupdt: " << terminal_text(c.survey) << ": no such survey\n";
    } else if (r != examination::kExamined) {
      ++t.failed;
      problems += static_cast<long>(c.problems.size());
    }
    if (!json.to_stdout()) {
      const std::string survey = terminal_text(c.survey);
      for (const auto& f : c.problems) std::cout << finding_line(c.survey, f) << "\n";
      for (const auto& note : c.notes)
        std::cout << survey << ": note: " << terminal_text(note) << "\n";
      if (r == examination::kNoSurvey) {
        std::cout << survey << ": no such survey\n";
      } else {
        const std::size_t k = c.problems.size();
        std::cout << survey << ": "
                  << (k == 0 ? std::string("clean")
                             : fmt::format("{} problem{}", k, k == 1 ? "" : "s"))
                  << "\n";
      }
    }
    if (json.active() && json_line(json, check_json(c)) != 0) t.output_failed = true;
    return !t.output_failed;
  };
  auto passed = [](const std::string& reason, const std::string& path) {
    examination::CheckReport c;
    c.survey = path;
    c.exists = true;
    c.notes.push_back(reason);
    return check_json(c, false);
  };
  if (int u = run_look(o, *env, json, t, look, passed); u != kCommandOk) return u;
  const int checked = t.surveys - t.missing;
  if (!json.to_stdout()) {
    std::cout << fmt::format("{} survey{} checked: {} clean, {} with problems ({} in all)", checked,
                             checked == 1 ? "" : "s", checked - t.failed, t.failed, problems)
              << (t.missing > 0 ? fmt::format(", {} not found", t.missing) : "")
              << (t.passed_over > 0 ? fmt::format(", {} passed over", t.passed_over) : "") << "\n";
  }
  if (json.active()) {
    const Json summary = {{"schema", kJsonSchema},       {"summary", true},
                          {"command", "check"},          {"surveys", t.surveys},
                          {"clean", checked - t.failed}, {"with_problems", t.failed},
                          {"missing", t.missing},        {"passed_over", t.passed_over},
                          {"problems", problems}};
    if (json.line(summary) != 0 || json.close() != 0) t.output_failed = true;
  }
  return t.status();
}

}  // namespace driver
