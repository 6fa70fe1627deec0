#pragma once
// The conversion report: a work file collects the lines of the whole run (page header, title,
// a header per request, one line per survey, the run summary); at the end of the run it is
// offered in the viewer and then copied into the report file or printed, and deleted. The
// report's routines are Driver's (driver.h, report.cpp); this header holds what they share with
// the viewer and the printout (viewer.h) and with the tests.

#include <cstddef>
#include <string>
#include <vector>

#include "environment/file_layer.h"

namespace dialogs {
struct ReportDeviceSettings;
}

namespace driver {

// Results of BAPHED.
inline constexpr int kReportDone = 0;       // opened; or saved, printed, or empty and deleted
inline constexpr int kReportDiscarded = 3;  // the viewer discarded the report
inline constexpr int kReportKilled = 5;     // the viewer was killed: the report is discarded
inline constexpr int kReportFailed = 5;     // no work file, or the report could not be saved
                                            // or printed (the work file then stays on disk)
inline constexpr int kReportBadMode = -8;   // a mode other than 0 and 2

// What the report has counted and built in this run.
struct ReportState {
  int NIDREQ = 0;      // surveys handed to the conversion in this request
  int NCVREQ = 0;      // of those, converted satisfactorily
  int NSEEN = 0;       // in the whole run
  int NSATIS = 0;      // in the whole run
  int IERRFL = 0;      // a conversion of the run failed
  int IRPTOP = 0;      // the report has been opened in this run
  std::string RPTLIN;  // survey line being built (at most 160 characters)
  std::string SHTRES;  // survey name without folder, " ...", result text
  int NPAGE = 0;       // 1 once the work file is open, -1 once the report is closed
};

// Where the report goes at the end of the run: the "Send report to" settings in force.
struct ReportSettings {
  bool to_file = true;      // "File :" chosen; false: "Device :" (the printer)
  bool overwrite = false;   // "Overwrite report file"; off appends to an existing file
  bool bold = false;        // "Bold text" of the printout
  int lines_per_page = 67;  // in force when the report is printed
};

// The settings in force as the "Send report to" group holds them.
[[nodiscard]] ReportSettings report_settings(const dialogs::ReportDeviceSettings& device);

// The two steps by which the report leaves the program, the report viewer and the printout
// (viewer.h). Both work on the closed work file.
class ReportOutput {
 public:
  // Answers of show_viewer; any other answer discards the report.
  static constexpr int kConfirmed = 1;       // save or print it
  static constexpr int kKilled = -1;         // the window was killed: discard it
  static constexpr int kKeepWorkFile = 100;  // it can go nowhere else: the failure exit

  // Answers of print.
  static constexpr int kPrinted = 0;
  static constexpr int kPrinterUnusable = 1;  // its note has been shown: the viewer again
  static constexpr int kPrintFailed = 5;      // the work file could not be read: it stays

  virtual ~ReportOutput() = default;

  // Shows the report and answers as above. The viewer may change where the report goes:
  // settings are those in force when it closes.
  [[nodiscard]] virtual int show_viewer(const std::string& work_file, ReportSettings& settings) = 0;
  // Prints the report as one job. It may open the work file on channel 6 and must leave
  // channel 6 closed.
  [[nodiscard]] virtual int print(const std::string& work_file, const ReportSettings& settings) = 0;
};

// The text a conversion result code adds to its survey line.
[[nodiscard]] std::string result_text(int R);

// Every line of the closed work file, each cut at max_chars (the printout reads 140). The work
// file is opened on the report channel and closed again; the file layer's status.
[[nodiscard]] int read_work_file(environment::FileLayer& files, const std::string& work,
                                 std::size_t max_chars, std::vector<std::string>& lines);

}  // namespace driver
