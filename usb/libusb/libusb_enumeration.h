// Which USB devices count as boards, in which order, and the path naming each one.
#pragma once
#include <libusb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvix::usb::libusb {

struct BoardLocation {
  uint8_t bus;
  uint8_t address;
  bool operator==(const BoardLocation&) const = default;
};

// True for the devices the board driver serves: every device with the board maker's
// vendor id, and devices with the USB controller chip maker's id (boards still running
// the chip's firmware) whose first interface is vendor-specific. Other products built on
// that chip (storage, HID, ...) are left alone, so a scan never detaches their drivers.
bool IsBoard(libusb_device* device, const libusb_device_descriptor& descriptor);

// Present boards ordered by bus, then address: stable from one call to the next while
// nothing is plugged or unplugged.
std::vector<BoardLocation> ListBoards(libusb_context* context);

// "/dev/bus/usb/BBB/DDD", the usbfs node of the board.
std::string PathOf(const BoardLocation& location);
// Reads a path made by PathOf; false for any other text.
bool ParsePath(const char* path, BoardLocation* location);

}  // namespace quorvix::usb::libusb
