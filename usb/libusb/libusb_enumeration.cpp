/*
 * Decides which USB devices are boards, lists them in a stable order, and converts a board's bus
 * and address to and from path text. ListBoards filters libusb's device list with IsBoard and
 * sorts by bus, then address. PathOf writes a location as a path and ParsePath reads it back, so
 * the backend can reopen a board from the path it handed out.
 */
#include "usb/libusb/libusb_enumeration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/board_ids.h"

namespace quorvix::usb::libusb {

namespace {
constexpr const char* kPathPrefix = "/dev/bus/usb/";
}

bool IsBoard(libusb_device* device, const libusb_device_descriptor& descriptor) {
  if (descriptor.idVendor == boardVendorId) return true;
  if (descriptor.idVendor != kChipVendorId) return false;
  // Read from the descriptors the kernel cached at enumeration: nothing is sent to the device.
  libusb_config_descriptor* config = nullptr;
  // Configuration 0 is read rather than the active one; if it cannot be read, the device is not
  // taken as a board.
  if (libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) return false;
  // The first interface's first alternate setting must exist and be vendor-specific; a device with
  // no interfaces fails.
  const bool vendorSpecific = config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0 &&
                              config->interface[0].altsetting[0].bInterfaceClass ==
                                  LIBUSB_CLASS_VENDOR_SPEC;
  libusb_free_config_descriptor(config);
  return vendorSpecific;
}

std::vector<BoardLocation> ListBoards(libusb_context* context) {
  std::vector<BoardLocation> boards;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) return boards;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor;
    // A device whose descriptor cannot be read is skipped and does not end the scan.
    if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
    if (!IsBoard(list[i], descriptor)) continue;
    boards.push_back({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])});
  }
  libusb_free_device_list(list, 1);
  std::sort(boards.begin(), boards.end(), [](const BoardLocation& a, const BoardLocation& b) {
    return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
  });
  return boards;
}

std::string PathOf(const BoardLocation& location) {
  char path[32];
  // Each number is zero-padded to three digits, so bus 1, address 5 give /dev/bus/usb/001/005,
  // which fits easily in 32 bytes.
  std::snprintf(path, sizeof path, "%s%03u/%03u", kPathPrefix, unsigned{location.bus},
                unsigned{location.address});
  return path;
}

bool ParsePath(const char* path, BoardLocation* location) {
  if (path == nullptr) return false;
  const size_t prefix = std::strlen(kPathPrefix);
  if (std::strncmp(path, kPathPrefix, prefix) != 0) return false;
  const char* p = path + prefix;
  // Exactly three digits, a slash and three digits.
  if (std::strlen(p) != 7 || p[3] != '/') return false;
  unsigned values[2] = {0, 0};
  for (int part = 0; part < 2; ++part) {
    for (int i = 0; i < 3; ++i) {
      const char c = p[part * 4 + i];
      if (c < '0' || c > '9') return false;
      values[part] = values[part] * 10 + static_cast<unsigned>(c - '0');
    }
  }
  // Three digits reach 999, so values that do not fit a byte are refused; 256/001 fails.
  if (values[0] > 255 || values[1] > 255) return false;
  *location = {static_cast<uint8_t>(values[0]), static_cast<uint8_t>(values[1])};
  return true;
}

}  // namespace quorvix::usb::libusb
