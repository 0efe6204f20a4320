// Endpoint objects: one request format (TransferRecord) over the driver boundary.
// Slot order of the virtual operations: BeginDirectTransfer, BeginBufferedTransfer,
// BeginTransfer, FinishTransfer.
#pragma once
#include <cstdint>

#include "platform/completion.h"
#include "usb/driver.h"
#include "usb/driver_requests.h"
#include "usb/usb_descriptors.h"

namespace quorvix::usb {

// The transfer context of a begun transfer: the TransferRecord it was issued with.
using TransferContext = uint8_t*;

class UsbEndpoint {
 public:
  UsbEndpoint(DriverHandle handle, const EndpointDescriptor* descriptor);
  UsbEndpoint(DriverHandle handle, const EndpointDescriptor* descriptor,
              const SuperSpeedCompanionDescriptor* companion);

  virtual TransferContext BeginDirectTransfer(uint8_t* buffer, int32_t length,
                                              platform::CompletionRecord* completion);
  virtual TransferContext BeginBufferedTransfer(uint8_t* buffer, int32_t length,
                                                platform::CompletionRecord* completion);
  virtual TransferContext BeginTransfer(uint8_t* buffer, int32_t length,
                                        platform::CompletionRecord* completion) = 0;
  virtual bool FinishTransfer(uint8_t* buffer, int32_t& length,
                              platform::CompletionRecord* completion, TransferContext context,
                              uint8_t* packetInfo = nullptr);
  // Declared after the four transfer operations so that their slots stay 0 to 3.
  virtual ~UsbEndpoint() = default;

  bool WaitForTransfer(platform::CompletionRecord* completion, uint32_t ms);
  bool Transfer(uint8_t* buffer, int32_t& length, uint8_t* packetInfo = nullptr);
  bool AbortPipe();
  void SetTransferSize(uint32_t bytes);

  DriverHandle deviceHandle;
  uint8_t descriptorLength = 0;
  uint8_t descriptorType = 0;
  uint8_t address = 0;
  uint8_t attributes = 0;
  uint16_t maxPacketSize = 0;
  int16_t transactionsPerMicroframe = 0;
  uint8_t interval = 0;
  uint8_t companionLength = 0;
  uint8_t companionType = 0;
  uint8_t maxBurst = 0;
  uint8_t companionAttributes = 0;
  int16_t bytesPerInterval = 0;
  uint32_t timeoutMs = 10000;
  uint32_t usbStatus = 0;
  uint32_t driverStatus = 0;
  uint32_t bytesTransferred = 0;
  uint32_t lastError = 0;
  bool isIn = false;
  uint32_t directMode = 1;

 protected:
  // BeginTransfer of the data endpoints: the direct or buffered transfer, by directMode.
  TransferContext BeginInCurrentMode(uint8_t* buffer, int32_t length,
                                     platform::CompletionRecord* completion);
  // Issues an overlapped transfer request with record as its context and takes over
  // lastError and, for the non-control endpoints, the record's status words.
  TransferContext Issue(uint32_t code, uint8_t* record, uint32_t recordSize, void* out,
                        uint32_t outLength, platform::CompletionRecord* completion,
                        bool takeStatus);
};

class ControlEndpoint final : public UsbEndpoint {
 public:
  ControlEndpoint(DriverHandle handle, const EndpointDescriptor* descriptor);
  ControlEndpoint(DriverHandle handle, const EndpointDescriptor* descriptor,
                  const SuperSpeedCompanionDescriptor* companion);
  TransferContext BeginTransfer(uint8_t* buffer, int32_t length,
                                platform::CompletionRecord* completion) override;

  uint32_t target = 0;       // recipient; 0 = device
  uint32_t requestType = 2;  // 2 = vendor
  uint32_t direction = 0;    // 0 = host to device, 1 = device to host
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
};

class BulkEndpoint final : public UsbEndpoint {
 public:
  using UsbEndpoint::UsbEndpoint;
  TransferContext BeginTransfer(uint8_t* buffer, int32_t length,
                                platform::CompletionRecord* completion) override;
};

class InterruptEndpoint final : public UsbEndpoint {
 public:
  using UsbEndpoint::UsbEndpoint;
  TransferContext BeginTransfer(uint8_t* buffer, int32_t length,
                                platform::CompletionRecord* completion) override;
};

class IsocEndpoint final : public UsbEndpoint {
 public:
  using UsbEndpoint::UsbEndpoint;
  TransferContext BeginDirectTransfer(uint8_t* buffer, int32_t length,
                                      platform::CompletionRecord* completion) override;
  TransferContext BeginBufferedTransfer(uint8_t* buffer, int32_t length,
                                        platform::CompletionRecord* completion) override;
  TransferContext BeginTransfer(uint8_t* buffer, int32_t length,
                                platform::CompletionRecord* completion) override;
};

}  // namespace quorvix::usb
