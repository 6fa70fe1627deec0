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
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "common/constants.h"
#include "common/fixed_text.h"
#include "common/paths.h"
#include "conversion/converter.h"
#include "driver/command_search.h"
#include "driver/examine_commands.h"
#include "driver/export_command.h"
#include "driver/help_format.h"
#include "driver/interrupts.h"
#include "driver/json_lines.h"
#include "driver/plan.h"
#include "driver/program.h"
#include "driver/progress_line.h"
#include "driver/restore_command.h"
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
// Surveys handed on ahead of the oldest not yet reported, with --jobs: enough for the sets to
// spread over the folders of a tree of small folders; a few hundred bytes each.
constexpr std::size_t kWindowAhead = 2048;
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
  std::string backup;  // --backup DIR
};

// What became of one survey named or found, or of a name or file the search passed over.
struct Outcome {
  std::string survey;
  SurveyPlan plan;            // the look before the conversion (a dry run: the plan)
  std::optional<int> result;  // the chain's result (a plan: the one the look decides)
  std::optional<double> version_to;
  std::string text;          // what follows the name in its line
  std::string error;         // empty when the survey is ok
  std::string cause;         // why it failed (or would fail), in plain words; or empty
  bool passed_over = false;  // not handed to the chain
  bool named = false;        // a name given that names no survey it can take: a failure
  bool left = false;         // passed over, but a survey (or a folder that may hold some) is
                             // left unconverted by it: a failure of the run
  bool ok = false;
  bool counted = false;  // found by a search whose surveys were counted ahead
  double seconds = 0.0;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool result_ok(int R) {
  return R >= 0 && R <= 3;
}

// Why the chain failed on a survey, in plain words: a problem a look at its files (left as
// they were) shows that the chain stops on; else the last line the failing call left in the
// error log (the routine and its status, the errno of a failed system call); else any problem
// the look shows. Empty for the failures whose text says all there is (busy, read-only, a
// staging folder left alone, no space).
std::string failure_cause(environment::Env& env, environment::ErrorLog& log, std::size_t lines,
                          const std::string& last, const std::string& base, int R) {
  if (R >= 0 || R == conversion::kSurveyBusy || R == conversion::kSurveyReadOnly ||
      R == conversion::kStageRefused || R == conversion::kNoSpace) {
    return {};
  }
  const std::vector<std::string> stages = plan_survey(env, base).stages;
  if (std::string cause = examined_cause(env, base, stages, false); !cause.empty()) return cause;
  const auto& l = log.lines();
  if (!l.empty() && (l.size() != lines || l.back() != last)) {
    return "the failing call: " + common::trim_right(l.back());
  }
  return examined_cause(env, base, stages, true);
}

// The first problem the check of a survey's converted files found, and how many more.
std::string check_detail(const std::vector<std::string>& problems) {
  if (problems.empty()) return "";
  if (problems.size() == 1) return problems.front();
  return fmt::format("{} (and {} more)", problems.front(), problems.size() - 1);
}

// The chain on one survey; a plan only looks. The looks before and after a conversion (the
// versions and stages) are only for the JSON output: without it, no master file is read twice.
// A failure's cause goes to the error log as the line the command prints; a survey whose
// converted files failed their check has what the check found (problems) as its cause.
Outcome handle(environment::Env& env, environment::ErrorLog& log,
               const std::function<int(const std::string&)>& chain,
               const std::vector<std::string>& problems, const std::string& base, bool plan_only,
               bool looks) {
  const auto t0 = std::chrono::steady_clock::now();
  Outcome o;
  o.survey = base;
  if (plan_only || looks) o.plan = plan_survey(env, base);
  if (plan_only) {
    if (!o.plan.result || *o.plan.result < 0) {
      o.plan.cause = examined_cause(env, base, o.plan.stages, false);
    }
    o.result = o.plan.result;
    o.version_to = o.plan.stages.empty() || !o.plan.cause.empty()
                       ? o.plan.version
                       : std::optional<double>(common::DBVERS);
    o.text = plan_text(o.plan);
    o.cause = o.plan.cause;
    o.ok = (!o.result || result_ok(*o.result)) && o.cause.empty();
  } else {
    const std::size_t lines = log.lines().size();
    const std::string last = lines == 0 ? std::string() : log.lines().back();
    const int R = chain(base);
    o.result = R;
    if (looks) o.version_to = survey_version(env, base);
    o.text = result_text(R);
    o.ok = result_ok(R);
    if (R == conversion::kCheckFailed) {
      o.cause = check_detail(problems);
    } else if (!o.ok) {
      o.cause = failure_cause(env, log, lines, last, base, R);
    }
    if (R == conversion::kStaleLock) {
      // The words name the file to remove.
      o.text = " " + conversion::stale_lock_text(std::string(common::last_part(base)));
      o.cause = o.text.substr(1);
    }
  }
  if (!o.ok) {
    o.error = !o.cause.empty()
                  ? o.cause
                  : common::trim_right(o.result ? result_text(*o.result) : o.text).substr(1);
    log.line(escape_controls(o.survey + " ..." + common::trim_right(o.text) +
                             (o.cause.empty() ? "" : ": " + o.cause)));
  }
  o.seconds = seconds_since(t0);
  return o;
}

// The subsystems one conversion needs, made for one worker thread.
class ConversionSet {
 public:
  ConversionSet(const std::string& backup, int jobs)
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
    // The jobs share the waiting commits' open descriptors between them.
    converter_.batch_commits(
        true, conversion::Converter::kBatchLimit / static_cast<std::size_t>(std::max(1, jobs)));
    converter_.set_staged_check(&check_);
    if (!backup.empty()) {
      backup_ = make_backup(*env_, backup);
      converter_.keep_originals(backup_.get());
    }
    // Each job keeps a log of its own (ZET2.ERR ...): one log file has one writer.
    const std::string folder = environment::ErrorLog::default_folder(*env_);
    if (!folder.empty()) (void)log_.open_in(folder);  // without one, lines stay in memory
  }
  environment::Env& env() { return *env_; }
  environment::ErrorLog& log() { return log_; }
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
  std::unique_ptr<conversion::Backup> backup_;
};

