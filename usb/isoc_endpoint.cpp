// Isochronous endpoints: every transfer carries a packet table, one 8-byte entry per
// packet, which the driver fills and the caller may receive on finish.
#include <cstring>

#include "usb/transfer_record.h"
#include "usb/usb_endpoint.h"

namespace quorvix::usb {

namespace {
// Packet-table bytes for length bytes, or 0 when there is nothing to begin: no packet
// size, no data, or a record that would not fit the 32-bit sizes of the driver.
uint32_t PacketTableSize(uint16_t maxPacketSize, int32_t length) {
  if (maxPacketSize == 0 || length <= 0) return 0;
  const uint64_t packets = (static_cast<uint64_t>(length) + maxPacketSize - 1) / maxPacketSize;
  const uint64_t table = packets * kIsocPacketEntrySize;
  if (kTransferRecordHeaderSize + table + static_cast<uint64_t>(length) > UINT32_MAX) return 0;
  return static_cast<uint32_t>(table);
}

// A zeroed record for endpoint address whose packet table (table bytes) follows the
// header, with room for dataBytes after the table; nullptr when it cannot be had.
uint8_t* AllocateIsocRecord(uint8_t address, uint32_t table, uint32_t dataBytes) {
  uint8_t* record = AllocateTransferRecord(kTransferRecordHeaderSize + table + dataBytes);
  if (record == nullptr) return nullptr;
  TransferRecord header{};
  header.endpointAddress = address;
  header.packetTableOffset = kTransferRecordHeaderSize;
  header.packetTableLength = table;
  StoreRecordHeader(record, header);
  return record;
}

}  // namespace

TransferContext IsocEndpoint::BeginDirectTransfer(uint8_t* buffer, int32_t length,
                                                  platform::CompletionRecord* completion) {
  if (deviceHandle == kInvalidHandle) return nullptr;
  const uint32_t table = PacketTableSize(maxPacketSize, length);
  if (table == 0) return nullptr;
  uint8_t* record = AllocateIsocRecord(address, table, 0);
  if (record == nullptr) return nullptr;
  return Issue(kRequestDirectTransfer, record, kTransferRecordHeaderSize + table, buffer,
               static_cast<uint32_t>(length), completion, true);
}

TransferContext IsocEndpoint::BeginBufferedTransfer(uint8_t* buffer, int32_t length,
                                                    platform::CompletionRecord* completion) {
  if (deviceHandle == kInvalidHandle) return nullptr;
  const uint32_t table = PacketTableSize(maxPacketSize, length);
  if (table == 0) return nullptr;
  const uint32_t dataOffset = kTransferRecordHeaderSize + table;
  const uint32_t size = dataOffset + static_cast<uint32_t>(length);
  uint8_t* record = AllocateIsocRecord(address, table, static_cast<uint32_t>(length));
  if (record == nullptr) return nullptr;
  TransferRecord header = LoadRecordHeader(record);
  header.dataOffset = dataOffset;
  header.dataLength = static_cast<uint32_t>(length);
  StoreRecordHeader(record, header);
  if (buffer != nullptr) std::memcpy(record + dataOffset, buffer, length);
  return Issue(kRequestBufferedTransfer, record, size, record, size, completion, true);
}

TransferContext IsocEndpoint::BeginTransfer(uint8_t* buffer, int32_t length,
                                            platform::CompletionRecord* completion) {
  return BeginInCurrentMode(buffer, length, completion);
}

}  // namespace quorvix::usb
