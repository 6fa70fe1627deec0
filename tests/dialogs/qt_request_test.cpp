// A window built like the conversion request: the "Send report to" group, the survey and
// folder entries with their Browse buttons, and the printer selection, on real widgets.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

#include "qt_fixture.h"

namespace dialogs_test {
namespace {

// Builds a request window with report, survey and folder entries, plays a user's answer on it and
// checks both the widgets and the values handed back. A test queues its action, then calls
// show_request, which lays out the window and blocks until it is answered. The members are tied to
// the entries, so they supply the starting state and hold the result afterwards, and a second call
// in the same test starts from what the first one left. Browse and Select are answered by hooks on
// the backend, so those tests need an action for the request window alone.
class QtRequestTest : public QtDialogsTest {
 protected:
  // The request window: introduction, "Send report to", "Convert" with its two choices.
  int show_request() {
    dlg.WNFOCUS(0);
    dlg.MEWINI("ZET survey file conversion to ZET version 4");
    dlg.new_row();
    dlg.add_text("Over the years there have been many database versions of the ZET survey file.");
    dlg.new_row(2);
    dlg.add_text("One or more surveys may be converted by name, eg WESTLEA or A27*, or");
    dlg.new_row();
    dlg.add_text("ALL surveys in a nominated folder may be converted.");
    dlg.new_row(2);
    EXPECT_EQ(dlg.MERPRT(0), dialogs::kElementAdded);
    dlg.new_row(2);
    dlg.begin_group("Convert");
    // Both radio buttons are given this number, which makes them exclude each other; choosing the
    // folder turns ISELNM from 1 to 0 and ISELFD from 0 to 1.
    int choice = dlg.new_radio_group();
    dlg.add_radio("Survey name/mask :", ISELNM, choice);
    // ISELNM is passed as the entry's switch: the field and its Browse button are enabled while
    // that choice is on. MEPATH below follows ISELFD in the same way.
    EXPECT_EQ(dlg.MEFLNM(2, "ZET", 1, ISELNM, SVNAME), dialogs::kElementAdded);
    dlg.new_row();
    dlg.add_radio("All surveys in folder :", ISELFD, choice);
    EXPECT_EQ(dlg.MEPATH(FOLDER, ISELFD), dialogs::kElementAdded);
    dlg.new_row();
    // The pointer ties the box to the folder choice, so it is disabled while ISELFD is 0 but still
    // keeps its tick.
    dlg.add_check("Include sub-folders", ISUBFD, &ISELFD);
    dlg.end_group();
    dlg.new_row(2);
    dlg.add_button("OK", 1);
    dlg.add_button("Exit", 2);
    // Closing the window by its frame answers -1, while Esc is given no answer and must leave the
    // window open.
    dlg.set_keys(std::nullopt, std::nullopt, -1);
    return dlg.show_window();
  }

