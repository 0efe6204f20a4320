// The driver requests of a simulated device: device queries answered by the driver
// itself, control transfers on endpoint 0 (standard descriptor reads from the device's
// descriptor set, everything else through the device's control handler), transfer
// size, abort and the queued IN transfers.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/last_error.h"
#include "sim/driver_device.h"
#include "sim/sim_driver.h"
#include "usb/driver_requests.h"

namespace quorvix::sim {

namespace {

using usb::TransferRecord;

// Error returned for request codes that IoControl does not handle.
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kSimDriverVersion = 0x00010000;   // 1.0
constexpr uint32_t kSimDriverVersion2 = 0x00000001;
constexpr char kSimDriverText1[] = "Quorvix simulated board driver";
constexpr char kSimDriverText2[] = "virtual boards hosted in-process";
// bRequest of the standard descriptor read, which ControlTransfer answers from the device's
// descriptor set.
constexpr uint8_t kGetDescriptor = 6;
// bmRequestType of a standard device-to-host request addressed to the device; requests to other
// recipients or of other types go to the control handler.
constexpr uint8_t kStandardDeviceIn = 0x80;

// Copies a fixed-size answer. If the out buffer is shorter than size, the request fails and
// nothing is written.
int Answer(const void* value, uint32_t size, void* out, uint32_t outLength, uint32_t* returned,
           uint32_t* error) {
  if (out == nullptr || outLength < size) {
    *error = platform::kErrorInvalidParameter;
    return 0;
  }
  std::memcpy(out, value, size);
  *returned = size;
  return 1;
}

// Fills the whole out buffer and reports all of it as returned. The text is cut to outLength - 1
// bytes so a zero always ends it: an 8-byte buffer gets 7 characters and a zero.
int AnswerText(const char* text, void* out, uint32_t outLength, uint32_t* returned,
               uint32_t* error) {
  if (out == nullptr || outLength == 0) {
    *error = platform::kErrorInvalidParameter;
    return 0;
  }
  std::memset(out, 0, outLength);
  std::memcpy(out, text, std::min<size_t>(std::strlen(text), outLength - 1));
  *returned = outLength;
  return 1;
}


}  // namespace

int SimDevice::ControlTransfer(void* in, uint32_t inLength, void* out, uint32_t outLength,
                               uint32_t* returned, QvxDrvCompletion* completion,
                               uint32_t* error) {
  // in and out each hold a record header followed by the data area, and out may be the same buffer
  // as in.
  if (in == nullptr || out == nullptr || inLength < usb::kTransferRecordHeaderSize) {
    *error = platform::kErrorInvalidParameter;
    return 0;
  }
  const TransferRecord header = usb::LoadRecordHeader(in);
  // Both buffers must hold the header plus wLength bytes, whatever the direction of the request.
  const uint32_t size = usb::kTransferRecordHeaderSize + header.length;
  if (inLength < size || outLength < size) {
    *error = platform::kErrorInvalidParameter;
    return 0;
  }
  auto* result = static_cast<uint8_t*>(out);
  uint8_t* data = result + usb::kTransferRecordHeaderSize;
  // For host-to-device requests the payload is copied into out's data area, where the handler
  // reads it; with one shared buffer it is already there.
  if (out != in && (header.requestType & 0x80) == 0) {
    std::memcpy(data, static_cast<uint8_t*>(in) + usb::kTransferRecordHeaderSize, header.length);
  }
  const SetupPacket setup{header.requestType, header.request, header.value, header.index,
                          header.length};

  int bytes = -1;
  // Answered from the descriptor set, with the high byte of wValue as type and the low byte as
  // index. An empty result leaves bytes at -1, which fails as a stall.
  if (setup.bmRequestType == kStandardDeviceIn && setup.bRequest == kGetDescriptor) {
    const std::vector<uint8_t> descriptor = device_->Descriptor(
        static_cast<uint8_t>(setup.wValue >> 8), static_cast<uint8_t>(setup.wValue), setup.wIndex);
    if (!descriptor.empty()) {
      // Truncated to what the host asked for: an 18-byte descriptor read with wLength 8 returns 8
      // bytes.
      bytes = static_cast<int>(std::min<size_t>(descriptor.size(), setup.wLength));
      std::memcpy(data, descriptor.data(), bytes);
    }
  } else {
    bytes = device_->ControlRequest(setup, data);
    if (bytes >= 0) {
      // An OUT request moves all its bytes; an IN request no more than were asked for.
      bytes = (setup.bmRequestType & 0x80) ? std::min<int>(bytes, setup.wLength) : setup.wLength;
    }
  }
  // If the device was unplugged during the request, any result becomes a no-device failure.
  if (unplugged_.load()) bytes = -2;

  // A failure writes status words into out and returns 0 without calling the completion; only
  // success completes it.
  if (bytes < 0) {
    usb::StoreStatusWords(result, kDriverStatusFailed, bytes == -2 ? kUsbStatusNoDevice : kUsbStatusStall);
    *error = bytes == -2 ? platform::kErrorDeviceNotConnected : platform::kErrorGenFailure;
    return 0;
  }
  usb::StoreStatusWords(result, 0, 0);
  *returned = usb::kTransferRecordHeaderSize + static_cast<uint32_t>(bytes);
  if (completion != nullptr) qvxdrv_complete(completion, platform::kErrorSuccess, *returned);
  return 1;
}

int SimDevice::SetTransferSize(void* in, uint32_t inLength, void* out, uint32_t outLength,
                               uint32_t* returned, uint32_t* error) {
  // Only in is checked here; Answer checks out when it echoes the record back.
  if (in == nullptr || inLength < sizeof(usb::SizeRecord)) {
    *error = platform::kErrorInvalidParameter;
    return 0;
  }
  usb::SizeRecord record;
  std::memcpy(&record, in, sizeof record);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sizes are stored by queue index, so the IN and OUT endpoints of one number are kept apart.
    transferSize_[QueueIndex(record.endpointAddress)] = record.size;
  }
  return Answer(&record, sizeof record, out, outLength, returned, error);
}

