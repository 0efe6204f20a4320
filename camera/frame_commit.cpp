// Filling, counting and publishing a frame in the ring's write slot.
#include "camera/frame_commit.h"

#include "camera/raw_enum.h"

namespace quorvix {

WriteSlot CurrentWriteSlot(ZuVuvEvororUvu& cam) {
  const uint32_t w = cam.writeIndex.load(std::memory_order_relaxed) % kRingSlots;
  FrameData& record = cam.ringSlots[w];
  const uint32_t capacity = record.pu8FrameBuf != nullptr ? cam.frameBufCapacity[w] : 0;
  return WriteSlot{&record, record.pu8FrameBuf, capacity};
}

void FillFrameRecord(ZuVuvEvororUvu& cam, uint32_t size) {
  CameraCfg& cfg = CurrentWriteSlot(cam).record->stFrameCfg;
  cfg.u32CameraType = cam.u32CameraType;
  cfg.u16Vid = cam.u16Vid;
  cfg.u32Width = cam.u32Width;
  cfg.u32Height = cam.u32Height;
  cfg.u8PixelBytes = cam.u8PixelBytes;
  cfg.u8PixelBits = cam.u8PixelBits;
  cfg.u32I2cAddr = cam.u32I2cAddr;
  cfg.usbType = static_cast<Uint8>(cam.usbType);
  SetRawEnum(cfg.emI2cMode, RawEnum(cam.emI2cMode));
  SetRawEnum(cfg.emImageFmtMode, RawEnum(cam.emImageFmtMode));
  cfg.u32TransLvl = cam.u32TransLvl;
  cfg.u32Size = size;
}

void PublishFrame(ZuVuvEvororUvu& cam) {
  const uint32_t w = cam.writeIndex.load(std::memory_order_relaxed) % kRingSlots;
  if (cam.ringSlots[w].pu8FrameBuf == nullptr) return;  // nothing to hand a reader
  const uint32_t next = (w + 1) % kRingSlots;
  if (next != cam.readIndex.load(std::memory_order_acquire)) {
    cam.writeIndex.store(next, std::memory_order_release);
  }
}

}  // namespace quorvix
