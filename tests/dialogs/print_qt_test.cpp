// Printing through the toolkit, to a PDF file.

#include <QFile>

#include "dialogs/fonts_qt.h"
#include "dialogs/print_qt.h"
#include "fixture.h"

namespace dialogs_test {
namespace {

// The application object has to exist before the toolkit's printers and fonts are touched, so it
// is made first. The temporary directory holds both the settings paths and the PDF, and the file
// is read back before the directory goes out of scope.
TEST(QtPrinting, PdfDestinationGivesMetricsAndPages) {
  ensure_qt_app();
  support::TempDir dir;
  std::string pdf = dir.file("report.pdf");
  std::vector<dialogs::PrinterInfo> list = dialogs::qt_printers(pdf);
  ASSERT_FALSE(list.empty());
  // The PDF destination is taken from the end of the list, so the test does not depend on how many
  // real printers the machine offers.
  EXPECT_EQ(list.back().name, dialogs::kPdfPrinter);
  EXPECT_EQ(list.back().pdf_file, pdf);

  environment::Settings settings(environment::default_env(), dir.file("u"), dir.file("m"));
  auto source = dialogs::make_qt_font_source();
  environment::Fonts fonts(*source, settings);
  ASSERT_EQ(fonts.BAFINT(), 0);

  auto device = dialogs::open_qt_printer(list.back(), "ZET Printing", 1, fonts);
  ASSERT_NE(device, nullptr);
  const dialogs::DeviceMetrics& m = device->metrics();
  EXPECT_GT(m.page_width, 0);
  EXPECT_GT(m.page_height, m.page_width);  // portrait
  EXPECT_GE(m.dpi_x, 72);
  EXPECT_GT(m.width_mm, 100);
  EXPECT_GE(m.physical_width, m.page_width);
  EXPECT_EQ(m.raster_caps & dialogs::kRasterPalette, 0);
  EXPECT_EQ(m.copies, 1);

  // The page is divided into 130 parts across and 100 down. Integer division rounds down, so 130
  // such widths never exceed the page: 1250 units give 9, and 130 times 9 is 1170.
  ASSERT_EQ(fonts.BAFONT(fonts.fixed_list().front(), m.page_width / 130, m.page_height / 100, 400),
            environment::kFontSelected);
  device->set_font(fonts.selected());
  device->draw_text(0, 0, "First page");
  ASSERT_TRUE(device->new_page());
  device->draw_text(0, 0, "Second page");
  ASSERT_TRUE(device->end_job());
  device->abort();  // nothing after the end

  // The file is read only after abort(), so the page count also proves that a late abort leaves
  // the finished job alone.
  QFile f(QString::fromStdString(pdf));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray bytes = f.readAll();
  EXPECT_TRUE(bytes.startsWith("%PDF"));
  // The character after "/Type /Page" is part of each pattern because the page tree's own "/Type
  // /Pages" would otherwise be counted too. One new_page() between two texts must give 2.
  EXPECT_EQ(
      bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), 2)
      << "pages in the PDF";
}

// Only the name is filled in. A printer that cannot be found must come back as a null device,
// which the caller has to test before use.
TEST(QtPrinting, UnknownPrinterCannotBeOpened) {
  ensure_qt_app();
  support::TempDir dir;
  environment::Settings settings(environment::default_env(), dir.file("u"), dir.file("m"));
  auto source = environment::make_builtin_font_source();
  environment::Fonts fonts(*source, settings);
  dialogs::PrinterInfo nowhere;
  nowhere.name = "No such printer anywhere";
  EXPECT_EQ(dialogs::open_qt_printer(nowhere, "job", 1, fonts), nullptr);
}

}  // namespace
}  // namespace dialogs_test
