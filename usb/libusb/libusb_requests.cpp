/*
 * Serves the boundary's request codes for one open board. ServeRequest sends each code to a
 * handler that checks the caller's buffers, then either answers at once from stored device facts,
 * runs a blocking control transfer, or submits an asynchronous bulk or interrupt transfer through
 * LibusbDevice. Handlers finish through Done or Fail: success writes *returned and completes any
 * completion record, while failure writes *error only. An asynchronous submission with a caller
 * record ends with the pending code, and the caller then drives libusb through WaitForRequest,
 * because no thread of this backend handles events.
 */
#include "usb/libusb/libusb_requests.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/last_error.h"
#include "usb/driver_requests.h"
#include "usb/libusb/libusb_errors.h"
#include "usb/libusb/usbfs_memory_notice.h"

namespace quorvix::usb::libusb {

namespace {

// Version words and texts of this backend, answered for the driver queries.
constexpr uint32_t kBackendVersion = 0x00010000;  // 1.0
constexpr const char* kBackendText = "Quorvix libusb backend";
constexpr uint32_t kDriverTextSize = 256;
// A control record with time-out 0 still gets a bound, so that a device that never
// answers cannot block the calling thread for good.
constexpr uint32_t kDefaultControlTimeoutMs = 10000;
// Longest stretch of event handling between two looks at a waited-for record.
constexpr uint32_t kWaitSliceMs = 100;

constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kStandardInterfaceIn = 0x81;  // device to host, standard, interface

// On success the byte count goes to *returned. When a completion record was supplied, it is
// completed as successful with the same count, so overlapped and plain callers see one result.
bool Done(platform::CompletionRecord* completion, uint32_t* returned, uint32_t bytes) {
  *returned = bytes;
  if (completion != nullptr) completion->Complete(platform::kErrorSuccess, bytes);
  return true;
}

// The completion record is left untouched here, so a failure shows only through the false return
// and *error.
bool Fail(uint32_t* error, uint32_t code) {
  *error = code;
  return false;
}



// Gives the second status word for a failed control transfer or a refused submission; a stall,
// time-out, lost device and overflow each have their own word, and everything else gets the
// generic one.
uint32_t UsbStatusOfError(int libusbError) {
  switch (libusbError) {
    case LIBUSB_ERROR_PIPE: return kUsbStatusStall;
    case LIBUSB_ERROR_TIMEOUT: return kUsbStatusTimeout;
    case LIBUSB_ERROR_NO_DEVICE: return kUsbStatusDeviceGone;
    case LIBUSB_ERROR_OVERFLOW: return kUsbStatusOverflow;
    default: return kUsbStatusError;
  }
}

// Copies the value as raw host-order bytes; a buffer shorter than the value, such as 2 bytes for a
// uint32_t, is refused rather than truncated.
template <typename T>
bool WriteValue(void* out, uint32_t outLength, T value, platform::CompletionRecord* completion,
                uint32_t* returned, uint32_t* error) {
  if (out == nullptr || outLength < sizeof(T)) return Fail(error, platform::kErrorInvalidParameter);
  std::memcpy(out, &value, sizeof(T));
  return Done(completion, returned, sizeof(T));
}

bool WriteText(void* out, uint32_t outLength, const char* text,
               platform::CompletionRecord* completion, uint32_t* returned, uint32_t* error) {
  if (out == nullptr || outLength == 0) return Fail(error, platform::kErrorInvalidParameter);
  const uint32_t size = std::min(outLength, kDriverTextSize);
  std::memset(out, 0, size);
  // The text is cut to leave a closing zero. For example, outLength 10 and the 22-character
  // backend text give 9 characters, a zero, and a count of 10, so the count is the zero-filled
  // size, not the text length.
  std::memcpy(out, text, std::min<size_t>(std::strlen(text), size - 1));
  return Done(completion, returned, size);
}

// Formats the runtime library's version as major.minor.micro; parts 1, 2 and 3 give libusb 1.2.3.
std::string LibusbText() {
  const libusb_version* v = libusb_get_version();
  return "libusb " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
         std::to_string(v->micro);
}

// Both super-speed variants share one word, full speed is 1, and low or unknown speed is 0.
uint32_t LinkSpeedOf(int speed) {
  switch (speed) {
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS: return kLinkSuperSpeed;
    case LIBUSB_SPEED_HIGH: return kLinkHighSpeed;
    case LIBUSB_SPEED_FULL: return 1;
    default: return 0;
  }
}

// Control transfer on endpoint 0, carried out before returning: vendor requests of
// one camera never overlap, and a finished request needs no waiter to drive libusb.
bool ControlTransfer(LibusbDevice& device, void* in, uint32_t inLength, void* out,
                     uint32_t outLength, platform::CompletionRecord* completion,
                     uint32_t* returned, uint32_t* error) {
  // A full header must be present in the input, since the request fields are read from it.
  if (in == nullptr || inLength < kTransferRecordHeaderSize) {
    return Fail(error, platform::kErrorInvalidParameter);
  }
  const TransferRecord header = LoadRecordHeader(in);
  const bool deviceToHost = (header.requestType & LIBUSB_ENDPOINT_IN) != 0;
  // Statuses and received data go back into the output record (the same buffer as the
  // input in practice).
  void* reply = (out != nullptr && outLength >= kTransferRecordHeaderSize) ? out : in;
  // reply is out only when out can hold a header; otherwise status words go back into in. When out
  // and in are the same buffer, outLength applies.
  const uint32_t replyLength = reply == out ? outLength : inLength;
  // The sum is 64-bit so a length near the uint32 limit cannot wrap. A 64-byte read needs the
  // header plus 64 bytes in the reply; a 64-byte write needs them in the input.
  const uint64_t needed = uint64_t{kTransferRecordHeaderSize} + header.length;
  if (needed > (deviceToHost ? replyLength : inLength)) {
    return Fail(error, platform::kErrorInvalidParameter);
  }
  // A separate reply buffer gets a copy of the header first, so the status words and data land
  // next to the request's own fields.
  if (reply != in) std::memcpy(reply, in, kTransferRecordHeaderSize);
  // Received data is written straight after the reply's header; sent data is taken from after the
  // input's header.
  uint8_t* data = static_cast<uint8_t*>(deviceToHost ? reply : in) + kTransferRecordHeaderSize;
  // A time-out in seconds becomes milliseconds capped at 0x7FFFFFFF, so 5 gives 5000 ms; 0 takes
  // the default.
  const uint32_t timeoutMs =
      header.timeoutSeconds == 0 ? kDefaultControlTimeoutMs
                                 : static_cast<uint32_t>(std::min<uint64_t>(
                                       uint64_t{header.timeoutSeconds} * 1000, 0x7FFFFFFF));
  // Blocks this thread until the transfer ends; r is the number of data bytes moved, or a negative
  // libusb error.
  const int r = libusb_control_transfer(device.handle(), header.requestType, header.request,
                                        header.value, header.index, data, header.length,
                                        timeoutMs);
  // The reply still gets both status words on failure, so a caller reading the record can see why
  // it failed.
  if (r < 0) {
    const uint32_t code = PlatformError(r);
    StoreStatusWords(reply, code, UsbStatusOfError(r));
    return Fail(error, code);
  }
  StoreStatusWords(reply, 0, 0);
  // The count covers the header plus the bytes actually moved, which can be fewer than
  // header.length after a short read.
  return Done(completion, returned, kTransferRecordHeaderSize + static_cast<uint32_t>(r));
}

// Asks the device with a standard GET_INTERFACE request on interface 0 and expects exactly one
// byte; an empty answer counts as a general failure.
bool AlternateSetting(LibusbDevice& device, void* out, uint32_t outLength,
                      platform::CompletionRecord* completion, uint32_t* returned,
                      uint32_t* error) {
  if (out == nullptr || outLength < 1) return Fail(error, platform::kErrorInvalidParameter);
  uint8_t setting = 0;
  const int r = libusb_control_transfer(
      device.handle(), kStandardInterfaceIn, kGetInterface, 0, 0, &setting, 1, kDefaultControlTimeoutMs);
  if (r != 1) return Fail(error, r < 0 ? PlatformError(r) : platform::kErrorGenFailure);
  *static_cast<uint8_t*>(out) = setting;
  return Done(completion, returned, 1);
}

// Starts an asynchronous transfer; without a completion record the caller waits here.
bool StartTransfer(LibusbDevice& device, const TransferRequest& request,
                   platform::CompletionRecord* completion, uint32_t* returned, uint32_t* error) {
  // A caller without a completion record is served through a record and event local to this call.
  // This function must therefore not return before that record completes, or the callback would
  // write into a finished stack frame.
  platform::Event localEvent;
  platform::CompletionRecord local;
  TransferRequest issued = request;
  if (completion == nullptr) {
    local.event = &localEvent;
    local.MarkPending();
    issued.completion = &local;
  }
  // issued carries the local record when one is used, while request.record still names the
  // caller's status record.
  const int r = device.Submit(issued);
  if (r != LIBUSB_SUCCESS) {
    const uint32_t code = PlatformError(r);
    // A refused submission never reaches the callback, so its status words are written here
    // instead.
    StoreStatusWords(request.record, code, UsbStatusOfError(r));
    // An out-of-memory refusal may trigger the usbfs-memory notice; the device limits it to the
    // first refusal after an accepted submission.
    if (r == LIBUSB_ERROR_NO_MEM) device.NoteSubmissionRefusedForMemory();
    return Fail(error, code);
  }
  // Re-arms that notice, so a later failed start gets its line again.
  device.NoteSubmissionAccepted();
  // With a caller record, the transfer is under way and will complete through the callback; the
  // pending code tells the caller to wait on that record.
  if (completion != nullptr) return Fail(error, platform::kErrorIoPending);
  // Runs libusb's event handling on this thread until the callback completes the local record.
  WaitForRequest(device, &local, platform::kInfinite);
  uint32_t bytes = 0;
  // The outcome that Finished stored decides the result; on failure the error is taken from the
  // platform's last error after reading it.
  if (!platform::GetCompletionResult(local, &bytes)) return Fail(error, platform::GetLastError());
  *returned = bytes;
  return true;
}

// The record in `in` supplies only the endpoint and receives the status words. The data buffer is
// out itself, with outLength as the transfer length, and byteOffset 0 reports plain data bytes.
// out may be null only with a zero length.
bool DirectTransfer(LibusbDevice& device, void* in, uint32_t inLength, void* out,
                    uint32_t outLength, platform::CompletionRecord* completion,
                    uint32_t* returned, uint32_t* error) {
  if (in == nullptr || inLength < kTransferRecordHeaderSize || (out == nullptr && outLength > 0)) {
    return Fail(error, platform::kErrorInvalidParameter);
  }
  const TransferRecord record = LoadRecordHeader(in);
  // Records carrying a packet table are refused as not supported; only plain bulk or interrupt
  // data moves here.
  if (record.packetTableLength != 0) return Fail(error, platform::kErrorNotSupported);
  // Zero copy: libusb moves the data straight between the device and the caller's buffer.
  return StartTransfer(device,
                       {record.endpointAddress, static_cast<uint8_t*>(out), outLength,
                        static_cast<uint8_t*>(in), 0, completion},
                       completion, returned, error);
}

// Here the data lies inside the record itself, at dataOffset and for dataLength bytes.
bool BufferedTransfer(LibusbDevice& device, void* in, uint32_t inLength, void* out,
                      uint32_t outLength, platform::CompletionRecord* completion,
                      uint32_t* returned, uint32_t* error) {
  if (in == nullptr || inLength < kTransferRecordHeaderSize) {
    return Fail(error, platform::kErrorInvalidParameter);
  }
  // The data travels inside the record; the output record is the one libusb fills.
  uint8_t* recordBytes = static_cast<uint8_t*>(in);
  uint32_t recordLength = inLength;
  // A separate out buffer must hold the whole input record, which is copied there first so libusb
  // fills out; memmove allows the two to overlap.
  if (out != nullptr && out != in) {
    if (outLength < inLength) return Fail(error, platform::kErrorInvalidParameter);
    std::memmove(out, in, inLength);
    recordBytes = static_cast<uint8_t*>(out);
    recordLength = outLength;
  }
  const TransferRecord record = LoadRecordHeader(recordBytes);
  if (record.packetTableLength != 0) return Fail(error, platform::kErrorNotSupported);
  // The end is computed in 64 bits so it cannot wrap. Data must start after the header and end
  // inside the record, so offset 64 and length 100 need a record of at least 164 bytes.
  const uint64_t end = uint64_t{record.dataOffset} + record.dataLength;
  if (record.dataOffset < kTransferRecordHeaderSize || end > recordLength) {
    return Fail(error, platform::kErrorInvalidParameter);
  }
  // byteOffset is dataOffset, so the completed count spans the record up to the last byte
  // received: 100 bytes at offset 64 report 164, and no data reports 0.
  return StartTransfer(device,
                       {record.endpointAddress, recordBytes + record.dataOffset,
                        record.dataLength, recordBytes, record.dataOffset, completion},
                       completion, returned, error);
}

}  // namespace

// Dispatches on the request code, and unknown codes fail as not supported. Only the direct and
// buffered transfers can end pending; every other code finishes before returning.
bool ServeRequest(LibusbDevice& device, uint32_t code, void* in, uint32_t inLength, void* out,
                  uint32_t outLength, uint32_t* returned, platform::CompletionRecord* completion,
                  uint32_t* error) {
  switch (code) {
    case kRequestControlTransfer:
      return ControlTransfer(device, in, inLength, out, outLength, completion, returned, error);
    case kRequestDirectTransfer:
      return DirectTransfer(device, in, inLength, out, outLength, completion, returned, error);
    case kRequestBufferedTransfer:
      return BufferedTransfer(device, in, inLength, out, outLength, completion, returned, error);
    case kRequestAbortPipe:
      if (in == nullptr || inLength < 1) return Fail(error, platform::kErrorInvalidParameter);
      // Abort blocks until every cancelled transfer on the endpoint has been handed back and
      // completed, so the caller's records are final once this completes.
      device.Abort(*static_cast<const uint8_t*>(in));
      return Done(completion, returned, 0);
    case kRequestSetTransferSize: {
      if (in == nullptr || inLength < sizeof(SizeRecord)) {
        return Fail(error, platform::kErrorInvalidParameter);
      }
      SizeRecord size;
      std::memcpy(&size, in, sizeof size);
      // libusb hands each transfer to usbfs whole, so the size needs no setting up; it
      // is only checked against the device's endpoints.
      if (device.EndpointType(size.endpointAddress) == kNoSuchEndpoint) {
        return Fail(error, platform::kErrorInvalidParameter);
      }
      // The size record is echoed into a separate out buffer only when it fits, and the reported
      // count is the record size either way.
      if (out != nullptr && out != in && outLength >= sizeof size) std::memcpy(out, &size, sizeof size);
      return Done(completion, returned, sizeof(SizeRecord));
    }
    case kRequestLinkSpeed:
      return WriteValue<uint32_t>(out, outLength, LinkSpeedOf(device.speed()), completion, returned,
                                  error);
    case kRequestUsbAddress:
      return WriteValue<uint8_t>(out, outLength, device.usbAddress(), completion, returned, error);
    case kRequestAlternateSetting:
      return AlternateSetting(device, out, outLength, completion, returned, error);
    case kRequestDriverVersion:
      return WriteValue<uint32_t>(out, outLength, kBackendVersion, completion, returned, error);
    case kRequestDriverVersion2: {
      const libusb_version* v = libusb_get_version();
      // Major goes in the top byte, minor in the next, and micro in the low 16 bits, so 1.2.3
      // gives 0x01020003.
      const uint32_t word = (uint32_t{v->major} << 24) | (uint32_t{v->minor} << 16) | v->micro;
      return WriteValue<uint32_t>(out, outLength, word, completion, returned, error);
    }
    case kRequestDriverText1:
      return WriteText(out, outLength, kBackendText, completion, returned, error);
    case kRequestDriverText2:
      // The temporary string lives until the end of the full expression, so c_str() stays valid
      // while WriteText copies it.
      return WriteText(out, outLength, LibusbText().c_str(), completion, returned, error);
    default:
      return Fail(error, platform::kErrorNotSupported);
  }
}

// Waits by running libusb's event handling in slices of at most kWaitSliceMs. The transfer's
// completed flag is passed along so a slice can end early when this record finishes, and the
// pending state is checked again after each slice.
platform::WaitResult WaitForRequest(LibusbDevice& device, platform::CompletionRecord* completion,
                                    uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  if (completion == nullptr) return platform::WaitResult::Failed;
  const Clock::time_point start = Clock::now();
  bool handledOnce = false;
  while (completion->IsPending()) {
    uint32_t slice = kWaitSliceMs;
    if (ms != platform::kInfinite) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      const uint64_t spent = static_cast<uint64_t>(elapsed.count());
      if (spent >= ms) {
        // A zero-length wait still gives libusb one look at what has arrived.
        if (handledOnce) return platform::WaitResult::TimedOut;
        slice = 0;
      } else {
        // The last slice is cut to the time left, so ms 250 runs slices of 100, 100 and about 50
        // before the time-out.
        slice = static_cast<uint32_t>(std::min<uint64_t>(slice, ms - spent));
      }
    }
    // CompletedFlagFor gives nullptr once the slot has been handed back, and the slice then runs
    // without an early exit.
    HandleEvents(device.context(), slice, device.CompletedFlagFor(completion));
    handledOnce = true;
  }
  // The record's event has been signalled; consume it as an event wait would.
  if (completion->event != nullptr) completion->event->Wait(0);
  return platform::WaitResult::Signalled;
}

}  // namespace quorvix::usb::libusb
