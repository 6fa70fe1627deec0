// The desktop backend's windows: notes and their answers, button rows and keys, the value
// check, stacked windows, fields bound to variables, event yielding and the screen.

#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include "qt_fixture.h"

namespace dialogs_test {
namespace {

// Labels without text, such as the one holding the mark's picture, are left out. The order is that
// of the child widgets, which callers rely on when they compare the whole list or look at its
// first entry.
std::vector<std::string> label_texts(QWidget& w) {
  std::vector<std::string> out;
  for (QLabel* l : w.findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) out.push_back(l->text().toStdString());
  }
  return out;
}

using QtNoteTest = QtDialogsTest;

TEST_F(QtNoteTest, NoteShowsItsLinesMarkAndButtons) {
  // The action is queued before the window is opened, because WMNOTE does not return until the
  // window has been answered.
  desktop.then([](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Message");  // a blank caption
    Qt::WindowFlags flags = d.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // The whole list is compared, so this also proves that the two blank lines at the end of the
    // note got no label of their own.
    EXPECT_EQ(label_texts(d),
              (std::vector<std::string>{"/surveys/WESTLEA", "Survey does not exist..."}));
    auto* mark = child<QLabel>(d, "mark");
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(mark->pixmap().isNull());  // the standard warning picture
    auto* ok = child<QPushButton>(d, "button:OK");
    auto* cancel = child<QPushButton>(d, "button:Cancel");
    auto* back = child<QPushButton>(d, "button:Back");
    ASSERT_TRUE(ok && cancel && back);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(d.focusWidget(), ok);
    EXPECT_EQ(QCursor::pos(), ok->mapToGlobal(ok->rect().center()));  // the pointer is on it
    EXPECT_FALSE(back->isEnabled());                                  // the place holder
    EXPECT_TRUE(cancel->isEnabled());
    // Left of the text, and the button row under it.
    QLabel* first = nullptr;
    for (QLabel* l : d.findChildren<QLabel*>()) {
      if (l->text() == "/surveys/WESTLEA") first = l;
    }
    ASSERT_NE(first, nullptr);
    // Both positions are converted to the dialog's coordinates, since the widgets may have
    // different parents. The mark's right edge must lie before the text's left edge.
    EXPECT_LT(mark->mapTo(&d, QPoint(mark->width(), 0)).x(), first->mapTo(&d, QPoint()).x());
    EXPECT_GT(ok->mapTo(&d, QPoint()).y(), mark->geometry().bottom());
    save_grab(d, "qt_note");
    click(d, "button:OK");
  });
  EXPECT_EQ(dlg.WMNOTE("", "!", {"/surveys/WESTLEA", "Survey does not exist...", "", " "}, 21, 1),
            0);
  // The expectations above sit inside the queued action and would be skipped unnoticed if it never
  // ran, so the queue must be empty.
  EXPECT_EQ(desktop.actions_left(), 0u);
}

// With code 21, OK and Enter give status 0, while Cancel, Esc and the close box all give 5. Each
// round queues one action and then opens one note, so the two must stay paired.
TEST_F(QtNoteTest, NoteAnswersByButtonKeyAndFrame) {
  struct Case {
    const char* what;
    Desktop::Action action;
    int status;
  };
  const Case cases[] = {
      {"OK", [](QDialog& d) { click(d, "button:OK"); }, 0},
      {"Cancel", [](QDialog& d) { click(d, "button:Cancel"); }, 5},
      {"Enter", [](QDialog& d) { press_key(d, Qt::Key_Return); }, 0},
      {"Esc", [](QDialog& d) { press_key(d, Qt::Key_Escape); }, 5},
      {"close box", [](QDialog& d) { close_by_frame(d); }, 5},
  };
  for (const Case& c : cases) {
    desktop.then(c.action);
    EXPECT_EQ(dlg.WMNOTE("- Check", "!", {"Line"}, 21, 1), c.status) << c.what;
  }
  // Five notes were shown, one for each case, and the leading "- " of the caption was dropped in
  // every one.
  EXPECT_EQ(desktop.captions(), std::vector<std::string>(5, "Check"));
  EXPECT_EQ(dlg.NWOPEN(), 0);
}

// These rows repeat cases that FrameTest plays through the script backend, so a change to a button
// code's answers has to be made in both places.
TEST_F(QtNoteTest, ButtonRowKeysFollowTheRowNotTheFocus) {
  struct Case {
    int indbut, ndflt;
    Desktop::Action action;
    int answer;
  };
  // Builds an action that presses one key. The key is captured by value because the action runs
  // after this call has returned.
  auto key = [](Qt::Key k) {
    return [k](QDialog& d) {
      // Keys go to whatever has the focus: here the left-most enabled button.
      QWidget* target = d.focusWidget() != nullptr ? d.focusWidget() : &d;
      // The first enabled button found gets the focus on purpose, to separate the focus from the
      // row's rule. In row 0/2 that is OK, whose own answer is 1, yet Enter must give -1.
      for (QPushButton* b : d.findChildren<QPushButton*>()) {
        if (b->isEnabled()) {
          b->setFocus();
          target = b;
          break;
        }
      }
      QTest::keyClick(target, k);
    };
  };
  const Case cases[] = {
      {120, 11, [](QDialog& d) { click(d, "button:Back"); }, 0},
      {120, 11, key(Qt::Key_Return), 1},  // the focus on Back: Enter still gives OK's answer
      {120, 11, key(Qt::Key_Escape), 0},
      {120, 11, [](QDialog& d) { close_by_frame(d); }, 0},
      {0, 2, [](QDialog& d) { click(d, "button:Cancel"); }, 0},
      {0, 2, key(Qt::Key_Return), -1},
      {42, 0, [](QDialog& d) { click(d, "button:Continue"); }, 1},
      {42, 0, [](QDialog& d) { close_by_frame(d); }, -2},
      {164, 0, key(Qt::Key_Escape), 0},
  };
  for (const Case& c : cases) {
    desktop.then(c.action);
    dlg.MEWINI("Row");
    dlg.add_text("Content");
    EXPECT_EQ(dlg.MEWEND(c.indbut, c.ndflt), c.answer) << c.indbut << "/" << c.ndflt;
  }
  // Code 42 without a default: Enter does nothing, and the window waits for a real answer.
  desktop.then([](QDialog& d) {
    QTest::keyClick(&d, Qt::Key_Return);
    // A dialog closed by Enter would be hidden by now. Still being visible shows the key was
    // ignored, and Finish then supplies the -1 expected below.
    EXPECT_TRUE(d.isVisible());
    click(d, "button:Finish");
  });
  dlg.MEWINI("Row");
  EXPECT_EQ(dlg.MEWEND(42, 0), -1);
}

// One WNCHKI call opens a window for each value that is out of range. The first queued action
// leaves 5, which is below 25, so a second window follows and takes the second action.
TEST_F(QtNoteTest, ValueCheckIsAskedAgainUntilTheTypedValueFits) {
  int value = 10;
  // A failed ASSERT in here leaves only this lambda; the action that called it carries on with its
  // next line.
  auto check_window = [](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Input error");
    std::vector<std::string> texts = label_texts(d);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Value outside permitted range 25 to 1000");
    auto* field = child<QLineEdit>(d, "field:Number of lines per page");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(d.focusWidget(), field);
    EXPECT_FALSE(child<QPushButton>(d, "button:Cancel")->isEnabled());
  };
  desktop.then([&](QDialog& d) {
    check_window(d);
    EXPECT_EQ(child<QLineEdit>(d, "field:Number of lines per page")->text(), "10");
    // Typing replaces the 10 that was there. The x is refused and the 5 kept, so Enter submits a
    // valid number that is still too small.
    type_into(d, "field:Number of lines per page", "x5");  // letters are not taken
    press_key(d, Qt::Key_Return);
  });
  desktop.then([&](QDialog& d) {
    check_window(d);
    // The new window starts from the rejected 5, not from the caller's original 10.
    EXPECT_EQ(child<QLineEdit>(d, "field:Number of lines per page")->text(), "5");
    type_into(d, "field:Number of lines per page", "60");
    press_key(d, Qt::Key_Return);
  });
  EXPECT_EQ(dlg.WNCHKI("Number of lines per page", 25, 1000, value), 0);
  EXPECT_EQ(value, 60);
  // Exactly two windows: 60 lies within 25 to 1000, so no third one was needed.
  EXPECT_EQ(desktop.captions().size(), 2u);

  value = 10;
  desktop.then([](QDialog& d) {
    // 70 would be accepted, so the unchanged value below is due to Back alone and not to the range
    // check.
    type_into(d, "field:Number of lines per page", "70");
    click(d, "button:Back");
  });
  EXPECT_EQ(dlg.WNCHKI("Number of lines per page", 25, 1000, value), 1);
  EXPECT_EQ(value, 10);  // giving up leaves the caller's value
}

// The two actions nest. The first clicks Details, whose call-back opens the note; the second
// action answers that note, and only then does the click return and the first action go on.
TEST_F(QtNoteTest, WindowOverAnotherIsCentredOnItAndModal) {
  QDialog* outer = nullptr;
  int outer_id = 0, inner_id = 0;
  std::array<int, 4> outer_rect{}, inner_rect{};
  desktop.then([&](QDialog& d) {
    outer = &d;
    outer_id = d.property("windowId").toInt();
    EXPECT_EQ(QApplication::activeModalWidget(), &d);
    click(d, "button:Details");  // its call-back shows a note over this window
    EXPECT_EQ(QApplication::activeModalWidget(), &d);  // modal again once the note is gone
    // The inner id was filled in by the nested action during the click. Once its note has closed,
    // the id no longer leads to a dialog.
    EXPECT_EQ(backend->dialog_of(inner_id), nullptr);
    click(d, "button:OK");
  });
  desktop.then([&](QDialog& note) {
    inner_id = note.property("windowId").toInt();
    EXPECT_EQ(note.parentWidget(), outer);
    EXPECT_EQ(QApplication::activeModalWidget(), &note);
    EXPECT_TRUE(outer->isVisible());
    EXPECT_EQ(note.windowModality(), Qt::ApplicationModal);
    // Both windows are on show at this moment, so both ids must give a rectangle. The checks after
    // MEWEND read it as left, top, right, bottom.
    EXPECT_EQ(dlg.MXWLIM(outer_id, outer_rect), 1);
    EXPECT_EQ(dlg.MXWLIM(inner_id, inner_rect), 1);
    QRect screen = note.screen()->availableGeometry();
    QRect frame = note.frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << "kept on its screen";
    // Centred over the window beneath, unless the screen's edge moved it.
    QRect centred(QPoint(), frame.size());
    centred.moveCenter(outer->frameGeometry().center());
    if (screen.contains(centred)) {
      // The distance is the sum of the offsets in x and y, so 2 allows one pixel of rounding in
      // each direction.
      EXPECT_LE((frame.center() - centred.center()).manhattanLength(), 2);
    }
    click(note, "button:OK");
  });
  dlg.MEWINI("Outer");
  dlg.add_text("A window with a note behind a button");
  dlg.new_row();
  dlg.add_callback_button("Details", [this] {
    (void)dlg.WMNOTE("Inner", " ", {"Note"}, 20, 1);  // only where the note lies is checked
  });
  EXPECT_EQ(dlg.MEWEND(20, 1), 1);
  EXPECT_GT(outer_rect[2], outer_rect[0]);
  EXPECT_GT(inner_rect[3], inner_rect[1]);
  // The note lies within the window it came from (the outer one is the larger).
  EXPECT_GE(inner_rect[0], outer_rect[0]);
  // Only the left and right edges are compared with the outer window; the top and bottom are not
  // checked here.
  EXPECT_LE(inner_rect[2], outer_rect[2]);
  std::array<int, 4> gone{};
  EXPECT_EQ(dlg.MXWLIM(outer_id, gone), 0);  // no longer shown
}

// Follows values both ways: typed text reaches the variables before a call-back runs, the
// call-back's changes return to the fields, and the answer leaves the final values in the
// variables.
TEST_F(QtNoteTest, TypedValuesAreBoundWhileShownAndWhenAnswered) {
  int count = 1;
  // The string's length is the limit for typing, so padding to 10 matters more here than the width
  // of 30 asked for below.
  std::string name = common::pad("old", 10);
  std::string shown = common::pad("display only", 20);
  std::string box = common::pad("read only", 20);
  int seen_count = 0;
  std::string seen_name;
  desktop.then([&](QDialog& d) {
    auto* count_field = child<QLineEdit>(d, "field:Count");
    auto* name_field = child<QLineEdit>(d, "field:Name");
    ASSERT_TRUE(count_field && name_field);
    EXPECT_EQ(name_field->text(), "old");  // trailing blanks are not shown
    EXPECT_TRUE(child<QLineEdit>(d, "field:Box")->isReadOnly());
    EXPECT_EQ(child<QLabel>(d, "field:Shown")->text(), "display only");
    type_into(d, "field:Count", "25");
    type_into(d, "field:Name", "new name is long");  // more than the 10 the field holds
    // "new name i" is exactly 10 characters; the rest of the typed text is refused.
    EXPECT_EQ(name_field->text(), "new name i");
    click(d, "button:Look");
    // The call-back saw the typed 25 and added 1. Without the refresh the field would still hold
    // 25, and OK could write that over the 26.
    EXPECT_EQ(count_field->text(), "26");  // refreshed from what the call-back changed
    click(d, "button:OK");
  });
  // The fields are bound to these local variables, which must therefore live until MEWEND returns.
  // The text in front of a field names its widget: "Count :" is found as "field:Count".
  dlg.MEWINI("Edit");
  dlg.add_text("Count :");
  dlg.MERQI4(count, "6");
  dlg.new_row();
  dlg.add_text("Name :");
  dlg.MERQCH(name, "30");
  dlg.new_row();
  dlg.add_text("Shown :");
  // A lone back-quote as the format shows the value as a plain label, while "20`" gives an edit
  // box that is read-only.
  dlg.MERQCH(shown, "`");
  dlg.add_text("Box :");
  dlg.MERQCH(box, "20`");
  dlg.new_row();
  dlg.add_callback_button("Look", [&] {
    seen_count = count;
    seen_name = name;
    ++count;
  });
  EXPECT_EQ(dlg.MEWEND(21, 1), 1);
  EXPECT_EQ(seen_count, 25);
  EXPECT_EQ(seen_name, "new name i");
  EXPECT_EQ(count, 26);
  EXPECT_EQ(name, "new name i");  // keeps its declared length
}

// The radio variables serve twice, as the choice itself and as the enable switches of the fields
// and the check box. A click must therefore update the variables while the window is still open.
TEST_F(QtNoteTest, EnableSwitchesFollowTheRadioChoiceWhileOpen) {
  int first = 1, second = 0, sub = 1;
  std::string a = common::pad("", 20), b = common::pad("", 20);
  desktop.then([&](QDialog& d) {
    auto* fa = child<QLineEdit>(d, "field:First");
    auto* fb = child<QLineEdit>(d, "field:Second");
    auto* check = child<QCheckBox>(d, "check:Sub");
    ASSERT_TRUE(fa && fb && check);
    EXPECT_TRUE(fa->isEnabled());
    EXPECT_FALSE(fb->isEnabled());
    EXPECT_FALSE(check->isEnabled());
    // Disabling does not change the value: sub is 1, so the box stays ticked although it cannot be
    // used yet.
    EXPECT_TRUE(check->isChecked());
    click(d, "radio:Second");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(fa->isEnabled());
    EXPECT_TRUE(fb->isEnabled());
    EXPECT_TRUE(check->isEnabled());
    EXPECT_FALSE(child<QRadioButton>(d, "radio:First")->isChecked());
    click(d, "check:Sub");
    EXPECT_EQ(sub, 0);
    type_into(d, "field:Second", "typed");
    // Going back to First disables the second field again but must not clear the text just typed
    // into it.
    click(d, "radio:First");
    EXPECT_TRUE(fa->isEnabled());
    EXPECT_FALSE(fb->isEnabled());
    click(d, "button:OK");
  });
  dlg.MEWINIW("Choice");
  dlg.begin_group("Convert");
  int group = dlg.new_radio_group();
  // Sharing one group number makes the two buttons exclude each other: choosing Second sets second
  // to 1 and first to 0.
  dlg.add_radio("First :", first, group);
  dlg.MERQCH(a, "20", first);
  dlg.new_row();
  dlg.add_radio("Second :", second, group);
  dlg.MERQCH(b, "20", second);
  dlg.new_row();
  dlg.add_check("Sub", sub, &second);
  dlg.end_group();
  EXPECT_EQ(dlg.MEWEND(21, 1), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(sub, 0);
  // The field was disabled when OK was pressed, yet its text is still delivered, padded with
  // blanks to the variable's 20 characters.
  EXPECT_EQ(b, common::pad("typed", 20));
}

TEST_F(QtNoteTest, YieldRunsWaitingEventsAndSeesACloseRequest) {
  bool ran = false;
  // A timer of 0 fires only when events are processed, so the flag stays false until yield() runs
  // them. With no request to close, yield() itself answers false.
  QTimer::singleShot(0, [&ran] { ran = true; });
  EXPECT_FALSE(backend->yield());
  EXPECT_TRUE(ran);
  // The event queue takes ownership of a posted event, so it must not be deleted here.
  QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
  EXPECT_TRUE(backend->yield());
  // The quit event was already used up by the yield before. The request has to be remembered for
  // Dialogs to see it at this later call.
  dlg.WNYILD();
  EXPECT_TRUE(dlg.close_requested());
}

TEST_F(QtNoteTest, ScreenWidthIsThePrimaryScreens) {
  EXPECT_EQ(backend->screen_width(), QGuiApplication::primaryScreen()->geometry().width());
  dialogs::Rect r;
  // No window was opened in this test, so the id is unknown and the call must report failure.
  EXPECT_FALSE(backend->window_rect(12345, r));
}

TEST_F(QtNoteTest, ClipboardRoundTrip) {
  backend->set_clipboard("report line");
  EXPECT_EQ(backend->clipboard(), "report line");
  // Reading through the toolkit as well proves the text reached the real clipboard, not just a
  // copy kept by the backend.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "report line");
}

}  // namespace
}  // namespace dialogs_test
