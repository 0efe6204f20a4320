// The exported C functions. Open and autoopen create a camera and hand out its address
// before the operation runs; close destroys it; every other function dispatches through
// the camera's table of virtual operations, so any UsbCameraLib can stand behind a handle.
#include "capi/quorvix.h"

#include <new>

#include "camera/camera.h"

// C linkage keeps the exported names unmangled, and default visibility keeps them exported even
// when the library is built with hidden symbols.
#define QUORVIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A handle is the camera's UsbCameraLib address itself, with no table or lookup, so Camera and
// Handle must always convert through this same base type.
quorvix::UsbCameraLib* Camera(QuorvixCamera* handle) {
  return reinterpret_cast<quorvix::UsbCameraLib*>(handle);
}

QuorvixCamera* Handle(quorvix::UsbCameraLib* camera) {
  return reinterpret_cast<QuorvixCamera*>(camera);
}

}  // namespace

// Scanning needs no open board, so a temporary camera is made for the call and deleted at once; an
// allocation failure reads as zero boards found.
QUORVIX_EXPORT Uint32 Quorvix_scan(ScanEntry* entries) {
  quorvix::UsbCameraLib* camera = new (std::nothrow) quorvix::ZuVuvEvororUvu;
  if (camera == nullptr) return 0;
  const Uint32 count = camera->scan(entries);
  delete camera;
  return count;
}

