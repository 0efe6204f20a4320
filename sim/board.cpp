/*
 * Simulates the device side of a USB camera board. Every public entry point takes mutex_ before it
 * touches the I2C devices, fault table, request log or stream state. Plugged starts one stream
 * thread, which sleeps on wake_ until WorkReady reports work: a stall has ended, raw data is
 * queued, or a frame is due. The thread then takes one bulk-in transfer from the bus and fills it
 * through FillLocked. Writes to the board-logic I2C address switch streaming and triggering
 * through OnLogicWrite. The stream fillers pull frame plans from NextFrame.
 */
#include "sim/board.h"

#include <algorithm>
#include <cstring>

#include "camera/board_ids.h"

namespace quorvix::sim {
namespace {

// Bounds each wait for a host transfer, so the loop rechecks stopping_ and stalls at least this
// often.
constexpr uint32_t kTakeWaitMs = 50;
// Longest sleep when nothing is due, so state is rechecked even if no notify arrives.
constexpr auto kIdleWait = std::chrono::milliseconds(200);

}  // namespace

VirtualBoard::VirtualBoard(const BoardProperties& properties, uint8_t usbAddress)
    : props_(properties),
      usbAddress_(usbAddress),
      frames_(properties),
      i2c_(properties.sensorAddress, properties.logicVersion, properties.logicYear,
           properties.logicMonth, properties.logicDay),
      userData_(properties.serial) {}

// Joins the stream thread before any member it uses is destroyed.
VirtualBoard::~VirtualBoard() { Unplugged(); }

std::vector<uint8_t> VirtualBoard::Descriptor(uint8_t type, uint8_t index, uint16_t languageId) {
  return DescriptorBytes(props_, type, index, languageId);
}

uint32_t VirtualBoard::LinkSpeed() { return props_.superSpeed ? 4 : 2; }

void VirtualBoard::Plugged(DeviceBus* bus) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second Plugged while attached, or while an old thread is still joinable, is ignored, so at
  // most one stream thread runs.
  if (attached_ || thread_.joinable()) return;
  bus_ = bus;
  attached_ = true;
  stopping_ = false;
  thread_ = std::thread(&VirtualBoard::StreamLoop, this);
}

void VirtualBoard::Unplugged() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    attached_ = false;
    // The thread is moved out under the lock and joined outside it, because StreamLoop needs
    // mutex_ to see stopping_ and exit. Joining while holding the lock would deadlock.
    thread.swap(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  // bus_ is cleared only after the join, so the thread's copy of the pointer stays valid until it
  // has finished.
  bus_ = nullptr;
  streaming_ = false;
  cursor_.Abandon();
}

// ---- faults and inputs ----

void VirtualBoard::Stall(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Assigning rather than extending means a later Stall(10) cuts short an earlier Stall(500).
  stallUntil_ = Clock::now() + std::chrono::milliseconds(ms);
  wake_.notify_all();
  // A transfer the stream thread is taking right now still goes out; once this returns,
  // nothing more does until the stall ends.
  streamIdle_.wait(lock, [&] { return !inTransfer_; });
}

void VirtualBoard::SetNack(uint8_t address, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  i2c_.SetNack(address, on);
}

bool VirtualBoard::AddFrameFault(uint64_t frame, int kind, uint32_t amount) {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_.Add(frame, kind, amount);
}

void VirtualBoard::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.Clear();
  i2c_.ClearNacks();
}

void VirtualBoard::PullTrigger() {
  std::lock_guard<std::mutex> lock(mutex_);
  Trigger();
}

void VirtualBoard::Feed(std::vector<uint8_t> transfer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Feeding switches to raw mode first, which drops the rest of any frame in progress. Each queued
  // vector later becomes exactly one transfer.
  StartRawMode();
  raw_.push_back(std::move(transfer));
  wake_.notify_all();
}

void VirtualBoard::EnterRawMode() {
  std::lock_guard<std::mutex> lock(mutex_);
  StartRawMode();
}

void VirtualBoard::StartRawMode() {
  // Only the first switch abandons the cursor; repeated calls leave it alone.
  if (!rawMode_) {
    rawMode_ = true;
    cursor_.Abandon();
  }
}

// ---- observation ----

BoardStatus VirtualBoard::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  BoardStatus s;
  s.attached = attached_;
  s.streaming = streaming_;
  s.externalTrigger = externalTrigger_;
  s.pendingTriggers = pendingTriggers_;
  s.framesSent = framesSent_;
  // Reports the frame that is partly sent, if there is one; otherwise it reports the number
  // NextFrame will hand out next.
  s.nextFrame = cursor_.inFrame ? cursor_.frame.number : nextFrameNumber_;
  s.bytesSent = bytesSent_;
  s.rawPending = static_cast<uint32_t>(raw_.size());
  return s;
}

