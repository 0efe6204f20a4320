// The capture engine against virtual boards: frames byte-exact, transfer lengths, the
// state rules of the circle and the faults a board can show.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/capture/board_fixture.h"
#include "usb/usb_board.h"

namespace quorvix::testing {
namespace {

class CaptureFormats : public ::testing::TestWithParam<BoardSetup> {};

TEST_P(CaptureFormats, FramesArriveByteExact) {
  BoardCamera b(GetParam());
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  const Capture c = CaptureFrames(*b.cam, 12);
  ASSERT_GE(c.frames.size(), 12u);
  for (Uint32 r : c.results) EXPECT_LT(r, 0x100u) << std::hex << r;
  ExpectFramesInOrder(c.frames, GetParam().format == FORMAT_MODE_JPG,
                      [&](uint64_t n) { return b.Expected(n); });
}

INSTANTIATE_TEST_SUITE_P(
    Boards, CaptureFormats,
    ::testing::Values(
        BoardSetup{.kind = QVXSIM_KIND_USB2, .width = 64, .height = 48, .pixelBytes = 1},
        BoardSetup{.kind = QVXSIM_KIND_USB2, .width = 50, .height = 30, .pixelBytes = 2},
        BoardSetup{.kind = QVXSIM_KIND_USB2, .width = 64, .height = 48, .pixelBytes = 1,
                   .format = FORMAT_MODE_JPG},
        BoardSetup{.kind = QVXSIM_KIND_USB3, .width = 320, .height = 240, .pixelBytes = 2},
        BoardSetup{.kind = QVXSIM_KIND_USB3, .width = 33, .height = 17, .pixelBytes = 1,
                   .format = FORMAT_MODE_YUV},
        BoardSetup{.kind = QVXSIM_KIND_USB3, .width = 160, .height = 120, .pixelBytes = 1,
                   .format = FORMAT_MODE_JPG},
        BoardSetup{.kind = QVXSIM_KIND_USB3_PACKET, .width = 320, .height = 240,
                   .pixelBytes = 2}));

TEST(Capture, TransferLengthFollowsFormatLevelAndLink) {
  struct Case {
    int kind;
    int link;
    uint32_t format, level;
    uint32_t factor;  // expected: level x maxPacketSize x factor, or the fixed length
    uint32_t fixed;
  };
  const Case cases[] = {
      {QVXSIM_KIND_USB2, QVXSIM_LINK_DEFAULT, FORMAT_MODE_RAW, 0, 0, 524288},
      {QVXSIM_KIND_USB2, QVXSIM_LINK_DEFAULT, FORMAT_MODE_JPG, 0, 0, 8192},
      {QVXSIM_KIND_USB2, QVXSIM_LINK_DEFAULT, FORMAT_MODE_RAW, 4, 16, 0},  // 4 x 512 x 16
      {QVXSIM_KIND_USB3, QVXSIM_LINK_USB3, FORMAT_MODE_RAW, 4, 1, 0},
      {QVXSIM_KIND_USB3, QVXSIM_LINK_USB2, FORMAT_MODE_RAW, 4, 16, 0},
  };
  for (const Case& c : cases) {
    static int link;
    link = c.link;
    BoardCamera b({.kind = c.kind, .format = c.format, .transLvl = c.level,
                   .adjust = [](qvxsim_props* p) { p->link = link; }});
    ASSERT_TRUE(b.Opened());
    ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
    const uint32_t mps = b.cam->device->bulkInEndpoint->maxPacketSize;
    EXPECT_EQ(b.cam->transferLen, c.fixed != 0 ? c.fixed : c.level * mps * c.factor)
        << c.kind << " level " << c.level;
    if (c.kind == QVXSIM_KIND_USB2 && c.level == 4) {
      EXPECT_EQ(b.cam->transferLen, 32768u);
    }
  }
}

TEST(Capture, CircleStateRules) {
  BoardCamera b({});
  ASSERT_TRUE(b.Opened());
  EXPECT_EQ(b.cam->captureImage(), USB_CAMERA_USB_TASK_ERROR);  // before any begin
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  // A second begin is refused and leaves the running circle alone.
  EXPECT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_USB_TASK_ERROR);
  uint8_t* first = b.cam->transferSlots[0].buffer;
  EXPECT_EQ(b.cam->transferIndex, 0);
  const Capture c = CaptureFrames(*b.cam, 3);
  EXPECT_GE(c.frames.size(), 3u);
  EXPECT_EQ(b.cam->transferSlots[0].buffer, first);
  // Frames assembled before the end stay readable after it.
  for (int i = 0; i < 200 && b.cam->availableImage() == 0; ++i) b.cam->captureImage();
  ASSERT_GT(b.cam->availableImage(), 0u);
  EXPECT_EQ(b.cam->endCaptureImage(), USB_CAMERA_NO_ERROR);
  EXPECT_GT(b.cam->availableImage(), 0u);
  EXPECT_EQ(b.cam->captureImage(), USB_CAMERA_USB_TASK_ERROR);  // after the end
  for (const TransferSlot& s : b.cam->transferSlots) {
    EXPECT_EQ(s.buffer, nullptr);
    EXPECT_EQ(s.context, nullptr);  // every aborted transfer was finished
  }
  // Start and stop requests reached the board, and the capture can run again.
  bool started = false, stopped = false;
  for (const qvxsim_request& r : b.Requests()) {
    started |= r.request == 0xA1;
    stopped |= r.request == 0xA2;
  }
  EXPECT_TRUE(started && stopped);
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  EXPECT_GE(CaptureFrames(*b.cam, 2).frames.size(), 2u);
}

TEST(Capture, ReconfiguringDiscardsDataWithoutTouchingTheRing) {
  BoardCamera b({});
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  b.cam->reconfiguring = 1;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(b.cam->captureImage(), 0u);
  EXPECT_EQ(b.cam->availableImage(), 0u);
  EXPECT_EQ(b.cam->writeIndex, 0u);
  b.cam->reconfiguring = 0;
}

TEST(CaptureFaults, StallTimesOutThenCaptureRecovers) {
  BoardCamera b({});
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  ASSERT_GE(CaptureFrames(*b.cam, 2).frames.size(), 2u);
  // Long enough that the transfers already filled are worked through (seconds in a
  // sanitizer build on a loaded machine) before one call waits and times out.
  qvxsim_stall(b.board, 4000);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(CaptureUntilTimeout(*b.cam), USB_CAMERA_USB_TIMEOUT_ERROR);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  // The cancelled transfers report time-outs one by one, then frames flow again.
  const Capture c = CaptureFrames(*b.cam, 5, 400);
  EXPECT_GE(c.frames.size(), 5u);
  EXPECT_GT(std::count(c.results.begin(), c.results.end(), USB_CAMERA_USB_TIMEOUT_ERROR), 0);
}

TEST(CaptureFaults, UnplugDuringCaptureGivesErrorsThenCloseWorks) {
  BoardCamera b({.kind = QVXSIM_KIND_USB3, .width = 320, .height = 240, .pixelBytes = 2});
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  ASSERT_GE(CaptureFrames(*b.cam, 2).frames.size(), 2u);
  qvxsim_detach(b.board);
  Uint32 r = 0;
  for (int i = 0; i < 200 && r != USB_CAMERA_USB_TASK_ERROR; ++i) {
    r = b.cam->captureImage();
    if (r < 0x100) continue;  // transfers filled before the unplug
    EXPECT_TRUE(r == USB_CAMERA_USB_TIMEOUT_ERROR || r == USB_CAMERA_USB_TASK_ERROR ||
                r == USB_CAMERA_DATA_LEN_ERROR) << std::hex << r;
  }
  EXPECT_EQ(r, USB_CAMERA_USB_TASK_ERROR);  // the circle could not be re-queued: stopped
  EXPECT_EQ(b.cam->captureImage(), USB_CAMERA_USB_TASK_ERROR);
  EXPECT_EQ(b.cam->endCaptureImage(), USB_CAMERA_NO_ERROR);
  b.cam->close();
}

// Faulty frames raise their codes and never reach the ring; the frames around them do.
TEST(CaptureFaults, FaultyFramesRaiseTheirCodes) {
  struct Case {
    int kind;
    uint32_t format;
    int fault;
    uint32_t amount;
    Uint32 code;  // 0: the frame vanishes without an error
    Uint32 alsoAllowed = 0;
  };
  const Case cases[] = {
      {QVXSIM_KIND_USB2, FORMAT_MODE_RAW, QVXSIM_FAULT_HEADER_INVALID, 0, 0},
      {QVXSIM_KIND_USB2, FORMAT_MODE_RAW, QVXSIM_FAULT_SEQUENCE_SKIP, 0, USB_CAMERA_FRAME_INDEX_ERROR},
      {QVXSIM_KIND_USB2, FORMAT_MODE_RAW, QVXSIM_FAULT_SIZE_SHORT, 100, USB_CAMERA_DATA_LEN_ERROR},
      {QVXSIM_KIND_USB2, FORMAT_MODE_RAW, QVXSIM_FAULT_SIZE_LONG, 100, USB_CAMERA_DATA_LEN_ERROR},
      {QVXSIM_KIND_USB2, FORMAT_MODE_JPG, QVXSIM_FAULT_JPEG_NO_END, 0, USB_CAMERA_DATA_LACK_ERROR},
      {QVXSIM_KIND_USB3, FORMAT_MODE_RAW, QVXSIM_FAULT_SIZE_SHORT, 100, USB_CAMERA_DATA_LEN_ERROR},
      {QVXSIM_KIND_USB3, FORMAT_MODE_RAW, QVXSIM_FAULT_SIZE_LONG, 40000, USB_CAMERA_DATA_LEN_ERROR},
      {QVXSIM_KIND_USB3, FORMAT_MODE_RAW, QVXSIM_FAULT_TOGGLE_MID_FRAME, 0, USB_CAMERA_DATA_LEN_ERROR},
      // The frame without its end stays in progress until the next frame begins.
      {QVXSIM_KIND_USB3, FORMAT_MODE_JPG, QVXSIM_FAULT_JPEG_NO_END, 0, USB_CAMERA_DATA_LACK_ERROR,
       USB_CAMERA_DATA_LEN_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " fault " << c.fault);
    const bool usb3 = c.kind == QVXSIM_KIND_USB3;
    BoardCamera b({.kind = c.kind, .width = usb3 ? 200u : 64u, .height = usb3 ? 100u : 48u,
                   .pixelBytes = 1, .format = c.format});
    ASSERT_TRUE(b.Opened());
    qvxsim_frame_fault(b.board, 2, c.fault, c.amount);
    ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
    Capture got = CaptureFrames(*b.cam, 6);
    std::vector<Uint32> errors;
    for (Uint32 r : got.results) {
      if (r >= 0x100) errors.push_back(r);
    }
    if (c.code == 0) {
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_NE(std::find(errors.begin(), errors.end(), c.code), errors.end());
      for (Uint32 r : errors) EXPECT_TRUE(r == c.code || r == c.alsoAllowed) << std::hex << r;
    }
    ASSERT_GE(got.frames.size(), 5u);
    // Frame 2 is missing; the others are exact (frames here are larger than the ring
    // can lose within one transfer).
    for (size_t i = 0; i < got.frames.size(); ++i) {
      const uint64_t n = c.format == FORMAT_MODE_JPG ? (i < 2 ? i : i + 1) : StampedNumber(got.frames[i]);
      EXPECT_NE(n, 2u);
      EXPECT_TRUE(got.frames[i] == b.Expected(n)) << "frame " << n;
    }
  }
}

TEST(CaptureFaults, ForceReadHandsOutAShortFrame) {
  BoardCamera b({.kind = QVXSIM_KIND_USB2});
  ASSERT_TRUE(b.Opened());
  b.cam->enableForceRead();
  qvxsim_frame_fault(b.board, 1, QVXSIM_FAULT_SIZE_SHORT, 700);
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  Capture got = CaptureFrames(*b.cam, 4);
  ASSERT_GE(got.frames.size(), 4u);
  EXPECT_EQ(StampedNumber(got.frames[1]), 1u);  // the short frame reached the ring
  const Bytes expected = b.Expected(1);
  ASSERT_GE(got.frames[1].size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.frames[1].begin()));
  EXPECT_NE(std::find(got.results.begin(), got.results.end(), USB_CAMERA_DATA_LEN_ERROR),
            got.results.end());
}

}  // namespace
}  // namespace quorvix::testing
