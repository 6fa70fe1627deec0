// The conversion report: a work file collects the lines of the whole run (page header, title,
// a header per request, one line per survey, the run summary); at the end of the run it is
// offered in the viewer and then copied into the report file or printed, and deleted.
//
// The work file lives in the temporary folder. Its names follow a serial (ZET00001.TMP ...) and
// each is created exclusively and private to the user: an existing file of the name, which may
// belong to another run or be a planted link, is never opened, only skipped.

#include <fmt/format.h>

#include <cerrno>
#include <limits>

#include "common/fixed_text.h"
#include "common/paths.h"
#include "conversion/staged_check.h"
#include "conversion/transaction.h"
#include "dialogs/dialogs.h"
#include "driver/driver.h"

namespace driver {
namespace {

using environment::TextMode;

constexpr int kMaxSerial = 99999;
constexpr std::size_t kLineLength = 160;   // RPTLIN
constexpr std::size_t kShortLength = 252;  // SHTRES
constexpr std::size_t kCopyLength = 140;   // a report-file line
constexpr std::size_t kTitleIndent = 50;   // the title starts in column 51
constexpr int kReportChannel = environment::channels::kReportFile;

constexpr std::string_view kCompany = " Brackwell Adler Partnership";
constexpr std::string_view kTitle = "Survey file conversion using ZETVUPDT to v3.20";
constexpr std::string_view kNextRequest = " Next conversion request...";

}  // namespace

std::string result_text(int R) {
  switch (R) {
    case 0:
      return " conversion satisfactory";
    case 1:
      return " no conversion - pre-version 1.07";
    case 2:
      return " no conversion - newer ZET version";
    case 3:
      return " no conversion - already latest version";
    case -6:
      return " error writing text file";
    case conversion::kNoSpace:
      return " insufficient disk space to convert";
    case -21:
      return " DTM file corrupt (LD/HD)";
    case -51:
      return " error reading from survey file";
    case -52:
      return " error opening text file";
    case -53:
      return " error opening triangle file";
    case -54:
      return " error text file already open";
    case conversion::kSurveyBusy:
      return " survey is being converted by another run";
    case conversion::kSurveyReadOnly:
      return " survey file is read-only - not converted";
    case conversion::kStageRefused:
      return " staging folder not made by this user - left alone";
    case conversion::kStaleLock:
      return " lock file left by an ended run - remove it";
    case conversion::kBackupFailed:
      return " the originals could not be kept - not converted";
    case conversion::kCheckFailed:
      return " converted files failed their check - survey left as it was";
    default:
      break;
  }
  if (R > 0) return fmt::format(" unknown conversion response...{:4d}", R);
  return fmt::format(" errors detected during conversion {:4d}", R);
}

ReportSettings report_settings(const dialogs::ReportDeviceSettings& device) {
  ReportSettings s;
  s.to_file = device.to_file != 0;
  s.overwrite = device.overwrite != 0;
  s.bold = device.bold != 0;
  s.lines_per_page = device.to_file != 0     ? device.lines_file
                     : device.landscape != 0 ? device.lines_landscape
                                             : device.lines_portrait;
  return s;
}

int read_work_file(environment::FileLayer& files, const std::string& work, std::size_t max_chars,
                   std::vector<std::string>& lines) {
  lines.clear();
  int r = files.open_text(Driver::RPTCH, work, TextMode::kRead);
  if (r != 0) return r;
  for (;;) {
    std::string line;
    r = files.read_line(Driver::RPTCH, max_chars, line);
    if (r == environment::kEndOfFile) break;
    if (r != 0) {
      (void)files.close(Driver::RPTCH);  // the read's failure is the one to report
      return r;
    }
    lines.push_back(std::move(line));
  }
  return files.close(Driver::RPTCH);
}

// ---- Lines of the work file ----

int Driver::write_report_line(std::string_view line) {
  return files_.write_line(RPTCH, line);
}

int Driver::write_title() {
  int r = write_report_line(std::string(kTitleIndent, ' ') + std::string(kTitle));
  if (r == 0) r = write_report_line("");
  return r;
}

int Driver::write_request_header() {
  for (std::string_view line :
       {std::string_view(" "), std::string_view(""), kNextRequest, std::string_view("")}) {
    int r = write_report_line(line);
    if (r != 0) return r;
  }
  return 0;
}

int Driver::report_survey(const std::string& B, int R) {
  const std::string base = common::trim_right(B);
  const std::string S(common::last_part(base));

  report_.SHTRES = S + " ...";
  report_.RPTLIN = base + " ...";
  if (report_.RPTLIN.size() > kLineLength) report_.RPTLIN.resize(kLineLength);
  ++report_.NSEEN;
  ++report_.NIDREQ;

  const std::string text =
      R == conversion::kStaleLock ? " " + conversion::stale_lock_text(S) : result_text(R);
  if (R == 0) {
    ++report_.NSATIS;
    ++report_.NCVREQ;
  } else if (R < 0) {
    report_.IERRFL = 1;
  }

  // The result text follows " ..." directly; a name of 156 characters or more leaves no room.
  report_.RPTLIN += text;
  if (report_.RPTLIN.size() > kLineLength) report_.RPTLIN.resize(kLineLength);
  report_.SHTRES += text;
  if (report_.SHTRES.size() > kShortLength) report_.SHTRES.resize(kShortLength);

  return write_report_line(" " + common::trim_right(report_.RPTLIN));
}

std::string Driver::request_summary(bool single_survey) const {
  if (single_survey) return "Selected survey " + common::collapse_blanks(report_.SHTRES);
  return common::collapse_blanks(
      fmt::format("The latest request identified ( {:4d} ) surveys and converted ( {:4d} ) of "
                  "them.",
                  report_.NIDREQ, report_.NCVREQ));
}

std::string Driver::run_summary() const {
  return common::collapse_blanks(
      fmt::format("{:4d} surveys have been converted satisfactorily out of a total number of "
                  "{:4d} surveys found.",
                  report_.NSATIS, report_.NSEEN));
}

int Driver::write_run_summary() {
  int r = write_report_line(" ");
  if (r == 0) r = write_report_line(run_summary());
  return r;
}

std::string Driver::cancelled_line(int left) {
  return fmt::format(" {} {}", kCancelledText, left);
}

int Driver::read_work_file(std::size_t max_chars, std::vector<std::string>& lines) {
  return driver::read_work_file(files_, work_file_, max_chars, lines);
}

void Driver::take_report_settings() {
  settings_in_force_ = report_settings(dlg_.report_device());
}

// ---- Opening and closing ----

int Driver::open_work_file() {
  std::string dir = env_.get_env("TMPDIR");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) dir = "/tmp";
  if (dir != "/") dir += '/';

