// Transfers end to end through the simulated driver: a board opened on a test device,
// whose side of the bus the tests play from their own threads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "tests/usb/test_device.h"
#include "usb/usb_board.h"

namespace quorvix::usb {
namespace {

using testing::TestDevice;

// Each test gets a fresh TestDevice plugged into the simulated driver and a board already opened
// on it, because the third constructor argument true opens device 0 at construction. The bulk IN
// endpoint 0x81 from the device's default configuration is therefore bound before the test body
// runs.
class SimTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = std::make_shared<TestDevice>();
    // A positive id means the attach worked; the id is kept so the unplug test can detach just
    // this device.
    id_ = sim::AttachDevice(device_);
    ASSERT_GT(id_, 0);
    board_ = std::make_unique<UsbBoard>(nullptr, kBoardInterfaceClass, true);
    // A failed ASSERT here stops the test before its body runs, so no test ever runs against a
    // board without a handle or a bulk IN endpoint.
    ASSERT_NE(board_->deviceHandle, kInvalidHandle);
    ASSERT_NE(board_->bulkInEndpoint, nullptr);
    bulkIn_ = board_->bulkInEndpoint;
  }
  void TearDown() override {
    // The board is released first, then every simulated device is detached, so the next test
    // starts on an empty bus.
    board_->Release();
    sim::DetachAll();
  }

  // count transfers of size bytes each, begun on the bulk IN endpoint.
  struct InFlight {
    // Each record points at its own event, so every transfer can be waited on separately. The
    // vectors are sized once here and never resized, so the buffer, record and event addresses
    // handed to BeginTransfer stay valid until the transfers finish.
    explicit InFlight(int count, int32_t size)
        : buffers(count, std::vector<uint8_t>(size)), events(count), records(count),
          contexts(count) {
      for (int i = 0; i < count; ++i) records[i].event = &events[i];
    }
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<platform::Event> events;
    std::vector<platform::CompletionRecord> records;
    std::vector<TransferContext> contexts;
  };
  // Every transfer must be queued asynchronously: a non-null context and lastError IoPending. The
  // contexts are kept because FinishTransfer needs the one that belongs to each record.
  void BeginAll(InFlight& t) {
    for (size_t i = 0; i < t.buffers.size(); ++i) {
      t.contexts[i] = bulkIn_->BeginTransfer(t.buffers[i].data(),
                                             static_cast<int32_t>(t.buffers[i].size()), &t.records[i]);
      ASSERT_NE(t.contexts[i], nullptr);
      ASSERT_EQ(bulkIn_->lastError, platform::kErrorIoPending);
    }
  }

  std::shared_ptr<TestDevice> device_;
  int id_ = 0;
  std::unique_ptr<UsbBoard> board_;
  UsbEndpoint* bulkIn_ = nullptr;
};

// All 64 transfers of 16384 bytes are queued before the device takes any. The device side then
// takes them from 0x81 in queue order and completes transfer i with 1000 + i bytes of value i + 1.
TEST_F(SimTransferTest, SixtyFourDirectTransfersCompleteInOrderIntoTheCallersBuffers) {
  constexpr int kCount = 64;
  constexpr int32_t kSize = 16384;
  InFlight t(kCount, kSize);
  BeginAll(t);

  // The device side runs on its own thread because TakeTransfer blocks for up to 5000 ms while
  // this thread waits on the completions.
  std::thread deviceSide([&] {
    for (int i = 0; i < kCount; ++i) {
      sim::PendingTransfer pending;
      ASSERT_TRUE(device_->bus->TakeTransfer(0x81, &pending, 5000));
      ASSERT_EQ(pending.capacity, static_cast<uint32_t>(kSize));
      // The device writes straight into the host's buffer.
      ASSERT_EQ(pending.data, t.buffers[i].data());
      // Example: transfer 3 gets 1003 bytes of value 4, so buffer index 1002 holds 4 and index
      // 1003 keeps its zero fill. The checks below test exactly the last written byte and the
      // first unwritten one.
      std::memset(pending.data, i + 1, 1000 + i);
      device_->bus->CompleteTransfer(pending, 1000 + i, true);
    }
  });
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(bulkIn_->WaitForTransfer(&t.records[i], 5000)) << i;
    // length goes in as the buffer capacity and comes back as the byte count the device reported.
    int32_t length = kSize;
    EXPECT_TRUE(bulkIn_->FinishTransfer(t.buffers[i].data(), length, &t.records[i], t.contexts[i]));
    EXPECT_EQ(length, 1000 + i);
    EXPECT_EQ(t.buffers[i][999 + i], i + 1);
    EXPECT_EQ(t.buffers[i][1000 + i], 0);
  }
  deviceSide.join();
}

