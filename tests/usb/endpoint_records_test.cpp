// What the endpoints hand to the driver and how they read its answers, against a
// recording backend that completes, fails or holds each request as the test asks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/last_error.h"
#include "usb/driver.h"
#include "usb/usb_endpoint.h"

namespace quorvix::usb {
namespace {

using Bytes = std::vector<uint8_t>;

// The header fields of a record, unpacked so that they can be compared by reference.
struct Header {
  uint8_t requestType, request, endpointAddress;
  uint16_t value, index, length;
  uint32_t timeoutSeconds, packetTableOffset, packetTableLength, dataOffset, dataLength;
};
// The record is copied out with memcpy rather than cast in place; the vector must hold at least
// sizeof(TransferRecord) bytes.
Header HeaderOf(const Bytes& record) {
  TransferRecord r;
  std::memcpy(&r, record.data(), sizeof r);
  return Header{r.requestType,       r.request,           r.endpointAddress, r.value,
                r.index,             r.length,            r.timeoutSeconds,  r.packetTableOffset,
                r.packetTableLength, r.dataOffset,        r.dataLength};
}

// Logs every IoControl with a copy of its input and serves a single device, "/recording/0", whose
// device pointer is the backend itself.
class RecordingBackend final : public DriverBackend {
 public:
  enum class Mode { CompleteNow, Pending, FailNow };
  struct Call {
    uint32_t code;
    Bytes in;
    uint32_t outLength;
  };

  Mode mode = Mode::CompleteNow;
  uint32_t completeBytes = 0;  // byte count of a request completed at once
  Bytes fill;                  // written where the data goes: out, or the record's data area
  uint8_t packetFill = 0;      // written over the packet table, when there is one
  bool failWaits = false;      // every wait fails at once, whatever the record's state
  // Each call keeps a copy of the input taken before the backend writes into the record, so the
  // fill, packet table and status words never show up here.
  std::vector<Call> calls;

  platform::WaitResult Wait(void* device, platform::CompletionRecord* completion,
                            uint32_t ms) override {
    if (failWaits) return platform::WaitResult::Failed;
    // Unless failWaits is set, waiting is left to the base class, so a held completion is only
    // signalled by an abort.
    return DriverBackend::Wait(device, completion, ms);
  }
  size_t PendingCount() const { return pending_.size(); }

  uint32_t DeviceCount() override { return 1; }
  bool DevicePath(uint32_t, std::string* path) override {
    *path = "/recording/0";
    return true;
  }
  void* Open(const char* path, uint32_t* error) override {
    // The returned device pointer is this backend, which the other methods ignore.
    if (std::strcmp(path, "/recording/0") == 0) return this;
    *error = platform::kErrorFileNotFound;
    return nullptr;
  }
  void Close(void*) override {}

