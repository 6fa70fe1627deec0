// The conversion run: start-up, the silent conversion of a survey named on the command line,
// the request window and the checks of a request, the conversion of every survey the search
// finds (under a progress window with a Cancel for a mask or folder), the summary notes, and
// the end sequence that offers the report.
//
// The driver reads no survey file itself: whether and how a survey is converted is the
// conversion chain's decision; the driver finds names, checks requests, counts outcomes and
// reports them.

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <optional>

#include "common/fixed_text.h"
#include "dialogs/dialogs.h"
#include "driver/driver.h"
#include "driver/json_lines.h"
#include "environment/fonts.h"
#include "environment/settings.h"
#include "environment/startup.h"
#include "triangulation/store.h"

namespace driver {
namespace {

constexpr std::size_t kEdited = common::kNameLength - 1;  // what a name entry can hold

// The window's answers.
constexpr int kOk = 1;
constexpr int kExit = 2;
constexpr int kKilled = -1;

// MGRPRT statuses up to this one show the request window again; above it the run ends.
constexpr int kLastRetryStatus = 3;

// The introductory lines of the request window, in groups separated by an empty line.
const std::vector<std::vector<std::string_view>> kIntro = {
    {"Over the years there have been many database versions of the ZET survey file."},
    {"If the main ZET program is unable to process an old ZET survey,",
     "this conversion program will convert it to a more recent version which",
     "on running the main ZET program again will convert it further",
     "to the very latest database structure."},
    {"One or more surveys may be converted by name, eg WESTLEA or A27*, or",
     "ALL surveys in a nominated folder may be converted."},
};

}  // namespace

std::string Driver::command_line_survey(std::string_view ITEM) {
  const std::string item = common::trim_right(ITEM);
  const std::size_t q1 = item.find('"');
  const std::size_t q2 = item.rfind('"');
  if (q1 != std::string::npos && q2 > q1) {
    return common::trim_right(std::string_view(item).substr(q1 + 1, q2 - q1 - 1));
  }
  return item;
}

int Driver::VERUPD(std::string_view ITEM) {
  // Start-up: the fonts first (without one no window can be drawn), then the start values of
  // every subsystem with the error log, then the triangulation module.
  const int fonts = fonts_.BAFINT();
  if (fonts != environment::kFontsReady) {
    // No usable font (its note has been shown), or the user asked to close meanwhile.
    (void)end_sequence();  // nothing was opened yet; the failed start-up decides the status
    return fonts == environment::kNoUsableFont ? kExitFailed : kExitOk;
  }
  const int started = startup_.BAINIT();
  tell_unwritable_log();
  if (started != environment::kStartupDone) {
    (void)end_sequence();  // nothing was opened yet; the failed start-up decides the status
    return kExitFailed;
  }
  tri_.TMINITT();

  if (!common::trim_right(ITEM).empty()) return batch(ITEM);

  // The interactive run. The report file name is the "Send report to" group's own field.
  set_start_values();
  bind_report_name(dlg_.report_device().file_name);
  set_report_name("ZETVUPDT.RPT");
  registry_folder();

  for (;;) {
    request_window();
    if (IRESP != kOk) break;
    const int accepted = dlg_.MGRPRT(0);
    if (accepted > kLastRetryStatus) break;
    if (accepted != dialogs::kReportSettingsOk) continue;
    if (request() == Next::kEnd) break;
  }
  return end_sequence();
}

void Driver::tell_unwritable_log() {
  const std::string& folder = startup_.unwritable_log_folder();
  if (folder.empty()) return;
  std::cerr << "zetvupdt: the error log cannot be written in " << escape_controls(folder)
            << "; this run keeps its lines in memory\n";
}

int Driver::start_without_windows() {
  const int started = startup_.BAINIT();
  tell_unwritable_log();
  if (started != environment::kStartupDone) return kExitFailed;
  tri_.TMINITT();
  return kExitOk;
}

int Driver::batch(std::string_view ITEM) {
  // No window, note, setting or report: the result only decides the exit status.
  const std::string name = command_line_survey(ITEM);
  // A name longer than a name field is not cut to fit: the cut name could be another survey.
  if (name.size() > common::kNameLength) return kExitFailed;
  const int R = BATO33_(name, static_cast<int>(name.size()));
  const bool ok = R >= 0 && R <= 3;
  // The one word of this form: a survey that is not there is most often a mistyped command
  // (zetvupdt paln ...), which would otherwise end with no word at all.
  environment::FileInfo info;
  if (!ok && env_.stat(name + ".SRV", info) == ENOENT) {
    std::cerr << "zetvupdt: no survey "
              << (name.empty() ? "named ("
                               : escape_controls(name) + " (" + escape_controls(name) +
                                     ".SRV does not exist; ")
              << "commands such as convert and plan exist: zetvupdt --help)\n";
  }
  (void)files_.close(RPTCH);  // no report is written in a batch run
  return ok ? kExitOk : kExitFailed;
}

void Driver::registry_folder() {
  std::string value;
  if (settings_.BARGYR("Directories", "Survey", value, 1) != environment::kSettingFound) return;
  const std::string F = common::trim_right(value);
  // An all-blank value names no folder (a blank is how an empty value is stored).
  if (F.empty()) return;
  const std::string folder = F.back() == '/' ? F : F + "/";
  // Names the entries cannot hold whole are not offered: cut, they would name another place.
  if (folder.size() <= kEdited) {
    SVNAME = folder;
    FOLDER = folder;
  }
  const std::string report = folder + "ZETVUPDT.RPT";
  if (report.size() <= kEdited) set_report_name(report);
}

void Driver::request_window() {
  dialogs::Dialogs& dlg = dlg_;
  IRESP = kKilled;
  dlg.WNFOCUS(0);
  dlg.MEWINI(kRequestCaption);
  dlg.new_row();
  for (const auto& group : kIntro) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      dlg.add_text(group[i]);
      dlg.new_row(i + 1 == group.size() ? 2 : 1);
    }
  }
  (void)dlg.MERPRT(0);  // always kElementAdded
  dlg.new_row(2);

  // The entries edit 252-character fields; the names are kept trimmed in between.
  svname_field_ = common::pad(SVNAME, common::kNameLength);
  folder_field_ = common::pad(FOLDER, common::kNameLength);
  dlg.begin_group("Convert");
  const int choice = dlg.new_radio_group();
  dlg.add_radio("Survey name/mask", ISELNM, choice);
  dlg.add_text(" :");
  (void)dlg.MEFLNM(2, "ZET", 1, ISELNM, svname_field_);  // a misuse shows in the window
  dlg.new_row();
  dlg.add_radio("All surveys in folder", ISELFD, choice);
  dlg.add_text(" :");
  (void)dlg.MEPATH(folder_field_, ISELFD);  // a misuse shows in the window
  dlg.new_row();
  dlg.add_check("Include sub-folders", ISUBFD, &ISELFD);
  dlg.end_group();
  dlg.new_row(2);
  dlg.add_button("OK", kOk);
  dlg.add_button("Exit", kExit);
  dlg.set_keys(std::nullopt, std::nullopt, kKilled);
  IRESP = dlg.show_window();

  SVNAME = common::name_value(svname_field_);
  FOLDER = common::name_value(folder_field_);
}

