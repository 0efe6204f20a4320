// The simulated driver: the list of plugged-in virtual devices and the hook table through
// which the library reaches them. The backend registers itself on the first attach and
// stays registered; its devices follow the library's own in the device index order.
#include "sim/sim_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/last_error.h"
#include "sim/driver_device.h"
#include "usb/driver_hook.h"

namespace quorvix::sim {
namespace {

constexpr char kPathPrefix[] = "/sim/quorvix-board/";

// An open handle keeps its device object alive after the device is unplugged, so that
// late requests fail cleanly instead of touching freed memory.
struct SimHandle {
  std::shared_ptr<SimDevice> device;
};

struct Driver {
  std::mutex mutex;
  std::vector<std::shared_ptr<SimDevice>> devices;  // in the order they were plugged in
  int nextId = 1;
  bool registered = false;
  QvxDrvBackend table{};
};

Driver& TheDriver() {
  static Driver* driver = new Driver;  // never destroyed: handles may outlive static destruction
  return *driver;
}

uint32_t HookDeviceCount(void*) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  return static_cast<uint32_t>(driver.devices.size());
}

int HookDevicePath(void*, uint32_t index, char* path, uint32_t cap) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  if (index >= driver.devices.size() || path == nullptr) return -1;
  const int written =
      std::snprintf(path, cap, "%s%d", kPathPrefix, driver.devices[index]->id());
  return written > 0 && static_cast<uint32_t>(written) < cap ? 0 : -1;
}

void* HookOpen(void*, const char* path, uint32_t* error) {
  *error = platform::kErrorFileNotFound;
  const size_t prefix = sizeof kPathPrefix - 1;
  if (path == nullptr || std::strncmp(path, kPathPrefix, prefix) != 0) return nullptr;
  char* end = nullptr;
  const long id = std::strtol(path + prefix, &end, 10);
  if (end == path + prefix || *end != '\0') return nullptr;
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  for (const auto& device : driver.devices) {
    if (device->id() != id) continue;
    auto* handle = new (std::nothrow) SimHandle{device};
    if (handle == nullptr) *error = platform::kErrorNotEnoughMemory;
    return handle;
  }
  return nullptr;
}

void HookClose(void*, void* device) {
  auto* handle = static_cast<SimHandle*>(device);
  handle->device->CloseHandle(handle);
  delete handle;
}

int HookIoControl(void*, void* device, uint32_t code, void* in, uint32_t inLength, void* out,
                  uint32_t outLength, uint32_t* returned, QvxDrvCompletion* completion,
                  uint32_t* error) {
  auto* handle = static_cast<SimHandle*>(device);
  try {
    return handle->device->IoControl(handle, code, in, inLength, out, outLength, returned,
                                     completion, error);
  } catch (...) {  // nothing may unwind into the library's C hook
    *error = platform::kErrorNotEnoughMemory;
    return 0;
  }
}

}  // namespace

int AttachDevice(std::shared_ptr<VirtualDevice> device) {
  Driver& driver = TheDriver();
  std::shared_ptr<SimDevice> plugged;
  {
    std::lock_guard<std::mutex> lock(driver.mutex);
    if (!driver.registered) {
      driver.table = QvxDrvBackend{QVXDRV_ABI_VERSION, nullptr, HookDeviceCount, HookDevicePath,
                                   HookOpen, HookClose, HookIoControl};
      if (qvxdrv_register_backend(&driver.table) != 0) return -1;
      driver.registered = true;
    }
    plugged = std::make_shared<SimDevice>(driver.nextId++, std::move(device));
    driver.devices.push_back(plugged);
  }
  plugged->device().Plugged(plugged.get());
  return plugged->id();
}

void DetachDevice(int id) {
  Driver& driver = TheDriver();
  std::shared_ptr<SimDevice> unplugged;
  {
    std::lock_guard<std::mutex> lock(driver.mutex);
    for (auto it = driver.devices.begin(); it != driver.devices.end(); ++it) {
      if ((*it)->id() == id) {
        unplugged = *it;
        driver.devices.erase(it);
        break;
      }
    }
  }
  if (unplugged) unplugged->Unplug();
}

bool UnplugDeviceAfter(int id, uint32_t requests) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  for (const auto& device : driver.devices) {
    if (device->id() != id) continue;
    device->UnplugAfter(requests);
    return true;
  }
  return false;
}

void DetachAll() {
  Driver& driver = TheDriver();
  std::vector<std::shared_ptr<SimDevice>> all;
  {
    std::lock_guard<std::mutex> lock(driver.mutex);
    all.swap(driver.devices);
  }
  for (const auto& device : all) device->Unplug();
}

}  // namespace quorvix::sim
