// Allocations of the capture thread: none per frame or per transfer once a capture runs,
// and a buffer that cannot be had at capture start tears down what was built. The global
// allocation functions are replaced to count and to fail allocations made by this thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <new>

#include "tests/capture/board_fixture.h"

namespace {

thread_local bool tCounting = false;
thread_local size_t tAllocations = 0;
thread_local size_t tFailSize = 0;   // allocations of this size fail...
thread_local size_t tFailAfter = 0;  // ...after this many of them succeeded

void* Allocate(size_t size, bool nothrow) {
  if (tCounting) ++tAllocations;
  if (tFailSize != 0 && size == tFailSize) {
    if (tFailAfter == 0) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    --tFailAfter;
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr && !nothrow) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size, false); }
void* operator new[](size_t size) { return Allocate(size, false); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace quorvix::testing {
namespace {

class CaptureAllocations : public ::testing::TestWithParam<BoardSetup> {};

TEST_P(CaptureAllocations, SteadyStateAllocatesNothing) {
  BoardCamera b(GetParam());
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->beginCaptureImage(), 0u);
  for (int i = 0; i < 100; ++i) b.Drain(), b.cam->captureImage();  // warm up
  // The clock synchronisation (a control request once a second) is not part of the
  // per-transfer path; keep it out of the window.
  b.cam->lastClockSync = std::numeric_limits<int64_t>::max() / 2;

  size_t frames = 0;
  FrameData* f = nullptr;
  tAllocations = 0;
  tCounting = true;
  for (int i = 0; i < 300; ++i) {
    ASSERT_LT(b.cam->captureImage(), 0x100u);
    while (b.cam->readImage(&f) == 0) ++frames, b.cam->del();
  }
  tCounting = false;
  EXPECT_EQ(tAllocations, 0u);
  EXPECT_GT(frames, 20u);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CaptureAllocations,
    ::testing::Values(BoardSetup{.kind = QVXSIM_KIND_USB2, .width = 320, .height = 240},
                      BoardSetup{.kind = QVXSIM_KIND_USB3, .width = 320, .height = 240,
                                 .pixelBytes = 2}));

TEST(CaptureStart, BufferAllocationFailureTearsDown) {
  BoardCamera b({});
  ASSERT_TRUE(b.Opened());
  tFailSize = 524288;  // the transfer length of a RAW capture
  tFailAfter = 10;     // the eleventh transfer buffer cannot be had
  EXPECT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_USB_TASK_ERROR);
  tFailSize = 0;
  EXPECT_EQ(b.cam->transferIndex, kNoCapture);
  for (const TransferSlot& s : b.cam->transferSlots) {
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(s.context, nullptr);
  }
  EXPECT_EQ(b.cam->captureImage(), USB_CAMERA_USB_TASK_ERROR);
  tAllocations = 0;
  tCounting = true;
  ASSERT_EQ(b.cam->beginCaptureImage(), 0u);  // a later start works
  tCounting = false;
  EXPECT_GE(tAllocations, 2 * kTransferSlots);  // buffers and events: the count sees them
  size_t frames = 0;
  for (int i = 0; i < 200 && frames < 3; ++i) {
    b.cam->captureImage();
    frames += b.Drain().size();
  }
  EXPECT_GE(frames, 3u);
}

}  // namespace
}  // namespace quorvix::testing
