/*
 * Installs a process-wide handler for SIGINT and SIGTERM that records the first signal in an
 * atomic and puts the earlier dispositions back. The constructor saves each prior disposition in
 * g_previous and skips signals found ignored; the handler and the destructor both restore them
 * through PutBackDispositions. Caught and CaughtName only read the atomic.
 */
#include "commands/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <iterator>

namespace commands {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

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

// Async-signal-safe: an atomic store and sigaction only.
void OnSignal(int signal_number) {
  int none = 0;
  // Exchanging from 0 keeps the first signal's number; a later one leaves it unchanged.
  g_caught.compare_exchange_strong(none, signal_number);
  PutBackDispositions();
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
  // Cleared so a new catcher does not see a signal caught under an earlier one.
  g_caught.store(0);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // System calls the signal interrupts are restarted instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Both signals are blocked while the handler runs, so neither can interrupt it halfway.
  for (int signal_number : kSignals) sigaddset(&action.sa_mask, signal_number);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    // An ignored signal is never installed, so PutBackDispositions leaves it alone.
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
    default:
      return "";
  }
}

}  // namespace commands
