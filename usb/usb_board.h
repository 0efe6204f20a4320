// The device object of one board: enumeration of the driver's device-interface class,
// open by index, the descriptor tree and the typed endpoint references.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "usb/descriptor_tree.h"
#include "usb/driver.h"
#include "usb/usb_descriptors.h"
#include "usb/usb_endpoint.h"

namespace quorvix::usb {

struct Guid { uint8_t bytes[16]; };
// Device-interface class of the board driver, in the 16-byte identifier layout.
inline constexpr Guid kBoardInterfaceClass = {{0x60, 0xAA, 0x18, 0xAE, 0x6A, 0x7F, 0xD4, 0x11,
                                               0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};

inline constexpr int kTextUnits = 256;     // UTF-16 code units of a string field
inline constexpr int kDriverTextSize = 256;
inline constexpr int kDevicePathSize = 256;  // 255 characters and the terminator

class UsbBoard {
 public:
  // recipient: notification recipient or nullptr; openNow: Open(0) at once.
  UsbBoard(void* recipient, const Guid& classGuid, bool openNow);
  ~UsbBoard();
  UsbBoard(const UsbBoard&) = delete;
  UsbBoard& operator=(const UsbBoard&) = delete;

  uint8_t DeviceCount();
  bool Open(uint8_t index);
  void Close();
  void Release();
  bool DeviceRequest(uint32_t code, void* buffer, uint32_t size);
  uint8_t EndpointCount() const;
  void SelectConfiguration(uint8_t index);
  void SelectAltSetting(uint8_t alternateSetting);
  void BindEndpoints();
  // Device notifications have no counterpart here: registration succeeds and does nothing.
  bool RegisterForDeviceEvents(void* recipient);

  UsbEndpoint** endpoints = nullptr;  // table of the current setting, none until bound
  std::unique_ptr<UsbBosInfo> bos;
  UsbEndpoint* isocInEndpoint = nullptr;
  UsbEndpoint* isocOutEndpoint = nullptr;
  UsbEndpoint* bulkInEndpoint = nullptr;
  UsbEndpoint* bulkOutEndpoint = nullptr;
  ControlEndpoint* controlEndpoint = nullptr;  // owned; lent to place 0 of the current setting
  UsbEndpoint* interruptInEndpoint = nullptr;
  UsbEndpoint* interruptOutEndpoint = nullptr;
  uint16_t languageId = 0;
  uint32_t lastError = 0;
  uint32_t usbStatus = 0;     // status words of the last descriptor request
  uint32_t driverStatus = 0;
  uint32_t driverVersion = 0;
  uint32_t driverVersion2 = 0;
  char driverText1[kDriverTextSize] = {};
  char driverText2[kDriverTextSize] = {};
  char16_t manufacturer[kTextUnits] = {};
  char16_t product[kTextUnits] = {};
  char16_t serialNumber[kTextUnits] = {};
  char devicePath[kDevicePathSize] = {};
  uint16_t bcdUSB = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t usbAddress = 0;
  uint8_t deviceClass = 0;
  uint8_t deviceSubClass = 0;
  uint8_t deviceProtocol = 0;
  int32_t maxPacketSize = 0;  // endpoint 0
  uint16_t bcdDevice = 0;
  uint8_t configValue = 0;
  uint8_t configAttributes = 0;
  uint8_t maxPower = 0;
  uint8_t interfaceClass = 0;
  uint8_t interfaceSubClass = 0;
  uint8_t interfaceProtocol = 0;
  bool highSpeed = false;
  bool superSpeed = false;
  uint32_t bytesReturned = 0;  // of the last synchronous driver request
  DeviceDescriptor deviceDescriptor = {};
  std::vector<uint8_t> rawConfigurations[kMaxConfigurations];
  std::vector<uint8_t> rawBos;
  std::unique_ptr<UsbConfigInfo> configurations[kMaxConfigurations];
  void* recipient = nullptr;  // not owned
  DriverHandle deviceHandle = kInvalidHandle;
  void* classNotification = nullptr;
  void* handleNotification = nullptr;
  Guid classGuid = {};
  uint8_t deviceCount = 0;
  uint8_t interfaceCount = 0;
  uint8_t settingCount = 0;
  uint8_t configCount = 0;  // bNumConfigurations as reported; at most two are kept
  uint8_t deviceIndex = 0;
  uint8_t configIndex = 0;
  uint8_t interfaceNumber = 0;
  uint8_t interfaceIndex = 0;

 private:
  bool OpenDriverHandle(uint8_t index);
  // Descriptor reads over the control request of the driver; false when the read failed.
  bool ReadDescriptor(uint8_t type, uint8_t descriptorIndex, uint16_t wIndex, uint16_t length,
                      std::vector<uint8_t>* bytes);
  bool ReadVariableDescriptor(uint8_t type, uint8_t descriptorIndex, uint16_t wIndex,
                              uint16_t headerLength, bool lengthIsTotal,
                              std::vector<uint8_t>* bytes);
  void ReadDeviceDescriptor();
  void ReadLanguageId();
  void ReadString(uint8_t stringIndex, char16_t* field);
  bool ReadConfigurations();
  bool ReadBos();
  void QueryDriver();
  void CreateControlEndpoint();
};

}  // namespace quorvix::usb