TEST_F(SimTransferTest, AbortPipeReturnsEveryPendingTransferIncludingOneTheDeviceHolds) {
  constexpr int kCount = 64;
  InFlight t(kCount, 4096);
  BeginAll(t);

  // The promise makes the abort wait until the device really holds one transfer, so the test
  // covers a transfer already taken off the queue as well as the 63 still queued.
  std::promise<void> taken;
  std::thread deviceSide([&] {
    sim::PendingTransfer pending;
    ASSERT_TRUE(device_->bus->TakeTransfer(0x81, &pending, 5000));
    taken.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Handed back as a success, but it was aborted meanwhile.
    device_->bus->CompleteTransfer(pending, 4096, true);
  });
  taken.get_future().wait();
  EXPECT_TRUE(bulkIn_->AbortPipe());
  deviceSide.join();

  // All 64 must end as failed with zero length and nonzero status words, including the one the
  // device completed with success after the abort.
  for (int i = 0; i < kCount; ++i) {
    EXPECT_FALSE(t.records[i].IsPending()) << i;
    int32_t length = 4096;
    EXPECT_FALSE(bulkIn_->FinishTransfer(t.buffers[i].data(), length, &t.records[i], t.contexts[i]));
    EXPECT_EQ(length, 0);
    EXPECT_NE(bulkIn_->usbStatus, 0u);
    EXPECT_NE(bulkIn_->driverStatus, 0u);
  }
}

TEST_F(SimTransferTest, BufferedTransferCopiesTheReceivedBytesOut) {
  // directMode 0 makes the driver hand the device a separate data area instead of the caller's
  // buffer, so FinishTransfer has to copy the received bytes back.
  bulkIn_->directMode = 0;
  InFlight t(1, 64);
  BeginAll(t);
  std::thread deviceSide([&] {
    sim::PendingTransfer pending;
    ASSERT_TRUE(device_->bus->TakeTransfer(0x81, &pending, 5000));
    EXPECT_NE(pending.data, t.buffers[0].data());  // the record's data area
    std::memset(pending.data, 0xAB, 16);
    device_->bus->CompleteTransfer(pending, 16, true);
  });
  ASSERT_TRUE(bulkIn_->WaitForTransfer(&t.records[0], 5000));
  int32_t length = 64;
  EXPECT_TRUE(bulkIn_->FinishTransfer(t.buffers[0].data(), length, &t.records[0], t.contexts[0]));
  EXPECT_EQ(length, 16);
  EXPECT_EQ(t.buffers[0][15], 0xAB);
  // Byte 16 staying zero shows the copy is bounded by the 16 reported bytes, not by the 64-byte
  // capacity.
  EXPECT_EQ(t.buffers[0][16], 0);
  deviceSide.join();
}

TEST_F(SimTransferTest, SynchronousTransferTimesOutAbortsAndFinishes) {
  bulkIn_->timeoutMs = 30;  // nobody plays the device: the transfer stays pending
  std::vector<uint8_t> buffer(512);
  int32_t length = 512;
  // This is the synchronous form: with no device thread it must time out after 30 ms, abort and
  // finish the transfer itself, and return false with zero length.
  EXPECT_FALSE(bulkIn_->Transfer(buffer.data(), length));
  EXPECT_EQ(length, 0);
  EXPECT_NE(bulkIn_->usbStatus, 0u);
}

