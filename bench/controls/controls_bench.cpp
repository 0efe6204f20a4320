// Cost of running a control that writes one register, against calling the register
// write directly, measured in the same run: on a camera that has opened a virtual board
// (writeSensorReg through the simulated driver), and on a bare engine whose callback
// does nothing (the engine's own overhead).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/common/ratio_reporter.h"
#include "controls/quorvix_controls.h"
#include "sim/quorvix_sim.h"

namespace {

int32_t NoopWrite(Uint32 address, Uint32 value, void* user) {
  benchmark::DoNotOptimize(address);
  benchmark::DoNotOptimize(value);
  benchmark::DoNotOptimize(user);
  return 0;
}

// A control "exposure" that writes its value to sensor register 0x3012.
ControlRecord ExposureRecord() {
  ControlRecord record{};
  record.min = 0;
  record.max = 0xFFFF;
  std::strcpy(record.func_name, "exposure");
  record.script = "function exposure(v) writeReg(0x3012, v) end";
  return record;
}

void BM_DirectNoopWrite(benchmark::State& state) {
  // volatile: the compiler must call through the pointer as the engine does.
  int32_t (*volatile write)(Uint32, Uint32, void*) = NoopWrite;
  Uint32 value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(write(0x3012, ++value, nullptr));
}
BENCHMARK(BM_DirectNoopWrite);

void BM_SetCtrlNoopWrite(benchmark::State& state) {
  Controller* engine = nullptr;
  if (init_controller(&engine, nullptr, NoopWrite, nullptr, nullptr, nullptr) != 0) {
    state.SkipWithError("init_controller failed");
    return;
  }
  ControlRecord record = ExposureRecord();
  register_ctrls(engine, &record, 1);
  int64_t value = 0;
  for (auto _ : state) {
    if (set_ctrl(engine, "exposure", ++value & 0xFFFF, nullptr) != 0) {
      state.SkipWithError("set_ctrl failed");
      break;
    }
  }
  deinit_controller(engine);
}
BENCHMARK(BM_SetCtrlNoopWrite);

// A camera opened on a fresh virtual board with 16-bit sensor registers.
class OpenedBoard {
 public:
  OpenedBoard() {
    qvxsim_reset();
    if (qvxsim_attach(QVXSIM_KIND_USB2, nullptr) <= 0) return;
    ScanEntry entries[255];
    const Uint32 found = Quorvix_scan(entries);
    for (Uint32 i = 0; i < found; ++i) {
      if (std::memcmp(entries[i].u8Serial, "QVXSIM", 6) != 0) continue;
      CameraCfg cfg{};
      cfg.u32Width = 640;
      cfg.u32Height = 480;
      cfg.u8PixelBytes = 2;
      cfg.u32I2cAddr = 0x20;
      cfg.emI2cMode = I2C_MODE_16_16;
      if (Quorvix_open(&camera, &cfg, entries[i].u8UsbIdx) != USB_CAMERA_NO_ERROR) {
        Quorvix_close(camera);
        camera = nullptr;
      }
      break;
    }
  }
  ~OpenedBoard() {
    if (camera != nullptr) Quorvix_close(camera);
    qvxsim_reset();
  }
  QuorvixCamera* camera = nullptr;
};

void BM_WriteSensorReg(benchmark::State& state) {
  OpenedBoard board;
  if (board.camera == nullptr) {
    state.SkipWithError("no virtual board");
    return;
  }
  Uint32 value = 0;
  for (auto _ : state) {
    if (Quorvix_writeSensorReg(board.camera, 0x3012, ++value & 0xFFFF) != 0) {
      state.SkipWithError("writeSensorReg failed");
      break;
    }
  }
}
BENCHMARK(BM_WriteSensorReg);

void BM_SetCtrlWriteSensorReg(benchmark::State& state) {
  OpenedBoard board;
  if (board.camera == nullptr) {
    state.SkipWithError("no virtual board");
    return;
  }
  ControlRecord record = ExposureRecord();
  Quorvix_registerCtrls(board.camera, &record, 1);
  int64_t value = 0;
  for (auto _ : state) {
    if (Quorvix_setCtrl(board.camera, "exposure", ++value & 0xFFFF) != 0) {
      state.SkipWithError("setCtrl failed");
      break;
    }
  }
}
BENCHMARK(BM_SetCtrlWriteSensorReg);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quorvix::bench::RatioReporter reporter({
      {"BM_SetCtrlWriteSensorReg", "BM_WriteSensorReg"},
      {"BM_SetCtrlNoopWrite", "BM_DirectNoopWrite"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
