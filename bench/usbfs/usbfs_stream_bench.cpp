// Streaming throughput of the libusb backend over emulated usbfs, as ratios to memcpy
// of the same transfer size measured in the same run: bulk IN transfers of 512 KiB at
// the driver boundary (a device that barely touches the data), and the camera's capture
// loop with a virtual board behind usbfs. The program re-runs itself under umockdev's
// preload when started without it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "camera/board_ids.h"
#include "camera/camera.h"
#include "platform/completion.h"
#include "sim/board.h"
#include "tests/usbfs/stream_test_device.h"
#include "tests/usbfs/usbfs_environment.h"
#include "usb/driver.h"
#include "usb/driver_requests.h"
#include "usb/libusb/libusb_backend.h"

namespace {

using namespace quorvix;
using quorvix::usbfs_test::Eventually;
using quorvix::usbfs_test::UsbfsTestbed;

constexpr uint32_t kTransfer = 512 * 1024;

void Memcpy512K(benchmark::State& state) {
  std::vector<uint8_t> source(8 * kTransfer, 0x5A), dst(kTransfer);
  size_t offset = 0;
  for (auto _ : state) {
    if (offset + kTransfer > source.size()) offset = 0;
    std::memcpy(dst.data(), source.data() + offset, kTransfer);
    offset += kTransfer;
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransfer);
}

// Plugs a device and waits until the driver boundary lists it; returns its path.
std::string PlugAndWait(std::shared_ptr<sim::VirtualDevice> device, int* id) {
  const uint32_t before = usb::DeviceCount();
  *id = UsbfsTestbed::Get().Plug(std::move(device));
  Eventually([&] { return usb::DeviceCount() == before + 1; });
  return UsbfsTestbed::Get().DevicePath(*id);
}

void UnplugAndWait(int id) {
  const uint32_t before = usb::DeviceCount();
  UsbfsTestbed::Get().Unplug(id);
  Eventually([&] { return usb::DeviceCount() + 1 == before; });
}

// Direct bulk IN transfers kept in flight at the driver boundary, as the capture loop does:
// each iteration waits for the oldest, then queues it again.
void DriverStream512K(benchmark::State& state) {
  const int inFlight = static_cast<int>(state.range(0));
  auto device = std::make_shared<usbfs_test::StreamTestDevice>(boardVendorId, usb2BoardProductId,
                                                               false);
  device->SetSparseFill(true);
  device->Release(usbfs_test::StreamTestDevice::kUnlimited);
  int id = 0;
  const std::string path = PlugAndWait(device, &id);
  usb::DriverHandle h = usb::OpenDevice(path.c_str());
  if (h == usb::kInvalidHandle) {
    state.SkipWithError("cannot open the emulated device");
    return;
  }
  struct Slot {
    platform::Event event;
    platform::CompletionRecord completion;
    usb::TransferRecord record{};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kTransfer);
  };
  std::vector<std::unique_ptr<Slot>> slots;
  auto begin = [&](Slot& s) {
    s.record = usb::TransferRecord{};
    s.record.endpointAddress = usbfs_test::kStreamEndpoint;
    usb::DeviceIoControl(h, usb::kRequestDirectTransfer, &s.record, usb::kTransferRecordHeaderSize,
                         s.buffer.data(), kTransfer, nullptr, &s.completion);
  };
  for (int i = 0; i < inFlight; ++i) {
    slots.push_back(std::make_unique<Slot>());
    slots.back()->completion.event = &slots.back()->event;
    begin(*slots.back());
  }
  size_t next = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    Slot& s = *slots[next];
    usb::WaitForCompletion(h, &s.completion, 5000);
    bytes += s.completion.bytes.load();
    begin(s);
    next = (next + 1) % slots.size();
  }
  state.SetBytesProcessed(bytes);
  uint8_t endpoint = usbfs_test::kStreamEndpoint;
  platform::Event event;
  platform::CompletionRecord abort;
  abort.event = &event;
  usb::DeviceIoControl(h, usb::kRequestAbortPipe, &endpoint, 1, nullptr, 0, nullptr, &abort);
  usb::CloseDevice(h);
  UnplugAndWait(id);
}

// The camera's capture loop on a USB 2 board (512 KiB transfers for raw frames) behind
// usbfs: transfer completion, frame assembly (one copy into the ring) and the board's fill.
void CameraCapture(benchmark::State& state) {
  sim::BoardProperties props;
  props.kind = sim::BoardKind::kUsb2;
  props.vendorId = boardVendorId;
  props.productId = usb2BoardProductId;
  props.width = 1920;
  props.height = 1080;
  props.pixelBytes = 2;
  std::memcpy(props.serial.data(), "QVXBENCHUSBFS001", 16);
  auto board = std::make_shared<sim::VirtualBoard>(props);
  int id = 0;
  PlugAndWait(board, &id);
  ZuVuvEvororUvu cam;
  CameraCfg cfg{};
  cfg.u32Width = 1920;
  cfg.u32Height = 1080;
  cfg.u8PixelBytes = 2;
  cfg.u8PixelBits = 16;
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  cfg.emImageFmtMode = FORMAT_MODE_RAW;
  if (cam.open(&cfg, 0) != USB_CAMERA_NO_ERROR || cam.beginCaptureImage() != USB_CAMERA_NO_ERROR) {
    state.SkipWithError("cannot start the capture");
    cam.close();
    UnplugAndWait(id);
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    const Uint32 r = cam.captureImage();
    if (r < 0x100) frames += r;
    FrameData* frame = nullptr;
    while (cam.readImage(&frame) == USB_CAMERA_NO_ERROR) cam.del();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * cam.transferLen);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  cam.endCaptureImage();
  cam.close();
  UnplugAndWait(id);
}

BENCHMARK(Memcpy512K);
BENCHMARK(DriverStream512K)->Arg(8)->Arg(64)->UseRealTime()->MinTime(2.0);
BENCHMARK(CameraCapture)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (!UsbfsTestbed::InMockEnvironment() && std::getenv("QUORVIX_BENCH_REEXEC") == nullptr) {
    // libusb must see the emulated usbfs: run again with umockdev's preload.
    std::string preload = "libumockdev-preload.so.0";
    if (const char* existing = std::getenv("LD_PRELOAD")) preload = std::string(existing) + ":" + preload;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("QUORVIX_BENCH_REEXEC", "1", 1);
    execv("/proc/self/exe", argv);
    return 1;
  }
  UsbfsTestbed::Get();
  usb::libusb::Backend();
  benchmark::Initialize(&argc, argv);
  quorvix::bench::RatioReporter reporter({{"DriverStream512K/8/min_time:2.000/real_time", "Memcpy512K"},
                                          {"DriverStream512K/64/min_time:2.000/real_time", "Memcpy512K"},
                                          {"CameraCapture/min_time:2.000/real_time", "Memcpy512K"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  UsbfsTestbed::Shutdown();
  return 0;
}
