#pragma once
// Interrupts of a command run: SIGINT, SIGTERM and SIGHUP stop the run between surveys, never
// inside one. The survey in hand goes on to the end of its own transaction; the run then writes
// its report with a line saying it was interrupted, prints its summary and ends with 128 plus
// the signal's number (130, 143, 129), as a shell expects of a program a signal stopped.
//
// A second SIGINT stops the program at once (the default action): a person pressing Ctrl-C
// twice means it. Every survey still stays whole, since a conversion is a transaction that a
// later run completes or discards; only the lock and the staging folder of the survey in hand
// may then stay until that next run.
//
// The handler only records the first signal in a flag (the one thing a handler may safely do);
// the run asks for it between surveys, and each job before it takes a survey. Handlers restart
// interrupted calls, so that no read or write of a conversion fails for a signal.

#include <csignal>
#include <string_view>

namespace driver {

class Interrupts {
 public:
  Interrupts();   // installs the handlers
  ~Interrupts();  // puts back the dispositions it found
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // 0, or the first of the signals received since the handlers were installed.
  [[nodiscard]] int received() const;
  // "SIGINT", "SIGTERM" or "SIGHUP".
  [[nodiscard]] static std::string_view name(int signal);
  // The exit status of a run the signal stopped.
  [[nodiscard]] static int exit_status(int signal) { return 128 + signal; }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction old_[3] = {};
};

}  // namespace driver