std::vector<LoggedRequest> VirtualBoard::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {log_.entries().begin(), log_.entries().end()};
}

void VirtualBoard::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.Clear();
}

std::optional<uint32_t> VirtualBoard::ReadRegister(uint8_t address, uint16_t reg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return I2cRead(address, reg);
}

bool VirtualBoard::WriteRegister(uint8_t address, uint16_t reg, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  return I2cWrite(address, reg, value);
}

std::array<uint8_t, kUserDataSize> VirtualBoard::UserDataBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return userData_.bytes();
}

FramePlan VirtualBoard::ExpectedFramePlan(uint64_t n) {
  FrameFaults faults;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the fault lookup needs mutex_. FrameSource has its own lock, so rendering or encoding
    // an image does not block the stream thread. No timestamp is set, since only NextFrame stamps
    // one.
    faults = faults_.For(n);
  }
  return frames_.Plan(n, faults);
}

std::vector<uint8_t> VirtualBoard::ExpectedFrame(uint64_t n) {
  const FramePlan plan = ExpectedFramePlan(n);
  std::vector<uint8_t> bytes(plan.size);
  plan.CopyOut(0, bytes.data(), plan.size);
  return bytes;
}

// ---- board logic ----

std::optional<uint32_t> VirtualBoard::I2cRead(uint8_t address, uint16_t reg) const {
  // The frame-ready register is computed from stream state on each read and never stored in i2c_.
  if (address == kBoardLogicI2cAddress && reg == kLogicFrameReady) return FrameReady();
  return i2c_.Read(address, reg);
}

bool VirtualBoard::I2cWrite(uint8_t address, uint16_t reg, uint32_t value) {
  // The old low byte is kept so OnLogicWrite can detect edges; an unreadable register counts as 0.
  // Example: control holds 0x40 and 0x60 is written, so bit 5 rises and a trigger fires; writing
  // 0x60 again does nothing.
  const uint8_t before = i2c_.Read(address, reg).value_or(0) & 0xFF;
  if (!i2c_.Write(address, reg, value)) return false;
  if (address == kBoardLogicI2cAddress) OnLogicWrite(reg, before, static_cast<uint8_t>(value));
  return true;
}

void VirtualBoard::OnLogicWrite(uint16_t reg, uint8_t before, uint8_t value) {
  switch (reg) {
    case kLogicPower:
      // The host writes 0x0F when it closes the board: the stream starts over.
      if (value == 0x0F) ResetStream();
      break;
    case kLogicControl:
      // A rising edge of bit 5 (0x40, 0x60, 0x40) is the software trigger.
      if (!(before & 0x20) && (value & 0x20)) Trigger();
      break;
    case kLogicTrigger:
      // Bit 7 selects external-trigger mode, and bit 0 together with it clears pending triggers.
      // Clearing bit 7 returns to free-running mode and starts streaming.
      if (value & 0x80) {
        externalTrigger_ = true;
        if (value & 0x01) pendingTriggers_ = 0;  // arming forgets earlier triggers
      } else {
        externalTrigger_ = false;
        StartStreaming();
      }
      break;
    default: break;
  }
  wake_.notify_all();
}

void VirtualBoard::StartStreaming() {
  // nextDue_ is reset only on a false-to-true change, so the first frame is due at once and
  // repeated starts do not shift the schedule.
  if (!streaming_) nextDue_ = Clock::now();
  streaming_ = true;
  wake_.notify_all();
}

void VirtualBoard::StopStreaming() {
  streaming_ = false;
  cursor_.Abandon();  // the rest of a frame in progress is not sent
}

void VirtualBoard::ResetStream() {
  StopStreaming();
  nextFrameNumber_ = 0;
  pendingTriggers_ = 0;
  // Sequence and toggle restart too, so the next frame goes out as if it were the first after
  // power-up.
  cursor_.sequence = 0;
  cursor_.toggle = 0;
}

void VirtualBoard::PipeAborted(uint8_t endpoint) {
  if (endpoint != kBulkInEndpoint) return;
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_.Abandon();
}

void VirtualBoard::Trigger() {
  if (!externalTrigger_) return;
  // Saturates instead of wrapping to 0, which would lose every pending trigger. Triggers are
  // ignored outside external-trigger mode.
  if (pendingTriggers_ < UINT32_MAX) ++pendingTriggers_;
  wake_.notify_all();
}

uint8_t VirtualBoard::FrameReady() const {
  if (cursor_.inFrame) return 1;
  return (externalTrigger_ ? pendingTriggers_ > 0 : streaming_) ? 1 : 0;
}

uint64_t VirtualBoard::BoardClock(Clock::time_point t) const {
  // Ticks are 100 ns since construction: 1.5 ms after created_ gives 1,500,000 ns / 100 = 15000.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t - created_).count() / 100);
}

