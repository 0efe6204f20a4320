/*
 * Runs the capture on a thread of its own. Run calls Quorvix_captureImage, Drain empties the
 * camera's ring through Deliver, and Deliver copies each frame into a pool buffer and queues it;
 * Pop hands the queued buffers to the streaming thread. mutex_ guards the queue, the flushing and
 * failure state and the statistics that both threads share. completed_, taken_ and discont_ belong
 * to the capture thread alone. Start must come before Pop, and Stop joins the thread before the
 * destructor frees the queued buffers and the pool.
 */
#include "gst/capture_loop.h"

namespace quorvix::gst {
namespace {

// Failures that cost a frame or a wait but leave the stream running.
bool Transient(Uint32 code) {
  // Any code not listed here ends the stream through Fail.
  switch (code) {
    case USB_CAMERA_USB_TIMEOUT_ERROR:    // nothing arrived in time (also: no trigger yet)
    case USB_CAMERA_DATA_OVERFLOW_ERROR:
    case USB_CAMERA_DATA_LACK_ERROR:      // JPEG markers missing: frame discarded
    case USB_CAMERA_DATA_LEN_ERROR:       // wrong size: frame discarded
    case USB_CAMERA_FRAME_INDEX_ERROR:    // the board skipped a frame
      return true;
    default:
      return false;
  }
}

// Board frame times count 100 ns units.
constexpr GstClockTime kBoardTick = 100;

GstCaps* BoardTimeCaps() {
  // Built once on first use and kept for the life of the process; the meta of every buffer shares
  // it.
  static GstCaps* caps = gst_caps_new_empty_simple("timestamp/x-quorvix-board");
  return caps;
}

}  // namespace

CaptureLoop::CaptureLoop(QuorvixCamera* camera, GstElement* owner, bool softTrigger)
    : camera_(camera), owner_(owner), softTrigger_(softTrigger) {}

// Stop comes first, so the thread no longer touches the queue or the pool while they are released.
CaptureLoop::~CaptureLoop() {
  Stop();
  for (GstBuffer* b : queue_) gst_buffer_unref(b);
  if (pool_ != nullptr) gst_object_unref(pool_);
}

Uint32 CaptureLoop::Start(GstBufferPool* pool) {
  const Uint32 rc = Quorvix_beginCaptureImage(camera_);
  if (rc != USB_CAMERA_NO_ERROR) return rc;
  pool_ = GST_BUFFER_POOL(gst_object_ref(pool));
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
  return USB_CAMERA_NO_ERROR;
}

// A loop that was never started, or is already stopped, has no joinable thread, so repeated calls
// return at once. Flushing is set after the join so that a Pop still waiting returns kFlushing,
// because no frame or failure can arrive after that.
void CaptureLoop::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // Ending the capture makes a captureImage in progress return at once.
  Quorvix_endCaptureImage(camera_);
  thread_.join();
  SetFlushing(true);
}

// Running time: clock time minus base time, clamped at zero, or none when the element has no
// clock. A clock at 5.2 s and a base of 5.0 s give 0.2 s.
GstClockTime CaptureLoop::Now() const {
  GstClock* clock = gst_element_get_clock(owner_);
  if (clock == nullptr) return GST_CLOCK_TIME_NONE;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(owner_);
  return now >= base ? now - base : 0;
}

void CaptureLoop::Run() {
  // True while a soft trigger is out and its frame has not arrived, so each frame gets exactly one
  // pulse.
  bool triggered = false;
  while (!stopping_) {
    if (softTrigger_ && !triggered) {
      const Uint32 rc = Quorvix_softTrigger(camera_);
      if (rc != USB_CAMERA_NO_ERROR) return Fail(rc);
      triggered = true;
    }
    const Uint32 rc = Quorvix_captureImage(camera_);
    if (stopping_) break;
    // A result below 0x100 is a count of finished frames. A 0 means none yet, and the loop calls
    // again without a new pulse.
    if (rc < 0x100) {
      completed_ += rc;
      if (rc > 0) {
        Drain(Now());
        triggered = false;
      }
      continue;
    }
    if (!Transient(rc)) return Fail(rc);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Indexed by the low byte, so 0xFF20 lands in errors[0x20].
      stats_.errors[rc & 0xFF]++;
      if (rc != USB_CAMERA_USB_TIMEOUT_ERROR) stats_.dropped++;
    }
    if (rc != USB_CAMERA_USB_TIMEOUT_ERROR) discont_ = true;
    // A failing call does not count the frames it finished; they are taken all the same.
    Drain(Now());
    // Keeps the two counts in step. If completed is 5 and taken is 7, completed becomes 7, so
    // later losses are measured from there.
    if (completed_ < taken_) completed_ = taken_;
    triggered = false;
  }
}

