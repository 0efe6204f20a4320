// The parsed descriptor tree of a device: configurations, their interface settings with
// the endpoint objects, and the BOS capabilities.
#pragma once
#include <cstdint>
#include <memory>

#include "usb/usb_endpoint.h"

namespace quorvix::usb {

inline constexpr int kMaxConfigurations = 2;
inline constexpr int kMaxSettings = 8;
inline constexpr int kEndpointPlaces = 32;  // place 0: the device's control endpoint

// One interface setting. Places 1 to 31 hold its endpoints in descriptor order and are
// owned; place 0 is lent the device's control endpoint while the setting is current.
struct UsbInterfaceInfo {
  UsbInterfaceInfo() = default;
  UsbInterfaceInfo(const UsbInterfaceInfo&) = delete;
  UsbInterfaceInfo& operator=(const UsbInterfaceInfo&) = delete;
  ~UsbInterfaceInfo() {
    for (int place = 1; place < kEndpointPlaces; ++place) delete endpoints[place];
  }

  UsbEndpoint* endpoints[kEndpointPlaces] = {};
  uint8_t bLength = 0;
  uint8_t bDescriptorType = 0;
  uint8_t bInterfaceNumber = 0;
  uint8_t bAlternateSetting = 0;
  uint8_t bNumEndpoints = 0;
  uint8_t bInterfaceClass = 0;
  uint8_t bInterfaceSubClass = 0;
  uint8_t bInterfaceProtocol = 0;
  uint8_t iInterface = 0;
  uint8_t altSettingCount = 0;  // settings of the configuration with this interface number
  uint16_t totalLength = 0;     // bytes of this setting's descriptors
};

struct UsbConfigInfo {
  std::unique_ptr<UsbInterfaceInfo> settings[kMaxSettings];
  uint8_t bLength = 0;
  uint8_t bDescriptorType = 0;
  uint16_t wTotalLength = 0;
  uint8_t bNumInterfaces = 0;
  uint8_t bConfigurationValue = 0;
  uint8_t iConfiguration = 0;
  uint8_t bmAttributes = 0;
  uint8_t MaxPower = 0;
  uint8_t settingCount = 0;  // interface descriptors stored
};

// Device capability types of the BOS set.
enum BosCapabilityType : uint8_t {
  kCapabilityUsb20Extension = 2,
  kCapabilitySuperSpeed = 3,
  kCapabilityContainerId = 4,
};

struct BosContainerId {
  uint8_t bLength = 0;
  uint8_t bDescriptorType = 0;
  uint8_t bDevCapabilityType = 0;
  uint8_t reserved = 0;
  uint8_t containerId[16] = {};
};

struct BosUsb20Extension {
  uint8_t bLength = 0;
  uint8_t bDescriptorType = 0;
  uint8_t bDevCapabilityType = 0;
  uint32_t bmAttributes = 0;
};

struct BosSuperSpeedCap {
  uint8_t bLength = 0;
  uint8_t bDescriptorType = 0;
  uint8_t bDevCapabilityType = 0;
  uint8_t bmAttributes = 0;
  uint16_t wSpeedsSupported = 0;
  uint8_t bFunctionalitySupport = 0;
  uint8_t bU1DevExitLat = 0;
  uint16_t wU2DevExitLat = 0;
};

struct UsbBosInfo {
  std::unique_ptr<BosContainerId> containerId;
  std::unique_ptr<BosUsb20Extension> usb20Extension;
  std::unique_ptr<BosSuperSpeedCap> superSpeedCap;
  uint8_t bLength = 0;
  uint8_t bDescriptorType = 0;
  uint16_t wTotalLength = 0;
  uint8_t bNumDeviceCaps = 0;
};

}  // namespace quorvix::usb
