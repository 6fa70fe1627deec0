#pragma once
// A Dialogs with everything it needs, answered by a script, in a temporary folder that also
// stands for the current folder and holds both settings scopes.

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>

#include "common/fixed_text.h"
#include "dialogs/backends/script.h"
#include "dialogs/dialogs.h"
#include "environment/env.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/fonts.h"
#include "environment/settings.h"
#include "environment/system.h"
#include "support/forwarding_env.h"
#include "support/temp_dir.h"

namespace dialogs_test {

// The real file system, with a current folder of the test's choosing and a file-system kind
// that can be overridden for one folder.
class TestEnv final : public support::ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;
  std::string cwd;
  std::string cd_rom_folder;  // paths under it report a CD-ROM

  environment::FsKind fs_kind(const std::string& p) override {
    if (!cd_rom_folder.empty() && p.compare(0, cd_rom_folder.size(), cd_rom_folder) == 0) {
      return environment::FsKind::kCdRom;
    }
    return base_.fs_kind(p);
  }
  int current_dir(std::string& p) override {
    if (cwd.empty()) return base_.current_dir(p);
    p = cwd;
    return 0;
  }
};

class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() { env.cwd = dir.path(); }

  // The script's steps for what follows.
  void script(std::string_view text) { backend.append(text); }
  std::string transcript() const { return backend.transcript_text(); }
  void expect_no_script_errors() const { EXPECT_TRUE(backend.errors().empty()) << transcript(); }
  static std::string field(std::string_view value) {
    return common::pad(value, common::kNameLength);
  }

  support::TempDir dir;
  TestEnv env{environment::default_env()};
  environment::FileLayer files{env};
  environment::ErrorLog log{files};
  environment::System system{env, files};
  environment::Settings settings{env, dir.path() + "/user", dir.path() + "/machine"};
  std::unique_ptr<environment::FontSource> font_source = environment::make_builtin_font_source();
  environment::Fonts fonts{*font_source, settings};
  dialogs::ScriptBackend backend;
  dialogs::Dialogs dlg{backend, env, system, files, settings, fonts, log};
};

// The application object Qt's fonts and printing need, made once for the test program.
inline void ensure_qt_app() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "test_dialogs";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

}  // namespace dialogs_test
