// The commands of the command line (commands.h). The search is the driver's, run without the
// table's limit: each survey it finds is handed on at once, its outcome printed, reported and
// written as JSON in the order of the search, so that memory does not grow with the number of
// surveys. With --jobs N the chain runs on N worker threads, each with a conversion set of its
// own (file layer, error log, system services, survey database, triangle store, converter: none
// of them may be shared between threads); the search, the report and the output stay on the
// main thread and keep the search order.

#include "driver/commands.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "common/constants.h"
#include "common/fixed_text.h"
#include "conversion/converter.h"
#include "driver/examine_commands.h"
#include "driver/json_lines.h"
#include "driver/plan.h"
#include "driver/program.h"
#include "driver/progress_line.h"
#include "driver/show_command.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/system.h"
#include "examination/staged_check.h"
#include "surveydb/survey_db.h"
#include "triangulation/store.h"

namespace driver {
namespace {

constexpr int kMaxJobs = 256;
constexpr std::string_view kNoSuchSurveyText = "Survey does not exist...";

struct Options {
  std::vector<std::string> targets;
  std::vector<std::string> folders;
  bool subfolders = false;
  std::string from_list;
  std::string report;
  bool overwrite = false;
  std::string json;
  int jobs = 1;
  bool quiet = false;
  bool progress = false;
  bool null_separated = false;
  bool dry_run = false;
};

// What became of one survey named or found, or of a name or file the search passed over.
struct Outcome {
  std::string survey;
  SurveyPlan plan;            // the look before the conversion (a dry run: the plan)
  std::optional<int> result;  // the chain's result (a plan: the one the look decides)
  std::optional<double> version_to;
  std::string text;          // what follows the name in its line
  std::string error;         // empty when the survey is ok
  std::string detail;        // what the check of its converted files found, when it failed
  bool passed_over = false;  // not handed to the chain
  bool named = false;        // a name given that names no survey it can take: a failure
  bool ok = false;
  double seconds = 0.0;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool result_ok(int R) {
  return R >= 0 && R <= 3;
}

// The first problem the check of a survey's converted files found, and how many more.
std::string check_detail(const std::vector<std::string>& problems) {
  if (problems.empty()) return "";
  if (problems.size() == 1) return problems.front();
  return fmt::format("{} (and {} more)", problems.front(), problems.size() - 1);
}

// The chain on one survey; a plan only looks. The looks before and after a conversion (the
// versions and stages) are only for the JSON output: without it, no master file is read twice.
// A survey whose converted files failed their check also gets what the check found (problems).
Outcome handle(environment::Env& env, const std::function<int(const std::string&)>& chain,
               const std::vector<std::string>& problems, const std::string& base, bool plan_only,
               bool looks) {
  const auto t0 = std::chrono::steady_clock::now();
  Outcome o;
  o.survey = base;
  if (plan_only || looks) o.plan = plan_survey(env, base);
  if (plan_only) {
    o.result = o.plan.result;
    o.version_to = o.plan.stages.empty() ? o.plan.version : std::optional<double>(common::DBVERS);
    o.text = plan_text(o.plan);
    o.ok = !o.result || result_ok(*o.result);
  } else {
    const int R = chain(base);
    o.result = R;
    if (looks) o.version_to = survey_version(env, base);
    o.text = result_text(R);
    o.ok = result_ok(R);
    if (R == conversion::kCheckFailed) o.detail = check_detail(problems);
  }
  if (!o.ok) o.error = common::trim_right(o.result ? result_text(*o.result) : o.text).substr(1);
  if (!o.detail.empty()) o.error += ": " + o.detail;
  o.seconds = seconds_since(t0);
  return o;
}

// The subsystems one conversion needs, made for one worker thread.
class ConversionSet {
 public:
  ConversionSet()
      : env_(environment::make_posix_env()),
        files_(*env_),
        log_(files_),
        sys_(*env_, files_),
        db_(files_, log_),
        tri_(files_, log_, sys_),
        converter_(db_, tri_, sys_, files_, *env_, log_) {
    sys_.set_start_values();
    db_.set_start_values();
    converter_.set_start_values();
    tri_.TMINITT();
    converter_.batch_commits(true);
    converter_.set_staged_check(&check_);
    // Each job keeps a log of its own (ZET2.ERR ...): one log file has one writer.
    const std::string folder = environment::ErrorLog::default_folder(*env_);
    if (!folder.empty()) (void)log_.open_in(folder);  // without one, lines stay in memory
  }
  environment::Env& env() { return *env_; }
  triangulation::TriangleStore& triangles() { return tri_; }
  int convert(const std::string& base) {
    return converter_.BATO33(base, static_cast<int>(base.size()));
  }
  const std::vector<std::string>& check_problems() const { return converter_.check_problems(); }

