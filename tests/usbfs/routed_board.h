// A virtual camera board reached by one of two routes: through the simulated driver,
// or as a USB device on emulated usbfs through the libusb backend. The same camera test
// runs over both and must see the same bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/board_ids.h"
#include "camera/camera.h"
#include "sim/board.h"
#include "sim/quorvix_sim.h"
#include "tests/common/camera_frames.h"
#include "tests/common/sim_requests.h"
#include "tests/usbfs/usbfs_environment.h"
#include "usb/driver.h"

namespace quorvix::usbfs_test {

using namespace camera_frames;

enum class Route { kSimulated, kUsbfs };

inline const char* RouteName(Route r) { return r == Route::kSimulated ? "simulated" : "usbfs"; }

// The defaults describe a 64×48 raw board of the USB 2 kind, one byte per pixel, reached over
// usbfs.
struct BoardSetup {
  Route route = Route::kUsbfs;
  int kind = QVXSIM_KIND_USB2;
  uint32_t width = 64;
  uint32_t height = 48;
  uint8_t pixelBytes = 1;
  uint32_t format = FORMAT_MODE_RAW;
  uint32_t transLvl = 0;
  uint64_t usbfsMemoryBudget = 0;  // usbfs route: 0 for no limit
};

class RoutedBoard {
 public:
  explicit RoutedBoard(const BoardSetup& setup) : setup_(setup) {
    // The static counter gives each board in the process its own serial, QVXROUTE00000001,
    // QVXROUTE00000002 and so on. FindIndex later locates the board in a scan by that serial.
    static int next = 1;
    const int number = next++;
    if (setup.route == Route::kSimulated) {
      qvxsim_props props = qvxsim_default_props();
      props.width = setup.width;
      props.height = setup.height;
      props.pixel_bytes = setup.pixelBytes;
      props.format = setup.format;
      // QVXROUTE plus eight digits is exactly 16 characters; the 17-byte buffer holds the
      // terminator, and 16 bytes are copied without it.
      std::snprintf(serial_, sizeof serial_, "QVXROUTE%08d", number);
      std::memcpy(props.serial, serial_, 16);
      simId_ = qvxsim_attach(setup.kind, &props);
    } else {
      sim::BoardProperties props;
      // Any kind other than USB2 or USB3 becomes the packet board, and every kind except USB2 is
      // super speed.
      props.kind = setup.kind == QVXSIM_KIND_USB2    ? sim::BoardKind::kUsb2
                   : setup.kind == QVXSIM_KIND_USB3 ? sim::BoardKind::kUsb3
                                                    : sim::BoardKind::kUsb3Packet;
      props.superSpeed = setup.kind != QVXSIM_KIND_USB2;
      props.vendorId = boardVendorId;
      props.productId = setup.kind == QVXSIM_KIND_USB2    ? usb2BoardProductId
                        : setup.kind == QVXSIM_KIND_USB3 ? usb3BoardProductId
                                                         : usb3PacketBoardProductId;
      props.width = setup.width;
      props.height = setup.height;
      props.pixelBytes = setup.pixelBytes;
      props.format = setup.format;
      std::snprintf(serial_, sizeof serial_, "QVXROUTE%08d", number);
      std::memcpy(props.serial.data(), serial_, 16);
      board_ = std::make_shared<sim::VirtualBoard>(props);
      // Enumeration catches up asynchronously, so the device count is polled until it has grown by
      // one before the scan looks for the serial.
      const uint32_t before = usb::DeviceCount();
      plugId_ = UsbfsTestbed::Get().Plug(board_, PlugOptions{setup.usbfsMemoryBudget});
      EXPECT_TRUE(Eventually([&] { return usb::DeviceCount() == before + 1; }));
    }
    // The camera is created only after the board is plugged in, so the scan in FindIndex can
    // already see it.
    cam = std::make_unique<ZuVuvEvororUvu>();
    index = FindIndex();
  }

  // Capture is ended and the camera closed while the board is still attached; only then is the
  // board unplugged.
  ~RoutedBoard() {
    if (cam) {
      cam->endCaptureImage();
      cam->close();
      cam.reset();
    }
    Unplug();
  }

  // Index of this board in a scan, or -1.
  int FindIndex() { return ScanIndexOf(*cam, serial_); }

