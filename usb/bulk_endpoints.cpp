// Bulk and interrupt endpoints: direct mode moves data straight between the device and
// the caller's buffer; buffered mode carries it inside the record.
#include "usb/usb_endpoint.h"

namespace quorvix::usb {

TransferContext BulkEndpoint::BeginTransfer(uint8_t* buffer, int32_t length,
                                            platform::CompletionRecord* completion) {
  return BeginInCurrentMode(buffer, length, completion);
}

TransferContext InterruptEndpoint::BeginTransfer(uint8_t* buffer, int32_t length,
                                                 platform::CompletionRecord* completion) {
  return BeginInCurrentMode(buffer, length, completion);
}

}  // namespace quorvix::usb
