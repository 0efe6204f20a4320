// Ending or closing a capture from a second thread while the capture thread is inside
// captureImage or getSingleFrame, streaming or blocked on a stalled board: the stopper
// returns promptly with 0, the call in progress returns promptly with an error, later
// calls return USB_CAMERA_USB_TASK_ERROR, and nothing is released under the call (the
// sanitizer builds check the memory; ThreadSanitizer the ordering).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capi/quorvix.h"
#include "tests/capture/board_fixture.h"
#include "tests/faults/fault_trials.h"

namespace quorvix::testing {
namespace {

using faults::Clock;
using faults::MsSince;
using faults::Tally;

// This bound applies both to how long the stopper takes and to how long the interrupted capture
// call needs to leave after the stop begins.
constexpr long long kPromptMs = 3000;  // generous for sanitizer builds on a loaded machine

enum class Stopper { kEnd, kClose };
enum class State { kStreaming, kBlocked };

struct StopCase {
  Stopper stopper;
  State state;
};

// Joins the two parts, e.g. {kClose, kBlocked} gives "close_blocked"; the result names the tally
// line and the gtest parameter.
std::string Name(const StopCase& c) {
  return std::string(c.stopper == Stopper::kEnd ? "end" : "close") +
         (c.state == State::kStreaming ? "_streaming" : "_blocked");
}

// Returns the stopper's own result code, which every case expects to be 0.
Uint32 Stop(ZuVuvEvororUvu& cam, Stopper stopper) {
  return stopper == Stopper::kEnd ? cam.endCaptureImage() : cam.close();
}

BoardSetup SetupForTrial(int trial) {
  return trial % 2 == 0 ? BoardSetup{.kind = QVXSIM_KIND_USB2, .width = 160, .height = 120}
                        : BoardSetup{.kind = QVXSIM_KIND_USB3, .width = 160, .height = 120,
                                     .pixelBytes = 2};
}

class StopFromAnotherThread : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopFromAnotherThread, CaptureCallLeavesPromptlyAndLaterCallsAreRefused) {
  const StopCase c = GetParam();
  Tally tally("stop_capture_" + Name(c));
  for (int trial = 0; trial < faults::Trials(3); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " seed " << tally.seed());
    tally.Trial();
    BoardCamera b(SetupForTrial(trial));
    ASSERT_TRUE(b.Opened());
    ASSERT_EQ(b.cam->beginCaptureImage(), 0u);
    // A 6000 ms stall outlasts the longest delay (1400 ms) plus kPromptMs (3000 ms), so the board
    // is still stalled when the stop is checked.
    if (c.state == State::kBlocked) qvxsim_stall(b.board, 6000);
    // Blocked cases wait 100 to 1400 ms, giving the capture call time to block on the stall.
    // Streaming cases stop within 0 to 60 ms, while frames are still arriving.
    const uint32_t delayMs = c.state == State::kBlocked ? tally.Pick(100, 1400) : tally.Pick(0, 60);

