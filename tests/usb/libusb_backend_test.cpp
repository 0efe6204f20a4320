// The libusb backend where no camera board is attached: it starts (on Windows always,
// over its WinUSB backend), lists no board and refuses every path with file-not-found,
// as the driver registry expects from a backend that does not serve the path.
#include <gtest/gtest.h>

#include <string>

#include "platform/last_error.h"
#include "usb/libusb/driver_notice.h"
#include "usb/libusb/libusb_backend.h"
#include "usb/libusb/libusb_context.h"

namespace quorvix::usb::libusb {
namespace {

TEST(LibusbBackendWithoutBoards, StartsListsNothingAndRefusesEveryPath) {
  if (kWindows) {
    EXPECT_NE(SharedContext(), nullptr) << "libusb did not start";
  }
  DriverBackend& backend = Backend();
  const uint32_t count = backend.DeviceCount();
  if (count != 0) GTEST_SKIP() << count << " real board(s) attached";
  std::string path;
  EXPECT_FALSE(backend.DevicePath(0, &path));

  // Addresses stop at 127: bus 255, address 255 is never a device.
  for (const char* wanted : {"/dev/bus/usb/255/255", "/dev/bus/usb/1/2", "COM1", "", "sim:1"}) {
    uint32_t error = platform::kErrorSuccess;
    EXPECT_EQ(backend.Open(wanted, &error), nullptr) << wanted;
    EXPECT_EQ(error, platform::kErrorFileNotFound) << wanted;
  }
}

}  // namespace
}  // namespace quorvix::usb::libusb