// On an allocation failure *out is not written, so the caller's handle keeps whatever it held
// before.
QUORVIX_EXPORT Uint32 Quorvix_open(QuorvixCamera** out, CameraCfg* cfg, Uint32 usbIdx) {
  auto* camera = new (std::nothrow) quorvix::ZuVuvEvororUvu;
  if (camera == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
  // The derived pointer is first converted to the base, so the handle holds the address Camera
  // later reinterprets as a UsbCameraLib.
  quorvix::UsbCameraLib* lib = camera;
  *out = Handle(lib);
  // Only the low 8 bits pick the board: an index of 257 opens board 1.
  return lib->open(cfg, usbIdx & 0xFF);
}

QUORVIX_EXPORT Uint32 Quorvix_autoopen(QuorvixCamera** out, CameraCfg* cfg) {
  // Same creation and handle order as Quorvix_open, with autoopen choosing the board.
  auto* camera = new (std::nothrow) quorvix::ZuVuvEvororUvu;
  if (camera == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
  quorvix::UsbCameraLib* lib = camera;
  *out = Handle(lib);
  return lib->autoopen(cfg);
}

// The camera is destroyed only once close has released it: close first waits until a
// capture call of another thread has left it. When such a call never leaves, the camera
// is kept (leaked) rather than deleted under that call, and close's error is returned.
QUORVIX_EXPORT Uint32 Quorvix_close(QuorvixCamera* handle) {
  quorvix::UsbCameraLib* camera = Camera(handle);
  // The only entry point that rejects a null handle; the other functions convert and dispatch it
  // as given.
  if (camera == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
  const Uint32 result = camera->close();
  if (result != USB_CAMERA_NO_ERROR) return result;
  // Reached only after close reports success, through the virtual destructor.
  delete camera;
  return USB_CAMERA_NO_ERROR;
}

// From here on each function converts the handle and makes one virtual call, returning that call's
// result unchanged.
QUORVIX_EXPORT Uint32 Quorvix_setCamCfg(QuorvixCamera* h, CameraCfg* cfg) { return Camera(h)->setCamCfg(cfg); }
QUORVIX_EXPORT Uint32 Quorvix_getSensorCfg(QuorvixCamera* h, CameraCfg* cfg) { return Camera(h)->getSensorCfg(cfg); }
QUORVIX_EXPORT Uint32 Quorvix_getUsbType(QuorvixCamera* h, Uint8* boardType, Uint8* linkType) {
  return Camera(h)->getUsbType(boardType, linkType);
}
QUORVIX_EXPORT Uint32 Quorvix_beginCaptureImage(QuorvixCamera* h) { return Camera(h)->beginCaptureImage(); }
QUORVIX_EXPORT Uint32 Quorvix_captureImage(QuorvixCamera* h) { return Camera(h)->captureImage(); }
QUORVIX_EXPORT Uint32 Quorvix_endCaptureImage(QuorvixCamera* h) { return Camera(h)->endCaptureImage(); }
QUORVIX_EXPORT Uint32 Quorvix_readImage(QuorvixCamera* h, FrameData** frame) { return Camera(h)->readImage(frame); }
QUORVIX_EXPORT Uint32 Quorvix_del(QuorvixCamera* h) { return Camera(h)->del(); }
QUORVIX_EXPORT Uint32 Quorvix_flush(QuorvixCamera* h) { return Camera(h)->flush(); }
QUORVIX_EXPORT Uint32 Quorvix_availableImage(QuorvixCamera* h) { return Camera(h)->availableImage(); }
QUORVIX_EXPORT Uint32 Quorvix_shot(QuorvixCamera* h) { return Camera(h)->shot(); }
QUORVIX_EXPORT Uint32 Quorvix_softTrigger(QuorvixCamera* h) { return Camera(h)->softTrigger(); }
QUORVIX_EXPORT Uint32 Quorvix_isFrameReady(QuorvixCamera* h) { return Camera(h)->isFrameReady(); }
QUORVIX_EXPORT Uint32 Quorvix_getSingleFrame(QuorvixCamera* h, FrameData** frame, Uint32 time_out) {
  return Camera(h)->getSingleFrame(frame, time_out);
}
QUORVIX_EXPORT Uint32 Quorvix_setMode(QuorvixCamera* h, Uint32 mode) { return Camera(h)->setMode(mode); }
QUORVIX_EXPORT Uint32 Quorvix_writeSensorReg(QuorvixCamera* h, Uint32 regAddr, Uint32 val) {
  return Camera(h)->writeSensorReg(regAddr, val);
}
QUORVIX_EXPORT Uint32 Quorvix_readSensorReg(QuorvixCamera* h, Uint32 regAddr, Uint32* regValue) {
  return Camera(h)->readSensorReg(regAddr, regValue);
}

// Defines one write and one read export per width: QUORVIX_REGISTER_PAIR(16_8) yields
// Quorvix_writeReg_16_8 and Quorvix_readReg_16_8, which call writeReg_16_8 and readReg_16_8.
#define QUORVIX_REGISTER_PAIR(WIDTHS)                                                            \
  QUORVIX_EXPORT Uint32 Quorvix_writeReg_##WIDTHS(QuorvixCamera* h, Uint32 shipAddr,            \
                                                  Uint32 regAddr, Uint32 val) {                 \
    return Camera(h)->writeReg_##WIDTHS(shipAddr, regAddr, val);                                \
  }                                                                                              \
  QUORVIX_EXPORT Uint32 Quorvix_readReg_##WIDTHS(QuorvixCamera* h, Uint32 shipAddr,             \
                                                 Uint32 regAddr, Uint32* regValue) {            \
    return Camera(h)->readReg_##WIDTHS(shipAddr, regAddr, regValue);                            \
  }
// Five widths, matching the five i2c_mode values; 16_32 reaches the pure slots 26 and 27.
QUORVIX_REGISTER_PAIR(8_8)
QUORVIX_REGISTER_PAIR(8_16)
QUORVIX_REGISTER_PAIR(16_8)
QUORVIX_REGISTER_PAIR(16_16)
QUORVIX_REGISTER_PAIR(16_32)
#undef QUORVIX_REGISTER_PAIR

QUORVIX_EXPORT Uint32 Quorvix_setboardConfig(QuorvixCamera* h, Uint8 command, Uint16 value,
                                             Uint16 index, Uint32 buffsize, Uint8* datas) {
  // The byte count is collected only to give boardConfig somewhere to write it, and is dropped;
  // the caller sees only the result code.
  Uint32 transferred = 0;
  // Direction 0: datas is sent to the board.
  return Camera(h)->boardConfig(command, 0, value, index, buffsize, datas, &transferred);
}
QUORVIX_EXPORT Uint32 Quorvix_getboardConfig(QuorvixCamera* h, Uint8 command, Uint16 value,
                                             Uint16 index, Uint32 buffsize, Uint8* datas) {
  Uint32 transferred = 0;
  // Direction 1: the board's reply is received into datas, so it must have room for buffsize
  // bytes.
  return Camera(h)->boardConfig(command, 1, value, index, buffsize, datas, &transferred);
}
QUORVIX_EXPORT Uint32 Quorvix_enableForceRead(QuorvixCamera* h) {
  Camera(h)->enableForceRead();
  // The operation returns nothing, so success is reported as 0 in every case.
  return 0;
}
QUORVIX_EXPORT Uint32 Quorvix_disableForceRead(QuorvixCamera* h) {
  Camera(h)->disableForceRead();
  return 0;
}
// The address and length checks happen inside the camera, so an out-of-range request returns a
// user-data error without reaching the board.
QUORVIX_EXPORT Uint32 Quorvix_readUserData(QuorvixCamera* h, Uint16 u16Addr, Uint8 u8Len, Uint8* datas) {
  return Camera(h)->readUserData(u16Addr, u8Len, datas);
}
QUORVIX_EXPORT Uint32 Quorvix_writeUserData(QuorvixCamera* h, Uint16 address, Uint8 length, Uint8* datas) {
  return Camera(h)->writeUserData(address, length, datas);
}
QUORVIX_EXPORT Uint32 Quorvix_registerCtrls(QuorvixCamera* h, ControlRecord* controls, Uint32 controls_length) {
  return Camera(h)->registerCtrls(controls, controls_length);
}
QUORVIX_EXPORT Uint32 Quorvix_setCtrl(QuorvixCamera* h, const char* func_name, int64_t val) {
  // The handle itself goes in as the context argument, so the control engine gets back the same
  // pointer the caller holds.
  return Camera(h)->setCtrl(func_name, val, h);
}
