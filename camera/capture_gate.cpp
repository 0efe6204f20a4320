// The entry count and stop flag that let a stopper wait for capture calls to leave.
#include "camera/capture_gate.h"

#include <chrono>
#include <thread>

#include "camera/capture_slots.h"
#include "usb/usb_endpoint.h"

namespace quorvix {

CaptureCall::CaptureCall(ZuVuvEvororUvu& cam) : cam_(cam) {
  // seq_cst on this increment and the flag load below, and on the stopper's flag store and
  // count load: whichever side comes second in the single total order sees the other, so
  // a stopper that reads no call in progress is never followed by an admitted call.
  cam_.captureCalls.fetch_add(1, std::memory_order_seq_cst);
  admitted_ = cam_.captureStopping.load(std::memory_order_seq_cst) == 0;
}

CaptureCall::~CaptureCall() {
  // release: everything the call did to the slots and the ring happens before the
  // stopper's acquire load that sees the count drop.
  cam_.captureCalls.fetch_sub(1, std::memory_order_release);
}

bool StopRequested(const ZuVuvEvororUvu& cam) {
  // relaxed: only a hint to leave early; the entry count is what orders the stopper's
  // release of the slots after the call.
  return cam.captureStopping.load(std::memory_order_relaxed) != 0;
}

bool HaltCaptureCalls(ZuVuvEvororUvu& cam, uint32_t ms) {
  cam.captureStopping.store(1, std::memory_order_seq_cst);  // seq_cst: see CaptureCall
  // Wakes a call that waits on its slot: the abort completes every outstanding transfer.
  if (usb::UsbEndpoint* endpoint = BulkIn(cam)) endpoint->AbortPipe();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The first load is seq_cst (see CaptureCall); acquire on every load pairs with the
  // calls' release decrement.
  if (cam.captureCalls.load(std::memory_order_seq_cst) == 0) return true;
  while (cam.captureCalls.load(std::memory_order_acquire) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void ResumeCaptureCalls(ZuVuvEvororUvu& cam) {
  // release: a call admitted after this sees the circle and ring as the stopper left them.
  cam.captureStopping.store(0, std::memory_order_release);
}

}  // namespace quorvix
