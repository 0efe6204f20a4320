#include "usb/libusb/libusb_device.h"

#include <sys/time.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

#include "usb/libusb/driver_notice.h"
#include "usb/libusb/libusb_errors.h"
#include "usb/libusb/usbfs_memory_notice.h"

namespace quorvix::usb::libusb {

namespace {

constexpr int kInterface = 0;
// Upper bound of one round of event handling while draining cancelled transfers: a
// completion handled by another thread just before this one starts waiting is noticed
// no later than this.
constexpr uint32_t kDrainSliceMs = 10;

size_t EndpointSlot(uint8_t endpoint) {
  return (endpoint & 0x0F) | ((endpoint & LIBUSB_ENDPOINT_IN) ? 16 : 0);
}

void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  auto* slot = static_cast<InFlightTransfer*>(transfer->user_data);
  slot->device->Finished(slot);
}

}  // namespace

void HandleEvents(libusb_context* context, uint32_t ms, int* completed) {
  timeval tv{};  // field types differ between systems (long on Windows)
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  const int r = libusb_handle_events_timeout_completed(context, &tv, completed);
  if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_INTERRUPTED && r != LIBUSB_ERROR_TIMEOUT) {
    // Event handling itself failed: do not spin on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::unique_ptr<LibusbDevice> LibusbDevice::Open(libusb_context* context, libusb_device* device,
                                                 uint32_t* error) {
  libusb_device_handle* handle = nullptr;
  int r = libusb_open(device, &handle);
  if (r != LIBUSB_SUCCESS) {
    // On Windows a device opens only through the driver bound to it; without WinUSB (or
    // libusbK) libusb answers not-supported, and the user is told how to bind one.
    if (kWindows && r == LIBUSB_ERROR_NOT_SUPPORTED) {
      WriteDriverNotice(libusb_get_bus_number(device), libusb_get_device_address(device));
    }
    *error = PlatformError(r);
    return nullptr;
  }
  std::unique_ptr<LibusbDevice> opened(new LibusbDevice(context, handle));
  opened->address_ = libusb_get_device_address(device);
  opened->speed_ = libusb_get_device_speed(device);
  opened->LearnEndpoints(device);

  // Windows has no kernel driver to detach: the board is bound to WinUSB or not open.
  if (!kWindows && libusb_kernel_driver_active(handle, kInterface) == 1) {
    r = libusb_detach_kernel_driver(handle, kInterface);
    if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_NOT_FOUND) {
      *error = PlatformError(r);
      return nullptr;
    }
    opened->kernelDriverDetached_ = (r == LIBUSB_SUCCESS);
  }
  r = libusb_claim_interface(handle, kInterface);
  if (r != LIBUSB_SUCCESS) {
    *error = PlatformError(r);
    return nullptr;
  }
  return opened;
}

LibusbDevice::LibusbDevice(libusb_context* context, libusb_device_handle* handle)
    : context_(context), handle_(handle) {
  endpointTypes_.fill(kNoSuchEndpoint);
  // Room for the capture circle and a few more, so that growing the pool does not
  // reallocate these vectors in the usual case.
  slots_.reserve(80);
  free_.reserve(80);
}

LibusbDevice::~LibusbDevice() {
  CancelAndDrain(0, true);
  // Harmless when the interface was never claimed or the device is gone.
  libusb_release_interface(handle_, kInterface);
  if (kernelDriverDetached_) libusb_attach_kernel_driver(handle_, kInterface);
  libusb_close(handle_);
  for (auto& slot : slots_) libusb_free_transfer(slot->transfer);
}

void LibusbDevice::LearnEndpoints(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
      libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
    return;
  }
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    for (int a = 0; a < interface.num_altsetting; ++a) {
      const libusb_interface_descriptor& setting = interface.altsetting[a];
      if (setting.bInterfaceNumber != kInterface) continue;
      for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        endpointTypes_[EndpointSlot(endpoint.bEndpointAddress)] =
            static_cast<int8_t>(endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK);
      }
    }
  }
  libusb_free_config_descriptor(config);
}

int LibusbDevice::EndpointType(uint8_t endpoint) const {
  if ((endpoint & 0x70) != 0 || (endpoint & 0x0F) == 0) return kNoSuchEndpoint;
  return endpointTypes_[EndpointSlot(endpoint)];
}

