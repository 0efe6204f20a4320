// Profile loading (every rejection names the JSON path and the reason) and applying a
// profile to a virtual board.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "sim/quorvix_sim.h"
#include "tests/camera/virtual_boards.h"
#include "tools/support/camera_profile.h"

namespace {

using quorvix::support::LoadProfileFile;
using quorvix::support::ParseProfile;

// A JSON member, not an object: `"cfg"` with settings that pass every check. `WithCfg` adds the
// braces, and the `u32I2cAddr` written as `"0x20"` shows that hex strings are accepted where
// integers are.
constexpr const char* kCfg =
    R"("cfg": {"u32Width": 640, "u32Height": 480, "u8PixelBytes": 2, "u8PixelBits": 12,
               "emImageFmtMode": "FORMAT_MODE_RAW", "emI2cMode": "I2C_MODE_16_16", "u32I2cAddr": "0x20"})";

// The `rest` string is pasted straight after `kCfg`, so it must be empty or start with a comma.
// For example, `WithCfg(", \"name\": \"n\"")` gives an object holding `cfg` and `name`, while text
// without the comma is not valid JSON.
std::string WithCfg(const std::string& rest) { return "{" + std::string(kCfg) + rest + "}"; }

// Numbers may be plain integers or `"0x..."` strings, enums are given by name, `delay_ms` is
// optional per write, and board widths map to `RegisterWidth` values.
TEST(CameraProfile, ReadsEveryPart) {
  const auto load = ParseProfile(WithCfg(R"(, "name": "n",
      "sensor_writes": [{"address": "0x3012", "value": 1024, "delay_ms": 1}, {"address": 1, "value": "0xFFFF"}],
      "board_writes": [{"width": "16_32", "device": "0x46", "address": "0x10", "value": "0xDEADBEEF"}],
      "controls": [{"name": "gain", "min": -5, "max": 5, "value": 2, "script": "function gain(v) end"}])"));
  // A load converts to true only on success; on failure `error.Message()` holds the path and the
  // reason, which the assertion prints.
  ASSERT_TRUE(load) << load.error.Message();
  const auto& p = *load.profile;
  EXPECT_EQ(p.name, "n");
  EXPECT_EQ(p.cfg.u32Width, 640u);
  EXPECT_EQ(p.cfg.u8PixelBits, 12);
  EXPECT_EQ(p.cfg.emI2cMode, I2C_MODE_16_16);
  EXPECT_EQ(p.cfg.u32I2cAddr, 0x20u);
  ASSERT_EQ(p.sensorWrites.size(), 2u);
  EXPECT_EQ(p.sensorWrites[0].address, 0x3012u);
  EXPECT_EQ(p.sensorWrites[0].delayMs, 1u);
  // The value was given as the string `"0xFFFF"` and arrives as 65535, the top of the 0..65535
  // range that the rejection cases enforce for sensor values.
  EXPECT_EQ(p.sensorWrites[1].value, 0xFFFFu);
  ASSERT_EQ(p.boardWrites.size(), 1u);
  EXPECT_EQ(p.boardWrites[0].width, quorvix::support::RegisterWidth::k16_32);
  EXPECT_EQ(p.boardWrites[0].value, 0xDEADBEEFu);
  ASSERT_EQ(p.controls.size(), 1u);
  EXPECT_EQ(p.controls[0].min, -5);
  // The control's value is read through `*`, because a control may have no initial value. Here it
  // was given as 2.
  EXPECT_EQ(*p.controls[0].value, 2);
}

// Each case is a whole profile text with the exact message expected, in the form `<path>:
// <reason>`, where array members appear as `[n]`. The width is tried at both ends (0 and 16385),
// and the integer 0 stands for the first format where a name is not used.
TEST(CameraProfile, RejectsBadFieldsWithPathAndReason) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"cfg": {"u32Width": 0, "u32Height": 480, "u8PixelBytes": 1, "emImageFmtMode": 0}})",
       "cfg.u32Width: must be 1..16384"},
      {R"({"cfg": {"u32Width": 16385, "u32Height": 480, "u8PixelBytes": 1, "emImageFmtMode": 0}})",
       "cfg.u32Width: must be 1..16384"},
      {R"({"cfg": {"u32Width": 640, "u32Height": -1, "u8PixelBytes": 1, "emImageFmtMode": 0}})",
       "cfg.u32Height: must be 1..16384"},
      {R"({"cfg": {"u32Width": 640, "u32Height": 480, "u8PixelBytes": 3, "emImageFmtMode": 0}})",
       "cfg.u8PixelBytes: must be 1..2"},
      {R"({"cfg": {"u32Width": 640, "u32Height": 480, "u8PixelBytes": 1, "emImageFmtMode": "JPEG"}})",
       "cfg.emImageFmtMode: must be one of FORMAT_MODE_RAW, FORMAT_MODE_RGB, FORMAT_MODE_YUV, "
       "FORMAT_MODE_JPG, FORMAT_MODE_MON, FORMAT_MODE_RAW_D, FORMAT_MODE_MON_D"},
      {R"({"cfg": {"u32Width": 640, "u32Height": 480, "u8PixelBytes": 1, "emImageFmtMode": 0, "u32Widht": 3}})",
       "cfg.u32Widht: unknown field"},
      {R"({"cfg": {"u32Width": 640, "u32Height": 480, "u8PixelBytes": 1, "emImageFmtMode": 0, "u32Size": 3}})",
       "cfg.u32Size: is set by the library, not by a profile"},
      {R"({"cfg": {"u32Width": 640, "u32Height": 480, "u8PixelBytes": 1}})", "cfg.emImageFmtMode: is required"},
      {R"({"cfg": {"u32Width": "0x", "u32Height": 480, "u8PixelBytes": 1, "emImageFmtMode": 0}})",
       "cfg.u32Width: must be an integer or a \"0x...\" string"},
      {R"({"cfg": {"u32Width": 64, "u32Height": 48, "u8PixelBytes": 1, "emImageFmtMode": 0, "u32TransLvl": 5000}})",
       "cfg.u32TransLvl: must be 0..1024"},
      {R"({"sensor_writes": []})", "cfg: is required"},
      {WithCfg(R"(, "sensor_writes": [{"address": 1, "value": 65536}])"),
       "sensor_writes[0].value: must be 0..65535"},
      {WithCfg(R"(, "sensor_writes": {"address": 1})"), "sensor_writes: must be an array"},
      {WithCfg(R"(, "sensor_writes": [{"address": 1, "value": 2, "delay_ms": 70000}])"),
       "sensor_writes[0].delay_ms: must be 0..60000"},
      {WithCfg(R"(, "board_writes": [{"width": "8_8", "device": 70, "address": 256, "value": 0}])"),
       "board_writes[0].address: must be 0..255"},
      {WithCfg(R"(, "board_writes": [{"width": "32", "device": 70, "address": 1, "value": 0}])"),
       "board_writes[0].width: must be one of 8_8, 8_16, 16_8, 16_16, 16_32"},
      {WithCfg(R"(, "controls": [{"name": "g", "min": 5, "max": 1, "script": "x"}])"),
       "controls[0].max: must not be below min"},
      {WithCfg(R"(, "controls": [{"name": "g", "min": 0, "max": 9, "value": 10, "script": "x"}])"),
       "controls[0].value: must lie in min..max"},
      {WithCfg(R"(, "controls": [{"name": "g", "min": 0, "max": 9}])"),
       "controls[0]: needs exactly one of script and script_file"},
      {WithCfg(R"(, "controls": [{"name": "g", "min": 0, "max": 9, "script_file": "missing.lua"}])"),
       "controls[0].script_file: cannot read ./missing.lua"},
      {"[1]", "a profile must be a JSON object"},
  };
  // The message is compared in full, so any change to its wording or path format shows up here.
  for (const auto& c : cases) {
    const auto load = ParseProfile(c.text);
    EXPECT_FALSE(load) << c.text;
    EXPECT_EQ(load.error.Message(), c.message) << c.text;
  }
  // Truncated JSON: only the prefix is fixed, since the rest of the message comes from the parser.
  // `rfind(prefix, 0) == 0` is a starts-with test.
  const auto syntax = ParseProfile("{\"cfg\": ");
  EXPECT_EQ(syntax.error.Message().rfind("not valid JSON: ", 0), 0u) << syntax.error.Message();
  // A file that cannot be read is reported with the path exactly as it was given.
  EXPECT_EQ(LoadProfileFile("/nonexistent/p.json").error.Message(), "cannot read profile /nonexistent/p.json");
}

