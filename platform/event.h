// Auto-reset event: Set() releases one waiter (or the next Wait) and resets itself.
// One implementation per operating system: event_posix.cpp (mutex and condition
// variable) and event_win32.cpp (a Win32 event object).
#pragma once
#include <atomic>
#include <cstdint>
#include <type_traits>
#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

namespace quorvix::platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signalled, TimedOut, Failed };

class Event {
 public:
  Event();  // created non-signalled
  // Waits until a Set() still signalling has let go of the event.
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  // Runs publish, then signals: a waiter that observes what publish stored (even without
  // waiting) may destroy the event at once, and the destructor then waits for the
  // signalling thread to let go.
  template <class Publish>
  void SetAfter(Publish&& publish) {
    using Fn = std::remove_reference_t<Publish>;
    SignalAfter([](void* fn) { (*static_cast<Fn*>(fn))(); }, &publish);
  }
  void Reset();
  // Waits up to ms milliseconds (kInfinite: no limit); consumes the signal.
  WaitResult Wait(uint32_t ms);

 private:
  void SignalAfter(void (*publish)(void*), void* context);

#ifdef _WIN32
  void* handle_;                          // the auto-reset event object
  std::atomic<uint32_t> signalling_{0};   // SignalAfter calls not yet done with the event
#else
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
#endif
};

}  // namespace quorvix::platform
