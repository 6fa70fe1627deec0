#pragma once
// The conversion run: the request state that lives for the whole run, the search for the
// surveys of a request (one named survey, a name mask, a folder walk), the checks a folder must
// pass before it is walked, and the conversion report (work file, survey lines, summaries, the
// copy into the report file).
//
// Names are held as values (no trailing blanks); a NUL byte closing a name field counts as a
// blank. The search never converts anything itself: it hands each survey base name to the
// caller's ConvertSurvey, folder by folder, so that the surveys of a folder are converted before
// the walk moves on.

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/texts.h"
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

// Entries of the survey table: pending folders from the bottom, surveys of the folder in hand
// from the top.
inline constexpr int kTableSize = 2000;
// Lines of the folder-check note.
inline constexpr int kMaxMessages = 5;

// Results of search_single, search_mask and walk_folder.
inline constexpr int kSearchDone = 0;
inline constexpr int kSearchTooMany = 1;  // the table is full: kTooManyText, the request ends
inline constexpr int kSearchStopped = 2;  // the caller's ConvertSurvey asked to stop, or a
                                          // report line of the search could not be written

// Results of check_folder.
inline constexpr int kFolderAccepted = 0;
inline constexpr int kFolderNone = 1;     // MSGLIN(1) = kNoFolderText
inline constexpr int kFolderRefused = 2;  // MSGLIN(1..NMSG) hold the reasons

// Called once per survey found, with its base name (path without ".SRV"); 0 goes on, any other
// value stops the request where it is (the search then answers kSearchStopped).
using ConvertSurvey = std::function<int(const std::string& base)>;

// What the "Survey name/mask" entry asks for.
enum class NameKind {
  kSurvey,     // one survey: N is its base name
  kMask,       // N is the completed mask, ready for search_mask
  kConverted,  // N ends in ".ZET": "Invalid surveyname - file already converted !"
};

// The request name N from the entry's text: the closing NUL and trailing blanks dropped, a
// ".SRV" removed, a mask (ending in "*", "*." or "*.*") completed to end in "*.*". A name with
// "?" but no closing "*" (A27?) names one survey.
NameKind request_name(std::string_view SVNAME, std::string& N);

// Whether a search entry (as MXF1ST/MXFNXT found it, with its attribute bits) is a survey's
// master file: no attribute bit at all, and the part of its name after the first dot is exactly
// "SRV".
bool is_survey_entry(std::string_view found, int attributes);

// The text a conversion result code adds to its survey line.
std::string result_text(int R);

// How the report leaves the program at the end of the run (the "Send report to" settings) and
// the two steps that the report viewer and the printout provide.
struct ReportOutput {
  bool to_file = true;      // "File :" chosen; false: "Device :" (the printer)
  bool overwrite = false;   // "Overwrite report file"; off appends to an existing file
  bool bold = false;        // "Bold text" of the printout
  int lines_per_page = 67;  // in force when the report is printed

  // Shows the closed work file in the report viewer and returns the viewer's answer: 1
  // confirms (save or print), kKeepWorkFile leaves the report where it is (it can go nowhere
  // else: the failure exit), -1 the window was killed, anything else discards. Not set: the
  // report is confirmed without being shown.
  std::function<int(const std::string& work_file)> show_viewer;

  // Prints the closed work file (it may open it on channel 6 and must leave channel 6 closed).
  // Answers kPrinted, kPrinterUnusable (its note has been shown: BAPHED offers the viewer again)
  // or kPrintFailed (the work file could not be read: the report stays on disk). Not set: the
  // printout fails.
  std::function<int(const std::string& work_file)> print;

  static constexpr int kKeepWorkFile = 100;

  static constexpr int kPrinted = 0;
  static constexpr int kPrinterUnusable = 1;
  static constexpr int kPrintFailed = 5;
};

// The conversion chain as the driver calls it: the survey whose base name is the first NCHAR
// characters of SNAME; the result code (0 converted, 1 to 3 not converted, negative failed).
using ConversionChain = std::function<int(std::string_view SNAME, int NCHAR)>;

// What the run steers beyond the search and the report: the start-up, the windows, the
// settings and the conversion chain. The program makes each once and hands them over.
struct RunParts {
  environment::Fonts* fonts = nullptr;
  environment::Startup* startup = nullptr;
  environment::Settings* settings = nullptr;
  triangulation::TriangleStore* tri = nullptr;
  dialogs::Dialogs* dlg = nullptr;
  ConversionChain BATO33;
};