  bool IoControl(void*, uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
                 uint32_t* returned, platform::CompletionRecord* completion,
                 uint32_t* error) override {
    auto* bytes = static_cast<uint8_t*>(in);
    calls.push_back({code, Bytes(bytes, bytes + inLength), outLength});
    // An abort fails every held request with status words 1 and 2, zero bytes and
    // kErrorOperationAborted, then completes its own completion when it has one.
    if (code == kRequestAbortPipe) {
      // Everything held comes back failed; the abort itself is done at once.
      for (size_t i = 0; i < pending_.size(); ++i) {
        SetStatus(pendingRecords_[i], 1, 2);
        pending_[i]->Complete(platform::kErrorOperationAborted, 0);
      }
      pending_.clear();
      pendingRecords_.clear();
      if (completion != nullptr) completion->Complete(0, 0);
      return true;
    }
    const bool transfer = code == kRequestControlTransfer || code == kRequestBufferedTransfer ||
                          code == kRequestDirectTransfer;
    // Any other request echoes its input into the output, up to the shorter of the two lengths,
    // and succeeds at once.
    if (!transfer) {
      if (out != nullptr) std::memcpy(out, in, std::min(inLength, outLength));
      *returned = std::min(inLength, outLength);
      return true;
    }
    if (mode == Mode::Pending) {
      // Both the completion and the record are kept until an abort, so the endpoint must not
      // release the record while the request is held here.
      pending_.push_back(completion);
      pendingRecords_.push_back(bytes);
      *error = platform::kErrorIoPending;
      return false;
    }
    if (mode == Mode::FailNow) {
      // The status words 3 and 4 are written into the caller's record before the failure is
      // returned.
      SetStatus(bytes, 3, 4);
      *error = platform::kErrorGenFailure;
      return false;
    }
    const Header header = HeaderOf(calls.back().in);
    // Direct transfers carry data in the separate out buffer, bounded by outLength; buffered ones
    // carry it in the record at dataOffset, bounded by dataLength.
    uint8_t* data = code == kRequestDirectTransfer ? static_cast<uint8_t*>(out) : bytes + header.dataOffset;
    const uint32_t room = code == kRequestDirectTransfer ? outLength : header.dataLength;
    if (!fill.empty()) std::memcpy(data, fill.data(), std::min<size_t>(fill.size(), room));
    if (header.packetTableLength > 0) {
      std::memset(bytes + header.packetTableOffset, packetFill, header.packetTableLength);
    }
    // The reported count is completeBytes as the test set it, not the number of bytes written.
    completion->Complete(0, completeBytes);
    return true;
  }

 private:
  static void SetStatus(uint8_t* record, uint32_t driverStatus, uint32_t usbStatus) {
    // The status words are written at their offsets inside the caller's record, four bytes each,
    // without treating the bytes as a TransferRecord.
    std::memcpy(record + offsetof(TransferRecord, driverStatus), &driverStatus, 4);
    std::memcpy(record + offsetof(TransferRecord, usbStatus), &usbStatus, 4);
  }
  std::vector<platform::CompletionRecord*> pending_;
  std::vector<uint8_t*> pendingRecords_;
};

EndpointDescriptor Descriptor(uint8_t address, uint8_t attributes, uint16_t maxPacket) {
  // The descriptor is seven bytes of type 5 with a bInterval of 0.
  return EndpointDescriptor{7, 5, address, attributes, maxPacket, 0};
}

class EndpointRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBackend(&backend_, false);
    // The path matches the one DevicePath returns, so the handle refers to this backend.
    handle_ = OpenDevice("/recording/0");
    ASSERT_NE(handle_, kInvalidHandle);
  }
  void TearDown() override {
    // The device is closed before the backend that serves it is unregistered.
    CloseDevice(handle_);
    UnregisterBackend(&backend_);
  }

  RecordingBackend backend_;
  DriverHandle handle_ = kInvalidHandle;
};

TEST_F(EndpointRecordsTest, ControlRecordCarriesTheSetupAndTimeoutSeconds) {
  const struct {
    uint32_t direction, requestType, target, timeoutMs;
    uint8_t typeByte;
    uint32_t seconds;
  } cases[] = {
      {1, 2, 0, 500, 0xC0, 1},   {0, 2, 0, 0, 0x40, 0},      {1, 0, 0, 10000, 0x80, 10},
      {0, 2, 0, 1500, 0x40, 1},  {1, 1, 0x21, 999, 0xA1, 1}, {1, 7, 0, 1, 0xE0, 1},
  };
  for (const auto& c : cases) {
    ControlEndpoint control(handle_, nullptr);
    control.direction = c.direction;
    control.requestType = c.requestType;
    control.target = c.target;
    control.timeoutMs = c.timeoutMs;
    control.request = 0xB3;
    control.value = 0x1234;
    control.index = 0x5678;
    uint8_t payload[5] = {1, 2, 3, 4, 5};
    int32_t length = sizeof payload;
    // The reported count includes the 38-byte header, so 38 + 5 must come back as 5 data bytes.
    backend_.completeBytes = 38 + 5;
    EXPECT_TRUE(control.Transfer(payload, length));
    EXPECT_EQ(length, 5);

    const RecordingBackend::Call& call = backend_.calls.back();
    ASSERT_EQ(call.code, kRequestControlTransfer);
    // A control record is the 38-byte header followed by the caller's 5 bytes.
    ASSERT_EQ(call.in.size(), 38u + 5);
    const Header h = HeaderOf(call.in);
    EXPECT_EQ(h.requestType, c.typeByte) << c.timeoutMs;
    EXPECT_EQ(h.timeoutSeconds, c.seconds) << c.timeoutMs;
    EXPECT_EQ(h.request, 0xB3);
    EXPECT_EQ(h.value, 0x1234);
    EXPECT_EQ(h.index, 0x5678);
    EXPECT_EQ(h.length, 5);
    EXPECT_EQ(h.endpointAddress, 0);
    EXPECT_EQ(h.dataOffset, 38u);
    EXPECT_EQ(h.dataLength, 5u);
    EXPECT_EQ(call.in[38 + 4], 5);  // the caller's bytes travel in both directions
  }
}

