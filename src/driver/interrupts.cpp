#include "driver/interrupts.h"

#include <atomic>

namespace driver {
namespace {

// The first signal received; written only by the handler, which may touch nothing else. A
// lock-free atomic is safe in a handler and is read by the worker threads of --jobs too.
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_signal(int signal) {
  int none = 0;
  if (g_received.compare_exchange_strong(none, signal)) return;
  if (signal == SIGINT) {
    // The second Ctrl-C: the default action, at once (both calls are async-signal-safe).
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
}

}  // namespace

Interrupts::Interrupts() {
  g_received.store(0);
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) (void)sigaction(kSignals[i], &sa, &old_[i]);  // cannot fail here
}

Interrupts::~Interrupts() {
  for (int i = 0; i < 3; ++i) (void)sigaction(kSignals[i], &old_[i], nullptr);
}

int Interrupts::received() const {
  return g_received.load();
}

std::string_view Interrupts::name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace driver
