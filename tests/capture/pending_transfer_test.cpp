// The capture wait concerns the slot's own transfer: a driver whose latest request
// completed at once while the oldest transfer is still pending, and which ignores the
// abort, never gets that pending transfer finished under it. A driver of the test's own
// stands behind a bare device object.
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <vector>

#include "camera/camera.h"
#include "usb/driver.h"
#include "usb/driver_requests.h"
#include "usb/usb_board.h"
#include "usb/usb_endpoint.h"

namespace quorvix::testing {
namespace {

// Direct transfers stay pending, except the one with number completeAtOnce; aborts are
// ignored. The test completes pending transfers itself.
class StubbornDriver : public usb::DriverBackend {
 public:
  uint32_t DeviceCount() override { return 0; }
  bool DevicePath(uint32_t, std::string*) override { return false; }
  void* Open(const char*, uint32_t* error) override {
    *error = platform::kErrorFileNotFound;
    return nullptr;
  }
  void Close(void*) override {}
  bool IoControl(void*, uint32_t code, void*, uint32_t, void*, uint32_t outLength,
                 uint32_t* returned, platform::CompletionRecord* completion,
                 uint32_t* error) override {
    std::lock_guard<std::mutex> lock(mutex);
    *returned = 0;
    if (code != usb::kRequestDirectTransfer) {
      if (completion != nullptr) completion->Complete(0, 0);
      return true;  // transfer size, and the abort, which this driver ignores
    }
    if (begun++ == completeAtOnce) {
      completion->Complete(0, outLength);
      *returned = outLength;
      return true;
    }
    pending.push_back(completion);
    *error = platform::kErrorIoPending;
    return false;
  }
  void CompleteOldest() {
    std::lock_guard<std::mutex> lock(mutex);
    pending.front()->Complete(0, 0);
    pending.erase(pending.begin());
  }
  void CompleteAll() {
    std::lock_guard<std::mutex> lock(mutex);
    for (platform::CompletionRecord* c : pending) c->Complete(0, 0);
    pending.clear();
  }

  std::mutex mutex;
  uint32_t begun = 0;
  uint32_t completeAtOnce = kTransferSlots - 1;
  std::vector<platform::CompletionRecord*> pending;
};

TEST(PendingTransfer, IsNeverFinishedWhileTheDriverHoldsIt) {
  StubbornDriver driver;
  usb::DriverDevice handle{&driver, nullptr};
  const usb::EndpointDescriptor descriptor{7, 5, 0x81, 2, 512, 0};
  usb::BulkEndpoint endpoint(&handle, &descriptor);

  ZuVuvEvororUvu cam;
  cam.device = new usb::UsbBoard(nullptr, usb::kBoardInterfaceClass, false);
  cam.device->deviceHandle = &handle;
  cam.device->productId = usb2BoardProductId;
  cam.device->bulkInEndpoint = &endpoint;
  cam.lastClockSync = std::numeric_limits<int64_t>::max() / 2;

  ASSERT_EQ(cam.beginCaptureImage(), USB_CAMERA_NO_ERROR);
  EXPECT_EQ(endpoint.lastError, 0u);  // the latest begin completed at once...
  ASSERT_NE(cam.transferSlots[0].context, nullptr);
  // ...but slot 0 is pending: the call times out and leaves it to the driver.
  EXPECT_EQ(cam.captureImage(), USB_CAMERA_USB_TIMEOUT_ERROR);
  EXPECT_NE(cam.transferSlots[0].context, nullptr);
  EXPECT_TRUE(cam.transferSlots[0].completion.IsPending());
  EXPECT_EQ(cam.transferIndex, 0);

  driver.CompleteOldest();  // now slot 0 is done: finished, re-queued, the circle moves on
  EXPECT_EQ(cam.captureImage(), 0u);
  EXPECT_EQ(cam.transferIndex, 1);

  driver.CompleteAll();
  EXPECT_EQ(cam.endCaptureImage(), USB_CAMERA_NO_ERROR);
  for (const TransferSlot& s : cam.transferSlots) EXPECT_EQ(s.context, nullptr);

  cam.device->bulkInEndpoint = nullptr;
  cam.device->deviceHandle = usb::kInvalidHandle;
}

}  // namespace
}  // namespace quorvix::testing
