// The line written on standard error when Linux refuses a transfer for lack of usbfs
// memory: the cause is a system setting, so the user is told which one and what to do.
#pragma once

namespace quorvix::usb::libusb {

inline constexpr const char* kUsbfsMemoryNotice =
    "quorvix: a USB transfer was refused because the usbfs memory limit is reached; "
    "raise /sys/module/usbcore/parameters/usbfs_memory_mb (for example to 256, or 0 for no "
    "limit) or use a transfer level that gives smaller transfers\n";

void WriteUsbfsMemoryNotice();

}  // namespace quorvix::usb::libusb