TEST_F(EndpointRecordsTest, FinishTurnsReportedCountsIntoDataBytes) {
  const struct {
    const char* name;
    uint32_t directMode;
    int32_t length;
    uint32_t reported;
    int32_t expected;
  } cases[] = {
      {"buffered, 38 + 16", 0, 64, 38 + 16, 16},
      {"buffered, nothing", 0, 64, 0, 0},
      {"direct, 4096", 1, 4096, 4096, 4096},
      {"buffered, count short of the data offset", 0, 64, 20, 0},
      {"buffered, count past the data area", 0, 64, 38 + 100, 64},
  };
  for (const auto& c : cases) {
    const EndpointDescriptor bulkDescriptor = Descriptor(0x81, 2, 512);
    BulkEndpoint bulk(handle_, &bulkDescriptor);
    bulk.directMode = c.directMode;
    backend_.completeBytes = c.reported;
    // 200 fill bytes exceed every data area, so the backend writes only as far as the record
    // allows.
    backend_.fill = Bytes(200, 0x77);
    // The 8 spare bytes past length show whether the copy-out ran beyond it.
    Bytes buffer(c.length + 8, 0);
    platform::Event event;
    platform::CompletionRecord completion;
    completion.event = &event;
    TransferContext context = bulk.BeginTransfer(buffer.data(), c.length, &completion);
    ASSERT_NE(context, nullptr) << c.name;
    EXPECT_EQ(bulk.lastError, 0u) << c.name;
    EXPECT_EQ(backend_.calls.back().code, c.directMode ? kRequestDirectTransfer : kRequestBufferedTransfer);
    int32_t length = c.length;
    EXPECT_TRUE(bulk.FinishTransfer(buffer.data(), length, &completion, context)) << c.name;
    EXPECT_EQ(length, c.expected) << c.name;
    EXPECT_EQ(bulk.bytesTransferred, static_cast<uint32_t>(c.expected)) << c.name;
    // Buffered data is copied out exactly as far as it was counted.
    if (c.directMode == 0) {
      EXPECT_EQ(buffer[c.length], 0) << c.name;
      EXPECT_EQ(buffer[0], c.expected > 0 ? 0x77 : 0) << c.name;
    }
  }
}

