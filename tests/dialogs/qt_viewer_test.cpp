// The report viewer on the desktop: a read-only text box in the fixed-pitch face with both scroll
// bars, growing with its window, and the copy keys.

#include <QClipboard>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "qt_fixture.h"

namespace dialogs_test {
namespace {

using QtViewerTest = QtDialogsTest;

std::string sample_report() {
  std::string r = "ZETVUPDT survey conversion report\n\n";
  for (int i = 1; i <= 40; ++i) {
    r += "/data/surveys/SITE" + std::to_string(i) + " ... conversion satisfactory\n";
  }
  r += "/data/" + std::string(150, 'L') + " ...\n";
  return r;
}

TEST_F(QtViewerTest, ViewerShowsTheReportAndCopiesTheSelection) {
  std::string report = sample_report();
  std::vector<std::string> copies;
  desktop.then([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "ZETVUPDT report file");
    auto* v = child<QPlainTextEdit>(d, "viewer");
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isReadOnly());
    EXPECT_EQ(v->toPlainText().toStdString() + "\n", report);
    EXPECT_EQ(v->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(v->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(v->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QFontInfo face(v->font());
    EXPECT_TRUE(face.fixedPitch());
    EXPECT_EQ(face.family().toUpper(), QString::fromStdString(fonts.viewer_face()).toUpper());
    // 88 columns by 17 lines of that face.
    QFontMetrics fm(v->font());
    EXPECT_GE(v->viewport()->width(), 88 * fm.horizontalAdvance(QLatin1Char('M')));
    EXPECT_LT(v->viewport()->width(), 92 * fm.horizontalAdvance(QLatin1Char('M')));
    EXPECT_GE(v->viewport()->height(), 17 * fm.lineSpacing());
    EXPECT_LT(v->viewport()->height(), 19 * fm.lineSpacing());

    // The text box grows and shrinks with the window.
    QSize before = v->size();
    d.resize(d.size() + QSize(60, 40));
    QCoreApplication::processEvents();
    EXPECT_EQ(v->size(), before + QSize(60, 40));
    d.resize(d.size() - QSize(160, 140));
    QCoreApplication::processEvents();
    EXPECT_EQ(v->size(), before - QSize(100, 100));
    d.resize(d.size() + QSize(100, 100));
    QCoreApplication::processEvents();

    // Select the first two lines with the keyboard and copy them with Ctrl+C.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(d.focusWidget(), v);
    QTest::keyClick(v, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(v, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(v, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ZETVUPDT survey conversion report\n\n");
    // The third line with Ctrl+Ins.
    QTest::keyClick(v, Qt::Key_Home);
    QTest::keyClick(v, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(v, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "/data/surveys/SITE1 ... conversion satisfactory");
    save_grab(d, "qt_viewer");
    QTest::keyClick(v, Qt::Key_Return);  // row 20: Enter confirms
  });
  dlg.MEWINIW("ZETVUPDT report file");
  dlg.MDDVCE(1);
  dlg.add_viewer(report, 88, 17, [&](const std::string& selection) {
    copies.push_back(selection);
    backend->set_clipboard(selection);
  });
  EXPECT_EQ(dlg.MEWEND(20, 1), 1);
  EXPECT_EQ(copies.size(), 2u);
}

TEST_F(QtViewerTest, ViewerLargerThanTheScreenIsFittedToIt) {
  std::string report = sample_report();
  desktop.then([&](QDialog& d) {
    QRect area = d.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(d.frameGeometry()));
    auto* v = child<QPlainTextEdit>(d, "viewer");
    ASSERT_NE(v, nullptr);
    EXPECT_GT(v->horizontalScrollBar()->maximum(), 0);  // the long line scrolls
    close_by_frame(d);                                  // row 20: closing confirms too
  });
  dlg.MEWINIW("ZETVUPDT report file");
  dlg.add_viewer(report, 166, 40, nullptr);
  EXPECT_EQ(dlg.MEWEND(20, 1), 1);
}

}  // namespace
}  // namespace dialogs_test
