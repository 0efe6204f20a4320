#include "usb/descriptor_parse.h"

#include <cstring>

namespace quorvix::usb {
namespace {

constexpr size_t kConfigHeaderSize = 9;
constexpr size_t kInterfaceSize = 9;
constexpr size_t kBosHeaderSize = 5;
constexpr int kMaxSkippedPerSetting = 11;

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Length of the descriptor at offset, or 0 when there is none that fits before end:
// a length below minimum (0 would never advance) or one that runs past end.
size_t DescriptorAt(const uint8_t* set, size_t offset, size_t end, size_t minimum) {
  if (offset + 2 > end) return 0;
  const size_t length = set[offset];
  if (length < 2 || length < minimum || offset + length > end) return 0;
  return length;
}

UsbEndpoint* MakeEndpoint(DriverHandle handle, const EndpointDescriptor& descriptor,
                          const SuperSpeedCompanionDescriptor* companion) {
  switch (descriptor.bmAttributes) {
    case 0: return new ControlEndpoint(handle, &descriptor, companion);
    case 1: return new IsocEndpoint(handle, &descriptor, companion);
    case 2: return new BulkEndpoint(handle, &descriptor, companion);
    case 3: return new InterruptEndpoint(handle, &descriptor, companion);
    default: return nullptr;  // not a transfer type the device object models
  }
}

// Parses the setting whose interface descriptor starts at offset; *total receives the
// bytes the setting spans, by which the configuration parse moves on.
bool ParseSetting(const uint8_t* set, size_t offset, size_t end, ParseRule rule,
                  DriverHandle handle, UsbInterfaceInfo* info, size_t* total) {
  const uint8_t* d = set + offset;
  info->bLength = d[0];
  info->bDescriptorType = d[1];
  info->bInterfaceNumber = d[2];
  info->bAlternateSetting = d[3];
  info->bNumEndpoints = d[4];
  info->bInterfaceClass = d[5];
  info->bInterfaceSubClass = d[6];
  info->bInterfaceProtocol = d[7];
  info->iInterface = d[8];
  *total = info->bLength;
  // Places 1 to 31 are all a setting has.
  if (info->bNumEndpoints > kEndpointPlaces - 1) return false;

  size_t cursor = offset + info->bLength;
  int place = 1;
  int skipped = 0;
  for (int e = 0; e < info->bNumEndpoints;) {
    const size_t length = DescriptorAt(set, cursor, end, 2);
    if (length == 0) return false;
    *total += length;
    if (set[cursor + 1] == kDescriptorEndpoint) {
      if (length < sizeof(EndpointDescriptor)) return false;
      EndpointDescriptor endpoint;
      std::memcpy(&endpoint, set + cursor, sizeof endpoint);
      cursor += length;
      SuperSpeedCompanionDescriptor companion;
      const SuperSpeedCompanionDescriptor* withCompanion = nullptr;
      if (rule == ParseRule::Companion && cursor + 2 <= end &&
          set[cursor + 1] == kDescriptorSuperSpeedCompanion) {
        const size_t companionLength = DescriptorAt(set, cursor, end, sizeof companion);
        if (companionLength == 0) return false;
        std::memcpy(&companion, set + cursor, sizeof companion);
        withCompanion = &companion;
        cursor += companionLength;
        *total += companionLength;
      }
      info->endpoints[place++] = MakeEndpoint(handle, endpoint, withCompanion);
      ++e;
      continue;
    }
    if (++skipped <= kMaxSkippedPerSetting) {
      cursor += length;  // class-specific and other descriptors between the endpoints
      continue;
    }
    if (rule == ParseRule::Usb2) {
      // Too many foreign descriptors: the setting's endpoints end here, and the span
      // counts this descriptor once for every endpoint still expected.
      *total += length * (info->bNumEndpoints - e - 1);
      break;
    }
    ++place;  // the companion rule lets each further descriptor take a place, left empty
    ++e;
    cursor += length;
  }
  info->totalLength = static_cast<uint16_t>(*total);
  return true;
}

}  // namespace

bool ParseConfiguration(const uint8_t* set, size_t size, ParseRule rule, DriverHandle handle,
                        UsbConfigInfo* config) {
  if (set == nullptr || size < kConfigHeaderSize) return false;
  config->bLength = set[0];
  config->bDescriptorType = set[1];
  config->wTotalLength = Le16(set + 2);
  config->bNumInterfaces = set[4];
  config->bConfigurationValue = set[5];
  config->iConfiguration = set[6];
  config->bmAttributes = set[7];
  config->MaxPower = set[8];
  config->settingCount = 0;
  const size_t end = config->wTotalLength;
  if (config->bLength < kConfigHeaderSize || end < config->bLength || end > size) return false;

  size_t cursor = config->bLength;
  while (cursor < end && config->settingCount < kMaxSettings) {
    const size_t length = DescriptorAt(set, cursor, end, 2);
    if (length == 0) return false;
    if (set[cursor + 1] != kDescriptorInterface) {
      cursor += length;
      continue;
    }
    if (length < kInterfaceSize) return false;
    auto& slot = config->settings[config->settingCount];
    slot = std::make_unique<UsbInterfaceInfo>();
    size_t total = 0;
    if (!ParseSetting(set, cursor, end, rule, handle, slot.get(), &total)) return false;
    ++config->settingCount;
    cursor += total;
    if (cursor > end) return false;  // the setting claims bytes the set does not have
  }

  for (int i = 0; i < config->settingCount; ++i) {
    uint8_t count = 0;
    for (int j = 0; j < config->settingCount; ++j) {
      if (config->settings[j]->bInterfaceNumber == config->settings[i]->bInterfaceNumber) ++count;
    }
    config->settings[i]->altSettingCount = count;
  }
  return true;
}

bool ParseBos(const uint8_t* set, size_t size, UsbBosInfo* bos) {
  if (set == nullptr || size < kBosHeaderSize) return false;
  bos->bLength = set[0];
  bos->bDescriptorType = set[1];
  bos->wTotalLength = Le16(set + 2);
  bos->bNumDeviceCaps = set[4];
  if (bos->bLength < kBosHeaderSize) return false;
  if (bos->wTotalLength < bos->bLength || bos->bNumDeviceCaps == 0) return true;  // no capabilities
  const size_t end = bos->wTotalLength;
  if (end > size) return false;

  size_t cursor = bos->bLength;
  for (int i = 0; i < bos->bNumDeviceCaps; ++i) {
    // A capability that is announced but lies past the set counts as running past it.
    const size_t length = DescriptorAt(set, cursor, end, 3);
    if (length == 0) return false;
    const uint8_t* d = set + cursor;
    switch (d[2]) {
      case kCapabilityUsb20Extension: {
        if (length < 7) return false;
        auto record = std::make_unique<BosUsb20Extension>();
        record->bLength = d[0];
        record->bDescriptorType = d[1];
        record->bDevCapabilityType = d[2];
        record->bmAttributes = Le32(d + 3);
        bos->usb20Extension = std::move(record);
        break;
      }
      case kCapabilitySuperSpeed: {
        if (length < 10) return false;
        auto record = std::make_unique<BosSuperSpeedCap>();
        record->bLength = d[0];
        record->bDescriptorType = d[1];
        record->bDevCapabilityType = d[2];
        record->bmAttributes = d[3];
        record->wSpeedsSupported = Le16(d + 4);
        record->bFunctionalitySupport = d[6];
        record->bU1DevExitLat = d[7];
        record->wU2DevExitLat = Le16(d + 8);
        bos->superSpeedCap = std::move(record);
        break;
      }
      case kCapabilityContainerId: {
        if (length < 20) return false;
        auto record = std::make_unique<BosContainerId>();
        record->bLength = d[0];
        record->bDescriptorType = d[1];
        record->bDevCapabilityType = d[2];
        record->reserved = d[3];
        std::memcpy(record->containerId, d + 4, sizeof record->containerId);
        bos->containerId = std::move(record);
        break;
      }
      default:
        break;  // capabilities the device object does not model
    }
    cursor += length;
  }
  return true;
}

}  // namespace quorvix::usb
