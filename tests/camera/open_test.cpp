// Discovery, open, autoopen, configuration and close against virtual boards.
#include <chrono>

#include "virtual_boards.h"

namespace quorvix::test {
namespace {

using CameraOpen = VirtualBoards;

// Takes exactly 16 characters plus the terminating zero, so a literal of any other length fails to
// compile; only the 16 serial bytes go into the props, and the terminator is dropped.
qvxsim_props WithSerial(const char (&serial)[17]) {
  qvxsim_props props = Props();
  std::memcpy(props.serial, serial, 16);
  return props;
}

TEST_F(CameraOpen, ScanListsAcceptedBoardsWithTheirSerials) {
  // Bytes above 0x7F pass through as they are, whatever the signedness of char.
  const char kHighBytes[17] = "SERIAL-\xC3\xA9\xF0\x80\xFF-B2\x81";
  qvxsim_props chip = WithSerial(kHighBytes);
  chip.vendor = QVXSIM_VENDOR_CHIP;
  const int first = Attach(QVXSIM_KIND_USB2, WithSerial("SERIAL-OF-BOARD0"));
  const int foreign = Attach(QVXSIM_KIND_FOREIGN, Props());
  const int third = Attach(QVXSIM_KIND_USB3, chip);

  // Every entry is pre-filled with 0xEE so that a write past the last accepted board shows up as a
  // changed byte.
  ScanEntry entries[255];
  std::memset(entries, 0xEE, sizeof entries);
  // Three devices are attached but only two are camera boards, so the scan reports 2 and skips the
  // foreign device.
  ASSERT_EQ(Quorvix_scan(entries), 2u);
  EXPECT_EQ(entries[0].u8UsbIdx, 0);
  EXPECT_EQ(std::memcmp(entries[0].u8Serial, "SERIAL-OF-BOARD0", 16), 0);
  // u8UsbIdx is the device index, not the position in the list: the foreign device holds index 1,
  // so the second board reports 2.
  EXPECT_EQ(entries[1].u8UsbIdx, 2);
  EXPECT_EQ(std::memcmp(entries[1].u8Serial, kHighBytes, 16), 0);
  EXPECT_EQ(entries[2].u8UsbIdx, 0xEE) << "nothing written past the last board";

  // Only the serial number was asked for, and the foreign device got no vendor request.
  for (int board : {first, third}) {
    // Each board's log must hold exactly one request, and that request must be the serial read. A
    // scan that sent any other vendor request would fail here.
    const std::vector<qvxsim_request> log = Requests(board);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request, 0xF7);
    EXPECT_EQ(log[0].value, 0x1FF0);
    EXPECT_EQ(log[0].index, 0x1000);
  }
  // The foreign device may have received standard requests, but none of them may be the serial
  // read.
  for (const qvxsim_request& r : Requests(foreign)) EXPECT_NE(r.request, 0xF7);

