// Vendor requests to the board, the USB-type query and the force-read switch.
#include <mutex>

#include "camera/camera.h"
#include "platform/last_error.h"
#include "usb/usb_board.h"

namespace quorvix {

// One vendor request on the control endpoint. The endpoint holds the request fields
// between setting them and the transfer, so requests of one camera (the capture
// thread's clock synchronisation, other threads' register access) are serialised.
Uint32 ZuVuvEvororUvu::boardConfig(Uint8 command, Uint8 direction, Uint16 value, Uint16 index,
                                   Uint32 buffsize, Uint8* datas, Uint32* transferred) {
  std::lock_guard<std::mutex> lock(boardConfigMutex);
  if (device == nullptr || device->deviceHandle == usb::kInvalidHandle ||
      device->controlEndpoint == nullptr) {
    return USB_CAMERA_USB_CREATE_ERROR;
  }
  // wLength carries at most 0xFFFF bytes, and a data stage needs a buffer.
  if (buffsize > 0xFFFF || (buffsize != 0 && datas == nullptr)) return USB_CAMERA_VR_COMMAND_ERROR;

  usb::ControlEndpoint& endpoint = *device->controlEndpoint;
  endpoint.target = 0;
  endpoint.requestType = 2;
  endpoint.direction = direction;
  endpoint.request = command;
  endpoint.value = value;
  endpoint.index = index;
  int32_t length = static_cast<int32_t>(buffsize);
  const bool ok = endpoint.Transfer(datas, length);
  if (transferred != nullptr) *transferred = length > 0 ? static_cast<Uint32>(length) : 0;
  // relaxed: a sticky flag; open reads it on this thread after its requests.
  if (!ok && platform::GetLastError() == platform::kErrorDeviceNotConnected) {
    boardGone.store(1, std::memory_order_relaxed);
  }
  return ok ? USB_CAMERA_NO_ERROR : USB_CAMERA_VR_COMMAND_ERROR;
}

// Board generation from the product id, link from the device's speed. Without a device
// both are reported as 0 and nothing is touched.
Uint32 ZuVuvEvororUvu::getUsbType(Uint8* board, Uint8* link) {
  Uint8 boardType = 0;
  Uint8 linkType = 0;
  Uint32 result = USB_CAMERA_USB_CREATE_ERROR;
  if (device != nullptr) {
    const uint16_t product = device->productId;
    if (product == boardVendorId || product == usb2BoardProductId) {
      boardType = 2;
    } else if (product == usb3BoardProductId || product == usb3PacketBoardProductId) {
      boardType = 3;
    } else {
      boardType = 1;
    }
    linkType = device->superSpeed ? 3 : 2;
    result = USB_CAMERA_NO_ERROR;
  }
  if (board != nullptr) *board = boardType;
  if (link != nullptr) *link = linkType;
  return result;
}

// seq_cst store, relaxed loads in assembly: a lone flag that orders no other data.
void ZuVuvEvororUvu::enableForceRead() { forceRead = 1; }
void ZuVuvEvororUvu::disableForceRead() { forceRead = 0; }

}  // namespace quorvix
