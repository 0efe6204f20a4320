// The libusb backend at the driver boundary, over usbfs emulated by umockdev with a
// small stream device behind it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/board_ids.h"
#include "platform/completion.h"
#include "platform/last_error.h"
#include "tests/usbfs/stream_test_device.h"
#include "tests/usbfs/usbfs_environment.h"
#include "usb/driver.h"
#include "usb/driver_requests.h"

namespace quorvix::usbfs_test {
namespace {

using platform::CompletionRecord;
using platform::Event;
using platform::WaitResult;
using namespace quorvix::usb;

// The returned pointer is kept only so that the registration runs during static initialisation;
// gtest takes ownership of the environment and runs its SetUp before the first test in this
// binary.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new UsbfsEnvironment);

// One overlapped request: its record, event and transfer header.
struct Overlapped {
  Event event;
  CompletionRecord completion;
  TransferRecord record{};
  // The completion record points at this object's own event, so a copy would still point at the
  // original's event; the tests build Overlapped objects in place and never copy them.
  Overlapped() { completion.event = &event; }
};

// Each test plugs its own devices and opens handles through the helpers below, which track the
// handles so TearDown can give back anything a failing assertion left open.
class UsbfsBackendTest : public ::testing::Test {
 protected:
  // Handles are closed before the devices are unplugged, and the wait for a device count of zero
  // keeps a slow removal from leaking a board into the next test's enumeration.
  void TearDown() override {
    for (DriverHandle h : handles_) CloseDevice(h);
    UsbfsTestbed::Get().UnplugAll();
    EXPECT_TRUE(Eventually([] { return DeviceCount() == 0; }));
  }

  // The board's product id follows the speed flag, so a super-speed board reports the USB3 product
  // id; the shared pointer is returned so the test can hand out stream credit with Release.
  std::shared_ptr<StreamTestDevice> PlugBoard(bool superSpeed, int* id = nullptr,
                                              const PlugOptions& options = {}) {
    auto device = std::make_shared<StreamTestDevice>(boardVendorId,
                                                     superSpeed ? usb3BoardProductId
                                                                : usb2BoardProductId,
                                                     superSpeed);
    // The count is taken before plugging so that the wait below checks that exactly one new board
    // was enumerated, not just that some device exists.
    const uint32_t before = DeviceCount();
    const int plugged = UsbfsTestbed::Get().Plug(device, options);
    if (id != nullptr) *id = plugged;
    EXPECT_TRUE(Eventually([&] { return DeviceCount() == before + 1; }));
    return device;
  }

  DriverHandle OpenPath(const std::string& path) {
    DriverHandle h = OpenDevice(path.c_str());
    // Only valid handles are recorded, so TearDown never passes kInvalidHandle to CloseDevice.
    if (h != kInvalidHandle) handles_.push_back(h);
    return h;
  }

  void Close(DriverHandle h) {
    // The handle leaves the list first so TearDown does not close it a second time.
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
    CloseDevice(h);
  }

  // A control transfer described by a record with data area.
  static bool Control(DriverHandle h, uint8_t requestType, uint8_t request, uint16_t value,
                      uint16_t index, std::vector<uint8_t>* data, uint32_t* returned,
                      CompletionRecord* completion = nullptr) {
    // The buffer holds the record header followed directly by the data area; for a 6-byte payload
    // it is the header size plus 6 bytes, with dataOffset pointing just past the header.
    std::vector<uint8_t> buffer(kTransferRecordHeaderSize + data->size());
    TransferRecord header{};
    header.requestType = requestType;
    header.request = request;
    header.value = value;
    header.index = index;
    // length and dataLength both carry the data size, so the request's data stage and the record's
    // data area describe the same bytes.
    header.length = static_cast<uint16_t>(data->size());
    header.timeoutSeconds = 1;
    header.dataOffset = kTransferRecordHeaderSize;
    header.dataLength = static_cast<uint32_t>(data->size());
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + kTransferRecordHeaderSize, data->data(), data->size());
    // The same buffer is passed as input and output, so the driver returns IN data and the updated
    // status words in place of what was sent.
    const bool ok = DeviceIoControl(h, kRequestControlTransfer, buffer.data(),
                                    static_cast<uint32_t>(buffer.size()), buffer.data(),
                                    static_cast<uint32_t>(buffer.size()), returned, completion);
    // The data area is copied back even after an OUT request or a failure, so the caller's vector
    // always shows what the driver left in the buffer.
    std::memcpy(data->data(), buffer.data() + kTransferRecordHeaderSize, data->size());
    // last_ is static and overwritten by every call, so tests must read its status words before
    // issuing the next control transfer.
    std::memcpy(&last_, buffer.data(), sizeof last_);
    return ok;
  }

