// Builders of raw descriptor bytes for the transport tests.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace quorvix::usb::testing {

using Bytes = std::vector<uint8_t>;

// Appends v little-endian, low byte first, so 0x0200 becomes 0x00 then 0x02; every 16-bit field
// built below goes through here.
inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

inline Bytes DeviceDescriptorBytes(uint16_t bcdUSB, uint8_t maxPacket0, uint16_t vid, uint16_t pid,
                                   uint8_t numConfigs = 1, uint8_t iManufacturer = 1,
                                   uint8_t iProduct = 2, uint8_t iSerial = 3) {
  // The 18 bytes add up as 2 for bLength and type 1, 2 for bcdUSB, 4 for class 0xFF, subclass 0,
  // protocol 0 and maxPacket0, 2 each for vid, pid and the fixed release 0x0100, then the three
  // string indexes and numConfigs.
  Bytes b{18, 1};
  Put16(b, bcdUSB);
  b.insert(b.end(), {0xFF, 0x00, 0x00, maxPacket0});
  Put16(b, vid);
  Put16(b, pid);
  Put16(b, 0x0100);
  b.insert(b.end(), {iManufacturer, iProduct, iSerial, numConfigs});
  return b;
}

inline Bytes Interface(uint8_t number, uint8_t alternate, uint8_t numEndpoints, uint8_t cls = 0xFF) {
  // Nine bytes of type 4; subclass, protocol and the string index are always 0.
  return {9, 4, number, alternate, numEndpoints, cls, 0, 0, 0};
}

inline Bytes Endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket) {
  // Seven bytes of type 5: wMaxPacketSize goes in little-endian through Put16, and the trailing
  // interval byte is 0.
  Bytes b{7, 5, address, attributes};
  Put16(b, maxPacket);
  b.push_back(0);
  return b;
}

inline Bytes Companion(uint8_t maxBurst, uint8_t attributes = 0) {
  // Six bytes of type 0x30; the last two-byte field is always written as 0.
  Bytes b{6, 0x30, maxBurst, attributes};
  Put16(b, 0);
  return b;
}

// A configuration set: the 9-byte header with wTotalLength filled in, then the parts.
inline Bytes ConfigurationSet(std::initializer_list<Bytes> parts, uint8_t numInterfaces = 1) {
  Bytes b{9, 2, 0, 0, numInterfaces, 1, 0, 0x80, 50};
  for (const Bytes& part : parts) b.insert(b.end(), part.begin(), part.end());
  // Bytes 2 and 3 start at 0 and are patched only after the parts are appended, so wTotalLength
  // counts the header too: one Interface part gives 9 + 9 = 18.
  b[2] = static_cast<uint8_t>(b.size());
  b[3] = static_cast<uint8_t>(b.size() >> 8);
  return b;
}

inline Bytes BosSet(std::initializer_list<Bytes> capabilities) {
  // bNumDeviceCaps is the number of parts given, whatever they hold; wTotalLength is patched below
  // as in ConfigurationSet.
  Bytes b{5, 0x0F, 0, 0, static_cast<uint8_t>(capabilities.size())};
  for (const Bytes& cap : capabilities) b.insert(b.end(), cap.begin(), cap.end());
  b[2] = static_cast<uint8_t>(b.size());
  b[3] = static_cast<uint8_t>(b.size() >> 8);
  return b;
}

inline Bytes Usb20Extension(uint32_t attributes) {
  // A device capability of type 0x10, capability 2, followed by the four attribute bytes, low byte
  // first.
  Bytes b{7, 0x10, 2};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(attributes >> (8 * i)));
  return b;
}

// The parse test expects this set to yield wSpeedsSupported 0x0E, bU1DevExitLat 10 and
// wU2DevExitLat 0x07FF.
inline Bytes SuperSpeedCapability() { return {10, 0x10, 3, 0, 0x0E, 0x00, 1, 10, 0xFF, 0x07}; }

inline Bytes ContainerId(uint8_t fill) {
  Bytes b{20, 0x10, 4, 0};
  // Sixteen copies of fill follow the four head bytes, giving bLength 20.
  b.insert(b.end(), 16, fill);
  return b;
}

// String descriptor of 8-bit text as UTF-16LE.
inline Bytes StringDescriptor(const char* text) {
  Bytes b{0, 3};
  // Each char becomes one 16-bit unit with a zero high byte, so "ab" gives {6, 3, 'a', 0, 'b', 0};
  // bLength is set from the final size.
  for (const char* c = text; *c; ++c) Put16(b, static_cast<uint8_t>(*c));
  b[0] = static_cast<uint8_t>(b.size());
  return b;
}

inline Bytes LanguageIds(std::initializer_list<uint16_t> ids) {
  Bytes b{0, 3};
  // Same layout as a string descriptor but holding the ids, e.g. {0x0409} gives {4, 3, 0x09,
  // 0x04}.
  for (uint16_t id : ids) Put16(b, id);
  b[0] = static_cast<uint8_t>(b.size());
  return b;
}

}  // namespace quorvix::usb::testing
