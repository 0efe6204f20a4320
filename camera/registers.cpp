// I2C registers behind the board in five address/value widths, and the sensor-register
// pair that picks the width from the configuration. The I2C device address travels in
// the high byte of wValue; an 8-bit register address in the high byte of wIndex, a
// 16-bit one as wIndex itself. Values travel most significant byte first. Reply buffers
// are cleared first, so a failed read yields 0 rather than stale bytes.
#include "camera/camera.h"
#include "camera/firmware_series.h"
#include "camera/raw_enum.h"

namespace quorvix {
namespace {

constexpr Uint8 kIn = 1;
constexpr Uint8 kOut = 0;

Uint16 DeviceValue(Uint32 shipAddr) { return static_cast<Uint16>((shipAddr & 0xFF) << 8); }
Uint16 ShortRegIndex(Uint32 regAddr) { return static_cast<Uint16>((regAddr & 0xFF) << 8); }
Uint16 LongRegIndex(Uint32 regAddr) { return static_cast<Uint16>(regAddr); }

void Store(Uint32* regValue, Uint32 value) {
  if (regValue != nullptr) *regValue = value;
}

}  // namespace

Uint32 ZuVuvEvororUvu::writeReg_8_8(Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
  Uint8 data[1] = {static_cast<Uint8>(val)};
  boardConfig(0xD7, kOut, DeviceValue(shipAddr), ShortRegIndex(regAddr), 1, data, nullptr);
  return USB_CAMERA_NO_ERROR;
}

// On USB 3 boards the second reply byte is the board's status of the I2C transaction
// and is the result. When the transfer itself failed there is no status to pass on, so
// the transfer's error is reported instead of the cleared byte's 0.
Uint32 ZuVuvEvororUvu::readReg_8_8(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) {
  Uint8 reply[2] = {0, 0};
  const Uint32 result =
      boardConfig(0xD6, kIn, DeviceValue(shipAddr), ShortRegIndex(regAddr), 2, reply, nullptr);
  Store(regValue, reply[0]);
  if (boardUsbType == 3 && result == USB_CAMERA_NO_ERROR) return reply[1];
  return result;
}

Uint32 ZuVuvEvororUvu::writeReg_8_16(Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
  Uint8 data[2] = {static_cast<Uint8>(val >> 8), static_cast<Uint8>(val)};
  boardConfig(0xD5, kOut, DeviceValue(shipAddr), ShortRegIndex(regAddr), 2, data, nullptr);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::readReg_8_16(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) {
  Uint8 reply[3] = {0, 0, 0};
  boardConfig(0xD4, kIn, DeviceValue(shipAddr), ShortRegIndex(regAddr), 3, reply, nullptr);
  Store(regValue, static_cast<Uint32>(reply[0]) << 8 | reply[1]);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::writeReg_16_8(Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
  Uint8 data[1] = {static_cast<Uint8>(val)};
  boardConfig(0xE0, kOut, DeviceValue(shipAddr), LongRegIndex(regAddr), 1, data, nullptr);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::readReg_16_8(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) {
  Uint8 reply[2] = {0, 0};
  boardConfig(0xDF, kIn, DeviceValue(shipAddr), LongRegIndex(regAddr), 2, reply, nullptr);
  Store(regValue, reply[0]);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::writeReg_16_16(Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
  Uint8 data[2] = {static_cast<Uint8>(val >> 8), static_cast<Uint8>(val)};
  boardConfig(0xE1, kOut, DeviceValue(shipAddr), LongRegIndex(regAddr), 2, data, nullptr);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::readReg_16_16(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) {
  Uint8 reply[3] = {0, 0, 0};
  boardConfig(0xE2, kIn, DeviceValue(shipAddr), LongRegIndex(regAddr), 3, reply, nullptr);
  Store(regValue, static_cast<Uint32>(reply[0]) << 8 | reply[1]);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::writeReg_16_32(Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
  if (!Firmware320Series(fwVersion)) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
  Uint8 data[4] = {static_cast<Uint8>(val >> 24), static_cast<Uint8>(val >> 16),
                   static_cast<Uint8>(val >> 8), static_cast<Uint8>(val)};
  return boardConfig(0xE5, kOut, DeviceValue(shipAddr), LongRegIndex(regAddr), 4, data, nullptr);
}

// The fifth reply byte is the board's status of the I2C transaction (0 on success).
Uint32 ZuVuvEvororUvu::readReg_16_32(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) {
  if (!Firmware320Series(fwVersion)) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
  Uint8 reply[5] = {0, 0, 0, 0, 0};
  const Uint32 result =
      boardConfig(0xE6, kIn, DeviceValue(shipAddr), LongRegIndex(regAddr), 5, reply, nullptr);
  if (result != USB_CAMERA_NO_ERROR) return result;
  Store(regValue, static_cast<Uint32>(reply[0]) << 24 | static_cast<Uint32>(reply[1]) << 16 |
                      static_cast<Uint32>(reply[2]) << 8 | reply[3]);
  return reply[4];
}

Uint32 ZuVuvEvororUvu::writeSensorReg(Uint32 regAddr, Uint32 val) {
  switch (RawEnum(emI2cMode)) {
    case I2C_MODE_8_8: return writeReg_8_8(u32I2cAddr, regAddr, val);
    case I2C_MODE_8_16: return writeReg_8_16(u32I2cAddr, regAddr, val);
    case I2C_MODE_16_8: return writeReg_16_8(u32I2cAddr, regAddr, val);
    case I2C_MODE_16_16: return writeReg_16_16(u32I2cAddr, regAddr, val);
    case I2C_MODE_16_32: return writeReg_16_32(u32I2cAddr, regAddr, val);
  }
  return USB_CAMERA_VR_COMMAND_ERROR;
}

Uint32 ZuVuvEvororUvu::readSensorReg(Uint32 regAddr, Uint32* regValue) {
  switch (RawEnum(emI2cMode)) {
    case I2C_MODE_8_8: return readReg_8_8(u32I2cAddr, regAddr, regValue);
    case I2C_MODE_8_16: return readReg_8_16(u32I2cAddr, regAddr, regValue);
    case I2C_MODE_16_8: return readReg_16_8(u32I2cAddr, regAddr, regValue);
    case I2C_MODE_16_16: return readReg_16_16(u32I2cAddr, regAddr, regValue);
    case I2C_MODE_16_32: return readReg_16_32(u32I2cAddr, regAddr, regValue);
  }
  return USB_CAMERA_VR_COMMAND_ERROR;
}

}  // namespace quorvix
