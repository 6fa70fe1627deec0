#pragma once
// Start-up defaults: run once before the request window is built and before any survey is
// touched. The constants are compile-time (common/constants.h) and the channel numbers fixed
// (environment/channels.h); every subsystem sets its own start values in its constructor and
// its set_start_values(), and the program registers those here so that they run in its order.

#include <functional>
#include <string>
#include <vector>

#include "environment/env.h"
#include "environment/error_log.h"

namespace environment {

// Results of Startup::BAINIT.
inline constexpr int kStartupDone = 0;
inline constexpr int kStartupFailed = 1;  // the program must end

class Startup {
 public:
  // log_folder: where the error log is opened; empty for ErrorLog::default_folder(env).
  Startup(Env& env, ErrorLog& log, std::string log_folder = {});
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;

  // Start values of one subsystem; BAINIT runs them in the order they were added.
  void add_start_values(std::function<void()> hook);

  // kStartupDone when everything is set up; kStartupFailed when the program's folder cannot be
  // established. When there is no folder for the log at all (ErrorLog::default_folder is
  // empty), or no log can be opened in it (a folder that cannot be made or written), the run
  // goes on with the log's lines in memory only: a diagnostic that cannot be kept is no reason
  // to convert nothing. unwritable_log_folder() then names the folder, for the one word the
  // program says about it.
  [[nodiscard]] int BAINIT();

  // The folder in which BAINIT could not open the error log; empty when it could, or when
  // there was none to try.
  const std::string& unwritable_log_folder() const { return unwritable_log_folder_; }

  // Longest folder part of the program's file name that passes the location check.
  static constexpr std::size_t kMaxProgramFolder = 200;

 private:
  Env& env_;
  ErrorLog& log_;
  std::string log_folder_;
  std::string unwritable_log_folder_;
  std::vector<std::function<void()>> start_values_;
};

}  // namespace environment