// Exit statuses of the run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // start-up failed, the batch conversion failed, or the
                                       // report could not be saved

// Size in characters (columns x lines) of the report viewer's text box on a screen this many
// pixels wide.
void viewer_size(int screen_width, int& columns, int& lines);

class Driver {
 public:
  Driver(environment::Env& env, environment::FileLayer& files, environment::System& sys);
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Start values of the interactive run: counters and flags, blank names, an empty table,
  // RPTNAM "ZETVUPDT.RPT", report closed.
  void set_start_values();

  // ---- The run (verupd.cpp) ----

  // The parts the run steers (all of them must be set before VERUPD).
  void attach(const RunParts& parts);
  // The program: start-up, then either the batch conversion of the survey that the first
  // command-line item ITEM names (when it is not blank) or the request window loop, and the
  // end sequence. Answers the exit status: kExitOk, or kExitFailed when start-up failed, the
  // batch conversion failed (a negative result) or the report could not be saved.
  int VERUPD(std::string_view ITEM);
  // The survey a command-line item names: the text between its first and last double quote
  // when it holds two or more, else the item as it stands (the shell has removed the quotes).
  static std::string command_line_survey(std::string_view ITEM);

  // ---- Survey search (search.cpp) ----

  // Empties the table: no pending folder, no survey.
  void clear_survey_table();

  // Folder checks of an "All surveys in folder" request. F becomes the folder to walk (the
  // text without its closing NUL and trailing "/"). Fills MSGLIN/NMSG and answers
  // kFolderAccepted, kFolderNone or kFolderRefused.
  int check_folder(std::string_view FOLDER_TEXT, std::string& F);

  // One named survey (base name N) is the only survey of the request.
  int search_single(const std::string& N, const ConvertSurvey& convert);
  // The files of a completed mask (request_name); never reaches into sub-folders. A mask
  // without a folder is searched in the current folder and gives bare names.
  int search_mask(const std::string& MASK, const ConvertSurvey& convert);
  // Depth-first walk of a checked folder: its surveys first, then each sub-folder (the last
  // found first) with all of its own, when SUBFOLDERS is set. Each folder is listed once; a
  // link is never followed; a folder or survey whose path does not fit a name field, or that
  // cannot be read, is left out with one of the report lines above.
  int walk_folder(const std::string& F, bool SUBFOLDERS, const ConvertSurvey& convert);

  // ---- Conversion report (report.cpp) ----

  // Mode 0 opens the work file and writes the page header (0, or 5 when no work file can be
  // opened or written). Mode 2 closes the work file and offers the report through REPORT (0
  // saved, printed or empty; 3 or 5 when the viewer discarded it; 5 after an input/output
  // failure, the work file then stays on disk).
  int BAPHED(int MODE);

  // Lines of the work file; each answers the file layer's status (non-zero: not written).
  int write_report_line(std::string_view line);
  int write_title();           // first request of the run
  int write_request_header();  // every request
  // Everything one conversion result brings: SHTRES, RPTLIN, the counters, IERRFL and the
  // survey line. B is the base name handed to the conversion, R its result.
  int report_survey(const std::string& B, int R);
  // The blank line and the run summary line (the caller decides whether it is due).
  int write_run_summary();

  // The summary note of the request just ended: the counts of a mask or folder request, or
  // "Selected survey " and SHTRES for a single named survey.
  std::string request_summary(bool single_survey) const;
  // The run summary line, blanks collapsed (it keeps one leading blank).
  std::string run_summary() const;

  // Every line of the closed work file, each cut at max_chars (the printout reads 140). The
  // work file is opened on RPTCH and closed again.
  int read_work_file(std::size_t max_chars, std::vector<std::string>& lines);
  // Name of the work file opened by BAPHED mode 0 (empty before).
  const std::string& work_file() const { return work_file_; }

  // ---- Report viewer and printout (viewer.cpp) ----

  // The report viewer over the closed work file; answers 1 to save or print, anything else
  // discards. After an unusable printer it offers kSaveInsteadText beside Print (closing the
  // window or Esc choose it too): the report then goes to the report file, answer 1; when the
  // file name is refused (its note has been shown) the answer is ReportOutput::kKeepWorkFile.
  int show_viewer(const std::string& work);
  // Prints the closed work file as one job: ReportOutput::kPrinted, kPrinterUnusable (the
  // note has been shown) or kPrintFailed (the work file could not be read or the device
  // failed; the work file stays).
  int print_report(const std::string& work);
  // REPORT from the "Send report to" settings.
  void take_report_settings();

