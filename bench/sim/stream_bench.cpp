// Stream generation of the virtual boards against plain memcpy of the same bytes: filling
// a transfer must cost about one copy per byte, so that the board is never the bottleneck
// of a capture benchmark.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "camera/board_ids.h"
#include "sim/board.h"

namespace {

using quorvix::sim::BoardKind;
using quorvix::sim::BoardProperties;
using quorvix::sim::SetupPacket;
using quorvix::sim::VirtualBoard;

constexpr uint32_t kWidth = 1920, kHeight = 1080, kPixelBytes = 2;
constexpr uint32_t kLargeTransfer = 524288;  // the capture engine's length for raw formats
constexpr uint32_t kJpegTransfer = 8192;     // and for JPEG
constexpr size_t kCachedFrames = 8;          // frames the board keeps rendered

BoardProperties Board(BoardKind kind, uint32_t format) {
  BoardProperties p;
  p.kind = kind;
  p.superSpeed = kind != BoardKind::kUsb2;
  p.vendorId = quorvix::boardVendorId;
  p.productId = kind == BoardKind::kUsb2 ? quorvix::usb2BoardProductId
                                         : quorvix::usb3BoardProductId;
  p.width = kWidth;
  p.height = kHeight;
  p.pixelBytes = kPixelBytes;
  p.format = format;
  return p;
}

// The baseline: memcpy of transfer-sized blocks walking through about as many bytes as
// the board keeps rendered (eight raw frames, or eight much smaller JPEG frames).
void Memcpy(benchmark::State& state, uint32_t transfer, size_t sourceBytes) {
  std::vector<uint8_t> source(sourceBytes, 0x5A);
  std::vector<uint8_t> dst(transfer);
  size_t offset = 0;
  for (auto _ : state) {
    if (offset + transfer > source.size()) offset = 0;
    std::memcpy(dst.data(), source.data() + offset, transfer);
    offset += transfer;
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * transfer);
}

void Stream(benchmark::State& state, BoardKind kind, uint32_t format, uint32_t transfer) {
  VirtualBoard board(Board(kind, format));
  SetupPacket start = {0x40, 0xA1, 0, 0, 0};
  board.ControlRequest(start, nullptr);
  std::vector<uint8_t> dst(transfer);
  // Render every cached image before measuring.
  for (int i = 0; i < 2000; ++i) board.FillTransfer(dst.data(), transfer);
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes += board.FillTransfer(dst.data(), transfer).bytes;
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["bytes_per_transfer"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BM_Memcpy_512K(benchmark::State& s) {
  Memcpy(s, kLargeTransfer, size_t{kWidth} * kHeight * kPixelBytes * kCachedFrames);
}
void BM_Memcpy_8K(benchmark::State& s) { Memcpy(s, kJpegTransfer, size_t{2} << 20); }
void BM_PacketStream_512K(benchmark::State& s) {
  Stream(s, BoardKind::kUsb2, 0, kLargeTransfer);
}
void BM_ChunkStream_512K(benchmark::State& s) { Stream(s, BoardKind::kUsb3, 0, kLargeTransfer); }
void BM_PacketStreamJpeg_8K(benchmark::State& s) {
  Stream(s, BoardKind::kUsb2, 3, kJpegTransfer);
}
void BM_ChunkStreamJpeg_8K(benchmark::State& s) { Stream(s, BoardKind::kUsb3, 3, kJpegTransfer); }

BENCHMARK(BM_Memcpy_512K);
BENCHMARK(BM_PacketStream_512K);
BENCHMARK(BM_ChunkStream_512K);
BENCHMARK(BM_Memcpy_8K);
BENCHMARK(BM_PacketStreamJpeg_8K);
BENCHMARK(BM_ChunkStreamJpeg_8K);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quorvix::bench::RatioReporter reporter({
      {"BM_PacketStream_512K", "BM_Memcpy_512K"},
      {"BM_ChunkStream_512K", "BM_Memcpy_512K"},
      {"BM_PacketStreamJpeg_8K", "BM_Memcpy_8K"},
      {"BM_ChunkStreamJpeg_8K", "BM_Memcpy_8K"},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