  // Begins a direct transfer on the stream endpoint into buffer.
  static bool BeginDirect(DriverHandle h, Overlapped* o, uint8_t* buffer, uint32_t size,
                          uint8_t endpoint = kStreamEndpoint) {
    // The record is cleared on each use so status words from an earlier transfer on the same
    // Overlapped cannot be mistaken for this one's.
    o->record = TransferRecord{};
    o->record.endpointAddress = endpoint;
    // The record goes in as the input and the caller's buffer as the output; a queued transfer
    // returns false with kErrorIoPending and later signals the Overlapped's event.
    return DeviceIoControl(h, kRequestDirectTransfer, &o->record, kTransferRecordHeaderSize, buffer,
                           size, nullptr, &o->completion);
  }

  static void Abort(DriverHandle h, uint8_t endpoint) {
    Overlapped o;
    // Only a pending abort is waited for, with no time limit; an abort that finishes or fails at
    // once returns straight away and its result is ignored.
    if (!DeviceIoControl(h, kRequestAbortPipe, &endpoint, 1, nullptr, 0, nullptr, &o.completion) &&
        platform::GetLastError() == platform::kErrorIoPending) {
      WaitForCompletion(h, &o.completion, platform::kInfinite);
    }
  }

  // Shared by every test so static helpers like Control can record the header without a fixture
  // instance.
  static inline TransferRecord last_{};
  std::vector<DriverHandle> handles_;
};

TEST_F(UsbfsBackendTest, EnumeratesBoardsByBusThenAddressAndOpensThemByPath) {
  int first = 0, second = 0, chipBoard = 0;
  // Plug order is first board, foreign device, chip-based storage device, second board,
  // chip-firmware board; only the boards should get indices.
  PlugBoard(false, &first);
  // A device of another maker is not a board, nor is another product built on the USB
  // controller chip (here a mass-storage interface): a scan must not take it from its driver.
  UsbfsTestbed::Get().Plug(std::make_shared<StreamTestDevice>(0x1234, 0x5678, false));
  // Chip maker's vendor id but a mass-storage interface class (0x08), so it must be passed over.
  UsbfsTestbed::Get().Plug(std::make_shared<StreamTestDevice>(kChipVendorId, 0x00F3, false, 0x08));
  PlugBoard(true, &second);
  // A board still on the chip's own firmware shows a vendor-specific interface: it counts.
  chipBoard = UsbfsTestbed::Get().Plug(std::make_shared<StreamTestDevice>(kChipVendorId, 0x00F1, false));
  EXPECT_TRUE(Eventually([] { return DeviceCount() == 3; }));
  // The pause gives the two non-board devices time to appear, so a scan that wrongly counted them
  // would fail the exact count that follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the foreign ones arrive too
  ASSERT_EQ(DeviceCount(), 3u);

  std::string path0, path1, none;
  ASSERT_TRUE(DevicePath(0, &path0));
  ASSERT_TRUE(DevicePath(1, &path1));
  // Indices follow bus then address, which here matches plug order of the three boards, skipping
  // the two non-boards in between.
  EXPECT_EQ(path0, UsbfsTestbed::Get().DevicePath(first));
  EXPECT_EQ(path1, UsbfsTestbed::Get().DevicePath(second));
  std::string path2;
  ASSERT_TRUE(DevicePath(2, &path2));
  EXPECT_EQ(path2, UsbfsTestbed::Get().DevicePath(chipBoard));
  // An index equal to the count is past the end and reports failure.
  EXPECT_FALSE(DevicePath(3, &none));

  DriverHandle h = OpenPath(path1);
  ASSERT_NE(h, kInvalidHandle);
  uint32_t speed = 0, returned = 0;
  // Queried on the super-speed board to show the handle reaches that specific device.
  ASSERT_TRUE(DeviceIoControl(h, kRequestLinkSpeed, &speed, 4, &speed, 4, &returned, nullptr));
  EXPECT_EQ(speed, kLinkSuperSpeed);
  Close(h);

  // A well-formed path with no device behind it, unpadded numbers, a simulated-route name and an
  // empty string all fail with file-not-found.
  for (const char* bad : {"/dev/bus/usb/001/250", "/dev/bus/usb/1/2", "sim:0", ""}) {
    EXPECT_EQ(OpenDevice(bad), kInvalidHandle) << bad;
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound) << bad;
  }
}

