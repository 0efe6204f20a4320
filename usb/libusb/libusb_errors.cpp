/*
 * Translates libusb results into the platform error codes and USB status words of the driver
 * boundary. PlatformError serves synchronous calls and refused submissions, and OutcomeOf serves
 * the status a transfer callback sees.
 */
#include "usb/libusb/libusb_errors.h"

#include "platform/last_error.h"

namespace quorvix::usb::libusb {

uint32_t PlatformError(int libusbError) {
  switch (libusbError) {
    case LIBUSB_SUCCESS: return platform::kErrorSuccess;
    case LIBUSB_ERROR_NO_DEVICE: return platform::kErrorDeviceNotConnected;
    case LIBUSB_ERROR_NOT_FOUND: return platform::kErrorFileNotFound;
    case LIBUSB_ERROR_NO_MEM: return platform::kErrorNotEnoughMemory;
    case LIBUSB_ERROR_INVALID_PARAM: return platform::kErrorInvalidParameter;
    case LIBUSB_ERROR_NOT_SUPPORTED: return platform::kErrorNotSupported;
    case LIBUSB_ERROR_ACCESS: return kErrorAccessDenied;
    case LIBUSB_ERROR_BUSY: return kErrorBusy;
    case LIBUSB_ERROR_TIMEOUT: return kErrorSemTimeout;
    // An interrupted libusb call is reported as an aborted operation.
    case LIBUSB_ERROR_INTERRUPTED: return platform::kErrorOperationAborted;
    default: return platform::kErrorGenFailure;  // I/O error, stall, overflow, other
  }
}

TransferOutcome OutcomeOf(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return {platform::kErrorSuccess, kUsbStatusSuccess};
    // A cancelled transfer, such as one stopped by Abort, reports an aborted operation with the
    // cancelled status word.
    case LIBUSB_TRANSFER_CANCELLED: return {platform::kErrorOperationAborted, kUsbStatusCancelled};
    case LIBUSB_TRANSFER_NO_DEVICE: return {platform::kErrorDeviceNotConnected, kUsbStatusDeviceGone};
    case LIBUSB_TRANSFER_TIMED_OUT: return {kErrorSemTimeout, kUsbStatusTimeout};
    case LIBUSB_TRANSFER_STALL: return {platform::kErrorGenFailure, kUsbStatusStall};
    case LIBUSB_TRANSFER_OVERFLOW: return {platform::kErrorGenFailure, kUsbStatusOverflow};
    case LIBUSB_TRANSFER_ERROR:
    // Any status not listed, LIBUSB_TRANSFER_ERROR included, gets the generic failure pair.
    default: return {platform::kErrorGenFailure, kUsbStatusError};
  }
}

}  // namespace quorvix::usb::libusb
