// The C front door: handle model and dispatch through the camera's operation table.
#include <gtest/gtest.h>

#include "camera/usb_camera_lib.h"
#include "capi/quorvix.h"

namespace {

// Overrides only the operations that have no default, recording each call.
class MinimalCamera final : public quorvix::UsbCameraLib {
 public:
  // destroyed points at a counter owned by the test; the destructor bumps it so the test can tell
  // that close deleted the object.
  explicit MinimalCamera(int* destroyed) : destroyed_(destroyed) {}
  ~MinimalCamera() override { ++*destroyed_; }
  // Each overridden operation answers a distinct number, so an equal result proves the call
  // reached this slot and not another.
  Uint32 writeReg_16_32(Uint32, Uint32, Uint32) override { return 26; }
  Uint32 readReg_16_32(Uint32, Uint32, Uint32* v) override { *v = 0xABCD; return 27; }
  Uint32 softTrigger() override { return 33; }
  Uint32 isFrameReady() override { return 34; }
  // Returning the timeout shows the argument came through, and writing null lets the test see the
  // output pointer was written.
  Uint32 getSingleFrame(FrameData** f, Uint32 t) override { *f = nullptr; return t; }
  Uint32 setMode(Uint32 mode) override { return 36 + mode; }
  Uint32 registerCtrls(ControlRecord*, Uint32 n) override { return 37 + n; }
  // The value comes back as the result and the context is kept, so the test can check what the C
  // call passed as context.
  Uint32 setCtrl(const char*, int64_t val, void* context) override {
    lastContext = context;
    return static_cast<Uint32>(val);
  }
  Uint32 setCamCfg(CameraCfg*) override { return 39; }
  void* lastContext = nullptr;