TEST_F(UsbfsBackendTest, AnswersTheDeviceQueries) {
  int id = 0;
  PlugBoard(false, &id);
  DriverHandle h = OpenPath(UsbfsTestbed::Get().DevicePath(id));
  ASSERT_NE(h, kInvalidHandle);
  uint32_t returned = 0;

  uint32_t speed = 0;
  ASSERT_TRUE(DeviceIoControl(h, kRequestLinkSpeed, &speed, 4, &speed, 4, &returned, nullptr));
  EXPECT_EQ(speed, kLinkHighSpeed);
  EXPECT_EQ(returned, 4u);

  uint8_t address = 0;
  ASSERT_TRUE(DeviceIoControl(h, kRequestUsbAddress, &address, 1, &address, 1, &returned, nullptr));
  const std::string path = UsbfsTestbed::Get().DevicePath(id);
  // The address is the number in the path's last three characters, so a path ending in "/007"
  // gives 7.
  EXPECT_EQ(address, std::stoi(path.substr(path.size() - 3)));

  uint8_t setting = 0xFF;
  ASSERT_TRUE(DeviceIoControl(h, kRequestAlternateSetting, &setting, 1, &setting, 1, &returned, nullptr));
  // Starts at 0xFF so a query that wrote nothing would not pass.
  EXPECT_EQ(setting, 0);

  uint32_t version = 0;
  ASSERT_TRUE(DeviceIoControl(h, kRequestDriverVersion, &version, 4, &version, 4, &returned, nullptr));
  EXPECT_NE(version, 0u);
  char text[256];
  ASSERT_TRUE(DeviceIoControl(h, kRequestDriverText2, text, sizeof text, text, sizeof text, &returned, nullptr));
  // rfind with position 0 checks that the text starts with "libusb ".
  EXPECT_EQ(std::string(text).rfind("libusb ", 0), 0u) << text;

  SizeRecord size{kStreamEndpoint, 1024};
  // Accepted for the stream endpoint, while 0x85 is not an endpoint of this device and is refused.
  EXPECT_TRUE(DeviceIoControl(h, kRequestSetTransferSize, &size, sizeof size, &size, sizeof size, &returned, nullptr));
  SizeRecord unknown{0x85, 1024};
  EXPECT_FALSE(DeviceIoControl(h, kRequestSetTransferSize, &unknown, sizeof unknown, &unknown, sizeof unknown, &returned, nullptr));

  // Short buffers are refused, never written past.
  uint8_t tiny[2] = {0xAA, 0xAA};
  // A 2-byte buffer for the 4-byte speed is refused before anything is written, which the
  // untouched 0xAA byte confirms.
  EXPECT_FALSE(DeviceIoControl(h, kRequestLinkSpeed, tiny, 2, tiny, 2, &returned, nullptr));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  EXPECT_EQ(tiny[0], 0xAA);
  // An unknown request code is refused.
  EXPECT_FALSE(DeviceIoControl(h, 0x220099, tiny, 2, tiny, 2, &returned, nullptr));
}

