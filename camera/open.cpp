// Discovery, open, configuration and close of a board.
#include "camera/camera.h"

namespace quorvix {

Uint32 ZuVuvEvororUvu::findDevicesByVid(Uint32*, Uint16) { return 0; }
Uint32 ZuVuvEvororUvu::scan(ScanEntry*) { return 0; }
Uint32 ZuVuvEvororUvu::open(CameraCfg*, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::autoopen(CameraCfg*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::close() { return USB_CAMERA_NO_ERROR; }
Uint32 ZuVuvEvororUvu::setCamCfg(CameraCfg*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::getSensorCfg(CameraCfg*) { return USB_CAMERA_NO_ERROR; }
Uint32 ZuVuvEvororUvu::startBoard() { return USB_CAMERA_NO_ERROR; }
Uint32 ZuVuvEvororUvu::applyCfg(CameraCfg*) { return USB_CAMERA_USB_CREATE_ERROR; }
void ZuVuvEvororUvu::probeBoard() {}

}  // namespace quorvix