// ---- stream ----

bool VirtualBoard::FrameDue(Clock::time_point now, Clock::time_point* wake) const {
  if (!streaming_ || !props_.IsCameraBoard()) return false;
  // In trigger mode wake is left alone, because Trigger notifies wake_ itself. An fps of 0 means
  // no pacing.
  if (externalTrigger_) return pendingTriggers_ > 0;
  if (props_.fps == 0 || now >= nextDue_) return true;
  if (wake) *wake = std::min(*wake, nextDue_);
  return false;
}

bool VirtualBoard::WorkReady(Clock::time_point now, Clock::time_point* wake) const {
  // The stall is checked first, so it holds back raw data as well as frames.
  if (now < stallUntil_) {
    *wake = std::min(*wake, stallUntil_);
    return false;
  }
  if (rawMode_) return !raw_.empty();
  return cursor_.inFrame || FrameDue(now, wake);
}

bool VirtualBoard::NextFrame(FramePlan* frame) {
  const Clock::time_point now = Clock::now();
  // Checked again because the lock was released around TakeTransfer, so state may have changed
  // since WorkReady.
  if (!FrameDue(now, nullptr)) return false;
  if (externalTrigger_) {
    --pendingTriggers_;
  } else if (props_.fps) {
    // At 30 fps the period is 33,333,333 ns. Advancing nextDue_ by one period keeps the pace
    // independent of fill time. Example: nextDue_ is t0 and now is t0+100 ms. nextDue_ becomes
    // t0+33 ms, and t0+66 ms is before now, so the schedule restarts at now.
    const auto period = std::chrono::nanoseconds(1000000000ull / props_.fps);
    nextDue_ += period;
    if (nextDue_ + period < now) nextDue_ = now;  // fell behind: do not burst to catch up
  }
  const uint64_t n = nextFrameNumber_++;
  *frame = frames_.Plan(n, faults_.For(n));
  // clockOffset_ is cast to unsigned; modular arithmetic makes a negative offset subtract.
  frame->timestamp = BoardClock(now) + static_cast<uint64_t>(clockOffset_);
  return true;
}

void VirtualBoard::FrameSent(const FramePlan&) { ++framesSent_; }

VirtualBoard::Filled VirtualBoard::FillLocked(uint8_t* data, uint32_t capacity) {
  Filled f;
  if (rawMode_) {
    if (raw_.empty()) return f;
    const std::vector<uint8_t> next = std::move(raw_.front());
    raw_.pop_front();
    // A raw vector longer than capacity is cut to capacity and the transfer fails. Example: 600
    // bytes into 512 copies 512, and ok is false. The remaining bytes are dropped.
    f.bytes = static_cast<uint32_t>(std::min<size_t>(next.size(), capacity));
    if (f.bytes) std::memcpy(data, next.data(), f.bytes);
    f.ok = next.size() <= capacity;  // more than the host asked for overflows the transfer
  } else {
    // The fillers call NextFrame and FrameSent through FrameFeed while mutex_ is already held,
    // which is why those two methods do not lock.
    const FillResult r = props_.Stream() == StreamFormat::kChunk
                             ? FillChunkTransfer(data, capacity, cursor_, *this)
                             : props_.Stream() == StreamFormat::kPacket
                                   ? FillPacketTransfer(data, capacity, cursor_, *this)
                                   : FillResult{};
    f.bytes = r.bytes;
    f.ok = !r.overflow;
  }
  // Also counts bytes of a truncated raw transfer that is reported as failed.
  bytesSent_ += f.bytes;
  return f;
}

VirtualBoard::Filled VirtualBoard::FillTransfer(uint8_t* data, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FillLocked(data, capacity);
}

void VirtualBoard::StreamLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = now + kIdleWait;
    if (!WorkReady(now, &wake)) {
      wake_.wait_until(lock, wake);
      continue;
    }
    // The lock is released around both bus calls, so requests and test calls that take mutex_ can
    // run while the thread waits on the bus.
    DeviceBus* bus = bus_;
    // Set before unlocking, so Stall waits until this transfer has been filled and completed.
    inTransfer_ = true;
    lock.unlock();
    PendingTransfer transfer;
    const bool taken = bus->TakeTransfer(kBulkInEndpoint, &transfer, kTakeWaitMs);
    lock.lock();
    // If no transfer arrives within kTakeWaitMs, nothing is filled and the loop returns to
    // checking for work and stopping_.
    if (taken) {
      const Filled f = FillLocked(transfer.data, transfer.capacity);
      lock.unlock();
      bus->CompleteTransfer(transfer, f.bytes, f.ok);
      lock.lock();
    }
    inTransfer_ = false;
    // Wakes any Stall that is waiting for this transfer to finish.
    streamIdle_.notify_all();
  }
}

}  // namespace quorvix::sim
