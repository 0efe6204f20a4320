// The I2C bus behind the board: the board logic (8-bit registers) at its fixed address
// and an image sensor whose register file is keyed by 16-bit addresses and holds values
// of up to 32 bits. Storage only: the board reacts to logic-register writes itself.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>

namespace quorvix::sim {

// Board-logic registers the host uses.
enum LogicRegister : uint8_t {
  kLogicVersion = 0,
  kLogicPower = 1,    // 0x0F when the host closes the board
  kLogicControl = 3,  // stream control; a pulse of bit 5 is the software trigger
  kLogicScratch = 4,
  kLogicYear = 5,
  kLogicMonth = 6,
  kLogicDay = 7,
  kLogicTrigger = 8,  // bit 7: external-trigger mode; 0x00: continuous streaming
  kLogicFrameReady = 9,
};

class I2cBus {
 public:
  I2cBus(uint8_t sensorAddress, uint8_t logicVersion, uint8_t year, uint8_t month, uint8_t day);

  // True when a device answers at address (present and not NACKed).
  bool Acknowledges(uint8_t address) const;
  bool HasDevice(uint8_t address) const;

  // Board-side access without the NACK fault. Reads of the sensor answer every width:
  // the stored value (0 when never written); the caller keeps the bytes it needs.
  std::optional<uint32_t> Read(uint8_t address, uint16_t reg) const;
  bool Write(uint8_t address, uint16_t reg, uint32_t value);

  void SetNack(uint8_t address, bool on);
  void ClearNacks() { nacked_.clear(); }
  uint8_t sensorAddress() const { return sensorAddress_; }

 private:
  uint8_t sensorAddress_;
  std::array<uint8_t, 256> logic_ = {};
  std::unordered_map<uint16_t, uint32_t> sensor_;
  std::set<uint8_t> nacked_;
};

}  // namespace quorvix::sim
