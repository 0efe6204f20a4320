// Requests of the board driver and the wire records they carry. These records are
// the contract between the endpoint logic and whatever backend performs the transfer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvix::usb {

enum DriverRequest : uint32_t {
  kRequestDriverVersion = 0x220000,
  kRequestDriverVersion2 = 0x220004,
  kRequestAlternateSetting = 0x220008,
  kRequestUsbAddress = 0x220010,
  kRequestControlTransfer = 0x220020,
  kRequestBufferedTransfer = 0x220024,
  kRequestSetTransferSize = 0x220038,
  kRequestDriverText1 = 0x22003C,
  kRequestDriverText2 = 0x220040,
  kRequestAbortPipe = 0x220044,
  kRequestDirectTransfer = 0x22004B,
  kRequestLinkSpeed = 0x22004C,
};

// Link speed values of kRequestLinkSpeed.
inline constexpr uint32_t kLinkHighSpeed = 2;
inline constexpr uint32_t kLinkSuperSpeed = 4;

#pragma pack(push, 1)
// 38-byte header of every transfer handed to the driver; little-endian, no gaps.
// An optional packet table and data area follow it.
struct TransferRecord {
  uint8_t requestType;         // bmRequestType (control transfers)
  uint8_t request;             // bRequest
  uint16_t value;              // wValue
  uint16_t index;              // wIndex
  uint16_t length;             // wLength
  uint32_t timeoutSeconds;     // control transfers only
  uint8_t reserved;
  uint8_t endpointAddress;     // 0 for control transfers
  uint32_t driverStatus;       // written by the driver; 0 = success
  uint32_t usbStatus;          // written by the driver; 0 = success
  uint32_t packetTableOffset;  // isochronous only
  uint32_t packetTableLength;  // 8 bytes per packet; 0 otherwise
  uint32_t dataOffset;         // 38 (+ packet table) in buffered mode, 0 in direct mode
  uint32_t dataLength;         // 0 in direct mode
};

// Transfer size of one endpoint (kRequestSetTransferSize).
struct SizeRecord {
  uint8_t endpointAddress;
  uint32_t size;
};
#pragma pack(pop)

inline constexpr uint32_t kTransferRecordHeaderSize = 38;
inline constexpr uint32_t kIsocPacketEntrySize = 8;

static_assert(sizeof(TransferRecord) == 38);
static_assert(offsetof(TransferRecord, requestType) == 0);
static_assert(offsetof(TransferRecord, request) == 1);
static_assert(offsetof(TransferRecord, value) == 2);
static_assert(offsetof(TransferRecord, index) == 4);
static_assert(offsetof(TransferRecord, length) == 6);
static_assert(offsetof(TransferRecord, timeoutSeconds) == 8);
static_assert(offsetof(TransferRecord, reserved) == 12);
static_assert(offsetof(TransferRecord, endpointAddress) == 13);
static_assert(offsetof(TransferRecord, driverStatus) == 14);
static_assert(offsetof(TransferRecord, usbStatus) == 18);
static_assert(offsetof(TransferRecord, packetTableOffset) == 22);
static_assert(offsetof(TransferRecord, packetTableLength) == 26);
static_assert(offsetof(TransferRecord, dataOffset) == 30);
static_assert(offsetof(TransferRecord, dataLength) == 34);
static_assert(sizeof(SizeRecord) == 5);
static_assert(offsetof(SizeRecord, size) == 1);

// A record lives in a byte buffer at any address, so its header is copied in and out
// rather than reached through a cast pointer: no aliasing or alignment assumptions.
inline TransferRecord LoadRecordHeader(const void* record) {
  TransferRecord header;
  std::memcpy(&header, record, sizeof header);
  return header;
}
inline void StoreRecordHeader(void* record, const TransferRecord& header) {
  std::memcpy(record, &header, sizeof header);
}
// Writes the two status words only where they change: a successful transfer leaves the
// zeroed words of its record untouched (another thread may read them meanwhile).
inline void StoreStatusWords(void* record, uint32_t driverStatus, uint32_t usbStatus) {
  auto* bytes = static_cast<uint8_t*>(record);
  uint32_t current[2];
  std::memcpy(&current[0], bytes + offsetof(TransferRecord, driverStatus), 4);
  std::memcpy(&current[1], bytes + offsetof(TransferRecord, usbStatus), 4);
  if (current[0] != driverStatus) {
    std::memcpy(bytes + offsetof(TransferRecord, driverStatus), &driverStatus, 4);
  }
  if (current[1] != usbStatus) {
    std::memcpy(bytes + offsetof(TransferRecord, usbStatus), &usbStatus, 4);
  }
}

}  // namespace quorvix::usb
