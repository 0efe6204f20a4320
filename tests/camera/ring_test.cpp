// The frame ring on a camera without a board: sizes, reader rules, allocation failure,
// buffer replacement, and a two-thread hand-over of a million frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "camera/camera.h"
#include "camera/frame_buffers.h"

namespace quorvix {
namespace {

void Configure(ZuVuvEvororUvu& cam, uint32_t w, uint32_t h, uint8_t pb, uint32_t fmt) {
  cam.u32Width = w;
  cam.u32Height = h;
  cam.u8PixelBytes = pb;
  std::memcpy(&cam.emImageFmtMode, &fmt, sizeof fmt);
}

// What frame assembly does at the end of a frame: move writeIndex on unless that would
// reach the reader's slot.
bool Publish(ZuVuvEvororUvu& cam) {
  const uint32_t w = cam.writeIndex.load(std::memory_order_relaxed);
  const uint32_t next = (w + 1) % kRingSlots;
  if (next == cam.readIndex.load(std::memory_order_acquire)) return false;
  cam.writeIndex.store(next, std::memory_order_release);
  return true;
}

TEST(FrameRing, SizesPerFormat) {
  struct Case {
    uint32_t w, h;
    uint8_t pb;
    uint32_t fmt;
    uint32_t expected, buffer;
  } cases[] = {
      {640, 480, 1, FORMAT_MODE_RAW, 307200, 614400},
      {640, 480, 2, FORMAT_MODE_MON, 614400, 1228800},
      {640, 480, 1, FORMAT_MODE_RGB, 614400, 1228800},
      {640, 480, 1, FORMAT_MODE_YUV, 614400, 1228800},
      {640, 480, 2, FORMAT_MODE_JPG, 1228800, 2457600},
      {640, 480, 1, FORMAT_MODE_RAW_D, 614400, 1228800},
      {640, 480, 7, 7, 1382400, 2764800},
      {3, 3, 1, 7, 40, 512},  // 9 x 4.5 = 40.5 truncated; 80 rounded up to 512
      {1, 1, 1, FORMAT_MODE_RAW, 1, 512},
  };
  for (const Case& c : cases) {
    ZuVuvEvororUvu cam;
    Configure(cam, c.w, c.h, c.pb, c.fmt);
    ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(cam.expectedFrameSize, c.expected) << c.w << "x" << c.h << " format " << c.fmt;
    for (uint32_t s = 0; s < kRingSlots; ++s) {
      EXPECT_NE(cam.ringSlots[s].pu8FrameBuf, nullptr);
      EXPECT_EQ(cam.frameBufCapacity[s], c.buffer) << "format " << c.fmt << " slot " << s;
    }
  }
}

TEST(FrameRing, FormatAboveSevenKeepsThePreviousSize) {
  ZuVuvEvororUvu cam;
  Configure(cam, 640, 480, 1, FORMAT_MODE_RAW);
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  Configure(cam, 100, 100, 2, 8);
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(cam.expectedFrameSize, 307200u);
}

TEST(FrameRing, EmptyRingRefusesReadAndDelete) {
  ZuVuvEvororUvu cam;
  Configure(cam, 64, 8, 1, FORMAT_MODE_RAW);
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  FrameData* frame = reinterpret_cast<FrameData*>(&cam);  // must be overwritten
  EXPECT_EQ(cam.availableImage(), 0u);
  EXPECT_EQ(cam.readImage(&frame), static_cast<Uint32>(USB_CAMERA_READ_EMPTY_ERROR));
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(cam.del(), static_cast<Uint32>(USB_CAMERA_DEL_EMPTY_ERROR));
  EXPECT_EQ(cam.readIndex.load(), 0u);
  EXPECT_EQ(cam.readImage(nullptr), static_cast<Uint32>(USB_CAMERA_READ_EMPTY_ERROR));
}

TEST(FrameRing, ReaderSeesFramesInOrderAndFullRingHoldsFive) {
  ZuVuvEvororUvu cam;
  Configure(cam, 64, 8, 1, FORMAT_MODE_RAW);
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  for (uint32_t n = 0; n < 5; ++n) {
    cam.ringSlots[cam.writeIndex.load()].stFrameCfg.u32Size = 100 + n;
    ASSERT_TRUE(Publish(cam));
  }
  EXPECT_EQ(cam.availableImage(), 5u);
  EXPECT_FALSE(Publish(cam)) << "a sixth frame must not become visible";
  EXPECT_EQ(cam.availableImage(), 5u);

  FrameData* first = nullptr;
  FrameData* again = nullptr;
  ASSERT_EQ(cam.readImage(&first), USB_CAMERA_NO_ERROR);
  ASSERT_EQ(cam.readImage(&again), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, &cam.ringSlots[0]);
  EXPECT_EQ(first->stFrameCfg.u32Size, 100u);

  ASSERT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
  EXPECT_TRUE(Publish(cam)) << "after one del the next frame becomes visible";
  EXPECT_EQ(cam.availableImage(), 5u);
  FrameData* second = nullptr;
  ASSERT_EQ(cam.readImage(&second), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(second->stFrameCfg.u32Size, 101u);
}

TEST(FrameRing, CountWrapsAndFlushLeavesFrameInProgress) {
  ZuVuvEvororUvu cam;
  Configure(cam, 64, 8, 1, FORMAT_MODE_RAW);
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  cam.readIndex = 4;
  cam.writeIndex = 1;
  EXPECT_EQ(cam.availableImage(), 3u);
  cam.frameBytes = 77;
  EXPECT_EQ(cam.flush(), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(cam.availableImage(), 0u);
  EXPECT_EQ(cam.readIndex.load(), 1u);
  EXPECT_EQ(cam.writeIndex.load(), 1u);
  EXPECT_EQ(cam.frameBytes, 77u);
  // del after the last slot wraps to 0.
  cam.readIndex = 5;
  cam.writeIndex = 0;
  EXPECT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(cam.readIndex.load(), 0u);
}

// A reset beside a reader (shot, setCamCfg) leaves the reader's held slot alone: assembly
// fills the slots after the dropped frames and stops short of it, and the reader's next
// del or readImage moves past everything assembled before the reset.
TEST(FrameRing, EmptyRequestNeverRefillsTheHeldFrame) {
  ZuVuvEvororUvu cam;
  Configure(cam, 64, 8, 1, FORMAT_MODE_RAW);
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Publish(cam));  // frames in slots 0..2
  FrameData* held = nullptr;
  ASSERT_EQ(cam.readImage(&held), USB_CAMERA_NO_ERROR);
  ASSERT_EQ(held, &cam.ringSlots[0]);

  cam.requestEmpty();  // what shot does with assembly held out
  EXPECT_EQ(cam.availableImage(), 0u);
  int published = 0;
  while (Publish(cam)) ++published;
  EXPECT_EQ(published, 2) << "slots 3 and 4 filled; slot 5 would reach the held slot 0";
  EXPECT_EQ(cam.writeIndex.load(), 5u);
  EXPECT_EQ(cam.availableImage(), 2u);

  ASSERT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
  FrameData* next = nullptr;
  ASSERT_EQ(cam.readImage(&next), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(next, &cam.ringSlots[3]) << "the first frame after the reset";
  ASSERT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
  ASSERT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(cam.del(), static_cast<Uint32>(USB_CAMERA_DEL_EMPTY_ERROR));
}

// With no frame out, a reset drops the waiting frames at once: a full ring takes new frames
// again even when the reader only counts and has not read since.
TEST(FrameRing, EmptyRequestWithNoFrameOutFreesAFullRingAtOnce) {
  ZuVuvEvororUvu cam;
  Configure(cam, 64, 8, 1, FORMAT_MODE_RAW);
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  while (Publish(cam)) {
  }
  ASSERT_EQ(cam.availableImage(), 5u);

  cam.requestEmpty();
  EXPECT_EQ(cam.availableImage(), 0u);
  EXPECT_TRUE(Publish(cam)) << "the first frame after the reset must become visible";
  EXPECT_EQ(cam.availableImage(), 1u);
  FrameData* next = nullptr;
  ASSERT_EQ(cam.readImage(&next), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(next, &cam.ringSlots[5]);
}

int allocationsLeft = 0;
void* FailingAllocator(size_t bytes) {
  if (allocationsLeft-- <= 0) return nullptr;
  return std::malloc(bytes);
}

TEST(FrameRing, AllocationFailureStopsAtTheFailingSlot) {
  ZuVuvEvororUvu cam;
  Configure(cam, 64, 8, 1, FORMAT_MODE_RAW);
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  uint8_t* const slot4 = cam.ringSlots[4].pu8FrameBuf;
  uint8_t* const slot5 = cam.ringSlots[5].pu8FrameBuf;
  cam.writeIndex = 2;

  Configure(cam, 640, 480, 2, FORMAT_MODE_RAW);  // larger: every slot needs a new buffer
  allocationsLeft = 3;
  SetFrameBufferAllocator(FailingAllocator);
  const Uint32 result = cam.allocFrameRing();
  SetFrameBufferAllocator(nullptr);

  EXPECT_EQ(result, static_cast<Uint32>(USB_CAMERA_BUFFER_ERROR));
  EXPECT_EQ(cam.availableImage(), 0u) << "the ring is emptied before the buffers";
  for (uint32_t s = 0; s < 3; ++s) {
    EXPECT_NE(cam.ringSlots[s].pu8FrameBuf, nullptr);
    EXPECT_EQ(cam.frameBufCapacity[s], 1228800u);
  }
  EXPECT_EQ(cam.ringSlots[3].pu8FrameBuf, nullptr);
  EXPECT_EQ(cam.frameBufCapacity[3], 0u);
  EXPECT_EQ(cam.ringSlots[4].pu8FrameBuf, slot4);
  EXPECT_EQ(cam.ringSlots[5].pu8FrameBuf, slot5);
  EXPECT_EQ(cam.frameBufCapacity[4], 1024u);
}

// A reader may still hold a frame when the ring is resized: its bytes stay readable.
// Under AddressSanitizer a freed buffer would be reported here.
TEST(FrameRing, ResizingNeverFreesAHeldFrame) {
  ZuVuvEvororUvu cam;
  Configure(cam, 64, 8, 1, FORMAT_MODE_RAW);
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  std::memset(cam.ringSlots[0].pu8FrameBuf, 0x5A, cam.frameBufCapacity[0]);
  cam.ringSlots[0].stFrameCfg.u32Size = 512;
  ASSERT_TRUE(Publish(cam));
  FrameData* held = nullptr;
  ASSERT_EQ(cam.readImage(&held), USB_CAMERA_NO_ERROR);
  const uint8_t* heldBytes = held->pu8FrameBuf;

  Configure(cam, 640, 480, 1, FORMAT_MODE_RAW);  // grows: new buffers
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  EXPECT_NE(cam.ringSlots[0].pu8FrameBuf, heldBytes);
  for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(heldBytes[i], 0x5A);

  uint8_t* const large = cam.ringSlots[0].pu8FrameBuf;
  Configure(cam, 64, 8, 1, FORMAT_MODE_RAW);  // shrinks: the large buffers are kept
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(cam.ringSlots[0].pu8FrameBuf, large);
  EXPECT_EQ(cam.frameBufCapacity[0], 614400u);
  EXPECT_EQ(cam.expectedFrameSize, 512u);

  EXPECT_EQ(cam.close(), USB_CAMERA_NO_ERROR);
  for (uint32_t s = 0; s < kRingSlots; ++s) {
    EXPECT_EQ(cam.ringSlots[s].pu8FrameBuf, nullptr);
    EXPECT_EQ(cam.frameBufCapacity[s], 0u);
  }
  EXPECT_EQ(cam.retiredFrameBufs, nullptr);
}

// One producer publishing as frame assembly does (waiting instead of dropping when the
// ring is full) and one reader: every frame arrives once, in order, with its bytes.
TEST(FrameRing, MillionFramesAcrossTwoThreads) {
  constexpr uint32_t kFrames = 1000000;
  ZuVuvEvororUvu cam;
  Configure(cam, 16, 1, 1, FORMAT_MODE_RAW);
  ASSERT_EQ(cam.allocFrameRing(), USB_CAMERA_NO_ERROR);

  std::thread producer([&cam] {
    for (uint32_t n = 0; n < kFrames; ++n) {
      const uint32_t w = cam.writeIndex.load(std::memory_order_relaxed);
      const uint32_t next = (w + 1) % kRingSlots;
      while (next == cam.readIndex.load(std::memory_order_acquire)) std::this_thread::yield();
      FrameData& slot = cam.ringSlots[w];
      std::memcpy(slot.pu8FrameBuf, &n, sizeof n);
      slot.stFrameCfg.u32Size = sizeof n;
      slot.u64Time = n;
      cam.writeIndex.store(next, std::memory_order_release);
    }
  });

  uint32_t expected = 0;
  uint32_t faults = 0;
  while (expected < kFrames) {
    FrameData* frame = nullptr;
    if (cam.readImage(&frame) != USB_CAMERA_NO_ERROR) {
      std::this_thread::yield();
      continue;
    }
    uint32_t n;
    std::memcpy(&n, frame->pu8FrameBuf, sizeof n);
    if (n != expected || frame->u64Time != expected || frame->stFrameCfg.u32Size != sizeof n) {
      ++faults;
      expected = n;  // resynchronise so one fault is not reported a million times
    }
    ++expected;
    ASSERT_EQ(cam.del(), USB_CAMERA_NO_ERROR);
  }
  producer.join();
  EXPECT_EQ(faults, 0u);
  EXPECT_EQ(cam.availableImage(), 0u);
}

}  // namespace
}  // namespace quorvix
