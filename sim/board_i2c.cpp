/*
 * Models the two I2C devices behind the board as plain storage: a 256-byte board-logic register
 * array seeded with version and date, and a sparse sensor register map. NACK faults affect only
 * Acknowledges, not Read or Write.
 */
#include "sim/board_i2c.h"

#include "camera/board_ids.h"

namespace quorvix::sim {

I2cBus::I2cBus(uint8_t sensorAddress, uint8_t logicVersion, uint8_t year, uint8_t month,
               uint8_t day)
    : sensorAddress_(sensorAddress) {
  // Write accepts writes to these four registers and discards them.
  logic_[kLogicVersion] = logicVersion;
  logic_[kLogicYear] = year;
  logic_[kLogicMonth] = month;
  logic_[kLogicDay] = day;
}

bool I2cBus::HasDevice(uint8_t address) const {
  return address == kBoardLogicI2cAddress || address == sensorAddress_;
}

bool I2cBus::Acknowledges(uint8_t address) const {
  return HasDevice(address) && nacked_.count(address) == 0;
}

std::optional<uint32_t> I2cBus::Read(uint8_t address, uint16_t reg) const {
  if (address == kBoardLogicI2cAddress) {
    if (reg > 0xFF) return std::nullopt;  // the logic decodes 8-bit register numbers only
    return logic_[reg];
  }
  if (address == sensorAddress_) {
    auto it = sensor_.find(reg);
    // A sensor register that was never written reads as 0 rather than as absent.
    return it == sensor_.end() ? 0u : it->second;
  }
  return std::nullopt;
}

bool I2cBus::Write(uint8_t address, uint16_t reg, uint32_t value) {
  if (address == kBoardLogicI2cAddress) {
    if (reg > 0xFF) return false;
    // Version and date are read-only.
    if (reg == kLogicVersion || (reg >= kLogicYear && reg <= kLogicDay)) return true;
    // A logic register keeps only the low byte of the value.
    logic_[reg] = static_cast<uint8_t>(value);
    return true;
  }
  if (address == sensorAddress_) {
    sensor_[reg] = value;
    return true;
  }
  return false;
}

void I2cBus::SetNack(uint8_t address, bool on) {
  if (on)
    nacked_.insert(address);
  else
    nacked_.erase(address);
}

}  // namespace quorvix::sim
