// The libusb backend of the driver boundary (real boards on Linux). It registers
// itself as a library backend when its object is loaded, which the shared library
// always does; a program linking the static library refers to Backend() to bring it in.
#pragma once
#include "usb/driver.h"

namespace quorvix::usb::libusb {

// The registered backend instance.
DriverBackend& Backend();

}  // namespace quorvix::usb::libusb
