// The program on the desktop: the request window, its notes and the report viewer shown as
// real widgets and used only through keystrokes and clicks, converting a folder of sample
// surveys with the real conversion chain.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>

#include <memory>
#include <string>
#include <vector>

#include "common/codec.h"
#include "conversion/surveys.h"
#include "dialogs/qt_fixture.h"
#include "driver/driver.h"
#include "driver/program.h"
#include "driver/test_env.h"
#include "support/survey_builder.h"
#include "support/temp_dir.h"
#include "support/triangle_builder.h"

namespace {

using dialogs_test::child;
using dialogs_test::click;
using dialogs_test::Desktop;
using dialogs_test::press_key;
using dialogs_test::type_into;

std::vector<std::string> label_texts(QWidget& w) {
  std::vector<std::string> out;
  for (QLabel* l : w.findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) out.push_back(l->text().toStdString());
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

class QtDesktopTest : public ::testing::Test {
 protected:
  QtDesktopTest() {
    dialogs_test::ensure_qt_app();
    ::mkdir(dir.file("tmp").c_str(), 0755);
    ::mkdir(dir.file("log").c_str(), 0755);
    env.tmpdir = dir.file("tmp");
    static int argc = 1;
    static char name[] = "zetvupdt";
    static char* argv[] = {name, nullptr};
    backend = dialogs::make_qt_backend(env, argc, argv);
    font_source = dialogs::make_qt_font_source();
    desktop = std::make_unique<Desktop>(*backend);
  }

  std::unique_ptr<driver::Program> program() {
    driver::ProgramSetup s;
    s.env = &env;
    s.backend = backend.get();
    s.font_source = font_source.get();
    s.user_settings = dir.file("user");
    s.machine_settings = dir.file("machine");
    s.log_folder = dir.file("log");
    auto p = std::make_unique<driver::Program>(s);
    backend->set_fonts(p->fonts());
    return p;
  }

  // A folder of sample surveys: one to convert and one already at 3.20 in the folder itself,
  // one too old and another to convert in its sub-folder.
  void sample_surveys() {
    ASSERT_EQ(::mkdir(surveys().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((surveys() + "/SUB").c_str(), 0755), 0);
    auto survey = [](const std::string& base, double version) {
      support::write_master(base + ".SRV", cnvtest::master(version));
      support::write_tri_file(base + ".TRI", cnvtest::current_tri({{1, 2, 3}, {4, 5, 6}}));
    };
    survey(surveys() + "/NORTH", 3.16);
    survey(surveys() + "/LATEST", 3.2);
    survey(surveys() + "/SUB/ANCIENT", 1.06);
    survey(surveys() + "/SUB/SOUTH", 2.05);
  }
  std::string surveys() const { return dir.file("surveys"); }
  std::string report() const { return dir.file("CONVERT.RPT"); }
  static double version_of(const std::string& srv) {
    return common::get_f64(support::read_block(srv, 1).data(), 8);
  }

  support::TempDir dir;
  driver_test::TestEnv env{environment::default_env()};
  std::unique_ptr<dialogs::QtBackend> backend;
  std::unique_ptr<environment::FontSource> font_source;
  std::unique_ptr<Desktop> desktop;
};

TEST_F(QtDesktopTest, FolderOfSurveysConvertedThroughTheWindows) {
  sample_surveys();
  const std::string caption(driver::kRequestCaption);

  // The request: the report into a file of the test's, all surveys of the folder and its
  // sub-folders.
  desktop->then([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), caption);
    ASSERT_NE(child<QGroupBox>(d, "group:Send report to"), nullptr);
    click(d, "radio:File");
    type_into(d, "field:File", QString::fromStdString(report()));
    click(d, "radio:All surveys in folder");
    type_into(d, "field:All surveys in folder", QString::fromStdString(surveys()));
    auto* sub = child<QAbstractButton>(d, "check:Include sub-folders");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->isEnabled());
    EXPECT_TRUE(sub->isChecked());
    dialogs_test::save_grab(d, "qt_desktop_request");
    click(d, "button:OK");
  });
  // The summary of the request.
  desktop->then([](QDialog& d) {
    EXPECT_EQ(label_texts(d),
              std::vector<std::string>{"The latest request identified ( 4 ) surveys and converted "
                                       "( 2 ) of them."});
    press_key(d, Qt::Key_Return);
  });
  // The request window again, as it was left: leave the program.
  desktop->then([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), caption);
    EXPECT_EQ(child<QLineEdit>(d, "field:All surveys in folder")->text().toStdString(), surveys());
    click(d, "button:Exit");
  });
  // The report viewer: the survey lines are there; copy one with the keyboard, then save.
  std::string viewed;
  desktop->then([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), std::string(driver::kViewerCaption));
    auto* v = child<QPlainTextEdit>(d, "viewer");
    ASSERT_NE(v, nullptr);
    viewed = v->toPlainText().toStdString();
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTextCursor found = v->document()->find("NORTH ...");
    ASSERT_FALSE(found.isNull());
    // Down to NORTH's line, then the whole line selected with Shift+End.
    QTest::keyClick(v, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < found.blockNumber(); ++i) QTest::keyClick(v, Qt::Key_Down);
    QTest::keyClick(v, Qt::Key_Home);
    QTest::keyClick(v, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);
    dialogs_test::save_grab(d, "qt_desktop_viewer");
    click(d, "button:OK");
  });

  std::unique_ptr<driver::Program> p = program();
  EXPECT_EQ(p->run(""), driver::kExitOk);
  EXPECT_EQ(desktop->actions_left(), 0u);
  EXPECT_EQ(desktop->captions(),
            (std::vector<std::string>{caption, "Message", caption, "ZETVUPDT report file"}));

  // Report lines start with a blank.
  const std::string north = " " + surveys() + "/NORTH ... conversion satisfactory";
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), north);

  // The report file holds what the viewer showed, with every survey's line.
  std::string saved = support::read_all(report());
  std::vector<std::string> report_lines = lines_of(saved);
  auto has = [&report_lines](const std::string& line) {
    return std::find(report_lines.begin(), report_lines.end(), line) != report_lines.end();
  };
  EXPECT_TRUE(has(north)) << saved;
  EXPECT_TRUE(has(" " + surveys() + "/LATEST ... no conversion - already latest version")) << saved;
  EXPECT_TRUE(has(" " + surveys() + "/SUB/ANCIENT ... no conversion - pre-version 1.07")) << saved;
  EXPECT_TRUE(has(" " + surveys() + "/SUB/SOUTH ... conversion satisfactory")) << saved;
  for (const std::string& line : lines_of(viewed)) {
    if (line.find(" ... ") != std::string::npos) {
      EXPECT_TRUE(has(line)) << line;
    }
  }

  // The surveys themselves.
  EXPECT_DOUBLE_EQ(version_of(surveys() + "/NORTH.SRV"), 3.2);
  EXPECT_DOUBLE_EQ(version_of(surveys() + "/SUB/SOUTH.SRV"), 3.2);
  EXPECT_DOUBLE_EQ(version_of(surveys() + "/SUB/ANCIENT.SRV"), 1.06);
}

