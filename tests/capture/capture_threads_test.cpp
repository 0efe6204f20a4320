// Capture thread, reader thread and a thread that reconfigures the camera and reads
// registers, all at once on one camera (run under ThreadSanitizer as well): every frame
// the reader gets is the board's frame of that number, byte for byte.
//
// Reconfiguring rebuilds the ring and hands all six slots back to frame assembly, so a
// frame the reader still holds would be refilled under it: the application releases its
// frame before it reconfigures (here a lock of the test's own between reading a frame and
// setCamCfg). The capture thread takes no part in that lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "tests/capture/board_fixture.h"

namespace quorvix::testing {
namespace {

class CaptureThreads : public ::testing::TestWithParam<BoardSetup> {};

TEST_P(CaptureThreads, ReaderGetsExactFramesWhileConfigurationChanges) {
  constexpr size_t kFrames = 2000;
  BoardCamera b(GetParam());
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->beginCaptureImage(), 0u);

  std::atomic<bool> stop{false};
  std::atomic<size_t> received{0}, mismatched{0}, reconfigured{0};
  std::atomic<Uint32> badResult{0};
  std::mutex holdingFrame;  // the application's: no reconfiguration while a frame is held

  std::thread capture([&] {
    while (!stop.load()) {
      const Uint32 r = b.cam->captureImage();
      if (r >= 0x100 && r != USB_CAMERA_DATA_LEN_ERROR) badResult = r;
    }
  });
  std::thread reader([&] {
    Bytes frame;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (received < kFrames && std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> hold(holdingFrame);
        FrameData* f = nullptr;
        if (b.cam->readImage(&f) != 0) {
          frame.clear();
        } else {
          frame.assign(f->pu8FrameBuf, f->pu8FrameBuf + f->stFrameCfg.u32Size);
          b.cam->del();
        }
      }
      if (frame.empty()) {
        std::this_thread::yield();
        continue;
      }
      if (frame.size() < 8 || frame != b.Expected(StampedNumber(frame))) ++mismatched;
      ++received;
    }
    stop = true;
  });
  std::thread configure([&] {
    std::mt19937 random(7);
    CameraCfg cfg = b.cfg;
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
      if (random() % 3 == 0) {
        std::lock_guard<std::mutex> hold(holdingFrame);
        if (b.cam->setCamCfg(&cfg) == 0) ++reconfigured;
      } else {
        Uint32 value = 0;
        b.cam->readReg_8_8(0x46, random() % 8, &value);
        b.cam->readSensorReg(0x3000 + random() % 16, &value);
      }
    }
  });
  reader.join();
  capture.join();
  configure.join();
  b.cam->endCaptureImage();

  EXPECT_GE(received.load(), kFrames);
  EXPECT_EQ(mismatched.load(), 0u);
  EXPECT_GT(reconfigured.load(), 0u);
  EXPECT_EQ(badResult.load(), 0u) << std::hex << badResult.load();
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CaptureThreads,
    ::testing::Values(BoardSetup{.kind = QVXSIM_KIND_USB2, .width = 160, .height = 120},
                      BoardSetup{.kind = QVXSIM_KIND_USB3, .width = 160, .height = 120,
                                 .pixelBytes = 2}));

}  // namespace
}  // namespace quorvix::testing