 private:
  std::unique_ptr<environment::Env> env_;
  environment::FileLayer files_;
  environment::ErrorLog log_;
  environment::System sys_;
  surveydb::SurveyDb db_;
  triangulation::TriangleStore tri_;
  examination::StagedExamination check_;
  conversion::Converter converter_;
};

class Run {
 public:
  Run(Program& program, environment::Env& env, const Options& o, bool plan_only)
      : program_(program),
        drv_(program.driver()),
        env_(env),
        o_(o),
        plan_(plan_only),
        json_(env),
        progress_(o.progress && env.is_terminal(2),
                  [](const std::string& text) { std::cerr << text << std::flush; }) {}
  ~Run() { stop_workers(); }

  int execute();

 private:
  struct Job {
    std::string base;
    std::pair<std::uint64_t, std::uint64_t> key{};  // device and inode of the master file
    bool keyed = false;
    Outcome out;
    bool done = false;
  };

  int check_command_line(std::vector<std::string>& folders);
  int target(const std::string& item, const ConvertSurvey& convert);
  int from_list(const ConvertSurvey& convert);
  int survey(const std::string& base);
  int submit(const std::string& base);
  int flush_ready(std::unique_lock<std::mutex>& lk);
  int finish();
  void worker(ConversionSet& set);
  void stop_workers();
  int emit(const Outcome& o);
  void passed(std::string_view reason, const std::string& path);
  int summary();

  Program& program_;
  Driver& drv_;
  environment::Env& env_;
  const Options& o_;
  const bool plan_;
  JsonLines json_;
  ProgressLine progress_;
  int submitted_ = 0;
  bool report_ = false;
  bool stopped_ = false;  // a report line or a JSON line could not be written
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
  int found_ = 0, converted_ = 0, unchanged_ = 0, failed_ = 0, passed_over_ = 0;

