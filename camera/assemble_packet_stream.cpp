// Frame assembly from the packet stream (512-byte packets, a header packet per frame).
#include "camera/camera.h"

namespace quorvix {

Uint32 ZuVuvEvororUvu::assemblePacketStream(const uint8_t*, int32_t, uint32_t&, uint8_t& framesDone) {
  framesDone = 0;
  return USB_CAMERA_USB_VERSION_ERROR;
}

}  // namespace quorvix
