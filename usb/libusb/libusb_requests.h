// The driver requests of the boundary, served for one open libusb device.
#pragma once
#include <cstdint>

#include "platform/completion.h"
#include "usb/libusb/libusb_device.h"

namespace quorvix::usb::libusb {

// Same contract as DriverBackend::IoControl: true when done at once (the completion
// record, if any, is then complete), false with *error 997 when pending, false with
// another *error on failure.
bool ServeRequest(LibusbDevice& device, uint32_t code, void* in, uint32_t inLength, void* out,
                  uint32_t outLength, uint32_t* returned, platform::CompletionRecord* completion,
                  uint32_t* error);

// Waits for a completion record of a request of this device, running libusb's event
// handling on the calling thread meanwhile.
platform::WaitResult WaitForRequest(LibusbDevice& device, platform::CompletionRecord* completion,
                                    uint32_t ms);

}  // namespace quorvix::usb::libusb