// Boards here come from the `VirtualBoards` fixture's `Attach` and `Open` helpers.
class ApplyProfile : public quorvix::test::VirtualBoards {};

// Two writes go to the same sensor register, so the order can be checked. The control's script
// lives in a file next to the profile, named without a folder.
TEST_F(ApplyProfile, WritesRegistersAndRunsControlsInOrder) {
  const int board = Attach(QVXSIM_KIND_USB3, quorvix::test::Props(0x0314));
  const std::string dir = ::testing::TempDir();
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before `LoadProfileFile` reads it.
  std::ofstream(dir + "/exposure.lua") << "function exposure(v) writeReg(0x3100, v) end";
  std::ofstream(dir + "/p.json") << WithCfg(R"(,
      "sensor_writes": [{"address": "0x3012", "value": "0x0400"}, {"address": "0x3012", "value": "0x0123"}],
      "board_writes": [{"width": "8_8", "device": "0x46", "address": 4, "value": "0x5A"}],
      "controls": [{"name": "exposure", "min": 0, "max": 100, "value": 42, "script_file": "exposure.lua"}])");
  auto load = LoadProfileFile(dir + "/p.json");
  ASSERT_TRUE(load) << load.error.Message();
  QuorvixCamera* cam = Open(0, load.profile->cfg);
  quorvix::support::RegisteredControls controls;
  // `controls` outlives this call because the later `Quorvix_setCtrl` still uses the control it
  // registered.
  const auto result = quorvix::support::ApplyProfile(cam, *load.profile, controls);
  EXPECT_TRUE(result.ok()) << result.step;
  uint32_t value = 0;
  ASSERT_EQ(qvxsim_i2c_read(board, 0x20, 0x3012, &value), QVXSIM_OK);
  EXPECT_EQ(value, 0x0123u);  // the later write wins
  ASSERT_EQ(qvxsim_i2c_read(board, QVXSIM_LOGIC_ADDRESS, 4, &value), QVXSIM_OK);
  // The 8_8 board write to device 0x46 lands in register 4 of the board logic.
  EXPECT_EQ(value, 0x5Au);
  ASSERT_EQ(qvxsim_i2c_read(board, 0x20, 0x3100, &value), QVXSIM_OK);
  // The control's initial value 42 was handed to its script, which wrote it to register 0x3100.
  EXPECT_EQ(value, 42u);
  // The records stay registered: the control can be set again later.
  EXPECT_EQ(Quorvix_setCtrl(cam, "exposure", 500), 0u);
  ASSERT_EQ(qvxsim_i2c_read(board, 0x20, 0x3100, &value), QVXSIM_OK);
  // 500 reaches the register as 100: the value is clamped to the control's max of 100 before the
  // script runs.
  EXPECT_EQ(value, 100u);
}

