// A camera object that has opened a virtual board, and helpers that capture from it and
// compare what arrives with what the board sent.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "camera/camera.h"
#include "sim/quorvix_sim.h"
#include "tests/common/camera_frames.h"
#include "tests/common/sim_requests.h"

namespace quorvix::testing {

using namespace camera_frames;

// The defaults describe a USB2 board of 64 x 48 one-byte RAW pixels at transfer level 0; tests
// override single fields with designated initializers.
struct BoardSetup {
  int kind = QVXSIM_KIND_USB2;
  uint32_t width = 64;
  uint32_t height = 48;
  uint8_t pixelBytes = 1;
  uint32_t format = FORMAT_MODE_RAW;
  uint32_t transLvl = 0;
  void (*adjust)(qvxsim_props*) = nullptr;  // further board properties
};

class BoardCamera {
 public:
  // The order matters: the board is attached first, then found in the camera's scan by its serial,
  // then opened. If the scan does not find it, open is never called and openResult is set to
  // 0xFFFFFFFF.
  explicit BoardCamera(const BoardSetup& s) {
    qvxsim_props props = qvxsim_default_props();
    props.width = s.width;
    props.height = s.height;
    props.pixel_bytes = s.pixelBytes;
    props.format = s.format;
    // Runs after the fields above are set, so it can also overwrite width, height, pixel bytes or
    // format.
    if (s.adjust != nullptr) s.adjust(&props);
    board = qvxsim_attach(s.kind, &props);
    cam = std::make_unique<ZuVuvEvororUvu>();
    char serial[17];
    // The serial is "QVXSIM" and the board number padded to ten digits, 16 characters plus the
    // terminator; board 3 gives QVXSIM0000000003.
    std::snprintf(serial, sizeof serial, "QVXSIM%010d", board);
    index = ScanIndexOf(*cam, serial);
    cfg = BoardConfig(s.width, s.height, s.pixelBytes, s.format, s.transLvl);
    openResult = index >= 0 ? cam->open(&cfg, static_cast<Uint32>(index)) : 0xFFFFFFFFu;
  }
  // Capture is ended and the camera closed and destroyed before the board is detached.
  ~BoardCamera() {
    cam->endCaptureImage();
    cam->close();
    cam.reset();
    qvxsim_detach(board);
  }

  // A test is only set up when all three steps worked: a board number above 0, a scan hit, and
  // USB_CAMERA_NO_ERROR from open.
  bool Opened() const { return board > 0 && index >= 0 && openResult == USB_CAMERA_NO_ERROR; }

  Bytes Expected(uint64_t n) const { return SimulatedFrame(board, n); }
  // Takes every waiting frame out of the ring.
  std::vector<Bytes> Drain() { return DrainFrames(*cam); }
  qvxsim_status Status() const {
    qvxsim_status s{};
    qvxsim_status_of(board, &s);
    return s;
  }
  uint32_t LogicRegister(uint16_t reg) const {
    uint32_t v = 0;
    // v starts at 0, so that is the value returned if the read leaves it untouched.
    qvxsim_i2c_read(board, 0x46, reg, &v);
    return v;
  }
  std::vector<qvxsim_request> Requests() const { return sim_requests::LoggedRequests(board); }

  int board = 0;
  int index = -1;
  Uint32 openResult = 0;
  CameraCfg cfg{};
  std::unique_ptr<ZuVuvEvororUvu> cam;
};

}  // namespace quorvix::testing
