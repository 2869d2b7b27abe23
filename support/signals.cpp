/*
 * Keeps, for each signal number, the cleanups to run when it arrives; the handler runs them,
 * restores the action found at installation and raises the signal again for it.
 */
#include "support/signals.h"

#include <signal.h>

#include <array>
#include <cstddef>

namespace support {
namespace {

constexpr int kMostSignals = 65;
constexpr std::size_t kMostCleanups = 8;

struct Registered {
  std::array<void (*)(), kMostCleanups> cleanups{};
  bool installed = false;
  struct sigaction previous {};
};
std::array<Registered, kMostSignals> registered{};

// The signal is blocked while its handler runs, so the one raised at the end is delivered on
// return, to the restored action.
void OnSignal(int signal) {
  Registered& r = registered[static_cast<std::size_t>(signal)];
  for (void (*&cleanup)() : r.cleanups) {
    if (cleanup == nullptr) continue;
    void (*const run)() = cleanup;
    // Emptied before the call, so entering the handler again cannot run it twice.
    cleanup = nullptr;
    run();
  }
  ::sigaction(signal, &r.previous, nullptr);
  ::raise(signal);
}

}  // namespace

void AtSignals(std::initializer_list<int> signals, void (*cleanup)()) {
  for (const int signal : signals) {
    if (signal <= 0 || signal >= kMostSignals) continue;
    Registered& r = registered[static_cast<std::size_t>(signal)];
    bool known = false;
    for (void (*&slot)() : r.cleanups) known = known || slot == cleanup;
    for (void (*&slot)() : r.cleanups) {
      if (known) break;
      if (slot == nullptr) {
        slot = cleanup;
        known = true;
      }
    }
    // Installing twice would save OnSignal as its own previous action, and the raised signal would
    // come back here.
    if (r.installed) continue;
    r.installed = true;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &r.previous);
  }
}

}  // namespace support
