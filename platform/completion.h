// Completion record of an overlapped driver request: carries the caller's event and,
// once the request is done, its outcome. A backend completes it exactly once per request.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/event.h"
#include "platform/last_error.h"

namespace quorvix::platform {

struct CompletionRecord {
  Event* event = nullptr;                       // signalled when the request completes
  std::atomic<uint32_t> status{kErrorSuccess};  // kErrorIoPending while in flight, then 0 or an error
  std::atomic<uint32_t> bytes{0};               // bytes returned by the completed request
  void* backendData = nullptr;                  // owned by the backend that serves the request

  // Marks the request as in flight; called by the transport before issuing it.
  void MarkPending() {
    if (event != nullptr) event->Reset();  // a stale signal must not end the next wait
    bytes.store(0, std::memory_order_relaxed);
    status.store(kErrorIoPending, std::memory_order_release);
  }
  // Publishes the outcome and signals the event. The waiter may release the record and
  // its event as soon as it sees the outcome, so the record is not touched after the
  // status store, and the event only under its own lock.
  void Complete(uint32_t error, uint32_t byteCount) {
    Event* const signal = event;
    auto publish = [&] {
      bytes.store(byteCount, std::memory_order_relaxed);
      status.store(error, std::memory_order_release);
    };
    if (signal != nullptr) signal->SetAfter(publish);
    else publish();
  }
  bool IsPending() const { return status.load(std::memory_order_acquire) == kErrorIoPending; }
};

// Reads the outcome without waiting: true when the request succeeded. A request still in
// flight answers false with last error kErrorIoIncomplete; a failed one with its error.
bool GetCompletionResult(const CompletionRecord& record, uint32_t* bytes);

}  // namespace quorvix::platform
