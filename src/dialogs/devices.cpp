// The "Send report to" group, its checks, and the printer of the report printout.

#include <algorithm>
#include <cmath>

#include "common/fixed_text.h"
#include "dialogs/dialogs.h"

namespace dialogs {
namespace {

// Keeps one set of report settings for the run and takes it from the window to an open printer.
// MERPRT binds window items directly to the fields of those settings, so a user's edits land there
// without a copying step. After the window is confirmed, MGRPRT checks the file name and line
// count. MGDVCE then opens the chosen printer and measures its page, and MCDVCE drops it again.
constexpr std::size_t kDeviceText = 40;
constexpr std::size_t kLabel = 12;
constexpr const char* kNoPrinter = "No windows printer";
constexpr const char* kAnyPort = "any port";

}  // namespace

ReportDeviceSettings& Dialogs::report_device() {
  if (!device_) first_use();
  return *device_;
}

void Dialogs::first_use() {
  ReportDeviceSettings s;
  s.file_name = common::pad("ZETVUPDT.RPT", common::kNameLength);
  std::optional<PrinterInfo> def = backend_.default_printer();
  if (def && !def->name.empty()) {
    s.printer_name = common::pad(def->name, kDeviceText);
    s.printer_port = common::pad(def->port, kDeviceText);
    s.to_printer = 1;
    s.to_file = 0;
    s.landscape = def->landscape ? 1 : 0;
    s.printer = def;
  } else {
    s.printer_name = common::pad(kNoPrinter, kDeviceText);
    s.printer_port = common::pad(kAnyPort, kDeviceText);
    s.to_printer = 0;
    s.to_file = 1;
  }
  s.lines_portrait = 67;
  s.lines_landscape = 47;
  s.lines_file = 67;
  // Stored before the next call, because choose_lines_shown() reads device_ directly and does not
  // create it.
  device_ = std::move(s);
  choose_lines_shown();
}

// The window edits a single count, lines_shown, loaded here from one of three stored counts. File
// output takes precedence over orientation: a landscape printer shows 47 at first, but with
// to_file set the file's 67 is shown.
void Dialogs::choose_lines_shown() {
  ReportDeviceSettings& s = *device_;
  if (s.to_file != 0) {
    s.lines_shown = s.lines_file;
    s.page_label = common::pad("(File)", kLabel);
  } else if (s.landscape != 0) {
    s.lines_shown = s.lines_landscape;
    s.page_label = common::pad("(Landscape)", kLabel);
  } else {
    s.lines_shown = s.lines_portrait;
    s.page_label = common::pad("(Portrait)", kLabel);
  }
}

void Dialogs::select_printer() {
  ReportDeviceSettings& s = report_device();
  PrinterInfo current;
  if (s.printer) {
    current = *s.printer;
  } else {
    current.name = common::trim_right(s.printer_name);
    current.port = common::trim_right(s.printer_port);
  }
  std::optional<PrinterInfo> chosen = backend_.select_printer(current);
  // A cancelled dialog or a nameless printer leaves the previous choice whole.
  if (!chosen || chosen->name.empty()) return;
  s.printer = chosen;
  s.printer_name = common::pad(chosen->name, kDeviceText);
  s.printer_port = common::pad(chosen->port, kDeviceText);
  s.landscape = chosen->landscape ? 1 : 0;
  choose_lines_shown();
}

int Dialogs::MERPRT(int entry) {
  ReportDeviceSettings& s = report_device();
  // The entry is released first because MEFLNM refuses one still in use, as it would be when the
  // window is built again. An entry outside 1 to 20 keeps the one used before.
  if (entry > 0 && entry <= kFileEntries) {
    (void)MCFLNM(entry);  // always kEntryReleased
    s.file_entry = entry;
  }
  begin_group("Send report to");
  int choice = new_radio_group();
  // Each radio's variable is also the enable switch of the fields beside it, so choosing Device or
  // File enables its own row.
  add_radio("Device :", s.to_printer, choice);
  MERQCH(s.printer_name, "30`", s.to_printer);
  add_text("on");
  MERQCH(s.printer_port, "20`", s.to_printer);
  add_callback_button(
      "Select", [this] { select_printer(); }, &s.to_printer);
  new_row();
  add_radio("File :", s.to_file, choice);
  (void)MEFLNM(s.file_entry, "TXT", 0, s.to_file, s.file_name);  // a misuse shows in the window
  new_row();
  add_check("Overwrite report file", s.overwrite);
  new_row();
  add_text("Lines per page :");
  MERQI4(s.lines_shown, "6");
  add_bound_text(s.page_label);
  new_row();
  add_check("Bold text", s.bold);
  end_group();
  return kElementAdded;
}

int Dialogs::MGRPRT(int entry) {
  ReportDeviceSettings& s = report_device();
  // Zero or a negative entry means the one MERPRT last recorded.
  int ind = entry > 0 ? entry : s.file_entry;
  if (s.to_file != 0 && MGFLNM(ind, 0, s.file_name) == kNameRefused) return kReportNameRefused;
  // Works on a copy, so giving up the correction leaves lines_shown alone. If 20 is corrected to
  // 60, 60 is stored.
  int lines = s.lines_shown;
  if (lines < 25 || lines > 1000) {
    if (WNCHKI("Number of lines per page", 25, 1000, lines) != kValueAccepted) {
      return kLinesNotCorrected;
    }
    s.lines_shown = lines;
  }
  // Tests in the same order as choose_lines_shown(), so the count is saved where that method will
  // next read it.
  if (s.to_file != 0) {
    s.lines_file = lines;
  } else if (s.landscape != 0) {
    s.lines_landscape = lines;
  } else {
    s.lines_portrait = lines;
  }
  return kReportSettingsOk;
}

int Dialogs::MGDVCE() {
  // Any earlier job is dropped before a new one is opened.
  MCDVCE();
  ReportDeviceSettings& s = report_device();
  std::string job = common::trim_right(job_name_);
  if (job.empty()) job = "ZET Printing";

  auto unusable = [&s] {
    s.printer_name = common::pad(kNoPrinter, kDeviceText);
    s.printer_port = common::pad(kAnyPort, kDeviceText);
    s.caps.fill(0);
    return kPrinterNotOpened;
  };
  if (!s.printer) return unusable();
  // One copy: the report is printed once whatever the printer dialog asked for; what it asked
  // for is kept below.
  std::unique_ptr<PrintDevice> device = backend_.open_printer(*s.printer, job, 1);
  if (!device) return unusable();

  const DeviceMetrics& m = device->metrics();
  // Also keeps the divisions below from dividing by zero.
  if (m.graphics_width < 1 || m.graphics_height < 1 || m.page_width < 1 || m.page_height < 1) {
    device->abort();
    return kPrinterNotOpened;
  }
  // Scales the resolution by graphics size over page size: 600 dpi with 4800 over 2400 gives 1200.
  // The product is widened to avoid int overflow, and the division can round down to 0, hence the
  // next check.
  int dpi_x = static_cast<int>(static_cast<long long>(m.dpi_x) * m.graphics_width / m.page_width);
  int dpi_y = static_cast<int>(static_cast<long long>(m.dpi_y) * m.graphics_height / m.page_height);
  if (dpi_x < 1 || dpi_y < 1) {
    // No resolution to measure the page by.
    device->abort();
    return kPrinterNotOpened;
  }
  s.caps.fill(0);
  // Position is meaning here, so keep the order. These 24 values fill the front of the 40 slots
  // and the rest stay 0; slots 3 and 9, counted from 0, hold the scaled resolutions.
  const int table[] = {
      m.technology,     m.graphics_width, m.width_mm,        dpi_x,         m.aspect_x,
      m.offset_x,       m.physical_width, m.graphics_height, m.height_mm,   dpi_y,
      m.aspect_y,       m.offset_y,       m.physical_height, m.aspect_xy,   m.width_mm,
      m.bits_per_pixel, m.fonts,          m.raster_caps,     m.text_caps,   m.pens,
      m.colours,        m.planes,         m.brushes,         m.palette_size};
  std::copy(std::begin(table), std::end(table), s.caps.begin());
  // Fractions are cut off: 4800 pixels at 1200 per inch is 101.6 mm, stored as 101.
  s.page_width_mm = static_cast<int>(m.graphics_width / static_cast<double>(dpi_x) * 25.4);
  s.page_height_mm = static_cast<int>(m.graphics_height / static_cast<double>(dpi_y) * 25.4);
  s.pixels_per_cm_x = dpi_x / 2.54;
  s.pixels_per_cm_y = dpi_y / 2.54;
  s.pixels_per_twentieth_point = dpi_x / 720.0;
  s.collate = s.printer->collate;
  s.copies = std::max(1, s.printer->copies);

  if ((m.raster_caps & kRasterPalette) != 0) {
    device->abort();
    return kPrinterNotOpened;
  }
  // Ownership moves only on success, so printer() stays null after every failed attempt.
  printer_ = std::move(device);
  return kPrinterOpen;
}

void Dialogs::MCDVCE() {
  if (printer_) {
    printer_->abort();  // nothing when the job has been ended
    printer_.reset();
  }
}

void Dialogs::MDDVCE(int mode) {
  if (mode != 1) return;
  ReportDeviceSettings& s = report_device();
  add_text("Send report to :");
  if (s.to_printer != 0) {
    MERQCH(s.printer_name, "30`");
    add_text("on");
    MERQCH(s.printer_port, "20`");
  } else {
    MERQCH(s.file_name, "50`");
  }
  new_row();
}

}  // namespace dialogs
