#pragma once
// The conversion run: the request state that lives for the whole run, the request window and
// the checks of a request, the search for the surveys of a request (search.h) and the
// conversion report (report.h: work file, survey lines, summaries, the copy into the report
// file). The driver is made with every part it works with (RunParts) and keeps them for its
// lifetime; what it holds is its own, shown to the program and the tests through the few
// accessors below.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/messages.h"
#include "driver/report.h"
#include "driver/search.h"
#include "environment/channels.h"
#include "environment/env.h"
#include "environment/file_layer.h"
#include "environment/system.h"

namespace dialogs {
class Dialogs;
}
namespace environment {
class Fonts;
class Settings;
class Startup;
}  // namespace environment
namespace triangulation {
class TriangleStore;
}

namespace driver {

// The conversion chain as the driver calls it: the survey whose base name is the first NCHAR
// characters of SNAME; the result code (0 converted, 1 to 3 not converted, negative failed).
using ConversionChain = std::function<int(std::string_view SNAME, int NCHAR)>;

// Everything the run works with. The program makes each part once and hands them over; the
// driver keeps the references for its lifetime.
struct RunParts {
  environment::Env& env;
  environment::FileLayer& files;
  environment::System& sys;
  environment::Fonts& fonts;
  environment::Startup& startup;
  environment::Settings& settings;
  triangulation::TriangleStore& tri;
  dialogs::Dialogs& dlg;
  ReportOutput& output;    // the report viewer and the printout
  ConversionChain BATO33;  // must be callable
};

// Exit statuses of the run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // start-up failed, the batch conversion failed, or the
                                       // report could not be saved

class Driver {
 public:
  static constexpr int RPTCH = environment::channels::kReportWork;

  explicit Driver(const RunParts& parts);
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Start values of the interactive run: counters and flags, blank names, an empty table,
  // RPTNAM "ZETVUPDT.RPT", report closed.
  void set_start_values();

  // ---- The run (verupd.cpp) ----

  // The program: start-up, then either the batch conversion of the survey that the first
  // command-line item ITEM names (when it is not blank) or the request window loop, and the
  // end sequence. Answers the exit status: kExitOk, or kExitFailed when start-up failed, the
  // batch conversion failed (a negative result) or the report could not be saved.
  [[nodiscard]] int VERUPD(std::string_view ITEM);
  // The survey a command-line item names: the text between its first and last double quote
  // when it holds two or more, else the item as it stands (the shell has removed the quotes).
  [[nodiscard]] static std::string command_line_survey(std::string_view ITEM);
  // The start-up of a run without windows: the start values of every subsystem with the error
  // log, then the triangulation module. kExitOk, or kExitFailed when start-up failed.
  [[nodiscard]] int start_without_windows();
  // The conversion chain on one survey base name: its result code.
  [[nodiscard]] int convert(const std::string& B) { return BATO33_(B, static_cast<int>(B.size())); }

  // ---- Survey search (search.cpp) ----

  // Empties the table: no pending folder, no survey.
  void clear_survey_table();

  // Folder checks of an "All surveys in folder" request. F becomes the folder to walk (the
  // text without its closing NUL and trailing "/"). Sets the folder messages and answers
  // kFolderAccepted, kFolderNone or kFolderRefused.
  [[nodiscard]] int check_folder(std::string_view FOLDER_TEXT, std::string& F);
  // The lines of the folder-check note, MSGLIN(1..NMSG).
  [[nodiscard]] std::vector<std::string> folder_messages() const;

  // One named survey (base name N) is the only survey of the request.
  [[nodiscard]] int search_single(const std::string& N, const ConvertSurvey& convert);
  // The files of a completed mask (request_name); never reaches into sub-folders. A mask
  // without a folder is searched in the current folder and gives bare names.
  [[nodiscard]] int search_mask(const std::string& MASK, const ConvertSurvey& convert);
  // Depth-first walk of a checked folder: its surveys first, then each sub-folder (the last
  // found first) with all of its own, when SUBFOLDERS is set. Each folder is listed once; a
  // link is never followed; a folder or survey whose path does not fit a name field, or that
  // cannot be read, is left out with one of the report lines of texts.h.
  [[nodiscard]] int walk_folder(const std::string& F, bool SUBFOLDERS,
                                const ConvertSurvey& convert);

  // The table of the request in hand.
  const SurveyTable& table() const { return table_; }

