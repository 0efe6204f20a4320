// The one libusb context of the process, created on first use. Created lazily so that
// a process may set up its USB environment (for example an emulated one) before
// libusb first looks at the system.
#pragma once
#include <libusb.h>

namespace quorvix::usb::libusb {

// The shared context, or nullptr when there is no usbfs or libusb cannot start. Both
// are looked at again on the next call, so boards plugged in later are found.
libusb_context* SharedContext();

}  // namespace quorvix::usb::libusb