// Cancel in the progress window while the second survey is in hand: that survey is finished,
// the folder's other surveys are left as they were.
TEST_F(QtDesktopTest, CancelInTheProgressWindowLeavesTheRestOfTheFolderAlone) {
  sample_surveys();
  const std::string caption(driver::kRequestCaption);
  // The walk's order: NORTH, LATEST, then SUB's SOUTH and ANCIENT.
  const std::string south = support::read_all(surveys() + "/SUB/SOUTH.SRV");
  const std::string south_tri = support::read_all(surveys() + "/SUB/SOUTH.TRI");
  const std::string ancient = support::read_all(surveys() + "/SUB/ANCIENT.SRV");

  std::vector<std::string> counts;
  backend->set_modeless_hook([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle().toStdString(), std::string(driver::kProgressCaption));
    EXPECT_FALSE(d.isModal());
    const std::vector<std::string> labels = label_texts(d);
    ASSERT_FALSE(labels.empty());
    counts.push_back(labels.front());
    auto* cancel = child<QPushButton>(d, "button:Cancel");
    ASSERT_NE(cancel, nullptr);
    if (labels.front() == "Survey 2 of 4" && cancel->isEnabled()) {
      EXPECT_EQ(labels.at(1), surveys() + "/LATEST");
      dialogs_test::save_grab(d, "qt_desktop_progress");
      QTest::mouseClick(cancel, Qt::LeftButton);
    }
  });
  desktop->then([&](QDialog& d) {
    click(d, "radio:File");
    type_into(d, "field:File", QString::fromStdString(report()));
    click(d, "radio:All surveys in folder");
    type_into(d, "field:All surveys in folder", QString::fromStdString(surveys()));
    click(d, "button:OK");
  });
  desktop->then([](QDialog& d) {
    EXPECT_EQ(label_texts(d),
              (std::vector<std::string>{"The latest request identified ( 4 ) surveys and "
                                        "converted ( 1 ) of them.",
                                        "Request cancelled - surveys left unconverted: 2"}));
    press_key(d, Qt::Key_Return);
  });
  desktop->then([](QDialog& d) { click(d, "button:Exit"); });
  desktop->then([](QDialog& d) { click(d, "button:OK"); });

  std::unique_ptr<driver::Program> p = program();
  EXPECT_EQ(p->run(""), driver::kExitOk);
  backend->set_modeless_hook(nullptr);
  EXPECT_EQ(desktop->actions_left(), 0u);
  EXPECT_EQ(desktop->captions(),
            (std::vector<std::string>{caption, "Message", caption, "ZETVUPDT report file"}));
  // Survey 1, survey 2, and survey 2 again telling that the request stops.
  EXPECT_EQ(counts, (std::vector<std::string>{"Survey 1 of 4", "Survey 2 of 4", "Survey 2 of 4"}));

  EXPECT_DOUBLE_EQ(version_of(surveys() + "/NORTH.SRV"), 3.2);
  EXPECT_EQ(support::read_all(surveys() + "/SUB/SOUTH.SRV"), south);
  EXPECT_EQ(support::read_all(surveys() + "/SUB/SOUTH.TRI"), south_tri);
  EXPECT_EQ(support::read_all(surveys() + "/SUB/ANCIENT.SRV"), ancient);
  const std::vector<std::string> lines = lines_of(support::read_all(report()));
  const auto at = std::find(lines.begin(), lines.end(),
                            " " + surveys() + "/LATEST ... no conversion - already latest version");
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1), " Request cancelled - surveys left unconverted: 2");
}

}  // namespace
