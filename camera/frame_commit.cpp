// Filling, counting and publishing a frame in the ring's write slot.
#include "camera/frame_commit.h"


namespace quorvix {

WriteSlot CurrentWriteSlot(ZuVuvEvororUvu& cam) {
  // relaxed: assembly's own index, written only by this thread.
  const uint32_t w = cam.writeIndex.load(std::memory_order_relaxed) % kRingSlots;
  FrameData& record = cam.ringSlots[w];
  const uint32_t capacity = record.pu8FrameBuf != nullptr ? cam.frameBufCapacity[w] : 0;
  return WriteSlot{&record, record.pu8FrameBuf, capacity};
}

void FillFrameRecord(ZuVuvEvororUvu& cam, uint32_t size) {
  // The frame carries the camera's configuration as getSensorCfg reports it, plus its size.
  CameraCfg& cfg = CurrentWriteSlot(cam).record->stFrameCfg;
  cam.getSensorCfg(&cfg);
  cfg.u32Size = size;
}

void PublishFrame(ZuVuvEvororUvu& cam) {
  const uint32_t w = cam.writeIndex.load(std::memory_order_relaxed) % kRingSlots;  // own index
  if (cam.ringSlots[w].pu8FrameBuf == nullptr) return;  // nothing to hand a reader
  const uint32_t next = (w + 1) % kRingSlots;
  // readIndex acquire: pairs with del's release, so the reader is done with the slot that
  // assembly fills next. writeIndex release: the frame's record and bytes are complete
  // before a reader's acquire load sees the new index.
  if (next != cam.readIndex.load(std::memory_order_acquire)) {
    cam.writeIndex.store(next, std::memory_order_release);
  }
}

}  // namespace quorvix