  // How the search runs for the commands of the command line (the request window keeps the
  // default): without the table's limit, pending folders and the surveys of the folder in hand
  // held as they come (the order is the table's); the search's report lines written to the
  // report only when it is open; and everything the search passes over told to passed_over,
  // with its reason, as it is met.
  struct SearchOptions {
    bool unbounded = false;
    bool report_lines = true;
    PassedOver passed_over;
    // For the commands that only read (info, check): read-only surveys and folders are taken,
    // and paths are not held to a name field's length, as nothing is written beside them.
    bool looking = false;
    // Entries of a folder held at once while it is listed in name order (kHeldEntries; tests
    // make it small to walk a large folder's rounds on a few files).
    std::size_t held = kHeldEntries;
  };
  void set_search_options(SearchOptions options) { search_options_ = std::move(options); }

  // ---- Conversion report (report.cpp) ----

  // Mode 0 opens the work file and writes the page header: kReportDone, or kReportFailed
  // when no work file can be opened or written. Mode 2 closes the work file and offers the
  // report through the ReportOutput: kReportDone (saved, printed or empty), kReportDiscarded
  // or kReportKilled (the viewer discarded it), kReportFailed after an input/output failure
  // (the work file then stays on disk).
  [[nodiscard]] int BAPHED(int MODE);
  // The end of a report written without the viewer: the work file closed and copied into the
  // report file NAME (appended to, unless overwrite is set), as the viewer's confirmation does.
  // kReportDone (an empty work file is only deleted) or kReportFailed (the work file stays).
  [[nodiscard]] int save_report(std::string_view NAME, bool overwrite);
  // The same end, the report's lines written to out (standard output) instead of a file.
  [[nodiscard]] int send_report(std::ostream& out);

  // The work file closed; whether it holds lines (an empty one is deleted).
  [[nodiscard]] bool close_work_file_with_lines();
  // Lines of the work file; each answers the file layer's status (non-zero: not written).
  [[nodiscard]] int write_report_line(std::string_view line);
  [[nodiscard]] int write_title();           // first request of the run
  [[nodiscard]] int write_request_header();  // every request
  // Everything one conversion result brings: SHTRES, RPTLIN, the counters, IERRFL and the
  // survey line. B is the base name handed to the conversion, R its result.
  [[nodiscard]] int report_survey(const std::string& B, int R);
  // The blank line and the run summary line (the caller decides whether it is due).
  [[nodiscard]] int write_run_summary();
  // The surveys the search of a mask or folder request will hand over, counted by the same
  // search beforehand (without its report lines or passed-over notes), for a progress count.
  [[nodiscard]] int count_surveys(const std::function<int(const ConvertSurvey&)>& search);
  // The line of a request stopped by the progress window's Cancel with `left` surveys of it
  // not converted (written after its survey lines; it keeps one leading blank).
  [[nodiscard]] static std::string cancelled_line(int left);

  // The summary note of the request just ended: the counts of a mask or folder request, or
  // "Selected survey " and SHTRES for a single named survey.
  [[nodiscard]] std::string request_summary(bool single_survey) const;
  // The run summary line, blanks collapsed (it keeps one leading blank).
  [[nodiscard]] std::string run_summary() const;

  // Every line of the closed work file, each cut at max_chars (the printout reads 140). The
  // work file is opened on RPTCH and closed again.
  [[nodiscard]] int read_work_file(std::size_t max_chars, std::vector<std::string>& lines);
  // Name of the work file opened by BAPHED mode 0 (empty before).
  const std::string& work_file() const { return work_file_; }
  // What the report has counted and built so far.
  const ReportState& report_state() const { return report_; }

  // Sets the report file name, blank-padded to a name field.
  void set_report_name(std::string_view name);
  // Where BAPHED mode 2 sends the report (the end sequence takes them from the "Send report
  // to" group).
  void set_report_settings(const ReportSettings& settings) { settings_in_force_ = settings; }