  // Every board was left closed: each opens again.
  QuorvixCamera* cam = Open(2, SensorCfg());
  EXPECT_NE(cam, nullptr);
}

TEST_F(CameraOpen, OpenAcceptsBothVendorsAndRefusesOthers) {
  qvxsim_props chip = Props();
  chip.vendor = QVXSIM_VENDOR_CHIP;
  Attach(QVXSIM_KIND_USB2, chip);
  Attach(QVXSIM_KIND_FOREIGN, Props());
  Attach(QVXSIM_KIND_USB2, Props());
  // Indices follow attach order: 0 is the chip-vendor board, 1 the foreign device, 2 the
  // board-vendor board, and 3 does not exist. A foreign device and a missing index fail with
  // different codes.
  Open(0, SensorCfg(), USB_CAMERA_NO_ERROR);
  Open(1, SensorCfg(), USB_CAMERA_USB_VERSION_ERROR);
  Open(2, SensorCfg(), USB_CAMERA_NO_ERROR);
  Open(3, SensorCfg(), USB_CAMERA_USB_CREATE_ERROR);
  Open(0x102, SensorCfg(), USB_CAMERA_NO_ERROR);  // only the low 8 bits count: index 2
}

// Open talks to the board in a fixed order: three clock exchanges, the scratch test of
// register 4 with version and date, the firmware version.
TEST_F(CameraOpen, StartUpExchangeAndProbe) {
  const int board = Attach(QVXSIM_KIND_USB2, Props());
  // Register 4 is set to a known value before open, so the scratch test's restore can be checked
  // in the log and on the board afterwards.
  ASSERT_EQ(qvxsim_i2c_write(board, 0x46, 4, 0x33), QVXSIM_OK);
  // Converts the wall clock to FILETIME, which counts 100 ns units since 1601: microseconds times
  // 10, plus the offset from 1601 to 1970 in those units. It is taken before Open, so every host
  // time sent must be at least this.
  const uint64_t before =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count()) * 10 +
      116444736000000000ull;
  Open(0, SensorCfg());
  const std::vector<qvxsim_request> log = Requests(board);
  ASSERT_GE(log.size(), 15u);
  // Log entries 0 to 5 are three pairs, each an 0xB0 read of 24 bytes followed by an 0xB1 write of
  // 16 bytes.
  for (int round = 0; round < 3; ++round) {
    const qvxsim_request& clock = log[2 * round];
    const qvxsim_request& reply = log[2 * round + 1];
    EXPECT_EQ(clock.request, 0xB0);
    EXPECT_EQ(clock.direction, 1);
    EXPECT_EQ(clock.length, 24);
    EXPECT_EQ(reply.request, 0xB1);
    EXPECT_EQ(reply.direction, 0);
    ASSERT_EQ(reply.data_length, 16u);
    EXPECT_EQ(std::memcmp(reply.data, clock.data, 8), 0) << "first 8 bytes echoed";
    uint64_t host = 0;
    // Bytes 8 to 15 of the reply are assembled little-endian, with the highest index shifted in
    // first.
    for (int i = 7; i >= 0; --i) host = host << 8 | reply.data[8 + i];
    EXPECT_GE(host, before);
    // 100000000 units of 100 ns is ten seconds, which leaves room for a slow open.
    EXPECT_LT(host, before + 100000000ull) << "host time as a little-endian FILETIME";
  }
  // Scratch test: read 4, write r, read 4 back, restore; then version 0 and the date.
  const uint16_t kReg4 = 0x0400;
  // Entries 6 to 9 are: read register 4, write the scratch value, read it back, write the old
  // value back.
  EXPECT_EQ(log[6].request, 0xD6);
  EXPECT_EQ(log[6].index, kReg4);
  EXPECT_EQ(log[7].request, 0xD7);
  EXPECT_EQ(log[7].index, kReg4);
  const uint8_t scratch = log[7].data[0];
  EXPECT_NE(scratch, 0x33);
  EXPECT_NE(scratch, 0xFF);
  EXPECT_EQ(log[8].request, 0xD6);
  EXPECT_EQ(log[9].request, 0xD7);
  EXPECT_EQ(log[9].data[0], 0x33) << "previous value restored";
  // The default logic version 36 is above 34, so open also reads the date registers after register
  // 0.
  const uint16_t kThenRead[] = {0x0000, 0x0500, 0x0600, 0x0700};  // version 36 > 34: date read
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(log[10 + i].request, 0xD6);
    EXPECT_EQ(log[10 + i].index, kThenRead[i]);
  }
  // The firmware-version read (0x80) comes last, at entry 14.
  EXPECT_EQ(log[14].request, 0x80);
  uint32_t reg4 = 0;
  ASSERT_EQ(qvxsim_i2c_read(board, 0x46, 4, &reg4), QVXSIM_OK);
  EXPECT_EQ(reg4, 0x33u);
}

TEST_F(CameraOpen, ScratchValueAvoidsOldValueAnd255) {
  // The old values include both ends of the byte range and 254, so the chosen scratch value must
  // avoid 255 even when the old value is right next to it.
  for (uint32_t old : {0u, 17u, 254u, 255u}) {
    const int board = Attach(QVXSIM_KIND_USB2, Props());
    ASSERT_EQ(qvxsim_i2c_write(board, 0x46, 4, old), QVXSIM_OK);
    QuorvixCamera* cam = Open(0, SensorCfg());
    int writes = 0;
    for (const qvxsim_request& r : Requests(board)) {
      if (r.request != 0xD7 || r.index != 0x0400) continue;
      // The first write of register 4 is the scratch value and the second is the restore; exactly
      // two are expected.
      if (++writes == 1) {
        EXPECT_NE(r.data[0], old);
        EXPECT_NE(r.data[0], 0xFF);
      } else {
        EXPECT_EQ(r.data[0], old);
      }
    }
    EXPECT_EQ(writes, 2);
    uint32_t reg4 = 0;
    qvxsim_i2c_read(board, 0x46, 4, &reg4);
    EXPECT_EQ(reg4, old);
    CloseNow(cam);
    // The reset drops the board, so the next pass attaches a fresh board that is again device
    // index 0.
    qvxsim_reset();
  }
}