Driver::Next Driver::request_note(const std::vector<std::string>& lines) {
  return dlg_.WMNOTE("", "!", lines, 21, 1) == dialogs::kNoteOk ? Next::kWindow : Next::kEnd;
}

Driver::Next Driver::too_many() {
  std::vector<std::string> lines = {std::string(kTooManyText), std::string(kAbortedText)};
  if (report_.IERRFL != 0) lines.emplace_back(kErrorsText);
  (void)dlg_.WMNOTE("", "!", lines, 20, 1);  // the end sequence follows whatever the answer
  return Next::kEnd;
}

Driver::Next Driver::request() {
  std::string F;
  if (ISELNM == 1) {
    (void)dlg_.MCFLNM(2);  // always kEntryReleased
  } else {
    const int checked = check_folder(FOLDER, F);
    if (checked != kFolderAccepted) {
      return request_note(folder_messages());
    }
  }

  // The report is opened by the first request of the run; every request has its header,
  // written before the name is checked.
  if (report_.IRPTOP == 0) {
    (void)BAPHED(0);  // a report that could not be opened fails at its first line
    report_.IRPTOP = 1;
    if (write_title() != 0) {
      report_failed_ = true;
      return Next::kEnd;
    }
  }
  if (write_request_header() != 0) {
    report_failed_ = true;
    return Next::kEnd;
  }
  report_.NIDREQ = 0;
  report_.NCVREQ = 0;
  clear_survey_table();
  single_request_ = false;
  progress_ = RequestProgress{};

  const ConvertSurvey convert = [this](const std::string& B) { return convert_survey(B); };
  int searched = kSearchDone;
  if (ISELNM == 1) {
    const Next named = request_by_name(convert, searched);
    if (named != Next::kSummary) return named;
  } else {
    const bool subfolders = ISUBFD == 1;
    start_progress(count_surveys(
        [&](const ConvertSurvey& counter) { return walk_folder(F, subfolders, counter); }));
    searched = walk_folder(F, subfolders, convert);
  }
  // The progress window goes before any note of the request.
  if (end_progress() != 0) report_failed_ = true;
  if (searched == kSearchTooMany) return too_many();
  if (report_failed_) return Next::kEnd;

  // The request window comes back whatever the answer.
  std::vector<std::string> summary = {request_summary(single_request_)};
  if (progress_.cancelled) summary.push_back(cancelled_line(progress_.left).substr(1));
  (void)dlg_.WMNOTE("", " ", summary, 20, 1);
  return Next::kWindow;
}

