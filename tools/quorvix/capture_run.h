// A running capture as capture and stream drive it: this thread calls captureImage, a
// reader thread takes the frames out of the ring and hands each to a sink. A live status
// line goes to standard error; the figures come back for the summary.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "capi/quorvix.h"

namespace quorvix::tool {

struct CaptureLimits {
  std::optional<uint64_t> frames;  // stop after this many frames were read
  std::optional<double> seconds;   // stop after this long
  uint32_t timeoutMs = 5000;       // fail when no frame arrives for this long
};

struct CaptureFigures {
  uint64_t frames = 0;     // frames read from the ring
  uint64_t bytes = 0;      // their bytes
  uint64_t completed = 0;  // frames assembled (captureImage's counts)
  uint64_t dropped = 0;    // assembled but neither read nor waiting at the end
  std::map<uint32_t, uint64_t> errors;  // result code -> times captureImage returned it
  double seconds = 0;
  bool interrupted = false;

  // "12.3 fps", ... in one line: frames, fps, MB/s, dropped, errors by name.
  std::string Line() const;
};

// Takes a frame on the reader thread; throws ToolError to end the capture with a failure.
using FrameSink = std::function<void(const FrameData& frame, uint64_t n)>;

// Runs the capture until a limit, Ctrl-C or a failure, ends it and returns the figures.
// A failure (time-out, sink error) is reported through *failure with the capture ended.
CaptureFigures RunCapture(QuorvixCamera* camera, const CaptureLimits& limits, const FrameSink& sink,
                          std::string* failure);

}  // namespace quorvix::tool
