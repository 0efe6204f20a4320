/*
 * Keeps one process-wide flag that the SIGINT/SIGTERM handler sets and the capture loop polls;
 * CatchInterrupt clears it, so a signal from an earlier capture does not end the next.
 */
#include "tools/quorvix/interrupt.h"

#include <signal.h>

#include <atomic>

namespace quorvix::tool {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Only an atomic store, which a signal handler may do.
void OnSignal(int) { interrupted.store(true, std::memory_order_relaxed); }

}  // namespace

void CatchInterrupt() {
  interrupted.store(false);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return interrupted.load(std::memory_order_relaxed); }

}  // namespace quorvix::tool
