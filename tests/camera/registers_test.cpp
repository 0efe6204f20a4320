// Register, board and user-data access of an opened camera, checked on the virtual
// board's side: the request log (bytes on the wire) and its registers and user data.
#include <thread>

#include "virtual_boards.h"

namespace quorvix::test {
namespace {

// One vendor request as the test expects the board to log it; the cases use direction 0 for writes
// (data sent to the board) and 1 for reads, and `data` is only compared for direction 0.
struct Wire {
  uint8_t request, direction;
  uint16_t value, index, length;
  std::vector<uint8_t> data;  // bytes sent (out requests)
};

// Compares every header field and requires that the board did not stall the request; the length is
// asserted before `std::equal` so it never reads past `got.data`, and that assertion ends only
// this helper, not the calling test.
void ExpectWire(const qvxsim_request& got, const Wire& want, const char* what) {
  EXPECT_EQ(got.request, want.request) << what;
  EXPECT_EQ(got.direction, want.direction) << what;
  EXPECT_EQ(got.value, want.value) << what;
  EXPECT_EQ(got.index, want.index) << what;
  EXPECT_EQ(got.length, want.length) << what;
  EXPECT_EQ(got.stalled, 0) << what;
  if (want.direction == 0) {
    ASSERT_EQ(got.data_length, want.data.size()) << what;
    EXPECT_TRUE(std::equal(want.data.begin(), want.data.end(), got.data)) << what;
  }
}

class Registers : public VirtualBoards {
 protected:
  // Each test starts with a USB 2 board reporting firmware 0x0314, opened as device 0 with the
  // 16_16 sensor settings; the log is cleared afterwards so requests sent by open are never
  // counted.
  void SetUp() override {
    VirtualBoards::SetUp();
    board_ = Attach(QVXSIM_KIND_USB2, Props(0x0314));
    cam_ = Open(0, SensorCfg());
    qvxsim_clear_requests(board_);
  }
  // The one request the last call sent.
  qvxsim_request Only() {
    // Expects exactly one logged request and clears the log for the next call; an empty log
    // returns a zeroed request so ExpectWire reports field mismatches instead of reading an empty
    // vector.
    std::vector<qvxsim_request> log = Requests(board_);
    EXPECT_EQ(log.size(), 1u);
    qvxsim_clear_requests(board_);
    return log.empty() ? qvxsim_request{} : log.back();
  }
  int board_ = 0;
  QuorvixCamera* cam_ = nullptr;
};

// Worked example from the cases: an 8-bit register goes in the high byte of index (register 0x12
// gives 0x1200), a 16-bit register fills index whole (0x3012), and the ship address moves to the
// high byte of value, so 0x120 keeps only 0x20 and gives 0x2000; values are sent high byte first
// and cut to the register width, so 0x1AB as 16_8 sends only 0xAB.
TEST_F(Registers, WritesOfEveryWidthOnTheWire) {
  struct Case {
    const char* what;
    Uint32 (*write)(QuorvixCamera*, Uint32, Uint32, Uint32);
    Uint32 ship, reg, val;
    Wire wire;
  } cases[] = {
      {"8_8 board logic", Quorvix_writeReg_8_8, 0x46, 1, 0x0F, {0xD7, 0, 0x4600, 0x0100, 1, {0x0F}}},
      {"8_16", Quorvix_writeReg_8_16, 0x20, 0x12, 0xBEEF, {0xD5, 0, 0x2000, 0x1200, 2, {0xBE, 0xEF}}},
      {"16_8", Quorvix_writeReg_16_8, 0x20, 0x3012, 0x1AB, {0xE0, 0, 0x2000, 0x3012, 1, {0xAB}}},
      {"16_16", Quorvix_writeReg_16_16, 0x20, 0x3012, 0x1234, {0xE1, 0, 0x2000, 0x3012, 2, {0x12, 0x34}}},
      {"ship address keeps its low byte", Quorvix_writeReg_16_16, 0x120, 0x3012, 0x1234,
       {0xE1, 0, 0x2000, 0x3012, 2, {0x12, 0x34}}},
      {"16_32", Quorvix_writeReg_16_32, 0x20, 0x3012, 0x01020304,
       {0xE5, 0, 0x2000, 0x3012, 4, {0x01, 0x02, 0x03, 0x04}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.write(cam_, c.ship, c.reg, c.val), USB_CAMERA_NO_ERROR) << c.what;
    ExpectWire(Only(), c.wire, c.what);
  }
  // The last case wrote 0x3012 with 16_32, so the sensor must hold all four bytes rather than a
  // truncated value.
  uint32_t stored = 0;
  ASSERT_EQ(qvxsim_i2c_read(board_, 0x20, 0x3012, &stored), QVXSIM_OK);
  EXPECT_EQ(stored, 0x01020304u);  // the 32-bit write reached the sensor whole
}

// Each read asks for one byte more than the value width (16_32 requests 5 bytes for 4), and
// narrower reads of the register holding 0x01020304 decode its low bytes: 0x04 for 16_8, 0x0304
// for 16_16.
TEST_F(Registers, ReadsOfEveryWidthOnTheWireAndDecoded) {
  ASSERT_EQ(qvxsim_i2c_write(board_, 0x20, 0x0012, 0xABCD), QVXSIM_OK);
  ASSERT_EQ(qvxsim_i2c_write(board_, 0x20, 0x3012, 0x01020304), QVXSIM_OK);
  struct Case {
    const char* what;
    Uint32 (*read)(QuorvixCamera*, Uint32, Uint32, Uint32*);
    Uint32 ship, reg, value;
    Wire wire;
  } cases[] = {
      {"8_8 logic year", Quorvix_readReg_8_8, 0x46, 5, 21, {0xD6, 1, 0x4600, 0x0500, 2, {}}},
      {"8_16", Quorvix_readReg_8_16, 0x20, 0x12, 0xABCD, {0xD4, 1, 0x2000, 0x1200, 3, {}}},
      {"16_8", Quorvix_readReg_16_8, 0x20, 0x3012, 0x04, {0xDF, 1, 0x2000, 0x3012, 2, {}}},
      {"16_16", Quorvix_readReg_16_16, 0x20, 0x3012, 0x0304, {0xE2, 1, 0x2000, 0x3012, 3, {}}},
      {"16_32", Quorvix_readReg_16_32, 0x20, 0x3012, 0x01020304, {0xE6, 1, 0x2000, 0x3012, 5, {}}},
  };
  for (const Case& c : cases) {
    // Preset to a value no case expects, so a read that leaves the output untouched fails.
    Uint32 value = 0xDEADBEEF;
    EXPECT_EQ(c.read(cam_, c.ship, c.reg, &value), USB_CAMERA_NO_ERROR) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
    ExpectWire(Only(), c.wire, c.what);
  }
}

// The status byte of the I2C transaction is the result of readReg_8_8 on USB 3 boards
// and of readReg_16_32 on every board; a USB 2 board's readReg_8_8 reports the transfer.
TEST_F(Registers, StatusByteOfNackedReads) {
  // Device index 1 opens the second attached board; both boards NACK ship address 0x20, and only
  // the USB 3 board's readReg_8_8 and readReg_16_32 on either board report it.
  const int usb3 = Attach(QVXSIM_KIND_USB3, Props(0x0314));
  QuorvixCamera* cam3 = Open(1, SensorCfg());
  qvxsim_nack(board_, 0x20, 1);
  qvxsim_nack(usb3, 0x20, 1);
  Uint32 value = 0;
  EXPECT_EQ(Quorvix_readReg_8_8(cam_, 0x20, 1, &value), USB_CAMERA_NO_ERROR);
  EXPECT_NE(Quorvix_readReg_8_8(cam3, 0x20, 1, &value), USB_CAMERA_NO_ERROR);
  EXPECT_NE(Quorvix_readReg_16_32(cam_, 0x20, 1, &value), USB_CAMERA_NO_ERROR);
  // Clearing the NACK makes the same call succeed again, so the earlier failure came from the NACK
  // and not from the board's state.
  qvxsim_nack(usb3, 0x20, 0);
  EXPECT_EQ(Quorvix_readReg_8_8(cam3, 0x20, 1, &value), USB_CAMERA_NO_ERROR);
}

// A read whose transfer fails yields 0, never stale bytes, and every register operation
// reports the failed transfer: never success, nor a status byte never received.
TEST_F(Registers, FailedTransfersAfterUnplug) {
  // Both boards are detached while their cameras stay open, so every following call hits a failed
  // transfer.
  const int usb3 = Attach(QVXSIM_KIND_USB3, Props(0x0314));
  QuorvixCamera* cam3 = Open(1, SensorCfg());
  ASSERT_EQ(qvxsim_detach(board_), QVXSIM_OK);
  ASSERT_EQ(qvxsim_detach(usb3), QVXSIM_OK);
  constexpr Uint32 kFailed = USB_CAMERA_VR_COMMAND_ERROR;
  using Read = Uint32 (*)(QuorvixCamera*, Uint32, Uint32, Uint32*);
  using Write = Uint32 (*)(QuorvixCamera*, Uint32, Uint32, Uint32);
  for (Read read : {Quorvix_readReg_8_16, Quorvix_readReg_16_8, Quorvix_readReg_16_16}) {
    Uint32 value = 0xDEADBEEF;
    EXPECT_EQ(read(cam_, 0x20, 0x3012, &value), kFailed);
    EXPECT_EQ(value, 0u);
  }
  for (Write write : {Quorvix_writeReg_8_8, Quorvix_writeReg_8_16, Quorvix_writeReg_16_8,
                      Quorvix_writeReg_16_16, Quorvix_writeReg_16_32}) {
    EXPECT_EQ(write(cam_, 0x20, 0x3012, 1), kFailed);
  }
  EXPECT_EQ(Quorvix_writeSensorReg(cam_, 0x3012, 1), kFailed);
  Uint32 value = 0xDEADBEEF;
  value = 0xDEADBEEF;
  EXPECT_EQ(Quorvix_readReg_8_8(cam3, 0x46, 4, &value), static_cast<Uint32>(USB_CAMERA_VR_COMMAND_ERROR));
  EXPECT_EQ(value, 0u);
  value = 0xDEADBEEF;
  EXPECT_EQ(Quorvix_readReg_16_32(cam_, 0x20, 0x3012, &value), static_cast<Uint32>(USB_CAMERA_VR_COMMAND_ERROR));
  // Unlike the narrower reads, readReg_16_32 leaves the output as it was on a failed transfer.
  EXPECT_EQ(value, 0xDEADBEEFu);
  Uint8 bytes[4] = {};
  EXPECT_EQ(Quorvix_getboardConfig(cam_, 0x80, 0, 0, 2, bytes), static_cast<Uint32>(USB_CAMERA_VR_COMMAND_ERROR));
  EXPECT_EQ(Quorvix_readUserData(cam_, 0, 4, bytes), static_cast<Uint32>(USB_CAMERA_VR_COMMAND_ERROR));
  EXPECT_EQ(Quorvix_writeUserData(cam_, 0, 4, bytes), static_cast<Uint32>(USB_CAMERA_VR_COMMAND_ERROR));
}

// In 16_16 mode a sensor read goes out as the 16_16 read request 0xE2 and a sensor write as 0xE1,
// the same codes the width tests expect.
TEST_F(Registers, SensorRegistersFollowTheI2cMode) {
  ASSERT_EQ(qvxsim_i2c_write(board_, 0x20, 0x3012, 0x0456), QVXSIM_OK);
  Uint32 value = 0;
  EXPECT_EQ(Quorvix_readSensorReg(cam_, 0x3012, &value), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(value, 0x0456u);
  EXPECT_EQ(Quorvix_writeSensorReg(cam_, 0x3012, 0x0789), USB_CAMERA_NO_ERROR);
  std::vector<qvxsim_request> log = Requests(board_);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].request, 0xE2);
  EXPECT_EQ(log[1].request, 0xE1);

  // A mode outside the five sends nothing.
  CameraCfg cfg = SensorCfg(static_cast<i2c_mode>(7));
  // setCamCfg accepts mode 7, and the log is cleared afterwards so only the sensor register calls
  // are checked for sending nothing.
  ASSERT_EQ(Quorvix_setCamCfg(cam_, &cfg), USB_CAMERA_NO_ERROR);
  qvxsim_clear_requests(board_);
  EXPECT_EQ(Quorvix_writeSensorReg(cam_, 0x3012, 1), static_cast<Uint32>(USB_CAMERA_VR_COMMAND_ERROR));
  EXPECT_EQ(Quorvix_readSensorReg(cam_, 0x3012, &value), static_cast<Uint32>(USB_CAMERA_VR_COMMAND_ERROR));
  EXPECT_TRUE(Requests(board_).empty());
}

TEST_F(Registers, BoardConfigExports) {
  Uint8 firmware[2] = {};
  // The firmware 0x0314 given in Props comes back high byte first: 0x03, then 0x14.
  EXPECT_EQ(Quorvix_getboardConfig(cam_, 0x80, 0, 0, 2, firmware), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(firmware[0], 0x03);
  EXPECT_EQ(firmware[1], 0x14);
  ExpectWire(Only(), {0x80, 1, 0, 0, 2, {}}, "firmware version");
  Uint8 none[1] = {};
  EXPECT_EQ(Quorvix_setboardConfig(cam_, 0x77, 1, 2, 1, none), static_cast<Uint32>(USB_CAMERA_VR_COMMAND_ERROR))
      << "a request the board stalls";
  // A zero-length data stage needs no buffer, while length 4 with a null buffer fails.
  EXPECT_EQ(Quorvix_setboardConfig(cam_, 0xA2, 0, 0, 0, nullptr), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(Quorvix_setboardConfig(cam_, 0xA2, 0, 0, 4, nullptr), static_cast<Uint32>(USB_CAMERA_VR_COMMAND_ERROR))
      << "a data stage without a buffer is refused before the wire";
}

// The user area is 1024 bytes and one call moves at most 32: 992 + 32 ends exactly at 1024, 0x3F1
// + 16 = 1025 passes the end, and 1024 with length 0 is accepted.
TEST_F(Registers, UserDataLimitsAndWire) {
  struct Case {
    Uint16 address;
    Uint8 length;
    Uint32 result;
  } cases[] = {
      {1000, 40, USB_USERDATA_ADDR_ERROR},  // address is checked before length
      {0, 40, USB_USERDATA_LEN_ERROR},
      {0x3F1, 16, USB_USERDATA_ADDR_ERROR},
      {0, 33, USB_USERDATA_LEN_ERROR},
      {1024, 0, USB_CAMERA_NO_ERROR},
      {992, 32, USB_CAMERA_NO_ERROR},
  };
  Uint8 buffer[64] = {};
  for (const Case& c : cases) {
    EXPECT_EQ(Quorvix_readUserData(cam_, c.address, c.length, buffer), c.result) << c.address;
    EXPECT_EQ(Quorvix_writeUserData(cam_, c.address, c.length, buffer), c.result) << c.address;
    // Each accepted case sends one read and one write request; each rejected one sends none.
    EXPECT_EQ(Requests(board_).size(), c.result == USB_CAMERA_NO_ERROR ? 2u : 0u) << c.address;
    qvxsim_clear_requests(board_);
  }

  Uint8 data[4] = {0xCA, 0xFE, 0xBA, 0xBE};
  EXPECT_EQ(Quorvix_writeUserData(cam_, 0x10, 4, data), USB_CAMERA_NO_ERROR);
  // Both wire checks fit value = 0x1C00 + address (0x10 gives 0x1C10, 0x3F0 gives 0x1FF0) and
  // index = length in its high byte (4 gives 0x0400, 16 gives 0x1000).
  ExpectWire(Only(), {0xF8, 0, 0x1C10, 0x0400, 4, {0xCA, 0xFE, 0xBA, 0xBE}}, "write user data");
  Uint8 area[1024];
  ASSERT_EQ(qvxsim_user_data(board_, area, sizeof area), 1024);
  EXPECT_EQ(std::memcmp(area + 0x10, data, 4), 0);

  Uint8 serial[16] = {};
  // Reads the last 16 bytes of the area, 0x3F0 to 0x3FF, and compares them with the board's own
  // copy taken above.
  EXPECT_EQ(Quorvix_readUserData(cam_, 0x3F0, 16, serial), USB_CAMERA_NO_ERROR);
  ExpectWire(Only(), {0xF7, 1, 0x1FF0, 0x1000, 16, {}}, "read serial");
  EXPECT_EQ(std::memcmp(serial, area + 0x3F0, 16), 0);
}

// Vendor requests of one camera from two threads never interleave: every request the
// board sees carries the fields of one call.
TEST_F(Registers, ConcurrentRequestsStayWhole) {
  constexpr int kCalls = 300;
  // 300 register writes on a second thread race 300 firmware reads on this one; the log must hold
  // exactly 600 requests.
  std::thread writer([this] {
    for (int i = 0; i < kCalls; ++i) Quorvix_writeReg_16_16(cam_, 0x20, 0x3012, 0x1234);
  });
  Uint8 firmware[2];
  for (int i = 0; i < kCalls; ++i) Quorvix_getboardConfig(cam_, 0x80, 0, 0, 2, firmware);
  writer.join();
  const std::vector<qvxsim_request> log = Requests(board_);
  ASSERT_EQ(log.size(), 2u * kCalls);
  for (const qvxsim_request& r : log) {
    // Any request that is not the register write is checked against the firmware read, so a stray
    // or mixed request fails one of the two templates.
    if (r.request == 0xE1) {
      ExpectWire(r, {0xE1, 0, 0x2000, 0x3012, 2, {0x12, 0x34}}, "register write");
    } else {
      ExpectWire(r, {0x80, 1, 0, 0, 2, {}}, "firmware version");
    }
  }
}

}  // namespace
}  // namespace quorvix::test
