// Standard USB descriptors as they travel on the wire (packed, little-endian).
#pragma once
#include <cstdint>

namespace quorvix::usb {

// Values of bDescriptorType; CreateControlEndpoint stamps kDescriptorEndpoint on the control
// endpoint.
enum DescriptorType : uint8_t {
  kDescriptorDevice = 1,
  kDescriptorConfiguration = 2,
  kDescriptorString = 3,
  kDescriptorInterface = 4,
  kDescriptorEndpoint = 5,
  kDescriptorBos = 0x0F,
  kDescriptorDeviceCapability = 0x10,
  kDescriptorSuperSpeedCompanion = 0x30,
};

#pragma pack(push, 1)
// The i-fields are string descriptor indexes that UsbBoard::Open passes to ReadString.
struct DeviceDescriptor {
  uint8_t bLength, bDescriptorType;
  uint16_t bcdUSB;
  uint8_t bDeviceClass, bDeviceSubClass, bDeviceProtocol, bMaxPacketSize0;
  uint16_t idVendor, idProduct, bcdDevice;
  uint8_t iManufacturer, iProduct, iSerialNumber, bNumConfigurations;
};
// wMaxPacketSize holds the packet size in bits 0-10 and extra transactions in bits 11-12, both
// decoded by the UsbEndpoint constructor; bit 7 of bEndpointAddress is the direction.
struct EndpointDescriptor {
  uint8_t bLength, bDescriptorType, bEndpointAddress, bmAttributes;
  uint16_t wMaxPacketSize;
  uint8_t bInterval;
};
struct SuperSpeedCompanionDescriptor {
  uint8_t bLength, bDescriptorType, bMaxBurst, bmAttributes;
  uint16_t wBytesPerInterval;
};
#pragma pack(pop)

// The wire sizes are fixed, so any padding that packing lets in stops the build here.
static_assert(sizeof(DeviceDescriptor) == 18);
static_assert(sizeof(EndpointDescriptor) == 7);
static_assert(sizeof(SuperSpeedCompanionDescriptor) == 6);

}  // namespace quorvix::usb
