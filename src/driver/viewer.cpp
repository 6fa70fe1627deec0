// The report viewer shown at the end of the run, and the printout of the report.

#include "driver/viewer.h"

#include <vector>

#include "common/fixed_text.h"
#include "dialogs/dialogs.h"
#include "driver/messages.h"
#include "environment/fonts.h"

namespace driver {
namespace {

constexpr std::size_t kPrintedChars = 140;  // of each work-file line
constexpr int kLineChars = 130;             // the width the page geometry is made for
constexpr int kSaveInstead = 2;             // answer of the kSaveInsteadText button
constexpr int kYieldEvery = 1000;           // lines loaded between event checks

}  // namespace

void viewer_size(int screen_width, int& columns, int& lines) {
  if (screen_width <= 640) {
    columns = 88;
    lines = 17;
  } else if (screen_width <= 800) {
    columns = 112;
    lines = 24;
  } else if (screen_width <= 1024) {
    columns = 144;
    lines = 31;
  } else {
    columns = 166;
    lines = 40;
  }
}

ReportViewer::ReportViewer(dialogs::Dialogs& dlg, environment::Fonts& fonts,
                           environment::FileLayer& files)
    : dlg_(dlg), fonts_(fonts), files_(files) {
  set_start_values();
}

void ReportViewer::set_start_values() {
  DOCNAM = common::pad("", kDocNameLength);
  printer_failed_ = false;
}

int ReportViewer::viewer_answer(const std::string& text, bool printing) {
  dialogs::Dialogs& dlg = dlg_;
  dlg.MEWINIW(kViewerCaption);
  dlg.MDDVCE(1);
  if (printing) {
    if (DOCNAM.size() != kDocNameLength) DOCNAM = common::pad(DOCNAM, kDocNameLength);
    dlg.add_text("Named :");
    dlg.MERQCH(DOCNAM, "30");
    dlg.new_row();
  }
  int columns = 0, lines = 0;
  viewer_size(dlg.backend().screen_width(), columns, lines);
  // Ctrl+C and Ctrl+Ins copy the selection.
  dlg.add_viewer(text, columns, lines,
                 [&dlg](const std::string& selection) { dlg.backend().set_clipboard(selection); });
  if (printing && printer_failed_) {
    // The printer could not be opened. Print tries it again (Enter too); the report may go to
    // the report file instead, which is also what leaving the window does, so that the
    // viewer is never a loop without an end.
    dlg.new_row(2);
    dlg.add_button("Print", kConfirmed);
    dlg.add_button(kSaveInsteadText, kSaveInstead);
    dlg.set_keys(kConfirmed, kSaveInstead, kSaveInstead);
    return dlg.show_window();
  }
  return dlg.MEWEND(printing ? 30 : 20, 1);
}

bool ReportViewer::switch_to_file() {
  dialogs::Dialogs& dlg = dlg_;
  dialogs::ReportDeviceSettings& s = dlg.report_device();
  // The name has not been checked while the report was meant for the printer.
  if (dlg.entry_state(s.file_entry) != dialogs::Dialogs::kFreeEntry &&
      dlg.MGFLNM(s.file_entry, 0, s.file_name) == dialogs::kNameRefused) {
    return false;
  }
  s.to_file = 1;
  s.to_printer = 0;
  return true;
}

int ReportViewer::show_viewer(const std::string& work, ReportSettings& settings) {
  std::vector<std::string> lines;
  // A work file that cannot be read is not shown; the copy or printout that follows fails and
  // leaves it on disk rather than discarding it unseen.
  if (read_work_file(files_, work, std::string::npos, lines) != 0) return kConfirmed;
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
    if ((i + 1) % kYieldEvery == 0) dlg_.WNYILD();
  }
  const int answer = viewer_answer(text, !settings.to_file);
  if (answer == kSaveInstead) {
    // A refused name (its note has been shown) cannot be mended here: the report stays in
    // the work file rather than being lost.
    if (!switch_to_file()) return kKeepWorkFile;
    settings = report_settings(dlg_.report_device());
    return kConfirmed;
  }
  settings = report_settings(dlg_.report_device());
  return answer;
}

int ReportViewer::print(const std::string& work, const ReportSettings& settings) {
  dialogs::Dialogs& dlg = dlg_;
  dlg.set_job_name(common::trim_right(DOCNAM));
  if (dlg.MGDVCE() != dialogs::kPrinterOpen) {
    printer_failed_ = true;
    // The viewer comes back whatever the answer.
    (void)dlg.WMNOTE("", "!", {std::string(kDeviceFailedText)}, 20, 1);
    return kPrinterUnusable;
  }
  std::vector<std::string> lines;
  if (read_work_file(files_, work, kPrintedChars, lines) != 0) {
    dlg.MCDVCE();
    return kPrintFailed;
  }

  // Page geometry from the printable page (device units), all divisions truncated.
  const auto& caps = dlg.report_device().caps;
  const int W = caps[1];
  const int H = caps[7];
  const int per_page = settings.lines_per_page + 2;
  const int c = (W / 260) * 2;
  const int h = (H / (per_page * 2)) * 2;
  const int left = (W - kLineChars * c) / 2;
  const int top = (H - per_page * h) / 2;

  dialogs::PrintDevice& device = *dlg.printer();
  auto start_page = [&] {
    // Without that face the face selected last stays.
    (void)fonts_.BAFONT(fonts_.viewer_index(), c, (h * 2) / 3, settings.bold ? 700 : 400);
    device.set_font(fonts_.selected());
  };

  bool ok = true;
  start_page();
  int count = 0;
  int y = top;
  for (const std::string& line : lines) {
    if (count == per_page) {
      if (!device.new_page()) {
        ok = false;
        break;
      }
      start_page();
      count = 0;
      y = top;
    }
    // Each line is drawn in its own slot of height h, its top at the slot's top, so that the
    // page's P + 2 lines fill exactly the space between the top and bottom margins.
    const std::string shown = common::trim_right(line);
    if (!shown.empty()) device.draw_text(left, y, shown);
    y += h;
    ++count;
  }
  if (ok) ok = device.end_job();
  dlg.MCDVCE();
  return ok ? kPrinted : kPrintFailed;
}

}  // namespace driver
