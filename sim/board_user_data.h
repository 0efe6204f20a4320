// The board's 1024-byte user-data area; its last 16 bytes hold the serial number.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

namespace quorvix::sim {

inline constexpr uint32_t kUserDataSize = 1024;
inline constexpr uint32_t kSerialAddress = 0x3F0;
// The host sends user-data addresses offset by this base in wValue.
inline constexpr uint16_t kUserDataWindowBase = 0x1C00;

class UserData {
 public:
  explicit UserData(const std::array<uint8_t, 16>& serial) {
    std::memcpy(bytes_.data() + kSerialAddress, serial.data(), serial.size());
  }
  // False (nothing moved) unless [address, address + length) lies inside the area.
  bool Read(uint32_t address, uint32_t length, uint8_t* out) const {
    if (!Fits(address, length)) return false;
    if (length) std::memcpy(out, bytes_.data() + address, length);
    return true;
  }
  bool Write(uint32_t address, uint32_t length, const uint8_t* in) {
    if (!Fits(address, length)) return false;
    if (length) std::memcpy(bytes_.data() + address, in, length);
    return true;
  }
  const std::array<uint8_t, kUserDataSize>& bytes() const { return bytes_; }

 private:
  static bool Fits(uint32_t address, uint32_t length) {
    return address <= kUserDataSize && length <= kUserDataSize - address;
  }
  std::array<uint8_t, kUserDataSize> bytes_ = {};
};

}  // namespace quorvix::sim
