// The element's capture thread: drives Quorvix_captureImage, takes every finished frame
// out of the camera's ring at once, copies it into a buffer of the element's pool (the
// one copy of the payload), stamps it and queues it for the streaming thread. A frame
// that finds no free buffer is dropped and counted, and the next frame handed on is
// marked as a discontinuity, so the ring never waits for downstream.
#pragma once
#include <gst/gst.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "capi/quorvix.h"

namespace quorvix::gst {

struct CaptureStats {
  uint64_t frames = 0;   // frames handed downstream
  uint64_t bytes = 0;    // their bytes
  uint64_t dropped = 0;  // frames lost: no free buffer, a full ring, or discarded by the camera
  std::array<uint64_t, 256> errors{};  // captureImage failures by code - 0xFF00
};

class CaptureLoop {
 public:
  // owner supplies the clock for timestamps; softTrigger pulses a software trigger for
  // every frame.
  CaptureLoop(QuorvixCamera* camera, GstElement* owner, bool softTrigger);
  ~CaptureLoop();
  CaptureLoop(const CaptureLoop&) = delete;
  CaptureLoop& operator=(const CaptureLoop&) = delete;

  // Starts the board's stream and the thread, which fills buffers from pool.
  Uint32 Start(GstBufferPool* pool);
  // Ends the stream and joins the thread; safe to call more than once.
  void Stop();
  bool running() const { return thread_.joinable(); }

  enum class Next { kFrame, kFlushing, kFailed };
  // Waits for the next frame; kFailed with *code when the capture failed for good.
  Next Pop(GstBuffer** out, Uint32* code);
  // While flushing, Pop returns kFlushing at once.
  void SetFlushing(bool flushing);
  // Drops the frames waiting for the streaming thread (captured while the pipeline was
  // paused): they count as dropped and the next frame handed on is marked as a gap.
  void DropWaiting();

  CaptureStats Stats() const;

 private:
  void Run();
  void Drain(GstClockTime captured);
  void Deliver(const FrameData& frame, GstClockTime captured);
  void Fail(Uint32 code);
  GstClockTime Now() const;

  QuorvixCamera* camera_;
  GstElement* owner_;
  const bool softTrigger_;
  GstBufferPool* pool_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  // Capture-thread state.
  uint64_t completed_ = 0;  // frames the camera reported finished
  uint64_t taken_ = 0;      // frames taken out of the ring
  bool discont_ = false;    // the next frame follows a loss

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<GstBuffer*> queue_;  // bounded by the pool's buffers
  bool flushing_ = false;
  bool gapBeforeNext_ = false;  // set by DropWaiting
  Uint32 failure_ = USB_CAMERA_NO_ERROR;
  CaptureStats stats_;
};

}  // namespace quorvix::gst