TEST_F(EndpointRecordsTest, IsochronousRecordsCarryAPacketTable) {
  const EndpointDescriptor isocDescriptor = Descriptor(0x83, 1, 1024);
  IsocEndpoint isoc(handle_, &isocDescriptor);
  // With bmAttributes 1 and no high-bandwidth bits, maxPacketSize is wMaxPacketSize itself.
  ASSERT_EQ(isoc.maxPacketSize, 1024);
  backend_.packetFill = 0x5C;
  Bytes buffer(3000);
  uint8_t packets[32];
  for (uint32_t directMode : {1u, 0u}) {
    isoc.directMode = directMode;
    // 3000 bytes in 1024-byte packets need 3 packets, 8 table bytes each, so the table is 24 bytes
    // at offset 38; buffered data then starts at 62.
    backend_.completeBytes = directMode ? 3000 : 38 + 24 + 3000;
    // The packets array is reset before each round so the 24 table bytes copied out can be told
    // from the rest.
    std::memset(packets, 0xEE, sizeof packets);
    platform::Event event;
    platform::CompletionRecord completion;
    completion.event = &event;
    TransferContext context = isoc.BeginTransfer(buffer.data(), 3000, &completion);
    ASSERT_NE(context, nullptr);
    const RecordingBackend::Call& call = backend_.calls.back();
    const Header h = HeaderOf(call.in);
    EXPECT_EQ(h.packetTableOffset, 38u);
    EXPECT_EQ(h.packetTableLength, 24u);  // 3 packets
    if (directMode) {
      EXPECT_EQ(call.code, kRequestDirectTransfer);
      EXPECT_EQ(call.in.size(), 38u + 24);
      EXPECT_EQ(call.outLength, 3000u);
      EXPECT_EQ(h.dataOffset, 0u);
    } else {
      EXPECT_EQ(call.code, kRequestBufferedTransfer);
      EXPECT_EQ(call.in.size(), 38u + 24 + 3000);
      EXPECT_EQ(h.dataOffset, 62u);
      EXPECT_EQ(h.dataLength, 3000u);
    }
    int32_t length = 3000;
    EXPECT_TRUE(isoc.FinishTransfer(buffer.data(), length, &completion, context, packets));
    EXPECT_EQ(length, 3000);
    EXPECT_EQ(packets[23], 0x5C);
    // Bytes 0 to 23 come from the table the backend filled with 0x5C.
    EXPECT_EQ(packets[24], 0xEE);  // only the table is written
  }

  // No packet size or no data: nothing is begun.
  platform::CompletionRecord completion;
  const size_t callsBefore = backend_.calls.size();
  // A zero length is refused before any request is sent.
  EXPECT_EQ(isoc.BeginTransfer(buffer.data(), 0, &completion), nullptr);
  isoc.maxPacketSize = 0;
  // A maxPacketSize of 0 would leave no packet count to build the table from.
  EXPECT_EQ(isoc.BeginTransfer(buffer.data(), 3000, &completion), nullptr);
  EXPECT_EQ(backend_.calls.size(), callsBefore);
}

TEST_F(EndpointRecordsTest, TransferSizeIsRoundedToWholePackets) {
  const struct { uint16_t maxPacket; uint32_t bytes; uint32_t expected; } cases[] = {
      {512, 1000, 1024}, {512, 1024, 1024}, {512, 1, 512}, {1024, 0, 0}, {512, 0xFFFFFFFF, 0xFFFFFE00},
  };
  for (const auto& c : cases) {
    const EndpointDescriptor bulkDescriptor = Descriptor(0x81, 2, c.maxPacket);
    BulkEndpoint bulk(handle_, &bulkDescriptor);
    bulk.SetTransferSize(c.bytes);
    const RecordingBackend::Call& call = backend_.calls.back();
    ASSERT_EQ(call.code, kRequestSetTransferSize);
    ASSERT_EQ(call.in.size(), sizeof(SizeRecord));
    SizeRecord record;
    std::memcpy(&record, call.in.data(), sizeof record);
    // The size is copied into a plain local so that EXPECT_EQ, which takes its arguments by
    // reference, is given an ordinary variable.
    const uint32_t size = record.size;
    EXPECT_EQ(record.endpointAddress, 0x81);
    EXPECT_EQ(size, c.expected) << c.bytes;
  }
  // Without a packet size, or on a closed device, no request is made.
  const EndpointDescriptor noPacketsDescriptor = Descriptor(0x81, 2, 0);
  BulkEndpoint noPackets(handle_, &noPacketsDescriptor);
  const EndpointDescriptor closedDescriptor = Descriptor(0x81, 2, 512);
  BulkEndpoint closed(kInvalidHandle, &closedDescriptor);
  const size_t callsBefore = backend_.calls.size();
  noPackets.SetTransferSize(1000);
  closed.SetTransferSize(1000);
  EXPECT_EQ(backend_.calls.size(), callsBefore);
}

