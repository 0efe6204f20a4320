// Frames of the board's stream. The images are rendered (and, for JPEG, encoded) once
// per phase of the moving pattern and kept; frame n is the image of phase n mod phases,
// with n stamped into its first 8 bytes (not in JPEG frames) and its faults applied.
// Sending a frame then costs one copy per byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/board_faults.h"
#include "sim/board_identity.h"

namespace quorvix::sim {

// Frames are bounded so that a board never needs more memory than a test machine has.
inline constexpr uint64_t kMaxFrameBytes = 256ull << 20;

struct FramePlan {
  uint64_t number = 0;
  std::shared_ptr<const std::vector<uint8_t>> image;
  uint32_t imageBytes = 0;  // bytes taken from image
  uint32_t size = 0;        // bytes sent; beyond imageBytes a filler (size-long fault)
  bool stamped = false;     // first bytes replaced by the frame number, little-endian
  FrameFaults faults;
  uint64_t timestamp = 0;   // device timestamp, set when the frame starts

  // Copies bytes [offset, offset + length) of the frame as sent; the range must lie
  // within size.
  void CopyOut(uint32_t offset, uint8_t* dst, uint32_t length) const;
};

class FrameSource {
 public:
  explicit FrameSource(const BoardProperties& board);

  // The plan of frame `number` with faults; renders its image on first use. Thread-safe.
  FramePlan Plan(uint64_t number, const FrameFaults& faults);
  uint32_t phases() const { return phases_; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> Image(uint32_t phase);

  BoardProperties board_;
  uint32_t phases_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<const std::vector<uint8_t>>> images_;
};

}  // namespace quorvix::sim
