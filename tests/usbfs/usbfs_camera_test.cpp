// The camera over the libusb backend on emulated usbfs, with the virtual boards behind
// it; where it matters the same test also runs over the simulated driver and the two
// must agree byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/usbfs/routed_board.h"
#include "usb/usb_board.h"

namespace quorvix::usbfs_test {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new UsbfsEnvironment);

size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(UsbfsCamera, ScanFindsUsbBoardsFirstAndOpenCloseWork) {
  RoutedBoard simulated({.route = Route::kSimulated});
  RoutedBoard usb2({.route = Route::kUsbfs, .kind = QVXSIM_KIND_USB2});
  RoutedBoard usb3({.route = Route::kUsbfs, .kind = QVXSIM_KIND_USB3});
  // Real boards come first in the index order (bus, then address), then virtual ones.
  usb2.index = usb2.FindIndex();
  usb3.index = usb3.FindIndex();
  simulated.index = simulated.FindIndex();
  EXPECT_EQ(usb2.index, 0);
  EXPECT_EQ(usb3.index, 1);
  EXPECT_EQ(simulated.index, 2);

  for (RoutedBoard* b : {&usb2, &usb3}) {
    ASSERT_EQ(b->Open(), USB_CAMERA_NO_ERROR);
    Uint8 board = 0, link = 0;
    EXPECT_EQ(b->cam->getUsbType(&board, &link), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(b->cam->device->superSpeed, b == &usb3);
    EXPECT_EQ(b->cam->close(), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(b->LogicRegister(1), 0x0Fu);  // close parks the board logic
  }
}

// Open, register and user-data traffic produce the same requests on the wire over
// both routes.
TEST(UsbfsCamera, RegistersAndUserDataMatchTheSimulatedRouteOnTheWire) {
  std::vector<std::string> logs[2];
  for (Route route : {Route::kSimulated, Route::kUsbfs}) {
    RoutedBoard b({.route = route});
    ASSERT_EQ(b.Open(), USB_CAMERA_NO_ERROR) << RouteName(route);
    b.ClearWireLog();
    ASSERT_EQ(b.cam->writeSensorReg(0x3012, 0x0400), USB_CAMERA_NO_ERROR);
    Uint32 value = 0;
    ASSERT_EQ(b.cam->readSensorReg(0x3012, &value), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(value, 0x0400u) << RouteName(route);
    ASSERT_EQ(b.cam->writeReg_8_8(0x46, 0x20, 0x5A), USB_CAMERA_NO_ERROR);
    ASSERT_EQ(b.cam->readReg_8_8(0x46, 0x20, &value), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(value, 0x5Au);

    Uint8 written[32], read[32] = {};
    for (int i = 0; i < 32; ++i) written[i] = static_cast<Uint8>(i * 7 + 1);
    ASSERT_EQ(b.cam->writeUserData(0x100, sizeof written, written), USB_CAMERA_NO_ERROR);
    ASSERT_EQ(b.cam->readUserData(0x100, sizeof read, read), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(0, std::memcmp(written, read, sizeof read)) << RouteName(route);
    logs[route == Route::kUsbfs] = b.WireLog();
  }
  EXPECT_FALSE(logs[0].empty());
  EXPECT_EQ(logs[0], logs[1]);
}

struct CaptureCase {
  Route route;
  BoardSetup setup;
};

class UsbfsCapture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(UsbfsCapture, FramesArriveByteExact) {
  BoardSetup setup = GetParam().setup;
  setup.route = GetParam().route;
  RoutedBoard b(setup);
  ASSERT_EQ(b.Open(), USB_CAMERA_NO_ERROR);
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  const Capture c = CaptureFrames(*b.cam, 12);
  ASSERT_GE(c.frames.size(), 12u);
  for (Uint32 r : c.results) EXPECT_LT(r, 0x100u) << std::hex << r;
  ExpectFramesInOrder(c.frames, setup.format == FORMAT_MODE_JPG,
                      [&](uint64_t n) { return b.Expected(n); });
  EXPECT_EQ(b.cam->endCaptureImage(), USB_CAMERA_NO_ERROR);
}

const BoardSetup kUsb2Raw{.kind = QVXSIM_KIND_USB2, .width = 64, .height = 48, .pixelBytes = 1};
const BoardSetup kUsb2Jpeg{.kind = QVXSIM_KIND_USB2, .width = 64, .height = 48, .pixelBytes = 1,
                          .format = FORMAT_MODE_JPG};
const BoardSetup kUsb3Raw{.kind = QVXSIM_KIND_USB3, .width = 320, .height = 240, .pixelBytes = 2};
const BoardSetup kUsb3Packet{.kind = QVXSIM_KIND_USB3_PACKET, .width = 320, .height = 240,
                            .pixelBytes = 2};

INSTANTIATE_TEST_SUITE_P(
    Routes, UsbfsCapture,
    ::testing::Values(CaptureCase{Route::kSimulated, kUsb2Raw}, CaptureCase{Route::kUsbfs, kUsb2Raw},
                      CaptureCase{Route::kUsbfs, kUsb2Jpeg},
                      CaptureCase{Route::kSimulated, kUsb3Raw}, CaptureCase{Route::kUsbfs, kUsb3Raw},
                      CaptureCase{Route::kUsbfs, kUsb3Packet}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) {
      const CaptureCase& c = info.param;
      std::string name = RouteName(c.route);
      name += c.setup.kind == QVXSIM_KIND_USB2 ? "_usb2" : c.setup.kind == QVXSIM_KIND_USB3 ? "_usb3" : "_usb3packet";
      name += c.setup.format == FORMAT_MODE_JPG ? "_jpeg" : "_raw";
      return name;
    });

// Vendor requests from another thread while the capture thread streams: both threads
// drive libusb's event handling at once, and neither disturbs the other.
TEST(UsbfsCamera, RegisterTrafficDuringCaptureLeavesFramesIntact) {
  RoutedBoard b({.route = Route::kUsbfs, .kind = QVXSIM_KIND_USB3, .width = 320, .height = 240,
                 .pixelBytes = 2});
  ASSERT_EQ(b.Open(), USB_CAMERA_NO_ERROR);
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  std::atomic<bool> done{false};
  int registerFailures = 0;
  std::thread control([&] {
    for (Uint32 i = 0; i < 60 && !done; ++i) {
      Uint32 value = 0;
      if (b.cam->writeSensorReg(0x3100, i) != USB_CAMERA_NO_ERROR ||
          b.cam->readSensorReg(0x3100, &value) != USB_CAMERA_NO_ERROR || value != i) {
        ++registerFailures;
      }
    }
  });
  const Capture c = CaptureFrames(*b.cam, 30);
  done = true;
  control.join();
  EXPECT_EQ(registerFailures, 0);
  ASSERT_GE(c.frames.size(), 30u);
  for (const Bytes& frame : c.frames) {
    EXPECT_TRUE(frame == b.Expected(StampedNumber(frame))) << "frame " << StampedNumber(frame);
  }
}

// Starting and stopping again and again gives every transfer back each time.
TEST(UsbfsCamera, CaptureStartsAndStopsRepeatedly) {
  RoutedBoard b({.route = Route::kUsbfs});
  ASSERT_EQ(b.Open(), USB_CAMERA_NO_ERROR);
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR) << round;
    EXPECT_GE(CaptureFrames(*b.cam, 2).frames.size(), 2u) << round;
    ASSERT_EQ(b.cam->endCaptureImage(), USB_CAMERA_NO_ERROR) << round;
    EXPECT_EQ(UsbfsTestbed::Get().SubmittedInTransfers(b.plugId()), 0u) << round;
  }
  EXPECT_EQ(b.cam->close(), USB_CAMERA_NO_ERROR);
}

TEST(UsbfsCamera, StallTimesOutThenCaptureRecovers) {
  RoutedBoard b({.route = Route::kUsbfs});
  ASSERT_EQ(b.Open(), USB_CAMERA_NO_ERROR);
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  ASSERT_GE(CaptureFrames(*b.cam, 2).frames.size(), 2u);
  // Longer than the capture's 1.5 s wait even after the transfers already filled: a
  // sanitizer build on a loaded machine takes seconds to work through them.
  b.Stall(8000);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(CaptureUntilTimeout(*b.cam), USB_CAMERA_USB_TIMEOUT_ERROR);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  const Capture c = CaptureFrames(*b.cam, 5, 400);
  EXPECT_GE(c.frames.size(), 5u);
}

TEST(UsbfsCamera, UnplugDuringCaptureGivesErrorsQuicklyAndCloseWorks) {
  RoutedBoard b({.route = Route::kUsbfs, .kind = QVXSIM_KIND_USB3, .width = 320, .height = 240,
                 .pixelBytes = 2});
  const size_t threadsBefore = ThreadCount();
  ASSERT_EQ(b.Open(), USB_CAMERA_NO_ERROR);
  ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
  ASSERT_GE(CaptureFrames(*b.cam, 2).frames.size(), 2u);
  const auto start = std::chrono::steady_clock::now();
  b.Unplug();
  Uint32 r = 0;
  for (int i = 0; i < 200 && r != USB_CAMERA_USB_TASK_ERROR; ++i) {
    r = b.cam->captureImage();
    if (r < 0x100) continue;  // transfers filled before the unplug
    EXPECT_TRUE(r == USB_CAMERA_USB_TIMEOUT_ERROR || r == USB_CAMERA_USB_TASK_ERROR ||
                r == USB_CAMERA_DATA_LEN_ERROR) << std::hex << r;
  }
  EXPECT_EQ(r, USB_CAMERA_USB_TASK_ERROR);
  // Failed transfers come back at once: well within one transfer time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(b.cam->endCaptureImage(), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(b.cam->close(), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(UsbfsTestbed::Get().SubmittedInTransfers(b.plugId()), 0u);
  // The camera started no thread of its own (the unplugged board's thread is gone too).
  EXPECT_LE(ThreadCount(), threadsBefore);
}

// Ending and closing from another thread while the capture thread streams or waits on a
// stalled board: the abort wakes the waiting call through libusb's event handling, the
// call returns an error promptly and the transfers all come back before the slots go.
TEST(UsbfsCamera, StopFromAnotherThreadWhileCaptureStreamsOrWaits) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const bool blocked = round % 2 == 1;
    const bool closing = round >= 2;
    RoutedBoard b({.route = Route::kUsbfs});
    ASSERT_EQ(b.Open(), USB_CAMERA_NO_ERROR);
    ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
    if (blocked) b.Stall(8000);
    std::atomic<Uint32> last{0};
    std::thread capture([&] {
      const auto start = std::chrono::steady_clock::now();
      Uint32 r = 0;
      while (r != USB_CAMERA_USB_TASK_ERROR &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        r = b.cam->captureImage();
      }
      last = r;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(blocked ? 800 : 30));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(closing ? b.cam->close() : b.cam->endCaptureImage(), USB_CAMERA_NO_ERROR);
    capture.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(last.load(), static_cast<Uint32>(USB_CAMERA_USB_TASK_ERROR));
    EXPECT_EQ(b.cam->captureImage(), static_cast<Uint32>(USB_CAMERA_USB_TASK_ERROR));
    EXPECT_EQ(UsbfsTestbed::Get().SubmittedInTransfers(b.plugId()), 0u);
    EXPECT_EQ(b.cam->close(), USB_CAMERA_NO_ERROR);
  }
}

TEST(UsbfsCamera, UsbfsMemoryLimitFailsTheStartWithOneLineAndSmallerTransfersWork) {
  // Linux's default budget: 64 transfers of 512 KiB do not fit in it.
  constexpr uint64_t kDefaultBudget = 16ull * 1000 * 1000;
  {
    RoutedBoard b({.route = Route::kUsbfs, .usbfsMemoryBudget = kDefaultBudget});
    ASSERT_EQ(b.Open(), USB_CAMERA_NO_ERROR);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_USB_TASK_ERROR);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("usbfs_memory_mb"), std::string::npos) << err;
    // The transfers queued before the refusal were all given back.
    EXPECT_TRUE(Eventually([&] { return UsbfsTestbed::Get().SubmittedInTransfers(b.plugId()) == 0; }));
    EXPECT_EQ(b.cam->captureImage(), USB_CAMERA_USB_TASK_ERROR);
    EXPECT_EQ(b.cam->close(), USB_CAMERA_NO_ERROR);
  }
  {
    RoutedBoard b({.route = Route::kUsbfs, .transLvl = 4, .usbfsMemoryBudget = kDefaultBudget});
    ASSERT_EQ(b.Open(), USB_CAMERA_NO_ERROR);
    ASSERT_EQ(b.cam->beginCaptureImage(), USB_CAMERA_NO_ERROR);
    EXPECT_GE(CaptureFrames(*b.cam, 3).frames.size(), 3u);
  }
}

}  // namespace
}  // namespace quorvix::usbfs_test
