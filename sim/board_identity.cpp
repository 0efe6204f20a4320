/*
 * Builds the standard USB descriptors a board returns for GET_DESCRIPTOR from its BoardProperties,
 * building a fresh byte vector on each call. Link speed and board kind select the USB version, the
 * packet sizes and whether a BOS set exists. The camera-board check selects the manufacturer text.
 * Multi-byte fields are written little-endian through Put16.
 */
#include "sim/board_identity.h"

#include <string>

namespace quorvix::sim {
namespace {

constexpr uint16_t kEnglishUs = 0x0409;
enum StringIndex : uint8_t { kManufacturerString = 1, kProductString = 2, kSerialString = 3 };

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A USB 3 board on a high-speed link enumerates as a USB 2.1 device.
bool UsesSuperSpeedDescriptors(const BoardProperties& b) { return b.superSpeed; }

// Example: a kUsb3 board with superSpeed false reports 0x0210, while a kUsb2 board reports 0x0200
// unless superSpeed is set.
uint16_t BcdUsb(const BoardProperties& b) {
  if (UsesSuperSpeedDescriptors(b)) return 0x0300;
  if (b.kind == BoardKind::kUsb3 || b.kind == BoardKind::kUsb3Packet) return 0x0210;
  return 0x0200;
}

std::vector<uint8_t> DeviceDescriptor(const BoardProperties& b) {
  std::vector<uint8_t> d;
  // The fields below add up to the 18 bytes this length declares, so adding a field means changing
  // it.
  d.push_back(18);
  d.push_back(1);
  Put16(d, BcdUsb(b));
  d.push_back(0xFF);  // vendor-specific class
  d.push_back(0);
  d.push_back(0);
  d.push_back(UsesSuperSpeedDescriptors(b) ? 9 : 64);  // SuperSpeed: 2^9 = 512 bytes
  Put16(d, b.vendorId);
  Put16(d, b.productId);
  Put16(d, b.firmware);  // bcdDevice follows the firmware version
  d.push_back(kManufacturerString);
  d.push_back(kProductString);
  d.push_back(kSerialString);
  d.push_back(1);  // one configuration
  return d;
}

// The total length in bytes 2-3 starts at zero and is filled in once every descriptor is appended:
// 25 bytes on high speed, or 31 with the SuperSpeed endpoint companion.
std::vector<uint8_t> ConfigurationSet(const BoardProperties& b) {
  const bool ss = UsesSuperSpeedDescriptors(b);
  std::vector<uint8_t> d = {9, 2, 0, 0, 1, 1, 0, 0x80, static_cast<uint8_t>(ss ? 112 : 250)};
  // One interface, vendor-specific, with the bulk IN endpoint of the image stream.
  const uint8_t iface[] = {9, 4, 0, 0, 1, 0xFF, 0, 0, 0};
  d.insert(d.end(), iface, iface + sizeof iface);
  d.insert(d.end(), {7, 5, kBulkInEndpoint, 2});
  Put16(d, ss ? 1024 : 512);
  d.push_back(0);
  if (ss) d.insert(d.end(), {6, 0x30, 15, 0, 0, 0});  // companion: bursts of 16 packets
  d[2] = static_cast<uint8_t>(d.size());
  d[3] = 0;
  return d;
}

std::vector<uint8_t> BosSet(const BoardProperties& b) {
  // The BOS set depends only on the board kind, so a USB 3 board on a high-speed link still
  // returns it; other kinds get an empty vector.
  if (b.kind != BoardKind::kUsb3 && b.kind != BoardKind::kUsb3Packet) return {};
  std::vector<uint8_t> d = {5, 0x0F, 0, 0, 2};
  d.insert(d.end(), {7, 0x10, 2, 0x02, 0, 0, 0});  // USB 2.0 extension: LPM
  // SuperSpeed capability: full/high/super speed supported, functional from high speed.
  d.insert(d.end(), {10, 0x10, 3, 0, 0x0E, 0, 2, 10, 0xFF, 0x07});
  // The total is 5 + 7 + 10 = 22 bytes, so the high length byte stays 0.
  d[2] = static_cast<uint8_t>(d.size());
  return d;
}

// All 16 serial bytes are used. They are copied as characters when every byte lies in 0x20-0x7E;
// otherwise each byte becomes two uppercase hex digits, high nibble first, so 0x3A becomes "3A".
std::u16string SerialText(const BoardProperties& b) {
  bool printable = true;
  for (uint8_t c : b.serial) printable = printable && c >= 0x20 && c < 0x7F;
  std::u16string text;
  if (printable) {
    for (uint8_t c : b.serial) text.push_back(c);
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    for (uint8_t c : b.serial) {
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 0xF]);
    }
  }
  return text;
}

std::vector<uint8_t> StringDescriptor(const std::u16string& text) {
  // bLength counts the 2-byte header plus two bytes per UTF-16 unit: 34 for a 16-character serial,
  // 66 for the hex form.
  std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
  for (char16_t c : text) Put16(d, static_cast<uint16_t>(c));
  return d;
}

std::u16string ProductText(const BoardProperties& b) {
  switch (b.kind) {
    case BoardKind::kUsb2: return u"Quorvix USB 2 Camera Board";
    case BoardKind::kUsb3: return u"Quorvix USB 3 Camera Board";
    case BoardKind::kUsb3Packet: return u"Quorvix USB 3 Camera Board (packet stream)";
    case BoardKind::kForeign: break;
  }
  return u"Other USB Device";
}

}  // namespace

std::vector<uint8_t> DescriptorBytes(const BoardProperties& board, uint8_t type, uint8_t index,
                                     uint16_t languageId) {
  switch (type) {
    case 1: return DeviceDescriptor(board);
    case 2: return index == 0 ? ConfigurationSet(board) : std::vector<uint8_t>{};
    case 0x0F: return BosSet(board);
    case 3:
      if (index == 0) {
        std::vector<uint8_t> d = {4, 3};
        Put16(d, kEnglishUs);
        return d;
      }
      (void)languageId;  // one language only: every LANGID gets the English strings
      if (index == kManufacturerString)
        return StringDescriptor(board.IsCameraBoard() ? u"Quorvix" : u"Other Maker");
      if (index == kProductString) return StringDescriptor(ProductText(board));
      if (index == kSerialString) return StringDescriptor(SerialText(board));
      return {};
    default: return {};
  }
}

}  // namespace quorvix::sim
