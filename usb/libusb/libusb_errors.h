// How libusb outcomes appear at the driver boundary: platform error codes for the
// last error and completion records, and the two status words of a transfer record.
#pragma once
#include <cstdint>

#include <libusb.h>

namespace quorvix::usb::libusb {

// Platform error codes this backend reports besides those of platform/last_error.h.
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorSemTimeout = 121;
inline constexpr uint32_t kErrorBusy = 170;

// USB status word of a failed transfer (0 = success).
enum UsbStatus : uint32_t {
  kUsbStatusSuccess = 0,
  kUsbStatusError = 0xC0000001,
  kUsbStatusStall = 0xC0000004,
  kUsbStatusTimeout = 0xC0006000,
  kUsbStatusCancelled = 0xC0010000,
  kUsbStatusDeviceGone = 0xC0007000,
  kUsbStatusOverflow = 0xC000000C,
};

// Platform error code of a libusb error result (LIBUSB_SUCCESS gives 0).
uint32_t PlatformError(int libusbError);

// Outcome of a finished asynchronous transfer.
struct TransferOutcome {
  uint32_t error;      // platform error code; 0 = success
  uint32_t usbStatus;  // 0 on success
};
TransferOutcome OutcomeOf(libusb_transfer_status status);

}  // namespace quorvix::usb::libusb
