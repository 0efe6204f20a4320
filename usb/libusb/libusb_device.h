// One open board behind libusb: the claimed handle, what its endpoints are, and the
// asynchronous transfers in flight on it. Completions arrive through libusb's event
// handling, which runs on whichever thread waits (no thread of our own).
#pragma once
#include <libusb.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/completion.h"
#include "usb/driver_requests.h"

namespace quorvix::usb::libusb {

class LibusbDevice;

// One libusb transfer object, reused from request to request so that the capture loop
// allocates nothing once the first round of transfers is under way.
struct InFlightTransfer {
  libusb_transfer* transfer = nullptr;
  LibusbDevice* device = nullptr;
  platform::CompletionRecord* completion = nullptr;
  uint8_t* record = nullptr;  // the TransferRecord that receives the status words; may be nullptr
  uint32_t byteOffset = 0;           // added to the data bytes in the reported count
  uint8_t endpoint = 0;
  bool inFlight = false;
  int completed = 0;  // libusb's "completed" flag for threads waiting on this transfer
};

// A transfer to start on an endpoint other than 0.
struct TransferRequest {
  uint8_t endpoint;
  uint8_t* data;
  uint32_t length;
  uint8_t* record;  // the request's TransferRecord
  uint32_t byteOffset;
  platform::CompletionRecord* completion;
};

inline constexpr int kNoSuchEndpoint = -1;

class LibusbDevice {
 public:
  // Opens the device and claims interface 0 (detaching a bound kernel driver first).
  // nullptr with *error set when that fails.
  static std::unique_ptr<LibusbDevice> Open(libusb_context* context, libusb_device* device,
                                            uint32_t* error);
  // Cancels what is still in flight, waits for libusb to give it back, releases the
  // interface and closes the handle.
  ~LibusbDevice();
  LibusbDevice(const LibusbDevice&) = delete;
  LibusbDevice& operator=(const LibusbDevice&) = delete;

  libusb_device_handle* handle() const { return handle_; }
  libusb_context* context() const { return context_; }
  uint8_t usbAddress() const { return address_; }
  int speed() const { return speed_; }

  // LIBUSB_TRANSFER_TYPE_* of the endpoint in the device's configuration, or
  // kNoSuchEndpoint.
  int EndpointType(uint8_t endpoint) const;

  // Starts an asynchronous bulk or interrupt transfer; its completion record is
  // completed from libusb's callback. Returns a LIBUSB_ERROR_* code or 0 (lengths above
  // what libusb takes, 2 GiB, are refused as invalid).
  int Submit(const TransferRequest& request);
  // Cancels every transfer in flight on endpoint and returns once libusb has handed
  // all of them back (each completed as failed unless it finished first).
  void Abort(uint8_t endpoint);
  // The completed flag of the transfer serving completion, or nullptr.
  int* CompletedFlagFor(const platform::CompletionRecord* completion);

  // Writes the usbfs-memory notice for the first refusal after an accepted submission,
  // so that one failed start of a capture gives one line, not one per transfer.
  void NoteSubmissionRefusedForMemory();
  void NoteSubmissionAccepted() {
    if (!memoryNoticeDue_.load(std::memory_order_relaxed)) {
      memoryNoticeDue_.store(true, std::memory_order_relaxed);
    }
  }

  // Called by the transfer callback.
  void Finished(InFlightTransfer* slot);

 private:
  LibusbDevice(libusb_context* context, libusb_device_handle* handle);
  void LearnEndpoints(libusb_device* device);
  InFlightTransfer* TakeSlot();
  // Cancels and drains transfers of endpoint, or of every endpoint when all is set.
  void CancelAndDrain(uint8_t endpoint, bool all);
  bool AnyInFlight(uint8_t endpoint, bool all);

  libusb_context* context_;
  libusb_device_handle* handle_;
  uint8_t address_ = 0;
  int speed_ = LIBUSB_SPEED_UNKNOWN;
  bool kernelDriverDetached_ = false;
  std::atomic<bool> memoryNoticeDue_{true};
  // Indexed by endpoint number plus 16 for IN endpoints.
  std::array<int8_t, 32> endpointTypes_{};

  std::mutex mutex_;  // guards the slots' inFlight/completion and the free list
  std::vector<std::unique_ptr<InFlightTransfer>> slots_;
  std::vector<InFlightTransfer*> free_;
};

// Runs libusb's event handling on this thread for at most ms, returning earlier when
// *completed becomes non-zero (completed may be nullptr).
void HandleEvents(libusb_context* context, uint32_t ms, int* completed);

}  // namespace quorvix::usb::libusb
