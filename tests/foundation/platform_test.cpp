// The operating-system stand-ins: events, completion records, last error, FILETIME.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/event.h"
#include "platform/last_error.h"

namespace quorvix::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(PlatformEvent, TimedWaitWaitsAboutItsTimeAndWakesAtOnceWhenSignalled) {
  Event event;
  auto start = Clock::now();
  EXPECT_EQ(event.Wait(60), WaitResult::TimedOut);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(55));

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  start = Clock::now();
  EXPECT_EQ(event.Wait(10000), WaitResult::Signalled);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  setter.join();
}

TEST(PlatformEvent, AutoResetReleasesOneWait) {
  Event event;
  event.Set();
  EXPECT_EQ(event.Wait(0), WaitResult::Signalled);
  EXPECT_EQ(event.Wait(0), WaitResult::TimedOut) << "the signal was consumed";
  event.Set();
  event.Reset();
  EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
}

// The contract the transfer slots rely on: whoever sees a completed record (by waiting, or
// by looking without waiting) may free the record and its event at once, while Complete
// may still be inside SetAfter on the other thread. The sanitizer builds catch a touch
// after the free.
TEST(PlatformEvent, WaiterThatSawTheOutcomeMayDestroyTheEventAtOnce) {
  struct Slot {
    Event event;
    CompletionRecord record;
  };
  std::atomic<Slot*> handoff{nullptr};
  std::atomic<bool> done{false};
  std::thread completer([&] {
    while (!done.load()) {
      if (Slot* slot = handoff.exchange(nullptr)) slot->record.Complete(kErrorSuccess, 4);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto* slot = new Slot;
    slot->record.event = &slot->event;
    slot->record.MarkPending();
    handoff.store(slot);
    if (i % 2 == 0) {
      ASSERT_EQ(slot->event.Wait(10000), WaitResult::Signalled);
    } else {
      while (slot->record.IsPending()) {
      }
    }
    uint32_t bytes = 0;
    EXPECT_TRUE(GetCompletionResult(slot->record, &bytes));
    EXPECT_EQ(bytes, 4u);
    delete slot;
  }
  done.store(true);
  completer.join();
}

TEST(PlatformCompletion, ResultIsIncompleteUntilCompletedThenCarriesOutcome) {
  Event event;
  CompletionRecord record;
  record.event = &event;
  event.Set();  // a stale signal from an earlier request
  record.MarkPending();
  uint32_t bytes = 99;
  EXPECT_FALSE(GetCompletionResult(record, &bytes));
  EXPECT_EQ(GetLastError(), kErrorIoIncomplete);
  EXPECT_EQ(event.Wait(0), WaitResult::TimedOut) << "MarkPending clears a stale signal";

  std::thread completer([&] { record.Complete(kErrorSuccess, 4096); });
  EXPECT_EQ(event.Wait(kInfinite), WaitResult::Signalled);
  completer.join();
  EXPECT_TRUE(GetCompletionResult(record, &bytes));
  EXPECT_EQ(bytes, 4096u);

  record.MarkPending();
  record.Complete(kErrorOperationAborted, 0);
  EXPECT_FALSE(GetCompletionResult(record, &bytes));
  EXPECT_EQ(GetLastError(), kErrorOperationAborted);
}

TEST(PlatformLastError, IsPerThread) {
  // Each thread sets its own value while the other's is set, and reads its own back. On
  // Windows this is the system's last error, which any system call (starting or joining
  // a thread included) may change: between setting and reading there is only spinning.
  std::atomic<int> step{0};
  uint32_t other = 0;
  std::thread thread([&] {
    SetLastError(kErrorIoPending);
    step.store(1);
    while (step.load() != 2) {
    }
    other = GetLastError();
    step.store(3);
  });
  while (step.load() != 1) {
  }
  SetLastError(kErrorNoMoreItems);
  step.store(2);
  while (step.load() != 3) {
  }
  const uint32_t mine = GetLastError();
  thread.join();
  EXPECT_EQ(other, kErrorIoPending);
  EXPECT_EQ(mine, kErrorNoMoreItems);
}

TEST(PlatformClock, FileTimeOfKnownUnixTimesIsExact) {
  EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ull);
  // 2000-01-01T00:00:00Z is 946684800 s after the Unix epoch.
  EXPECT_EQ(FileTimeFromUnix(946684800, 0), 125911584000000000ull);
  EXPECT_EQ(FileTimeFromUnix(946684800, 1234567), 125911584000012345ull);
  const uint64_t now = SystemTimeAsFileTime();
  const uint64_t unixNow = static_cast<uint64_t>(std::time(nullptr));
  EXPECT_NEAR(static_cast<double>((now - kFileTimeUnixEpoch) / 10000000ull),
              static_cast<double>(unixNow), 2.0);
}

}  // namespace
}  // namespace quorvix::platform
