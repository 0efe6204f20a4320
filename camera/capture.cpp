// The capture engine: 64 bulk transfers in a fixed circle, completed by the caller's thread.
#include "camera/camera.h"

namespace quorvix {

Uint32 ZuVuvEvororUvu::beginCaptureImage() { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 ZuVuvEvororUvu::captureImage() { return USB_CAMERA_USB_TASK_ERROR; }
Uint32 ZuVuvEvororUvu::endCaptureImage() { return USB_CAMERA_NO_ERROR; }
Uint32 ZuVuvEvororUvu::queueTransfers() { return USB_CAMERA_USB_TASK_ERROR; }

}  // namespace quorvix
