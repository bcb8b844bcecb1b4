#include "run/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <iterator>

#include "run/status_line.h"

namespace run {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

struct sigaction g_previous[std::size(kSignals)];
bool g_installed[std::size(kSignals)];

// Idempotent, so the handler and the destructor may both do it, in any order.
void PutBackDispositions() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (g_installed[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
  }
}

// Async-signal-safe: atomics, sigaction, write and raise only.
void OnSignal(int signal_number) {
  if (signal_number == SIGHUP) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
  int none = 0;
  if (g_caught.compare_exchange_strong(none, signal_number) || signal_number == SIGHUP) return;
  // Asked twice: end now, leaving the terminal clean. The signal raised
  // here is blocked until the handler returns, then meets the disposition
  // found before.
  EraseStatusLineFromSignalHandler();
  PutBackDispositions();
  raise(signal_number);
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
  g_caught.store(0);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kSignals) sigaddset(&action.sa_mask, signal_number);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    g_installed[i] = g_previous[i].sa_handler != SIG_IGN;
    if (g_installed[i]) sigaction(kSignals[i], &action, nullptr);
  }
}

InterruptCatcher::~InterruptCatcher() { PutBackDispositions(); }

int InterruptCatcher::Caught() { return g_caught.load(); }

std::string_view InterruptCatcher::CaughtName() {
  switch (Caught()) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "";
  }
}

}  // namespace run