TEST_F(SimTransferTest, VendorRequestsReachTheDeviceWithTheirSetupAndData) {
  ControlEndpoint* control = board_->controlEndpoint;
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(board_->endpoints[0], control);

  device_->controlAnswer = {1, 2, 3, 4};
  // direction 1 is device-to-host. The setup goes out with bmRequestType 0xC0 and with wLength
  // equal to the 8-byte buffer, although the device answers only 4 bytes.
  control->direction = 1;
  control->request = 0xA1;
  control->value = 0x1234;
  control->index = 0x0010;
  uint8_t in[8] = {};
  int32_t length = sizeof in;
  EXPECT_TRUE(control->Transfer(in, length));
  EXPECT_EQ(length, 4);
  EXPECT_EQ(in[3], 4);
  const sim::SetupPacket read = device_->setups.back();
  EXPECT_EQ(read.bmRequestType, 0xC0);
  EXPECT_EQ(read.bRequest, 0xA1);
  EXPECT_EQ(read.wValue, 0x1234);
  EXPECT_EQ(read.wIndex, 0x0010);
  EXPECT_EQ(read.wLength, 8);

  // direction 0 sends the buffer, so bmRequestType becomes 0x40 and the device keeps exactly
  // wLength bytes in received.
  control->direction = 0;
  uint8_t out[3] = {7, 8, 9};
  length = sizeof out;
  EXPECT_TRUE(control->Transfer(out, length));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(device_->setups.back().bmRequestType, 0x40);
  EXPECT_EQ(device_->received, (testing::Bytes{7, 8, 9}));

  // A stalled request fails and leaves its status words readable.
  device_->stall = true;
  // length is reset because the previous transfer rewrote it.
  length = sizeof out;
  EXPECT_FALSE(control->Transfer(out, length));
  EXPECT_NE(control->usbStatus, 0u);
  EXPECT_NE(control->driverStatus, 0u);
}

TEST_F(SimTransferTest, UnplugFailsPendingAndLaterRequestsWithoutHanging) {
  InFlight t(4, 1024);
  BeginAll(t);
  std::promise<bool> waiterResult;
  std::thread deviceSide([&] {
    // A device waiting for work on another endpoint gives up when it is unplugged.
    sim::PendingTransfer pending;
    // Nothing is ever queued on 0x82, so this wait has no limit. Only the detach can end it, and
    // then TakeTransfer returns false; otherwise the join below would never return.
    waiterResult.set_value(device_->bus->TakeTransfer(0x82, &pending, platform::kInfinite));
  });

  // The detach fails the four queued transfers and wakes the waiting device thread.
  sim::DetachDevice(id_);
  deviceSide.join();
  EXPECT_FALSE(waiterResult.get_future().get());
  EXPECT_TRUE(device_->unplugged);

  for (int i = 0; i < 4; ++i) {
    int32_t length = 1024;
    EXPECT_FALSE(bulkIn_->FinishTransfer(t.buffers[i].data(), length, &t.records[i], t.contexts[i]));
    EXPECT_NE(bulkIn_->usbStatus, 0u);
  }
  // Later requests fail at once, and every one begun is still finished.
  std::vector<uint8_t> buffer(64);
  int32_t length = 64;
  EXPECT_FALSE(bulkIn_->Transfer(buffer.data(), length));
  // The error code is DeviceNotConnected rather than a timeout, which shows the request was
  // refused without waiting.
  EXPECT_EQ(bulkIn_->lastError, platform::kErrorDeviceNotConnected);
  EXPECT_FALSE(board_->controlEndpoint->Transfer(buffer.data(), length));
  // AbortPipe still succeeds on a device that is gone, and enumeration no longer lists it.
  EXPECT_TRUE(bulkIn_->AbortPipe());
  EXPECT_EQ(board_->DeviceCount(), 0);
}

}  // namespace
}  // namespace quorvix::usb