void CaptureLoop::Drain(GstClockTime captured) {
  FrameData* frame = nullptr;
  while (Quorvix_readImage(camera_, &frame) == USB_CAMERA_NO_ERROR && frame != nullptr) {
    Deliver(*frame, captured);
    Quorvix_del(camera_);
    taken_++;
  }
  // The ring is empty now: whatever was finished and not taken was overwritten in a
  // full ring.
  if (completed_ > taken_) {
    // With completed at 10 and taken at 8, two frames count as dropped.
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.dropped += completed_ - taken_;
    discont_ = true;
    taken_ = completed_;
  }
}

void CaptureLoop::Deliver(const FrameData& frame, GstClockTime captured) {
  const gsize size = frame.stFrameCfg.u32Size;
  GstBuffer* buffer = nullptr;
  GstBufferPoolAcquireParams params{};
  // Never waits for a free buffer, so the ring keeps being emptied even when downstream is slow.
  params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
  if (gst_buffer_pool_acquire_buffer(pool_, &buffer, &params) != GST_FLOW_OK) buffer = nullptr;
  if (buffer != nullptr && gst_buffer_get_size(buffer) < size) {
    gst_buffer_unref(buffer);  // a frame longer than its format allows (force read)
    buffer = nullptr;
  }
  if (buffer == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.dropped++;
    discont_ = true;
    return;
  }
  gst_buffer_fill(buffer, 0, frame.pu8FrameBuf, size);
  gst_buffer_set_size(buffer, static_cast<gssize>(size));
  GST_BUFFER_PTS(buffer) = captured;
  GST_BUFFER_DTS(buffer) = captured;
  // The frame's sequence number. Drain bumps taken_ after this, so the first frame gets 0.
  GST_BUFFER_OFFSET(buffer) = taken_;
  if (frame.u64Time != 0) {
    // Board ticks become nanoseconds: 12345 ticks give 1234500 ns. A board time of zero adds no
    // meta.
    gst_buffer_add_reference_timestamp_meta(buffer, BoardTimeCaps(), frame.u64Time * kBoardTick,
                                            GST_CLOCK_TIME_NONE);
  }
  if (discont_) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    discont_ = false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(buffer);
  ready_.notify_one();
}

void CaptureLoop::Fail(Uint32 code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (code >= 0xFF00) stats_.errors[code & 0xFF]++;
  failure_ = code;
  ready_.notify_all();
}

// Flushing wins over queued frames, and queued frames win over a failure, so frames captured
// before a failure are still handed on. The caller owns the buffer returned.
CaptureLoop::Next CaptureLoop::Pop(GstBuffer** out, Uint32* code) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [&] { return flushing_ || !queue_.empty() || failure_ != 0; });
  if (flushing_) return Next::kFlushing;
  if (!queue_.empty()) {
    *out = queue_.front();
    queue_.pop_front();
    if (gapBeforeNext_) {
      GST_BUFFER_FLAG_SET(*out, GST_BUFFER_FLAG_DISCONT);  // the pool's buffer, ours alone
      gapBeforeNext_ = false;
    }
    stats_.frames++;
    stats_.bytes += gst_buffer_get_size(*out);
    return Next::kFrame;
  }
  *code = failure_;
  return Next::kFailed;
}

void CaptureLoop::SetFlushing(bool flushing) {
  std::lock_guard<std::mutex> lock(mutex_);
  flushing_ = flushing;
  ready_.notify_all();
}

void CaptureLoop::DropWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return;
  stats_.dropped += queue_.size();
  for (GstBuffer* b : queue_) gst_buffer_unref(b);
  queue_.clear();
  gapBeforeNext_ = true;
}

CaptureStats CaptureLoop::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

}  // namespace quorvix::gst
