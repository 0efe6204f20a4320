// The firmware generation 3.20 .. 3.255, which reads and writes 32-bit register values
// and stamps frames with the device clock.
#pragma once
#include <cstdint>

namespace quorvix {

inline constexpr bool Firmware320Series(uint16_t fwVersion) {
  return fwVersion >= 0x0314 && fwVersion <= 0x03FF;
}

}  // namespace quorvix