TEST_F(UsbfsBackendTest, ControlTransfersCarryDataBothWaysAndReportStalls) {
  int id = 0;
  PlugBoard(false, &id);
  DriverHandle h = OpenPath(UsbfsTestbed::Get().DevicePath(id));
  ASSERT_NE(h, kInvalidHandle);
  uint32_t returned = 0;

  // Vendor OUT then IN, overlapped: done at once, the count includes the 38-byte header.
  Overlapped o;
  std::vector<uint8_t> payload{1, 2, 3, 4, 5, 6};
  // Request type 0x40 is a host-to-device vendor request; even with a completion record it
  // finishes synchronously, and the returned count covers the header plus the 6 data bytes.
  ASSERT_TRUE(Control(h, 0x40, kVendorStore, 0, 0, &payload, &returned, &o.completion));
  EXPECT_EQ(returned, kTransferRecordHeaderSize + 6);
  // A zero timeout succeeds because the synchronous completion has already signalled the event.
  EXPECT_EQ(WaitForCompletion(h, &o.completion, 0), WaitResult::Signalled);
  std::vector<uint8_t> echo(16, 0);
  // Request type 0xC0 reads from the device; 16 bytes are offered but only the 6 stored ones come
  // back, so the count is the header plus 6.
  ASSERT_TRUE(Control(h, 0xC0, kVendorEcho, 0, 0, &echo, &returned, &o.completion));
  EXPECT_EQ(returned, kTransferRecordHeaderSize + 6);
  uint32_t bytes = 0;
  EXPECT_TRUE(platform::GetCompletionResult(o.completion, &bytes));
  EXPECT_EQ(bytes, kTransferRecordHeaderSize + 6);
  EXPECT_EQ(std::vector<uint8_t>(echo.begin(), echo.begin() + 6), payload);
  EXPECT_EQ(uint32_t{last_.driverStatus}, 0u);
  EXPECT_EQ(uint32_t{last_.usbStatus}, 0u);

  // A standard descriptor read goes to the device, as the descriptor reads of open do.
  std::vector<uint8_t> device(18, 0);
  // GET_DESCRIPTOR (request 6) for the device descriptor (type 1 in the value's high byte); bytes
  // 8 and 9 are the little-endian vendor id.
  ASSERT_TRUE(Control(h, 0x80, 0x06, 0x0100, 0, &device, &returned));
  EXPECT_EQ(device[1], 1);
  EXPECT_EQ(device[8] | device[9] << 8, boardVendorId);

  // A stalled request fails with non-zero status words in the record.
  std::vector<uint8_t> nothing(4, 0);
  // The device does not handle request 0x55 and stalls; the failure is reported synchronously
  // rather than through the pending completion.
  EXPECT_FALSE(Control(h, 0xC0, 0x55, 0, 0, &nothing, &returned, &o.completion));
  EXPECT_NE(platform::GetLastError(), platform::kErrorIoPending);
  EXPECT_NE(uint32_t{last_.usbStatus}, 0u);
  EXPECT_NE(uint32_t{last_.driverStatus}, 0u);
  EXPECT_FALSE(o.completion.IsPending());

  // A record whose length runs past the buffer is refused.
  TransferRecord header{};
  header.requestType = 0xC0;
  header.request = kVendorEcho;
  // A length of 200 against only 8 bytes after the header must be refused before anything reaches
  // the device.
  header.length = 200;
  uint8_t small[kTransferRecordHeaderSize + 8];
  std::memcpy(small, &header, sizeof header);
  EXPECT_FALSE(DeviceIoControl(h, kRequestControlTransfer, small, sizeof small, small, sizeof small,
                               &returned, nullptr));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

TEST_F(UsbfsBackendTest, DirectTransfersLandInTheCallersBuffersAndAbortEndsTheRest) {
  int id = 0;
  auto device = PlugBoard(true, &id);
  DriverHandle h = OpenPath(UsbfsTestbed::Get().DevicePath(id));
  ASSERT_NE(h, kInvalidHandle);

  constexpr int kTransfers = 8;
  // Eight 64 KiB transfers, each expected to be queued and left pending because the device has no
  // credit yet.
  constexpr uint32_t kSize = 64 * 1024;
  std::array<Overlapped, kTransfers> o;
  std::vector<std::vector<uint8_t>> buffers(kTransfers, std::vector<uint8_t>(kSize, 0));
  for (int i = 0; i < kTransfers; ++i) {
    ASSERT_FALSE(BeginDirect(h, &o[i], buffers[i].data(), kSize));
    ASSERT_EQ(platform::GetLastError(), platform::kErrorIoPending);
  }
  // All eight must be queued at the device before credit is given, so the fill order below
  // reflects submission order.
  ASSERT_TRUE(Eventually([&] { return UsbfsTestbed::Get().SubmittedInTransfers(id) == kTransfers; }));

  // The device fills five; they complete in order, straight into the buffers given.
  device->Release(5);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(WaitForCompletion(h, &o[i].completion, 3000), WaitResult::Signalled) << i;
    uint32_t bytes = 0, seq = 0;
    EXPECT_TRUE(platform::GetCompletionResult(o[i].completion, &bytes));
    EXPECT_EQ(bytes, kSize);
    EXPECT_TRUE(StreamTestDevice::CheckPattern(buffers[i].data(), kSize, &seq)) << i;
    // A fresh device numbers its fills from 0, so the i-th submitted transfer carries sequence i.
    EXPECT_EQ(seq, static_cast<uint32_t>(i));
    EXPECT_EQ(uint32_t{o[i].record.driverStatus}, 0u);
    EXPECT_EQ(uint32_t{o[i].record.usbStatus}, 0u);
  }
  // With the five credits spent, the sixth transfer stays unfilled.
  EXPECT_EQ(WaitForCompletion(h, &o[5].completion, 50), WaitResult::TimedOut);

  // Abort returns only once every remaining transfer has been given back as failed.
  Abort(h, kStreamEndpoint);
  for (int i = 5; i < kTransfers; ++i) {
    EXPECT_FALSE(o[i].completion.IsPending()) << i;
    uint32_t bytes = 0;
    EXPECT_FALSE(platform::GetCompletionResult(o[i].completion, &bytes));
    // Aborted transfers fail with operation-aborted and non-zero status words, yet their events
    // are still signalled so waiters wake.
    EXPECT_EQ(platform::GetLastError(), platform::kErrorOperationAborted);
    EXPECT_NE(uint32_t{o[i].record.driverStatus}, 0u);
    EXPECT_NE(uint32_t{o[i].record.usbStatus}, 0u);
    EXPECT_EQ(WaitForCompletion(h, &o[i].completion, 0), WaitResult::Signalled);
  }
  // Nothing stays queued on the device after the abort.
  EXPECT_EQ(UsbfsTestbed::Get().SubmittedInTransfers(id), 0u);

  // Transfers work again after the abort; aborting an idle endpoint is harmless.
  Abort(h, kStreamEndpoint);
  // Credit is given before the transfer starts, so the new transfer is filled as soon as it
  // reaches the device.
  device->Release(1);
  ASSERT_FALSE(BeginDirect(h, &o[0], buffers[0].data(), kSize));
  EXPECT_EQ(WaitForCompletion(h, &o[0].completion, 3000), WaitResult::Signalled);

  // Requests for endpoints the device does not have fail at once.
  EXPECT_FALSE(BeginDirect(h, &o[1], buffers[1].data(), kSize, 0x86));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  EXPECT_FALSE(o[1].completion.IsPending());
}