int Driver::count_surveys(const std::function<int(const ConvertSurvey&)>& search) {
  const SearchOptions kept = search_options_;
  search_options_.report_lines = false;
  search_options_.passed_over = nullptr;
  int n = 0;
  // Only the count is wanted: a search that runs out of table ends here where the request
  // will end.
  (void)search([&n](const std::string&) {
    ++n;
    return kConvertNext;
  });
  search_options_ = kept;
  clear_survey_table();
  return n;
}

void Driver::start_progress(int total) {
  progress_ = RequestProgress{.on = true, .total = total};
  dlg_.open_progress(dialogs::ProgressTexts{.caption = std::string(kProgressCaption),
                                            .item = std::string(kProgressItem),
                                            .hint = std::string(kProgressHint),
                                            .stopping = std::string(kProgressStopping)});
}

int Driver::end_progress() {
  if (!progress_.on) return 0;
  dlg_.close_progress();
  progress_.on = false;
  if (!progress_.cancelled) return 0;
  // At least the survey that the Cancel held back was left, whatever the count found before.
  progress_.left = std::max(progress_.total - report_.NIDREQ, 1);
  // The surveys left were found too: the note and the run summary count them among those
  // identified, and only the surveys handed on among those converted.
  report_.NIDREQ += progress_.left;
  report_.NSEEN += progress_.left;
  return write_report_line(cancelled_line(progress_.left));
}

int Driver::convert_survey(const std::string& B) {
  const std::string base = common::trim_right(B);
  // A Cancel pressed while the last survey was in hand stops the request before this one. The
  // Cancel is only seen between surveys: a survey is never stopped inside its conversion, whose
  // transaction commits or discards it whole.
  if (progress_.on && dlg_.progress(report_.NIDREQ + 1, progress_.total, base)) {
    progress_.cancelled = true;
    return kConvertStop;
  }
  const int R = BATO33_(base, static_cast<int>(base.size()));
  // A survey whose line cannot be written would go unreported: nothing more is converted.
  if (report_survey(base, R) != 0) {
    report_failed_ = true;
    return kConvertStop;
  }
  return kConvertNext;
}

Driver::Next Driver::request_by_name(const ConvertSurvey& convert, int& searched) {
  std::string N;
  switch (request_name(SVNAME, N)) {
    case NameKind::kConverted:
      return request_note({N, std::string(kAlreadyConvertedText)});
    case NameKind::kMask:
      start_progress(
          count_surveys([&](const ConvertSurvey& counter) { return search_mask(N, counter); }));
      searched = search_mask(N, convert);
      return Next::kSummary;
    case NameKind::kSurvey:
      break;
  }
  bool exists = false, connected = false;
  int channel = 0;
  if (!N.empty() && files_.inquire_name(N + ".SRV", exists, connected, channel) != 0) {
    return Next::kEnd;
  }
  if (!exists) return request_note({N, std::string(kNoSurveyText)});
  if (connected) return request_note({N, std::string(kSurveyOpenText)});
  single_request_ = true;
  searched = search_single(N, convert);
  return Next::kSummary;
}

int Driver::end_sequence() {
  int status = kExitOk;
  if (report_.IRPTOP == 1) {
    // The run summary counts every request of the run, and only a folder choice shows it.
    if (ISELFD == 1 && report_.NSATIS + report_.NSEEN > 0 && write_run_summary() != 0)
      report_failed_ = true;
    take_report_settings();
    // A report discarded in the viewer is no failure of the run; one that could not be saved
    // or printed leaves its work file on disk, and that is what the status looks at.
    (void)BAPHED(2);  // the work file left on disk tells a failure
    if (report_failed_ || (!work_file_.empty() && sys_.MXFLEX(work_file_))) status = kExitFailed;
  }
  (void)files_.close(RPTCH);  // whatever became of the report has been decided above
  return status;
}

}  // namespace driver
