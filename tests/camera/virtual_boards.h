// Virtual boards and cameras for the camera tests that run through the C interface.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capi/quorvix.h"
#include "sim/quorvix_sim.h"
#include "tests/common/sim_requests.h"

namespace quorvix::test {

inline CameraCfg SensorCfg(i2c_mode mode = I2C_MODE_16_16) {
  CameraCfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.u32Width = 640;
  cfg.u32Height = 480;
  cfg.u8PixelBytes = 2;
  cfg.u8PixelBits = 12;
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = mode;
  cfg.emImageFmtMode = FORMAT_MODE_RAW;
  return cfg;
}

inline qvxsim_props Props(uint16_t firmware = 0x0314) {
  qvxsim_props props = qvxsim_default_props();
  props.firmware = firmware;
  return props;
}

inline std::vector<qvxsim_request> Requests(int board) { return sim_requests::LoggedRequests(board); }

// Every test starts and ends with no virtual board attached.
class VirtualBoards : public ::testing::Test {
 protected:
  void SetUp() override { qvxsim_reset(); }
  void TearDown() override {
    for (QuorvixCamera* cam : cameras_) Quorvix_close(cam);
    qvxsim_reset();
  }

  int Attach(int kind, const qvxsim_props& props) {
    const int board = qvxsim_attach(kind, &props);
    EXPECT_GT(board, 0);
    return board;
  }

  // Opens device index usbIdx; the camera is closed at the end of the test.
  QuorvixCamera* Open(Uint32 usbIdx, CameraCfg cfg, Uint32 expected = USB_CAMERA_NO_ERROR) {
    QuorvixCamera* cam = nullptr;
    EXPECT_EQ(Quorvix_open(&cam, &cfg, usbIdx), expected);
    cameras_.push_back(cam);
    return cam;
  }

  void CloseNow(QuorvixCamera* cam) {
    std::erase(cameras_, cam);
    EXPECT_EQ(Quorvix_close(cam), USB_CAMERA_NO_ERROR);
  }

  std::vector<QuorvixCamera*> cameras_;
};

}  // namespace quorvix::test
