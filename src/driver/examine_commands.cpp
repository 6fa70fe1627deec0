// info and check: each survey named is looked at in turn, its lines printed as soon as it is
// done, so that memory does not grow with the number of surveys. With --json, one JSON object
// per survey (JSON Lines, the same keys every time) and then a summary object.

#include "driver/examine_commands.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "driver/commands.h"
#include "driver/json_lines.h"
#include "environment/env.h"
#include "examination/examiner.h"

namespace driver {
namespace {

// A survey argument as a base name: the master file's own extension goes.
std::string base_name(std::string s) {
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".SRV") == 0) s.resize(s.size() - 4);
  return s;
}

struct Options {
  std::vector<std::string> surveys;
  std::string json;
};

// The command line of both commands; a status to end with, or nothing to go on.
std::optional<int> parse(const std::string& cmd, const std::string& about,
                         const std::string& statuses, const std::string& example, int argc,
                         char** argv, Options& o) {
  CLI::App app{about, "zetvupdt " + cmd};
  app.add_option("SURVEY", o.surveys,
                 "A survey (folder and name; NAME.SRV is taken as NAME); several may be named")
      ->required();
  app.add_option("--json", o.json,
                 "One JSON object per survey, then a summary, to FILE (- standard output, which "
                 "then carries nothing else)")
      ->type_name("FILE|-");
  app.footer(statuses + "\nExample: " + example);
  try {
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kCommandOk : kCommandUsage;
  }
  return std::nullopt;
}

std::string number(const std::optional<int>& v) {
  return v ? std::to_string(*v) : "-";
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
  if (!s.error.empty()) row("error", s.error);
  return l;
}

Json info_json(const examination::SurveyInfo& s) {
  Json codes = Json::array();
  for (const auto& c : s.feature_codes) codes.push_back(optional_json(c));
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
      {"staging_folder", optional_json(s.staging_folder)}};
}

// ---- check ----

std::string finding_line(const std::string& survey, const examination::Finding& f) {
  return fmt::format("{}{}: {}: {}: expected {}, found {}", survey, f.file, f.where, f.what,
                     f.expected, f.found);
}

Json check_json(const examination::CheckReport& c) {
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
              {"clean", c.exists && c.problems.empty()},
              {"problems", problems},
              {"notes", c.notes}};
}

constexpr std::string_view kInfoStatuses =
    "Exit status: 0 every survey named was read; 1 a survey could not be read (or does not "
    "exist, when another does), or the JSON output could not be written; 2 a command line it "
    "cannot use; 3 no survey named exists.";
constexpr std::string_view kCheckStatuses =
    "Exit status: 0 every survey named is sound; 1 problems were found, each listed on standard "
    "output with a count (or a survey does not exist, when another does, or the JSON output "
    "could not be written); 2 a command line it cannot use; 3 no survey named exists.";

// --json FILE|-, when given; false (and said why) when it cannot be written.
bool open_json(JsonLines& json, const std::string& name) {
  if (name.empty() || json.open(name) == 0) return true;
  std::cerr << "zetvupdt: cannot write the JSON output " << name << "\n";
  return false;
}

// What both commands end with: the exit status from the counts and the output's fate.
int status_of(int surveys, int missing, int failed, bool output_failed) {
  if (output_failed) {
    std::cerr << "zetvupdt: the JSON output could not be written\n";
    return kCommandFailed;
  }
  if (missing == surveys) return kCommandNoSurvey;
  return failed > 0 || missing > 0 ? kCommandFailed : kCommandOk;
}

}  // namespace

