// The camera's control engine: its callbacks reach the camera handed in as context,
// and its messages go to standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera.h"
#include "tests/controls/engine_fixture.h"

namespace quorvix::controls_test {
namespace {

// A camera that records the sensor and board operations a control reaches.
class RecordingCamera final : public UsbCameraLib {
 public:
  Uint32 writeSensorReg(Uint32 regAddr, Uint32 val) override {
    log.push_back("write " + std::to_string(regAddr) + " " + std::to_string(val));
    return 0x11;
  }
  Uint32 readSensorReg(Uint32 regAddr, Uint32* regValue) override {
    log.push_back("read " + std::to_string(regAddr));
    *regValue = 0xBEEF;
    return 0x22;
  }
  Uint32 boardConfig(Uint8 command, Uint8 direction, Uint16 value, Uint16 index, Uint32 buffsize,
                     Uint8* datas, Uint32* transferred) override {
    std::string entry = "vr " + std::to_string(command) + " dir " + std::to_string(direction) +
                        " " + std::to_string(value) + " " + std::to_string(index) + " " +
                        std::to_string(buffsize) + " [";
    for (Uint32 i = 0; i < buffsize; ++i) {
      entry += std::to_string(datas[i]) + (i + 1 < buffsize ? " " : "");
    }
    log.push_back(entry + "]");
    if (direction == 1) {
      for (Uint32 i = 0; i < buffsize; ++i) datas[i] = static_cast<Uint8>(0xC0 + i);
    }
    *transferred = buffsize;
    return direction == 1 ? 0x33 : 0x44;
  }
  std::vector<std::string> log;

  // Operations without a default that a control never reaches.
  Uint32 writeReg_16_32(Uint32, Uint32, Uint32) override { return 0; }
  Uint32 readReg_16_32(Uint32, Uint32, Uint32*) override { return 0; }
  Uint32 softTrigger() override { return 0; }
  Uint32 isFrameReady() override { return 0; }
  Uint32 getSingleFrame(FrameData**, Uint32) override { return 0; }
  Uint32 setMode(Uint32) override { return 0; }
  Uint32 registerCtrls(ControlRecord*, Uint32) override { return 0; }
  Uint32 setCtrl(const char*, int64_t, void*) override { return 0; }
  Uint32 setCamCfg(CameraCfg*) override { return 0; }
};

// Reports every status (and what GetVR filled in) as the control's error message, which
// the camera prints on standard output.
constexpr const char* kProbeScript =
    "function probe(v)\n"
    "  local w = writeReg(0x3012, v)\n"
    "  local r, x = readReg(0x3014)\n"
    "  local s = SendVR(0xD1, 0x102, 7, 3, {9, 8, 7})\n"
    "  local t = {0, 0}\n"
    "  local g = GetVR(0xD2, 5, 6, 2, t)\n"
    "  error(string.format('%d %d %d %d %d %d,%d', w, r, x, s, g, t[1], t[2]), 0)\n"
    "end";

class CameraControlsTest : public ::testing::Test {
 protected:
  // Runs a control on `camera` with `context` and returns what it printed.
  std::string RunProbe(ZuVuvEvororUvu& camera, void* context, int64_t value) {
    testing::internal::CaptureStdout();
    const Uint32 result = camera.setCtrl("probe", value, context);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0xFFFFFFFFu) << "the probe reports through an error";
    return printed;
  }
  ControlRecord records[1] = {Record("probe", kProbeScript, 0, 1000)};
};

TEST_F(CameraControlsTest, CallbacksActOnTheCameraGivenAsContext) {
  ZuVuvEvororUvu camera;
  ASSERT_NE(camera.controller, nullptr);
  ASSERT_EQ(camera.registerCtrls(records, 1), 0u);
  RecordingCamera target;
  EXPECT_EQ(RunProbe(camera, static_cast<UsbCameraLib*>(&target), 5000),
            "17 34 48879 68 51 192,193\n");
  EXPECT_EQ(target.log, (std::vector<std::string>{
                            "write 12306 1000",  // clamped to the record's max
                            "read 12308",
                            "vr 209 dir 0 258 7 3 [9 8 7]",
                            "vr 210 dir 1 5 6 2 [0 0]",
                        }));
}

TEST_F(CameraControlsTest, AnUnopenedCameraReportsNoDeviceToTheScript) {
  ZuVuvEvororUvu camera;
  ASSERT_EQ(camera.registerCtrls(records, 1), 0u);
  // Without a device the register write and read and both vendor requests report
  // USB_CAMERA_USB_CREATE_ERROR (65281), and GetVR leaves the table as the script filled it.
  EXPECT_EQ(RunProbe(camera, static_cast<UsbCameraLib*>(&camera), 1),
            "65281 65281 0 65281 65281 0,0\n");
  // With no context at all every callback reports no device.
  EXPECT_EQ(RunProbe(camera, nullptr, 1), "65281 65281 0 65281 65281 0,0\n");
}

TEST_F(CameraControlsTest, EngineMessagesArePrintedWithANewline) {
  ZuVuvEvororUvu camera;
  ControlRecord broken = Record("broken", "return 1 +");
  testing::internal::CaptureStdout();
  EXPECT_EQ(camera.registerCtrls(&broken, 1), 0xFFFFFFFFu);
  EXPECT_EQ(camera.setCtrl("nothing", 1, &camera), 0xFFFFFFFFu);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "[string \"return 1 +\"]:1: unexpected symbol near <eof>\n"
            "nothing not a function\n\n");
}

}  // namespace
}  // namespace quorvix::controls_test
