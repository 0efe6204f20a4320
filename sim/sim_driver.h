// The simulated driver: hosts virtual devices in-process and serves the board-driver
// requests for them through the library's driver hook.
#pragma once
#include <memory>

#include "sim/virtual_device.h"

namespace quorvix::sim {

// Plugs a device in and returns its id. Devices appear in the device index order in
// the order they were attached (after any real boards).
int AttachDevice(std::shared_ptr<VirtualDevice> device);
// Unplugs a device: its pending transfers fail, later requests on its open handles
// fail cleanly, and it no longer counts in enumeration.
void DetachDevice(int id);
// Arms the unplug of a plugged-in device after its next `requests` driver requests;
// false when no device has that id.
bool UnplugDeviceAfter(int id, uint32_t requests);
// Unplugs every device.
void DetachAll();

}  // namespace quorvix::sim
