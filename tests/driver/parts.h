#pragma once
// What a Driver of the search and report tests is made with: the test's Env, file layer and
// system services, a report output whose viewer and printout answer as the test chooses, and
// the run's other parts, made over the test's folder; the search and report routines never
// reach the latter.

#include <functional>
#include <memory>
#include <string>

#include "dialogs/backends/script.h"
#include "dialogs/dialogs.h"
#include "driver/driver.h"
#include "environment/error_log.h"
#include "environment/file_layer.h"
#include "environment/fonts.h"
#include "environment/settings.h"
#include "environment/startup.h"
#include "environment/system.h"
#include "triangulation/store.h"

namespace driver_test {

// The viewer and the printout of a test: each answers what the test's function answers.
class TestOutput final : public driver::ReportOutput {
 public:
  std::function<int(const std::string& work, driver::ReportSettings& settings)> viewer;
  std::function<int(const std::string& work)> printer;

  int show_viewer(const std::string& work, driver::ReportSettings& settings) override {
    return viewer(work, settings);
  }
  int print(const std::string& work, const driver::ReportSettings&) override {
    return printer(work);
  }
};

class DriverParts {
 public:
  DriverParts(environment::Env& env, environment::FileLayer& files, environment::System& sys,
              const std::string& folder)
      : env_(env),
        files_(files),
        sys_(sys),
        log_(files),
        settings_(env, folder + "/user", folder + "/machine"),
        fonts_(*font_source_, settings_),
        dialogs_(backend_, env, sys, files, settings_, fonts_, log_),
        tri_(files, log_, sys),
        startup_(env, log_, folder + "/log") {}

  TestOutput output;

  driver::RunParts run() {
    return driver::RunParts{.env = env_,
                            .files = files_,
                            .sys = sys_,
                            .fonts = fonts_,
                            .startup = startup_,
                            .settings = settings_,
                            .tri = tri_,
                            .dlg = dialogs_,
                            .output = output,
                            .BATO33 = [](std::string_view, int) { return 0; }};
  }

 private:
  environment::Env& env_;
  environment::FileLayer& files_;
  environment::System& sys_;
  environment::ErrorLog log_;
  environment::Settings settings_;
  std::unique_ptr<environment::FontSource> font_source_ = environment::make_builtin_font_source();
  environment::Fonts fonts_;
  dialogs::ScriptBackend backend_;
  dialogs::Dialogs dialogs_;
  triangulation::TriangleStore tri_;
  environment::Startup startup_;
};

}  // namespace driver_test
