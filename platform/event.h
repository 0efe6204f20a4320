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
  // Waits until a Set() still signalling has let go of the event.
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  // Runs publish, then signals, both under the event's lock: a waiter that observes what
  // publish stored (even without waiting) may destroy the event at once, and the
  // destructor then waits for the signalling thread to let go.
  template <class Publish>
  void SetAfter(Publish&& publish) {
    std::lock_guard<std::mutex> lock(mutex_);
    publish();
    signalled_ = true;
    cv_.notify_one();
  }
  void Reset();
  // Waits up to ms milliseconds (kInfinite: no limit); consumes the signal.
  WaitResult Wait(uint32_t ms);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace quorvix::platform
