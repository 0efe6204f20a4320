// Faults a test arranges for chosen frames of the stream.
#pragma once
#include <cstdint>
#include <map>

namespace quorvix::sim {

struct FrameFaults {
  bool headerInvalid = false;   // packet stream: header byte 11 non-zero
  bool sequenceSkip = false;    // packet stream: one sequence number left out before the frame
  uint32_t shortBy = 0;         // bytes left off the end (at least one byte stays)
  uint32_t longBy = 0;          // extra bytes after the image
  bool jpegWithoutEnd = false;  // JPEG: end-of-image marker left off
  bool toggleMidFrame = false;  // chunk stream: toggle flips again halfway through

  bool Any() const {
    return headerInvalid || sequenceSkip || shortBy || longBy || jpegWithoutEnd || toggleMidFrame;
  }
};

enum class FaultKind : int {
  kHeaderInvalid = 1,
  kSequenceSkip = 2,
  kSizeShort = 3,
  kSizeLong = 4,
  kJpegWithoutEnd = 5,
  kToggleMidFrame = 6,
};

class FaultTable {
 public:
  // False for an unknown kind.
  bool Add(uint64_t frame, int kind, uint32_t amount) {
    FrameFaults f = For(frame);
    switch (static_cast<FaultKind>(kind)) {
      case FaultKind::kHeaderInvalid: f.headerInvalid = true; break;
      case FaultKind::kSequenceSkip: f.sequenceSkip = true; break;
      case FaultKind::kSizeShort: f.shortBy = amount; break;
      case FaultKind::kSizeLong: f.longBy = amount; break;
      case FaultKind::kJpegWithoutEnd: f.jpegWithoutEnd = true; break;
      case FaultKind::kToggleMidFrame: f.toggleMidFrame = true; break;
      default: return false;
    }
    faults_[frame] = f;
    return true;
  }
  FrameFaults For(uint64_t frame) const {
    auto it = faults_.find(frame);
    return it == faults_.end() ? FrameFaults{} : it->second;
  }
  void Clear() { faults_.clear(); }

 private:
  std::map<uint64_t, FrameFaults> faults_;
};

}  // namespace quorvix::sim
