// Reads of the standard descriptors and the driver's device queries during Open.
#include <cstring>

#include "usb/descriptor_parse.h"
#include "usb/transfer_record.h"
#include "usb/usb_board.h"

namespace quorvix::usb {

namespace {
constexpr uint8_t kRequestTypeStandardIn = 0x80;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint32_t kDescriptorTimeoutSeconds = 5;
constexpr uint16_t kLanguageEnglishUs = 0x0409;
}  // namespace

// Builds one buffer with the 38-byte transfer header followed by length zeroed data bytes and
// hands it to the driver as a single control transfer. On success bytes receives exactly length
// bytes from after the header, and any part the device did not fill stays zero from the initial
// fill.
bool UsbBoard::ReadDescriptor(uint8_t type, uint8_t descriptorIndex, uint16_t wIndex,
                              uint16_t length, std::vector<uint8_t>* bytes) {
  std::vector<uint8_t> record(kTransferRecordHeaderSize + length, 0);
  TransferRecord header{};
  header.requestType = kRequestTypeStandardIn;
  header.request = kGetDescriptor;
  // wValue carries the descriptor type in the high byte and the index in the low byte, so type 3
  // with index 1 gives 0x0301.
  header.value = static_cast<uint16_t>((type << 8) | descriptorIndex);
  header.index = wIndex;
  header.length = length;
  header.timeoutSeconds = kDescriptorTimeoutSeconds;
  header.dataOffset = kTransferRecordHeaderSize;
  header.dataLength = length;
  StoreRecordHeader(record.data(), header);
  const bool ok = DeviceRequest(kRequestControlTransfer, record.data(),
                                static_cast<uint32_t>(record.size()));
  // The header is reloaded because the driver writes its status words into the record. This
  // happens before the ok check so that a failed read also leaves usbStatus and driverStatus for
  // the caller.
  header = LoadRecordHeader(record.data());
  usbStatus = header.usbStatus;
  driverStatus = header.driverStatus;
  if (!ok) return false;
  bytes->assign(record.begin() + kTransferRecordHeaderSize, record.end());
  return true;
}

// Reads a short header first, then the whole descriptor with the length found in it:
// bLength (byte 0) or, for sets, wTotalLength (bytes 2 and 3).
bool UsbBoard::ReadVariableDescriptor(uint8_t type, uint8_t descriptorIndex, uint16_t wIndex,
                                      uint16_t headerLength, bool lengthIsTotal,
                                      std::vector<uint8_t>* bytes) {
  std::vector<uint8_t> head;
  if (!ReadDescriptor(type, descriptorIndex, wIndex, headerLength, &head)) return false;
  // headerLength must cover the bytes read here: at least 1 for bLength, and at least 4 when
  // lengthIsTotal. For example, a configuration header 09 02 20 00 gives wTotalLength 0x0020, so
  // the second read asks for 32 bytes.
  const uint16_t length = lengthIsTotal ? Le16(head.data() + 2) : head[0];
  return ReadDescriptor(type, descriptorIndex, wIndex, length, bytes);
}

// If the read fails, every cached device field keeps its previous value.
void UsbBoard::ReadDeviceDescriptor() {
  std::vector<uint8_t> bytes;
  if (!ReadDescriptor(kDescriptorDevice, 0, 0, sizeof(DeviceDescriptor), &bytes)) return;
  std::memcpy(&deviceDescriptor, bytes.data(), sizeof deviceDescriptor);
  bcdUSB = deviceDescriptor.bcdUSB;
  vendorId = deviceDescriptor.idVendor;
  productId = deviceDescriptor.idProduct;
  deviceClass = deviceDescriptor.bDeviceClass;
  deviceSubClass = deviceDescriptor.bDeviceSubClass;
  deviceProtocol = deviceDescriptor.bDeviceProtocol;
  bcdDevice = deviceDescriptor.bcdDevice;
  configCount = deviceDescriptor.bNumConfigurations;
  const uint8_t size0 = deviceDescriptor.bMaxPacketSize0;
  // A major version of 3 or above means bMaxPacketSize0 is an exponent: 9 gives 1 << 9 = 512.
  // Values of 31 and up give 0, so the shift never overflows int.
  if ((bcdUSB & 0xFF00) >= 0x0300) {
    // SuperSpeed devices give the exponent; one beyond any packet size means none.
    maxPacketSize = size0 < 31 ? (1 << size0) : 0;
  } else {
    maxPacketSize = size0;
  }
}

// String descriptor 0 is a 2-byte header followed by 16-bit LANGIDs. The first listed LANGID is
// chosen unless 0x0409 appears anywhere in the list. For example, 06 03 07 04 09 04 has count 2
// and the first entry 0x0407, but 0x0409 is also found, so 0x0409 is used. An empty list gives 0,
// and a failed read leaves languageId unchanged.
void UsbBoard::ReadLanguageId() {
  std::vector<uint8_t> bytes;
  if (!ReadVariableDescriptor(kDescriptorString, 0, 0, 2, false, &bytes)) return;
  const size_t count = bytes.size() >= 2 ? (bytes.size() - 2) / 2 : 0;
  languageId = count > 0 ? Le16(bytes.data() + 2) : 0;
  for (size_t i = 0; i < count; ++i) {
    if (Le16(bytes.data() + 2 + 2 * i) == kLanguageEnglishUs) languageId = kLanguageEnglishUs;
  }
}

// Invalid descriptors leave field untouched. Otherwise field is zeroed before the copy, so any
// units past the copied UTF-16 text read as 0.
void UsbBoard::ReadString(uint8_t stringIndex, char16_t* field) {
  // Index 0 means the device has no such string (string 0 is the LANGID list).
  if (stringIndex == 0) return;
  std::vector<uint8_t> bytes;
  if (!ReadVariableDescriptor(kDescriptorString, stringIndex, languageId, 2, false, &bytes)) return;
  if (bytes.size() < 2) return;
  // Trust the descriptor's own length only as far as the bytes actually read.
  const size_t length = bytes[0] < bytes.size() ? bytes[0] : bytes.size();
  // A length of 2 or less is a header with no text.
  if (length <= 2 || bytes[1] != kDescriptorString) return;
  std::memset(field, 0, kTextUnits * sizeof(char16_t));
  std::memcpy(field, bytes.data() + 2, length - 2);
}

bool UsbBoard::ReadConfigurations() {
  // Only a major version byte of 0x02 parses endpoints as standalone; every other bcdUSB value
  // allows companion descriptors.
  const ParseRule rule = (bcdUSB & 0xFF00) == 0x0200 ? ParseRule::Usb2 : ParseRule::Companion;
  // At most kMaxConfigurations sets are read, and slot i holds descriptor index i. A failed read
  // skips that slot and keeps going. A parse failure returns false at once, leaving the later
  // slots unread.
  const int kept = configCount < kMaxConfigurations ? configCount : kMaxConfigurations;
  for (int i = 0; i < kept; ++i) {
    std::vector<uint8_t>& raw = rawConfigurations[i];
    if (!ReadVariableDescriptor(kDescriptorConfiguration, static_cast<uint8_t>(i), 0, 9, true, &raw)) {
      continue;  // a set that cannot be read builds no configuration
    }
    configurations[i] = std::make_unique<UsbConfigInfo>();
    if (!ParseConfiguration(raw.data(), raw.size(), rule, deviceHandle, configurations[i].get())) {
      return false;
    }
  }
  return true;
}

bool UsbBoard::ReadBos() {
  // Fetches only the raw set into rawBos; the 5-byte header carries wTotalLength at bytes 2 and 3.
  return ReadVariableDescriptor(kDescriptorBos, 0, 0, 5, true, &rawBos);
}

// Each query stands alone, and a failed numeric query gives 0. The text buffers are zeroed and
// their last byte forced to NUL, so they stay terminated even if the driver fills them or fails. A
// failed speed query leaves speed 0, which clears both flags.
void UsbBoard::QueryDriver() {
  uint8_t address = 0;
  usbAddress = DeviceRequest(kRequestUsbAddress, &address, 1) ? address : 0;
  std::memset(driverText1, 0, sizeof driverText1);
  DeviceRequest(kRequestDriverText1, driverText1, sizeof driverText1);
  driverText1[sizeof driverText1 - 1] = '\0';
  std::memset(driverText2, 0, sizeof driverText2);
  DeviceRequest(kRequestDriverText2, driverText2, sizeof driverText2);
  driverText2[sizeof driverText2 - 1] = '\0';
  uint32_t version = 0;
  driverVersion = DeviceRequest(kRequestDriverVersion, &version, 4) ? version : 0;
  version = 0;
  driverVersion2 = DeviceRequest(kRequestDriverVersion2, &version, 4) ? version : 0;
  uint32_t speed = 0;
  DeviceRequest(kRequestLinkSpeed, &speed, 4);
  highSpeed = speed == kLinkHighSpeed;
  superSpeed = speed == kLinkSuperSpeed;
}

}  // namespace quorvix::usb
