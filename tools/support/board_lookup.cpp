/*
 * Scan helpers: a default configuration for opening a virtual board, and a lookup that maps a
 * serial string to the scan index Quorvix_open takes.
 */
#include "tools/support/board_lookup.h"

#include <cstring>

namespace quorvix::support {

CameraCfg VirtualBoardCfg() {
  CameraCfg cfg{};
  cfg.u32Width = 640;
  cfg.u32Height = 480;
  cfg.u8PixelBytes = 2;
  cfg.u8PixelBits = 12;
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  cfg.emImageFmtMode = FORMAT_MODE_RAW;
  return cfg;
}

int FindBoardBySerial(const std::string& serial) {
  ScanEntry entries[255];
  const Uint32 found = Quorvix_scan(entries);
  // The i < 255 bound keeps the loop within entries even if the scan reports more.
  for (Uint32 i = 0; i < found && i < 255; ++i) {
    char text[17] = {};
    // The 17th byte stays 0, so the text ends at the first NUL of the serial, which lets a shorter
    // serial match a NUL-padded one.
    std::memcpy(text, entries[i].u8Serial, 16);
    if (serial == text) return entries[i].u8UsbIdx;
  }
  return -1;
}

}  // namespace quorvix::support
