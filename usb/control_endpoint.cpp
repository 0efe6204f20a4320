// Control transfers on endpoint 0: the setup fields travel in the record's header and
// the data in its data area, in both directions.
#include <cstring>

#include "usb/transfer_record.h"
#include "usb/usb_endpoint.h"

namespace quorvix::usb {

ControlEndpoint::ControlEndpoint(DriverHandle handle, const EndpointDescriptor* descriptor)
    : UsbEndpoint(handle, descriptor) {
  directMode = 0;
}

ControlEndpoint::ControlEndpoint(DriverHandle handle, const EndpointDescriptor* descriptor,
                                 const SuperSpeedCompanionDescriptor* companion)
    : UsbEndpoint(handle, descriptor, companion) {
  directMode = 0;
}

TransferContext ControlEndpoint::BeginTransfer(uint8_t* buffer, int32_t length,
                                               platform::CompletionRecord* completion) {
  if (deviceHandle == kInvalidHandle || length < 0) return nullptr;
  isIn = direction == 1;
  const uint32_t size = kTransferRecordHeaderSize + static_cast<uint32_t>(length);
  uint8_t* record = AllocateTransferRecord(size);
  if (record == nullptr) return nullptr;
  TransferRecord header{};
  header.requestType =
      static_cast<uint8_t>((direction << 7) | ((requestType & 3) << 5) | (target & 0x1F));
  header.request = request;
  header.value = value;
  header.index = index;
  header.length = static_cast<uint16_t>(length);
  // The driver counts in whole seconds; anything under one second still gets one.
  header.timeoutSeconds = (timeoutMs >= 1 && timeoutMs <= 999) ? 1 : timeoutMs / 1000;
  header.endpointAddress = 0;
  header.dataOffset = kTransferRecordHeaderSize;
  header.dataLength = static_cast<uint32_t>(length);
  StoreRecordHeader(record, header);
  if (length > 0 && buffer != nullptr) {
    std::memcpy(record + kTransferRecordHeaderSize, buffer, length);
  }
  return Issue(kRequestControlTransfer, record, size, record, size, completion, false);
}

}  // namespace quorvix::usb
