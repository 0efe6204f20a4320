// Vendor requests, I2C registers, user data, clock exchange and the request log of a
// virtual board, checked as bytes on the wire.
#include <gtest/gtest.h>

#include "camera/board_ids.h"
#include "tests/sim/board_test_support.h"

namespace quorvix::sim::test {
namespace {

using Bytes = std::vector<uint8_t>;

BoardProperties Usb2Board() {
  BoardProperties p;
  p.kind = BoardKind::kUsb2;
  p.vendorId = boardVendorId;
  p.productId = usb2BoardProductId;
  std::memcpy(p.serial.data(), "SERIAL0123456789", 16);
  return p;
}

TEST(BoardRequests, FirmwareVersionAndStallsOfUnknownOrMisdirectedRequests) {
  BoardProperties props = Usb2Board();
  props.firmware = 0x0313;
  VirtualBoard board(props);
  EXPECT_EQ(VendorIn(board, 0x80, 0, 0, 2).data, (Bytes{0x03, 0x13}));
  EXPECT_LT(VendorIn(board, 0x55, 0, 0, 4).result, 0);      // unknown request
  EXPECT_LT(VendorOut(board, 0x80, 0, 0, {1, 2}), 0);         // firmware version is IN only
  EXPECT_LT(VendorIn(board, 0xA1, 0, 0, 0).result, 0);        // stream start is OUT only
  EXPECT_LT(VendorOut(board, 0xD5, 0x2000, 0x1000, {1}), 0);  // one byte short of the value
  SetupPacket classRequest = {0xA1, 0x01, 0, 0, 0};
  EXPECT_LT(board.ControlRequest(classRequest, nullptr), 0);
}

// Each width writes through its OUT request and reads back through every IN request:
// the sensor keeps one value per 16-bit register address, and each read answers as many
// value bytes as its width, most significant first, then the status byte 0.
TEST(BoardRequests, SensorRegistersAnswerEveryWidth) {
  VirtualBoard board(Usb2Board());
  ASSERT_EQ(VendorOut(board, 0xE1, 0x2000, 0x3012, {0x12, 0x34}), 0);
  EXPECT_EQ(VendorIn(board, 0xE2, 0x2000, 0x3012, 3).data, (Bytes{0x12, 0x34, 0}));
  EXPECT_EQ(VendorIn(board, 0xE6, 0x2000, 0x3012, 5).data, (Bytes{0, 0, 0x12, 0x34, 0}));
  EXPECT_EQ(VendorIn(board, 0xDF, 0x2000, 0x3012, 2).data, (Bytes{0x34, 0}));

  ASSERT_EQ(VendorOut(board, 0xE5, 0x2000, 0x0100, {0x01, 0x02, 0x03, 0x04}), 0);
  EXPECT_EQ(VendorIn(board, 0xE6, 0x2000, 0x0100, 5).data, (Bytes{1, 2, 3, 4, 0}));
  ASSERT_EQ(VendorOut(board, 0xE0, 0x2000, 0x0101, {0xAB}), 0);
  EXPECT_EQ(VendorIn(board, 0xDF, 0x2000, 0x0101, 2).data, (Bytes{0xAB, 0}));

  // 8-bit register addresses travel in the high byte of wIndex.
  ASSERT_EQ(VendorOut(board, 0xD5, 0x2000, 0x1200, {0xAB, 0xCD}), 0);
  EXPECT_EQ(VendorIn(board, 0xD4, 0x2000, 0x1200, 3).data, (Bytes{0xAB, 0xCD, 0}));
  EXPECT_EQ(board.ReadRegister(0x20, 0x12), 0xABCDu);
  ASSERT_EQ(VendorOut(board, 0xD7, 0x2000, 0x1300, {0x5A}), 0);
  EXPECT_EQ(VendorIn(board, 0xD6, 0x2000, 0x1300, 2).data, (Bytes{0x5A, 0}));

  // A shorter wLength gets the first bytes of the reply.
  EXPECT_EQ(VendorIn(board, 0xE6, 0x2000, 0x0100, 2).data, (Bytes{1, 2}));
}

TEST(BoardRequests, BoardLogicRegistersAndSensorAtItsConfiguredAddress) {
  BoardProperties props = Usb2Board();
  props.sensorAddress = 0x36;
  props.logicVersion = 34;
  props.logicYear = 18;
  props.logicMonth = 8;
  props.logicDay = 17;
  VirtualBoard board(props);
  const uint8_t expected[][2] = {{0, 34}, {5, 18}, {6, 8}, {7, 17}};
  for (const auto& [reg, value] : expected)
    EXPECT_EQ(VendorIn(board, 0xD6, 0x4600, reg << 8, 2).data, (Bytes{value, 0})) << int(reg);

  // Scratch register 4 keeps what is written; version and date are read-only.
  WriteLogic(board, 4, 0x77);
  WriteLogic(board, 0, 99);
  EXPECT_EQ(VendorIn(board, 0xD6, 0x4600, 0x0400, 2).data, (Bytes{0x77, 0}));
  EXPECT_EQ(VendorIn(board, 0xD6, 0x4600, 0x0000, 2).data, (Bytes{34, 0}));

  EXPECT_EQ(VendorOut(board, 0xE1, 0x3600, 0x3000, {0x0A, 0x0B}), 0);
  EXPECT_EQ(board.ReadRegister(0x36, 0x3000), 0x0A0Bu);
  // The default sensor address has no device on this board; a shipAddr above 8 bits is
  // sent truncated and reaches 0x36.
  EXPECT_NE(VendorIn(board, 0xE2, 0x2000, 0x3000, 3).data.back(), 0);
  EXPECT_EQ(VendorIn(board, 0xE2, static_cast<uint16_t>(0x136 << 8), 0x3000, 3).data,
            (Bytes{0x0A, 0x0B, 0}));
}

TEST(BoardRequests, NackedAddressesAnswerANonZeroStatusAndRefuseWrites) {
  VirtualBoard board(Usb2Board());
  // No device at 0x30: every read width reports the NACK in its status byte.
  EXPECT_EQ(VendorIn(board, 0xD6, 0x3000, 0x0100, 2).data, (Bytes{0, 1}));
  EXPECT_EQ(VendorIn(board, 0xE6, 0x3000, 0x0100, 5).data, (Bytes{0, 0, 0, 0, 1}));
  EXPECT_LT(VendorOut(board, 0xE1, 0x3000, 0x0100, {1, 2}), 0);

  // The NACK fault on a present device, and its end.
  board.WriteRegister(0x20, 0x10, 0x55);
  board.SetNack(0x20, true);
  EXPECT_EQ(VendorIn(board, 0xDF, 0x2000, 0x0010, 2).data, (Bytes{0, 1}));
  EXPECT_LT(VendorOut(board, 0xE0, 0x2000, 0x0010, {0x66}), 0);
  EXPECT_EQ(board.ReadRegister(0x20, 0x10), 0x55u);  // the refused write changed nothing
  board.SetNack(0x20, false);
  EXPECT_EQ(VendorIn(board, 0xDF, 0x2000, 0x0010, 2).data, (Bytes{0x55, 0}));
}

TEST(BoardRequests, UserDataWithTheSerialInItsLastSixteenBytes) {
  VirtualBoard board(Usb2Board());
  const Answer serial = VendorIn(board, 0xF7, 0x1FF0, 0x1000, 16);
  EXPECT_EQ(Bytes(serial.data.begin(), serial.data.end()),
            Bytes(reinterpret_cast<const uint8_t*>("SERIAL0123456789"),
                  reinterpret_cast<const uint8_t*>("SERIAL0123456789") + 16));

  Bytes block(32);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(VendorOut(board, 0xF8, 0x1C00 + 0x100, 32 << 8, block), 0);
  EXPECT_EQ(VendorIn(board, 0xF7, 0x1C00 + 0x100, 32 << 8, 32).data, block);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), board.UserDataBytes().begin() + 0x100));

  // Length 0 at the end of the area is fine; anything past it or below the window stalls.
  EXPECT_EQ(VendorIn(board, 0xF7, 0x1C00 + 1024, 0, 0).result, 0);
  EXPECT_LT(VendorIn(board, 0xF7, 0x1C00 + 0x3F1, 16 << 8, 16).result, 0);
  EXPECT_LT(VendorOut(board, 0xF8, 0x1C00 + 1020, 8 << 8, Bytes(8)), 0);
  EXPECT_LT(VendorIn(board, 0xF7, 0x0400, 1 << 8, 1).result, 0);
  EXPECT_LT(VendorIn(board, 0xF7, 0x1C00, 16 << 8, 8).result, 0);  // wLength below the length
}

