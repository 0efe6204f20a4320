// The C interface of the virtual boards, and one board driven through the library's own
// C interface over the simulated driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "capi/quorvix.h"
#include "sim/quorvix_sim.h"
#include "tests/common/sim_requests.h"

namespace {

using Bytes = std::vector<uint8_t>;

class SimInterface : public ::testing::Test {
 protected:
  void SetUp() override { qvxsim_reset(); }
  void TearDown() override { qvxsim_reset(); }

  // Index in a scan of the board with this 16-byte serial, or -1.
  static int ScanIndexOf(const char* serial) {
    ScanEntry entries[255];
    const Uint32 found = Quorvix_scan(entries);
    for (Uint32 i = 0; i < found; ++i)
      if (std::memcmp(entries[i].u8Serial, serial, 16) == 0) return entries[i].u8UsbIdx;
    return -1;
  }

  // Settings for an 8-bit raw sensor of width x height.
  static CameraCfg RawConfig(uint32_t width, uint32_t height) {
    CameraCfg cfg = {};
    cfg.u32Width = width;
    cfg.u32Height = height;
    cfg.u8PixelBytes = 1;
    cfg.u8PixelBits = 8;
    cfg.u32I2cAddr = 0x20;
    cfg.emI2cMode = I2C_MODE_16_16;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;
    return cfg;
  }
};

TEST_F(SimInterface, AttachValidatesKindAndProperties) {
  struct Case {
    const char* what;
    int kind;
    void (*change)(qvxsim_props&);
  };
  const Case refused[] = {
      {"unknown kind", 7, [](qvxsim_props&) {}},
      {"USB 3 link on a USB 2 board", QVXSIM_KIND_USB2, [](qvxsim_props& p) { p.link = 3; }},
      {"unknown link", QVXSIM_KIND_USB3, [](qvxsim_props& p) { p.link = 1; }},
      {"unknown vendor", QVXSIM_KIND_USB2, [](qvxsim_props& p) { p.vendor = 2; }},
      {"zero width", QVXSIM_KIND_USB2, [](qvxsim_props& p) { p.width = 0; }},
      {"height above 16384", QVXSIM_KIND_USB2, [](qvxsim_props& p) { p.height = 16385; }},
      {"three bytes per pixel", QVXSIM_KIND_USB2, [](qvxsim_props& p) { p.pixel_bytes = 3; }},
      {"format 8", QVXSIM_KIND_USB3, [](qvxsim_props& p) { p.format = 8; }},
      {"sensor on the logic's address", QVXSIM_KIND_USB2,
       [](qvxsim_props& p) { p.sensor_address = 0x46; }},
      {"frames above 256 MiB", QVXSIM_KIND_USB2,
       [](qvxsim_props& p) { p.width = p.height = 16384; }},
  };
  for (const Case& c : refused) {
    qvxsim_props p = qvxsim_default_props();
    c.change(p);
    EXPECT_EQ(qvxsim_attach(c.kind, &p), QVXSIM_ERR_ARG) << c.what;
  }
  const int a = qvxsim_attach(QVXSIM_KIND_USB3, nullptr);
  const int b = qvxsim_attach(QVXSIM_KIND_FOREIGN, nullptr);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, a);
  EXPECT_EQ(qvxsim_expected_frame(b, 0, nullptr, 0), QVXSIM_ERR_ARG);  // no stream
}

