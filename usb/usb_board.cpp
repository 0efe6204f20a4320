// Life of the device object: counting the boards, opening one by index, closing it.
#include "usb/usb_board.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/last_error.h"
#include "usb/descriptor_parse.h"

namespace quorvix::usb {

namespace {
constexpr uint32_t kErrorFilenameTooLong = 206;

// There is no message box here; the descriptor-table complaints go to standard error.
void ReportDescriptorTable(const char* caption, const char* text) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}
}  // namespace

UsbBoard::UsbBoard(void* recipient, const Guid& guid, bool openNow) : classGuid(guid) {
  if (recipient != nullptr) RegisterForDeviceEvents(recipient);
  if (openNow) Open(0);
}

UsbBoard::~UsbBoard() { Close(); }

bool UsbBoard::RegisterForDeviceEvents(void* notificationRecipient) {
  recipient = notificationRecipient;
  return true;
}

uint8_t UsbBoard::DeviceCount() {
  // The driver serves one device-interface class; any other class has no devices.
  const bool boardClass = std::memcmp(classGuid.bytes, kBoardInterfaceClass.bytes, 16) == 0;
  const uint32_t count = boardClass ? usb::DeviceCount() : 0;
  // The count is 8 bits wide: more boards than that count as the most it can say.
  deviceCount = static_cast<uint8_t>(count > 0xFF ? 0xFF : count);
  return deviceCount;
}

bool UsbBoard::DeviceRequest(uint32_t code, void* buffer, uint32_t size) {
  uint32_t returned = 0;
  const bool ok = DeviceIoControl(deviceHandle, code, buffer, size, buffer, size, &returned, nullptr);
  bytesReturned = returned;
  if (!ok) {
    lastError = platform::GetLastError();
    return false;
  }
  return returned == size;
}

bool UsbBoard::OpenDriverHandle(uint8_t index) {
  const uint8_t count = DeviceCount();
  if (count == 0 || index > count - 1) return false;
  std::string path;
  if (!DevicePath(index, &path)) {
    lastError = platform::GetLastError();
    return false;
  }
  // A path the field cannot hold whole would open some other path: refuse it.
  if (path.size() > kDevicePathSize - 1) {
    lastError = kErrorFilenameTooLong;
    return false;
  }
  std::memcpy(devicePath, path.c_str(), path.size() + 1);
  deviceHandle = OpenDevice(devicePath);
  if (deviceHandle == kInvalidHandle) {
    lastError = platform::GetLastError();
    return false;
  }
  return true;
}

bool UsbBoard::Open(uint8_t index) {
  if (deviceHandle != kInvalidHandle) Close();
  if (!OpenDriverHandle(index)) {
    deviceHandle = kInvalidHandle;
    deviceIndex = 0;
    return false;
  }
  deviceIndex = index;

  ReadDeviceDescriptor();
  ReadLanguageId();
  ReadString(deviceDescriptor.iManufacturer, manufacturer);
  ReadString(deviceDescriptor.iProduct, product);
  ReadString(deviceDescriptor.iSerialNumber, serialNumber);

  if ((bcdUSB & 0xFF00) == 0x0300 && ReadBos()) {
    bos = std::make_unique<UsbBosInfo>();
    if (!ParseBos(rawBos.data(), rawBos.size(), bos.get())) {
      ReportDescriptorTable("Wrong BOS Descriptor", "Please correct firmware BOS descriptor table");
      Close();
      return false;
    }
  }

  QueryDriver();

  if (!ReadConfigurations()) {
    ReportDescriptorTable("Wrong Device Configuration", "Please correct firmware descriptor table");
    Close();
    return false;
  }

  CreateControlEndpoint();
  // Without configuration 0 and its first setting there is nothing to bind; the handle
  // stays open until the caller closes it.
  if (!configurations[0] || !configurations[0]->settings[0]) return false;
  SelectConfiguration(0);
  return true;
}

void UsbBoard::CreateControlEndpoint() {
  controlEndpoint = new ControlEndpoint(deviceHandle, nullptr);
  controlEndpoint->descriptorLength = sizeof(EndpointDescriptor);
  controlEndpoint->descriptorType = kDescriptorEndpoint;
  controlEndpoint->address = 0;
  controlEndpoint->attributes = 0;
  controlEndpoint->maxPacketSize = static_cast<uint16_t>(maxPacketSize);
  controlEndpoint->interval = 0;
}

void UsbBoard::Close() {
  if (deviceHandle != kInvalidHandle) {
    handleNotification = nullptr;
    CloseDevice(deviceHandle);
    deviceHandle = kInvalidHandle;
  }
  deviceDescriptor = {};
  rawBos.clear();
  bos.reset();
  for (int i = 0; i < kMaxConfigurations; ++i) {
    rawConfigurations[i].clear();
    if (UsbConfigInfo* config = configurations[i].get()) {
      // Place 0 only borrows the control endpoint, which is deleted once below.
      for (auto& setting : config->settings) {
        if (setting) setting->endpoints[0] = nullptr;
      }
    }
    configurations[i].reset();
  }
  delete controlEndpoint;
  controlEndpoint = nullptr;
  endpoints = nullptr;
  isocInEndpoint = isocOutEndpoint = nullptr;
  bulkInEndpoint = bulkOutEndpoint = nullptr;
  interruptInEndpoint = interruptOutEndpoint = nullptr;
  deviceCount = 0;
  configCount = 0;
  interfaceCount = 0;
  settingCount = 0;
}

void UsbBoard::Release() {
  Close();
  classNotification = nullptr;
}

uint8_t UsbBoard::EndpointCount() const {
  if (deviceHandle == kInvalidHandle || configIndex >= kMaxConfigurations) return 0;
  const UsbConfigInfo* config = configurations[configIndex].get();
  if (config == nullptr || interfaceIndex >= kMaxSettings) return 0;
  const UsbInterfaceInfo* setting = config->settings[interfaceIndex].get();
  return setting == nullptr ? 0 : static_cast<uint8_t>(setting->bNumEndpoints + 1);
}

}  // namespace quorvix::usb
