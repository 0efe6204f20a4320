// The synchronous side of an endpoint: waiting for a begun transfer, one transfer with
// its time-out and abort sequence, aborting the pipe and setting the transfer size.
#include <cstdint>

#include "platform/last_error.h"
#include "usb/usb_endpoint.h"

namespace quorvix::usb {

namespace {
constexpr uint32_t kAbortGraceMs = 50;
}

bool UsbEndpoint::WaitForTransfer(platform::CompletionRecord* completion, uint32_t ms) {
  if (lastError == platform::kErrorSuccess) return true;
  if (lastError != platform::kErrorIoPending) return false;
  return WaitForCompletion(deviceHandle, completion, ms) == platform::WaitResult::Signalled;
}

bool UsbEndpoint::Transfer(uint8_t* buffer, int32_t& length, uint8_t* packetInfo) {
  platform::Event event;
  platform::CompletionRecord completion;
  completion.event = &event;

  TransferContext context = BeginTransfer(buffer, length, &completion);
  if (context == nullptr) return false;

  bool waited = false;
  lastError = platform::GetLastError();
  if (lastError == platform::kErrorSuccess) {
    waited = true;
  } else if (lastError == platform::kErrorIoPending) {
    platform::WaitResult result = WaitForCompletion(deviceHandle, &completion, timeoutMs);
    if (result == platform::WaitResult::TimedOut) {
      // Cancel and give the driver a short grace period to hand the transfer back.
      AbortPipe();
      result = WaitForCompletion(deviceHandle, &completion, kAbortGraceMs);
      if (result != platform::WaitResult::Signalled) {
        AbortPipe();
        result = WaitForCompletion(deviceHandle, &completion, platform::kInfinite);
      }
    }
    waited = result == platform::WaitResult::Signalled;
  }
  // The record and buffer belong to the driver until the request completes: never
  // release them under a request that is still in flight.
  if (completion.IsPending()) {
    AbortPipe();
    WaitForCompletion(deviceHandle, &completion, platform::kInfinite);
  }
  const bool finished = FinishTransfer(buffer, length, &completion, context, packetInfo);
  return waited && finished;
}

bool UsbEndpoint::AbortPipe() {
  platform::Event event;
  platform::CompletionRecord completion;
  completion.event = &event;
  uint8_t endpointAddress = address;
  if (!DeviceIoControl(deviceHandle, kRequestAbortPipe, &endpointAddress, 1, nullptr, 0, nullptr,
                       &completion) &&
      platform::GetLastError() == platform::kErrorIoPending) {
    WaitForCompletion(deviceHandle, &completion, platform::kInfinite);
  }
  return true;
}

void UsbEndpoint::SetTransferSize(uint32_t bytes) {
  if (deviceHandle == kInvalidHandle || maxPacketSize == 0) return;
  // Whole packets only; a size too large to round up stays at the last whole packet.
  uint64_t size = (static_cast<uint64_t>(bytes) + maxPacketSize - 1) / maxPacketSize * maxPacketSize;
  if (size > UINT32_MAX) size = UINT32_MAX / maxPacketSize * maxPacketSize;
  SizeRecord record{address, static_cast<uint32_t>(size)};
  uint32_t returned = 0;
  if (!DeviceIoControl(deviceHandle, kRequestSetTransferSize, &record, sizeof record, &record,
                       sizeof record, &returned, nullptr)) {
    lastError = platform::GetLastError();
  }
}

}  // namespace quorvix::usb
