// The six-slot frame ring: a single-producer single-consumer queue. Frame assembly owns
// writeIndex and the slot it points at; the reader owns readIndex, which a ring reset from
// another thread moves only while the reader holds no frame (readerHold). Each side
// publishes its index with release order and reads the other's with acquire order, so a
// slot's record and bytes are complete before the reader sees it, and assembly never
// refills a slot the reader has not released.
#include <thread>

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
  if (frameBytes != 0) frameSync = kFrameLost;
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
  // Default order, none needed: close calls this once the capture calls have left, and
  // destruction with none left; the slots a reader would read are freed here too.
  emptyTo.store(kNoEmptyRequest);
  readIndex.store(0);
  writeIndex.store(0);
  frameBytes = 0;
  frameSync = kFrameInSync;
  for (uint32_t slot = 0; slot < kRingSlots; ++slot) {
    FreeFrameBuffer(ringSlots[slot].pu8FrameBuf);
    ringSlots[slot].pu8FrameBuf = nullptr;
    frameBufCapacity[slot] = 0;
  }
  FreeRetiredFrameBuffers(&retiredFrameBufs);
}

// The reader enters readImage and del through enterReader and leaves del (or a
// readImage that found nothing) through leaveReader, so that a requested empty knows
// whether a frame may be out with the reader.
void ZuVuvEvororUvu::enterReader() {
  // acquire on every load and the claim: pairs with emptyIfReaderOut's release of
  // kReaderOut, so the reader sees the readIndex an emptier moved while it was out.
  uint32_t seen = readerHold.load(std::memory_order_acquire);
  for (;;) {
    if (seen == kReaderIn) return;  // still holding the frame it read
    if (seen == kReaderOut &&
        readerHold.compare_exchange_weak(seen, kReaderIn, std::memory_order_acquire))
      return;
    if (seen == kReaderEmptying) {
      std::this_thread::yield();  // an empty in progress takes a few instructions
      seen = readerHold.load(std::memory_order_acquire);
    }
  }
}

// Called with assembly held out of the ring (or with no capture): writeIndex is still.
// With no frame out, the frames before it are dropped at once; otherwise the reader drops
// them, and the frame it holds, at its next readImage or del. Until then assembly fills
// the slots after them and stops short of the reader's, as for a full ring.
void ZuVuvEvororUvu::requestEmpty() {
  // relaxed: assembly's last store of writeIndex happens before its seq_cst drop of
  // `assembling`, which the caller waited to see (or there is no capture at all).
  const uint32_t write = writeIndex.load(std::memory_order_relaxed);
  // An empty ring has nothing to drop and no frame out with a reader. emptyTo relaxed:
  // only resets, serialised by ringResetMutex, store a request; a stale one only means
  // the request below is made again. readIndex acquire: the reader is done with the slots.
  if (emptyTo.load(std::memory_order_relaxed) == kNoEmptyRequest &&
      readIndex.load(std::memory_order_acquire) == write) {
    return;
  }
  // seq_cst store, then seq_cst claim: against the reader's seq_cst leave, then seq_cst
  // check in leaveReader, one of the two sees the other, so no request is left pending
  // with nobody holding a frame.
  emptyTo.store(write, std::memory_order_seq_cst);
  emptyIfReaderOut();
}

void ZuVuvEvororUvu::emptyIfReaderOut() {
  uint32_t out = kReaderOut;
  if (readerHold.compare_exchange_strong(out, kReaderEmptying, std::memory_order_seq_cst)) {
    takeRequestedEmpty();
    // release: the moved readIndex is seen by the reader that enters next.
    readerHold.store(kReaderOut, std::memory_order_release);
  }
}

bool ZuVuvEvororUvu::takeRequestedEmpty() {
  // relaxed first: the common case has no request and must stay one plain load.
  if (emptyTo.load(std::memory_order_relaxed) == kNoEmptyRequest) return false;
  const uint32_t to = emptyTo.exchange(kNoEmptyRequest, std::memory_order_acquire);
  if (to == kNoEmptyRequest) return false;
  // release: the reader is done with every slot before `to` before assembly refills them.
  readIndex.store(to, std::memory_order_release);
  return true;
}

void ZuVuvEvororUvu::leaveReader() {
  readerHold.store(kReaderOut, std::memory_order_seq_cst);
  // A request that found the reader in and was stored after its last check.
  if (emptyTo.load(std::memory_order_seq_cst) != kNoEmptyRequest) emptyIfReaderOut();
}

Uint32 ZuVuvEvororUvu::readImage(FrameData** frame) {
  if (frame == nullptr) return USB_CAMERA_READ_EMPTY_ERROR;  // nowhere to hand a frame out
  enterReader();
  takeRequestedEmpty();
  // readIndex relaxed: the reader's own index (an emptier moves it only while the reader
  // is out, ordered by readerHold). writeIndex acquire: pairs with PublishFrame's release,
  // so the slot's record and bytes are complete before the frame is handed out.
  const uint32_t read = readIndex.load(std::memory_order_relaxed);
  if (read == writeIndex.load(std::memory_order_acquire)) {
    *frame = nullptr;
    leaveReader();
    return USB_CAMERA_READ_EMPTY_ERROR;
  }
  *frame = &ringSlots[read];
  return USB_CAMERA_NO_ERROR;
}

// A requested empty releases the held frame with the rest.
Uint32 ZuVuvEvororUvu::del() {
  enterReader();
  Uint32 result = USB_CAMERA_NO_ERROR;
  if (!takeRequestedEmpty()) {
    // The same orders as in readImage.
    const uint32_t read = readIndex.load(std::memory_order_relaxed);
    if (read == writeIndex.load(std::memory_order_acquire)) {
      result = USB_CAMERA_DEL_EMPTY_ERROR;
    } else {
      // release: the reader is done with the slot before assembly may refill it.
      readIndex.store(NextSlot(read), std::memory_order_release);
    }
  }
  leaveReader();
  return result;
}

// A reader-side call, like del: it moves the reader's index.
Uint32 ZuVuvEvororUvu::flush() {
  // emptyTo relaxed: the store of readIndex below drops the requested frames and more.
  emptyTo.store(kNoEmptyRequest, std::memory_order_relaxed);
  // acquire/release as in del: the slots dropped are done with before assembly refills them.
  readIndex.store(writeIndex.load(std::memory_order_acquire), std::memory_order_release);
  return USB_CAMERA_NO_ERROR;
}

// Counts past a requested empty without carrying it out: other threads poll this too.
Uint32 ZuVuvEvororUvu::availableImage() {
  // acquire throughout, though only a count comes out: no slot is read through it.
  const uint32_t write = writeIndex.load(std::memory_order_acquire);
  const uint32_t requested = emptyTo.load(std::memory_order_acquire);
  const uint32_t read = requested != kNoEmptyRequest ? requested
                                                     : readIndex.load(std::memory_order_acquire);
  return write >= read ? write - read : write + kRingSlots - read;
}

}  // namespace quorvix
