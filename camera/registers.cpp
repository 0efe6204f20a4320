// I2C registers behind the board in five address/value widths, and the sensor-register
// pair that picks the width from the configuration. The I2C device address travels in
// the high byte of wValue; an 8-bit register address in the high byte of wIndex, a
// 16-bit one as wIndex itself. Values travel most significant byte first. Reply buffers
// are cleared first, so a failed read yields 0 rather than stale bytes. A failed transfer
// (a vanished board, a refused request) is reported by every operation, never passed off
// as success.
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

// Sends val as its low `bytes` bytes, most significant first.
Uint32 WriteValue(ZuVuvEvororUvu& cam, Uint8 request, Uint16 value, Uint16 index, Uint32 val,
                  Uint32 bytes) {
  Uint8 data[4] = {0, 0, 0, 0};
  for (Uint32 i = 0; i < bytes; ++i) data[i] = static_cast<Uint8>(val >> (8 * (bytes - 1 - i)));
  return cam.boardConfig(request, kOut, value, index, bytes, data, nullptr);
}

// A read reply: the register value in `bytes` bytes, most significant first, then the
// board's status byte of the I2C transaction.
struct RegisterReply {
  Uint32 result;  // of the transfer
  Uint32 value;
  Uint8 status;
};

RegisterReply ReadValue(ZuVuvEvororUvu& cam, Uint8 request, Uint16 value, Uint16 index,
                        Uint32 bytes) {
  Uint8 reply[5] = {0, 0, 0, 0, 0};
  const Uint32 result = cam.boardConfig(request, kIn, value, index, bytes + 1, reply, nullptr);
  Uint32 read = 0;
  for (Uint32 i = 0; i < bytes; ++i) read = read << 8 | reply[i];
  return {result, read, reply[bytes]};
}

// The reads whose status byte is not passed on: the value is stored either way (0 after a
// failed transfer), and a failed transfer is reported rather than passed off as success.
Uint32 StoreAndReport(Uint32* regValue, const RegisterReply& reply) {
  Store(regValue, reply.value);
  return reply.result;
}

}  // namespace

Uint32 ZuVuvEvororUvu::writeReg_8_8(Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
  return WriteValue(*this, 0xD7, DeviceValue(shipAddr), ShortRegIndex(regAddr), val, 1);
}

// On USB 3 boards the status byte is the result. When the transfer itself failed there
// is no status to pass on, so the transfer's error is reported instead of the cleared
// byte's 0.
Uint32 ZuVuvEvororUvu::readReg_8_8(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) {
  const RegisterReply reply =
      ReadValue(*this, 0xD6, DeviceValue(shipAddr), ShortRegIndex(regAddr), 1);
  Store(regValue, reply.value);
  if (boardUsbType == 3 && reply.result == USB_CAMERA_NO_ERROR) return reply.status;
  return reply.result;
}

Uint32 ZuVuvEvororUvu::writeReg_8_16(Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
  return WriteValue(*this, 0xD5, DeviceValue(shipAddr), ShortRegIndex(regAddr), val, 2);
}

Uint32 ZuVuvEvororUvu::readReg_8_16(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) {
  return StoreAndReport(regValue, ReadValue(*this, 0xD4, DeviceValue(shipAddr), ShortRegIndex(regAddr), 2));
}

Uint32 ZuVuvEvororUvu::writeReg_16_8(Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
  return WriteValue(*this, 0xE0, DeviceValue(shipAddr), LongRegIndex(regAddr), val, 1);
}

Uint32 ZuVuvEvororUvu::readReg_16_8(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) {
  return StoreAndReport(regValue, ReadValue(*this, 0xDF, DeviceValue(shipAddr), LongRegIndex(regAddr), 1));
}

Uint32 ZuVuvEvororUvu::writeReg_16_16(Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
  return WriteValue(*this, 0xE1, DeviceValue(shipAddr), LongRegIndex(regAddr), val, 2);
}

Uint32 ZuVuvEvororUvu::readReg_16_16(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) {
  return StoreAndReport(regValue, ReadValue(*this, 0xE2, DeviceValue(shipAddr), LongRegIndex(regAddr), 2));
}

Uint32 ZuVuvEvororUvu::writeReg_16_32(Uint32 shipAddr, Uint32 regAddr, Uint32 val) {
  if (!Firmware320Series(fwVersion)) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
  return WriteValue(*this, 0xE5, DeviceValue(shipAddr), LongRegIndex(regAddr), val, 4);
}

// The status byte is the result (0 on success); a failed transfer stores nothing.
Uint32 ZuVuvEvororUvu::readReg_16_32(Uint32 shipAddr, Uint32 regAddr, Uint32* regValue) {
  if (!Firmware320Series(fwVersion)) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
  const RegisterReply reply =
      ReadValue(*this, 0xE6, DeviceValue(shipAddr), LongRegIndex(regAddr), 4);
  if (reply.result != USB_CAMERA_NO_ERROR) return reply.result;
  Store(regValue, reply.value);
  return reply.status;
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
