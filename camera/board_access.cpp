// Vendor requests, I2C registers, user data and clock synchronisation.
#include "camera/camera.h"

namespace quorvix {

Uint32 ZuVuvEvororUvu::boardConfig(Uint8, Uint8, Uint16, Uint16, Uint32, Uint8*, Uint32*) {
  return USB_CAMERA_USB_CREATE_ERROR;
}
Uint32 ZuVuvEvororUvu::writeSensorReg(Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::readSensorReg(Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::getUsbType(Uint8*, Uint8*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::writeReg_8_8(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::readReg_8_8(Uint32, Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::writeReg_8_16(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::readReg_8_16(Uint32, Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::writeReg_16_8(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::readReg_16_8(Uint32, Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::writeReg_16_16(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::readReg_16_16(Uint32, Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::writeReg_16_32(Uint32, Uint32, Uint32) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::readReg_16_32(Uint32, Uint32, Uint32*) { return USB_CAMERA_USB_CREATE_ERROR; }
void ZuVuvEvororUvu::enableForceRead() { forceRead = 1; }
void ZuVuvEvororUvu::disableForceRead() { forceRead = 0; }
Uint32 ZuVuvEvororUvu::readUserData(Uint16, Uint8, Uint8*) { return USB_CAMERA_USB_CREATE_ERROR; }
Uint32 ZuVuvEvororUvu::writeUserData(Uint16, Uint8, Uint8*) { return USB_CAMERA_USB_CREATE_ERROR; }
void ZuVuvEvororUvu::syncClock(bool) {}

}  // namespace quorvix
