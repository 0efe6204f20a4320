// The driver boundary as the transport uses it: enumeration of the boards of the
// device-interface class, a handle per board, driver requests with a boolean result
// plus the per-thread last error, and waits on completion records. Requests are served
// by backends: the library's own (libusb for real boards) and external ones plugged in
// through the C driver hook (the simulated driver).
#pragma once
#include <cstdint>
#include <string>

#include "platform/completion.h"
#include "platform/event.h"

namespace quorvix::usb {

class DriverBackend;

// An open device of some backend. kInvalidHandle stands for "not open".
struct DriverDevice {
  DriverBackend* backend;
  void* device;  // the backend's own object
};
using DriverHandle = DriverDevice*;
inline constexpr DriverHandle kInvalidHandle = nullptr;

// What a backend offers. Implementations live in usb/ (library backends) or behind
// the C hook (external backends, adapted by usb/external_backend.cpp).
class DriverBackend {
 public:
  virtual ~DriverBackend() = default;
  virtual uint32_t DeviceCount() = 0;
  virtual bool DevicePath(uint32_t index, std::string* path) = 0;
  // The backend's device for this path, or nullptr with *error set.
  virtual void* Open(const char* path, uint32_t* error) = 0;
  virtual void Close(void* device) = 0;
  // See DeviceIoControl below; *error receives the outcome instead of the last error.
  virtual bool IoControl(void* device, uint32_t code, void* in, uint32_t inLength, void* out,
                         uint32_t outLength, uint32_t* returned,
                         platform::CompletionRecord* completion, uint32_t* error) = 0;
  // Waits for a completion record of this backend. The default waits on its event;
  // a backend that must run its own event handling does so here, on the caller's thread.
  virtual platform::WaitResult Wait(void* device, platform::CompletionRecord* completion,
                                    uint32_t ms);
};

// Backends in enumeration order: library backends first, then external ones.
void RegisterBackend(DriverBackend* backend, bool external);
void UnregisterBackend(DriverBackend* backend);

// Number of present boards of all backends, in a stable index order.
uint32_t DeviceCount();
// Path of the board at index; false when there is none.
bool DevicePath(uint32_t index, std::string* path);
// Opens the board with this path; kInvalidHandle with the last error set on failure.
DriverHandle OpenDevice(const char* path);
void CloseDevice(DriverHandle handle);

// Issues one driver request. completion == nullptr: synchronous; true when done, with
// *returned bytes. With a completion record: the record is marked pending first;
// true with last error 0 when the request completed at once; false with last error
// 997 when it is pending (the record completes later and signals its event); false
// with another last error when it failed.
bool DeviceIoControl(DriverHandle handle, uint32_t code, void* in, uint32_t inLength,
                     void* out, uint32_t outLength, uint32_t* returned,
                     platform::CompletionRecord* completion);

// Waits for a completion record issued on this handle (kInfinite: no limit).
platform::WaitResult WaitForCompletion(DriverHandle handle, platform::CompletionRecord* completion,
                                       uint32_t ms);

}  // namespace quorvix::usb
