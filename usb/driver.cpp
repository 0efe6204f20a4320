/*
 * Keeps a process-wide list of driver backends and routes the public driver calls to them.
 * Enumeration joins the library list and the external list, so a global index is resolved by
 * subtracting each backend's count in turn. Opening tries every backend with the path and wraps
 * the first success in a heap DriverDevice that CloseDevice deletes. DeviceIoControl turns a
 * backend's result and error word into the per-thread last error.
 */
#include "usb/driver.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/last_error.h"

namespace quorvix::usb {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<DriverBackend*> library;   // real boards come first in the index order
  std::vector<DriverBackend*> external;  // then plugged-in backends, in registration order

  // The copy is taken under the lock, but callers run backend calls on it unlocked, so a backend
  // call may register or unregister without deadlocking.
  std::vector<DriverBackend*> Ordered() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<DriverBackend*> all(library);
    all.insert(all.end(), external.begin(), external.end());
    return all;
  }
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: backends may unregister at exit
  return *registry;
}

}  // namespace

platform::WaitResult DriverBackend::Wait(void*, platform::CompletionRecord* completion,
                                         uint32_t ms) {
  if (completion == nullptr || completion->event == nullptr) return platform::WaitResult::Failed;
  return completion->event->Wait(ms);
}

// Duplicates are not checked: a backend registered twice is enumerated twice, and
// UnregisterBackend removes every copy.
void RegisterBackend(DriverBackend* backend, bool external) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  (external ? r.external : r.library).push_back(backend);
}

void UnregisterBackend(DriverBackend* backend) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto* list : {&r.library, &r.external}) {
    list->erase(std::remove(list->begin(), list->end(), backend), list->end());
  }
}

uint32_t DeviceCount() {
  uint32_t total = 0;
  for (DriverBackend* backend : TheRegistry().Ordered()) total += backend->DeviceCount();
  return total;
}

// With backend counts 2 and 3, index 3 skips the first backend (3 - 2 = 1) and becomes index 1 of
// the second. Counts are read again here, so a count that changed since DeviceCount shifts the
// mapping.
bool DevicePath(uint32_t index, std::string* path) {
  for (DriverBackend* backend : TheRegistry().Ordered()) {
    const uint32_t count = backend->DeviceCount();
    if (index < count) return backend->DevicePath(index, path);
    index -= count;
  }
  platform::SetLastError(platform::kErrorNoMoreItems);
  return false;
}

DriverHandle OpenDevice(const char* path) {
  uint32_t error = platform::kErrorFileNotFound;
  for (DriverBackend* backend : TheRegistry().Ordered()) {
    uint32_t backendError = 0;
    if (void* device = backend->Open(path, &backendError)) {
      platform::SetLastError(platform::kErrorSuccess);
      return new DriverDevice{backend, device};
    }
    // Not-found is the default error. Any other nonzero backend error replaces it, and the last
    // such error wins.
    if (backendError != platform::kErrorFileNotFound && backendError != 0) error = backendError;
  }
  platform::SetLastError(error);
  return kInvalidHandle;
}

void CloseDevice(DriverHandle handle) {
  if (handle == kInvalidHandle) return;
  handle->backend->Close(handle->device);
  delete handle;
}

bool DeviceIoControl(DriverHandle handle, uint32_t code, void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned,
                     platform::CompletionRecord* completion) {
  uint32_t ignored = 0;
  // Pointing returned at a local lets backends always write *returned.
  if (returned == nullptr) returned = &ignored;
  *returned = 0;
  if (handle == kInvalidHandle) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  if (completion != nullptr) completion->MarkPending();
  uint32_t error = platform::kErrorSuccess;
  const bool done = handle->backend->IoControl(handle->device, code, in, inLength, out, outLength,
                                               returned, completion, &error);
  // A done request always reports success, and a failure that carries no error word becomes a
  // general failure.
  if (done) error = platform::kErrorSuccess;
  else if (error == platform::kErrorSuccess) error = platform::kErrorGenFailure;
  // A request that failed at once never completes: record the failure in its record too.
  if (completion != nullptr && !done && error != platform::kErrorIoPending) {
    completion->Complete(error, 0);
  }
  platform::SetLastError(error);
  return done;
}

platform::WaitResult WaitForCompletion(DriverHandle handle, platform::CompletionRecord* completion,
                                       uint32_t ms) {
  if (handle == kInvalidHandle || completion == nullptr) return platform::WaitResult::Failed;
  return handle->backend->Wait(handle->device, completion, ms);
}

}  // namespace quorvix::usb