  for (int k = 1; k <= kMaxSerial; ++k) {
    std::string name = fmt::format("{}ZET{:05d}.TMP", dir, k);
    int fd = -1;
    int r = env_.open(name, environment::OpenMode::kCreateExclusive, fd);
    if (r == EEXIST) continue;
    // Any other refusal (no such folder, no permission, no room) holds for every name.
    if (r != 0) return r;
    (void)env_.close(fd);  // only opened to make the name this run's
    r = env_.set_mode(name, 0600);
    if (r == 0) r = files_.open_text(RPTCH, name, TextMode::kWrite);
    if (r == 0) {
      work_file_ = name;
      return 0;
    }
    (void)env_.remove(name);  // the failure to report is the one before
    return r;
  }
  return EEXIST;
}

int Driver::failure_exit() {
  (void)files_.close(RPTCH);  // the report has failed already; the work file stays on disk
  report_.NPAGE = -1;
  return kReportFailed;
}

int Driver::BAPHED(int MODE) {
  if (MODE == 0) {
    // The report is opened once per run; an open work file is never replaced.
    if (files_.is_open(RPTCH)) return kReportFailed;
    if (open_work_file() != 0) return failure_exit();
    report_.NPAGE = 1;
    std::string stamp;
    sys_.BADTME(stamp);
    const std::string header[] = {std::string(kCompany),
                                  fmt::format(" Page :{:>4}", fmt::format("{:03d}", report_.NPAGE)),
                                  " " + stamp, ""};
    for (const auto& line : header) {
      if (write_report_line(line) != 0) return failure_exit();
    }
    return kReportDone;
  }
  if (MODE != 2) return kReportBadMode;

  for (;;) {
    (void)files_.close(RPTCH);  // every line is written or has failed: the size tells the rest

    int attr = 0;
    std::int64_t size = 0;
    int st = sys_.MXFLRW(work_file_, attr, size);
    if (st != environment::kFileOrdinary || size <= 0) {
      (void)sys_.MXERAS(work_file_);  // one left behind shows in the run's exit status
      report_.NPAGE = -1;
      return kReportDone;
    }

    // Read again on every pass: the viewer or the printout may change where the report goes
    // (the way out when the printer stays unusable).
    const std::string work = work_file_;
    const int answer = output_.show_viewer(work, settings_in_force_);
    (void)files_.close(RPTCH);  // the viewer only read it
    if (answer == ReportOutput::kKeepWorkFile) return failure_exit();
    if (answer != ReportOutput::kConfirmed) {
      if (files_.open_text(RPTCH, work, TextMode::kRead) == 0) {
        (void)files_.close_delete(RPTCH);  // one left behind shows in the run's exit status
      }
      report_.NPAGE = -1;
      return answer == ReportOutput::kKilled ? kReportKilled : kReportDiscarded;
    }

    if (settings_in_force_.to_file) return copy_to_report_file();

    const int printed = output_.print(work, settings_in_force_);
    (void)files_.close(RPTCH);  // the printout only read it
    if (printed == ReportOutput::kPrinterUnusable) continue;
    if (printed != ReportOutput::kPrinted) return failure_exit();
    (void)sys_.MXERAS(work);  // one left behind shows in the run's exit status
    report_.NPAGE = -1;
    return kReportDone;
  }
}

