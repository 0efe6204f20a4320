// Filling, counting and publishing a frame: the steps both stream assemblers share.
#pragma once
#include <cstdint>

#include "camera/camera.h"

namespace quorvix {

// The ring slot that frame assembly fills: slot writeIndex, its buffer and how many bytes
// that buffer holds (0 when the slot has no buffer, so nothing is ever copied into it).
struct WriteSlot {
  FrameData* record;
  uint8_t* buffer;
  uint32_t capacity;
};
WriteSlot CurrentWriteSlot(ZuVuvEvororUvu& cam);

// Counts one completed frame. The count saturates at 255: the assembly result is this
// count, and a value of 0x100 or more would read as an error code.
inline void CountFrame(uint8_t& framesDone) {
  if (framesDone != 0xFF) ++framesDone;
}

// Stamps the write slot's record with the camera's configuration and u32Size = size.
void FillFrameRecord(ZuVuvEvororUvu& cam, uint32_t size);

// Advances writeIndex to the next slot (release order, after the slot is complete) unless
// that slot is the reader's; on a full ring the frame stays in the write slot and the next
// frame overwrites it. A slot without a buffer (failed allocation) is never published.
void PublishFrame(ZuVuvEvororUvu& cam);

// Fill, count and publish.
inline void CommitFrame(ZuVuvEvororUvu& cam, uint32_t size, uint8_t& framesDone) {
  FillFrameRecord(cam, size);
  CountFrame(framesDone);
  PublishFrame(cam);
}

}  // namespace quorvix
