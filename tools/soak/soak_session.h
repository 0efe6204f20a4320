// One plug-in of a virtual board: the board, the camera opened on it, a capture thread and
// a reader thread that checks every frame byte for byte against what the board sent.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "capi/quorvix.h"
#include "tools/soak/soak_meters.h"

namespace quorvix::soak {

struct Geometry {
  uint32_t width = 1280;
  uint32_t height = 720;
  uint8_t pixelBytes = 2;
  uint64_t FrameBytes() const { return uint64_t{width} * height * pixelBytes; }
};

// Totals over every session of a run; the threads add to them as they go.
struct Totals {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> corrupted{0};  // delivered frames that differ from the board's
  std::atomic<uint64_t> skipped{0};    // frame numbers never delivered (faults, full ring)
  CodeTally captureResults;            // error results of captureImage
  CodeTally lifecycleResults;          // failures of open, begin, end and close
  // Closes that failed. Opens may fail after an unplug; a close must not, whatever came before.
  std::atomic<uint64_t> closeFailures{0};
  // CPU seconds of the capture and reader threads, and the reader's share spent checking.
  std::atomic<uint64_t> captureCpuNs{0};
  std::atomic<uint64_t> readerCpuNs{0};
  std::atomic<uint64_t> checkCpuNs{0};
};

class Session {
 public:
  // Plugs in a board of `kind` (QVXSIM_KIND_*), opens it and starts both threads.
  Session(int kind, const Geometry& geometry, uint32_t fps, Totals& totals);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Running() const { return camera_ != nullptr; }
  int board() const { return board_; }
  int kind() const { return kind_; }
  // Stops both threads, ends the capture and closes the camera (once).
  void Stop();

 private:
  void CloseCamera();
  void Capture();
  void Read();
  void Check(const FrameData& frame, std::vector<uint8_t>& expected);

  const int kind_;
  const Geometry geometry_;
  Totals& totals_;
  int board_ = 0;
  QuorvixCamera* camera_ = nullptr;
  std::atomic<bool> stop_{false};
  int64_t lastNumber_ = -1;
  std::thread capture_, reader_;
};

}  // namespace quorvix::soak
