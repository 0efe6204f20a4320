// A virtual camera board: plugged into the simulated driver it answers the standard
// descriptors and the board's vendor requests, runs the I2C devices behind the board and
// fills the host's bulk transfers with the image stream from a thread of its own, as the
// hardware would. Tests cause faults and read back what the board saw and sent.
#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/board_faults.h"
#include "sim/board_frames.h"
#include "sim/board_i2c.h"
#include "sim/board_identity.h"
#include "sim/board_request_log.h"
#include "sim/board_stream.h"
#include "sim/board_user_data.h"
#include "sim/virtual_device.h"

namespace quorvix::sim {

struct BoardStatus {
  bool attached = false;
  bool streaming = false;
  bool externalTrigger = false;
  uint32_t pendingTriggers = 0;
  uint64_t framesSent = 0;
  uint64_t nextFrame = 0;
  uint64_t bytesSent = 0;
  uint32_t rawPending = 0;
};

class VirtualBoard : public VirtualDevice, private FrameFeed {
 public:
  using Clock = std::chrono::steady_clock;

  explicit VirtualBoard(const BoardProperties& properties, uint8_t usbAddress = 1);
  ~VirtualBoard() override;
  VirtualBoard(const VirtualBoard&) = delete;
  VirtualBoard& operator=(const VirtualBoard&) = delete;

  // VirtualDevice
  std::vector<uint8_t> Descriptor(uint8_t type, uint8_t index, uint16_t languageId) override;
  uint32_t LinkSpeed() override;
  uint8_t UsbAddress() override { return usbAddress_; }
  int ControlRequest(const SetupPacket& setup, uint8_t* data) override;
  void Plugged(DeviceBus* bus) override;
  void Unplugged() override;
  // An abort of the stream endpoint cuts the frame in progress: its rest is never sent.
  void PipeAborted(uint8_t endpoint) override;

  const BoardProperties& properties() const { return props_; }

  // Faults and inputs a test controls. The stall starts when Stall returns.
  void Stall(uint32_t ms);
  void SetNack(uint8_t address, bool on);
  bool AddFrameFault(uint64_t frame, int kind, uint32_t amount);
  void ClearFaults();
  void PullTrigger();
  void Feed(std::vector<uint8_t> transfer);
  // Raw mode without data yet: the board's own stream stops, transfers wait for Feed.
  void EnterRawMode();

  // Observation.
  BoardStatus Status() const;
  std::vector<LoggedRequest> Requests() const;
  void ClearRequests();
  std::optional<uint32_t> ReadRegister(uint8_t address, uint16_t reg) const;
  bool WriteRegister(uint8_t address, uint16_t reg, uint32_t value);
  std::array<uint8_t, kUserDataSize> UserDataBytes() const;
  // Frame n as the board sends it, faults included.
  std::vector<uint8_t> ExpectedFrame(uint64_t n);
  FramePlan ExpectedFramePlan(uint64_t n);

  // Fills one bulk transfer the way the stream thread does: for tests and benchmarks
  // that drive the stream without a driver. ok is false when the transfer fails.
  struct Filled {
    uint32_t bytes = 0;
    bool ok = true;
  };
  Filled FillTransfer(uint8_t* data, uint32_t capacity);

 private:
  // Vendor requests (board_vendor_requests.cpp); a negative result stalls.
  int HandleRequest(const SetupPacket& setup, uint8_t* data);
  int HandleStandardRequest(const SetupPacket& setup, uint8_t* data);
  int HandleI2cRequest(const SetupPacket& setup, uint8_t* data);
  int HandleUserData(const SetupPacket& setup, uint8_t* data);
  int HandleClockRead(const SetupPacket& setup, uint8_t* data);
  int HandleClockWrite(const SetupPacket& setup, const uint8_t* data);

  // Board logic and stream state; all called with mutex_ held.
  bool I2cWrite(uint8_t address, uint16_t reg, uint32_t value);
  std::optional<uint32_t> I2cRead(uint8_t address, uint16_t reg) const;
  void OnLogicWrite(uint16_t reg, uint8_t before, uint8_t value);
  void StartStreaming();
  void StopStreaming();
  void ResetStream();
  void Trigger();
  void StartRawMode();  // with mutex_ held
  uint8_t FrameReady() const;
  bool FrameDue(Clock::time_point now, Clock::time_point* wake) const;
  bool WorkReady(Clock::time_point now, Clock::time_point* wake) const;
  Filled FillLocked(uint8_t* data, uint32_t capacity);
  uint64_t BoardClock(Clock::time_point t) const;
  void StreamLoop();

  // FrameFeed
  bool NextFrame(FramePlan* frame) override;
  void FrameSent(const FramePlan& frame) override;

  const BoardProperties props_;
  const uint8_t usbAddress_;
  const Clock::time_point created_ = Clock::now();
  FrameSource frames_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  I2cBus i2c_;
  UserData userData_;
  RequestLog log_;
  FaultTable faults_;

  // Stream.
  StreamCursor cursor_;
  bool streaming_ = false;
  bool externalTrigger_ = false;
  uint32_t pendingTriggers_ = 0;
  uint64_t nextFrameNumber_ = 0;
  uint64_t framesSent_ = 0;
  uint64_t bytesSent_ = 0;
  Clock::time_point nextDue_ = {};
  Clock::time_point stallUntil_ = {};
  bool rawMode_ = false;
  std::deque<std::vector<uint8_t>> raw_;

  // Clock: device timestamps are the board clock (100 ns ticks since power-up) moved by
  // the offset learnt from the host's last clock message.
  int64_t clockOffset_ = 0;
  uint64_t clockSyncs_ = 0;

  // Plug state.
  DeviceBus* bus_ = nullptr;
  bool attached_ = false;
  bool stopping_ = false;
  bool inTransfer_ = false;  // the stream thread is taking or filling a transfer
  std::condition_variable streamIdle_;
  std::thread thread_;
};

}  // namespace quorvix::sim
