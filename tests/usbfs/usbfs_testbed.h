// Emulated Linux usbfs for tests: a umockdev testbed whose USB devices are virtual
// devices. libusb in this process sees them as real boards (sysfs entries, a usbfs node
// per device) and its usbfs requests are answered by the device model: control
// requests, bulk and interrupt IN streams, stalls, cancellation and unplug.
//
// The process must run under umockdev's preload (umockdev-wrapper), and the testbed
// must exist before libusb starts, that is before the first use of the driver boundary.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "sim/virtual_device.h"

namespace quorvix::usbfs_test {

struct PlugOptions {
  // usbfs memory the device may hold in submitted transfers; 0 for no limit. A
  // submission beyond it is refused with ENOMEM, as Linux does past usbfs_memory_mb.
  uint64_t memoryBudget = 0;
};

class EmulatedDevice;

class UsbfsTestbed {
 public:
  // The process-wide testbed, created on first call.
  static UsbfsTestbed& Get();
  // Unplugs every device and removes the testbed with its folder.
  static void Shutdown();
  // True when the process runs under umockdev's preload.
  static bool InMockEnvironment();

  // Plugs a device in and sends the add event; libusb learns of it asynchronously, so
  // callers wait until the driver boundary counts it. Returns the device id.
  int Plug(std::shared_ptr<sim::VirtualDevice> device, const PlugOptions& options = {});
  // Unplugs: pending transfers end with ENODEV, later requests fail with ENODEV and the
  // remove event is sent.
  void Unplug(int id);
  void UnplugAll();
  // The usbfs node of a plugged device, "/dev/bus/usb/BBB/DDD".
  std::string DevicePath(int id) const;
  // Bulk or interrupt IN transfers of the device now submitted and not yet reaped.
  uint32_t SubmittedInTransfers(int id) const;
  // Largest usbfs memory the device held at once since it was plugged.
  uint64_t PeakMemory(int id) const;

  ~UsbfsTestbed();

 private:
  UsbfsTestbed();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvix::usbfs_test
