#include <windows.h>

#include "platform/event.h"

namespace quorvix::platform {

static_assert(kInfinite == INFINITE);

Event::Event() : handle_(CreateEventW(nullptr, /*bManualReset=*/FALSE, /*bInitialState=*/FALSE, nullptr)) {}

// A waiter that saw what SignalAfter published may be here before SetEvent returned:
// the handle is closed only once every signaller has let go of it. The window is one
// SetEvent call, so yielding is enough.
Event::~Event() {
  while (signalling_.load(std::memory_order_acquire) != 0) SwitchToThread();
  if (handle_ != nullptr) CloseHandle(handle_);
}

// The count goes up before publish and down after SetEvent, with nothing of the event
// touched after that: whoever observes the published state also sees the count until
// the signaller is done.
void Event::SignalAfter(void (*publish)(void*), void* context) {
  signalling_.fetch_add(1, std::memory_order_acq_rel);
  publish(context);
  SetEvent(handle_);
  signalling_.fetch_sub(1, std::memory_order_release);
}

void Event::Set() { SetAfter([] {}); }

void Event::Reset() { ResetEvent(handle_); }

WaitResult Event::Wait(uint32_t ms) {
  if (handle_ == nullptr) return WaitResult::Failed;
  switch (WaitForSingleObject(handle_, ms)) {
    case WAIT_OBJECT_0: return WaitResult::Signalled;
    case WAIT_TIMEOUT: return WaitResult::TimedOut;
    default: return WaitResult::Failed;
  }
}

}  // namespace quorvix::platform
