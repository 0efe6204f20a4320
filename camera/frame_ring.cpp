// The six-slot frame ring and its read interface.
#include "camera/camera.h"

namespace quorvix {

Uint32 ZuVuvEvororUvu::allocFrameRing() { return USB_CAMERA_BUFFER_ERROR; }
Uint32 ZuVuvEvororUvu::readImage(FrameData** frame) {
  if (frame != nullptr) *frame = nullptr;
  return USB_CAMERA_READ_EMPTY_ERROR;
}
Uint32 ZuVuvEvororUvu::del() { return USB_CAMERA_DEL_EMPTY_ERROR; }
Uint32 ZuVuvEvororUvu::flush() { return USB_CAMERA_NO_ERROR; }
Uint32 ZuVuvEvororUvu::availableImage() { return 0; }

}  // namespace quorvix
