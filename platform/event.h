// Auto-reset event: Set() releases one waiter (or the next Wait) and resets itself.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quorvix::platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signalled, TimedOut, Failed };

class Event {
 public:
  Event() = default;  // created non-signalled
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits up to ms milliseconds (kInfinite: no limit); consumes the signal.
  WaitResult Wait(uint32_t ms);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace quorvix::platform