 private:
  // search.cpp
  using FolderId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  [[nodiscard]] int search_folder(const std::string& prefix, std::string_view wild, bool folders,
                                  const FolderId* expected, const ConvertSurvey& convert);
  [[nodiscard]] int take_folder(int dfd, const std::string& prefix, const environment::DirEntry& e);
  [[nodiscard]] int take_survey(const std::string& prefix, std::string_view wild,
                                const environment::DirEntry& e, const ConvertSurvey* now);
  [[nodiscard]] int take_entries(int dfd, const std::string& prefix, const std::string& shown,
                                 std::string_view wild, bool folders, const ConvertSurvey& convert);
  [[nodiscard]] bool survey_candidate(std::string_view wild, const environment::DirEntry& e) const;
  [[nodiscard]] int search_line(std::string_view text, const std::string& path);
  void passed_over(std::string_view text, const std::string& path);
  [[nodiscard]] bool pop_folder(std::string& C, FolderId& id);
  [[nodiscard]] int push_folder(const std::string& E, const FolderId& id);
  [[nodiscard]] int push_survey(const std::string& E);
  [[nodiscard]] int convert_found(const ConvertSurvey& convert);
  [[nodiscard]] int drive_kind(const std::string& F);
  [[nodiscard]] bool is_root(const std::string& F);
  void add_message(const std::string& F, std::string_view text);

  // report.cpp
  [[nodiscard]] int open_work_file();
  [[nodiscard]] int copy_to_report_file();
  [[nodiscard]] int failure_exit();
  void take_report_settings();

  // verupd.cpp
  // Says once, on standard error, that the error log could not be opened in its folder.
  void tell_unwritable_log();
  enum class Next { kWindow, kEnd, kSummary };
  [[nodiscard]] int batch(std::string_view ITEM);
  void request_window();
  [[nodiscard]] Next request();
  [[nodiscard]] Next request_by_name(const ConvertSurvey& convert, int& searched);
  [[nodiscard]] int convert_survey(const std::string& B);
  void start_progress(int total);
  // Takes the progress window down; a request it stopped gets its report line (the file
  // layer's status of that line, else 0).
  [[nodiscard]] int end_progress();
  [[nodiscard]] Next request_note(const std::vector<std::string>& lines);
  [[nodiscard]] Next too_many();
  [[nodiscard]] int end_sequence();
  void registry_folder();

  // The report file name. Once the "Send report to" group is bound (the interactive run) it is
  // that group's report file field (252 characters, perhaps with the entry's closing NUL): one
  // name, which the window edits and the report is copied to.
  std::string& RPTNAM() { return *rptnam_; }
  void bind_report_name(std::string& field) { rptnam_ = &field; }

  environment::Env& env_;
  environment::FileLayer& files_;
  environment::System& sys_;
  environment::Fonts& fonts_;
  environment::Startup& startup_;
  environment::Settings& settings_;
  triangulation::TriangleStore& tri_;
  dialogs::Dialogs& dlg_;
  ReportOutput& output_;
  ConversionChain BATO33_;

  // ---- Run-long state ----

  std::string SVNAME;  // "Survey name/mask" entry
  std::string FOLDER;  // "All surveys in folder" entry
  int ISELNM = 1;      // "Survey name/mask" chosen
  int ISELFD = 0;      // "All surveys in folder" chosen
  int ISUBFD = 1;      // "Include sub-folders"
  int IRESP = -1;      // how the request window closed: 1 OK, 2 Exit, -1 Alt+F4

  std::array<std::string, kMaxMessages + 1> MSGLIN{};  // 1..5; [0] unused
  int NMSG = 0;

  SurveyTable table_;
  // The folders of the walk in hand: which folder each pending entry of ENTTAB was when it was
  // found, and every folder found or searched so far.
  std::array<FolderId, kTableSize + 1> pending_ids_{};
  std::set<FolderId> seen_folders_;
  SearchOptions search_options_;
  // Without the table's limit: the pending folders (the last found on top) and the surveys of
  // the folder in hand, in the order the search found them.
  std::vector<std::pair<std::string, FolderId>> open_folders_;
  std::deque<std::string> found_;
  bool found_cut_ = false;  // found_ lost its first (lowest) names to the limit of held

  ReportState report_;
  ReportSettings settings_in_force_;  // used by BAPHED mode 2
  std::string work_file_;
  std::string own_rptnam_;
  std::string* rptnam_ = &own_rptnam_;

  // The name and folder entries' 252-character fields while the request window is built and
  // shown (SVNAME and FOLDER hold their values, trimmed, in between).
  std::string svname_field_;
  std::string folder_field_;
  bool single_request_ = false;  // the request in hand names one survey
  // The progress window of the mask or folder request in hand: the surveys counted for it,
  // and whether its Cancel stopped the request.
  struct RequestProgress {
    bool on = false;
    int total = 0;
    bool cancelled = false;
    int left = 0;  // surveys of a cancelled request not converted
  };
  RequestProgress progress_;
  bool report_failed_ = false;  // a survey line could not be written
};

}  // namespace driver