// The survey a name leads to: the device and inode of its folder and its name there, which
// stay what they are while it is converted (its master file is replaced).
using SurveyId = std::tuple<std::uint64_t, std::uint64_t, std::string>;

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
    std::optional<SurveyId> id;
    bool again = false;  // a later name of a survey before it: its outcome when flushed
    Outcome out;
    bool counted = false;
    bool done = false;
    bool skipped = false;  // dropped unbegun: the run was interrupted
    int set = -1;          // the conversion set that must take it; -1 any
    std::string folder;    // the folder it lies in, as the workers share folders out
  };
  // The survey a job is on, as the window tells two jobs on one survey apart.
  static std::string survey_key(const Job& j) {
    return j.keyed ? fmt::format("{}:{}", j.key.first, j.key.second) : "name:" + j.base;
  }

  int writable_destination(const std::string& path);
  int check_command_line(std::vector<std::string>& folders);
  int count_target(const std::string& item);
  int count_ahead(const std::vector<std::string>& folders);
  int interrupted(int signal, int left);
  int target(const std::string& item, const ConvertSurvey& convert);
  int from_list(const ConvertSurvey& convert);
  int survey(const std::string& base);
  int submit(const std::string& base);
  int flush_ready(std::unique_lock<std::mutex>& lk);
  int finish();
  void worker(ConversionSet& set, int index);
  void stop_workers();
  int emit(const Outcome& o);
  bool leaves_survey(std::string_view reason, const std::string& path);
  void passed(std::string_view reason, const std::string& path);
  int summary();
  std::optional<SurveyId> survey_id(const std::string& base);
  void remember(const std::optional<SurveyId>& id, const Outcome& o);
  Outcome again(const SurveyId& id, const std::string& base) const;
  std::string summary_line() const;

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
  int found_failed_ = 0;   // of failed_, the surveys found (the rest: names and passed over)
  int passed_failed_ = 0;  // of passed_over_, those that fail the run

  // Interrupts: the surveys counted ahead (names, masks and folders; a list is read as it
  // comes), those of them handled, and the surveys of the list held back once interrupted.
  Interrupts interrupts_;
  bool counting_ = true;  // the search in hand is one whose surveys were counted ahead
  int total_ = 0, found_counted_ = 0, uncounted_left_ = 0;
  std::string list_item_;     // the name or mask of the list in hand
  int accepted_in_item_ = 0;  // the surveys of it handed on
  bool skipped_ = false;
  int signal_ = 0, left_ = 0;

  // One survey is converted once per run: the outcome of each survey handed to the chain, by
  // what its name leads to, for its later names (other spellings of its folder).
  std::map<SurveyId, Outcome> seen_;
  // The folder of the last survey_id and what it led to.
  std::optional<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> id_folder_;

  // --jobs: the surveys handed on and not yet emitted, in the search order.
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Job>> window_;
  std::deque<Job*> queue_;
  // The set that last converted each survey: a survey named again goes to that set, whose
  // converter may still hold the first conversion's commit to settle (under the survey's
  // lock); any other set would find the survey locked by that settling.
  std::map<std::string, int> owner_;
  // The folder each set works in (its last job's), and how many sets are converting in each:
  // a set keeps to its folder and a free set takes a folder nobody is in, so that the jobs do
  // not queue for one folder's creates, renames and syncs while the window holds others.
  std::vector<std::string> set_folder_;
  std::map<std::string, int> busy_;
  bool closing_ = false;
  std::vector<std::unique_ptr<ConversionSet>> sets_;
  std::vector<std::thread> threads_;
};