  Uint32 Open() {
    // cfg is rebuilt from the setup on each call. A board the scan did not find returns 0xFFFFFFFF
    // without calling open.
    cfg = BoardConfig(setup_.width, setup_.height, setup_.pixelBytes, setup_.format,
                      setup_.transLvl);
    return index < 0 ? 0xFFFFFFFFu : cam->open(&cfg, static_cast<Uint32>(index));
  }

  void Unplug() {
    if (setup_.route == Route::kSimulated) {
      if (simId_ > 0) qvxsim_detach(simId_);
    } else if (plugId_ > 0) {
      // The path is read before Unplug, while the testbed still knows this plug id; the poll below
      // needs it.
      const std::string path = UsbfsTestbed::Get().DevicePath(plugId_);
      UsbfsTestbed::Get().Unplug(plugId_);
      // libusb learns of the removal asynchronously: wait until enumeration has dropped it.
      EXPECT_TRUE(Eventually([&] {
        std::string p;
        for (uint32_t i = 0; i < usb::DeviceCount(); ++i) {
          if (usb::DevicePath(i, &p) && p == path) return false;
        }
        return true;
      }));
    }
  }

  Bytes Expected(uint64_t n) {
    // Each route computes expected frame n with its own generator: the virtual board on usbfs, the
    // simulator otherwise.
    if (setup_.route == Route::kUsbfs) return board_->ExpectedFrame(n);
    return SimulatedFrame(simId_, n);
  }

  // Every control request the board saw: request, direction, value, index, length and
  // the data bytes (the first 64 on the simulated route).
  std::vector<std::string> WireLog() {
    std::vector<std::string> lines;
    // Example: request 0xA1, direction 1, value 0x1234, index 0x0010, length 8, not stalled, data
    // {1, 2} gives "A1 1 1234 0010 8 0: 01 02".
    auto line = [](uint8_t request, int direction, uint16_t value, uint16_t index,
                   uint16_t length, bool stalled, const uint8_t* data, size_t size) {
      char head[64];
      std::snprintf(head, sizeof head, "%02X %d %04X %04X %u %d:", request, direction, value,
                    index, length, stalled ? 1 : 0);
      std::string s = head;
      // The 64-byte cap applies on both routes, so lines from the two routes can be compared one
      // for one.
      for (size_t i = 0; i < std::min<size_t>(size, 64); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", data[i]);
        s += hex;
      }
      return s;
    };
    if (setup_.route == Route::kUsbfs) {
      for (const sim::LoggedRequest& r : board_->Requests()) {
        lines.push_back(line(r.setup.bRequest, r.direction(), r.setup.wValue, r.setup.wIndex,
                             r.setup.wLength, r.stalled, r.data.data(), r.data.size()));
      }
    } else {
      for (const qvxsim_request& r : sim_requests::LoggedRequests(simId_)) {
        lines.push_back(line(r.request, r.direction, r.value, r.index, r.length, r.stalled != 0,
                             r.data, r.data_length));
      }
    }
    return lines;
  }

  void ClearWireLog() {
    if (setup_.route == Route::kUsbfs) board_->ClearRequests();
    else qvxsim_clear_requests(simId_);
  }

  uint32_t LogicRegister(uint8_t reg) {
    uint32_t v = 0;
    // On the usbfs route a failed register read yields 0 through value_or.
    if (setup_.route == Route::kUsbfs) v = board_->ReadRegister(kBoardLogicI2cAddress, reg).value_or(0);
    else qvxsim_i2c_read(simId_, kBoardLogicI2cAddress, reg, &v);
    return v;
  }

  void Stall(uint32_t ms) {
    if (setup_.route == Route::kUsbfs) board_->Stall(ms);
    else qvxsim_stall(simId_, ms);
  }

  int plugId() const { return plugId_; }
  sim::VirtualBoard* board() { return board_.get(); }

  std::unique_ptr<ZuVuvEvororUvu> cam;
  int index = -1;
  CameraCfg cfg{};

 private:
  BoardSetup setup_;
  char serial_[17] = {};
  int simId_ = 0;
  std::shared_ptr<sim::VirtualBoard> board_;
  int plugId_ = 0;
};

}  // namespace quorvix::usbfs_test
