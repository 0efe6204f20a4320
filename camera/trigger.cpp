// External-trigger and continuous modes, software trigger, single-frame capture, shot.
#include "camera/camera.h"

namespace quorvix {

bool ZuVuvEvororUvu::triggerSupported() { return false; }
Uint32 ZuVuvEvororUvu::setMode(Uint32) { return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR; }
Uint32 ZuVuvEvororUvu::softTrigger() { return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR; }
Uint32 ZuVuvEvororUvu::isFrameReady() { return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR; }
Uint32 ZuVuvEvororUvu::getSingleFrame(FrameData** frame, Uint32) {
  if (frame != nullptr) *frame = nullptr;
  return USB_CAMERA_USB_TASK_ERROR;
}
Uint32 ZuVuvEvororUvu::shot() { return USB_CAMERA_USB_CREATE_ERROR; }

}  // namespace quorvix
