// The desktop backend's progress window: a non-modal dialog that stays up while the work goes
// on, shows each item and a bar, and whose Cancel, Esc and close box are seen between items.

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include "qt_fixture.h"

namespace dialogs_test {
namespace {

const dialogs::ProgressTexts kTexts{.caption = "Work",
                                    .item = "Item",
                                    .hint = "Cancel stops after the item in hand.",
                                    .stopping = "Stopping after the item in hand..."};

bool shows(QWidget& w, const QString& text) {
  for (QLabel* l : w.findChildren<QLabel*>()) {
    if (l->text() == text) return true;
  }
  return false;
}

class QtProgressTest : public QtDialogsTest {
 protected:
  QtProgressTest() {
    backend->set_modeless_hook([this](QDialog& d) {
      window = &d;
      if (on_update) on_update(d);
    });
  }
  ~QtProgressTest() override { backend->set_modeless_hook(nullptr); }

  // Work over `total` items, each of which also runs `during` as if it took a while: the items
  // begun.
  std::vector<int> work(int total, const std::function<void(int)>& during = {}) {
    std::vector<int> begun;
    dlg.open_progress(kTexts);
    for (int n = 1; n <= total; ++n) {
      if (dlg.progress(n, total, "/d/I" + std::to_string(n))) break;
      begun.push_back(n);
      if (during) during(n);
    }
    dlg.close_progress();
    return begun;
  }

  QPointer<QDialog> window;
  std::function<void(QDialog&)> on_update;
};

TEST_F(QtProgressTest, ShowsEachItemWithoutHoldingTheProgramAndCancelStopsAfterTheOneInHand) {
  int updates = 0;
  on_update = [&](QDialog& d) {
    ++updates;
    EXPECT_EQ(d.windowTitle(), "Work");
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.isModal());
    EXPECT_EQ(d.windowModality(), Qt::NonModal);
    auto* bar = child<QProgressBar>(d, "bar");
    auto* cancel = child<QPushButton>(d, "button:Cancel");
    ASSERT_TRUE(bar && cancel);
    EXPECT_EQ(bar->maximum(), 4);
    if (shows(d, "Item 2 of 4") && cancel->isEnabled()) {
      EXPECT_TRUE(shows(d, "/d/I2"));
      EXPECT_TRUE(shows(d, "Cancel stops after the item in hand."));
      EXPECT_EQ(bar->value(), 1);
      save_grab(d, "qt_progress");
      QTest::mouseClick(cancel, Qt::LeftButton);
    }
  };
  EXPECT_EQ(work(4), (std::vector<int>{1, 2}));
  // Item 1, item 2, and item 2 again telling that the work stops.
  EXPECT_EQ(updates, 3);
  EXPECT_TRUE(window.isNull() || !window->isVisible());
  EXPECT_FALSE(dlg.progress_open());
  EXPECT_EQ(desktop.captions().size(), 0u);  // no modal dialog was shown
}

TEST_F(QtProgressTest, StopShowsAtOnceWhileTheItemInHandGoesOn) {
  on_update = [](QDialog& d) {
    if (shows(d, "Item 1 of 3")) QTest::keyClick(&d, Qt::Key_Escape);
  };
  dlg.open_progress(kTexts);
  EXPECT_FALSE(dlg.progress(1, 3, "/d/I1"));
  // Item 1 is still in hand: the window says the work will stop and Cancel is done with.
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(shows(*window, "Stopping after the item in hand..."));
  EXPECT_FALSE(child<QPushButton>(*window, "button:Cancel")->isEnabled());
  save_grab(*window, "qt_progress_stopping");
  EXPECT_TRUE(dlg.progress(2, 3, "/d/I2"));
  EXPECT_TRUE(dlg.progress(3, 3, "/d/I3"));  // and it stays so
  dlg.close_progress();
  EXPECT_TRUE(window.isNull() || !window->isVisible());
}

// What the user does while an item is in hand waits in the event queue; it is seen before the
// next item begins.
TEST_F(QtProgressTest, WhatTheUserDidDuringAnItemIsSeenBeforeTheNext) {
  struct Case {
    const char* what;
    std::function<void(QDialog&)> act;
  };
  const Case cases[] = {
      {"Cancel",
       [](QDialog& d) {
         QMetaObject::invokeMethod(child<QPushButton>(d, "button:Cancel"), &QPushButton::click,
                                   Qt::QueuedConnection);
       }},
      {"Esc",
       [](QDialog& d) {
         QCoreApplication::postEvent(&d, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
       }},
      {"close box",
       [](QDialog& d) { QCoreApplication::postEvent(d.windowHandle(), new QCloseEvent); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    on_update = nullptr;
    EXPECT_EQ(work(4,
                   [&](int n) {
                     if (n == 2) c.act(*window);
                   }),
              (std::vector<int>{1, 2}));
  }
  // Events of other kinds stop nothing.
  EXPECT_EQ(work(3,
                 [&](int) {
                   QCoreApplication::postEvent(window,
                                               new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, {}));
                 }),
            (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace dialogs_test