    std::atomic<bool> stopped{false};
    // A value of -1 means the capture thread never saw the stop, which EXPECT_GE then reports.
    std::atomic<long long> leftAfterMs{-1};
    Clock::time_point stopStart{};
    std::atomic<Uint32> last{0};
    std::thread capture([&] {
      const auto start = Clock::now();
      // The 20 s cap ends the loop if the stop never produces USB_CAMERA_USB_TASK_ERROR; last then
      // holds another code and the test fails.
      while (MsSince(start) < 20000) {
        const Uint32 r = b.cam->captureImage();
        last = r;
        if (r == USB_CAMERA_USB_TASK_ERROR) break;
      }
      if (stopped.load()) leftAfterMs = MsSince(stopStart);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // stopStart is written before the atomic store to stopped. A capture thread that loads stopped
    // as true therefore sees this start time.
    stopStart = Clock::now();
    stopped = true;
    const Uint32 result = Stop(*b.cam, c.stopper);
    const long long stopMs = MsSince(stopStart);
    capture.join();

    tally.Add("stop=" + faults::CodeName(result));
    tally.Add("capture_last=" + faults::CodeName(last.load()));
    // Records the slower of the two: the stopper's own duration or the capture call's exit after
    // the stop.
    tally.Latency(std::max(stopMs, leftAfterMs.load()));
    EXPECT_EQ(result, 0u);
    EXPECT_LT(stopMs, kPromptMs);
    EXPECT_EQ(last.load(), static_cast<Uint32>(USB_CAMERA_USB_TASK_ERROR));
    EXPECT_GE(leftAfterMs.load(), 0);
    EXPECT_LT(leftAfterMs.load(), kPromptMs);
    // After the stop, each new capture call is refused at once with the task error.
    EXPECT_EQ(b.cam->captureImage(), static_cast<Uint32>(USB_CAMERA_USB_TASK_ERROR));
    // No capture index remains and no transfer slot still holds a buffer or context after either
    // stopper.
    EXPECT_EQ(b.cam->transferIndex, kNoCapture);
    for (const TransferSlot& s : b.cam->transferSlots) {
      EXPECT_EQ(s.buffer, nullptr);
      EXPECT_EQ(s.context, nullptr);
    }
    if (c.stopper == Stopper::kEnd) {
      // Stopped, not broken: the same camera captures again.
      qvxsim_stall(b.board, 0);
      ASSERT_EQ(b.cam->beginCaptureImage(), 0u);
      EXPECT_GE(CaptureFrames(*b.cam, 2).frames.size(), 2u);
      EXPECT_EQ(b.cam->endCaptureImage(), 0u);
    }
    // In the kClose cases this is a second close, which must also return 0.
    EXPECT_EQ(b.cam->close(), 0u);
  }
}

// All four combinations of stopper and state; the lambda gives each instance its Name.
INSTANTIATE_TEST_SUITE_P(Cases, StopFromAnotherThread,
                         ::testing::Values(StopCase{Stopper::kEnd, State::kStreaming},
                                           StopCase{Stopper::kEnd, State::kBlocked},
                                           StopCase{Stopper::kClose, State::kStreaming},
                                           StopCase{Stopper::kClose, State::kBlocked}),
                         [](const auto& info) { return Name(info.param); });

// getSingleFrame waiting for a frame that never comes (external-trigger mode, no trigger)
// is ended or closed from another thread.
TEST(SingleFrameStop, WaitingCallLeavesPromptly) {
  // Each stopper gets its own Tally, whose line is printed when that loop iteration ends.
  for (Stopper stopper : {Stopper::kEnd, Stopper::kClose}) {
    Tally tally(std::string("stop_single_frame_") + (stopper == Stopper::kEnd ? "end" : "close"));
    for (int trial = 0; trial < faults::Trials(2); ++trial) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " seed " << tally.seed());
      tally.Trial();
      BoardCamera b({});
      ASSERT_TRUE(b.Opened());
      // The 20 s stall outlasts the 8000 ms wait, so only the stop can end the call within
      // kPromptMs.
      qvxsim_stall(b.board, 20000);  // no frame comes
      std::atomic<Uint32> result{0};
      std::atomic<long long> leftAfterMs{-1};
      Clock::time_point stopStart{};
      std::atomic<bool> stopped{false};
      std::thread single([&] {
        FrameData* frame = nullptr;
        result = b.cam->getSingleFrame(&frame, 8000);
        if (stopped.load()) leftAfterMs = MsSince(stopStart);
      });
      // A delay of 100 to 1500 ms places the stop well inside the 8000 ms wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(tally.Pick(100, 1500)));
      stopStart = Clock::now();
      stopped = true;
      EXPECT_EQ(Stop(*b.cam, stopper), 0u);
      single.join();
      tally.Add("single_frame=" + faults::CodeName(result.load()));
      tally.Latency(leftAfterMs.load());
      EXPECT_EQ(result.load(), static_cast<Uint32>(USB_CAMERA_USB_TASK_ERROR));
      EXPECT_GE(leftAfterMs.load(), 0);
      EXPECT_LT(leftAfterMs.load(), kPromptMs);
      EXPECT_EQ(b.cam->transferIndex, kNoCapture);
      for (const TransferSlot& s : b.cam->transferSlots) EXPECT_EQ(s.buffer, nullptr);
    }
  }
}

// Through the C interface: Quorvix_close destroys the camera only after the capture call
// of another thread has left it.
TEST(CloseThroughCInterface, WhileACaptureCallWaits) {
  Tally tally("quorvix_close_blocked");
  for (int trial = 0; trial < faults::Trials(2); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " seed " << tally.seed());
    tally.Trial();
    qvxsim_props props = qvxsim_default_props();
    props.width = 160;
    props.height = 120;
    const int board = qvxsim_attach(QVXSIM_KIND_USB2, &props);
    char serial[17];
    // "QVXSIM" plus a zero-padded 10-digit number is 16 characters, so with the terminator it fits
    // 17 bytes; board 7 gives "QVXSIM0000000007".
    std::snprintf(serial, sizeof serial, "QVXSIM%010d", board);
    int index = -1;
    {
      ZuVuvEvororUvu scanner;
      index = ScanIndexOf(scanner, serial);
    }
    ASSERT_GE(index, 0);
    CameraCfg cfg = BoardConfig(160, 120, 2, FORMAT_MODE_RAW, 0);
    QuorvixCamera* h = nullptr;
    ASSERT_EQ(Quorvix_open(&h, &cfg, static_cast<Uint32>(index)), 0u);
    ASSERT_EQ(Quorvix_beginCaptureImage(h), 0u);
    // Work through what was filled before the stall, then block in one call.
    qvxsim_stall(board, 6000);
    // Consumes the frames filled before the stall until the first time-out, so the thread's call
    // starts while the board is already stalled.
    while (Quorvix_captureImage(h) != USB_CAMERA_USB_TIMEOUT_ERROR) {
    }
    std::atomic<Uint32> result{0};
    std::thread capture([&] { result = Quorvix_captureImage(h); });
    // Waits 150 to 1200 ms, well inside the 6000 ms stall, so close arrives while the call is
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(tally.Pick(150, 1200)));
    const auto start = Clock::now();
    EXPECT_EQ(Quorvix_close(h), 0u);
    capture.join();
    tally.Latency(MsSince(start));
    tally.Add("capture=" + faults::CodeName(result.load()));
    EXPECT_EQ(result.load(), static_cast<Uint32>(USB_CAMERA_USB_TASK_ERROR));
    EXPECT_LT(MsSince(start), kPromptMs);
    // Each trial detaches its own board, so the next trial attaches and scans a fresh one.
    qvxsim_detach(board);
  }
}

}  // namespace
}  // namespace quorvix::testing
