#pragma once
// The desktop backend under test: real widgets on the offscreen platform, driven only by
// keystrokes and clicks. Since a shown window waits for its answer, what the user does is
// queued beforehand: each dialog the backend shows (its windows, and the file, folder and
// printer dialogs) runs the next queued action once it is on the screen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "dialogs/backends/qt.h"
#include "dialogs/dialogs.h"
#include "dialogs/fixture.h"
#include "dialogs/fonts_qt.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/fonts.h"
#include "environment/settings.h"
#include "environment/system.h"
#include "support/temp_dir.h"

namespace dialogs_test {

// Plays the queued actions, one per dialog shown, in the order the dialogs appear. A dialog
// with no action left, or still open when its action is over, fails the test and is closed by
// its frame, so that no test can hang.
class Desktop {
 public:
  using Action = std::function<void(QDialog&)>;

  explicit Desktop(dialogs::QtBackend& backend) : backend_(backend) {
    backend_.set_shown_hook([this](QDialog& d) { on_shown(d); });
  }
  ~Desktop() { backend_.set_shown_hook(nullptr); }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  void then(Action action) { actions_.push_back(std::move(action)); }
  std::size_t actions_left() const { return actions_.size() - next_; }
  // The caption of every dialog shown so far.
  const std::vector<std::string>& captions() const { return captions_; }

 private:
  void on_shown(QDialog& d) {
    captions_.push_back(d.windowTitle().toStdString());
    QPointer<QDialog> alive(&d);
    if (next_ >= actions_.size()) {
      ADD_FAILURE() << "nothing to do in the dialog \"" << captions_.back() << "\"";
      d.close();
      return;
    }
    Action action = actions_[next_++];
    action(d);
    if (alive && alive->isVisible()) {
      ADD_FAILURE() << "the dialog \"" << captions_.back() << "\" is still open";
      alive->close();
    }
  }

  dialogs::QtBackend& backend_;
  std::deque<Action> actions_;
  std::size_t next_ = 0;
  std::vector<std::string> captions_;
};

// A named element of a dialog; the test fails when it is not there.
template <typename T>
T* child(QWidget& parent, const char* name) {
  T* w = parent.findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(w, nullptr) << "no element \"" << name << "\" in \""
                        << parent.windowTitle().toStdString() << "\"";
  return w;
}

inline void click(QWidget& parent, const char* name) {
  if (auto* b = child<QAbstractButton>(parent, name)) QTest::mouseClick(b, Qt::LeftButton);
}

// Selects all of a field and types over it.
inline void type_into(QWidget& parent, const char* name, const QString& text) {
  if (auto* e = child<QLineEdit>(parent, name)) {
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(e, text);
  }
}

// A key pressed where the focus is in that dialog (on the dialog itself when nothing has it).
inline void press_key(QWidget& d, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QWidget* target = d.focusWidget() != nullptr ? d.focusWidget() : &d;
  QTest::keyClick(target, key, mods);
}

// Closes a window by its frame, as the window manager's close box does.
inline void close_by_frame(QWidget& w) {
  QCloseEvent close;
  QCoreApplication::sendEvent(w.windowHandle(), &close);
}

// Saves a picture of a widget as NAME.png in $ZET_GRAB_DIR, else in the working folder.
inline void save_grab(QWidget& w, const std::string& name) {
  std::string dir = environment::default_env().get_env("ZET_GRAB_DIR");
  if (dir.empty()) dir = ".";
  QString path = QString::fromStdString(dir + "/" + name + ".png");
  EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
}

// Dialogs shown by the desktop backend, in a temporary folder that is also the current folder
// and holds both settings scopes; fonts from the toolkit's database.
class QtDialogsTest : public ::testing::Test {
 protected:
  QtDialogsTest() {
    backend->set_fonts(fonts);
    EXPECT_EQ(fonts.BAFINT(), 0);
  }
  static std::string field(std::string_view value) {
    return common::pad(value, common::kNameLength);
  }
  static std::unique_ptr<dialogs::QtBackend> make_backend(environment::Env& env) {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    return dialogs::make_qt_backend(env, argc, argv);
  }

  bool app_ready_ = (ensure_qt_app(), true);  // before anything that asks the toolkit
  support::TempDir dir;
  TestEnv env{environment::default_env()};
  bool cwd_set_ = (env.cwd = dir.path(), true);
  environment::FileLayer files{env};
  environment::ErrorLog log{files};
  environment::System system{env, files};
  environment::Settings settings{env, dir.path() + "/user", dir.path() + "/machine"};
  std::unique_ptr<environment::FontSource> font_source = dialogs::make_qt_font_source();
  environment::Fonts fonts{*font_source, settings};
  std::unique_ptr<dialogs::QtBackend> backend = make_backend(env);
  Desktop desktop{*backend};
  dialogs::Dialogs dlg{*backend, env, system, files, settings, fonts, log};
};

}  // namespace dialogs_test