  int ISELNM = 1, ISELFD = 0, ISUBFD = 1;
  // Names are held padded to a fixed length, so tests strip them with common::name_value before
  // comparing.
  std::string SVNAME = field("/data/");
  std::string FOLDER = field("/data/");
};

using dialogs::FileDialogRequest;
using dialogs::FolderDialogRequest;
using dialogs::PrinterInfo;

TEST_F(QtRequestTest, ChoicesSwitchTheirEntriesOnAndOff) {
  // Read before the window opens, because the action later switches the report to the device and
  // the starting checks need the earlier setting.
  bool to_file = dlg.report_device().to_file != 0;
  desktop.then([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "ZET survey file conversion to ZET version 4");
    auto* report = child<QGroupBox>(d, "group:Send report to");
    auto* convert = child<QGroupBox>(d, "group:Convert");
    ASSERT_TRUE(report && convert);
    EXPECT_GT(convert->y(), report->y());
    auto* survey = child<QLineEdit>(d, "field:Survey name/mask");
    auto* folder = child<QLineEdit>(d, "field:All surveys in folder");
    // The Browse buttons share a caption and are told apart by number: #2 serves the survey entry
    // and #3 the folder entry. Changing the rows in show_request can shift these numbers.
    auto* survey_browse = child<QPushButton>(d, "button:Browse #2");
    auto* folder_browse = child<QPushButton>(d, "button:Browse #3");
    auto* sub = child<QCheckBox>(d, "check:Include sub-folders");
    ASSERT_TRUE(survey && folder && survey_browse && folder_browse && sub);
    EXPECT_EQ(survey->text(), "/data/");
    // The focus starts in the File field when reports go to a file, otherwise in the survey entry.
    EXPECT_EQ(d.focusWidget(), to_file ? child<QWidget>(d, "field:File") : survey);
    // The group follows the report device settings.
    EXPECT_EQ(child<QRadioButton>(d, "radio:File")->isChecked(), to_file);
    EXPECT_EQ(child<QLineEdit>(d, "field:File")->isEnabled(), to_file);
    EXPECT_EQ(child<QPushButton>(d, "button:Select")->isEnabled(), !to_file);
    EXPECT_TRUE(child<QLineEdit>(d, "field:Device")->isReadOnly());
    EXPECT_EQ(child<QLineEdit>(d, "field:Lines per page")->text(), "67");

    EXPECT_TRUE(survey->isEnabled());
    EXPECT_TRUE(survey_browse->isEnabled());
    EXPECT_FALSE(folder->isEnabled());
    EXPECT_FALSE(folder_browse->isEnabled());
    EXPECT_FALSE(sub->isEnabled());
    save_grab(d, "qt_request");

    click(d, "radio:All surveys in folder");
    EXPECT_FALSE(survey->isEnabled());
    EXPECT_FALSE(survey_browse->isEnabled());
    EXPECT_TRUE(folder->isEnabled());
    EXPECT_TRUE(folder_browse->isEnabled());
    EXPECT_TRUE(sub->isEnabled());
    // This must follow the folder choice, as a disabled box ignores clicks. The box starts ticked,
    // so one click takes ISUBFD from 1 to 0.
    click(d, "check:Include sub-folders");

    click(d, "radio:Device");
    EXPECT_FALSE(child<QLineEdit>(d, "field:File")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(d, "button:Select")->isEnabled());
    EXPECT_TRUE(survey_browse->isEnabled() == false);  // the other group is untouched
    click(d, "button:OK");
  });
  EXPECT_EQ(show_request(), 1);
  EXPECT_EQ(ISELNM, 0);
  EXPECT_EQ(ISELFD, 1);
  EXPECT_EQ(ISUBFD, 0);
  EXPECT_EQ(dlg.report_device().to_printer, 1);
  EXPECT_EQ(dlg.report_device().to_file, 0);
}

TEST_F(QtRequestTest, BrowseFillsTheEntryFromTheDialog) {
  std::vector<FileDialogRequest> files;
  std::vector<FolderDialogRequest> folders;
  std::optional<std::string> next_file = "/data/WESTLEA.SRV";
  std::optional<std::string> next_folder = "/surveys/north";
  // The hook stands in for the dialog: it records the request and returns next_file as it is at
  // that moment, so the action can change the answer between two clicks.
  backend->set_file_dialog_hook([&](const FileDialogRequest& r) {
    files.push_back(r);
    return next_file;
  });
  backend->set_folder_dialog_hook([&](const FolderDialogRequest& r) {
    folders.push_back(r);
    return next_folder;
  });
  desktop.then([&](QDialog& d) {
    auto* convert = child<QGroupBox>(d, "group:Convert");
    ASSERT_NE(convert, nullptr);
    click(d, "button:Browse #2");
    EXPECT_EQ(child<QLineEdit>(d, "field:Survey name/mask")->text(), "/data/WESTLEA.SRV");
    next_file.reset();  // cancelled: the field stays as it is
    click(d, "button:Browse #2");
    EXPECT_EQ(child<QLineEdit>(d, "field:Survey name/mask")->text(), "/data/WESTLEA.SRV");

    click(d, "radio:All surveys in folder");
    // The folder's Browse button is disabled until its radio button has been chosen, so the click
    // above has to come first.
    click(d, "button:Browse #3");
    EXPECT_EQ(child<QLineEdit>(d, "field:All surveys in folder")->text(), "/surveys/north");
    click(d, "button:OK");
  });
  EXPECT_EQ(show_request(), 1);
  // The cancelled request is counted too, hence two; files[0] is the one made while the field
  // still held "/data/".
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].title, "Existing file");
  EXPECT_TRUE(files[0].must_exist);
  EXPECT_EQ(files[0].start_dir, "/data");
  EXPECT_EQ(files[0].name, "/data/*.SRV");
  ASSERT_EQ(files[0].filters.size(), 1u);
  EXPECT_EQ(files[0].filters[0], (std::pair<std::string, std::string>{"Survey", "*.SRV"}));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].title, "Select folder");
  EXPECT_EQ(folders[0].start_dir, "/data/");
  EXPECT_EQ(common::name_value(SVNAME), "/data/WESTLEA.SRV");
  EXPECT_EQ(common::name_value(FOLDER), "/surveys/north");
}