// 0 when a file can be written at PATH: an existing file the user may write, or a new name in
// a folder the user may write; otherwise the errno that says why not.
int Run::writable_destination(const std::string& path) {
  environment::FileInfo info;
  if (int r = env_.stat(path, info); r != ENOENT) {
    if (r != 0) return r;
    if (info.is_dir) return EISDIR;
    return info.writable ? 0 : EACCES;
  }
  const std::string folder = common::folder_of(path);
  if (int r = env_.stat(folder, info); r != 0) return r;
  if (!info.is_dir) return ENOTDIR;
  return info.writable ? 0 : EACCES;
}

int Run::check_command_line(std::vector<std::string>& folders) {
  if (o_.targets.empty() && o_.folders.empty() && o_.from_list.empty()) {
    std::cerr << "zetvupdt: name a survey, a mask, --folder DIR or --from-list FILE\n";
    return kCommandUsage;
  }
  if (o_.subfolders && o_.folders.empty()) {
    std::cerr << "zetvupdt: --subfolders needs --folder DIR\n";
    return kCommandUsage;
  }
  if (!o_.backup.empty() && o_.subfolders && backup_searched(env_, o_.backup, o_.folders)) {
    std::cerr << "zetvupdt: --backup DIR is inside a folder searched with its sub-folders: a "
                 "later run would convert the originals kept there\n";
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
  if (o_.report == "-" && o_.json == "-") {
    std::cerr << "zetvupdt: --report - and --json - would both write to standard output\n";
    return kCommandUsage;
  }
  // The report is saved only at the end of the run: where it goes is checked now, so that a
  // report that cannot be saved is told before anything is converted.
  if (!o_.report.empty() && o_.report != "-") {
    if (int r = writable_destination(o_.report); r != 0) {
      std::cerr << "zetvupdt: cannot write the report " << o_.report << ": " << std::strerror(r)
                << "\n";
      return kCommandUsage;
    }
  }
  if (!o_.json.empty()) {
    if (int r = json_.open(o_.json); r != 0) {
      std::cerr << "zetvupdt: cannot write the JSON output " << o_.json << ": " << std::strerror(r)
                << "\n";
      return kCommandUsage;
    }
  }
  return kCommandOk;
}

// The surveys the search of a name or mask will hand on, counted by the same search.
int Run::count_target(const std::string& item) {
  std::string N;
  switch (request_name(item, N)) {
    case NameKind::kConverted:
      return 0;
    case NameKind::kMask:
      return drv_.count_surveys(
          [&](const ConvertSurvey& counter) { return drv_.search_mask(N, counter); });
    case NameKind::kSurvey:
      break;
  }
  environment::FileInfo info;
  return N.empty() || N.size() > common::kNameLength || env_.stat(N + ".SRV", info) == ENOENT ? 0
                                                                                              : 1;
}

// The surveys of the names, masks and folders, counted before any is converted (as the request
// window counts for its progress window): the progress line knows the total and the time left,
// and an interrupted run tells how many were left.
int Run::count_ahead(const std::vector<std::string>& folders) {
  int n = 0;
  for (const std::string& t : o_.targets) n += count_target(t);
  for (const std::string& F : folders) {
    n += drv_.count_surveys(
        [&](const ConvertSurvey& counter) { return drv_.walk_folder(F, o_.subfolders, counter); });
  }
  return n;
}

// The end of an interrupted run: the line that says so, with how many surveys were left, on
// standard error and in the report.
int Run::interrupted(int signal, int left) {
  progress_.around([&] {
    std::cerr << "zetvupdt: interrupted by " << Interrupts::name(signal)
              << " after the survey in hand: " << left << " survey" << (left == 1 ? "" : "s")
              << " left unconverted\n";
  });
  if (!report_) return 0;
  return drv_.write_report_line(fmt::format(" Run interrupted by {} - surveys left unconverted: {}",
                                            Interrupts::name(signal), left));
}

int Run::execute() {
  std::vector<std::string> folders;
  if (int u = check_command_line(folders); u != kCommandOk) return u;
  if (drv_.start_without_windows() != kExitOk) {
    const environment::ErrorLog& log = program_.log();
    std::cerr << "zetvupdt: start-up failed"
              << (log.is_open() ? " (see the error log " + log.path() + ")" : std::string())
              << "\n";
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
    set_folder_.assign(static_cast<std::size_t>(o_.jobs), std::string());
    for (int i = 0; i < o_.jobs; ++i) {
      sets_.push_back(std::make_unique<ConversionSet>(o_.backup, o_.jobs));
      if (progress_.active()) sets_.back()->triangles().set_insert_progress(points);
    }
    for (std::size_t i = 0; i < sets_.size(); ++i) {
      threads_.emplace_back([this, set = sets_[i].get(), i] { worker(*set, static_cast<int>(i)); });
    }
  }

  total_ = count_ahead(folders);
  // Without a list the count is final; a list adds what it names as it is read.
  if (o_.from_list.empty()) {
    progress_.total(total_);
  } else {
    progress_.found(total_);
  }

  const ConvertSurvey convert = [this](const std::string& B) {
    return submit(B) == 0 ? kConvertNext : kConvertStop;
  };
  const int searched = search_command_line(
      drv_, {.targets = o_.targets,
             .folders = folders,
             .subfolders = o_.subfolders,
             .target = [&](const std::string& t) { return target(t, convert); },
             .each = convert,
             .list = o_.from_list.empty() ? std::function<int()>()
                                          : [&] {
                                              counting_ = false;
                                              return from_list(convert);
                                            }});
  progress_.search_done();
  if (finish() != 0) stopped_ = true;

  // A signal that came once every survey was in hand cut nothing short.
  if (const int sig = interrupts_.received(); sig != 0 && (searched != kSearchDone || skipped_)) {
    signal_ = sig;
    // What was left of the list's name or mask in hand is counted now; the rest of the list
    // is not read.
    if (!counting_) uncounted_left_ += std::max(count_target(list_item_) - accepted_in_item_, 0);
    left_ = std::max(total_ - found_counted_, 0) + uncounted_left_;
    if (interrupted(sig, left_) != 0) stopped_ = true;
  }
  progress_.finish();

  int status = failed_ > 0 || stopped_ ? kCommandFailed
               : found_ == 0           ? kCommandNoSurvey
                                       : kCommandOk;
  if (report_) {
    if (!folders.empty() && !stopped_ && drv_.write_run_summary() != 0) stopped_ = true;
    if ((o_.report == "-" ? drv_.send_report(std::cout)
                          : drv_.save_report(o_.report, o_.overwrite)) != kReportDone) {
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
  if (!o_.quiet && o_.json != "-" && o_.report != "-") std::cout << summary_line() << "\n";
  return signal_ != 0 ? Interrupts::exit_status(signal_) : status;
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
  int error = 0;
  const int r = read_search_list(
      env_, o_.from_list, o_.null_separated,
      [&](std::string line) {
        list_item_ = line;
        accepted_in_item_ = 0;
        return target(line, convert);
      },
      error);
  if (error != 0) {
    std::cerr << "zetvupdt: cannot read the list " << o_.from_list << ": " << std::strerror(error)
              << "\n";
    stopped_ = true;
  }
  return r;
}

// Whether what the search passed over leaves a survey unconverted. A survey it could not take
// is; so is a folder it could not search, which may hold surveys. A link to a folder is not
// (what lies inside the chosen folder is searched where it lies), nor a folder searched
// already, nor a name that only looks like a master file's: a file is a survey passed over for
// its name only when it holds a survey's header.
bool Run::leaves_survey(std::string_view reason, const std::string& path) {
  if (reason == kLinkedFolderText || reason == kSearchedFolderText) return false;
  if (reason == kSurveyNameText) return holds_survey_tag(env_, path);
  return true;
}

void Run::passed(std::string_view reason, const std::string& path) {
  Outcome o;
  o.survey = path;
  o.error = std::string(reason);
  o.passed_over = true;
  o.left = leaves_survey(reason, path);
  ++passed_over_;
  if (o.left) ++passed_failed_;
  if (emit(o) != 0) stopped_ = true;
}

// ---- Handing surveys on ----

std::optional<SurveyId> Run::survey_id(const std::string& base) {
  if (plan_) return std::nullopt;  // a plan converts nothing: each name is looked at
  const std::string folder = common::folder_of(base);
  // The surveys of a folder come one after another: its folder is asked about once for them.
  if (!id_folder_ || folder != id_folder_->first) {
    environment::FileInfo info;
    if (env_.stat(folder, info) != 0) {
      id_folder_.reset();
      return std::nullopt;
    }
    id_folder_.emplace(folder, std::make_pair(info.device, info.inode));
  }
  const auto& [device, inode] = id_folder_->second;
  return SurveyId{device, inode, std::string(common::last_part(base))};
}

void Run::remember(const std::optional<SurveyId>& id, const Outcome& o) {
  if (id) seen_.emplace(*id, o);
}

// A later name of a survey: the first name's outcome, under its own name.
Outcome Run::again(const SurveyId& id, const std::string& base) const {
  Outcome o = seen_.at(id);
  o.survey = base;
  o.seconds = 0.0;
  return o;
}

int Run::submit(const std::string& base) {
  if (stopped_) return 1;
  // Interrupted: the survey is left, and the search stops here.
  if (interrupts_.received() != 0) return 1;
  ++accepted_in_item_;
  progress_.found(std::max(++submitted_, total_));
  const std::optional<SurveyId> id = survey_id(base);
  if (threads_.empty()) {
    if (id && seen_.count(*id) != 0) return emit(again(*id, base));
    progress_.begin(base);
    Outcome o = handle(
        env_, program_.log(), [this](const std::string& b) { return drv_.convert(b); },
        program_.check_problems(), base, plan_, json_.active());
    o.counted = counting_;
    remember(id, o);
    return emit(o);
  }
  auto job = std::make_unique<Job>();
  job->base = base;
  job->id = id;
  job->counted = counting_;
  job->folder = common::folder_of(base);
  environment::FileInfo info;
  if (env_.stat(base + ".SRV", info) == 0) {
    job->key = {info.device, info.inode};
    job->keyed = true;
  }
  std::unique_lock lk(m_);
  // The window reaches past the folder in hand, so that the sets can work in several folders
  // at once; it is bounded, so memory does not grow with the number of surveys.
  const std::size_t cap = std::max(4 * threads_.size(), kWindowAhead);
  for (;;) {
    if (flush_ready(lk) != 0) return 1;
    // A survey already handed on is not handed on again: its later name waits in the window
    // for the first one's outcome.
    bool later = id && seen_.count(*id) != 0;
    for (const auto& j : window_) later = later || (id && j->id == id);
    if (later) {
      if (window_.size() >= cap) {
        cv_.wait(lk);
        continue;
      }
      job->again = job->done = true;
      window_.push_back(std::move(job));
      return 0;
    }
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
  if (auto it = owner_.find(survey_key(*job)); it != owner_.end()) job->set = it->second;
  queue_.push_back(job.get());
  window_.push_back(std::move(job));
  cv_.notify_all();
  return 0;
}

int Run::flush_ready(std::unique_lock<std::mutex>&) {
  while (!window_.empty() && window_.front()->done) {
    std::unique_ptr<Job> j = std::move(window_.front());
    window_.pop_front();
    // A later name whose first name was left unconverted by an interrupt is left too.
    if (j->again && seen_.count(*j->id) == 0) j->skipped = true;
    if (j->skipped) {
      skipped_ = true;
      if (!j->counted) ++uncounted_left_;
      continue;
    }
    if (j->again) {
      j->out = again(*j->id, j->base);
    } else {
      remember(j->id, j->out);
    }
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

void Run::worker(ConversionSet& set, int index) {
  std::unique_lock lk(m_);
  // The job this set takes of those it may (one for any set, or one given to this set): the
  // first in its own folder while no other set is in it, else the first in a folder no set is
  // in, else the first in its own folder, else the first of all.
  auto next = [&] {
    const std::string& own = set_folder_[static_cast<std::size_t>(index)];
    const bool alone = busy_.count(own) == 0;
    auto first = queue_.end(), mine = queue_.end(), free = queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      const Job* j = *it;
      if (j->set >= 0 && j->set != index) continue;
      if (j->folder == own) {
        if (alone) return it;
        if (mine == queue_.end()) mine = it;
      } else if (free == queue_.end() && busy_.count(j->folder) == 0) {
        free = it;
      }
      if (first == queue_.end()) first = it;
    }
    return free != queue_.end() ? free : mine != queue_.end() ? mine : first;
  };
  for (;;) {
    cv_.wait(lk, [&] { return closing_ || next() != queue_.end(); });
    const auto it = next();
    if (it == queue_.end()) return;
    Job* j = *it;
    queue_.erase(it);
    owner_[survey_key(*j)] = index;
    set_folder_[static_cast<std::size_t>(index)] = j->folder;
    // Interrupted: a survey not yet begun is left as it is.
    if (interrupts_.received() != 0) {
      j->skipped = true;
      j->done = true;
      cv_.notify_all();
      continue;
    }
    ++busy_[j->folder];
    lk.unlock();
    progress_.begin(j->base);
    Outcome out = handle(
        set.env(), set.log(), [&set](const std::string& b) { return set.convert(b); },
        set.check_problems(), j->base, false, json_.active());
    lk.lock();
    if (--busy_[j->folder] == 0) busy_.erase(j->folder);
    j->out = std::move(out);
    j->out.counted = j->counted;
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
    // What the search passed over is listed; it is a failure when a survey stays unconverted
    // by it, and so is a name given that names no survey.
    line = o.named ? o.survey + " " + o.error : o.error + " " + o.survey;
    failure = o.named || o.left;
    if (failure) ++failed_;
  } else {
    ++found_;
    if (o.counted) ++found_counted_;
    if (!o.ok) {
      ++failed_;
      ++found_failed_;
    } else if (plan_ ? !o.plan.stages.empty() || !o.result : *o.result == 0) {
      ++converted_;  // a plan: would be converted
    } else {
      ++unchanged_;
    }
    line = o.survey + " ..." + common::trim_right(o.text) + (o.cause.empty() ? "" : ": " + o.cause);
  }
  std::optional<BackupPlan> kept;
  if (plan_ && !o_.backup.empty() && !o.passed_over) {
    kept = plan_backup(env_, o.survey, o_.backup, !o.plan.stages.empty() && o.ok);
    line += " " + kept->text;
  }
  // A name or a file's bytes in the line must not drive the terminal.
  line = escape_controls(line);
  if (!o.passed_over) progress_.done(o.survey);
  progress_.around([&] {
    // Standard output carries the report or the JSON instead, when either is sent there.
    if (!o_.quiet && o_.json != "-" && o_.report != "-") std::cout << line << "\n";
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
    if (kept) j["backup"] = kept->json;
    if (int w = json_.line(j); w != 0 && r == 0) r = w;
  }
  if (r != 0) stopped_ = true;
  return r;
}

// The closing line of a text run: what became of the surveys, in the summary's counts.
std::string Run::summary_line() const {
  std::string line = fmt::format("{} survey{} found: ", found_, found_ == 1 ? "" : "s");
  line += plan_ ? fmt::format("{} would be converted, {} need{} no conversion, {} would fail",
                              converted_, unchanged_, unchanged_ == 1 ? "s" : "", found_failed_)
                : fmt::format("{} converted, {} needing no conversion, {} failed", converted_,
                              unchanged_, found_failed_);
  line += fmt::format("; {} passed over", passed_over_);
  if (passed_failed_ > 0) {
    line += fmt::format(", {} of them a failure", passed_failed_);
  }
  if (signal_ != 0) {
    line +=
        fmt::format("; interrupted by {}: {} left unconverted", Interrupts::name(signal_), left_);
  }
  return line;
}

int Run::summary() {
  if (!json_.active()) return 0;
  // A plan counts what would become of the surveys, in words of its own, so that a script
  // never takes a plan's count for one of surveys converted.
  nlohmann::ordered_json j = {
      {"schema", kJsonSchema}, {"summary", true}, {"plan", plan_}, {"found", found_}};
  j[plan_ ? "would_convert" : "converted"] = converted_;
  j[plan_ ? "needs_nothing" : "unchanged"] = unchanged_;
  j[plan_ ? "would_fail" : "failed"] = failed_;
  j["passed_over"] = passed_over_;
  j["interrupted"] = signal_ != 0 ? Json(Interrupts::name(signal_)) : Json(nullptr);
  j["left"] = left_;
  j["seconds"] = seconds_since(t0_);
  return json_.line(j);
}

constexpr std::string_view kExitStatuses =
    "Exit status: 0 every survey named or found was converted or needed no conversion; 1 a "
    "survey failed, was busy with another run, or was passed over (read-only, not a plain "
    "file, a path over 252 characters, a master file not named NAME.SRV), a folder could not "
    "be searched, a name given names no survey, or the report or the JSON output could not be "
    "written; 2 a command line it cannot use (a folder it refuses among them, a report or "
    "JSON output that cannot be written); 3 nothing matched; 130, 143, 129 stopped by SIGINT, "
    "SIGTERM, SIGHUP after the survey in hand.";

// What a plan tells, and its exit statuses.
constexpr std::string_view kPlanStatuses =
    "Each survey's line: its version and the stages the conversion would run (early update, "
    "1.60 rewrite, triangle rebuild or triangle update, staged update, text model); \"- no "
    "conversion - ...\" when it needs none; \"- would fail: CAUSE\" when a look at its files "
    "shows what the conversion would stop on (a file missing or unreadable, a tag that is no "
    "survey's, a record cut short, two points at one position, counts beyond the file); "
    "\"result known only by converting\" when the look cannot tell.\n"
    "Exit status: 0 every survey named or found would be converted or needs no conversion; 1 a "
    "survey would fail or was passed over (read-only, not a plain file, a path over 252 "
    "characters, a master file not named NAME.SRV), a folder could not be searched, a name "
    "given names no survey, or the JSON output could not be written; 2 a command line it "
    "cannot use; 3 nothing matched.";

}  // namespace

namespace {
constexpr Command kCommands[] = {
    {"convert", "converts surveys by name, mask, folder or list, without a window",
     "zetvupdt convert --folder /surveys --subfolders --report conv.rpt", convert_main},
    {"plan", "tells what convert would do, writing nothing", "zetvupdt plan 'A27*' --json -",
     convert_main},
    {"restore", "puts back the originals convert --backup kept",
     "zetvupdt restore /surveys/A27NORTH --from /var/backups/zet", restore_main},
    {"info", "tells what surveys hold: version, layout, counts, triangles, lock",
     "zetvupdt info /surveys/WESTLEA", info_main},
    {"check", "checks surveys at any version, lists every problem, writes nothing",
     "zetvupdt check /surveys/*.SRV --json check.jsonl", check_main},
    {"show", "draws a survey's terrain model as an SVG or PNG picture",
     "zetvupdt show /surveys/A27NORTH --svg a27north.svg", show_main},
    {"export",
     "exports terrain models, points and break lines as GeoPackage, GeoJSON, CSV, LandXML",
     "zetvupdt export /surveys/A27NORTH --to a27north.gpkg", export_main},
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
                          "run and, where a read-only look at its files tells it, the result "
                          "(a failure among them); nothing is written."
                        : "Converts surveys named, matched by a mask, found in folders or listed, "
                          "without a window: one line per survey on standard output, failures "
                          "also on standard error.",
               "zetvupdt " + cmd};
  Options o;
  add_search_options(app, o.targets, o.folders, o.subfolders, o.from_list, o.null_separated);
  // A plan writes no report and converts nothing, so it has no jobs to share out.
  if (!plan_cmd) {
    CLI::Option* report =
        app.add_option("--report", o.report,
                       "Writes the conversion report to FILE (appended to; - standard output, "
                       "instead of the text lines)")
            ->type_name("FILE|-");
    app.add_flag("--overwrite", o.overwrite, "With --report: the report file is written afresh")
        ->needs(report);
  }
  app.add_option("--json", o.json,
                 "One JSON object per survey, then a summary, to FILE (- standard "
                 "output)")
      ->type_name("FILE|-");
  if (!plan_cmd) {
    app.add_option("--jobs", o.jobs, "Converts N surveys at once, 1 to 256 (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, kMaxJobs));
  }
  CLI::Option* quiet = app.add_flag(
      "--quiet", o.quiet, "Only the lines that are not a success are printed (on standard error)");
  app.add_flag("--progress", o.progress,
               "On a terminal, a progress line on standard error: surveys done of found, the "
               "survey in hand, the points of a rebuild, the time left")
      ->excludes(quiet);
  if (!plan_cmd) {
    app.add_flag("--dry-run", o.dry_run, "Only tells what would be done, as zetvupdt plan");
  }
  app.add_option("--backup", o.backup,
                 plan_cmd
                     ? "Tells what convert --backup DIR would keep of each survey"
                     : "Keeps every original file a conversion replaces under DIR, at the "
                       "survey folder's absolute path below it, with a manifest NAME.zetbackup "
                       "(zetvupdt restore puts them back)")
      ->type_name("DIR");
  use_help_layout(app);
  app.footer(std::string(plan_cmd ? kPlanStatuses : kExitStatuses) + "\nExample: zetvupdt " + cmd +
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
  std::unique_ptr<conversion::Backup> backup;  // outlives the converter that keeps into it
  Program program(setup);
  if (!o.backup.empty() && !plan_cmd && !o.dry_run) {
    backup = make_backup(*env, o.backup);
    program.converter().keep_originals(backup.get());
  }
  Run run(program, *env, o, plan_cmd || o.dry_run);
  return run.execute();
}

}  // namespace driver
