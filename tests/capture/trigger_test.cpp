// Trigger and acquisition modes, single-frame capture and shot, against virtual boards.
#include <gtest/gtest.h>

#include "tests/capture/board_fixture.h"

namespace quorvix::testing {
namespace {

// Version and date fields that TriggerBoard's adjust function copies into the virtual board's
// logic_version, logic_year, logic_month and logic_day properties.
struct Logic {
  uint8_t version, year, month, day;
};
Logic gLogic;  // properties of the next board attached by TriggerBoard

// The adjust lambda captures nothing, so it reads gLogic whenever it runs; a later TriggerBoard
// call therefore changes what an earlier setup applies.
BoardSetup TriggerBoard(int kind, Logic logic) {
  gLogic = logic;
  return BoardSetup{.kind = kind, .adjust = [](qvxsim_props* p) {
                      p->logic_version = gLogic.version;
                      p->logic_year = gLogic.year;
                      p->logic_month = gLogic.month;
                      p->logic_day = gLogic.day;
                    }};
}

TEST(Trigger, SupportNeedsAUsb2BoardWithRecentLogic) {
  struct Case {
    int kind;
    Logic logic;
    bool supported;
  };
  // For version 35 the date decides: 18817 (18·1000 + 8·100 + 17) passes and one day earlier
  // fails. Version 34 fails even with a later date, 36 passes, and the same logic on a USB3 board
  // fails.
  const Case cases[] = {
      {QVXSIM_KIND_USB2, {35, 18, 8, 17}, true},   // date code 18817
      {QVXSIM_KIND_USB2, {35, 18, 8, 16}, false},  // 18816
      {QVXSIM_KIND_USB2, {34, 21, 6, 6}, false},
      {QVXSIM_KIND_USB2, {36, 21, 6, 6}, true},
      {QVXSIM_KIND_USB3, {36, 21, 6, 6}, false},
  };
  for (const Case& c : cases) {
    // int{} makes the uint8_t fields print as numbers instead of characters.
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " version " << int{c.logic.version}
                                      << " day " << int{c.logic.day});
    // Each case builds its own board right after setting gLogic, so it gets exactly this case's
    // logic.
    BoardCamera b(TriggerBoard(c.kind, c.logic));
    ASSERT_TRUE(b.Opened());
    EXPECT_EQ(b.cam->triggerSupported(), c.supported);
    const Uint32 refused = USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    EXPECT_EQ(b.cam->setMode(EXTERNAL_TRIGGER_MODE), c.supported ? 0u : refused);
    EXPECT_EQ(b.cam->triggerMode, 1u);  // also when refused: the sequence test is off
    // Register 8 reads 0x80 only when external-trigger mode was accepted.
    EXPECT_EQ(b.LogicRegister(8), c.supported ? 0x80u : 0u);
    EXPECT_EQ(b.cam->softTrigger(), c.supported ? 0u : refused);
    // A supported board gives a ready status of at most 0xFF; an unsupported one gets the same
    // refusal as setMode.
    const Uint32 ready = b.cam->isFrameReady();
    if (c.supported) {
      EXPECT_LE(ready, 0xFFu);
    } else {
      EXPECT_EQ(ready, refused);
    }
  }
}

TEST(Trigger, EveryOtherModeIsContinuous) {
  BoardCamera b(TriggerBoard(QVXSIM_KIND_USB2, {36, 21, 6, 6}));
  ASSERT_TRUE(b.Opened());
  // Each pass switches back to external mode first, so every other mode is checked as a switch
  // from external mode.
  for (Uint32 mode : {2u, 7u}) {
    ASSERT_EQ(b.cam->setMode(EXTERNAL_TRIGGER_MODE), 0u);
    EXPECT_EQ(b.cam->setMode(mode), 0u);
    EXPECT_EQ(b.cam->triggerMode, 0u);
    EXPECT_EQ(b.LogicRegister(8), 0u);
  }
}

TEST(Trigger, SoftTriggerSendsOneFrameInExternalMode) {
  BoardCamera b(TriggerBoard(QVXSIM_KIND_USB2, {36, 21, 6, 6}));
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->setMode(EXTERNAL_TRIGGER_MODE), 0u);
  ASSERT_EQ(b.cam->beginCaptureImage(), 0u);
  // Five triggers are sent before any capture. The loop then makes up to 100 capture calls until
  // five frames are drained, and any result of 0x100 or more fails the test.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.cam->softTrigger(), 0u);
  std::vector<Bytes> frames;
  for (int i = 0; i < 100 && frames.size() < 5; ++i) {
    ASSERT_LT(b.cam->captureImage(), 0x100u);
    for (Bytes& f : b.Drain()) frames.push_back(std::move(f));
  }
  ASSERT_EQ(frames.size(), 5u);
  // Each frame is compared with the board's frame of the number stamped into it.
  for (const Bytes& f : frames) EXPECT_TRUE(f == b.Expected(StampedNumber(f)));
}

