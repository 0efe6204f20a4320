// The device object of one board: enumeration of the driver's device-interface class,
// open by index, the descriptor tree and the typed endpoint references.
#pragma once
#include <cstdint>

#include "usb/driver.h"
#include "usb/usb_endpoint.h"

namespace quorvix::usb {

struct Guid { uint8_t bytes[16]; };
// Device-interface class of the board driver, in the 16-byte identifier layout.
inline constexpr Guid kBoardInterfaceClass = {{0x60, 0xAA, 0x18, 0xAE, 0x6A, 0x7F, 0xD4, 0x11,
                                               0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};

class UsbBoard {
 public:
  // recipient: notification recipient or nullptr; openNow: Open(0) at once.
  UsbBoard(void* recipient, const Guid& classGuid, bool openNow);
  ~UsbBoard();

  uint8_t DeviceCount();
  bool Open(uint8_t index);
  void Close();
  void Release();
  bool DeviceRequest(uint32_t code, void* buffer, uint32_t size);

  DriverHandle deviceHandle = kInvalidHandle;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  bool highSpeed = false;
  bool superSpeed = false;
  ControlEndpoint* controlEndpoint = nullptr;
  UsbEndpoint* bulkInEndpoint = nullptr;
  // (the transport adds the remaining members of the device object here)
};

}  // namespace quorvix::usb