TEST_F(EndpointRecordsTest, TransferThatStaysPendingIsAbortedFinishedAndFails) {
  backend_.mode = RecordingBackend::Mode::Pending;
  const EndpointDescriptor bulkDescriptor = Descriptor(0x82, 2, 512);
  BulkEndpoint bulk(handle_, &bulkDescriptor);
  // With every request held, the 20 ms wait times out and Transfer aborts the pipe; the abort
  // writes usb status 2 into the record, which gives the nonzero usbStatus below.
  bulk.timeoutMs = 20;
  Bytes buffer(512);
  int32_t length = 512;
  EXPECT_FALSE(bulk.Transfer(buffer.data(), length));
  EXPECT_EQ(length, 0);
  EXPECT_NE(bulk.usbStatus, 0u);
  ASSERT_EQ(backend_.calls.back().code, kRequestAbortPipe);
  // The abort request carries only the endpoint address.
  EXPECT_EQ(backend_.calls.back().in, Bytes{0x82});
}

TEST_F(EndpointRecordsTest, FailedWaitNeverReleasesARecordTheDriverStillHolds) {
  backend_.mode = RecordingBackend::Mode::Pending;
  backend_.failWaits = true;
  // There is no descriptor, so the address is set by hand.
  BulkEndpoint bulk(handle_, nullptr);
  bulk.address = 0x81;
  Bytes buffer(64);
  int32_t length = 64;
  EXPECT_FALSE(bulk.Transfer(buffer.data(), length));
  // The transfer was taken back from the driver before its record was released.
  EXPECT_EQ(backend_.PendingCount(), 0u);
  EXPECT_EQ(backend_.calls.back().code, kRequestAbortPipe);
}

TEST_F(EndpointRecordsTest, BeginFailingAtOnceFailsWithoutWaitingAndKeepsItsStatus) {
  backend_.mode = RecordingBackend::Mode::FailNow;
  const EndpointDescriptor bulkDescriptor = Descriptor(0x81, 2, 512);
  BulkEndpoint bulk(handle_, &bulkDescriptor);
  // The transfer returns even though the timeout is kInfinite, which shows that a begin failing at
  // once is never waited on.
  bulk.timeoutMs = platform::kInfinite;  // a wait would never end
  Bytes buffer(64);
  int32_t length = 64;
  EXPECT_FALSE(bulk.Transfer(buffer.data(), length));
  EXPECT_EQ(bulk.lastError, platform::kErrorGenFailure);
  // Both status words are read back from the record the backend wrote 3 and 4 into.
  EXPECT_EQ(bulk.driverStatus, 3u);
  EXPECT_EQ(bulk.usbStatus, 4u);
  // With no completion and a zero timeout, the wait reports failure.
  EXPECT_FALSE(bulk.WaitForTransfer(nullptr, 0));

  // A pending begin reports the status words as they stood when it was issued.
  backend_.mode = RecordingBackend::Mode::Pending;
  platform::Event event;
  platform::CompletionRecord completion;
  completion.event = &event;
  TransferContext context = bulk.BeginTransfer(buffer.data(), 64, &completion);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(bulk.lastError, platform::kErrorIoPending);
  EXPECT_EQ(bulk.usbStatus, 0u);
  // The request is still held, so a 10 ms wait fails.
  EXPECT_FALSE(bulk.WaitForTransfer(&completion, 10));
  // The abort completes the held request with kErrorOperationAborted, so the next wait succeeds.
  EXPECT_TRUE(bulk.AbortPipe());
  EXPECT_TRUE(bulk.WaitForTransfer(&completion, 1000));
  // The completion now carries the abort error, so FinishTransfer fails.
  EXPECT_FALSE(bulk.FinishTransfer(buffer.data(), length, &completion, context));
}

