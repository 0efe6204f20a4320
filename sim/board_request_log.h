// The log of control requests a board received, oldest first, bounded so that a long
// capture (which syncs the clock every second) cannot grow it without limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/virtual_device.h"

namespace quorvix::sim {

struct LoggedRequest {
  SetupPacket setup = {};
  bool stalled = false;
  std::vector<uint8_t> data;  // sent by the host (out) or answered by the board (in)

  uint8_t direction() const { return (setup.bmRequestType & 0x80) ? 1 : 0; }
};

class RequestLog {
 public:
  static constexpr size_t kCapacity = 65536;

  void Add(LoggedRequest entry) {
    if (entries_.size() == kCapacity) entries_.pop_front();
    entries_.push_back(std::move(entry));
  }
  void Clear() { entries_.clear(); }
  const std::deque<LoggedRequest>& entries() const { return entries_; }

 private:
  std::deque<LoggedRequest> entries_;
};

}  // namespace quorvix::sim