TEST_F(SimInterface, ObservationAndFaultsThroughTheInterface) {
  const int board = qvxsim_attach(QVXSIM_KIND_USB2, nullptr);
  ASSERT_GT(board, 0);

  // The default serial names the board; it sits at the end of the user data.
  uint8_t userData[1024];
  ASSERT_EQ(qvxsim_user_data(board, userData, sizeof userData), 1024);
  char serial[17];
  std::snprintf(serial, sizeof serial, "QVXSIM%010d", board);
  EXPECT_EQ(std::memcmp(userData + 0x3F0, serial, 16), 0);

  uint32_t value = 0;
  ASSERT_EQ(qvxsim_i2c_read(board, 0x46, 0, &value), QVXSIM_OK);
  EXPECT_EQ(value, 36u);
  ASSERT_EQ(qvxsim_i2c_write(board, 0x20, 0x3012, 0x01020304), QVXSIM_OK);
  ASSERT_EQ(qvxsim_i2c_read(board, 0x20, 0x3012, &value), QVXSIM_OK);
  EXPECT_EQ(value, 0x01020304u);
  EXPECT_EQ(qvxsim_i2c_read(board, 0x30, 0, &value), QVXSIM_ERR_NO_DEVICE);
  EXPECT_EQ(qvxsim_i2c_read(board, 0x46, 0x100, &value), QVXSIM_ERR_NO_DEVICE);

  // Default frames are 640 x 480 x 2 bytes with the frame number in front.
  Bytes frame(640 * 480 * 2);
  ASSERT_EQ(qvxsim_expected_frame(board, 5, frame.data(), frame.size()), 640 * 480 * 2);
  EXPECT_EQ(frame[0], 5);
  EXPECT_EQ(qvxsim_frame_fault(board, 5, QVXSIM_FAULT_SIZE_SHORT, 1000), QVXSIM_OK);
  EXPECT_EQ(qvxsim_expected_frame(board, 5, nullptr, 0), 640 * 480 * 2 - 1000);
  EXPECT_EQ(qvxsim_frame_fault(board, 5, 0, 0), QVXSIM_ERR_ARG);
  EXPECT_EQ(qvxsim_clear_faults(board), QVXSIM_OK);
  EXPECT_EQ(qvxsim_expected_frame(board, 5, nullptr, 0), 640 * 480 * 2);

  // A detached board stays readable until reset; an unknown id is refused everywhere.
  EXPECT_EQ(qvxsim_detach(board), QVXSIM_OK);
  EXPECT_EQ(qvxsim_detach(board), QVXSIM_OK);
  qvxsim_status status;
  ASSERT_EQ(qvxsim_status_of(board, &status), QVXSIM_OK);
  EXPECT_EQ(status.attached, 0);
  EXPECT_EQ(qvxsim_i2c_read(board, 0x20, 0x3012, &value), QVXSIM_OK);
  qvxsim_reset();
  EXPECT_EQ(qvxsim_status_of(board, &status), QVXSIM_ERR_BOARD);
  EXPECT_EQ(qvxsim_requests(board, nullptr, 0), QVXSIM_ERR_BOARD);
  EXPECT_EQ(qvxsim_trigger(board), QVXSIM_ERR_BOARD);
  EXPECT_EQ(qvxsim_feed(board, nullptr, 0), QVXSIM_ERR_BOARD);
}

