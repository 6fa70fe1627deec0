#include "environment/startup.h"

#include <utility>

#include "common/fixed_text.h"

namespace environment {

Startup::Startup(Env& env, ErrorLog& log, std::string log_folder)
    : env_(env), log_(log), log_folder_(std::move(log_folder)) {}

void Startup::add_start_values(std::function<void()> hook) {
  start_values_.push_back(std::move(hook));
}

int Startup::BAINIT() {
  for (const auto& hook : start_values_) {
    if (hook) hook();
  }

  // Without a folder of the user's for the log, or with one that yields no log name, the run
  // goes on with its lines in memory: a diagnostic is never written to a shared place, and
  // its lack is no reason to convert nothing.
  const std::string folder = log_folder_.empty() ? ErrorLog::default_folder(env_) : log_folder_;
  unwritable_log_folder_.clear();
  if (!folder.empty() && log_.open_in(folder) != kLogOpen) unwritable_log_folder_ = folder;

  // The program has to know the folder it was started from. A program directly in the root
  // folder passes: its folder is the root.
  std::string program;
  if (env_.program_path(program) != 0) program.clear();
  auto slash = program.find_last_of('/');
  bool located = false;
  if (slash == 0) {
    located = true;
  } else if (slash != std::string::npos) {
    located = slash >= 2 && slash <= kMaxProgramFolder;
  }
  if (!located) {
    log_.line("Unable to obtain correct drive / path that");
    log_.line("holds ZET for Windows :");
    log_.line(" ");
    // The whole name field: the name padded to its field length, never cut.
    std::string field = program;
    if (field.size() < common::kNameLength) field.resize(common::kNameLength, ' ');
    log_.line(field);
    return kStartupFailed;
  }
  return kStartupDone;
}

}  // namespace environment
