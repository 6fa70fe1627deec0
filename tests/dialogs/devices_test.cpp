// The "Send report to" group, its checks and the printer of the printout.

#include "fixture.h"

namespace dialogs_test {
namespace {

using dialogs::PrinterInfo;

// Fixture for tests that run the dialog code against a scripted backend: steps are queued first,
// the call under test opens its windows, and the test then reads the recorded window lines, the
// print jobs and the device settings. Those settings live in the dialog object, so within one test
// they carry over from one shown window to the next.
class DevicesTest : public DialogsTest {
 protected:
  PrinterInfo printer(std::string name, std::string port, bool landscape = false) {
    PrinterInfo p;
    p.name = std::move(name);
    p.port = std::move(port);
    p.landscape = landscape;
    return p;
  }
  // Builds a window holding the group and shows it.
  int show_group(const std::string& steps = {}) {
    if (!steps.empty()) script(steps);
    dlg.MEWINI("Request");
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(dlg.MERPRT(0), dialogs::kElementAdded);
    return dlg.MEWEND(21, 1);
  }
  // Windows are kept in the order they were opened, so 0 is the first one of the test; `at` throws
  // if there is no such window.
  std::vector<std::string> group_lines(std::size_t window) const {
    return backend.windows().at(window).lines;
  }
};

TEST_F(DevicesTest, NoDefaultPrinterStartsOnFile) {
  show_group();
  auto& s = dlg.report_device();
  EXPECT_EQ(s.to_file, 1);
  EXPECT_EQ(s.to_printer, 0);
  // Names are stored blank-padded to 40 characters. Comparing with the padded text checks the fill
  // too, which the trimmed comparisons in other tests leave out.
  EXPECT_EQ(s.printer_name, common::pad("No windows printer", 40));
  EXPECT_EQ(s.printer_port, common::pad("any port", 40));
  EXPECT_EQ(group_lines(0), (std::vector<std::string>{
                                "| +-- Send report to",
                                "| | ( ) Device : box(30)[No windows printer]{disabled} on "
                                "box(20)[any port]{disabled} <Select>{disabled}",
                                "| | (o) File : text(40)[ZETVUPDT.RPT]{focus} <Browse>",
                                "| | [ ] Overwrite report file",
                                "| | Lines per page : int(6)[67] (File)",
                                "| | [ ] Bold text",
                                "| +--",
                                "|",
                                "| <Back>{disabled} <OK>{default} <Cancel>",
                            }));
}

TEST_F(DevicesTest, DefaultPrinterAndItsPort) {
  backend.add_printer(printer("Office Laser", "lp0"), true);
  backend.add_printer(printer("Plotter", "", true), false);
  show_group();
  auto& s = dlg.report_device();
  EXPECT_EQ(s.to_printer, 1);
  EXPECT_EQ(s.to_file, 0);
  EXPECT_EQ(s.lines_shown, 67);
  EXPECT_EQ(common::trim_right(s.page_label), "(Portrait)");
  EXPECT_EQ(group_lines(0)[1], "| | (o) Device : box(30)[Office Laser] on box(20)[lp0] <Select>");
  EXPECT_EQ(group_lines(0)[2],
            "| | ( ) File : text(40)[ZETVUPDT.RPT]{disabled} <Browse>{disabled}");
  EXPECT_EQ(group_lines(0)[4], "| | Lines per page : int(6)[67]{focus} (Portrait)");

  // Select another printer: a landscape printer shows the landscape value; a printer without
  // a port shows a blank one.
  show_group(
      "window\npress Select\nprinter Plotter\nexpect int(6)[47]{focus} (Landscape)\nclose\n");
  expect_no_script_errors();
  // `s` is a reference to the dialog's own settings, so it shows the new choice without being
  // fetched again.
  EXPECT_EQ(s.lines_shown, 47);
  EXPECT_EQ(common::trim_right(s.page_label), "(Landscape)");
  EXPECT_EQ(common::trim_right(s.printer_name), "Plotter");
  EXPECT_EQ(s.printer_port, common::pad("", 40));
  // The same printer turned to portrait in the dialog.
  show_group("window\npress Select\nprinter Plotter | portrait\nclose\n");
  // The orientation picked in the dialog wins over the printer's own landscape setting, so the
  // count goes from 47 back to 67.
  EXPECT_EQ(s.lines_shown, 67);
  // Cancelling changes nothing.
  show_group("window\npress Select\ncancel\nclose\n");
  EXPECT_EQ(common::trim_right(s.printer_name), "Plotter");
  expect_no_script_errors();
}

TEST_F(DevicesTest, LinesPerPageLimitsAndWhereTheyAreKept) {
  backend.add_printer(printer("Office", "lp0"), true);
  auto& s = dlg.report_device();
  // The nearest values outside the range; the loop below takes the two limits themselves, which
  // are accepted.
  for (int v : {24, 1001}) {
    s.lines_shown = v;
    EXPECT_EQ(dlg.MGRPRT(0), 2) << v;  // the check window is closed: the request stays open
    EXPECT_EQ(backend.windows().back().lines[0], "| Value outside permitted range 25 to 1000");
  }
  for (int v : {25, 1000}) {
    s.lines_shown = v;
    EXPECT_EQ(dlg.MGRPRT(0), 0) << v;
    // An accepted value is stored for the orientation in use, here portrait, as the default
    // printer was added without the landscape flag.
    EXPECT_EQ(s.lines_portrait, v);
  }
  // Corrected in the check window: accepted.
  s.lines_shown = 5;
  // Queued before the call, since the check opens its error window itself and reads the answer
  // from the script.
  script("window Input error\nset Number of lines per page = 60\nkey Enter\n");
  EXPECT_EQ(dlg.MGRPRT(0), 0);
  EXPECT_EQ(s.lines_shown, 60);
  EXPECT_EQ(s.lines_portrait, 60);

  // Typed while writing to a file: kept for file output only.
  show_group("window\nchoose File\nset Lines per page = 80\npress OK\n");
  EXPECT_EQ(dlg.MGRPRT(0), 0);
  EXPECT_EQ(s.lines_file, 80);
  // Still the 60 accepted above: the 80 typed for the file reached neither printer orientation.
  EXPECT_EQ(s.lines_portrait, 60);
  EXPECT_EQ(s.lines_landscape, 47);
  EXPECT_EQ(common::name_value(s.file_name), dir.path() + "/ZETVUPDT.RPT");
  expect_no_script_errors();
}

TEST_F(DevicesTest, ReportFileNameIsChecked) {
  // Both entries are bad on purpose. A result of 1, not the 2 of a range error, shows that the
  // file name is checked first, and the 1 typed as line count is not stored.
  show_group("window\nset File = PROG.EXE\nset Lines per page = 1\npress OK\n");
  auto& s = dlg.report_device();
  EXPECT_EQ(dlg.MGRPRT(0), 1);  // the note, and no range check yet
  EXPECT_EQ(backend.windows().back().caption, "Message");
  EXPECT_EQ(s.lines_file, 67);
  show_group(
      "window\nset File = new report\nset Lines per page = 70\ntick Overwrite report file\n"
      "press OK\n");
  EXPECT_EQ(dlg.MGRPRT(0), 0);
  // A name without an extension gets .TXT and one without a folder gets the test folder; the blank
  // inside the name stays.
  EXPECT_EQ(common::trim_right(s.file_name), dir.path() + "/new report.TXT");
  EXPECT_EQ(s.overwrite, 1);
  EXPECT_EQ(s.lines_file, 70);
  expect_no_script_errors();
}

TEST_F(DevicesTest, OpeningThePrinter) {
  backend.add_printer(printer("Office", "lp0"), true);
  auto& s = dlg.report_device();
  ASSERT_EQ(dlg.MGDVCE(), 0);
  ASSERT_NE(dlg.printer(), nullptr);
  const auto m = dialogs::ScriptBackend::metrics_for(false, false);
  EXPECT_EQ(s.caps[0], 2);
  EXPECT_EQ(s.caps[1], m.graphics_width);
  EXPECT_EQ(s.caps[2], m.width_mm);
  EXPECT_EQ(s.caps[3], 600);
  EXPECT_EQ(s.caps[7], m.graphics_height);
  EXPECT_EQ(s.caps[12], m.physical_height);
  EXPECT_EQ(s.caps[14], m.width_mm);
  EXPECT_EQ(s.caps[23], 0);
  EXPECT_EQ(s.caps[24], 0);
  // Pixels to whole millimetres at 600 pixels per inch, with the fraction cut off: 4800 pixels
  // would be 8 inches or 203.2 mm, giving 203.
  EXPECT_EQ(s.page_width_mm, static_cast<int>(m.graphics_width / 600.0 * 25.4));
  EXPECT_DOUBLE_EQ(s.pixels_per_cm_x, 600 / 2.54);
  EXPECT_DOUBLE_EQ(s.pixels_per_twentieth_point, 600 / 720.0);
  EXPECT_EQ(s.copies, 1);
  ASSERT_EQ(backend.jobs().size(), 1u);
  EXPECT_EQ(backend.jobs()[0].job, "ZET Printing");
  EXPECT_EQ(backend.jobs()[0].copies, 1);

  // Opening again closes the first job; a named job keeps its name.
  dlg.set_job_name("Survey report");
  ASSERT_EQ(dlg.MGDVCE(), 0);
  EXPECT_TRUE(backend.jobs()[0].aborted);
  EXPECT_EQ(backend.jobs()[1].job, "Survey report");
  dlg.printer()->draw_text(10, 20, "line");
  // The job has to be ended before the device is closed. The first job never was, and so counts as
  // aborted.
  EXPECT_TRUE(dlg.printer()->end_job());
  dlg.MCDVCE();
  EXPECT_EQ(dlg.printer(), nullptr);
  EXPECT_TRUE(backend.jobs()[1].ended);
  EXPECT_FALSE(backend.jobs()[1].aborted);
  EXPECT_EQ(backend.jobs()[1].pages[0], (std::vector<std::string>{"10,20 line"}));
}

TEST_F(DevicesTest, UnusablePrinters) {
  backend.add_printer(printer("Broken", "lp9"), true, /*unusable=*/true);
  backend.add_printer(printer("Paletted", "lp1"), false, false, /*palette=*/true);
  auto& s = dlg.report_device();
  EXPECT_EQ(dlg.MGDVCE(), 1);
  EXPECT_EQ(common::trim_right(s.printer_name), "No windows printer");
  EXPECT_EQ(common::trim_right(s.printer_port), "any port");
  // A failed opening leaves all 40 capability values at zero, besides putting the placeholder
  // names back.
  EXPECT_EQ(s.caps, (std::array<int, 40>{}));
  // A palette device is closed again.
  show_group("window\npress Select\nprinter Paletted\nclose\n");
  EXPECT_EQ(dlg.MGDVCE(), 1);
  EXPECT_EQ(dlg.printer(), nullptr);
  // The one job belongs to the palette printer, which was opened before it was turned down; the
  // broken printer never got as far as a job.
  ASSERT_EQ(backend.jobs().size(), 1u);
  EXPECT_TRUE(backend.jobs()[0].aborted);
  expect_no_script_errors();
}

TEST_F(DevicesTest, WhereTheReportGoes) {
  backend.add_printer(printer("Office", "lp0"), true);
  auto& s = dlg.report_device();
  dlg.MEWINIW("Viewer");
  dlg.MDDVCE(1);
  dlg.MDDVCE(2);  // the suite's other modes add nothing here
  s.to_printer = 0;
  s.to_file = 1;
  // 1 + 70 + 13 = 84 characters, too long for the box of 50. The expected text is the first two
  // characters, three dots and the last 45, which fill the box exactly.
  std::string longname = "/" + std::string(70, 'r') + "/ZETVUPDT.RPT";
  s.file_name = common::pad(longname, common::kNameLength);
  dlg.MDDVCE(1);
  (void)dlg.MEWEND(20, 1);  // only what the window shows is checked
  const auto& lines = backend.windows()[0].lines;
  EXPECT_EQ(lines[0], "| Send report to : box(30)[Office] on box(20)[lp0]");
  // Being the second line, directly after the printer's, it also proves that the call with mode 2
  // added none in between.
  EXPECT_EQ(lines[1],
            "| Send report to : box(50)[/r..." + longname.substr(longname.size() - 45) + "]");
}

}  // namespace
}  // namespace dialogs_test
