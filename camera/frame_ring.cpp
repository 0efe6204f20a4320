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
  // Emptied through the reader, which may still hold a frame (see requestEmpty).
  requestEmpty();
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
  emptyTo.store(kNoEmptyRequest);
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

// Called with assembly held out of the ring (or with no capture): writeIndex is still. The
// frames before it are dropped when the reader next reads, releases or counts; until then
// assembly fills the slots after them and stops short of the reader's, as for a full ring.
void ZuVuvEvororUvu::requestEmpty() {
  const uint32_t write = writeIndex.load(std::memory_order_relaxed);
  // An empty ring has nothing to drop and no frame out with a reader.
  if (emptyTo.load(std::memory_order_relaxed) == kNoEmptyRequest &&
      readIndex.load(std::memory_order_acquire) == write) {
    return;
  }
  // release: pairs with the reader's acquire exchange below.
  emptyTo.store(write, std::memory_order_release);
}

void ZuVuvEvororUvu::takeRequestedEmpty() {
  // relaxed first: the common case has no request and must stay one plain load.
  if (emptyTo.load(std::memory_order_relaxed) == kNoEmptyRequest) return;
  const uint32_t to = emptyTo.exchange(kNoEmptyRequest, std::memory_order_acquire);
  // release: the reader is done with every slot before `to` before assembly refills them.
  if (to != kNoEmptyRequest) readIndex.store(to, std::memory_order_release);
}

Uint32 ZuVuvEvororUvu::readImage(FrameData** frame) {
  if (frame == nullptr) return USB_CAMERA_READ_EMPTY_ERROR;  // nowhere to hand a frame out
  takeRequestedEmpty();
  const uint32_t read = readIndex.load(std::memory_order_relaxed);
  if (read == writeIndex.load(std::memory_order_acquire)) {
    *frame = nullptr;
    return USB_CAMERA_READ_EMPTY_ERROR;
  }
  *frame = &ringSlots[read];
  return USB_CAMERA_NO_ERROR;
}

// A requested empty releases the held frame with the rest.
Uint32 ZuVuvEvororUvu::del() {
  const bool emptied = emptyTo.load(std::memory_order_relaxed) != kNoEmptyRequest;
  takeRequestedEmpty();
  const uint32_t read = readIndex.load(std::memory_order_relaxed);
  if (read == writeIndex.load(std::memory_order_acquire)) {
    return emptied ? USB_CAMERA_NO_ERROR : USB_CAMERA_DEL_EMPTY_ERROR;
  }
  if (emptied) return USB_CAMERA_NO_ERROR;
  // release: the reader is done with the slot before assembly may refill it.
  readIndex.store(NextSlot(read), std::memory_order_release);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::flush() {
  emptyTo.store(kNoEmptyRequest, std::memory_order_relaxed);
  readIndex.store(writeIndex.load(std::memory_order_acquire), std::memory_order_release);
  return USB_CAMERA_NO_ERROR;
}

// Counts past a requested empty without carrying it out: other threads poll this too.
Uint32 ZuVuvEvororUvu::availableImage() {
  const uint32_t write = writeIndex.load(std::memory_order_acquire);
  const uint32_t requested = emptyTo.load(std::memory_order_acquire);
  const uint32_t read = requested != kNoEmptyRequest ? requested
                                                     : readIndex.load(std::memory_order_acquire);
  return write >= read ? write - read : write + kRingSlots - read;
}

}  // namespace quorvix