  // ---- Run-long state ----

  std::string SVNAME;  // "Survey name/mask" entry
  std::string FOLDER;  // "All surveys in folder" entry
  int ISELNM = 1;      // "Survey name/mask" chosen
  int ISELFD = 0;      // "All surveys in folder" chosen
  int ISUBFD = 1;      // "Include sub-folders"
  int IRESP = -1;      // how the request window closed: 1 OK, 2 Exit, -1 Alt+F4

  // The report file name. Once the "Send report to" group is attached it is that group's
  // report file field (252 characters, perhaps with the entry's closing NUL): one name, which
  // the window edits and the report is copied to.
  std::string& RPTNAM() { return *rptnam_; }
  // Makes FIELD the report file name (it keeps its value).
  void bind_report_name(std::string& field) { rptnam_ = &field; }
  // Sets the report file name, blank-padded to a name field.
  void set_report_name(std::string_view name);

  std::array<std::string, kMaxMessages + 1> MSGLIN{};  // 1..5; [0] unused
  int NMSG = 0;

  // 1..NFLDR pending folders, ISRVLO..2000 surveys of the folder in hand; [0] unused.
  // NFLDR < ISRVLO always.
  std::array<std::string, kTableSize + 1> ENTTAB{};
  int NFLDR = 0;
  int ISRVLO = kTableSize + 1;

  int NIDREQ = 0;      // surveys handed to the conversion in this request
  int NCVREQ = 0;      // of those, converted satisfactorily
  int NSEEN = 0;       // in the whole run
  int NSATIS = 0;      // in the whole run
  int IERRFL = 0;      // a conversion of the run failed
  int IRPTOP = 0;      // the report has been opened in this run
  std::string RPTLIN;  // survey line being built (at most 160 characters)
  std::string SHTRES;  // survey name without folder, " ...", result text

  static constexpr int RPTCH = environment::channels::kReportWork;
  static constexpr std::size_t kDocNameLength = 100;
  int NPAGE = 0;        // 1 once the work file is open, -1 once the report is closed
  std::string DOCNAM;   // print job name, 100 characters (blank: the printer's default)
  ReportOutput REPORT;  // settings and hooks used by BAPHED mode 2

 private:
  // search.cpp
  using FolderId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
  int search_folder(const std::string& prefix, std::string_view wild, bool folders,
                    const FolderId* expected, const ConvertSurvey& convert);
  int take_folder(int dfd, const std::string& prefix, const environment::DirEntry& e);
  int take_survey(const std::string& prefix, std::string_view wild, const environment::DirEntry& e);
  int search_line(std::string_view text, const std::string& path);
  int push_folder(const std::string& E, const FolderId& id);
  int push_survey(const std::string& E);
  int convert_found(const ConvertSurvey& convert);
  int drive_kind(const std::string& F);
  bool is_root(const std::string& F);
  void add_message(const std::string& F, std::string_view text);

  // report.cpp
  int open_work_file();
  int copy_to_report_file();
  int failure_exit();

  // verupd.cpp
  enum class Next { kWindow, kEnd, kSummary };
  int batch(std::string_view ITEM);
  void request_window();
  Next request();
  Next request_by_name(const ConvertSurvey& convert, int& searched);
  int convert_survey(const std::string& B);
  Next request_note(const std::vector<std::string>& lines);
  Next too_many();
  int end_sequence();
  void registry_folder();

  // viewer.cpp
  int viewer_answer(const std::string& text);
  bool switch_to_file();

  environment::Env& env_;
  environment::FileLayer& files_;
  environment::System& sys_;
  std::string work_file_;
  std::string own_rptnam_;
  std::string* rptnam_ = &own_rptnam_;

  // The folders of the walk in hand: which folder each pending entry of ENTTAB was when it was
  // found, and every folder found or searched so far.
  std::array<FolderId, kTableSize + 1> pending_ids_{};
  std::set<FolderId> seen_folders_;

  RunParts run_;
  // The name and folder entries' 252-character fields while the request window is built and
  // shown (SVNAME and FOLDER hold their values, trimmed, in between).
  std::string svname_field_;
  std::string folder_field_;
  bool single_request_ = false;  // the request in hand names one survey
  bool report_failed_ = false;   // a survey line could not be written
  bool printer_failed_ = false;  // the printer could not be opened at the end of this run
};

}  // namespace driver
