#pragma once
// Printers through the toolkit's print support (CUPS underneath): the system's printer list and
// default printer, and print jobs on them. A PDF file is a destination too. The Qt backend
// offers these; tests use them with a PDF file.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/backend.h"
#include "environment/fonts.h"

namespace dialogs {

// The system's printers, then the PDF destination writing to pdf_file (when not empty).
[[nodiscard]] std::vector<PrinterInfo> qt_printers(const std::string& pdf_file);
// The system's default printer; nothing when the system has none.
[[nodiscard]] std::optional<PrinterInfo> qt_default_printer();
// Opens a job on the printer (or the PDF file); nothing when it cannot be opened. Text is drawn
// in the fonts' toolkit form. Needs a QGuiApplication.
[[nodiscard]] std::unique_ptr<PrintDevice> open_qt_printer(const PrinterInfo& printer,
                                                           const std::string& job_name, int copies,
                                                           const environment::Fonts& fonts);

}  // namespace dialogs
