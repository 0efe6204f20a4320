// The image path of the transport: direct bulk IN transfers begun, filled by a simulated
// device straight into the host's buffer, and finished. Measured against memcpy of the
// same bytes (the one copy the device makes), with the heap allocations per transfer
// counted, which must stay at zero once the queues have warmed up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "tests/usb/test_device.h"
#include "usb/usb_board.h"

namespace {
// Counts calls to the replaced global operator new from any thread; the default operator new[]
// goes through it as well, so array allocations are counted too.
std::atomic<uint64_t> gAllocations{0};
}

// A zero-byte request asks malloc for 1 byte so that a non-null pointer is returned; failure
// throws bad_alloc, as the standard operator new does.
void* operator new(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory comes from malloc in the replacement operator new, so both forms of delete release it
// with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace quorvix;
constexpr int32_t kTransfer = 16384;

// Each iteration fills all depth buffers, so bytes processed are iterations × depth × 16384.
void Memcpy(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  std::vector<uint8_t> source(kTransfer, 0x5A);
  std::vector<std::vector<uint8_t>> buffers(depth, std::vector<uint8_t>(kTransfer));
  for (auto _ : state) {
    for (auto& buffer : buffers) std::memcpy(buffer.data(), source.data(), kTransfer);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * depth * kTransfer);
}

// All depth transfers are begun before the device side takes any, so the bus sees depth transfers
// queued; then each one is completed on endpoint 0x81 with its full capacity, and afterwards each
// is waited for and finished.
void DirectRoundTrip(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  auto device = std::make_shared<usb::testing::TestDevice>();
  sim::AttachDevice(device);
  usb::UsbBoard board(nullptr, usb::kBoardInterfaceClass, true);
  usb::UsbEndpoint* bulkIn = board.bulkInEndpoint;
  if (bulkIn == nullptr) {
    state.SkipWithError("no bulk IN endpoint");
    sim::DetachAll();
    return;
  }
  std::vector<uint8_t> source(kTransfer, 0x5A);
  std::vector<std::vector<uint8_t>> buffers(depth, std::vector<uint8_t>(kTransfer));
  std::vector<platform::Event> events(depth);
  std::vector<platform::CompletionRecord> records(depth);
  std::vector<usb::TransferContext> contexts(depth);
  // Each completion record is given its own event before any transfer begins.
  for (int i = 0; i < depth; ++i) records[i].event = &events[i];

  auto cycle = [&] {
    for (int i = 0; i < depth; ++i) {
      contexts[i] = bulkIn->BeginTransfer(buffers[i].data(), kTransfer, &records[i]);
    }
    for (int i = 0; i < depth; ++i) {  // the device's side, on this thread
      sim::PendingTransfer pending;
      device->bus->TakeTransfer(0x81, &pending, 0);
      std::memcpy(pending.data, source.data(), pending.capacity);
      device->bus->CompleteTransfer(pending, pending.capacity, true);
    }
    for (int i = 0; i < depth; ++i) {
      bulkIn->WaitForTransfer(&records[i], 1000);
      int32_t length = kTransfer;
      bulkIn->FinishTransfer(buffers[i].data(), length, &records[i], contexts[i]);
    }
  };
  // One untimed cycle runs first, so allocations made on first use are left out of the count.
  cycle();  // warm the driver's queues
  const uint64_t before = gAllocations.load();
  for (auto _ : state) cycle();
  // Allocations during the timed loop divided by transfers: for example, 0 allocations over 1000
  // iterations at depth 64 gives 0 per transfer.
  state.counters["allocs/transfer"] = static_cast<double>(gAllocations.load() - before) /
                                      static_cast<double>(state.iterations() * depth);
  state.SetBytesProcessed(state.iterations() * depth * kTransfer);
  // The board is released before the simulated device is detached.
  board.Release();
  sim::DetachAll();
}

// Depth 1 measures a single transfer at a time, and depth 64 measures a full queue; the names
// DirectRoundTrip/1 and Memcpy/1 come from these arguments.
BENCHMARK(Memcpy)->Arg(1)->Arg(64);
BENCHMARK(DirectRoundTrip)->Arg(1)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quorvix::bench::RatioReporter reporter({{"DirectRoundTrip/1", "Memcpy/1"},
                                          {"DirectRoundTrip/64", "Memcpy/64"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
