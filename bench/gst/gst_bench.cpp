// quorvixsrc against the C capture loop, on the same kind of virtual board in the same
// run: frames per second handed to the application, and process CPU time per frame (the
// board's own stream thread included on both sides). The C loop takes each frame out of
// the ring and releases it; the element copies it into a pooled buffer, timestamps it and
// hands it through the pipeline to an appsink that the benchmark pulls. The argument is the
// board's frame rate: 0 sends as fast as the host takes frames (the element then captures
// more than the application pulls and drops the rest, which the CPU time includes); a
// fixed rate compares the cost of the same frames.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdio>
#include <string>

#include "bench/common/ratio_reporter.h"
#include "capi/quorvix.h"
#include "sim/quorvix_sim.h"
#include "tools/support/board_lookup.h"

namespace {

constexpr GstClockTime kPullTimeout = 5 * GST_SECOND;

void FramesPerSecond(benchmark::State& state, uint64_t frames) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames),
                                             benchmark::Counter::kIsRate);
}

// A virtual USB 3 board with the default frames at `fps` (0: unpaced); *serial gets its
// serial number.
int AttachBoard(int64_t fps, char (&serial)[17]) {
  qvxsim_props props = qvxsim_default_props();
  props.fps = static_cast<uint32_t>(fps);
  const int board = qvxsim_attach(QVXSIM_KIND_USB3, &props);
  std::snprintf(serial, sizeof serial, "QVXSIM%010d", board);
  return board;
}

void CLoop(benchmark::State& state) {
  char serial[17];
  const int board = AttachBoard(state.range(0), serial);
  const int index = quorvix::support::FindBoardBySerial(serial);
  CameraCfg cfg = quorvix::support::VirtualBoardCfg();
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
  char serial[17];
  const int board = AttachBoard(state.range(0), serial);
  const std::string launch = std::string("quorvixsrc name=src serial=") + serial +
                             " ! appsink name=out sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
  if (pipeline == nullptr) {
    state.SkipWithError(error->message);
    qvxsim_detach(board);
    return;
  }
  GstAppSink* out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample* first = gst_app_sink_try_pull_sample(out, kPullTimeout);
  if (first == nullptr) {
    state.SkipWithError("no frames from quorvixsrc (is GST_PLUGIN_PATH set?)");
  } else {
    gst_sample_unref(first);
    uint64_t sum = 0;
    for (auto _ : state) {
      // Null on an error, EOS or a stalled element: the run stops rather than hangs.
      GstSample* sample = gst_app_sink_try_pull_sample(out, kPullTimeout);
      if (sample == nullptr) {
        state.SkipWithError("quorvixsrc stopped sending frames");
        break;
      }
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      gst_buffer_map(buffer, &map, GST_MAP_READ);
      sum += map.data[map.size - 1];  // look at the frame
      gst_buffer_unmap(buffer, &map);
      gst_sample_unref(sample);
    }
    benchmark::DoNotOptimize(sum);
    FramesPerSecond(state, state.iterations());
    // Frames the element dropped (no free buffer) cost capture time all the same.
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstStructure* stats = nullptr;
    g_object_get(src, "stats", &stats, nullptr);
    guint64 dropped = 0;
    gst_structure_get_uint64(stats, "dropped", &dropped);
    state.counters["dropped"] = static_cast<double>(dropped);
    gst_structure_free(stats);
    gst_object_unref(src);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  qvxsim_detach(board);
}

}  // namespace

constexpr int64_t kPacedFps = 250;
BENCHMARK(CLoop)->Name("c_loop")->Arg(0)->Arg(kPacedFps)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(Element)->Name("quorvixsrc")->Arg(0)->Arg(kPacedFps)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);

int main(int argc, char** argv) {
  // This build's plugin unless the caller points elsewhere.
  g_setenv("GST_PLUGIN_PATH", QUORVIX_GST_PLUGIN_DIR, FALSE);
  gst_init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  const std::string tail = "/min_time:2.000/process_time/real_time";
  const std::string paced = std::to_string(kPacedFps);
  quorvix::bench::RatioReporter reporter({{"quorvixsrc/0" + tail, "c_loop/0" + tail},
                                          {"quorvixsrc/" + paced + tail, "c_loop/" + paced + tail}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
