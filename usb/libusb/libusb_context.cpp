#include "usb/libusb/libusb_context.h"

#include <sys/stat.h>

#include <mutex>

namespace quorvix::usb::libusb {

#ifndef _WIN32
namespace {
constexpr const char* kUsbfsRoot = "/dev/bus/usb";
}
#endif

libusb_context* SharedContext() {
  static std::mutex mutex;
  // Never released: open devices, waits and the registry may outlive any static
  // destructor, and the context stays reachable, so leak checkers do not flag it.
  static libusb_context* context = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (context != nullptr) return context;
#ifndef _WIN32
  // Without a usbfs there is no board to serve: libusb is not started at all then, so
  // that it brings up no hotplug thread in processes that only use virtual boards.
  struct stat info;
  if (stat(kUsbfsRoot, &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
#endif
  if (libusb_init(&context) != LIBUSB_SUCCESS) context = nullptr;
  return context;
}

}  // namespace quorvix::usb::libusb
