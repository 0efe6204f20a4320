// The six-slot frame ring: a single-producer single-consumer queue. Frame assembly owns
// writeIndex and the slot it points at; the reader owns readIndex. Each side publishes
// its index with release order and reads the other's with acquire order, so a slot's
// record and bytes are complete before the reader sees it, and assembly never refills a
// slot the reader has not released.
#include "camera/camera.h"
#include "camera/frame_buffers.h"
#include "camera/frame_size.h"
#include "camera/raw_enum.h"

namespace quorvix {
namespace {

uint32_t NextSlot(uint32_t slot) { return slot + 1 == kRingSlots ? 0 : slot + 1; }

}  // namespace

// Sizes the six buffers for the current configuration. A reader may still hold a frame
// from readImage when setCamCfg calls this during a capture, so no buffer is freed here:
// a slot keeps its buffer when that is already large enough for the new size, and a
// buffer that is too small is put on the retired list, freed at close or destruction.
// Each slot's capacity therefore only grows, which also bounds what the list can hold.
Uint32 ZuVuvEvororUvu::allocFrameRing() {
  // Emptied by moving the reader to the write slot rather than both to 0: a del racing
  // with this then fails its exchange instead of leaving the ring looking full.
  flush();
  frameBytes = 0;

  uint32_t size = 0;
  if (ExpectedFrameSize(RawEnum(emImageFmtMode), u32Width, u32Height, u8PixelBytes,
                        &size)) {
    expectedFrameSize = size;
  }
  const uint32_t bytes = FrameBufferBytes(expectedFrameSize, bufAlign);

  for (uint32_t slot = 0; slot < kRingSlots; ++slot) {
    FrameData& record = ringSlots[slot];
    if (record.pu8FrameBuf != nullptr && frameBufCapacity[slot] >= bytes) continue;
    uint8_t* fresh = AllocateFrameBuffer(bytes);
    RetireFrameBuffer(&retiredFrameBufs, record.pu8FrameBuf);
    record.pu8FrameBuf = fresh;
    frameBufCapacity[slot] = fresh != nullptr ? bytes : 0;
    if (fresh == nullptr) return USB_CAMERA_BUFFER_ERROR;
  }
  return USB_CAMERA_NO_ERROR;
}

void ZuVuvEvororUvu::freeFrameRing() {
  readIndex.store(0);
  writeIndex.store(0);
  frameBytes = 0;
  for (uint32_t slot = 0; slot < kRingSlots; ++slot) {
    FreeFrameBuffer(ringSlots[slot].pu8FrameBuf);
    ringSlots[slot].pu8FrameBuf = nullptr;
    frameBufCapacity[slot] = 0;
  }
  FreeRetiredFrameBuffers(&retiredFrameBufs);
}

Uint32 ZuVuvEvororUvu::readImage(FrameData** frame) {
  if (frame == nullptr) return USB_CAMERA_READ_EMPTY_ERROR;  // nowhere to hand a frame out
  const uint32_t read = readIndex.load(std::memory_order_relaxed);
  if (read == writeIndex.load(std::memory_order_acquire)) {
    *frame = nullptr;
    return USB_CAMERA_READ_EMPTY_ERROR;
  }
  *frame = &ringSlots[read];
  return USB_CAMERA_NO_ERROR;
}

// The exchange loses only to a reset (shot, setCamCfg) that emptied the ring since the
// load, which released the frame as well.
Uint32 ZuVuvEvororUvu::del() {
  uint32_t read = readIndex.load(std::memory_order_relaxed);
  if (read == writeIndex.load(std::memory_order_acquire)) return USB_CAMERA_DEL_EMPTY_ERROR;
  // release: the reader is done with the slot before assembly may refill it; relaxed on
  // failure, where nothing is published.
  readIndex.compare_exchange_strong(read, NextSlot(read), std::memory_order_release,
                                    std::memory_order_relaxed);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::flush() {
  readIndex.store(writeIndex.load(std::memory_order_acquire), std::memory_order_release);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::availableImage() {
  const uint32_t write = writeIndex.load(std::memory_order_acquire);
  const uint32_t read = readIndex.load(std::memory_order_acquire);
  return write >= read ? write - read : write + kRingSlots - read;
}

}  // namespace quorvix
