// The libusb backend of the driver boundary. libusb itself starts on the first
// enumeration, so a process can prepare its USB environment before that.
#include <memory>

#include "platform/last_error.h"
#include "usb/driver.h"
#include "usb/libusb/libusb_backend.h"
#include "usb/libusb/libusb_context.h"
#include "usb/libusb/libusb_device.h"
#include "usb/libusb/libusb_enumeration.h"
#include "usb/libusb/libusb_requests.h"

namespace quorvix::usb::libusb {

namespace {

// Serves the driver boundary from the shared libusb context. Every query enumerates afresh, and
// each handle it gives out is a LibusbDevice pointer that only Close frees.
class LibusbBackend final : public DriverBackend {
 public:
  uint32_t DeviceCount() override {
    libusb_context* context = SharedContext();
    // Without a context, because there is no usbfs or libusb failed to start, there are no boards,
    // so the count is 0.
    return context == nullptr ? 0 : static_cast<uint32_t>(ListBoards(context).size());
  }

  bool DevicePath(uint32_t index, std::string* path) override {
    libusb_context* context = SharedContext();
    if (context == nullptr || path == nullptr) return false;
    // Indexes the list sorted by ListBoards, so an index names the same board as in an earlier
    // call only while nothing has been plugged in or unplugged.
    const std::vector<BoardLocation> boards = ListBoards(context);
    if (index >= boards.size()) return false;
    *path = PathOf(boards[index]);
    return true;
  }

  void* Open(const char* path, uint32_t* error) override {
    *error = platform::kErrorFileNotFound;
    BoardLocation wanted;
    libusb_context* context = SharedContext();
    if (context == nullptr || !ParsePath(path, &wanted)) return nullptr;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) return nullptr;
    std::unique_ptr<LibusbDevice> opened;
    for (ssize_t i = 0; i < count; ++i) {
      // The live list is walked again: a path matches only the device now at that bus and address,
      // and only if it still passes IsBoard.
      const BoardLocation here{libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])};
      libusb_device_descriptor descriptor;
      if (!(here == wanted) || libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS ||
          !IsBoard(list[i], descriptor)) {
        continue;
      }
      // On failure LibusbDevice::Open sets *error itself; the loop stops either way, since only
      // one device sits at a location.
      opened = LibusbDevice::Open(context, list[i], error);
      break;
    }
    // Unreferencing here is fine because libusb_open keeps its own reference for the opened
    // handle.
    libusb_free_device_list(list, 1);
    if (opened) *error = platform::kErrorSuccess;
    // Ownership passes to the caller, who must hand the pointer back to Close.
    return opened.release();
  }

  void Close(void* device) override { delete static_cast<LibusbDevice*>(device); }

  bool IoControl(void* device, uint32_t code, void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned, platform::CompletionRecord* completion,
                 uint32_t* error) override {
    if (device == nullptr) {
      *error = platform::kErrorInvalidHandle;
      return false;
    }
    return ServeRequest(*static_cast<LibusbDevice*>(device), code, in, inLength, out, outLength,
                        returned, completion, error);
  }

  platform::WaitResult Wait(void* device, platform::CompletionRecord* completion,
                            uint32_t ms) override {
    if (device == nullptr) return platform::WaitResult::Failed;
    return WaitForRequest(*static_cast<LibusbDevice*>(device), completion, ms);
  }
};

// Never destroyed: the registry may still be asked for devices during exit.
LibusbBackend* const gBackend = [] {
  auto* backend = new LibusbBackend;
  RegisterBackend(backend, false);
  return backend;
}();

}  // namespace

DriverBackend& Backend() { return *gBackend; }

}  // namespace quorvix::usb::libusb