// A wait on a transfer the device does not fill sleeps in libusb's event handling
// instead of polling: the process stays close to idle.
TEST_F(UsbfsBackendTest, WaitingForAnIdleDeviceCostsNoCpu) {
  int id = 0;
  PlugBoard(false, &id);
  DriverHandle h = OpenPath(UsbfsTestbed::Get().DevicePath(id));
  ASSERT_NE(h, kInvalidHandle);
  Overlapped o;
  std::vector<uint8_t> buffer(4096);
  // No credit is given, so this transfer never completes.
  ASSERT_FALSE(BeginDirect(h, &o, buffer.data(), 4096));
  // Sums user and system CPU time of the whole process in seconds.
  auto cpuSeconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double before = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForCompletion(h, &o.completion, 600), WaitResult::TimedOut);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(590));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  // Under 0.15 s of CPU during a 600 ms wait, so the wait cannot be spinning.
  EXPECT_LT(cpuSeconds() - before, 0.15);
  // Gives back the unfilled transfer before the test ends.
  Abort(h, kStreamEndpoint);
  EXPECT_FALSE(o.completion.IsPending());
}

TEST_F(UsbfsBackendTest, BufferedTransfersCountTheHeaderAndFillTheDataArea) {
  int id = 0;
  auto device = PlugBoard(false, &id);
  DriverHandle h = OpenPath(UsbfsTestbed::Get().DevicePath(id));
  ASSERT_NE(h, kInvalidHandle);
  // One credit, enough for this single buffered transfer.
  device->Release(1);

  constexpr uint32_t kData = 4096;
  std::vector<uint8_t> buffer(kTransferRecordHeaderSize + kData, 0);
  TransferRecord header{};
  header.endpointAddress = kStreamEndpoint;
  header.dataOffset = kTransferRecordHeaderSize;
  header.dataLength = kData;
  std::memcpy(buffer.data(), &header, sizeof header);
  Overlapped o;
  EXPECT_FALSE(DeviceIoControl(h, kRequestBufferedTransfer, buffer.data(),
                               static_cast<uint32_t>(buffer.size()), buffer.data(),
                               static_cast<uint32_t>(buffer.size()), nullptr, &o.completion));
  ASSERT_EQ(WaitForCompletion(h, &o.completion, 3000), WaitResult::Signalled);
  uint32_t bytes = 0, seq = 0;
  EXPECT_TRUE(platform::GetCompletionResult(o.completion, &bytes));
  // Unlike a direct transfer, the byte count includes the record header, and the pattern starts at
  // the data offset.
  EXPECT_EQ(bytes, kTransferRecordHeaderSize + kData);
  EXPECT_TRUE(StreamTestDevice::CheckPattern(buffer.data() + kTransferRecordHeaderSize, kData, &seq));

  // A data area that runs past the record is refused.
  header.dataLength = kData + 1;
  std::memcpy(buffer.data(), &header, sizeof header);
  EXPECT_FALSE(DeviceIoControl(h, kRequestBufferedTransfer, buffer.data(),
                               static_cast<uint32_t>(buffer.size()), buffer.data(),
                               static_cast<uint32_t>(buffer.size()), nullptr, &o.completion));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

TEST_F(UsbfsBackendTest, SeveralThreadsWaitAtOnce) {
  int id = 0;
  auto device = PlugBoard(false, &id);
  DriverHandle h = OpenPath(UsbfsTestbed::Get().DevicePath(id));
  ASSERT_NE(h, kInvalidHandle);

  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  constexpr uint32_t kSize = 16 * 1024;
  // Unlimited credit so that no thread's wait depends on the test handing out fills.
  device->Release(StreamTestDevice::kUnlimited);
  std::vector<std::thread> threads;
  std::array<int, kThreads> good{};
  for (int t = 0; t < kThreads; ++t) {
    // Each thread has its own Overlapped and buffer but shares the handle, so waits on one handle
    // happen at once.
    threads.emplace_back([&, t] {
      Overlapped o;
      std::vector<uint8_t> buffer(kSize);
      for (int r = 0; r < kRounds; ++r) {
        // A round that completes at once or fails without pending counts as not good, which the
        // final expectation reports.
        if (BeginDirect(h, &o, buffer.data(), kSize) ||
            platform::GetLastError() != platform::kErrorIoPending) {
          continue;
        }
        uint32_t bytes = 0, seq = 0;
        if (WaitForCompletion(h, &o.completion, 5000) == WaitResult::Signalled &&
            platform::GetCompletionResult(o.completion, &bytes) && bytes == kSize &&
            StreamTestDevice::CheckPattern(buffer.data(), kSize, &seq)) {
          ++good[t];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kRounds) << t;
}

TEST_F(UsbfsBackendTest, UnplugEndsPendingTransfersAndLaterRequestsFailAtOnce) {
  int id = 0;
  PlugBoard(false, &id);
  DriverHandle h = OpenPath(UsbfsTestbed::Get().DevicePath(id));
  ASSERT_NE(h, kInvalidHandle);

  std::array<Overlapped, 3> o;
  std::vector<uint8_t> buffer(3 * 4096);
  // Three pending 4 KiB transfers in separate slices of one buffer, left unfilled because no
  // credit is given.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(BeginDirect(h, &o[i], buffer.data() + i * 4096, 4096));
  ASSERT_TRUE(Eventually([&] { return UsbfsTestbed::Get().SubmittedInTransfers(id) == 3; }));

  const auto start = std::chrono::steady_clock::now();
  UsbfsTestbed::Get().Unplug(id);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(WaitForCompletion(h, &o[i].completion, 2000), WaitResult::Signalled) << i;
    uint32_t bytes = 0;
    EXPECT_FALSE(platform::GetCompletionResult(o[i].completion, &bytes));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDeviceNotConnected);
    EXPECT_NE(uint32_t{o[i].record.usbStatus}, 0u);
  }
  // All three failures arrive within 2 s of the unplug, not after a transfer time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  Overlapped late;
  // After the unplug, new transfers and control requests fail at once with device-not-connected
  // instead of pending.
  EXPECT_FALSE(BeginDirect(h, &late, buffer.data(), 4096));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorDeviceNotConnected);
  EXPECT_FALSE(late.completion.IsPending());
  std::vector<uint8_t> echo(4);
  uint32_t returned = 0;
  EXPECT_FALSE(Control(h, 0xC0, kVendorEcho, 0, 0, &echo, &returned));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorDeviceNotConnected);
  // Abort and Close still run on the dead handle, and the device count drops back to zero.
  Abort(h, kStreamEndpoint);
  Close(h);
  EXPECT_TRUE(Eventually([] { return DeviceCount() == 0; }));
}

TEST_F(UsbfsBackendTest, CloseGivesBackTransfersStillInFlight) {
  int id = 0;
  PlugBoard(false, &id);
  DriverHandle h = OpenPath(UsbfsTestbed::Get().DevicePath(id));
  ASSERT_NE(h, kInvalidHandle);
  std::array<Overlapped, 4> o;
  std::vector<uint8_t> buffer(4 * 1024);
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(BeginDirect(h, &o[i], buffer.data() + i * 1024, 1024));
  // Close returns only once every pending transfer has been given back, so none is pending right
  // after it.
  Close(h);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(o[i].completion.IsPending()) << i;
    EXPECT_NE(uint32_t{o[i].record.driverStatus}, 0u) << i;
  }
  // The device side may lag behind Close, hence the wait.
  EXPECT_TRUE(Eventually([&] { return UsbfsTestbed::Get().SubmittedInTransfers(id) == 0; }));
}