// The library opens the board, talks to it and captures frames that match the board's
// own account byte for byte; the request log shows what the library sent.
TEST_F(SimInterface, LibraryCapturesWhatTheBoardSays) {
  qvxsim_props props = qvxsim_default_props();
  props.width = 128;
  props.height = 64;
  props.pixel_bytes = 1;
  std::memcpy(props.serial, "ABCDEFGHIJKLMNOP", 16);
  const int board = qvxsim_attach(QVXSIM_KIND_USB3, &props);
  ASSERT_GT(board, 0);

  const int index = ScanIndexOf("ABCDEFGHIJKLMNOP");
  ASSERT_GE(index, 0);

  CameraCfg cfg = RawConfig(128, 64);
  QuorvixCamera* cam = nullptr;
  ASSERT_EQ(Quorvix_open(&cam, &cfg, static_cast<Uint32>(index)), 0u);
  EXPECT_EQ(Quorvix_writeSensorReg(cam, 0x3012, 0x0456), 0u);
  uint32_t value = 0;
  ASSERT_EQ(qvxsim_i2c_read(board, 0x20, 0x3012, &value), QVXSIM_OK);
  EXPECT_EQ(value, 0x0456u);

  ASSERT_EQ(qvxsim_clear_requests(board), QVXSIM_OK);
  ASSERT_EQ(Quorvix_beginCaptureImage(cam), 0u);
  std::vector<Bytes> frames;
  for (int call = 0; call < 200 && frames.size() < 3; ++call) {
    const Uint32 r = Quorvix_captureImage(cam);
    ASSERT_LT(r, 0x100u) << "capture error " << std::hex << r;
    FrameData* frame = nullptr;
    while (Quorvix_readImage(cam, &frame) == 0) {
      frames.emplace_back(frame->pu8FrameBuf, frame->pu8FrameBuf + frame->stFrameCfg.u32Size);
      Quorvix_del(cam);
    }
  }
  Quorvix_endCaptureImage(cam);
  ASSERT_GE(frames.size(), 3u);
  for (size_t n = 0; n < 3; ++n) {
    Bytes expected(128 * 64);
    ASSERT_EQ(qvxsim_expected_frame(board, n, expected.data(), expected.size()), 128 * 64);
    EXPECT_EQ(frames[n], expected) << "frame " << n;
  }

  // Capture start: register 3 = 0xC0, 0x40, 0x00, then 0xA1; the end sends 0xA2.
  std::vector<uint8_t> control, requests;
  for (const qvxsim_request& r : quorvix::sim_requests::LoggedRequests(board)) {
    requests.push_back(r.request);
    if (r.request == 0xD7 && r.value == 0x4600 && r.index == 0x0300)
      control.push_back(r.data[0]);
  }
  EXPECT_EQ(control, (std::vector<uint8_t>{0xC0, 0x40, 0x00}));
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(std::find(requests.begin(), requests.end(), 0xA1), requests.end());
  EXPECT_EQ(requests.back(), 0xA2);
  qvxsim_status status;
  ASSERT_EQ(qvxsim_status_of(board, &status), QVXSIM_OK);
  EXPECT_EQ(status.streaming, 0);

  EXPECT_EQ(Quorvix_close(cam), 0u);
}

// Raw mode through the whole stack: the fed bytes are the transfers the library sees.
TEST_F(SimInterface, FedTransfersReachTheLibraryAsGiven) {
  qvxsim_props props = qvxsim_default_props();
  props.width = 16;
  props.height = 16;
  props.pixel_bytes = 1;
  std::memcpy(props.serial, "RAWFEED000000001", 16);
  const int board = qvxsim_attach(QVXSIM_KIND_USB2, &props);
  const int index = ScanIndexOf("RAWFEED000000001");
  ASSERT_GE(index, 0);
  CameraCfg cfg = RawConfig(16, 16);
  QuorvixCamera* cam = nullptr;
  ASSERT_EQ(Quorvix_open(&cam, &cfg, static_cast<Uint32>(index)), 0u);

  // One 256-byte frame: a padded data packet and its header packet (sequence 0, tail 256).
  Bytes transfer(1024, 0);
  for (int i = 0; i < 256; ++i) transfer[i] = static_cast<uint8_t>(255 - i);
  const uint8_t marker[] = {5, 6, 7, 8, 9, 0xAA};
  std::memcpy(transfer.data() + 512 + 4, marker, sizeof marker);
  transfer[512 + 510] = 0x01;
  ASSERT_EQ(qvxsim_feed(board, transfer.data(), transfer.size()), QVXSIM_OK);

  ASSERT_EQ(Quorvix_beginCaptureImage(cam), 0u);
  EXPECT_EQ(Quorvix_captureImage(cam), 1u);
  FrameData* frame = nullptr;
  ASSERT_EQ(Quorvix_readImage(cam, &frame), 0u);
  ASSERT_EQ(frame->stFrameCfg.u32Size, 256u);
  EXPECT_TRUE(std::equal(transfer.begin(), transfer.begin() + 256, frame->pu8FrameBuf));
  Quorvix_del(cam);
  qvxsim_status status;
  ASSERT_EQ(qvxsim_status_of(board, &status), QVXSIM_OK);
  EXPECT_EQ(status.raw_pending, 0u);
  Quorvix_endCaptureImage(cam);
  Quorvix_close(cam);
}

}  // namespace
