// Stopping a capture from any thread. Every call that drives the transfer circle
// (beginCaptureImage, captureImage, getSingleFrame) enters through a CaptureCall; a
// stopper (endCaptureImage, close) raises the stop flag, aborts the pipe so that a call
// waiting on its slot wakes at once, and waits until every call in progress has left
// before it touches the slots. A call that finds the flag raised returns at once.
#pragma once
#include <cstdint>

#include "camera/camera.h"

namespace quorvix {

class CaptureCall {
 public:
  explicit CaptureCall(ZuVuvEvororUvu& cam);
  ~CaptureCall();
  CaptureCall(const CaptureCall&) = delete;
  CaptureCall& operator=(const CaptureCall&) = delete;

  // False when a stopper had raised its flag: the call must return without touching
  // the circle or the ring.
  bool Admitted() const { return admitted_; }

 private:
  ZuVuvEvororUvu& cam_;
  bool admitted_;
};

// True once a stopper has raised its flag; a call in progress then leaves promptly.
bool StopRequested(const ZuVuvEvororUvu& cam);

// Raises the stop flag, aborts the bulk-in pipe and waits up to ms for the calls in
// progress to leave. True when none is left; false when one is still inside (then
// nothing it may use must be released).
bool HaltCaptureCalls(ZuVuvEvororUvu& cam, uint32_t ms);

// Lowers the stop flag again once the stopper is done.
void ResumeCaptureCalls(ZuVuvEvororUvu& cam);

// Longest a stopper waits for a call to leave: a call waits at most one transfer time-out
// for its slot, plus one control transfer of the clock exchange with its own time-out.
inline constexpr uint32_t kCaptureDrainMs = 15000;

}  // namespace quorvix