TEST_F(CameraOpen, RefusedSizeLeavesTheBoardAttachedUntilClose) {
  const int board = Attach(QVXSIM_KIND_USB2, Props());
  struct Bad {
    uint32_t width, height;
    uint8_t pixelBytes;
  } bad[] = {{0, 480, 2}, {16385, 480, 2}, {640, 0, 2}, {640, 480, 3}, {640, 480, 0}};
  for (const Bad& b : bad) {
    CameraCfg cfg = SensorCfg();
    cfg.u32Width = b.width;
    cfg.u32Height = b.height;
    cfg.u8PixelBytes = b.pixelBytes;
    QuorvixCamera* cam = Open(0, cfg, USB_CAMERA_SIZE_EXCEED_ERROR);
    // The log is cleared after the refused open, so it then holds only the firmware read below and
    // the close.
    qvxsim_clear_requests(board);
    Uint8 firmware[2];
    // A refused size still leaves a working board connection: vendor requests go through, but
    // there is no image to read.
    EXPECT_EQ(Quorvix_getboardConfig(cam, 0x80, 0, 0, 2, firmware), USB_CAMERA_NO_ERROR)
        << "the board stays attached";
    FrameData* frame = nullptr;
    EXPECT_EQ(Quorvix_readImage(cam, &frame), static_cast<Uint32>(USB_CAMERA_READ_EMPTY_ERROR));
    CloseNow(cam);
    const std::vector<qvxsim_request> log = Requests(board);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].request, 0xD7);  // close: 0x0F to register 1 of the board logic
    EXPECT_EQ(log[1].index, 0x0100);
    EXPECT_EQ(log[1].data[0], 0x0F);
  }
  // 16384 x 1 opens, so the width limit includes 16384 itself.
  CameraCfg largest = SensorCfg();
  largest.u32Width = 16384;
  largest.u32Height = 1;
  Open(0, largest, USB_CAMERA_NO_ERROR);
}

TEST_F(CameraOpen, FirmwareGateOf32BitRegisters) {
  struct Case {
    uint16_t firmware;
    Uint32 open;
  } cases[] = {{0x0313, USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR},
               {0x0314, USB_CAMERA_NO_ERROR},
               {0x03FF, USB_CAMERA_NO_ERROR},
               {0x0400, USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR}};
  for (const Case& c : cases) {
    const int board = Attach(QVXSIM_KIND_USB2, Props(c.firmware));
    QuorvixCamera* cam = Open(0, SensorCfg(I2C_MODE_16_32), c.open);
    qvxsim_clear_requests(board);
    Uint32 value = 0;
    const Uint32 read = Quorvix_readReg_16_32(cam, 0x20, 0x3012, &value);
    const Uint32 write = Quorvix_writeReg_16_32(cam, 0x20, 0x3012, 5);
    if (c.open == USB_CAMERA_NO_ERROR) {
      EXPECT_EQ(read, USB_CAMERA_NO_ERROR);
      EXPECT_EQ(write, USB_CAMERA_NO_ERROR);
      // One control request for the read and one for the write, with nothing sent around them.
      EXPECT_EQ(Requests(board).size(), 2u);
    } else {
      EXPECT_EQ(read, static_cast<Uint32>(USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR));
      EXPECT_EQ(write, static_cast<Uint32>(USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR));
      EXPECT_TRUE(Requests(board).empty()) << "nothing sent below the gate";
      // Other modes open on the same firmware.
      CloseNow(cam);
      // The gate applies only to the 16/32 mode: the same board opens in 16/16 mode.
      Open(0, SensorCfg(I2C_MODE_16_16), USB_CAMERA_NO_ERROR);
    }
    qvxsim_reset();
    // The cameras of this pass are closed after their board is gone, and the list is emptied, so
    // the next pass starts with no camera open.
    for (QuorvixCamera* open : cameras_) Quorvix_close(open);
    cameras_.clear();
  }
}

