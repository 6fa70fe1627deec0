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
#include "support/temp_dir.h"

namespace dialogs_test {

// The real file system, with a current folder of the test's choosing and a file-system kind
// that can be overridden for one folder.
class TestEnv final : public environment::Env {
 public:
  explicit TestEnv(environment::Env& base) : base_(base) {}
  std::string cwd;
  std::string cd_rom_folder;  // paths under it report a CD-ROM

  int open(const std::string& p, environment::OpenMode m, int& fd) override {
    return base_.open(p, m, fd);
  }
  int pread(int fd, void* b, std::size_t n, std::uint64_t o, std::size_t& got) override {
    return base_.pread(fd, b, n, o, got);
  }
  int pwrite(int fd, const void* b, std::size_t n, std::uint64_t o) override {
    return base_.pwrite(fd, b, n, o);
  }
  int append(int fd, const void* b, std::size_t n) override { return base_.append(fd, b, n); }
  int sync(int fd) override { return base_.sync(fd); }
  int close(int fd) override { return base_.close(fd); }
  int try_lock(int fd) override { return base_.try_lock(fd); }
  int size(int fd, std::uint64_t& bytes) override { return base_.size(fd, bytes); }
  int rename(const std::string& a, const std::string& b) override { return base_.rename(a, b); }
  int remove(const std::string& p) override { return base_.remove(p); }
  int make_dir(const std::string& p) override { return base_.make_dir(p); }
  int remove_dir(const std::string& p) override { return base_.remove_dir(p); }
  int sync_dir(const std::string& p) override { return base_.sync_dir(p); }
  int stat(const std::string& p, environment::FileInfo& i) override { return base_.stat(p, i); }
  int list_dir(const std::string& p, std::vector<environment::DirEntry>& e) override {
    return base_.list_dir(p, e);
  }
  int set_writable(const std::string& p, bool w) override { return base_.set_writable(p, w); }
  int set_mode(const std::string& p, unsigned m) override { return base_.set_mode(p, m); }
  int free_space(const std::string& p, std::uint64_t& b) override { return base_.free_space(p, b); }
  environment::FsKind fs_kind(const std::string& p) override {
    if (!cd_rom_folder.empty() && p.compare(0, cd_rom_folder.size(), cd_rom_folder) == 0) {
      return environment::FsKind::kCdRom;
    }
    return base_.fs_kind(p);
  }
  int real_path(const std::string& p, std::string& r) override { return base_.real_path(p, r); }
  int enter_dir(const std::string& p) override { return base_.enter_dir(p); }
  int current_dir(std::string& p) override {
    if (cwd.empty()) return base_.current_dir(p);
    p = cwd;
    return 0;
  }
  int program_path(std::string& p) override { return base_.program_path(p); }
  std::string get_env(const std::string& n) override { return base_.get_env(n); }
  std::time_t now() override { return base_.now(); }
  void local_time(std::time_t t, std::tm& out) override { base_.local_time(t, out); }

 private:
  environment::Env& base_;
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
