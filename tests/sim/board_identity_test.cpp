// Descriptors and link speed of each kind of virtual device.
#include <gtest/gtest.h>

#include "camera/board_ids.h"
#include "sim/board.h"

namespace quorvix::sim {
namespace {

// Expected identity per case: bcdUSB of the device descriptor, wMaxPacketSize of the bulk
// endpoint, whether a SuperSpeed endpoint companion follows it, whether a BOS descriptor exists,
// and the value LinkSpeed() must return.
struct IdentityCase {
  BoardKind kind;
  bool superSpeed;
  uint16_t productId;
  uint16_t bcdUsb;
  uint16_t bulkPacket;
  bool companion;
  bool bos;
  uint32_t linkSpeed;
};

class BoardIdentity : public ::testing::TestWithParam<IdentityCase> {};

// Reads a little-endian 16-bit field, so bytes 0x00, 0x02 at `at` give 0x0200.
uint16_t Le16(const std::vector<uint8_t>& d, size_t at) { return d[at] | d[at + 1] << 8; }

TEST_P(BoardIdentity, DescriptorsFollowKindAndLink) {
  const IdentityCase& c = GetParam();
  BoardProperties props;
  props.kind = c.kind;
  props.superSpeed = c.superSpeed;
  // The foreign kind carries its own vendor ID, so the vendor check below follows whatever was set
  // here.
  props.vendorId = c.kind == BoardKind::kForeign ? kForeignVendorId : boardVendorId;
  props.productId = c.productId;
  // Exactly 16 characters without a terminator; the string descriptor checked at the end is 2 + 16
  // × 2 bytes.
  std::memcpy(props.serial.data(), "QVX0000000000042", 16);
  VirtualBoard board(props);

  // Standard device descriptor (type 1): byte 7 is bMaxPacketSize0, which SuperSpeed gives as the
  // exponent 9 (512 bytes) and high speed as 64; byte 17 is bNumConfigurations.
  const std::vector<uint8_t> device = board.Descriptor(1, 0, 0);
  ASSERT_EQ(device.size(), 18u);
  EXPECT_EQ(device[0], 18);
  EXPECT_EQ(device[1], 1);
  EXPECT_EQ(Le16(device, 2), c.bcdUsb);
  EXPECT_EQ(device[7], c.superSpeed ? 9 : 64);
  EXPECT_EQ(Le16(device, 8), props.vendorId);
  EXPECT_EQ(Le16(device, 10), c.productId);
  EXPECT_EQ(device[17], 1);
  EXPECT_EQ(board.LinkSpeed(), c.linkSpeed);

  // Configuration 0: one interface with the bulk IN endpoint 0x81.
  const std::vector<uint8_t> config = board.Descriptor(2, 0, 0);
  // A 9-byte configuration header, a 9-byte interface at offset 9 and a 7-byte endpoint at offset
  // 18 make 25 bytes; a 6-byte companion (type 0x30) makes 31. wTotalLength must equal the real
  // size.
  ASSERT_GE(config.size(), 25u);
  EXPECT_EQ(Le16(config, 2), config.size());
  EXPECT_EQ(config[4], 1);
  // config[10] is the interface descriptor type 4 and config[13] its endpoint count.
  EXPECT_EQ(config[9 + 1], 4);
  EXPECT_EQ(config[9 + 4], 1);
  const size_t ep = 18;
  EXPECT_EQ(config[ep + 1], 5);
  EXPECT_EQ(config[ep + 2], 0x81);
  EXPECT_EQ(config[ep + 3], 2);
  EXPECT_EQ(Le16(config, ep + 4), c.bulkPacket);
  EXPECT_EQ(config.size() == 31 && config[ep + 8] == 0x30, c.companion);
  // Only configuration index 0 exists.
  EXPECT_TRUE(board.Descriptor(2, 1, 0).empty());

  // Byte 4 of the BOS header is the capability count; adding each capability's bLength from offset
  // 5 must land exactly on the end.
  const std::vector<uint8_t> bos = board.Descriptor(0x0F, 0, 0);
  EXPECT_EQ(!bos.empty(), c.bos);
  if (!bos.empty()) {
    EXPECT_EQ(Le16(bos, 2), bos.size());
    size_t at = 5;
    for (int i = 0; i < bos[4]; ++i) at += bos[at];
    EXPECT_EQ(at, bos.size());
  }

  // LANGID list, then the serial string in UTF-16LE.
  EXPECT_EQ(board.Descriptor(3, 0, 0), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
  // device[16] is iSerialNumber. With 16 UTF-16LE characters, 'Q' sits at byte 2, the last '2' at
  // byte 2 + 30 = 32 and its zero high byte at 33.
  const std::vector<uint8_t> serial = board.Descriptor(3, device[16], 0x0409);
  ASSERT_EQ(serial.size(), 2u + 32u);
  EXPECT_EQ(serial[2], 'Q');
  EXPECT_EQ(serial[32], '2');
  EXPECT_EQ(serial[33], 0);
}

// The USB 3 board on a USB 2 port keeps its BOS descriptor but loses the companion and gets
// 512-byte bulk packets.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BoardIdentity,
    ::testing::Values(
        IdentityCase{BoardKind::kUsb2, false, usb2BoardProductId, 0x0200, 512, false, false, 2},
        IdentityCase{BoardKind::kUsb3, true, usb3BoardProductId, 0x0300, 1024, true, true, 4},
        IdentityCase{BoardKind::kUsb3Packet, true, usb3PacketBoardProductId, 0x0300, 1024, true,
                     true, 4},
        // A USB 3 board on a USB 2 port enumerates as a high-speed USB 2.1 device.
        IdentityCase{BoardKind::kUsb3, false, usb3BoardProductId, 0x0210, 512, false, true, 2},
        IdentityCase{BoardKind::kForeign, false, kForeignProductId, 0x0200, 512, false, false,
                     2}));

}  // namespace
}  // namespace quorvix::sim
