// Resets of the ring while a capture thread and a reader run: shot at random moments, and
// setCamCfg to other sizes and back. Every frame the reader gets is the board's frame of
// that number, byte for byte, and frame numbers only grow (no frame handed out twice).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "tests/capture/board_fixture.h"
#include "tests/faults/fault_trials.h"

namespace quorvix::testing {
namespace {

using faults::Clock;
using faults::MsSince;
using faults::Tally;

struct ReaderResult {
  size_t frames = 0;
  size_t corrupted = 0;
  size_t repeated = 0;
};

// Reads for ms milliseconds; `hold` is the application's lock around holding a frame.
ReaderResult ReadFrames(BoardCamera& b, long long ms, std::mutex* hold) {
  ReaderResult r;
  int64_t previous = -1;
  Bytes frame;
  const auto start = Clock::now();
  while (MsSince(start) < ms) {
    {
      std::unique_lock<std::mutex> lock;
      if (hold != nullptr) lock = std::unique_lock<std::mutex>(*hold);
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
    ++r.frames;
    const int64_t n = frame.size() >= 8 ? static_cast<int64_t>(StampedNumber(frame)) : -1;
    if (n < 0 || frame != b.Expected(static_cast<uint64_t>(n))) ++r.corrupted;
    else if (n <= previous) ++r.repeated;
    previous = std::max(previous, n);
  }
  return r;
}

BoardSetup SetupForTrial(int trial) {
  return trial % 2 == 0 ? BoardSetup{.kind = QVXSIM_KIND_USB2, .width = 160, .height = 120}
                        : BoardSetup{.kind = QVXSIM_KIND_USB3, .width = 160, .height = 120,
                                     .pixelBytes = 2};
}

TEST(RingReset, ShotAtRandomMomentsDuringCapture) {
  Tally tally("shot_during_capture");
  for (int trial = 0; trial < faults::Trials(2); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " seed " << tally.seed());
    tally.Trial();
    BoardCamera b(SetupForTrial(trial));
    ASSERT_TRUE(b.Opened());
    ASSERT_EQ(b.cam->beginCaptureImage(), 0u);
    std::atomic<bool> stop{false};
    std::atomic<int> badResults{0}, shots{0};
    std::thread capture([&] {
      while (!stop.load()) {
        const Uint32 r = b.cam->captureImage();
        // A shot discards the frame in progress, so the next one may come up short.
        if (r >= 0x100 && r != USB_CAMERA_DATA_LEN_ERROR && r != USB_CAMERA_FRAME_INDEX_ERROR) {
          ++badResults;
        }
      }
    });
    const uint32_t seed = tally.Pick(0, 1u << 30);
    std::thread shooter([&] {
      std::mt19937 random(seed);
      while (!stop.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        EXPECT_EQ(b.cam->shot(), 0u);
        ++shots;
      }
    });
    const ReaderResult r = ReadFrames(b, 1500, nullptr);
    stop = true;
    shooter.join();
    capture.join();
    tally.Add(r.corrupted == 0 && r.repeated == 0 ? "intact" : "torn_or_repeated");
    EXPECT_EQ(r.corrupted, 0u);
    EXPECT_EQ(r.repeated, 0u);
    EXPECT_GT(r.frames, 10u);
    EXPECT_GT(shots.load(), 10);
    EXPECT_EQ(badResults.load(), 0);
  }
}

// The reader releases its frame before the application reconfigures (the application's
// lock): a frame held across setCamCfg may be refilled.
TEST(RingReset, SetCamCfgToOtherSizesDuringCaptureAndRead) {
  Tally tally("setcamcfg_sizes_during_capture");
  for (int trial = 0; trial < faults::Trials(2); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " seed " << tally.seed());
    tally.Trial();
    BoardCamera b(SetupForTrial(trial));
    ASSERT_TRUE(b.Opened());
    ASSERT_EQ(b.cam->beginCaptureImage(), 0u);
    std::atomic<bool> stop{false};
    std::atomic<Uint32> undefined{0};
    std::thread capture([&] {
      static const std::set<Uint32> allowed = {
          USB_CAMERA_DATA_LEN_ERROR, USB_CAMERA_FRAME_INDEX_ERROR, USB_CAMERA_DATA_LACK_ERROR,
          USB_CAMERA_DATA_OVERFLOW_ERROR, USB_CAMERA_USB_TIMEOUT_ERROR};
      while (!stop.load()) {
        const Uint32 r = b.cam->captureImage();
        if (r >= 0x100 && allowed.count(r) == 0) undefined = r;
      }
    });
    std::mutex hold;
    const uint32_t seed = tally.Pick(0, 1u << 30);
    std::atomic<int> changes{0};
    std::atomic<bool> stopConfigure{false};
    std::thread configure([&] {
      std::mt19937 random(seed);
      const CameraCfg original = b.cfg;
      while (!stopConfigure.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
        CameraCfg cfg = original;
        switch (random() % 4) {
          case 0: cfg.u32Width /= 2; cfg.u32Height /= 2; break;
          case 1: cfg.u32Width *= 3; cfg.u32Height *= 2; break;
          case 2: cfg.u32Width = 1 + random() % 1000; cfg.u32Height = 1 + random() % 700; break;
          default: break;  // back to the board's own size
        }
        std::lock_guard<std::mutex> lock(hold);
        EXPECT_EQ(b.cam->setCamCfg(&cfg), 0u);
        ++changes;
      }
      CameraCfg back = original;
      std::lock_guard<std::mutex> lock(hold);
      EXPECT_EQ(b.cam->setCamCfg(&back), 0u);
    });
    const ReaderResult r = ReadFrames(b, 1500, &hold);
    stopConfigure = true;
    configure.join();
    // Back at the board's size: frames flow again, intact.
    const ReaderResult after = ReadFrames(b, 800, &hold);
    stop = true;
    capture.join();
    tally.Add(r.corrupted + after.corrupted == 0 ? "intact" : "corrupted");
    EXPECT_EQ(undefined.load(), 0u) << std::hex << undefined.load();
    EXPECT_EQ(r.corrupted + after.corrupted, 0u);
    EXPECT_GT(changes.load(), 5);
    EXPECT_GT(after.frames, 0u);
  }
}

}  // namespace
}  // namespace quorvix::testing
