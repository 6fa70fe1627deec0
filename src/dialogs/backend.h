#pragma once
// What the dialogs need from a window system: show a window modally and return its answer,
// let pending events run, the file and folder dialogs, the screen, the clipboard and the
// printers. Two backends implement it: backends/script (tests and automation) and the Qt one.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogs/window.h"
#include "environment/fonts.h"

namespace dialogs {

struct FileDialogRequest {
  std::string title;      // "New file", "New or existing file", "Existing file"
  std::string start_dir;  // the folder the dialog opens in (empty: the toolkit's choice)
  std::string name;       // the name offered (may be a pattern such as /data/*.TXT;*.RPT)
  // (description, patterns) pairs in order; patterns are separated by ';'.
  std::vector<std::pair<std::string, std::string>> filters;
  bool must_exist = false;
};

struct FolderDialogRequest {
  std::string title;  // "Select folder"
  std::string start_dir;
};

// A printer as the system lists it. A PDF file is a destination too: pdf_file names it.
struct PrinterInfo {
  std::string name;
  std::string port;  // where it prints (the toolkit's location text, or the PDF file)
  bool landscape = false;
  std::string pdf_file;
  // As asked for in the printer selection dialog.
  int copies = 1;
  bool collate = false;
};

// The device metrics the report printout needs, as the platform reports them for an open
// printer. Units: device pixels unless named otherwise.
struct DeviceMetrics {
  int technology = 2;      // raster printer
  int graphics_width = 0;  // the page's graphical resolution
  int graphics_height = 0;
  int page_width = 0;   // printable width
  int page_height = 0;  // printable height
  int width_mm = 0;     // printable width in millimetres
  int height_mm = 0;
  int dpi_x = 0;  // logical pixels per inch
  int dpi_y = 0;
  int aspect_x = 0;  // relative width, height and diagonal of a device pixel
  int aspect_y = 0;
  int aspect_xy = 0;
  int offset_x = 0;  // printable area's offset from the paper's corner
  int offset_y = 0;
  int physical_width = 0;  // whole paper
  int physical_height = 0;
  int bits_per_pixel = 0;
  int fonts = 0;
  int raster_caps = 0;  // 0x100 = the device uses a palette
  int text_caps = 0;
  int pens = 0;
  int colours = 0;
  int planes = 1;
  int brushes = 0;
  int palette_size = 0;
  bool collate = false;
  int copies = 1;
};

inline constexpr int kRasterPalette = 0x100;

// An open print job. Page 1 is begun when it is opened; text is drawn with its top-left corner
// at (x, y) in device pixels in the font last set.
class PrintDevice {
 public:
  virtual ~PrintDevice() = default;
  virtual const DeviceMetrics& metrics() const = 0;
  virtual void set_font(const environment::FontChoice& font) = 0;
  virtual void draw_text(int x, int y, std::string_view text) = 0;
  // Finishes the page and begins the next one; false when the device failed.
  [[nodiscard]] virtual bool new_page() = 0;
  // Finishes the last page and sends the job; false when it could not be sent.
  [[nodiscard]] virtual bool end_job() = 0;
  // Drops the job without printing (closing the printer without a finished job).
  virtual void abort() = 0;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The name under which the PDF destination is listed.
inline constexpr const char* kPdfPrinter = "PDF file";

class Backend {
 public:
  virtual ~Backend() = default;

  // Shows the window modally over every window beneath it (they stay visible but disabled),
  // centred over the one beneath and kept on its monitor, with the pointer on the default
  // button; returns its answer once it is answered.
  [[nodiscard]] virtual int show(Window& window) = 0;
  // Handles the events that are waiting and returns at once; true when the program has been
  // asked to close.
  [[nodiscard]] virtual bool yield() = 0;

  // A modeless window (Window::modeless: the progress window of long work) is shown without
  // waiting: open_modeless puts it on the screen and returns at once, and it stays there, over
  // the windows beneath, until close_modeless. It takes input only while events are handled
  // (yield()); its buttons, keys and close box then record their answers in its answer_sink
  // and close nothing. refresh_modeless shows it again from its variables (texts, bars, enable
  // switches).
  virtual void open_modeless(Window& window) = 0;
  virtual void refresh_modeless(Window& window) = 0;
  virtual void close_modeless(Window& window) = 0;

  // The chosen name, or nothing when cancelled.
  [[nodiscard]] virtual std::optional<std::string> file_dialog(
      const FileDialogRequest& request) = 0;
  [[nodiscard]] virtual std::optional<std::string> folder_dialog(
      const FolderDialogRequest& request) = 0;

  // Width in pixels of the screen the program's windows are on.
  [[nodiscard]] virtual int screen_width() = 0;
  // The rectangle of a shown window in screen coordinates; false when there is no such window.
  [[nodiscard]] virtual bool window_rect(int window_id, Rect& rect) = 0;

  virtual void set_clipboard(const std::string& text) = 0;
  [[nodiscard]] virtual std::string clipboard() = 0;

  [[nodiscard]] virtual std::vector<PrinterInfo> printers() = 0;
  [[nodiscard]] virtual std::optional<PrinterInfo> default_printer() = 0;
  // The printer selection dialog, starting on current; nothing when cancelled.
  [[nodiscard]] virtual std::optional<PrinterInfo> select_printer(const PrinterInfo& current) = 0;
  // Opens the printer for a job of that name printing `copies` copies; nothing when the
  // printer cannot be opened.
  [[nodiscard]] virtual std::unique_ptr<PrintDevice> open_printer(const PrinterInfo& printer,
                                                                  const std::string& job_name,
                                                                  int copies) = 0;
};

// A backend that shows real windows (the desktop's): its printout draws in the run's fonts,
// which exist only once the backend (and with it the toolkit's fonts) does.
class DesktopBackend : public Backend {
 public:
  // The fonts the printout draws with; printers cannot be opened before they are set.
  virtual void set_fonts(const environment::Fonts& fonts) = 0;
};

}  // namespace dialogs
