// Controls on a camera that has opened a virtual board: what a script does reaches the
// board, and a long run of controls leaves the engine as it found it.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <cstring>
#include <vector>

#include "camera/camera.h"
#include "controls/controller.h"
#include "sim/quorvix_sim.h"
#include "tests/common/sim_requests.h"
#include "tests/controls/engine_fixture.h"

namespace quorvix::controls_test {
namespace {

constexpr uint8_t kSensor = 0x20;

// Writes the clamped value to sensor register 0x3012 and three bytes into user data at
// 0x10 with a vendor request (0xF8: value 0x1C00 + address, index length * 256).
constexpr const char* kExposureScript =
    "function exposure(v)\n"
    "  if writeReg(0x3012, v) ~= 0 then error('write failed') end\n"
    "  local sent = SendVR(0xF8, 0x1C10, 3 * 256, 3, {0xAA, 0xBB, 0x1CC})\n"
    "  if sent ~= 0 then error('send failed') end\n"
    "end";

// Reads both back (register 0x3012, and user data with request 0xF7) and writes what it
// got to registers 0x3014 and 0x3016.
constexpr const char* kReadbackScript =
    "function readback(v)\n"
    "  local status, value = readReg(0x3012)\n"
    "  local t = {0, 0, 0}\n"
    "  if status ~= 0 or GetVR(0xF7, 0x1C10, 3 * 256, 3, t) ~= 0 then error('read failed') end\n"
    "  writeReg(0x3014, value)\n"
    "  writeReg(0x3016, t[2] * 256 + t[3])\n"
    "end";

class BoardControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvxsim_reset();
    board = qvxsim_attach(QVXSIM_KIND_USB2, nullptr);
    ASSERT_GT(board, 0);
    ScanEntry entries[255];
    const Uint32 found = Quorvix_scan(entries);
    const ScanEntry* mine = nullptr;
    for (Uint32 i = 0; i < found; ++i) {
      if (std::memcmp(entries[i].u8Serial, "QVXSIM", 6) == 0) mine = &entries[i];
    }
    ASSERT_NE(mine, nullptr) << "the virtual board is found";
    cfg.u32Width = 640;
    cfg.u32Height = 480;
    cfg.u8PixelBytes = 2;
    cfg.u8PixelBits = 12;
    cfg.u32I2cAddr = kSensor;
    cfg.emI2cMode = I2C_MODE_16_16;
    cfg.emImageFmtMode = FORMAT_MODE_RAW;
    ASSERT_EQ(Quorvix_open(&camera, &cfg, mine->u8UsbIdx), 0u);
    qvxsim_clear_requests(board);
  }
  void TearDown() override {
    if (camera != nullptr) Quorvix_close(camera);
    qvxsim_reset();
  }

  std::vector<qvxsim_request> Requests() { return sim_requests::LoggedRequests(board); }

  int board = 0;
  CameraCfg cfg{};
  QuorvixCamera* camera = nullptr;
  ControlRecord records[2] = {Record("exposure", kExposureScript, 0, 0x0FFF),
                              Record("readback", kReadbackScript)};
};

TEST_F(BoardControlsTest, AControlScriptReachesTheSensorAndTheBoard) {
  ASSERT_EQ(Quorvix_registerCtrls(camera, records, 2), 0u);
  ASSERT_EQ(Quorvix_setCtrl(camera, "exposure", 0x5000), 0u);

  const std::vector<qvxsim_request> log = Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].request, 0xE1);  // 16-bit register at a 16-bit address
  EXPECT_EQ(log[0].direction, 0);
  EXPECT_EQ(log[0].value, 0x2000);
  EXPECT_EQ(log[0].index, 0x3012);
  ASSERT_EQ(log[0].data_length, 2u);
  EXPECT_EQ(log[0].data[0], 0x0F) << "the value was clamped to 0x0FFF";
  EXPECT_EQ(log[0].data[1], 0xFF);
  EXPECT_EQ(log[1].request, 0xF8);
  EXPECT_EQ(log[1].direction, 0);
  EXPECT_EQ(log[1].value, 0x1C10);
  EXPECT_EQ(log[1].index, 0x0300);
  ASSERT_EQ(log[1].data_length, 3u);
  EXPECT_EQ(log[1].data[2], 0xCC) << "table elements are sent as their low 8 bits";

  uint32_t value = 0;
  ASSERT_EQ(qvxsim_i2c_read(board, kSensor, 0x3012, &value), 0);
  EXPECT_EQ(value, 0x0FFFu);
  uint8_t userData[QVXSIM_USER_DATA_SIZE];
  qvxsim_user_data(board, userData, sizeof userData);
  EXPECT_EQ(userData[0x10], 0xAA);
  EXPECT_EQ(userData[0x12], 0xCC);

  // The other direction: the script reads both back through the camera.
  ASSERT_EQ(Quorvix_setCtrl(camera, "readback", 0), 0u);
  ASSERT_EQ(qvxsim_i2c_read(board, kSensor, 0x3014, &value), 0);
  EXPECT_EQ(value, 0x0FFFu);
  ASSERT_EQ(qvxsim_i2c_read(board, kSensor, 0x3016, &value), 0);
  EXPECT_EQ(value, 0xBBCCu);
}

TEST_F(BoardControlsTest, AHundredThousandControlsKeepTheStackAndMemoryFlat) {
  auto* owner = static_cast<ZuVuvEvororUvu*>(reinterpret_cast<UsbCameraLib*>(camera));
  lua_State* L = owner->controller->state;
  ASSERT_EQ(Quorvix_registerCtrls(camera, records, 1), 0u);
  // One warm-up round so that every string and table the run needs exists.
  ASSERT_EQ(Quorvix_setCtrl(camera, "exposure", 1), 0u);
  lua_gc(L, LUA_GCCOLLECT, 0);
  const int before = lua_gc(L, LUA_GCCOUNT, 0);
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(Quorvix_setCtrl(camera, "exposure", i), 0u) << i;
    ASSERT_EQ(lua_gettop(L), 0) << i;
  }
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_LE(lua_gc(L, LUA_GCCOUNT, 0), before + 1) << "KiB held by the Lua state";
}

}  // namespace
}  // namespace quorvix::controls_test
