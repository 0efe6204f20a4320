// quorvixsrc against the C capture loop, on the same kind of virtual board in the same
// run: frames per second handed to the application, and process CPU time per frame (the
// board's own stream thread included on both sides). The C loop takes each frame out of
// the ring and releases it; the element copies it into a pooled buffer, timestamps it and
// hands it through the pipeline to an appsink that the benchmark pulls.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstring>

#include "bench/common/ratio_reporter.h"
#include "capi/quorvix.h"
#include "sim/quorvix_sim.h"

namespace {

// A virtual board's default frames: 640 x 480, 16 bits per pixel.
CameraCfg DefaultCfg() {
  CameraCfg cfg{};
  cfg.u32Width = 640;
  cfg.u32Height = 480;
  cfg.u8PixelBytes = 2;
  cfg.u8PixelBits = 12;
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  cfg.emImageFmtMode = FORMAT_MODE_RAW;
  return cfg;
}

void FramesPerSecond(benchmark::State& state, uint64_t frames) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames),
                                             benchmark::Counter::kIsRate);
}

void CLoop(benchmark::State& state) {
  const int board = qvxsim_attach(QVXSIM_KIND_USB3, nullptr);
  char serial[17];
  std::snprintf(serial, sizeof serial, "QVXSIM%010d", board);
  ScanEntry entries[255];
  int index = -1;
  const Uint32 found = Quorvix_scan(entries);
  for (Uint32 i = 0; i < found; ++i) {
    if (std::memcmp(entries[i].u8Serial, serial, 16) == 0) index = entries[i].u8UsbIdx;
  }
  CameraCfg cfg = DefaultCfg();
  QuorvixCamera* cam = nullptr;
  if (index < 0 || Quorvix_open(&cam, &cfg, static_cast<Uint32>(index)) != 0 ||
      Quorvix_beginCaptureImage(cam) != 0) {
    state.SkipWithError("no virtual board");
  } else {
    uint64_t sum = 0;
    for (auto _ : state) {
      FrameData* f = nullptr;
      while (Quorvix_readImage(cam, &f) != USB_CAMERA_NO_ERROR) Quorvix_captureImage(cam);
      sum += f->pu8FrameBuf[f->stFrameCfg.u32Size - 1];  // look at the frame
      Quorvix_del(cam);
    }
    benchmark::DoNotOptimize(sum);
    FramesPerSecond(state, state.iterations());
    Quorvix_endCaptureImage(cam);
  }
  if (cam != nullptr) Quorvix_close(cam);
  qvxsim_detach(board);
}

void Element(benchmark::State& state) {
  GError* error = nullptr;
  GstElement* pipeline =
      gst_parse_launch("quorvixsrc sim=usb3 ! appsink name=out sync=false", &error);
  if (pipeline == nullptr) {
    state.SkipWithError(error->message);
    return;
  }
  GstAppSink* out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample* first = gst_app_sink_try_pull_sample(out, 5 * GST_SECOND);
  if (first == nullptr) {
    state.SkipWithError("no frames from quorvixsrc (is GST_PLUGIN_PATH set?)");
  } else {
    gst_sample_unref(first);
    uint64_t sum = 0;
    for (auto _ : state) {
      GstSample* sample = gst_app_sink_pull_sample(out);
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      gst_buffer_map(buffer, &map, GST_MAP_READ);
      sum += map.data[map.size - 1];  // look at the frame
      gst_buffer_unmap(buffer, &map);
      gst_sample_unref(sample);
    }
    benchmark::DoNotOptimize(sum);
    FramesPerSecond(state, state.iterations());
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(pipeline);
}

}  // namespace

BENCHMARK(CLoop)->Name("c_loop")->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(Element)->Name("quorvixsrc")->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);

int main(int argc, char** argv) {
  // This build's plugin unless the caller points elsewhere.
  g_setenv("GST_PLUGIN_PATH", QUORVIX_GST_PLUGIN_DIR, FALSE);
  gst_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  quorvix::bench::RatioReporter reporter({{"quorvixsrc/min_time:2.000/process_time/real_time",
                                           "c_loop/min_time:2.000/process_time/real_time"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