TEST_F(UsbfsBackendTest, RefusalForLackOfUsbfsMemoryFailsTheTransferWithOneLineOnStderr) {
  int id = 0;
  constexpr uint32_t kSize = 512 * 1024;
  // A usbfs budget of exactly four 512 KiB transfers (2 MiB).
  auto device = PlugBoard(false, &id, PlugOptions{4 * kSize});
  DriverHandle h = OpenPath(UsbfsTestbed::Get().DevicePath(id));
  ASSERT_NE(h, kInvalidHandle);

  std::array<Overlapped, 6> o;
  std::vector<uint8_t> buffer(6 * size_t{kSize});
  ::testing::internal::CaptureStderr();
  // The first four fit the budget and stay pending.
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(BeginDirect(h, &o[i], buffer.data() + i * kSize, kSize));
  for (int i = 4; i < 6; ++i) {
    // The fifth and sixth exceed the budget and fail synchronously with not-enough-memory.
    EXPECT_FALSE(BeginDirect(h, &o[i], buffer.data() + i * kSize, kSize));
    EXPECT_EQ(platform::GetLastError(), platform::kErrorNotEnoughMemory);
    EXPECT_FALSE(o[i].completion.IsPending());
    EXPECT_NE(uint32_t{o[i].record.driverStatus}, 0u);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Two refusals yet exactly one line on stderr, so the hint is printed only once; it names the
  // usbfs_memory_mb parameter and the transfer level.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("/sys/module/usbcore/parameters/usbfs_memory_mb"), std::string::npos) << err;
  EXPECT_NE(err.find("transfer level"), std::string::npos) << err;

  // Gives back the four pending transfers.
  Abort(h, kStreamEndpoint);
  // The emulated usbfs never held more than the budget, so refused transfers were not allocated
  // even briefly.
  EXPECT_LE(UsbfsTestbed::Get().PeakMemory(id), uint64_t{4} * kSize);
  EXPECT_TRUE(Eventually([&] { return UsbfsTestbed::Get().SubmittedInTransfers(id) == 0; }));
}

}  // namespace
}  // namespace quorvix::usbfs_test