// Each case pairs the expected result code with the step text. The step text gives the array index
// and either the device and register or the control's name.
TEST_F(ApplyProfile, NamesTheStepThatFailed) {
  const int board = Attach(QVXSIM_KIND_USB3, quorvix::test::Props(0x0313));
  const struct {
    std::string rest;
    uint32_t code;
    std::string step;
  } cases[] = {
      // Firmware 3.19: below the first with 32-bit registers.
      {R"(, "board_writes": [{"width": "8_8", "device": "0x46", "address": 4, "value": 1},
                             {"width": "16_32", "device": "0x20", "address": 1, "value": 1}])",
       USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR, "board_writes[1] (device 0x20 register 0x1)"},
      {R"(, "controls": [{"name": "broken", "min": 0, "max": 1, "script": "function broken( end"}])",
       0xFFFFFFFFu, "controls (a script did not load or run)"},
      {R"(, "controls": [{"name": "fails", "min": 0, "max": 1, "value": 1, "script": "function fails(v) error('no') end"}])",
       0xFFFFFFFFu, "controls[0] (fails)"},
  };
  // One camera serves every case, but each case gets fresh `RegisteredControls`, so controls from
  // earlier cases do not carry over.
  QuorvixCamera* cam = Open(0, quorvix::test::SensorCfg());
  for (const auto& c : cases) {
    auto load = ParseProfile(WithCfg(c.rest));
    ASSERT_TRUE(load) << load.error.Message();
    quorvix::support::RegisteredControls controls;
    const auto result = quorvix::support::ApplyProfile(cam, *load.profile, controls);
    // In the first case the 8_8 write succeeds and the 16_32 one fails, so the step names index 1.
    // Script failures report 0xFFFFFFFF, not a library code. A script that fails to load names
    // only "controls", while one that fails while running names its index and its control.
    EXPECT_EQ(result.code, c.code) << c.rest;
    EXPECT_EQ(result.step, c.step);
  }
  (void)board;
}

}  // namespace
