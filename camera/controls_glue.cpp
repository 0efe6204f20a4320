// The camera's control-script engine: its callbacks and the two forwarding operations.
// The engine hands each callback the context given to setCtrl; the front doors pass the
// camera's own handle there, so a control acts on the camera that runs it.
#include <cstdio>

#include "camera/camera.h"
#include "controls/quorvix_controls.h"

namespace quorvix {
namespace {

// The callbacks run inside Lua calls of the engine, a C library: no exception may
// leave them, and a missing context is reported like a camera without a device.
UsbCameraLib* CameraOf(void* context) { return static_cast<UsbCameraLib*>(context); }

int32_t ReadRegCallback(Uint32 address, Uint32* value, void* context) {
  if (context == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
  try {
    return static_cast<int32_t>(CameraOf(context)->readSensorReg(address, value));
  } catch (...) {
    return USB_CAMERA_USB_CREATE_ERROR;
  }
}

int32_t WriteRegCallback(Uint32 address, Uint32 value, void* context) {
  if (context == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
  try {
    return static_cast<int32_t>(CameraOf(context)->writeSensorReg(address, value));
  } catch (...) {
    return USB_CAMERA_USB_CREATE_ERROR;
  }
}

Uint32 VendorRequest(Uint8 direction, Uint8 request, Uint16 value, Uint16 index, Uint32 length,
                     Uint8* buffer, void* context) {
  if (context == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
  Uint32 transferred = 0;  // not reported to the script
  try {
    return CameraOf(context)->boardConfig(request, direction, value, index, length, buffer,
                                          &transferred);
  } catch (...) {
    return USB_CAMERA_VR_COMMAND_ERROR;
  }
}

Uint32 GetVRCallback(Uint8 request, Uint16 value, Uint16 index, Uint32 length, Uint8* buffer,
                     void* context) {
  return VendorRequest(1, request, value, index, length, buffer, context);  // device to host
}

Uint32 SendVRCallback(Uint8 request, Uint16 value, Uint16 index, Uint32 length, Uint8* buffer,
                      void* context) {
  return VendorRequest(0, request, value, index, length, buffer, context);  // host to device
}

void LogCallback(const char* text) { std::printf("%s\n", text); }

}  // namespace

void ZuVuvEvororUvu::createControlEngine() {
  // On failure controller stays null; the engine functions then report failures.
  init_controller(&controller, ReadRegCallback, WriteRegCallback, GetVRCallback, SendVRCallback,
                  LogCallback);
}

void ZuVuvEvororUvu::releaseControlEngine() {
  deinit_controller(controller);
  controller = nullptr;
}

Uint32 ZuVuvEvororUvu::registerCtrls(ControlRecord* controls, Uint32 controls_length) {
  return static_cast<Uint32>(register_ctrls(controller, controls, controls_length));
}

Uint32 ZuVuvEvororUvu::setCtrl(const char* func_name, int64_t val, void* context) {
  return static_cast<Uint32>(set_ctrl(controller, func_name, val, context));
}

}  // namespace quorvix