TEST(SingleFrame, HandsOutOneFrameAndLeavesTheBoardInExternalMode) {
  BoardCamera b(TriggerBoard(QVXSIM_KIND_USB2, {36, 21, 6, 6}));
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->setMode(EXTERNAL_TRIGGER_MODE), 0u);
  FrameData* frame = nullptr;
  ASSERT_EQ(b.cam->getSingleFrame(&frame, 1500), 0u);
  ASSERT_NE(frame, nullptr);
  const Bytes got(frame->pu8FrameBuf, frame->pu8FrameBuf + frame->stFrameCfg.u32Size);
  EXPECT_TRUE(got == b.Expected(StampedNumber(got)));
  // When it returns, the capture has stopped and every transfer slot has let go of its context.
  EXPECT_EQ(b.cam->transferIndex, kNoCapture);
  EXPECT_EQ(b.LogicRegister(8), 0x80u);
  for (const TransferSlot& s : b.cam->transferSlots) EXPECT_EQ(s.context, nullptr);
}

// From continuous mode too the board ends in external-trigger mode, and the camera knows:
// its recorded mode follows the board's register 8.
TEST(SingleFrame, CameraRecordsTheModeItLeavesTheBoardIn) {
  // With no stall a frame arrives. With a 3000 stall and a wait of only 100 the call times out, so
  // its result is ignored: both paths must record mode 1.
  for (Uint32 stallMs : {0u, 3000u}) {  // with a frame, and timing out without one
    BoardCamera b(TriggerBoard(QVXSIM_KIND_USB2, {36, 21, 6, 6}));
    ASSERT_TRUE(b.Opened());
    ASSERT_EQ(b.cam->setMode(CONTINUOUS_MODE), 0u);
    if (stallMs != 0) qvxsim_stall(b.board, stallMs);
    FrameData* frame = nullptr;
    b.cam->getSingleFrame(&frame, 100);
    EXPECT_EQ(b.LogicRegister(8), 0x80u);
    EXPECT_EQ(b.cam->triggerMode.load(), 1u) << "stall " << stallMs;
  }
}

TEST(SingleFrame, TimesOutWhenNoFrameComes) {
  BoardCamera b({});
  ASSERT_TRUE(b.Opened());
  qvxsim_stall(b.board, 3000);
  // A sentinel pointer shows whether the call wrote through frame.
  FrameData* frame = reinterpret_cast<FrameData*>(0x1);  // not written on an error
  EXPECT_EQ(b.cam->getSingleFrame(&frame, 100), USB_CAMERA_USB_TIMEOUT_ERROR);
  EXPECT_EQ(frame, reinterpret_cast<FrameData*>(0x1));
  EXPECT_EQ(b.cam->transferIndex, kNoCapture);
  EXPECT_EQ(b.LogicRegister(8), 0x80u);
}

// All 64 queued transfers complete without a frame and without an error: the call stops
// with a time-out instead of waiting on a transfer that was never re-queued.
TEST(SingleFrame, StopsWhenEveryTransferCompletedWithoutAFrame) {
  BoardCamera b({.kind = QVXSIM_KIND_USB3, .width = 320, .height = 240, .pixelBytes = 2});
  ASSERT_TRUE(b.Opened());
  // One noise transfer is fed for each of the 64 queued transfers.
  const Bytes noise(100, 0x00);  // not a chunk: examined and ignored
  for (int i = 0; i < 64; ++i) qvxsim_feed(b.board, noise.data(), noise.size());
  FrameData* frame = nullptr;
  EXPECT_EQ(b.cam->getSingleFrame(&frame, 1500), USB_CAMERA_USB_TIMEOUT_ERROR);
  EXPECT_EQ(b.cam->transferIndex, kNoCapture);
}

TEST(SingleFrame, RefusedWhileACaptureRuns) {
  BoardCamera b({});
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->beginCaptureImage(), 0u);
  FrameData* frame = nullptr;
  EXPECT_EQ(b.cam->getSingleFrame(&frame, 100), USB_CAMERA_USB_TASK_ERROR);
  // An index of 0 shows the running capture was left as it was.
  EXPECT_EQ(b.cam->transferIndex, 0);
  EXPECT_LT(b.cam->captureImage(), 0x100u);  // the running capture goes on
}

TEST(Shot, EmptiesTheRingAndSendsItsRequests) {
  BoardCamera b({});
  ASSERT_TRUE(b.Opened());
  ASSERT_EQ(b.cam->beginCaptureImage(), 0u);
  // Capture up to 200 times until at least two frames wait, so that shot has a ring to empty.
  for (int i = 0; i < 200 && b.cam->availableImage() < 2; ++i) b.cam->captureImage();
  ASSERT_GE(b.cam->availableImage(), 2u);
  // The log is cleared so that only the requests sent by shot are compared.
  qvxsim_clear_requests(b.board);
  EXPECT_EQ(b.cam->shot(), 0u);
  EXPECT_EQ(b.cam->availableImage(), 0u);
  EXPECT_EQ(b.cam->frameBytes, 0u);
  std::vector<uint8_t> codes;
  for (const qvxsim_request& r : b.Requests()) codes.push_back(r.request);
  // Exactly these two requests, in this order.
  EXPECT_EQ(codes, (std::vector<uint8_t>{0xA9, 0xA8}));
}

}  // namespace
}  // namespace quorvix::testing
