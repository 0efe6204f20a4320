#include "usb/libusb/libusb_context.h"

#include <mutex>

namespace quorvix::usb::libusb {

libusb_context* SharedContext() {
  static std::mutex mutex;
  // Never released: open devices, waits and the registry may outlive any static
  // destructor, and the context stays reachable, so leak checkers do not flag it.
  static libusb_context* context = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (context == nullptr && libusb_init(&context) != LIBUSB_SUCCESS) context = nullptr;
  return context;
}

}  // namespace quorvix::usb::libusb
