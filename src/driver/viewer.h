#pragma once
// The report viewer shown at the end of the run, and the printout of the report: the program's
// ReportOutput.
//
// The printout lays the report out in pages of P + 2 lines (P the lines-per-page value in
// force) in the fixed-pitch face, 130 characters wide, centred on the printable page, and sends
// them to the printer as one job.

#include <cstddef>
#include <string>

#include "driver/report.h"

namespace dialogs {
class Dialogs;
}
namespace environment {
class FileLayer;
class Fonts;
}  // namespace environment

namespace driver {

// Size in characters (columns x lines) of the report viewer's text box on a screen this many
// pixels wide.
void viewer_size(int screen_width, int& columns, int& lines);

class ReportViewer final : public ReportOutput {
 public:
  static constexpr std::size_t kDocNameLength = 100;

  ReportViewer(dialogs::Dialogs& dlg, environment::Fonts& fonts, environment::FileLayer& files);
  ReportViewer(const ReportViewer&) = delete;
  ReportViewer& operator=(const ReportViewer&) = delete;

  // Start values: a blank job name, the printer not yet found unusable.
  void set_start_values();

  // The report viewer over the closed work file; answers kConfirmed to save or print,
  // anything else discards. After an unusable printer it offers kSaveInsteadText beside Print
  // (closing the window or Esc choose it too): the report then goes to the report file,
  // answer kConfirmed; when the file name is refused (its note has been shown) the answer is
  // kKeepWorkFile.
  [[nodiscard]] int show_viewer(const std::string& work, ReportSettings& settings) override;
  // Prints the closed work file as one job: kPrinted, kPrinterUnusable (the note has been
  // shown) or kPrintFailed (the work file could not be read or the device failed; the work
  // file stays).
  [[nodiscard]] int print(const std::string& work, const ReportSettings& settings) override;

 private:
  [[nodiscard]] int viewer_answer(const std::string& text, bool printing);
  [[nodiscard]] bool switch_to_file();

  dialogs::Dialogs& dlg_;
  environment::Fonts& fonts_;
  environment::FileLayer& files_;
  std::string DOCNAM;            // print job name, 100 characters (blank: the printer's default)
  bool printer_failed_ = false;  // the printer could not be opened at the end of this run
};

}  // namespace driver
