// Frame assembly from the chunk stream (16384-byte chunks with a 16-byte header).
#include "camera/camera.h"

namespace quorvix {

Uint32 ZuVuvEvororUvu::assembleChunkStream(const uint8_t*, int32_t, uint32_t&, uint8_t& framesDone) {
  framesDone = 0;
  return USB_CAMERA_USB_VERSION_ERROR;
}

}  // namespace quorvix
