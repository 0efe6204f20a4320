// Making a configuration and an interface setting current, and binding the typed
// endpoint references to the current setting's endpoints.
#include "usb/usb_board.h"

namespace quorvix::usb {

// An index out of range or an empty slot is ignored and leaves all state unchanged. Otherwise the
// configuration's header fields are copied, and interfaceNumber is taken from its first setting,
// or 0 when that slot is empty.
void UsbBoard::SelectConfiguration(uint8_t index) {
  if (index >= kMaxConfigurations || !configurations[index]) return;
  configIndex = index;
  const UsbConfigInfo& config = *configurations[index];
  configValue = config.bConfigurationValue;
  configAttributes = config.bmAttributes;
  maxPower = config.MaxPower;
  interfaceCount = config.bNumInterfaces;
  settingCount = config.settingCount;
  interfaceNumber = config.settings[0] ? config.settings[0]->bInterfaceNumber : 0;

  uint8_t alternateSetting = 0;
  // If the request fails, 0xFF is passed on. SelectAltSetting then binds only a setting whose
  // bAlternateSetting is 0xFF, and otherwise leaves interfaceIndex and the endpoints as they were.
  if (!DeviceRequest(kRequestAlternateSetting, &alternateSetting, 1)) alternateSetting = 0xFF;
  SelectAltSetting(alternateSetting);

  // This refreshes the class fields from whatever interfaceIndex holds, including when no setting
  // matched, provided that slot exists in this configuration.
  if (interfaceIndex < kMaxSettings && config.settings[interfaceIndex]) {
    const UsbInterfaceInfo& setting = *config.settings[interfaceIndex];
    interfaceClass = setting.bInterfaceClass;
    interfaceSubClass = setting.bInterfaceSubClass;
    interfaceProtocol = setting.bInterfaceProtocol;
  }
}

// Picks the first setting among settingCount whose bAlternateSetting matches. Slots below
// settingCount are all filled by ParseConfiguration. With no match, nothing changes.
void UsbBoard::SelectAltSetting(uint8_t alternateSetting) {
  if (configIndex >= kMaxConfigurations || !configurations[configIndex]) return;
  const UsbConfigInfo& config = *configurations[configIndex];
  for (uint8_t i = 0; i < config.settingCount; ++i) {
    const UsbInterfaceInfo& setting = *config.settings[i];
    if (setting.bAlternateSetting != alternateSetting) continue;
    interfaceIndex = i;
    interfaceClass = setting.bInterfaceClass;
    interfaceSubClass = setting.bInterfaceSubClass;
    interfaceProtocol = setting.bInterfaceProtocol;
    BindEndpoints();
    return;
  }
}

// Rebuilds the typed endpoint references for the current setting. It does nothing when there are
// no configurations or interfaces or when the current slot is empty.
void UsbBoard::BindEndpoints() {
  if (configCount == 0 || interfaceCount == 0) return;
  if (configIndex >= kMaxConfigurations || !configurations[configIndex]) return;
  if (interfaceIndex >= kMaxSettings) return;
  UsbInterfaceInfo* setting = configurations[configIndex]->settings[interfaceIndex].get();
  if (setting == nullptr) return;

  endpoints = setting->endpoints;
  // Place 0 always holds the board's control endpoint, whatever the setting's table has there.
  endpoints[0] = controlEndpoint;
  isocInEndpoint = isocOutEndpoint = nullptr;
  bulkInEndpoint = bulkOutEndpoint = nullptr;
  interruptInEndpoint = interruptOutEndpoint = nullptr;
  // Only places 1..bNumEndpoints are scanned, capped below kEndpointPlaces. Each scanned endpoint
  // is put into direct mode, even one whose type is skipped.
  for (int place = 1; place <= setting->bNumEndpoints && place < kEndpointPlaces; ++place) {
    UsbEndpoint* endpoint = endpoints[place];
    if (endpoint == nullptr) continue;
    endpoint->directMode = 1;
    UsbEndpoint** in = nullptr;
    UsbEndpoint** out = nullptr;
    // Attribute values 1, 2 and 3 match the types MakeEndpoint builds as isochronous, bulk and
    // interrupt. Control endpoints (0) fall to default and are skipped.
    switch (endpoint->attributes) {
      case 1: in = &isocInEndpoint; out = &isocOutEndpoint; break;
      case 2: in = &bulkInEndpoint; out = &bulkOutEndpoint; break;
      case 3: in = &interruptInEndpoint; out = &interruptOutEndpoint; break;
      default: continue;
    }
    // Bit 0x80 of the address marks an IN endpoint. Only the first endpoint of each type and
    // direction is kept.
    UsbEndpoint** slot = (endpoint->address & 0x80) ? in : out;
    if (*slot == nullptr) *slot = endpoint;
  }
}

}  // namespace quorvix::usb