// The host echoes the first 8 bytes of the 0xB0 reply with its own time; from then on the
// board's device timestamps count in host time.
TEST(BoardRequests, ClockExchangeMovesDeviceTimestampsToHostTime) {
  VirtualBoard board(Usb2Board());
  const Answer clock = VendorIn(board, 0xB0, 0, 0, 24);
  ASSERT_EQ(clock.result, 24);
  const uint64_t hostTime = 133000000000000000ull;  // a FILETIME in 2022
  Bytes message(clock.data.begin(), clock.data.begin() + 8);
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<uint8_t>(hostTime >> (8 * i)));
  ASSERT_EQ(VendorOut(board, 0xB1, 0, 0, message), 0);
  EXPECT_LT(VendorOut(board, 0xB1, 0, 0, Bytes(8)), 0);  // a clock message is 16 bytes

  ASSERT_EQ(VendorOut(board, 0xA1, 0, 0), 0);
  std::vector<uint8_t> transfer(1 << 20);
  const auto filled = board.FillTransfer(transfer.data(), transfer.size());
  PacketParser parser;
  parser.Transfer(transfer.data(), filled.bytes);
  ASSERT_FALSE(parser.frames.empty());
  const uint64_t stamp = parser.frames[0].timestamp;
  EXPECT_GE(stamp, hostTime);
  EXPECT_LT(stamp, hostTime + 600000000ull);  // within a minute of it
}

