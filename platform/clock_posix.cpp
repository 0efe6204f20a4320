/*
 * Wall time from CLOCK_REALTIME converted to FILETIME units, and sleeping through the standard
 * library.
 */
#include "platform/clock.h"

#include <ctime>
#include <thread>
#include <chrono>

namespace quorvix::platform {

uint64_t SystemTimeAsFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromUnix(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec));
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace quorvix::platform
