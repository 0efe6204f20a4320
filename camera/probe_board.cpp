// The start-up exchange after a board is opened, and the probe of the board logic
// (the register bank at I2C address 0x46) and firmware.
#include <cstdlib>
#include <ctime>

#include "camera/camera.h"
#include "platform/clock.h"

namespace quorvix {

// Two clock exchanges 100 ms apart, then a forced synchronisation. Results are not
// examined: a board that does not answer still opens.
Uint32 ZuVuvEvororUvu::startBoard() {
  bufAlign = 512;
  transferLen = 8192;
  packetSize = 512;
  for (int round = 0; round < 2; ++round) {
    lastClockSync = static_cast<int64_t>(platform::SystemTimeAsFileTime());
    exchangeClock();
    platform::SleepMs(100);
  }
  syncClock(true);
  return USB_CAMERA_NO_ERROR;
}

// Scratch test of register 4: write a value that differs from the current one and is
// never 255 (what an absent logic tends to answer), read it back, and restore the old
// value when the test passed. Only a present logic is asked for its version and date.
void ZuVuvEvororUvu::probeBoard() {
  constexpr Uint32 kLogic = kBoardLogicI2cAddress;
  boardUsbType = 0;
  linkUsbType = 0;
  fwVersion = 0;
  logicDate[0] = logicDate[1] = logicDate[2] = 0;

  Uint32 old = 0;
  readReg_8_8(kLogic, 4, &old);
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  Uint32 scratch;
  do {
    scratch = static_cast<Uint32>(std::rand()) % 255;
  } while (scratch == old);
  writeReg_8_8(kLogic, 4, scratch);
  Uint32 readBack = 0;
  // boardUsbType is 0 here, so the read reports the transfer's result: a failed read
  // never passes for a written 0.
  const bool present = readReg_8_8(kLogic, 4, &readBack) == USB_CAMERA_NO_ERROR &&
                       readBack == scratch;
  if (present) {
    writeReg_8_8(kLogic, 4, old);
    Uint32 version = 0;
    readReg_8_8(kLogic, 0, &version);
    if (version > 34) {
      for (Uint32 i = 0; i < 3; ++i) readReg_8_8(kLogic, 5 + i, &logicDate[i]);
    }
  }

  // A failed firmware query counts as version 0, which refuses 32-bit register mode.
  Uint8 firmware[2] = {0, 0};
  if (boardConfig(0x80, 1, 0, 0, sizeof firmware, firmware, nullptr) == USB_CAMERA_NO_ERROR) {
    fwVersion = static_cast<uint16_t>(firmware[0] << 8 | firmware[1]);
  }
  getUsbType(&boardUsbType, &linkUsbType);
}

}  // namespace quorvix
