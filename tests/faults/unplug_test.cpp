// Unplugging the board at random moments of capture, single-frame capture, register
// access and open: every call returns within bounds with a defined code, failures are
// reported as failures, and close returns 0.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tests/capture/board_fixture.h"
#include "tests/faults/fault_trials.h"

namespace quorvix::testing {
namespace {

using faults::Clock;
using faults::MsSince;
using faults::Tally;

// Upper limit on how long any call may take to return after the unplug, including open.
constexpr long long kBoundMs = 5000;

// Counts below 0x100 and the five listed codes are defined. Any other code, e.g.
// USB_CAMERA_VR_COMMAND_ERROR, marks the result as undefined.
bool DefinedCaptureResult(Uint32 r) {
  static const std::set<Uint32> codes = {
      USB_CAMERA_USB_TIMEOUT_ERROR, USB_CAMERA_USB_TASK_ERROR, USB_CAMERA_DATA_LEN_ERROR,
      USB_CAMERA_FRAME_INDEX_ERROR, USB_CAMERA_READ_EMPTY_ERROR};
  return r < 0x100 || codes.count(r) == 1;
}

BoardSetup SetupForTrial(int trial) {
  return trial % 2 == 0 ? BoardSetup{.kind = QVXSIM_KIND_USB2, .width = 160, .height = 120}
                        : BoardSetup{.kind = QVXSIM_KIND_USB3, .width = 160, .height = 120,
                                     .pixelBytes = 2};
}

TEST(Unplug, DuringCapture) {
  Tally tally("unplug_capture");
  for (int trial = 0; trial < faults::Trials(3); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " seed " << tally.seed());
    tally.Trial();
    BoardCamera b(SetupForTrial(trial));
    ASSERT_TRUE(b.Opened());
    ASSERT_EQ(b.cam->beginCaptureImage(), 0u);
    std::atomic<bool> undefined{false};
    std::atomic<Uint32> last{0};
    std::thread capture([&] {
      const auto start = Clock::now();
      Uint32 r = 0;
      // The loop ends on the task error that follows the unplug, or after 20 s.
      while (r != USB_CAMERA_USB_TASK_ERROR && MsSince(start) < 20000) {
        r = b.cam->captureImage();
        if (!DefinedCaptureResult(r)) undefined = true;
        // Reading out frames keeps the ring from filling while nothing else consumes it.
        DrainFrames(*b.cam);
      }
      last = r;
    });
    // An unplug after 0 to 300 ms can land anywhere from the first transfers onward.
    std::this_thread::sleep_for(std::chrono::milliseconds(tally.Pick(0, 300)));
    const auto unplugged = Clock::now();
    qvxsim_detach(b.board);
    capture.join();
    tally.Latency(MsSince(unplugged));
    tally.Add("capture_last=" + faults::CodeName(last.load()));
    EXPECT_FALSE(undefined.load());
    // Requiring the task error shows the thread left because of the unplug, not because of the 20
    // s cap.
    EXPECT_EQ(last.load(), static_cast<Uint32>(USB_CAMERA_USB_TASK_ERROR));
    EXPECT_LT(MsSince(unplugged), kBoundMs);
    // Ending and closing a capture whose board is gone must still return 0.
    EXPECT_EQ(b.cam->endCaptureImage(), 0u);
    EXPECT_EQ(b.cam->close(), 0u);
  }
}

TEST(Unplug, DuringSingleFrame) {
  Tally tally("unplug_single_frame");
  for (int trial = 0; trial < faults::Trials(3); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " seed " << tally.seed());
    tally.Trial();
    BoardCamera b({.width = 160, .height = 120});
    ASSERT_TRUE(b.Opened());
    std::atomic<bool> undefined{false};
    std::atomic<bool> gone{false};
    std::atomic<Uint32> afterUnplug{0};
    std::thread single([&] {
      const auto start = Clock::now();
      while (MsSince(start) < 20000) {
        // gone is read before the call starts, so only a call begun after the unplug is judged. A
        // call already running when the unplug happened is not checked.
        const bool wasGone = gone.load();
        FrameData* frame = nullptr;
        // Each 300 ms wait keeps the calls short, so the loop notices gone quickly.
        const Uint32 r = b.cam->getSingleFrame(&frame, 300);
        if (!DefinedCaptureResult(r)) undefined = true;
        // A delivered frame is released before the next call.
        if (r == 0) b.cam->del();
        if (wasGone) {
          afterUnplug = r;
          break;
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(tally.Pick(0, 300)));
    const auto unplugged = Clock::now();
    qvxsim_detach(b.board);
    gone = true;
    single.join();
    tally.Latency(MsSince(unplugged));
    tally.Add("single_frame_after=" + faults::CodeName(afterUnplug.load()));
    EXPECT_FALSE(undefined.load());
    // Zero would mean a frame was delivered by a call that began after the unplug.
    EXPECT_NE(afterUnplug.load(), 0u) << "a frame from an unplugged board";
    EXPECT_LT(MsSince(unplugged), kBoundMs);
    EXPECT_EQ(b.cam->close(), 0u);
  }
}

// Register traffic of every width while the board goes: once the unplug has happened,
// no operation reports success.
TEST(Unplug, DuringRegisterAccess) {
  Tally tally("unplug_register_io");
  for (int trial = 0; trial < faults::Trials(3); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " seed " << tally.seed());
    tally.Trial();
    BoardCamera b(SetupForTrial(trial));
    ASSERT_TRUE(b.Opened());
    std::atomic<bool> gone{false};
    std::atomic<int> successesAfter{0}, opsAfter{0};
    std::thread io([&] {
      const auto start = Clock::now();
      // Stops after 40 operations begun after the unplug, or after 20 s.
      for (uint32_t i = 0; MsSince(start) < 20000 && opsAfter.load() < 40; ++i) {
        const bool wasGone = gone.load();
        Uint32 value = 0;
        Uint32 r = 0;
        // i % 8 cycles through seven register access widths and the sensor write, so every width
        // is exercised after the unplug.
        switch (i % 8) {
          case 0: r = b.cam->writeReg_8_8(0x20, 1, i & 0xFF); break;
          case 1: r = b.cam->writeReg_8_16(0x20, 1, i); break;
          case 2: r = b.cam->writeReg_16_8(0x20, 0x3012, i & 0xFF); break;
          case 3: r = b.cam->writeReg_16_16(0x20, 0x3012, i); break;
          case 4: r = b.cam->readReg_8_16(0x20, 1, &value); break;
          case 5: r = b.cam->readReg_16_8(0x20, 0x3012, &value); break;
          case 6: r = b.cam->readReg_16_16(0x20, 0x3012, &value); break;
          case 7: r = b.cam->writeSensorReg(0x3012, i); break;
        }
        // Only operations started after gone was seen are counted, because one already running may
        // complete before the board disappears.
        if (wasGone) {
          ++opsAfter;
          if (r == USB_CAMERA_NO_ERROR) ++successesAfter;
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(tally.Pick(0, 200)));
    qvxsim_detach(b.board);
    gone = true;
    io.join();
    tally.Add(successesAfter.load() == 0 ? "all_failed_after_unplug" : "success_after_unplug");
    EXPECT_EQ(successesAfter.load(), 0);
    // Reaching 40 shows that the failing operations returned quickly enough to stay within the 20
    // s cap.
    EXPECT_EQ(opsAfter.load(), 40);
    EXPECT_EQ(b.cam->close(), 0u);
  }
}

// The board vanishes at its n-th driver request during open: open reports an error
// whenever the board has gone by the time it returns.
TEST(Unplug, DuringOpen) {
  Tally tally("unplug_open");
  for (int trial = 0; trial < faults::Trials(6); ++trial) {
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " seed " << tally.seed());
    tally.Trial();
    qvxsim_props props = qvxsim_default_props();
    props.width = 160;
    props.height = 120;
    const int board = qvxsim_attach(trial % 2 == 0 ? QVXSIM_KIND_USB2 : QVXSIM_KIND_USB3, &props);
    char serial[17];
    std::snprintf(serial, sizeof serial, "QVXSIM%010d", board);
    ZuVuvEvororUvu cam;
    const int index = ScanIndexOf(cam, serial);
    ASSERT_GE(index, 0);
    // Open issues some 50 requests; a count past them leaves the board plugged in.
    const uint32_t n = tally.Pick(1, 60);
    ASSERT_EQ(qvxsim_detach_after(board, n), QVXSIM_OK);
    CameraCfg cfg = BoardConfig(160, 120, 2, FORMAT_MODE_RAW, 0);
    const auto start = Clock::now();
    const Uint32 result = cam.open(&cfg, static_cast<Uint32>(index));
    tally.Latency(MsSince(start));
    qvxsim_status status{};
    // The board's real attachment state after open decides the expectation, not n.
    qvxsim_status_of(board, &status);
    tally.Add(std::string(status.attached ? "present" : "vanished") + "_open=" +
              faults::CodeName(result));
    EXPECT_LT(MsSince(start), kBoundMs);
    // Vanished requires an error; present requires success, including every n past open's
    // requests.
    if (status.attached == 0) {
      EXPECT_NE(result, 0u) << "open reported success for a board that vanished at request " << n;
    } else {
      EXPECT_EQ(result, 0u);
    }
    // close must return 0 after both failed and successful opens.
    EXPECT_EQ(cam.close(), 0u);
    // This detach is cleanup; the board may already have been detached by qvxsim_detach_after.
    qvxsim_detach(board);
  }
}

}  // namespace
}  // namespace quorvix::testing