// The work file closed for a report written without the viewer: whether it holds lines. An
// empty one is deleted and the report counts as done.
bool Driver::close_work_file_with_lines() {
  (void)files_.close(RPTCH);  // every line is written or has failed: the size tells the rest
  int attr = 0;
  std::int64_t size = 0;
  if (sys_.MXFLRW(work_file_, attr, size) == environment::kFileOrdinary && size > 0) return true;
  (void)sys_.MXERAS(work_file_);  // one left behind shows in the run's exit status
  report_.NPAGE = -1;
  return false;
}

int Driver::save_report(std::string_view NAME, bool overwrite) {
  if (!close_work_file_with_lines()) return kReportDone;
  set_report_name(NAME);
  settings_in_force_.to_file = true;
  settings_in_force_.overwrite = overwrite;
  return copy_to_report_file();
}

int Driver::send_report(std::ostream& out) {
  if (!close_work_file_with_lines()) return kReportDone;
  if (files_.open_text(RPTCH, work_file_, TextMode::kRead) != 0) return failure_exit();
  // The lines the report file would get, the leading form feed among them.
  out << "\f\n";
  std::string line;
  for (;;) {
    const int got = files_.read_line(RPTCH, kCopyLength, line);
    if (got == environment::kEndOfFile) break;
    if (got != 0) return failure_exit();
    line = common::trim_right(line);
    out << (line.empty() ? " " : line) << "\n";
  }
  out.flush();
  if (!out) return failure_exit();
  (void)files_.close_delete(RPTCH);  // one left behind shows in the run's exit status
  report_.NPAGE = -1;
  return kReportDone;
}

int Driver::copy_to_report_file() {
  const std::string name = common::name_value(RPTNAM());
  const std::string& work = work_file_;

  // A report file that is the work file itself would be read while it grows (or be emptied
  // before it is read).
  environment::FileInfo a, b;
  if (!name.empty() && env_.stat(name, a) == 0 && env_.stat(work, b) == 0 && a.inode == b.inode &&
      a.device == b.device) {
    return failure_exit();
  }

  const bool append = sys_.MXFLEX(name) && !settings_in_force_.overwrite;
  if (files_.open_text(kReportChannel, name, append ? TextMode::kAppend : TextMode::kWrite) != 0)
    return failure_exit();
  if (files_.open_text(RPTCH, work, TextMode::kRead) != 0) {
    (void)files_.close(kReportChannel);  // nothing was written to it yet
    return failure_exit();
  }

  int r = files_.write_line(kReportChannel, "\f");
  std::string line;
  while (r == 0) {
    int got = files_.read_line(RPTCH, kCopyLength, line);
    if (got == environment::kEndOfFile) break;
    if (got != 0) {
      r = got;
      break;
    }
    line = common::trim_right(line);
    if (line.empty()) line = " ";
    r = files_.write_line(kReportChannel, line);
  }
  // The work file is the only other copy of the report: it goes only once the report file is
  // on disk. A device or pipe that cannot be synchronised is written as it is.
  if (r == 0) {
    r = files_.sync(kReportChannel);
    if (r == EINVAL) r = 0;
  }
  int closed = files_.close(kReportChannel);
  if (r == 0) r = closed;
  if (r != 0) return failure_exit();

  (void)files_.close_delete(RPTCH);  // one left behind shows in the run's exit status
  report_.NPAGE = -1;
  return kReportDone;
}

}  // namespace driver
