// Cost of running a control that writes one register, against calling the register
// write directly, measured in the same run. Without a board behind it both write
// through a callback that does nothing, so the ratio is the engine's own overhead.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/controls/ratio_reporter.h"
#include "controls/quorvix_controls.h"

namespace {

int32_t NoopWrite(Uint32 address, Uint32 value, void* user) {
  benchmark::DoNotOptimize(address);
  benchmark::DoNotOptimize(value);
  benchmark::DoNotOptimize(user);
  return 0;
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
  ControlRecord record{};
  record.min = 0;
  record.max = 0xFFFF;
  std::strcpy(record.func_name, "exposure");
  record.script = "function exposure(v) writeReg(0x3012, v) end";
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quorvix::bench::RatioReporter reporter({
      {"BM_SetCtrlNoopWrite", "BM_DirectNoopWrite"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
