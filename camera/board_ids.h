// USB identities of the camera boards. Build constants shared by the library and the
// simulated boards.
#pragma once
#include <cstdint>

namespace quorvix {

inline constexpr uint16_t boardVendorId = 0x5A17;             // the board maker's vendor id
inline constexpr uint16_t kChipVendorId = 0x04B4;             // the USB controller chip's maker
inline constexpr uint16_t usb2BoardProductId = 0x5A20;
inline constexpr uint16_t usb3BoardProductId = 0x5A30;
inline constexpr uint16_t usb3PacketBoardProductId = 0x5A31;  // USB 3 board sending the packet stream

inline constexpr uint8_t kBoardLogicI2cAddress = 0x46;

}  // namespace quorvix
