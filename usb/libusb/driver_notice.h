// The line written on standard error when a board is found but cannot be opened for want
// of a driver libusb works through: on Windows that is WinUSB, which a user binds to the
// board with an INF file or a tool such as Zadig.
#pragma once
#include <cstdint>

namespace quorvix::usb::libusb {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Once per board location and process: every scan opens every board again.
void WriteDriverNotice(uint8_t bus, uint8_t address);

}  // namespace quorvix::usb::libusb
