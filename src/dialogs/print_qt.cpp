/*
 * Lists the printers the toolkit knows, with an optional PDF entry, and prints through a QPrinter
 * and a QPainter. A chosen PrinterInfo goes to open_qt_printer, which returns a device with its
 * job already begun, or null. The caller then sets fonts, draws text and turns pages until end_job
 * or abort. The active_ flag guards these steps, so drawing after the end does nothing.
 */
#include "dialogs/print_qt.h"

#include "dialogs/fonts_qt.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>

#include <cmath>

namespace dialogs {
namespace {

PrinterInfo info_of(const QPrinterInfo& p) {
  PrinterInfo info;
  info.name = p.printerName().toStdString();
  // The toolkit names no port; where the printer stands is the nearest thing to show.
  info.port = p.location().toStdString();
  // A printer object is made just to read the default orientation and collation; no job is begun
  // on it.
  QPrinter printer(p);
  info.landscape = printer.pageLayout().orientation() == QPageLayout::Landscape;
  info.copies = 1;
  info.collate = printer.collateCopies();
  return info;
}

// Raster printer capabilities: bit blocks, banding, scaling, device-independent bitmaps,
// large fonts and stretching; never a palette.
constexpr int kRasterCaps = 0x2E8F;

class QtPrintDevice : public PrintDevice {
 public:
  QtPrintDevice(const environment::Fonts& fonts)
      : fonts_(fonts), printer_(QPrinter::HighResolution) {}
  // A device dropped before end_job cancels its job; after end_job this does nothing.
  ~QtPrintDevice() override { abort(); }

  bool open(const PrinterInfo& info, const std::string& job, int copies) {
    if (!info.pdf_file.empty()) {
      printer_.setOutputFormat(QPrinter::PdfFormat);
      printer_.setOutputFileName(QString::fromStdString(info.pdf_file));
    } else {
      printer_.setPrinterName(QString::fromStdString(info.name));
      if (!printer_.isValid()) return false;
    }
    printer_.setDocName(QString::fromStdString(job));
    printer_.setCopyCount(std::max(copies, 1));
    printer_.setPageOrientation(info.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    // Begins the job, so output, name, copies and orientation must be set before it. The metrics
    // are read afterwards and therefore match the chosen orientation.
    if (!painter_.begin(&printer_)) return false;
    active_ = true;

    DeviceMetrics& m = metrics_;
    m.technology = 2;
    m.page_width = printer_.width();
    m.page_height = printer_.height();
    m.graphics_width = m.page_width;
    m.graphics_height = m.page_height;
    m.width_mm = printer_.widthMM();
    m.height_mm = printer_.heightMM();
    m.dpi_x = printer_.logicalDpiX();
    m.dpi_y = printer_.logicalDpiY();
    // Crossed on purpose: a pixel is wider where the horizontal resolution is lower. At 600 by 300
    // dpi the aspects are 300 and 600, and the diagonal rounds to 671.
    m.aspect_x = printer_.physicalDpiY();
    m.aspect_y = printer_.physicalDpiX();
    m.aspect_xy = static_cast<int>(std::lround(std::hypot(m.aspect_x, m.aspect_y)));
    QRectF paper = printer_.paperRect(QPrinter::DevicePixel);
    QRectF page = printer_.pageRect(QPrinter::DevicePixel);
    // The distance from the paper's edge to the printable area, in device pixels.
    m.offset_x = static_cast<int>(std::lround(page.left() - paper.left()));
    m.offset_y = static_cast<int>(std::lround(page.top() - paper.top()));
    m.physical_width = static_cast<int>(std::lround(paper.width()));
    m.physical_height = static_cast<int>(std::lround(paper.height()));
    m.bits_per_pixel = printer_.depth();
    m.fonts = static_cast<int>(QFontDatabase::families().size());
    m.raster_caps = kRasterCaps;
    m.text_caps = 0;
    m.pens = -1;
    // A count is given only up to 8 bits per pixel; a 24-bit printer reports -1.
    m.colours = printer_.colorCount() > 0 && printer_.depth() <= 8 ? printer_.colorCount() : -1;
    m.planes = 1;
    m.brushes = -1;
    m.palette_size = 0;
    m.collate = printer_.collateCopies();
    m.copies = printer_.copyCount();
    return true;
  }

  const DeviceMetrics& metrics() const override { return metrics_; }
  void set_font(const environment::FontChoice& font) override {
    if (!active_) return;
    painter_.setFont(qfont(font));
  }
  void draw_text(int x, int y, std::string_view text) override {
    if (!active_) return;
    QFontMetrics fm(painter_.font(), &printer_);
    // The toolkit draws from the baseline while y is the top of the line: y 200 with ascent 40
    // draws at 240. The metrics are taken for the printer, so the ascent is in its pixels.
    painter_.drawText(QPoint(x, y + fm.ascent()),
                      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
  bool new_page() override { return active_ && printer_.newPage(); }
  bool end_job() override {
    if (!active_) return false;
    // Cleared before ending, so the destructor does not abort a job that has been ended, even if
    // the end fails.
    active_ = false;
    return painter_.end();
  }
  void abort() override {
    if (!active_) return;
    active_ = false;
    // Comes before the painter ends, because ending first would complete the job.
    printer_.abort();
    painter_.end();
  }

 private:
  const environment::Fonts& fonts_;
  QPrinter printer_;
  // Declared after printer_ and so destroyed before it; a painter must not outlive its device.
  QPainter painter_;
  bool active_ = false;
  DeviceMetrics metrics_;
};

}  // namespace

std::vector<PrinterInfo> qt_printers(const std::string& pdf_file) {
  std::vector<PrinterInfo> list;
  for (const QPrinterInfo& p : QPrinterInfo::availablePrinters()) list.push_back(info_of(p));
  if (!pdf_file.empty()) {
    PrinterInfo pdf;
    pdf.name = kPdfPrinter;
    pdf.port = pdf_file;
    // A filled pdf_file is what makes open write a file instead of looking for a printer by name.
    pdf.pdf_file = pdf_file;
    list.push_back(pdf);
  }
  return list;
}

std::optional<PrinterInfo> qt_default_printer() {
  QPrinterInfo def = QPrinterInfo::defaultPrinter();
  if (def.isNull()) return std::nullopt;
  return info_of(def);
}

std::unique_ptr<PrintDevice> open_qt_printer(const PrinterInfo& printer,
                                             const std::string& job_name, int copies,
                                             const environment::Fonts& fonts) {
  auto device = std::make_unique<QtPrintDevice>(fonts);
  if (!device->open(printer, job_name, copies)) return nullptr;
  return device;
}

}  // namespace dialogs