TEST(BoardRequests, LogRecordsEveryRequestWithItsDataOldestFirst) {
  VirtualBoard board(Usb2Board());
  VendorOut(board, 0xD7, 0x4600, 0x0100, {0x0F});
  VendorIn(board, 0x80, 0, 0, 2);
  VendorIn(board, 0x42, 1, 2, 3);
  const std::vector<LoggedRequest> log = board.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].setup.bRequest, 0xD7);
  EXPECT_EQ(log[0].direction(), 0);
  EXPECT_EQ(log[0].setup.wValue, 0x4600);
  EXPECT_EQ(log[0].setup.wIndex, 0x0100);
  EXPECT_EQ(log[0].data, (Bytes{0x0F}));
  EXPECT_EQ(log[1].direction(), 1);
  EXPECT_EQ(log[1].data, (Bytes{0x03, 0x14}));
  EXPECT_TRUE(log[2].stalled);
  EXPECT_TRUE(log[2].data.empty());
  board.ClearRequests();
  EXPECT_TRUE(board.Requests().empty());
}

// Whatever a host sends, the board answers within wLength and touches no byte beyond the
// buffer it was given (run under AddressSanitizer to see overruns).
TEST(BoardRequests, ArbitraryRequestsStayWithinTheirBuffers) {
  VirtualBoard board(Usb2Board());
  const uint16_t values[] = {0, 0x2000, 0x4600, 0x1C00, 0x1FFF, 0x2000 + 0x1C00, 0xFFFF};
  const uint16_t indexes[] = {0, 0x0300, 0x0900, 0x2000, 0xFF00, 0xFFFF};
  const uint16_t lengths[] = {0, 1, 2, 3, 5, 16, 24, 33, 255, 1024};
  for (int type : {0x00, 0x40, 0x80, 0xC0, 0x21, 0xA1}) {
    for (int request = 0; request < 256; ++request) {
      for (uint16_t value : values) {
        for (uint16_t index : indexes) {
          for (uint16_t length : lengths) {
            std::vector<uint8_t> buffer(length);
            SetupPacket s = {static_cast<uint8_t>(type), static_cast<uint8_t>(request), value,
                             index, length};
            const int r = board.ControlRequest(s, length ? buffer.data() : nullptr);
            ASSERT_LE(r, static_cast<int>(length));
          }
        }
      }
    }
  }
  // The firmware version and the board identity survive the barrage.
  EXPECT_EQ(VendorIn(board, 0x80, 0, 0, 2).data, (Bytes{0x03, 0x14}));
  EXPECT_EQ(board.ReadRegister(0x46, 0), 36u);
}

TEST(BoardRequests, ForeignDeviceStallsEveryVendorRequest) {
  BoardProperties props = Usb2Board();
  props.kind = BoardKind::kForeign;
  VirtualBoard board(props);
  for (uint8_t request : {0x80, 0xB0, 0xD6, 0xE2, 0xF7})
    EXPECT_LT(VendorIn(board, request, 0x4600, 0, 2).result, 0) << int(request);
  EXPECT_LT(VendorOut(board, 0xA1, 0, 0), 0);
}

}  // namespace
}  // namespace quorvix::sim::test