  // --jobs: the surveys handed on and not yet emitted, in the search order.
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Job>> window_;
  std::deque<Job*> queue_;
  bool closing_ = false;
  std::vector<std::unique_ptr<ConversionSet>> sets_;
  std::vector<std::thread> threads_;
};

int Run::check_command_line(std::vector<std::string>& folders) {
  if (o_.targets.empty() && o_.folders.empty() && o_.from_list.empty()) {
    std::cerr << "zetvupdt: name a survey, a mask, --folder DIR or --from-list FILE\n";
    return kCommandUsage;
  }
  if (o_.subfolders && o_.folders.empty()) {
    std::cerr << "zetvupdt: --subfolders needs --folder DIR\n";
    return kCommandUsage;
  }
  if (plan_ && !o_.report.empty()) {
    std::cerr << "zetvupdt: a plan writes no report; --json FILE keeps it\n";
    return kCommandUsage;
  }
  // Every folder is checked before anything is converted, as the request window checks its
  // folder: a folder it refuses makes the command line unusable.
  for (const std::string& f : o_.folders) {
    std::string F;
    if (drv_.check_folder(f, F) != kFolderAccepted) {
      for (const std::string& m : drv_.folder_messages()) std::cerr << "zetvupdt: " << m << "\n";
      return kCommandUsage;
    }
    folders.push_back(F);
  }
  if (!o_.from_list.empty() && o_.from_list != "-") {
    environment::FileInfo info;
    if (int r = env_.stat(o_.from_list, info); r != 0 || !info.is_regular) {
      std::cerr << "zetvupdt: cannot read the list " << o_.from_list << ": "
                << (r != 0 ? std::strerror(r) : "not a plain file") << "\n";
      return kCommandUsage;
    }
  }
  if (!o_.json.empty() && json_.open(o_.json) != 0) {
    std::cerr << "zetvupdt: cannot write the JSON output " << o_.json << "\n";
    return kCommandUsage;
  }
  return kCommandOk;
}

int Run::execute() {
  std::vector<std::string> folders;
  if (int u = check_command_line(folders); u != kCommandOk) return u;
  if (drv_.start_without_windows() != kExitOk) {
    std::cerr << "zetvupdt: start-up failed (see the error log)\n";
    return kCommandFailed;
  }
  report_ = !o_.report.empty();
  drv_.set_search_options(Driver::SearchOptions{
      .unbounded = true,
      .report_lines = report_,
      .passed_over = [this](std::string_view reason, const std::string& path) {
        passed(reason, path);
      }});
  if (report_) {
    // The whole command is one request of the report.
    if (drv_.BAPHED(0) != kReportDone || drv_.write_title() != 0 ||
        drv_.write_request_header() != 0) {
      std::cerr << "zetvupdt: the report cannot be written\n";
      return kCommandFailed;
    }
  }
  // A rebuild tells the progress line how far it has got, from whichever job runs it.
  auto points = [this](int inserted, int total) { progress_.points(inserted, total); };
  if (progress_.active()) program_.triangles().set_insert_progress(points);
  if (!plan_ && o_.jobs > 1) {
    for (int i = 0; i < o_.jobs; ++i) {
      sets_.push_back(std::make_unique<ConversionSet>());
      if (progress_.active()) sets_.back()->triangles().set_insert_progress(points);
    }
    for (auto& s : sets_) threads_.emplace_back([this, set = s.get()] { worker(*set); });
  }

  const ConvertSurvey convert = [this](const std::string& B) {
    return submit(B) == 0 ? kConvertNext : kConvertStop;
  };
  int searched = kSearchDone;
  for (const std::string& t : o_.targets) {
    if (searched == kSearchDone) searched = target(t, convert);
  }
  for (const std::string& F : folders) {
    if (searched == kSearchDone) searched = drv_.walk_folder(F, o_.subfolders, convert);
  }
  if (searched == kSearchDone && !o_.from_list.empty()) searched = from_list(convert);
  progress_.search_done();
  if (finish() != 0) stopped_ = true;
  progress_.finish();

  int status = failed_ > 0 || stopped_ ? kCommandFailed
               : found_ == 0           ? kCommandNoSurvey
                                       : kCommandOk;
  if (report_) {
    if (!folders.empty() && !stopped_ && drv_.write_run_summary() != 0) stopped_ = true;
    if (drv_.save_report(o_.report, o_.overwrite) != kReportDone) {
      std::cerr << "zetvupdt: the report could not be saved; it is kept in " << drv_.work_file()
                << "\n";
      status = kCommandFailed;
    }
  }
  if (stopped_) {
    std::cerr << "zetvupdt: the output could not be written: the command stopped\n";
    status = kCommandFailed;
  }
  if (summary() != 0 || json_.close() != 0) {
    std::cerr << "zetvupdt: the JSON output could not be written\n";
    status = kCommandFailed;
  }
  return status;
}

// A name or a mask, as the "Survey name/mask" entry takes it.
int Run::target(const std::string& item, const ConvertSurvey& convert) {
  std::string N;
  switch (request_name(item, N)) {
    case NameKind::kConverted: {
      Outcome o;
      o.survey = N;
      o.error = std::string(kAlreadyConvertedText);
      o.passed_over = true;
      o.named = true;
      return emit(o) == 0 ? kSearchDone : kSearchStopped;
    }
    case NameKind::kMask:
      return drv_.search_mask(N, convert);
    case NameKind::kSurvey:
      break;
  }
  Outcome o;
  o.survey = N;
  o.passed_over = true;
  o.named = true;
  environment::FileInfo info;
  if (N.size() > common::kNameLength) {
    o.error = std::string(kSurveyTooLongText);
  } else if (N.empty() || env_.stat(N + ".SRV", info) == ENOENT) {
    o.error = std::string(kNoSuchSurveyText);
  } else {
    return drv_.search_single(N, convert);
  }
  return emit(o) == 0 ? kSearchDone : kSearchStopped;
}

// Names and masks one a line, read as they come.
int Run::from_list(const ConvertSurvey& convert) {
  auto take = [&](std::string line) {
    if (!o_.null_separated && !line.empty() && line.back() == '\r') line.pop_back();
    if (common::trim_right(line).empty()) return kSearchDone;
    return target(line, convert);
  };
  const char separator = o_.null_separated ? '\0' : '\n';
  if (o_.from_list == "-") {
    std::string line;
    while (std::getline(std::cin, line, separator)) {
      if (int r = take(line); r != kSearchDone) return r;
    }
    return kSearchDone;
  }
  int fd = -1;
  if (int r = env_.open(o_.from_list, environment::OpenMode::kRead, fd); r != 0) {
    std::cerr << "zetvupdt: cannot read the list " << o_.from_list << ": " << std::strerror(r)
              << "\n";
    stopped_ = true;
    return kSearchStopped;
  }
  std::vector<char> buf(1 << 16);
  std::string pending;
  std::uint64_t offset = 0;
  int result = kSearchDone;
  while (result == kSearchDone) {
    std::size_t got = 0;
    if (int r = env_.pread(fd, buf.data(), buf.size(), offset, got); r != 0) {
      std::cerr << "zetvupdt: cannot read the list " << o_.from_list << ": " << std::strerror(r)
                << "\n";
      stopped_ = true;
      result = kSearchStopped;
      break;
    }
    if (got == 0) break;
    offset += got;
    for (std::size_t i = 0; i < got && result == kSearchDone; ++i) {
      if (buf[i] == separator) {
        result = take(std::move(pending));
        pending.clear();
      } else {
        pending += buf[i];
      }
    }
  }
  (void)env_.close(fd);  // only read
  if (result == kSearchDone && !pending.empty()) result = take(std::move(pending));
  return result;
}

void Run::passed(std::string_view reason, const std::string& path) {
  Outcome o;
  o.survey = path;
  o.error = std::string(reason);
  o.passed_over = true;
  ++passed_over_;
  if (emit(o) != 0) stopped_ = true;
}

// ---- Handing surveys on ----

int Run::submit(const std::string& base) {
  if (stopped_) return 1;
  progress_.found(++submitted_);
  if (threads_.empty()) {
    progress_.begin(base);
    return emit(handle(
        env_, [this](const std::string& b) { return drv_.convert(b); }, program_.check_problems(),
        base, plan_, json_.active()));
  }
  auto job = std::make_unique<Job>();
  job->base = base;
  environment::FileInfo info;
  if (env_.stat(base + ".SRV", info) == 0) {
    job->key = {info.device, info.inode};
    job->keyed = true;
  }
  std::unique_lock lk(m_);
  const std::size_t cap = 4 * threads_.size();
  for (;;) {
    if (flush_ready(lk) != 0) return 1;
    // Never two jobs on one survey: a survey named twice waits for its first conversion, so
    // that the second sees what a serial run would.
    bool twice = false;
    for (const auto& j : window_) {
      if (!j->done && (j->keyed && job->keyed ? j->key == job->key : j->base == job->base)) {
        twice = true;
      }
    }
    if (!twice && window_.size() < cap) break;
    cv_.wait(lk);
  }
  queue_.push_back(job.get());
  window_.push_back(std::move(job));
  cv_.notify_all();
  return 0;
}

int Run::flush_ready(std::unique_lock<std::mutex>&) {
  while (!window_.empty() && window_.front()->done) {
    std::unique_ptr<Job> j = std::move(window_.front());
    window_.pop_front();
    if (emit(j->out) != 0) return 1;
  }
  return 0;
}

int Run::finish() {
  if (threads_.empty()) return 0;
  int r = 0;
  {
    std::unique_lock lk(m_);
    for (;;) {
      if (r == 0) r = flush_ready(lk);
      if (window_.empty() || r != 0) break;
      cv_.wait(lk);
    }
  }
  stop_workers();
  return r;
}

void Run::worker(ConversionSet& set) {
  std::unique_lock lk(m_);
  for (;;) {
    cv_.wait(lk, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Job* j = queue_.front();
    queue_.pop_front();
    lk.unlock();
    progress_.begin(j->base);
    Outcome out = handle(
        set.env(), [&set](const std::string& b) { return set.convert(b); }, set.check_problems(),
        j->base, false, json_.active());
    lk.lock();
    j->out = std::move(out);
    j->done = true;
    cv_.notify_all();
  }
}

void Run::stop_workers() {
  {
    std::lock_guard lk(m_);
    closing_ = true;
    // Jobs not yet begun are dropped: the command has stopped.
    queue_.clear();
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  sets_.clear();  // their converters settle the commits of their last folders
}

// ---- Output ----

int Run::emit(const Outcome& o) {
  std::string line;
  bool failure = !o.ok;
  if (o.passed_over) {
    // What the search passed over is listed, and is no failure; a name given that names no
    // survey is.
    line = o.named ? o.survey + " " + o.error : o.error + " " + o.survey;
    failure = o.named;
    if (failure) ++failed_;
  } else {
    ++found_;
    if (o.result && *o.result == 0 && !plan_) {
      ++converted_;
    } else if (o.ok) {
      ++unchanged_;
    } else {
      ++failed_;
    }
    line = o.survey + " ..." + o.text;
    if (!o.detail.empty()) line += ": " + o.detail;
  }
  if (!o.passed_over) progress_.done(o.survey);
  progress_.around([&] {
    if (!o_.quiet && o_.json != "-") std::cout << line << "\n";
    if (failure) std::cerr << "zetvupdt: " << line << "\n";
  });

  int r = 0;
  if (report_ && !o.passed_over && o.result) r = drv_.report_survey(o.survey, *o.result);
  if (json_.active()) {
    nlohmann::ordered_json j = {
        {"schema", kJsonSchema},
        {"survey", o.survey},
        {"version_from", optional_json(o.plan.version)},
        {"version_to", optional_json(o.version_to)},
        {"stages", o.plan.stages},
        {"result", o.result ? nlohmann::ordered_json(*o.result) : nlohmann::ordered_json(nullptr)},
        {"text",
         o.passed_over ? o.error : common::trim_right(o.text).substr(o.text.empty() ? 0 : 1)},
        {"ok", o.ok},
        {"error",
         o.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(o.error)},
        {"seconds", o.seconds}};
    if (int w = json_.line(j); w != 0 && r == 0) r = w;
  }
  if (r != 0) stopped_ = true;
  return r;
}

int Run::summary() {
  if (!json_.active()) return 0;
  nlohmann::ordered_json j = {{"schema", kJsonSchema},
                              {"summary", true},
                              {"plan", plan_},
                              {"found", found_},
                              {"converted", converted_},
                              {"unchanged", unchanged_},
                              {"failed", failed_},
                              {"passed_over", passed_over_},
                              {"seconds", seconds_since(t0_)}};
  return json_.line(j);
}

constexpr std::string_view kExitStatuses =
    "Exit status: 0 every survey converted or needing no conversion; 1 a survey failed (or, in "
    "a plan, would fail), or the report or the JSON output could not be written; 2 a command "
    "line it cannot use (a folder it refuses among them); 3 nothing matched.";

}  // namespace

namespace {
constexpr Command kCommands[] = {
    {"convert", "converts surveys by name, mask, folder or list, without a window",
     "zetvupdt convert --folder /surveys --subfolders --report conv.rpt", convert_main},
    {"plan", "tells what convert would do, writing nothing", "zetvupdt plan 'A27*' --json -",
     convert_main},
    {"info", "tells what surveys hold: version, layout, counts, triangle file, lock",
     "zetvupdt info /surveys/WESTLEA", info_main},
    {"check", "checks surveys at any version, listing every problem, writing nothing",
     "zetvupdt check /surveys/*.SRV --json check.jsonl", check_main},
    {"show", "draws a survey's terrain model as an SVG or PNG picture",
     "zetvupdt show /surveys/A27NORTH --svg a27north.svg", show_main},
};
}  // namespace

std::span<const Command> commands() {
  return kCommands;
}

bool is_command(std::string_view arg) {
  for (const Command& c : kCommands) {
    if (c.name == arg) return true;
  }
  return false;
}

int command_main(int argc, char** argv) {
  for (const Command& c : kCommands) {
    if (c.name == argv[1]) return c.main(argc, argv);
  }
  return kCommandUsage;
}

int convert_main(int argc, char** argv) {
  const std::string cmd = argv[1];
  const bool plan_cmd = cmd == "plan";
  CLI::App app{plan_cmd ? "Tells, for each survey, its version, the stages the conversion would "
                          "run and, where reading tells it, the result; nothing is written."
                        : "Converts surveys named, matched by a mask, found in folders or listed, "
                          "without a window: one line per survey on standard output, failures "
                          "also on standard error.",
               "zetvupdt " + cmd};
  Options o;
  app.add_option("SURVEY", o.targets,
                 "A survey (folder and name; NAME.SRV is taken as NAME) or a mask (A27*)");
  app.add_option("--folder", o.folders, "Every survey in the folder DIR")->type_name("DIR");
  app.add_flag("--subfolders", o.subfolders, "With --folder: its sub-folders too");
  CLI::Option* from_list =
      app.add_option("--from-list", o.from_list,
                     "Surveys or masks one a line from FILE (- standard input)")
          ->type_name("FILE|-");
  app.add_flag("-0,--null", o.null_separated,
               "With --from-list: the names are separated by NUL characters, as find -print0 "
               "writes them")
      ->needs(from_list);
  // A plan writes no report and converts nothing, so it has no jobs to share out.
  if (!plan_cmd) {
    CLI::Option* report =
        app.add_option("--report", o.report, "Writes the conversion report to FILE (appended to)")
            ->type_name("FILE");
    app.add_flag("--overwrite", o.overwrite, "With --report: the report file is written afresh")
        ->needs(report);
  }
  app.add_option("--json", o.json,
                 "One JSON object per survey, then a summary, to FILE (- standard "
                 "output)")
      ->type_name("FILE|-");
  if (!plan_cmd) {
    app.add_option("--jobs", o.jobs, "Converts N surveys at once (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, kMaxJobs));
  }
  CLI::Option* quiet =
      app.add_flag("--quiet", o.quiet, "Only failures are printed (on standard error)");
  app.add_flag("--progress", o.progress,
               "On a terminal, a progress line on standard error: surveys done of found, the "
               "survey in hand, the points of a rebuild, the time left")
      ->excludes(quiet);
  if (!plan_cmd) {
    app.add_flag("--dry-run", o.dry_run, "Only tells what would be done, as zetvupdt plan");
  }
  app.footer(std::string(kExitStatuses) + "\nExample: zetvupdt " + cmd +
             " --folder /surveys --subfolders" +
             (plan_cmd ? " --json plan.jsonl" : " --report conversion.rpt") +
             "\nA survey named like a command is given with its folder: ./" + cmd);
  try {
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kCommandOk : kCommandUsage;
  }

  std::unique_ptr<environment::Env> env = environment::make_posix_env();
  ProgramSetup setup;
  setup.env = env.get();
  Program program(setup);
  Run run(program, *env, o, plan_cmd || o.dry_run);
  return run.execute();
}

}  // namespace driver
