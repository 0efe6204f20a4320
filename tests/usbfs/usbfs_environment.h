// Test-program glue for the emulated usbfs: the testbed is created before any test
// touches the driver boundary (libusb must find it when it starts) and removed at the
// end, so no testbed folder is left behind.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tests/usbfs/usbfs_testbed.h"
#include "usb/libusb/libusb_backend.h"

namespace quorvix::usbfs_test {

class UsbfsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    UsbfsTestbed::Get();
    usb::libusb::Backend();  // brings the backend in when linked from the static library
    if (!UsbfsTestbed::InMockEnvironment()) {
      // Without the preload libusb would look at the real system: stop rather than skip.
      std::fprintf(stderr, "run this test under umockdev-wrapper\n");
      std::exit(1);
    }
  }
  void TearDown() override { UsbfsTestbed::Shutdown(); }
};

// Polls until condition holds or ms pass; true when it held.
inline bool Eventually(const std::function<bool()>& condition, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quorvix::usbfs_test