int SimDevice::IoControl(const void* owner, uint32_t code, void* in, uint32_t inLength, void* out,
                         uint32_t outLength, uint32_t* returned, QvxDrvCompletion* completion,
                         uint32_t* error) {
  *returned = 0;
  // Counts requests down for UnplugAfter. The loop retries while another thread changes the
  // counter, and 0 is never decremented. After UnplugAfter(3), the third request reads 1 and
  // triggers the detach before the unplugged check below.
  uint32_t countdown = unplugAfter_.load();
  while (countdown != 0 && !unplugAfter_.compare_exchange_weak(countdown, countdown - 1)) {
  }
  if (countdown == 1) DetachDevice(id_);
  const bool transfer = code == usb::kRequestControlTransfer ||
                        code == usb::kRequestBufferedTransfer || code == usb::kRequestDirectTransfer;
  if (unplugged_.load()) {
    // A transfer request also gets the no-device status in its record, provided in is large enough
    // to hold the header.
    if (transfer && in != nullptr && inLength >= usb::kTransferRecordHeaderSize) {
      usb::StoreStatusWords(static_cast<uint8_t*>(in), kDriverStatusFailed, kUsbStatusNoDevice);
    }
    *error = platform::kErrorDeviceNotConnected;
    return 0;
  }

  int result = 0;
  switch (code) {
    // Transfer and abort requests return directly, since they finish or queue their own
    // completion.
    case usb::kRequestControlTransfer:
      return ControlTransfer(in, inLength, out, outLength, returned, completion, error);
    case usb::kRequestBufferedTransfer:
      return QueueTransfer(owner, false, in, inLength, out, outLength, completion, error);
    case usb::kRequestDirectTransfer:
      return QueueTransfer(owner, true, in, inLength, out, outLength, completion, error);
    case usb::kRequestAbortPipe:
      // The input of this request is the endpoint address byte.
      if (in == nullptr || inLength < 1) {
        *error = platform::kErrorInvalidParameter;
        return 0;
      }
      return Abort(*static_cast<uint8_t*>(in), completion, error);
    case usb::kRequestSetTransferSize:
      result = SetTransferSize(in, inLength, out, outLength, returned, error);
      break;
    case usb::kRequestDriverVersion:
      result = Answer(&kSimDriverVersion, 4, out, outLength, returned, error);
      break;
    case usb::kRequestDriverVersion2:
      result = Answer(&kSimDriverVersion2, 4, out, outLength, returned, error);
      break;
    case usb::kRequestDriverText1:
      result = AnswerText(kSimDriverText1, out, outLength, returned, error);
      break;
    case usb::kRequestDriverText2:
      result = AnswerText(kSimDriverText2, out, outLength, returned, error);
      break;
    case usb::kRequestLinkSpeed: {
      const uint32_t speed = device_->LinkSpeed();
      result = Answer(&speed, 4, out, outLength, returned, error);
      break;
    }
    case usb::kRequestAlternateSetting: {
      const int setting = device_->AlternateSetting();
      // A setting that does not fit in one byte fails.
      if (setting < 0 || setting > 0xFF) {
        *error = platform::kErrorGenFailure;
        return 0;
      }
      const uint8_t value = static_cast<uint8_t>(setting);
      result = Answer(&value, 1, out, outLength, returned, error);
      break;
    }
    case usb::kRequestUsbAddress: {
      const uint8_t address = device_->UsbAddress();
      result = Answer(&address, 1, out, outLength, returned, error);
      break;
    }
    // Unknown codes fail with kErrorInvalidFunction, and no completion is called.
    default:
      *error = kErrorInvalidFunction;
      return 0;
  }
  // The driver's own queries finish at once, also when issued overlapped.
  if (result != 0 && completion != nullptr) {
    qvxdrv_complete(completion, platform::kErrorSuccess, *returned);
  }
  return result;
}

}  // namespace quorvix::sim