InFlightTransfer* LibusbDevice::TakeSlot() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!free_.empty()) {
    InFlightTransfer* slot = free_.back();
    free_.pop_back();
    return slot;
  }
  auto slot = std::make_unique<InFlightTransfer>();
  slot->transfer = libusb_alloc_transfer(0);
  if (slot->transfer == nullptr) return nullptr;
  slot->device = this;
  slots_.push_back(std::move(slot));
  free_.reserve(slots_.size());  // returning every slot never allocates
  return slots_.back().get();
}

int LibusbDevice::Submit(const TransferRequest& request) {
  const int type = EndpointType(request.endpoint);
  if (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
    return type == kNoSuchEndpoint ? LIBUSB_ERROR_INVALID_PARAM : LIBUSB_ERROR_NOT_SUPPORTED;
  }
  if (request.length > static_cast<uint32_t>(INT32_MAX)) return LIBUSB_ERROR_INVALID_PARAM;
  InFlightTransfer* slot = TakeSlot();
  if (slot == nullptr) return LIBUSB_ERROR_NO_MEM;
  // No time-out of libusb's own: the caller bounds its waits and aborts the endpoint.
  if (type == LIBUSB_TRANSFER_TYPE_BULK) {
    libusb_fill_bulk_transfer(slot->transfer, handle_, request.endpoint, request.data,
                              static_cast<int>(request.length), OnTransferDone, slot, 0);
  } else {
    libusb_fill_interrupt_transfer(slot->transfer, handle_, request.endpoint, request.data,
                                   static_cast<int>(request.length), OnTransferDone, slot, 0);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->completion = request.completion;
    slot->record = request.record;
    slot->byteOffset = request.byteOffset;
    slot->endpoint = request.endpoint;
    slot->completed = 0;
    slot->inFlight = true;
  }
  const int r = libusb_submit_transfer(slot->transfer);
  if (r != LIBUSB_SUCCESS) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->inFlight = false;
    slot->completion = nullptr;
    free_.push_back(slot);
  }
  return r;
}

void LibusbDevice::Finished(InFlightTransfer* slot) {
  libusb_transfer* transfer = slot->transfer;
  const TransferOutcome outcome = OutcomeOf(transfer->status);
  const uint32_t data = transfer->actual_length > 0 ? static_cast<uint32_t>(transfer->actual_length) : 0;
  if (slot->record != nullptr) StoreStatusWords(slot->record, outcome.error, outcome.usbStatus);
  // The record completes before the slot is given back, so that Abort returns only
  // after every cancelled record has its outcome.
  slot->completion->Complete(outcome.error, data == 0 ? 0 : data + slot->byteOffset);
  std::lock_guard<std::mutex> lock(mutex_);
  slot->completion = nullptr;
  slot->record = nullptr;
  slot->completed = 1;
  slot->inFlight = false;
  free_.push_back(slot);
}

int* LibusbDevice::CompletedFlagFor(const platform::CompletionRecord* completion) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : slots_) {
    if (slot->inFlight && slot->completion == completion) return &slot->completed;
  }
  return nullptr;
}

bool LibusbDevice::AnyInFlight(uint8_t endpoint, bool all) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& slot : slots_) {
    if (slot->inFlight && (all || slot->endpoint == endpoint)) return true;
  }
  return false;
}

void LibusbDevice::CancelAndDrain(uint8_t endpoint, bool all) {
  std::vector<libusb_transfer*> toCancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& slot : slots_) {
      if (slot->inFlight && (all || slot->endpoint == endpoint)) toCancel.push_back(slot->transfer);
    }
  }
  // Outside our lock: libusb takes its own transfer locks here. A transfer that has
  // finished meanwhile answers "not found", which is fine.
  for (libusb_transfer* transfer : toCancel) libusb_cancel_transfer(transfer);
  while (AnyInFlight(endpoint, all)) HandleEvents(context_, kDrainSliceMs, nullptr);
}

void LibusbDevice::NoteSubmissionRefusedForMemory() {
  // The notice names a Linux setting; WinUSB has no such limit to raise.
  if (!kWindows && memoryNoticeDue_.exchange(false)) WriteUsbfsMemoryNotice();
}

void LibusbDevice::Abort(uint8_t endpoint) { CancelAndDrain(endpoint, false); }

}  // namespace quorvix::usb::libusb