TEST_F(EndpointRecordsTest, NothingIsBegunOnAClosedDeviceOrWithANegativeLength) {
  const EndpointDescriptor bulkIn = Descriptor(0x81, 2, 512);
  const EndpointDescriptor isocIn = Descriptor(0x83, 1, 1024);
  ControlEndpoint control(kInvalidHandle, nullptr);
  BulkEndpoint bulk(kInvalidHandle, &bulkIn);
  InterruptEndpoint interrupt(kInvalidHandle, &bulkIn);
  IsocEndpoint isoc(kInvalidHandle, &isocIn);
  uint8_t buffer[64];
  platform::CompletionRecord completion;
  // Every kind of endpoint on kInvalidHandle refuses both to begin and to transfer.
  for (UsbEndpoint* endpoint : std::initializer_list<UsbEndpoint*>{&control, &bulk, &interrupt, &isoc}) {
    EXPECT_EQ(endpoint->BeginTransfer(buffer, 64, &completion), nullptr);
    int32_t length = 64;
    EXPECT_FALSE(endpoint->Transfer(buffer, length));
  }
  ControlEndpoint openControl(handle_, nullptr);
  BulkEndpoint openBulk(handle_, &bulkIn);
  for (uint32_t directMode : {0u, 1u}) {
    openBulk.directMode = directMode;
    // A negative length is refused in both buffered and direct mode.
    EXPECT_EQ(openBulk.BeginTransfer(buffer, -1, &completion), nullptr);
  }
  EXPECT_EQ(openControl.BeginTransfer(buffer, -1, &completion), nullptr);
  // No request at all reaches the backend, not even from the endpoints on the open device.
  EXPECT_TRUE(backend_.calls.empty());
}

TEST(EndpointConstruction, MaxPacketSizeCountsTransactionsBurstAndMultiplier) {
  const struct {
    const char* name;
    uint8_t attributes;
    uint16_t wMaxPacketSize;
    bool companion;
    uint8_t maxBurst, companionAttributes;
    uint16_t expected;
  } cases[] = {
      {"full-speed bulk", 2, 64, false, 0, 0, 64},
      {"high-bandwidth, 3 transactions", 3, 0x1400, false, 0, 0, 3072},
      {"SuperSpeed bulk, burst 16", 2, 1024, true, 15, 0, 16384},
      {"SuperSpeed isochronous, burst 2, mult 3", 1, 1024, true, 1, 2, 6144},
      {"multiplier ignored for bulk", 2, 1024, true, 0, 2, 1024},
  };
  for (const auto& c : cases) {
    // The last field, 4, is the interval.
    const EndpointDescriptor d{7, 5, 0x81, c.attributes, c.wMaxPacketSize, 4};
    const SuperSpeedCompanionDescriptor comp{6, 0x30, c.maxBurst, c.companionAttributes, 0};
    BulkEndpoint endpoint(kInvalidHandle, &d, c.companion ? &comp : nullptr);
    EXPECT_EQ(endpoint.maxPacketSize, c.expected) << c.name;
    EXPECT_EQ(endpoint.maxBurst, c.maxBurst) << c.name;
    // isIn follows bit 7 of address 0x81.
    EXPECT_TRUE(endpoint.isIn);
    EXPECT_EQ(endpoint.timeoutMs, 10000u);
    // A bulk endpoint starts in direct mode with a 10000 ms timeout, while the control endpoint
    // below starts buffered.
    EXPECT_EQ(endpoint.directMode, 1u);
  }
  EXPECT_EQ(ControlEndpoint(kInvalidHandle, nullptr).directMode, 0u);
}

}  // namespace
}  // namespace quorvix::usb
