#include <chrono>

#include "platform/event.h"

namespace quorvix::platform {

Event::Event() = default;

Event::~Event() { std::lock_guard<std::mutex> lock(mutex_); }

// Publishes and notifies while holding the lock: a waiter that sees the signal may
// destroy the event at once (an event on its stack, a transfer slot being released), so
// the signalling thread must be done with the condition variable before the waiter can
// get the lock back.
void Event::SignalAfter(void (*publish)(void*), void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  publish(context);
  signalled_ = true;
  cv_.notify_one();
}

void Event::Set() { SetAfter([] {}); }

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

WaitResult Event::Wait(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ms == kInfinite) {
    cv_.wait(lock, [this] { return signalled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; })) {
    return WaitResult::TimedOut;
  }
  signalled_ = false;
  return WaitResult::Signalled;
}

}  // namespace quorvix::platform