TEST_F(CameraOpen, AutoopenTakesTheFirstAcceptedBoardOnly) {
  Attach(QVXSIM_KIND_FOREIGN, Props());
  const int first = Attach(QVXSIM_KIND_USB3, Props());
  const int second = Attach(QVXSIM_KIND_USB2, Props());

  CameraCfg cfg = SensorCfg();
  QuorvixCamera* cam = nullptr;
  // The foreign device at index 0 is skipped, and the USB 3 board at index 1 is taken; autoopen
  // writes the board's USB type back into cfg.
  ASSERT_EQ(Quorvix_autoopen(&cam, &cfg), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(cfg.usbType, USB_3);
  EXPECT_FALSE(Requests(first).empty());
  EXPECT_TRUE(Requests(second).empty());
  EXPECT_EQ(Quorvix_close(cam), USB_CAMERA_NO_ERROR);

  // A refused configuration reports USB_CAMERA_USB_CREATE_ERROR, detaches the board and
  // tries no other.
  qvxsim_clear_requests(first);
  // A zero width makes the configuration refused on the first accepted board.
  cfg.u32Width = 0;
  ASSERT_EQ(Quorvix_autoopen(&cam, &cfg), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  EXPECT_FALSE(Requests(first).empty());
  EXPECT_TRUE(Requests(second).empty());
  Uint8 firmware[2];
  // The camera returned by the failed autoopen holds no board, so board requests fail with the
  // create error, yet closing it still succeeds.
  EXPECT_EQ(Quorvix_getboardConfig(cam, 0x80, 0, 0, 2, firmware),
            static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  EXPECT_EQ(Quorvix_close(cam), USB_CAMERA_NO_ERROR);

  qvxsim_reset();
  Attach(QVXSIM_KIND_FOREIGN, Props());
  cfg = SensorCfg();
  // With only a foreign device attached, autoopen finds no board and reports the create error.
  ASSERT_EQ(Quorvix_autoopen(&cam, &cfg), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  EXPECT_EQ(Quorvix_close(cam), USB_CAMERA_NO_ERROR);
}

TEST_F(CameraOpen, UsbTypeOfBoardAndLink) {
  struct Case {
    int kind, link;
    Uint8 board, linkType, usbType;
  } cases[] = {
      {QVXSIM_KIND_USB2, QVXSIM_LINK_USB2, 2, 2, USB_2},
      {QVXSIM_KIND_USB3, QVXSIM_LINK_USB3, 3, 3, USB_3},
      {QVXSIM_KIND_USB3, QVXSIM_LINK_USB2, 3, 2, USB_3_2},
      {QVXSIM_KIND_USB3_PACKET, QVXSIM_LINK_USB2, 3, 2, USB_3_2},
  };
  for (const Case& c : cases) {
    qvxsim_props props = Props();
    props.link = c.link;
    Attach(c.kind, props);
    CameraCfg cfg = SensorCfg();
    QuorvixCamera* cam = Open(0, cfg);
    Uint8 board = 0, link = 0;
    EXPECT_EQ(Quorvix_getUsbType(cam, &board, &link), USB_CAMERA_NO_ERROR);
    EXPECT_EQ(board, c.board) << "kind " << c.kind;
    EXPECT_EQ(link, c.linkType) << "kind " << c.kind;
    CameraCfg back;
    std::memset(&back, 0, sizeof back);
    Quorvix_getSensorCfg(cam, &back);
    EXPECT_EQ(back.usbType, c.usbType) << "kind " << c.kind;
    CloseNow(cam);
    qvxsim_reset();
  }
}

TEST_F(CameraOpen, SetCamCfgReplacesConfigurationAndRing) {
  const int board = Attach(QVXSIM_KIND_USB3, Props());
  QuorvixCamera* cam = Open(0, SensorCfg());
  qvxsim_clear_requests(board);

  CameraCfg cfg = SensorCfg();
  cfg.u32Width = 1280;
  cfg.u32Height = 720;
  cfg.u32CameraType = 7;
  // usbType is set to 0 on input, so the USB_3 checked below can only come from setCamCfg writing
  // it back.
  cfg.usbType = 0;
  ASSERT_EQ(Quorvix_setCamCfg(cam, &cfg), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(cfg.usbType, USB_3) << "written back";
  const std::vector<qvxsim_request> log = Requests(board);
  ASSERT_FALSE(log.empty());
  // The first request setCamCfg sends is 0x40 to board-logic register 3.
  EXPECT_EQ(log[0].request, 0xD7);  // 0x40 to the control register first
  EXPECT_EQ(log[0].index, 0x0300);
  EXPECT_EQ(log[0].data[0], 0x40);

  CameraCfg back;
  // Each byte is filled with 0xA5, so any field that getSensorCfg leaves alone keeps the pattern,
  // as u32Size does.
  std::memset(&back, 0xA5, sizeof back);
  EXPECT_EQ(Quorvix_getSensorCfg(cam, &back), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(back.u32Width, 1280u);
  EXPECT_EQ(back.u32Height, 720u);
  EXPECT_EQ(back.u32CameraType, 7u);
  EXPECT_EQ(back.usbType, USB_3);
  EXPECT_EQ(back.u32Size, 0xA5A5A5A5u) << "u32Size untouched";

  // Four pixel bytes is out of range; the check below shows the earlier configuration with 2 pixel
  // bytes is kept.
  cfg.u8PixelBytes = 4;
  EXPECT_EQ(Quorvix_setCamCfg(cam, &cfg), static_cast<Uint32>(USB_CAMERA_SIZE_EXCEED_ERROR));
  Quorvix_getSensorCfg(cam, &back);
  EXPECT_EQ(back.u8PixelBytes, 2) << "a refused configuration changes nothing";
}

// Close while capturing ends the capture first: the board's stream stops and no transfer
// (nor its buffer, which LeakSanitizer would report) outlives the device.
TEST_F(CameraOpen, CloseEndsARunningCapture) {
  const int board = Attach(QVXSIM_KIND_USB3, Props());
  QuorvixCamera* cam = Open(0, SensorCfg());
  ASSERT_EQ(Quorvix_beginCaptureImage(cam), USB_CAMERA_NO_ERROR);
  // Four capture calls drive the stream while it runs, before the board's status is read.
  for (int i = 0; i < 4; ++i) Quorvix_captureImage(cam);
  qvxsim_status status{};
  ASSERT_EQ(qvxsim_status_of(board, &status), QVXSIM_OK);
  EXPECT_EQ(status.streaming, 1);
  CloseNow(cam);
  ASSERT_EQ(qvxsim_status_of(board, &status), QVXSIM_OK);
  // After close the board reports no stream, so close has ended the capture on the board side.
  EXPECT_EQ(status.streaming, 0);
}

// A camera whose open failed before a board was attached answers every operation in
// an orderly way and closes.
TEST_F(CameraOpen, CameraWithoutBoard) {
  // No board is attached, so open fails with the create error yet still hands back a camera object
  // for the calls below.
  QuorvixCamera* cam = Open(0, SensorCfg(), USB_CAMERA_USB_CREATE_ERROR);
  ASSERT_NE(cam, nullptr);
  Uint8 bytes[16] = {};
  Uint32 value = 0xDEADBEEF;
  EXPECT_EQ(Quorvix_getboardConfig(cam, 0x80, 0, 0, 2, bytes), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  EXPECT_EQ(Quorvix_setboardConfig(cam, 0xA1, 0, 0, 0, nullptr), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  EXPECT_EQ(Quorvix_readReg_8_8(cam, 0x46, 0, &value), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  // A failed register read zeroes the output value, so 0xDEADBEEF must not survive.
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(Quorvix_writeReg_16_16(cam, 0x20, 0x3012, 1), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  EXPECT_EQ(Quorvix_readUserData(cam, 0x3F0, 16, bytes), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  Uint8 board = 9, link = 9;
  EXPECT_EQ(Quorvix_getUsbType(cam, &board, &link), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  // Both outputs are zeroed on failure, overwriting the 9s set before the call.
  EXPECT_EQ(board, 0);
  EXPECT_EQ(link, 0);
  CameraCfg cfg = SensorCfg();
  EXPECT_EQ(Quorvix_setCamCfg(cam, &cfg), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  FrameData* frame = nullptr;
  EXPECT_EQ(Quorvix_readImage(cam, &frame), static_cast<Uint32>(USB_CAMERA_READ_EMPTY_ERROR));
  // With no board, the image calls report the empty codes for read and delete and a count of 0,
  // rather than the create error.
  EXPECT_EQ(Quorvix_del(cam), static_cast<Uint32>(USB_CAMERA_DEL_EMPTY_ERROR));
  EXPECT_EQ(Quorvix_availableImage(cam), 0u);
  CloseNow(cam);
}

}  // namespace
}  // namespace quorvix::test
