// Adapter between the C driver hook and the transport's backend interface, and the
// exported qvxdrv_ functions through which an external backend plugs in.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/completion.h"
#include "usb/driver.h"
#include "usb/driver_hook.h"

namespace quorvix::usb {
namespace {

// Forwards each virtual call to the registered C table along with its context. It keeps only the
// table pointer, so the table must outlive the adapter. Wait is inherited and waits on the
// record's event, which qvxdrv_complete signals.
class ExternalBackend final : public DriverBackend {
 public:
  explicit ExternalBackend(const QvxDrvBackend* table) : table_(table) {}
  const QvxDrvBackend* table() const { return table_; }

  uint32_t DeviceCount() override { return table_->device_count(table_->context); }

  bool DevicePath(uint32_t index, std::string* path) override {
    // The buffer's size is passed as cap, and its last byte is forced to NUL so a backend that
    // writes no terminator still yields a bounded string.
    char buffer[512] = {};
    if (table_->device_path(table_->context, index, buffer, sizeof buffer) != 0) return false;
    buffer[sizeof buffer - 1] = '\0';
    *path = buffer;
    return true;
  }

  void* Open(const char* path, uint32_t* error) override {
    return table_->open(table_->context, path, error);
  }

  void Close(void* device) override { table_->close(table_->context, device); }

  bool IoControl(void* device, uint32_t code, void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned, platform::CompletionRecord* completion,
                 uint32_t* error) override {
    // The library's CompletionRecord pointer travels as the opaque QvxDrvCompletion, and
    // qvxdrv_complete casts it back, so the two casts must stay paired. Any nonzero return counts
    // as done.
    return table_->io_control(table_->context, device, code, in, inLength, out, outLength,
                              returned, reinterpret_cast<QvxDrvCompletion*>(completion),
                              error) != 0;
  }

 private:
  const QvxDrvBackend* table_;
};

std::mutex gExternalMutex;
// The heap vector is never deleted, so its adapters stay reachable for unregister calls made
// during process exit.
std::vector<std::unique_ptr<ExternalBackend>>& Externals() {
  static auto* list = new std::vector<std::unique_ptr<ExternalBackend>>;
  return *list;
}

}  // namespace
}  // namespace quorvix::usb

using quorvix::usb::ExternalBackend;
using quorvix::usb::Externals;
using quorvix::usb::gExternalMutex;

// The library builds with hidden visibility; the hook must be visible to backends.
#define QVXDRV_EXPORT extern "C" __attribute__((visibility("default")))

QVXDRV_EXPORT int qvxdrv_register_backend(const QvxDrvBackend* backend) {
  // A null table, a different ABI version or any null callback is rejected with -1 before anything
  // is stored. Registering the same table twice creates two adapters.
  if (backend == nullptr || backend->abi_version != QVXDRV_ABI_VERSION ||
      backend->device_count == nullptr || backend->device_path == nullptr ||
      backend->open == nullptr || backend->close == nullptr || backend->io_control == nullptr) {
    return -1;
  }
  std::lock_guard<std::mutex> lock(gExternalMutex);
  // The adapter is registered and stored under gExternalMutex, so a concurrent unregister cannot
  // see it half added.
  auto adapter = std::make_unique<ExternalBackend>(backend);
  quorvix::usb::RegisterBackend(adapter.get(), true);
  Externals().push_back(std::move(adapter));
  return 0;
}

QVXDRV_EXPORT void qvxdrv_unregister_backend(const QvxDrvBackend* backend) {
  std::lock_guard<std::mutex> lock(gExternalMutex);
  auto& list = Externals();
  // Only the first adapter with this table is removed, and an unknown table is ignored. The
  // registry entry goes before erase destroys the adapter.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->table() == backend) {
      quorvix::usb::UnregisterBackend(it->get());
      list.erase(it);
      return;
    }
  }
}

QVXDRV_EXPORT void qvxdrv_complete(QvxDrvCompletion* completion, uint32_t error, uint32_t bytes) {
  // A null completion is ignored; any other value must be a record the library passed to
  // io_control.
  if (completion == nullptr) return;
  reinterpret_cast<quorvix::platform::CompletionRecord*>(completion)->Complete(error, bytes);
}
