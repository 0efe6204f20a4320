/*
 * The system's precise FILETIME assembled from its two 32-bit halves, and Sleep for pauses.
 */
#include <windows.h>

#include "platform/clock.h"

namespace quorvix::platform {

uint64_t SystemTimeAsFileTime() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace quorvix::platform
