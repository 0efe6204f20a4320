// Applying, replacing and reading back the camera configuration.
#include <mutex>
#include <thread>

#include "camera/camera.h"
#include "camera/firmware_series.h"
#include "camera/raw_enum.h"

namespace quorvix {
namespace {

constexpr uint32_t kMaxImageSide = 16384;

}  // namespace

// Validates and stores the configuration, derives the USB type (written back into cfg)
// and probes the board. Refuses 32-bit register mode on firmware outside 3.20..3.255;
// the configuration stays applied in that case.
Uint32 ZuVuvEvororUvu::applyCfg(CameraCfg* cfg) {
  if (cfg == nullptr) return USB_CAMERA_SIZE_EXCEED_ERROR;  // nothing to apply
  // Width and height 1..16384 (0 wraps to the largest value), 1 or 2 bytes per pixel.
  if (cfg->u32Width - 1u >= kMaxImageSide || cfg->u32Height - 1u >= kMaxImageSide ||
      (cfg->u8PixelBytes != 1 && cfg->u8PixelBytes != 2)) {
    return USB_CAMERA_SIZE_EXCEED_ERROR;
  }
  u32CameraType = cfg->u32CameraType;
  u16Vid = cfg->u16Vid;
  u32Width = cfg->u32Width;
  u32Height = cfg->u32Height;
  u8PixelBytes = cfg->u8PixelBytes;
  u8PixelBits = cfg->u8PixelBits;
  SetRawEnum(emImageFmtMode, RawEnum(cfg->emImageFmtMode));
  SetRawEnum(emI2cMode, RawEnum(cfg->emI2cMode));
  u32I2cAddr = cfg->u32I2cAddr;
  u32TransLvl = cfg->u32TransLvl;

  Uint8 board = 0;
  Uint8 link = 0;
  getUsbType(&board, &link);
  if (board == 2 && link == 2) {
    usbType = USB_2;
  } else if (board == 3 && link == 2) {
    usbType = USB_3_2;
  } else if (board == 3 && link == 3) {
    usbType = USB_3;
  }
  cfg->usbType = static_cast<Uint8>(usbType);

  probeBoard();
  if (Firmware320Series(fwVersion)) return USB_CAMERA_NO_ERROR;
  return RawEnum(emI2cMode) == I2C_MODE_16_32 ? USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR
                                              : USB_CAMERA_NO_ERROR;
}

// May run while another thread captures. The capture thread raises `assembling` before
// it looks at `reconfiguring`, so once this has raised `reconfiguring` and seen
// `assembling` drop, assembly stays out of the configuration and the ring until the
// flag is lowered again.
Uint32 ZuVuvEvororUvu::setCamCfg(CameraCfg* cfg) {
  if (device == nullptr) return USB_CAMERA_USB_CREATE_ERROR;  // no board to configure
  std::lock_guard<std::mutex> lock(ringResetMutex);
  reconfiguring.store(1);  // seq_cst, then the seq_cst loads of `assembling`: see AssembleTransfer
  writeReg_8_8(kBoardLogicI2cAddress, 3, 0x40);
  while (assembling.load() != 0) std::this_thread::yield();
  Uint32 result = applyCfg(cfg);
  if (result == USB_CAMERA_NO_ERROR) result = allocFrameRing();
  reconfiguring.store(0);  // seq_cst (a release at least): assembly sees the new ring
  return result;
}

// The configuration fields and usbType; u32Size is left as the caller had it.
Uint32 ZuVuvEvororUvu::getSensorCfg(CameraCfg* cfg) {
  if (cfg == nullptr) return USB_CAMERA_NO_ERROR;
  cfg->u32CameraType = u32CameraType;
  cfg->u16Vid = u16Vid;
  cfg->u32Width = u32Width;
  cfg->u32Height = u32Height;
  cfg->u8PixelBytes = u8PixelBytes;
  cfg->u8PixelBits = u8PixelBits;
  SetRawEnum(cfg->emImageFmtMode, RawEnum(emImageFmtMode));
  SetRawEnum(cfg->emI2cMode, RawEnum(emI2cMode));
  cfg->u32I2cAddr = u32I2cAddr;
  cfg->u32TransLvl = u32TransLvl;
  cfg->usbType = static_cast<Uint8>(usbType);
  return USB_CAMERA_NO_ERROR;
}

}  // namespace quorvix
