// Synchronisation of the board's clock with the host's: the board reports its clock
// (request 0xB0, 24 bytes) and receives the first 8 of those bytes back together with
// the host time as a little-endian FILETIME (request 0xB1, 16 bytes).
#include "camera/camera.h"
#include "platform/clock.h"

namespace quorvix {
namespace {

constexpr int64_t kClockSyncInterval = 10000000;  // one second in 100 ns units

}  // namespace

void ZuVuvEvororUvu::exchangeClock() {
  Uint8 boardClock[24] = {};
  boardConfig(0xB0, 1, 0, 0, sizeof boardClock, boardClock, nullptr);
  const uint64_t hostTime = platform::SystemTimeAsFileTime();
  Uint8 message[16];
  for (int i = 0; i < 8; ++i) message[i] = boardClock[i];
  for (int i = 0; i < 8; ++i) message[8 + i] = static_cast<Uint8>(hostTime >> (8 * i));
  boardConfig(0xB1, 0, 0, 0, sizeof message, message, nullptr);
}

// Called by the capture loop on every transfer; exchanges at most once a second unless
// forced.
void ZuVuvEvororUvu::syncClock(bool force) {
  const auto now = static_cast<int64_t>(platform::SystemTimeAsFileTime());
  if (!force && now - lastClockSync <= kClockSyncInterval) return;
  lastClockSync = now;
  exchangeClock();
}

}  // namespace quorvix
