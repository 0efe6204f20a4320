// End to end: a virtual board streaming 1920 x 1080 RAW 16-bit frames as fast as the
// host takes them, captured through the 64-transfer circle while a reader thread takes
// the frames out of the ring; against memcpy of the same frame bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/capture/benches.h"
#include "camera/camera.h"
#include "sim/quorvix_sim.h"

namespace quorvix::bench {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080, kPixelBytes = 2;
// One frame is 1920 × 1080 × 2 = 4147200 bytes.
constexpr uint32_t kFrameSize = kWidth * kHeight * kPixelBytes;

// Attaches a virtual board of the given kind and finds it among the scanned devices by serial
// number; then, while a reader thread empties the ring, the timed loop calls captureImage.
void Capture(benchmark::State& state, int kind) {
  qvxsim_props props = qvxsim_default_props();
  props.width = kWidth;
  props.height = kHeight;
  props.pixel_bytes = kPixelBytes;
  const int board = qvxsim_attach(kind, &props);
  ZuVuvEvororUvu cam;
  char serial[17];
  // The board number is zero-padded to ten digits after "QVXSIM", so board 3 gives
  // "QVXSIM0000000003": 16 characters plus the terminator.
  std::snprintf(serial, sizeof serial, "QVXSIM%010d", board);
  ScanEntry entries[255];
  int index = -1;
  const Uint32 found = cam.scan(entries);
  // Only the first 16 bytes are compared; if more than one entry matches, the last one wins, and
  // index stays -1 if none does.
  for (Uint32 i = 0; i < found; ++i) {
    if (std::memcmp(entries[i].u8Serial, serial, 16) == 0) index = entries[i].u8UsbIdx;
  }
  CameraCfg cfg{};
  cfg.u32Width = kWidth;
  cfg.u32Height = kHeight;
  cfg.u8PixelBytes = kPixelBytes;
  cfg.u8PixelBits = 12;
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  cfg.emImageFmtMode = FORMAT_MODE_RAW;
  // Short-circuit order: open is tried only once the board has been found, and beginCaptureImage
  // only once open has succeeded.
  if (index < 0 || cam.open(&cfg, static_cast<Uint32>(index)) != 0 || cam.beginCaptureImage() != 0) {
    state.SkipWithError("no virtual board");
    qvxsim_detach(board);
    return;
  }

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> read{0};
  std::thread reader([&] {
    uint64_t sum = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      FrameData* f = nullptr;
      // A nonzero result means no frame is ready, so the thread yields instead of spinning; a
      // frame that is read is released with del before the next read.
      if (cam.readImage(&f) != 0) {
        std::this_thread::yield();
        continue;
      }
      sum += f->pu8FrameBuf[f->stFrameCfg.u32Size - 1];  // look at the frame
      cam.del();
      read.fetch_add(1, std::memory_order_relaxed);
    }
    benchmark::DoNotOptimize(sum);
  });

  uint64_t frames = 0, errors = 0;
  for (auto _ : state) {
    const Uint32 r = cam.captureImage();
    // Results below 0x100 are counts of frames completed by that call; anything higher counts as
    // one error.
    if (r < 0x100) frames += r;
    else ++errors;
  }
  // The reader must stop and be joined before endCaptureImage and close, since it still calls into
  // cam.
  stop = true;
  reader.join();
  cam.endCaptureImage();
  cam.close();
  qvxsim_detach(board);

  // Assumes each counted frame is a full kFrameSize; comparing read_fps with fps shows whether the
  // reader kept up.
  state.counters["GBps"] = GigabytesPerSecond(double(frames) * kFrameSize);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["read_fps"] = benchmark::Counter(static_cast<double>(read.load()), benchmark::Counter::kIsRate);
  state.counters["errors"] = static_cast<double>(errors);
}

void MemcpyFrames(benchmark::State& state) {
  std::vector<uint8_t> from(kFrameSize, 1);
  // Each slot is twice the frame size, but only the first kFrameSize bytes are written.
  std::vector<std::vector<uint8_t>> ring(kRingSlots, std::vector<uint8_t>(2 * kFrameSize));
  uint32_t slot = 0;
  for (auto _ : state) {
    std::memcpy(ring[slot].data(), from.data(), kFrameSize);
    slot = (slot + 1) % kRingSlots;
    benchmark::DoNotOptimize(ring[slot].data());
  }
  state.counters["GBps"] = GigabytesPerSecond(double(state.iterations()) * kFrameSize);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

}  // namespace

// Both capture kinds run for at least 3 s and share one memcpy baseline in the ratio report.
void RegisterCaptureBenchmarks(std::vector<ThroughputRatioReporter::Pair>* pairs) {
  benchmark::RegisterBenchmark("capture_usb3_1920x1080_16bit", Capture, QVXSIM_KIND_USB3)
      ->UseRealTime()->MinTime(3.0);
  benchmark::RegisterBenchmark("capture_usb2_1920x1080_16bit", Capture, QVXSIM_KIND_USB2)
      ->UseRealTime()->MinTime(3.0);
  benchmark::RegisterBenchmark("memcpy_frame_1920x1080_16bit", MemcpyFrames)->UseRealTime();
  pairs->emplace_back("capture_usb3_1920x1080_16bit", "memcpy_frame_1920x1080_16bit");
  pairs->emplace_back("capture_usb2_1920x1080_16bit", "memcpy_frame_1920x1080_16bit");
}

}  // namespace quorvix::bench
