// Construction of endpoints from their descriptors, the plain direct and buffered
// transfers, and the finish that every endpoint class shares.
#include "usb/usb_endpoint.h"

#include <algorithm>
#include <cstring>

#include "platform/last_error.h"
#include "usb/transfer_record.h"

namespace quorvix::usb {

// Passes no companion descriptor, so no burst or mult factor enters the packet size.
UsbEndpoint::UsbEndpoint(DriverHandle handle, const EndpointDescriptor* descriptor)
    : UsbEndpoint(handle, descriptor, nullptr) {}

// maxPacketSize is transactions per microframe times the 11-bit size, then times bursts and, for
// isochronous endpoints, the companion's mult. Example: wMaxPacketSize 0x1400 gives 3 transactions
// of 1024 bytes, 3072; with bMaxBurst 15 that becomes 49152.
UsbEndpoint::UsbEndpoint(DriverHandle handle, const EndpointDescriptor* descriptor,
                         const SuperSpeedCompanionDescriptor* companion)
    : deviceHandle(handle) {
  if (descriptor == nullptr) return;  // the device's own control endpoint: the owner fills it in
  descriptorLength = descriptor->bLength;
  descriptorType = descriptor->bDescriptorType;
  address = descriptor->bEndpointAddress;
  attributes = descriptor->bmAttributes;
  interval = descriptor->bInterval;
  // FinishTransfer copies buffered data out only for IN endpoints.
  isIn = (address & 0x80) != 0;
  const uint16_t wMaxPacketSize = descriptor->wMaxPacketSize;
  transactionsPerMicroframe = static_cast<int16_t>(1 + ((wMaxPacketSize >> 11) & 3));
  // Computed wide; the field keeps the low 16 bits, as its width allows.
  uint32_t effective = static_cast<uint32_t>(transactionsPerMicroframe) * (wMaxPacketSize & 0x7FF);
  if (companion != nullptr) {
    companionLength = companion->bLength;
    companionType = companion->bDescriptorType;
    maxBurst = companion->bMaxBurst;
    companionAttributes = companion->bmAttributes;
    bytesPerInterval = static_cast<int16_t>(companion->wBytesPerInterval);
    effective *= maxBurst + 1u;
    if ((attributes & 3) == 1) effective *= (companionAttributes & 3) + 1u;
  }
  maxPacketSize = static_cast<uint16_t>(effective);
}

// lastError comes from GetLastError, not from the call's return value, so 997 marks a pending
// transfer. The record is returned as the context whether or not the request succeeded;
// FinishTransfer later reads and releases it.
TransferContext UsbEndpoint::Issue(uint32_t code, uint8_t* record, uint32_t recordSize, void* out,
                                   uint32_t outLength, platform::CompletionRecord* completion,
                                   bool takeStatus) {
  DeviceIoControl(deviceHandle, code, record, recordSize, out, outLength, nullptr, completion);
  lastError = platform::GetLastError();
  if (takeStatus) {
    // While the request is pending the driver may write the status words from another
    // thread; they stood at 0 when it was issued.
    if (lastError == platform::kErrorIoPending) {
      usbStatus = 0;
      driverStatus = 0;
    } else {
      // Done or failed at once: the driver's status words already sit in the header.
      const TransferRecord header = LoadRecordHeader(record);
      usbStatus = header.usbStatus;
      driverStatus = header.driverStatus;
    }
  }
  return record;
}

// The header-only record fits a 40-byte pool slot, and the driver gets the caller's buffer itself
// as its output buffer.
TransferContext UsbEndpoint::BeginDirectTransfer(uint8_t* buffer, int32_t length,
                                                 platform::CompletionRecord* completion) {
  if (deviceHandle == kInvalidHandle || length < 0) return nullptr;
  uint8_t* record = AllocateTransferRecord(kTransferRecordHeaderSize);
  if (record == nullptr) return nullptr;
  TransferRecord header{};
  header.endpointAddress = address;
  StoreRecordHeader(record, header);
  return Issue(kRequestDirectTransfer, record, kTransferRecordHeaderSize, buffer,
               static_cast<uint32_t>(length), completion, true);
}

// Data travels inside the record after the header, and the same record is both input and output.
// Example: 512 bytes make a 550-byte record, too large for a pool slot, so it comes from the heap.
TransferContext UsbEndpoint::BeginBufferedTransfer(uint8_t* buffer, int32_t length,
                                                   platform::CompletionRecord* completion) {
  if (deviceHandle == kInvalidHandle || length < 0) return nullptr;
  const uint32_t size = kTransferRecordHeaderSize + static_cast<uint32_t>(length);
  uint8_t* record = AllocateTransferRecord(size);
  if (record == nullptr) return nullptr;
  TransferRecord header{};
  header.endpointAddress = address;
  header.dataOffset = kTransferRecordHeaderSize;
  header.dataLength = static_cast<uint32_t>(length);
  StoreRecordHeader(record, header);
  if (length > 0) std::memcpy(record + kTransferRecordHeaderSize, buffer, length);
  return Issue(kRequestBufferedTransfer, record, size, record, size, completion, true);
}

// directMode 1 picks the direct path; any other value picks the buffered one.
TransferContext UsbEndpoint::BeginInCurrentMode(uint8_t* buffer, int32_t length,
                                                platform::CompletionRecord* completion) {
  if (deviceHandle == kInvalidHandle) return nullptr;
  return directMode == 1 ? BeginDirectTransfer(buffer, length, completion)
                         : BeginBufferedTransfer(buffer, length, completion);
}

// Turns the completion's byte count into data bytes, copies buffered IN data and any packet table
// out, then releases the record, so context must not be used again. True only when the completion
// succeeded and both status words are zero.
bool UsbEndpoint::FinishTransfer(uint8_t* buffer, int32_t& length,
                                 platform::CompletionRecord* completion, TransferContext context,
                                 uint8_t* packetInfo) {
  if (context == nullptr || completion == nullptr) return false;
  const TransferRecord header = LoadRecordHeader(context);
  uint32_t bytes = 0;
  const bool ok = platform::GetCompletionResult(*completion, &bytes);
  // The count includes everything up to the data area; a count that does not even
  // reach it carries no data.
  uint32_t dataBytes = bytes > header.dataOffset ? bytes - header.dataOffset : 0;
  // A record with a data area never yields more than that area holds.
  const uint32_t dataLength = header.dataLength;
  // Example: offset 38 and length 512 with 600 bytes reported gives 562, cut to 512; a direct
  // record has offset 0, so its count is taken whole.
  if (header.dataOffset != 0) dataBytes = std::min(dataBytes, dataLength);
  length = static_cast<int32_t>(dataBytes);
  bytesTransferred = dataBytes;
  usbStatus = header.usbStatus;
  driverStatus = header.driverStatus;
  // Direct data already landed in the caller's buffer; only buffered IN data is copied out.
  if (isIn && directMode == 0 && dataBytes > 0 && buffer != nullptr) {
    std::memcpy(buffer, context + header.dataOffset, dataBytes);
  }
  if (packetInfo != nullptr && dataBytes > 0 && header.packetTableLength > 0) {
    std::memset(packetInfo, 0, header.packetTableLength);
    std::memcpy(packetInfo, context + header.packetTableOffset, header.packetTableLength);
  }
  ReleaseTransferRecord(context);
  return ok && usbStatus == 0 && driverStatus == 0;
}

}  // namespace quorvix::usb
