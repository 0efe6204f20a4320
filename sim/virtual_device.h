// What a virtual device offers the simulated driver, and what the driver offers it.
// The driver answers the standard requests (descriptors, alternate setting, address,
// link speed, transfer size, abort) from this interface and queues bulk and interrupt
// IN transfers for the device, which fills them from its own thread as hardware would.
#pragma once
#include <cstdint>
#include <vector>

namespace quorvix::sim {

struct SetupPacket {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
};

// One IN transfer the host has queued on an endpoint, handed to the device to fill.
struct PendingTransfer {
  uint8_t* data = nullptr;  // the host's buffer: fill at most capacity bytes
  uint32_t capacity = 0;
  void* token = nullptr;    // the driver's own reference; hand it back on completion
};

// The simulated driver as a plugged-in device sees it.
class DeviceBus {
 public:
  virtual ~DeviceBus() = default;
  // Takes the oldest queued IN transfer of endpoint, waiting up to ms. False on
  // time-out, and at once when the device has been unplugged.
  virtual bool TakeTransfer(uint8_t endpoint, PendingTransfer* transfer, uint32_t ms) = 0;
  // Completes a taken transfer with bytes of data; ok = false completes it as failed.
  // A transfer aborted while the device held it completes as failed whatever is passed.
  // Hand taken transfers back promptly: an abort of the endpoint, and closing the handle
  // that queued them, wait until the device has returned every transfer it holds.
  virtual void CompleteTransfer(const PendingTransfer& transfer, uint32_t bytes, bool ok) = 0;
};

class VirtualDevice {
 public:
  virtual ~VirtualDevice() = default;
  // Bytes of a standard descriptor: device (type 1), configuration set (2, index),
  // string (3, index, language id; index 0 is the LANGID list), BOS set (15).
  // Empty when the device has none (the request stalls).
  virtual std::vector<uint8_t> Descriptor(uint8_t type, uint8_t index, uint16_t languageId) = 0;
  virtual uint32_t LinkSpeed() = 0;                  // 2 high speed, 4 SuperSpeed
  virtual int AlternateSetting() { return 0; }       // < 0: the request fails
  virtual uint8_t UsbAddress() { return 1; }
  // A control request other than the standard descriptor reads. For IN requests write
  // up to wLength bytes to data and return their number; for OUT requests data holds
  // wLength bytes. A negative result stalls the request (the transfer fails).
  virtual int ControlRequest(const SetupPacket& setup, uint8_t* data) = 0;
  // Called once when the device is plugged in; it may start its stream thread here.
  virtual void Plugged(DeviceBus* bus) = 0;
  // Called when the device is unplugged; the device stops using the bus before it returns.
  virtual void Unplugged() = 0;
  // The host aborted the pipe of this endpoint: what the device had begun to send on it
  // is flushed, as a controller's FIFO is when its pipe is reset.
  virtual void PipeAborted(uint8_t /*endpoint*/) {}
};

}  // namespace quorvix::sim
