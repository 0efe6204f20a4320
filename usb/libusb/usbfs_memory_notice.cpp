/*
 * Writes the usbfs memory notice to standard error and flushes it.
 */
#include "usb/libusb/usbfs_memory_notice.h"

#include <cstdio>

namespace quorvix::usb::libusb {

void WriteUsbfsMemoryNotice() {
  std::fputs(kUsbfsMemoryNotice, stderr);
  std::fflush(stderr);
}

}  // namespace quorvix::usb::libusb
