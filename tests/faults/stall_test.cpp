// Stalls of the board's stream from 100 ms to 3 s while a capture thread and a reader run:
// long stalls give the time-out code, and afterwards frames flow again with none lost or
// corrupted. A time-out never aborts the pipe, so a frame on its way survives it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/capture/board_fixture.h"
#include "tests/faults/fault_trials.h"

namespace quorvix::testing {
namespace {

using faults::Clock;
using faults::MsSince;
using faults::Tally;

constexpr uint32_t kFps = 50;  // paced, so that the reader always keeps up

void Paced(qvxsim_props* p) { p->fps = kFps; }

TEST(Stall, TimesOutThenRecoversWithoutLosingFrames) {
  Tally tally("stall_recovery");
  for (int trial = 0; trial < faults::Trials(2); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " seed " << tally.seed());
    tally.Trial();
    BoardCamera b(trial % 2 == 0
                      ? BoardSetup{.kind = QVXSIM_KIND_USB2, .width = 160, .height = 120,
                                   .transLvl = 1, .adjust = Paced}
                      : BoardSetup{.kind = QVXSIM_KIND_USB3, .width = 160, .height = 120,
                                   .pixelBytes = 2, .transLvl = 2, .adjust = Paced});
    ASSERT_TRUE(b.Opened());
    ASSERT_EQ(b.cam->beginCaptureImage(), 0u);

    std::atomic<bool> stop{false};
    std::atomic<int> timeouts{0}, badResults{0};
    std::thread capture([&] {
      while (!stop.load()) {
        const Uint32 r = b.cam->captureImage();
        if (r == USB_CAMERA_USB_TIMEOUT_ERROR) ++timeouts;
        else if (r >= 0x100) ++badResults;
      }
    });
    std::vector<uint64_t> numbers;
    int corrupted = 0;
    auto readFor = [&](long long ms) {
      const auto start = Clock::now();
      while (MsSince(start) < ms) {
        FrameData* f = nullptr;
        if (b.cam->readImage(&f) != 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        const Bytes frame(f->pu8FrameBuf, f->pu8FrameBuf + f->stFrameCfg.u32Size);
        b.cam->del();
        const uint64_t n = StampedNumber(frame);
        if (frame != b.Expected(n)) ++corrupted;
        numbers.push_back(n);
      }
    };
    readFor(300);
    const uint32_t stallMs = tally.Pick(100, 3000);
    qvxsim_stall(b.board, stallMs);
    readFor(stallMs + 1500);
    stop = true;
    capture.join();
    DrainFrames(*b.cam);

    size_t gaps = 0;
    for (size_t i = 1; i < numbers.size(); ++i) gaps += numbers[i] != numbers[i - 1] + 1;
    tally.Add(timeouts.load() > 0 ? "timed_out" : "no_timeout");
    tally.Add(gaps == 0 && corrupted == 0 ? "intact" : "lost_or_corrupted");
    EXPECT_EQ(corrupted, 0);
    EXPECT_EQ(gaps, 0u) << "frames lost across a stall of " << stallMs << " ms";
    EXPECT_EQ(badResults.load(), 0);
    EXPECT_GT(numbers.size(), 20u);
    if (stallMs >= 1800) {
      EXPECT_GT(timeouts.load(), 0) << stallMs;
    }
    EXPECT_EQ(b.cam->endCaptureImage(), 0u);
  }
}

// External trigger: a frame that has begun to arrive when the board stalls outlasts the
// capture's wait. The time-out is reported and the frame still arrives whole.
TEST(Stall, TriggeredFrameOnItsWaySurvivesTheTimeout) {
  constexpr uint32_t kWidth = 1024, kHeight = 768;  // far more than 64 small transfers hold
  BoardCamera b({.kind = QVXSIM_KIND_USB2, .width = kWidth, .height = kHeight, .transLvl = 1});
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->setMode(EXTERNAL_TRIGGER_MODE), 0u);
  ASSERT_EQ(b.cam->beginCaptureImage(), 0u);
  ASSERT_EQ(qvxsim_trigger(b.board), QVXSIM_OK);
  // The board fills every queued transfer and waits, mid-frame, for the host.
  uint64_t sent = 0;
  for (int i = 0; i < 500 && (sent == 0 || sent != b.Status().bytes_sent); ++i) {
    sent = b.Status().bytes_sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(sent, 0u);
  ASSERT_EQ(b.Status().frames_sent, 0u);
  qvxsim_stall(b.board, 2500);

  std::vector<Uint32> results;
  std::vector<Bytes> frames;
  const auto start = Clock::now();
  while (frames.empty() && MsSince(start) < 15000) {
    results.push_back(b.cam->captureImage());
    for (Bytes& f : DrainFrames(*b.cam)) frames.push_back(std::move(f));
  }
  EXPECT_NE(std::count(results.begin(), results.end(), USB_CAMERA_USB_TIMEOUT_ERROR), 0);
  ASSERT_EQ(frames.size(), 1u) << "the triggered frame was lost";
  EXPECT_TRUE(frames[0] == b.Expected(0));
  EXPECT_EQ(b.cam->endCaptureImage(), 0u);
}

}  // namespace
}  // namespace quorvix::testing
