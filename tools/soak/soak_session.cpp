/*
 * One plug-in of a virtual board for the soak run. The constructor attaches a board, finds its
 * scan index by serial, opens and starts capture, then launches a capture thread that keeps
 * calling captureImage and a reader thread that drains and checks frames. Both threads stop when
 * stop_ is set, and Stop joins them before ending capture and closing. All counts go into the
 * shared Totals, which outlive every session.
 */
#include "tools/soak/soak_session.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "sim/quorvix_sim.h"

namespace quorvix::soak {
namespace {

uint64_t Nanoseconds(double seconds) { return static_cast<uint64_t>(seconds * 1e9); }

// Index in a scan of the virtual board `board`, or -1.
int ScanIndexOf(int board) {
  // Builds the 16-character serial (prefix plus the board number padded to 10 digits) that is
  // matched against each scan entry.
  char serial[17];
  std::snprintf(serial, sizeof serial, "QVXSIM%010d", board);
  ScanEntry entries[255];
  const Uint32 found = Quorvix_scan(entries);
  for (Uint32 i = 0; i < found; ++i) {
    if (std::memcmp(entries[i].u8Serial, serial, 16) == 0) return entries[i].u8UsbIdx;
  }
  return -1;
}

}  // namespace

Session::Session(int kind, const Geometry& geometry, uint32_t fps, Totals& totals)
    : kind_(kind), geometry_(geometry), totals_(totals) {
  qvxsim_props props = qvxsim_default_props();
  props.width = geometry.width;
  props.height = geometry.height;
  props.pixel_bytes = geometry.pixelBytes;
  props.fps = fps;
  board_ = qvxsim_attach(kind, &props);
  // A failed attach (board_ <= 0) or a board missing from the scan leaves camera_ null, so
  // Running() is false and the run plugs a new board on its next strike.
  const int index = board_ > 0 ? ScanIndexOf(board_) : -1;
  if (index < 0) {
    std::fprintf(stderr, "soak: the virtual board was not found\n");
    return;
  }
  CameraCfg cfg{};
  cfg.u32Width = geometry.width;
  cfg.u32Height = geometry.height;
  cfg.u8PixelBytes = geometry.pixelBytes;
  cfg.u8PixelBits = static_cast<Uint8>(geometry.pixelBytes * 8);
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  cfg.emImageFmtMode = FORMAT_MODE_RAW;
  Uint32 rc = Quorvix_open(&camera_, &cfg, static_cast<Uint32>(index));
  if (rc == USB_CAMERA_NO_ERROR) rc = Quorvix_beginCaptureImage(camera_);
  // Either a failed open or a failed begin lands here; the camera is closed only if open produced
  // one, and the threads are never started.
  if (rc != USB_CAMERA_NO_ERROR) {
    totals_.lifecycleResults.Add(rc);
    if (camera_ != nullptr) CloseCamera();
    camera_ = nullptr;
    return;
  }
  capture_ = std::thread([this] { Capture(); });
  reader_ = std::thread([this] { Read(); });
}

Session::~Session() {
  Stop();
  // Frames of a detached board stay readable until the reset, which also frees them.
  qvxsim_reset();
}

void Session::Stop() {
  // Makes a second Stop, or the destructor after a failed open, a no-op; stop_ must be set before
  // the joins, or both threads would run forever.
  if (camera_ == nullptr) return;
  stop_ = true;
  capture_.join();
  reader_.join();
  if (const Uint32 rc = Quorvix_endCaptureImage(camera_); rc != USB_CAMERA_NO_ERROR)
    totals_.lifecycleResults.Add(rc);
  CloseCamera();
  camera_ = nullptr;
}

void Session::CloseCamera() {
  if (const Uint32 rc = Quorvix_close(camera_); rc != USB_CAMERA_NO_ERROR) {
    totals_.lifecycleResults.Add(rc);
    totals_.closeFailures.fetch_add(1);
  }
}

void Session::Capture() {
  const double start = ThreadCpuSeconds();
  while (!stop_.load(std::memory_order_relaxed)) {
    const Uint32 rc = Quorvix_captureImage(camera_);
    // Codes below 0x100 are not tallied as errors.
    if (rc >= 0x100) {
      totals_.captureResults.Add(rc);
      // After an unplug every call fails at once; do not spin until the session stops.
      if (rc != USB_CAMERA_USB_TIMEOUT_ERROR) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  totals_.captureCpuNs += Nanoseconds(ThreadCpuSeconds() - start);
}

void Session::Read() {
  const double start = ThreadCpuSeconds();
  double checking = 0;
  std::vector<uint8_t> expected(geometry_.FrameBytes());
  // Frames left in the ring when the session stops are read and checked too.
  for (bool last = false; !last;) {
    last = stop_.load();
    FrameData* frame = nullptr;
    while (Quorvix_readImage(camera_, &frame) == USB_CAMERA_NO_ERROR && frame != nullptr) {
      const double before = ThreadCpuSeconds();
      Check(*frame, expected);
      // Check time is measured separately so the report can subtract it from the reader thread's
      // CPU.
      checking += ThreadCpuSeconds() - before;
      // Frees the frame just checked before the next read.
      Quorvix_del(camera_);
    }
    if (!last) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  totals_.readerCpuNs += Nanoseconds(ThreadCpuSeconds() - start);
  totals_.checkCpuNs += Nanoseconds(checking);
}

// The frame must have the configured size and the bytes the board sent as the frame whose
// number is stamped in its first 8 bytes.
void Session::Check(const FrameData& frame, std::vector<uint8_t>& expected) {
  const uint32_t size = frame.stFrameCfg.u32Size;
  totals_.frames.fetch_add(1, std::memory_order_relaxed);
  totals_.bytes.fetch_add(size, std::memory_order_relaxed);
  // A short or long frame counts as corrupted without a content compare; fewer than 8 bytes cannot
  // even hold a frame number.
  if (size != expected.size() || size < 8) {
    totals_.corrupted.fetch_add(1);
    return;
  }
  uint64_t number = 0;
  // The first 8 bytes are little-endian: bytes 05 00 00 00 00 00 00 00 give frame 5.
  for (int i = 7; i >= 0; --i) number = number << 8 | frame.pu8FrameBuf[i];
  const int64_t sent = qvxsim_expected_frame(board_, number, expected.data(), expected.size());
  if (sent != static_cast<int64_t>(size) || std::memcmp(frame.pu8FrameBuf, expected.data(), size) != 0) {
    totals_.corrupted.fetch_add(1);
    return;
  }
  const auto n = static_cast<int64_t>(number);
  // lastNumber_ starts at -1, so a first frame numbered 3 counts frames 0, 1 and 2 as skipped.
  if (n > lastNumber_ + 1) totals_.skipped.fetch_add(static_cast<uint64_t>(n - lastNumber_ - 1));
  if (n <= lastNumber_) totals_.corrupted.fetch_add(1);  // repeated or out of order
  lastNumber_ = n;
}

}  // namespace quorvix::soak