int info_main(int argc, char** argv) {
  Options o;
  if (auto s = parse("info",
                     "Tells, for each survey, its version and layout, the counts its files hold, "
                     "its triangle file, and whether a conversion holds or left it; nothing is "
                     "written.",
                     std::string(kInfoStatuses), "zetvupdt info /surveys/WESTLEA --json -", argc,
                     argv, o)) {
    return *s;
  }
  std::unique_ptr<environment::Env> env = environment::make_posix_env();
  JsonLines json(*env);
  if (!open_json(json, o.json)) return kCommandUsage;
  examination::Examiner examiner(*env);
  int missing = 0, unreadable = 0, n = 0;
  bool output_failed = false;
  for (const std::string& arg : o.surveys) {
    ++n;
    examination::SurveyInfo s;
    const int r = examiner.info(base_name(arg), s);
    if (r == examination::kNoSurvey) {
      ++missing;
      std::cerr << "zetvupdt: " << s.survey << ": no such survey\n";
    } else if (r != examination::kExamined) {
      ++unreadable;
      std::cerr << "zetvupdt: " << s.survey << ": " << s.error << "\n";
    }
    if (!json.to_stdout()) {
      if (r == examination::kNoSurvey) {
        std::cout << s.survey << ": no such survey\n";
      } else {
        for (const std::string& l : info_lines(s)) std::cout << l << "\n";
      }
    }
    if (json.active() && json.line(info_json(s)) != 0) output_failed = true;
  }
  if (json.active()) {
    const Json summary = {{"schema", kJsonSchema},
                          {"summary", true},
                          {"command", "info"},
                          {"surveys", n},
                          {"read", n - missing - unreadable},
                          {"unreadable", unreadable},
                          {"missing", missing}};
    if (json.line(summary) != 0 || json.close() != 0) output_failed = true;
  }
  return status_of(n, missing, unreadable, output_failed);
}

int check_main(int argc, char** argv) {
  Options o;
  if (auto s = parse("check",
                     "Checks each survey's files at any version without changing them: header "
                     "counts against the file sizes, record ranges, the set-up, observation and "
                     "text line chains, and the triangle file's structure and geometry; every "
                     "problem is one line: the file, where, what, expected and found.",
                     std::string(kCheckStatuses), "zetvupdt check /surveys/*.SRV", argc, argv, o)) {
    return *s;
  }
  std::unique_ptr<environment::Env> env = environment::make_posix_env();
  JsonLines json(*env);
  if (!open_json(json, o.json)) return kCommandUsage;
  examination::Examiner examiner(*env);
  int missing = 0, unclean = 0, n = 0;
  long problems = 0;
  bool output_failed = false;
  for (const std::string& arg : o.surveys) {
    ++n;
    examination::CheckReport c;
    const int r = examiner.check(base_name(arg), c);
    if (r == examination::kNoSurvey) {
      ++missing;
      std::cerr << "zetvupdt: " << c.survey << ": no such survey\n";
    } else if (r != examination::kExamined) {
      ++unclean;
      problems += static_cast<long>(c.problems.size());
    }
    if (!json.to_stdout()) {
      for (const auto& f : c.problems) std::cout << finding_line(c.survey, f) << "\n";
      for (const auto& note : c.notes) std::cout << c.survey << ": note: " << note << "\n";
      if (r == examination::kNoSurvey) {
        std::cout << c.survey << ": no such survey\n";
      } else {
        const std::size_t k = c.problems.size();
        std::cout << c.survey << ": "
                  << (k == 0 ? std::string("clean")
                             : fmt::format("{} problem{}", k, k == 1 ? "" : "s"))
                  << "\n";
      }
    }
    if (json.active() && json.line(check_json(c)) != 0) output_failed = true;
  }
  if (!json.to_stdout()) {
    std::cout << fmt::format("{} survey{} checked: {} clean, {} with problems ({} in all)",
                             n - missing, n - missing == 1 ? "" : "s", n - missing - unclean,
                             unclean, problems)
              << (missing > 0 ? fmt::format(", {} not found", missing) : "") << "\n";
  }
  if (json.active()) {
    const Json summary = {{"schema", kJsonSchema},
                          {"summary", true},
                          {"command", "check"},
                          {"surveys", n},
                          {"clean", n - missing - unclean},
                          {"with_problems", unclean},
                          {"missing", missing},
                          {"problems", problems}};
    if (json.line(summary) != 0 || json.close() != 0) output_failed = true;
  }
  return status_of(n, missing, unclean, output_failed);
}

}  // namespace driver