TEST_F(QtRequestTest, SelectTakesThePrinterAndItsPageLength) {
  std::vector<PrinterInfo> asked;
  backend->set_printer_dialog_hook([&](const PrinterInfo& current) {
    asked.push_back(current);
    PrinterInfo office;
    office.name = "Office";
    office.port = "Room 2";
    office.landscape = true;
    return std::optional<PrinterInfo>(office);
  });
  desktop.then([&](QDialog& d) {
    click(d, "radio:Device");
    // Select is disabled while reports go to a file, so Device is chosen first.
    click(d, "button:Select");
    EXPECT_EQ(child<QLineEdit>(d, "field:Device")->text(), "Office");
    EXPECT_EQ(child<QLineEdit>(d, "field:on")->text(), "Room 2");
    // Lines per page are kept apart for each orientation: the landscape printer brings up 47 in
    // place of the portrait 67.
    EXPECT_EQ(child<QLineEdit>(d, "field:Lines per page")->text(), "47");
    bool landscape_label = false;
    // The label is looked up by its text, and |= keeps a match found earlier in the loop.
    for (QLabel* l : d.findChildren<QLabel*>()) landscape_label |= l->text() == "(Landscape)";
    EXPECT_TRUE(landscape_label);
    type_into(d, "field:Lines per page", "50");
    click(d, "button:OK");
  });
  EXPECT_EQ(show_request(), 1);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(dlg.MGRPRT(0), 0);
  // The 50 typed while a landscape printer was selected goes to the landscape length; the portrait
  // length must stay 67.
  EXPECT_EQ(dlg.report_device().lines_landscape, 50);
  EXPECT_EQ(dlg.report_device().lines_portrait, 67);
}

TEST_F(QtRequestTest, ExitAndTheCloseBoxGiveTheirAnswers) {
  desktop.then([](QDialog& d) { click(d, "button:Exit"); });
  EXPECT_EQ(show_request(), 2);
  desktop.then([](QDialog& d) { close_by_frame(d); });
  EXPECT_EQ(show_request(), -1);
  desktop.then([](QDialog& d) {
    press_key(d, Qt::Key_Escape);  // no Esc answer: nothing happens
    // Shows that Esc left the window up; Exit is then needed to answer it, or the fixture would
    // report a dialog still open.
    EXPECT_TRUE(d.isVisible());
    click(d, "button:Exit");
  });
  EXPECT_EQ(show_request(), 2);
}

}  // namespace
}  // namespace dialogs_test
