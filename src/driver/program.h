#pragma once
// The program: every subsystem made once, in the order they build on each other, each handed
// the references it needs (no subsystem finds another by itself); then the run.
//
// Program::main turns the command line into a run:
//   zetvupdt SURVEY          converts SURVEY (base name: folder and name without ".SRV")
//                            silently; exit status 0 when the chain's result is 0 to 3
//                            (converted, or nothing to convert), 1 otherwise
//   zetvupdt --script FILE   the request window loop, every window answered by the script;
//                            what the windows showed is printed on standard output
//   zetvupdt                 the request window loop on the desktop
// A survey argument holding two or more double quotes names the text between the first and
// the last of them; with one quote or none it names the survey as it stands (the shell has
// already removed the quotes of a quoted argument).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "driver/viewer.h"

namespace dialogs {
class Backend;
class Dialogs;
class ScriptBackend;
}  // namespace dialogs
namespace environment {
class Env;
class FileLayer;
class ErrorLog;
class System;
class Startup;
class Settings;
class Fonts;
class FontSource;
}  // namespace environment
namespace surveydb {
class SurveyDb;
}
namespace triangulation {
class TriangleStore;
}
namespace conversion {
class Converter;
}
namespace examination {
class StagedExamination;
}

namespace driver {

// Exit statuses besides those of the run (kExitOk, kExitFailed).
inline constexpr int kExitUsage = 2;         // a command line, script or display it cannot use
inline constexpr int kExitScriptErrors = 3;  // the script did not fit the windows shown

// What a run is made with; what is not given is the program's own.
struct ProgramSetup {
  environment::Env* env = nullptr;                 // nullptr: the operating system
  dialogs::Backend* backend = nullptr;             // nullptr: windows answered as closed
  environment::FontSource* font_source = nullptr;  // nullptr: the built-in fixed-pitch face
  std::string user_settings;                       // both empty: the settings folders of
  std::string machine_settings;                    //   the environment (XDG)
  std::string log_folder;                          // empty: the error log's default folder
  ConversionChain conversion;                      // nullptr: the conversion chain
};

class Program {
 public:
  explicit Program(const ProgramSetup& setup = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The run for the first command-line item (blank: the request window loop); the exit status.
  [[nodiscard]] int run(std::string_view ITEM);

  // The command line to a run with the backend it asks for; the exit status.
  [[nodiscard]] static int main(int& argc, char** argv);

  Driver& driver() { return *driver_; }
  dialogs::Dialogs& dialogs() { return *dialogs_; }
  environment::Fonts& fonts() { return *fonts_; }
  environment::ErrorLog& log() { return *log_; }
  triangulation::TriangleStore& triangles() { return *tri_; }
  conversion::Converter& converter() { return *converter_; }
  // What the check of the last survey converted found wrong in its converted files.
  const std::vector<std::string>& check_problems() const;

 private:
  std::unique_ptr<environment::Env> own_env_;
  environment::Env& env_;
  std::unique_ptr<environment::FileLayer> files_;
  std::unique_ptr<environment::ErrorLog> log_;
  std::unique_ptr<environment::System> system_;
  std::unique_ptr<environment::Settings> settings_;
  std::unique_ptr<dialogs::ScriptBackend> own_backend_;
  std::unique_ptr<environment::FontSource> own_font_source_;
  std::unique_ptr<environment::Fonts> fonts_;
  std::unique_ptr<dialogs::Dialogs> dialogs_;
  std::unique_ptr<surveydb::SurveyDb> db_;
  std::unique_ptr<triangulation::TriangleStore> tri_;
  std::unique_ptr<examination::StagedExamination> staged_check_;
  std::unique_ptr<conversion::Converter> converter_;
  std::unique_ptr<environment::Startup> startup_;
  std::unique_ptr<ReportViewer> viewer_;
  std::unique_ptr<Driver> driver_;
};

}  // namespace driver
