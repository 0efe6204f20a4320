// Discovery of boards, open by index or automatically, and close.
// (Boards are reached once the device object of the transport is available.)
#include "camera/camera.h"

namespace quorvix {

void ZuVuvEvororUvu::releaseDevice() { device = nullptr; }
Uint32 ZuVuvEvororUvu::findDevicesByVid(Uint32*, Uint16) { return 0; }
Uint32 ZuVuvEvororUvu::scan(ScanEntry*) { return 0; }
Uint32 ZuVuvEvororUvu::open(CameraCfg*, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::autoopen(CameraCfg*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::close() {
  writeReg_8_8(kBoardLogicI2cAddress, 1, 0x0F);
  releaseDevice();
  freeFrameRing();
  return USB_CAMERA_NO_ERROR;
}

}  // namespace quorvix
