// System time and sleeping, in the units the boards and the frame records use.
#pragma once
#include <cstdint>

namespace quorvix::platform {

// 100 ns intervals between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// Current system time as a FILETIME value: 100 ns units since 1601-01-01 UTC.
uint64_t SystemTimeAsFileTime();
// FILETIME value of a Unix time given in seconds and nanoseconds.
constexpr uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  return kFileTimeUnixEpoch + static_cast<uint64_t>(seconds) * 10000000ull + nanoseconds / 100u;
}
void SleepMs(uint32_t ms);

}  // namespace quorvix::platform
