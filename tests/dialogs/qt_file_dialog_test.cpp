// The toolkit's own file, folder and printer dialogs as the desktop backend sets them up.

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPrintDialog>

#include "dialogs/print_qt.h"
#include "qt_fixture.h"

namespace dialogs_test {
namespace {

using QtFileDialogTest = QtDialogsTest;

// Runs the toolkit's real file, folder and print dialogs and checks how each request sets them up
// and what comes back. A test first queues the user's part with desktop.then, then makes the
// backend call, which blocks until the dialog is answered; the queued action runs while the call
// waits, and the result is checked after it returns. Queuing must come first, as a dialog with no
// action left fails the test. The accept button is found by its role rather than its caption, and
// callers must expect nullptr when there is none.
QPushButton* accept_button(QDialog& d) {
  auto* box = d.findChild<QDialogButtonBox*>();
  EXPECT_NE(box, nullptr) << "no button box in \"" << d.windowTitle().toStdString() << "\"";
  if (box == nullptr) return nullptr;
  for (QAbstractButton* b : box->buttons()) {
    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(b);
  }
  return nullptr;
}

TEST_F(QtFileDialogTest, ExistingFileDialogOffersTheFiltersAndWantsAFileThatExists) {
  // The file must be on disk before the dialog opens, or the name typed later would count as
  // missing too.
  support::write_all(dir.file("WESTLEA.SRV"), "x");
  dialogs::FileDialogRequest r;
  r.title = "Existing file";
  r.start_dir = dir.path();
  r.name = dir.path() + "/*.SRV";
  r.filters = {{"Survey", "*.SRV"}};
  r.must_exist = true;
  desktop.then([&](QDialog& d) {
    auto* fd = qobject_cast<QFileDialog*>(&d);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->windowTitle(), "Existing file");
    EXPECT_EQ(fd->nameFilters(), QStringList{"Survey (*.SRV)"});
    EXPECT_EQ(fd->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(fd->directory().absolutePath().toStdString(), dir.path());
    auto* name = child<QLineEdit>(d, "fileNameEdit");
    QPushButton* open = accept_button(d);
    // A failed ASSERT leaves just this action; the dialog is then still open, so the fixture
    // closes it and the backend call can return.
    ASSERT_TRUE(name && open);
    QTest::keyClicks(name, "NOSUCH.SRV");
    EXPECT_FALSE(open->isEnabled()) << "a file that does not exist cannot be chosen";
    // Selects the rejected name so that the next keys replace it; otherwise the field would read
    // NOSUCH.SRVWESTLEA.SRV and the button would stay disabled.
    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(name, "WESTLEA.SRV");
    EXPECT_TRUE(open->isEnabled());
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_EQ(backend->file_dialog(r), std::optional<std::string>(dir.path() + "/WESTLEA.SRV"));
}

TEST_F(QtFileDialogTest, NewOrExistingFileMayBeNewAndEscCancels) {
  dialogs::FileDialogRequest r;
  r.title = "New or existing file";
  r.start_dir = dir.path();
  r.name = "REPORT.TXT";
  // Semicolons between patterns become spaces, so "*.TXT;*.RPT;*.PRT" is shown as "(*.TXT *.RPT
  // *.PRT)". The two filters share a label but must stay separate entries, in this order.
  r.filters = {{"Text file", "*.TXT;*.RPT;*.PRT"}, {"Text file", "*.*"}};
  desktop.then([&](QDialog& d) {
    auto* fd = qobject_cast<QFileDialog*>(&d);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->nameFilters(), (QStringList{"Text file (*.TXT *.RPT *.PRT)", "Text file (*.*)"}));
    // must_exist is left at its default here, and REPORT.TXT is never created, so accepting it
    // shows that a new name will do.
    EXPECT_EQ(fd->fileMode(), QFileDialog::AnyFile);
    auto* name = child<QLineEdit>(d, "fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "REPORT.TXT");  // the name offered
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_EQ(backend->file_dialog(r), std::optional<std::string>(dir.path() + "/REPORT.TXT"));

  desktop.then([](QDialog& d) { press_key(d, Qt::Key_Escape); });
  // The same request, cancelled, must give no value rather than the name it offered.
  EXPECT_EQ(backend->file_dialog(r), std::nullopt);
}

TEST_F(QtFileDialogTest, FolderDialogChoosesFolders) {
  ASSERT_EQ(environment::default_env().make_dir(dir.file("north"), 0777), 0);
  dialogs::FolderDialogRequest r{"Select folder", dir.path()};
  desktop.then([&](QDialog& d) {
    auto* fd = qobject_cast<QFileDialog*>(&d);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->windowTitle(), "Select folder");
    EXPECT_EQ(fd->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(fd->testOption(QFileDialog::ShowDirsOnly));
    auto* name = child<QLineEdit>(d, "fileNameEdit");
    ASSERT_NE(name, nullptr);
    // A bare name is typed, and the answer is expected as the full path below the starting folder.
    QTest::keyClicks(name, "north");
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_EQ(backend->folder_dialog(r), std::optional<std::string>(dir.file("north")));
}

TEST_F(QtFileDialogTest, PrinterDialogCanChooseThePdfDestination) {
  dialogs::PrinterInfo pdf;
  pdf.name = dialogs::kPdfPrinter;
  pdf.pdf_file = dir.file("report.pdf");
  pdf.port = pdf.pdf_file;
  desktop.then([](QDialog& d) {
    ASSERT_NE(qobject_cast<QPrintDialog*>(&d), nullptr);
    QPushButton* print = accept_button(d);
    ASSERT_NE(print, nullptr);
    QTest::mouseClick(print, Qt::LeftButton);
  });
  std::optional<dialogs::PrinterInfo> chosen = backend->select_printer(pdf);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->name, dialogs::kPdfPrinter);
  // The destination path must survive the trip through the dialog, as the caller prints to the
  // file named in the answer.
  EXPECT_EQ(chosen->pdf_file, pdf.pdf_file);
  EXPECT_FALSE(chosen->landscape);

  desktop.then([](QDialog& d) { press_key(d, Qt::Key_Escape); });
  EXPECT_FALSE(backend->select_printer(pdf).has_value());
}

TEST_F(QtFileDialogTest, PrinterListEndsWithThePdfDestination) {
  std::vector<dialogs::PrinterInfo> list = backend->printers();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().name, dialogs::kPdfPrinter);
  EXPECT_EQ(list.back().pdf_file, dir.path() + "/ZETVUPDT.PDF");  // in the current folder
  // The device is used in order: font, text, end_job. The output is read after end_job has
  // reported success.
  std::unique_ptr<dialogs::PrintDevice> device = backend->open_printer(list.back(), "Job", 1);
  ASSERT_NE(device, nullptr);
  device->set_font(fonts.selected());
  device->draw_text(0, 0, "Page");
  EXPECT_TRUE(device->end_job());
  // A PDF starts with the bytes "%PDF". On an empty file substr gives an empty string, so the
  // check fails without throwing.
  EXPECT_EQ(support::read_all(list.back().pdf_file).substr(0, 4), "%PDF");
}

}  // namespace
}  // namespace dialogs_test