 private:
  int* destroyed_;
};

TEST(CameraDispatch, CallsReachTheObjectBySlotAndDefaultsAnswerTheRest) {
  int destroyed = 0;
  auto* camera = new MinimalCamera(&destroyed);
  // The camera is first cast to its UsbCameraLib base so the handle holds that base's address,
  // which is what the C functions are given to dispatch through.
  QuorvixCamera* h = reinterpret_cast<QuorvixCamera*>(static_cast<quorvix::UsbCameraLib*>(camera));

  Uint32 value = 0;
  // The frame pointer starts at a dummy non-null value so the later check can tell getSingleFrame
  // overwrote it with null.
  FrameData* frame = reinterpret_cast<FrameData*>(1);
  CameraCfg cfg{};
  EXPECT_EQ(Quorvix_writeReg_16_32(h, 1, 2, 3), 26u);
  EXPECT_EQ(Quorvix_readReg_16_32(h, 1, 2, &value), 27u);
  EXPECT_EQ(value, 0xABCDu);
  EXPECT_EQ(Quorvix_softTrigger(h), 33u);
  EXPECT_EQ(Quorvix_isFrameReady(h), 34u);
  EXPECT_EQ(Quorvix_getSingleFrame(h, &frame, 1500), 1500u);
  EXPECT_EQ(frame, nullptr);
  // setMode answers 36 + mode, so mode 1 gives 37.
  EXPECT_EQ(Quorvix_setMode(h, 1), 37u);
  // registerCtrls answers 37 + n, so a count of 3 gives 40; the null array is never touched by the
  // override.
  EXPECT_EQ(Quorvix_registerCtrls(h, nullptr, 3), 40u);
  EXPECT_EQ(Quorvix_setCtrl(h, "gain", 38), 38u);
  EXPECT_EQ(camera->lastContext, static_cast<void*>(h)) << "setCtrl passes the handle as context";
  EXPECT_EQ(Quorvix_setCamCfg(h, &cfg), 39u);

  // Operations with defaults answer 0 and do nothing.
  Uint8 board = 7, link = 7;
  Uint8 data[4] = {};
  EXPECT_EQ(Quorvix_getSensorCfg(h, &cfg), 0u);
  EXPECT_EQ(Quorvix_getUsbType(h, &board, &link), 0u);
  // board was 7 before the call and is still 7, so the default getUsbType leaves its outputs
  // unwritten.
  EXPECT_EQ(board, 7);
  EXPECT_EQ(Quorvix_beginCaptureImage(h), 0u);
  EXPECT_EQ(Quorvix_captureImage(h), 0u);
  EXPECT_EQ(Quorvix_endCaptureImage(h), 0u);
  EXPECT_EQ(Quorvix_readImage(h, &frame), 0u);
  EXPECT_EQ(Quorvix_del(h), 0u);
  EXPECT_EQ(Quorvix_flush(h), 0u);
  EXPECT_EQ(Quorvix_availableImage(h), 0u);
  EXPECT_EQ(Quorvix_shot(h), 0u);
  EXPECT_EQ(Quorvix_writeSensorReg(h, 1, 2), 0u);
  EXPECT_EQ(Quorvix_readSensorReg(h, 1, &value), 0u);
  EXPECT_EQ(Quorvix_writeReg_8_8(h, 1, 2, 3), 0u);
  EXPECT_EQ(Quorvix_readReg_8_8(h, 1, 2, &value), 0u);
  EXPECT_EQ(Quorvix_writeReg_8_16(h, 1, 2, 3), 0u);
  EXPECT_EQ(Quorvix_readReg_8_16(h, 1, 2, &value), 0u);
  EXPECT_EQ(Quorvix_writeReg_16_8(h, 1, 2, 3), 0u);
  EXPECT_EQ(Quorvix_readReg_16_8(h, 1, 2, &value), 0u);
  EXPECT_EQ(Quorvix_writeReg_16_16(h, 1, 2, 3), 0u);
  EXPECT_EQ(Quorvix_readReg_16_16(h, 1, 2, &value), 0u);
  EXPECT_EQ(Quorvix_setboardConfig(h, 0xA1, 0, 0, 0, data), 0u);
  EXPECT_EQ(Quorvix_getboardConfig(h, 0x80, 0, 0, 2, data), 0u);
  EXPECT_EQ(Quorvix_enableForceRead(h), 0u);
  EXPECT_EQ(Quorvix_disableForceRead(h), 0u);
  EXPECT_EQ(Quorvix_readUserData(h, 0, 4, data), 0u);
  EXPECT_EQ(Quorvix_writeUserData(h, 0, 4, data), 0u);

  // close answers 0 and must run exactly once: it destroys the object, which the counter below
  // confirms.
  EXPECT_EQ(Quorvix_close(h), 0u);
  EXPECT_EQ(destroyed, 1) << "close destroys the object";
}

// With no board attached, open and autoopen report USB_CAMERA_USB_CREATE_ERROR yet still hand out
// a non-null handle, which must then be closed.
TEST(CameraDispatch, OpenWithoutBoardHandsOutAHandleThatClosesCleanly) {
  CameraCfg cfg{};
  cfg.u32Width = 640;
  cfg.u32Height = 480;
  cfg.u8PixelBytes = 1;
  QuorvixCamera* h = nullptr;
  EXPECT_EQ(Quorvix_open(&h, &cfg, 200), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  ASSERT_NE(h, nullptr);
  FrameData* frame = nullptr;
  // The handle from a failed open still answers calls: readImage reports an empty read instead of
  // a frame.
  EXPECT_EQ(Quorvix_readImage(h, &frame), static_cast<Uint32>(USB_CAMERA_READ_EMPTY_ERROR));
  EXPECT_EQ(Quorvix_close(h), 0u);

  QuorvixCamera* h2 = nullptr;
  EXPECT_EQ(Quorvix_autoopen(&h2, &cfg), static_cast<Uint32>(USB_CAMERA_USB_CREATE_ERROR));
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(Quorvix_close(h2), 0u);
}

}  // namespace
