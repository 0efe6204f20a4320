// The board's answers to control requests: its vendor requests (firmware version, stream
// start and stop, shot, clock exchange, I2C register access in five widths, user data)
// and the few standard requests a driver may pass on. Anything else stalls.
#include <algorithm>
#include <cstring>

#include "sim/board.h"

namespace quorvix::sim {
namespace {

enum VendorRequest : uint8_t {
  kFirmwareVersion = 0x80,
  kStreamStart = 0xA1,
  kStreamStop = 0xA2,
  kShot = 0xA8,
  kShotReset = 0xA9,
  kClockRead = 0xB0,
  kClockWrite = 0xB1,
  kUserDataRead = 0xF7,
  kUserDataWrite = 0xF8,
};

constexpr int kStall = -1;
constexpr uint8_t kI2cAck = 0;
constexpr uint8_t kI2cNack = 1;
constexpr uint32_t kClockReplySize = 24;
constexpr uint32_t kClockMessageSize = 16;

// The I2C requests: register-address width, value width and direction.
struct I2cRequest {
  uint8_t code;
  bool in;
  bool wideRegister;  // 16-bit register address in wIndex, else 8 bits in its high byte
  uint8_t valueBytes;
};
constexpr I2cRequest kI2cRequests[] = {
    {0xD4, true, false, 2},  {0xD5, false, false, 2}, {0xD6, true, false, 1},
    {0xD7, false, false, 1}, {0xDF, true, true, 1},   {0xE0, false, true, 1},
    {0xE1, false, true, 2},  {0xE2, true, true, 2},   {0xE5, false, true, 4},
    {0xE6, true, true, 4},
};

const I2cRequest* FindI2cRequest(uint8_t code) {
  for (const I2cRequest& r : kI2cRequests)
    if (r.code == code) return &r;
  return nullptr;
}

bool IsIn(const SetupPacket& s) { return (s.bmRequestType & 0x80) != 0; }

// Answers an IN request with at most wLength of the reply's bytes.
int Reply(const SetupPacket& s, uint8_t* data, const uint8_t* reply, uint32_t size) {
  const uint32_t n = std::min<uint32_t>(size, s.wLength);
  if (n) std::memcpy(data, reply, n);
  return static_cast<int>(n);
}

void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

int VirtualBoard::ControlRequest(const SetupPacket& setup, uint8_t* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  LoggedRequest entry;
  entry.setup = setup;
  const bool in = IsIn(setup);
  if (setup.wLength && !data) {
    entry.stalled = true;
    log_.Add(std::move(entry));
    return kStall;
  }
  if (!in && setup.wLength) entry.data.assign(data, data + setup.wLength);
  const int result = HandleRequest(setup, data);
  entry.stalled = result < 0;
  if (in && result > 0) entry.data.assign(data, data + result);
  log_.Add(std::move(entry));
  return result;
}

int VirtualBoard::HandleRequest(const SetupPacket& s, uint8_t* data) {
  const uint8_t type = (s.bmRequestType >> 5) & 0x03;
  if (type == 0) return HandleStandardRequest(s, data);
  if (type != 2 || !props_.IsCameraBoard()) return kStall;

  if (FindI2cRequest(s.bRequest)) return HandleI2cRequest(s, data);
  switch (s.bRequest) {
    case kFirmwareVersion: {
      if (!IsIn(s)) return kStall;
      const uint8_t reply[2] = {static_cast<uint8_t>(props_.firmware >> 8),
                                static_cast<uint8_t>(props_.firmware & 0xFF)};
      return Reply(s, data, reply, sizeof reply);
    }
    case kStreamStart:
      if (IsIn(s)) return kStall;
      StartStreaming();
      return 0;
    case kStreamStop:
      if (IsIn(s)) return kStall;
      StopStreaming();
      return 0;
    case kShotReset:
      // Drops the frame in progress, as the host does with its own partial frame.
      if (IsIn(s)) return kStall;
      cursor_.Abandon();
      return 0;
    case kShot:
      // One frame, as a trigger does, when the board waits for triggers.
      if (IsIn(s)) return kStall;
      Trigger();
      return 0;
    case kClockRead: return IsIn(s) ? HandleClockRead(s, data) : kStall;
    case kClockWrite: return IsIn(s) ? kStall : HandleClockWrite(s, data);
    case kUserDataRead:
    case kUserDataWrite: return HandleUserData(s, data);
    default: return kStall;
  }
}

int VirtualBoard::HandleStandardRequest(const SetupPacket& s, uint8_t* data) {
  enum : uint8_t { kGetStatus = 0, kClearFeature = 1, kSetFeature = 3, kGetConfiguration = 8,
                   kSetConfiguration = 9, kGetInterface = 10, kSetInterface = 11 };
  switch (s.bRequest) {
    case kGetStatus: {
      if (!IsIn(s)) return kStall;
      const uint8_t reply[2] = {0, 0};
      return Reply(s, data, reply, sizeof reply);
    }
    case kGetConfiguration: {
      if (!IsIn(s)) return kStall;
      const uint8_t reply[1] = {1};
      return Reply(s, data, reply, sizeof reply);
    }
    case kGetInterface: {
      if (!IsIn(s)) return kStall;
      const uint8_t reply[1] = {0};
      return Reply(s, data, reply, sizeof reply);
    }
    case kClearFeature:
    case kSetFeature:
    case kSetConfiguration:
    case kSetInterface: return IsIn(s) ? kStall : 0;
    default: return kStall;
  }
}

int VirtualBoard::HandleI2cRequest(const SetupPacket& s, uint8_t* data) {
  const I2cRequest& r = *FindI2cRequest(s.bRequest);
  if (r.in != IsIn(s)) return kStall;
  const uint8_t address = static_cast<uint8_t>(s.wValue >> 8);
  const uint16_t reg = r.wideRegister ? s.wIndex : static_cast<uint16_t>(s.wIndex >> 8);
  if (r.in) {
    // Value bytes most significant first, then the transaction's status byte.
    uint8_t reply[5] = {};
    std::optional<uint32_t> value;
    if (i2c_.Acknowledges(address)) value = I2cRead(address, reg);
    for (int i = 0; i < r.valueBytes; ++i)
      reply[i] = static_cast<uint8_t>(value.value_or(0) >> (8 * (r.valueBytes - 1 - i)));
    reply[r.valueBytes] = value ? kI2cAck : kI2cNack;
    return Reply(s, data, reply, r.valueBytes + 1u);
  }
  if (s.wLength < r.valueBytes) return kStall;
  uint32_t value = 0;
  for (int i = 0; i < r.valueBytes; ++i) value = value << 8 | data[i];
  // A write nobody acknowledges has no status byte to report in: the request stalls.
  if (!i2c_.Acknowledges(address)) return kStall;
  return I2cWrite(address, reg, value) ? 0 : kStall;
}

int VirtualBoard::HandleUserData(const SetupPacket& s, uint8_t* data) {
  const bool read = s.bRequest == kUserDataRead;
  if (read != IsIn(s) || s.wValue < kUserDataWindowBase) return kStall;
  const uint32_t address = s.wValue - kUserDataWindowBase;
  const uint32_t length = s.wIndex >> 8;
  if (length > s.wLength) return kStall;
  if (read) return userData_.Read(address, length, data) ? static_cast<int>(length) : kStall;
  return userData_.Write(address, length, data) ? 0 : kStall;
}

int VirtualBoard::HandleClockRead(const SetupPacket& s, uint8_t* data) {
  // Bytes 0-7: the board clock, which the host echoes in its clock message; 8-15: the
  // synchronised device time; 16-23: the number of clock messages received.
  uint8_t reply[kClockReplySize];
  const uint64_t clock = BoardClock(Clock::now());
  PutLe64(reply, clock);
  PutLe64(reply + 8, clock + static_cast<uint64_t>(clockOffset_));
  PutLe64(reply + 16, clockSyncs_);
  return Reply(s, data, reply, sizeof reply);
}

int VirtualBoard::HandleClockWrite(const SetupPacket& s, const uint8_t* data) {
  if (s.wLength < kClockMessageSize) return kStall;
  // The message pairs a board clock reading with the host time that followed it: from
  // then on device timestamps count in host time.
  const uint64_t echoed = GetLe64(data);
  const uint64_t hostTime = GetLe64(data + 8);
  clockOffset_ = static_cast<int64_t>(hostTime - echoed);
  ++clockSyncs_;
  return 0;
}

}  // namespace quorvix::sim
