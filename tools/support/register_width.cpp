/*
 * Maps each RegisterWidth to its name, its largest address and value, and its pair of C-interface
 * write and read functions through one table indexed by the enum. Name parsing, bound lookups and
 * register access all go through that table, so a width's row must sit at the position of its
 * enumerator.
 */
#include "tools/support/register_width.h"

namespace quorvix::support {
namespace {

// One row per width: maxAddress and maxValue bound profile fields, and write and read are called
// with the device, address and value unchanged.
struct WidthEntry {
  RegisterWidth width;
  const char* name;
  uint32_t maxAddress;
  uint32_t maxValue;
  Uint32 (*write)(QuorvixCamera*, Uint32, Uint32, Uint32);
  Uint32 (*read)(QuorvixCamera*, Uint32, Uint32, Uint32*);
};

// Rows must follow the enum's declaration order (k8_8 first, k16_32 last), because Entry picks a
// row by the enumerator's integer value.
constexpr WidthEntry kWidths[] = {
    {RegisterWidth::k8_8, "8_8", 0xFF, 0xFF, Quorvix_writeReg_8_8, Quorvix_readReg_8_8},
    {RegisterWidth::k8_16, "8_16", 0xFF, 0xFFFF, Quorvix_writeReg_8_16, Quorvix_readReg_8_16},
    {RegisterWidth::k16_8, "16_8", 0xFFFF, 0xFF, Quorvix_writeReg_16_8, Quorvix_readReg_16_8},
    {RegisterWidth::k16_16, "16_16", 0xFFFF, 0xFFFF, Quorvix_writeReg_16_16, Quorvix_readReg_16_16},
    {RegisterWidth::k16_32, "16_32", 0xFFFF, 0xFFFFFFFF, Quorvix_writeReg_16_32,
     Quorvix_readReg_16_32},
};

// width must be one of the five enumerators; its integer value is used directly as the table
// index.
const WidthEntry& Entry(RegisterWidth width) { return kWidths[static_cast<int>(width)]; }

}  // namespace

const char* RegisterWidthName(RegisterWidth width) { return Entry(width).name; }

// Exact, case-sensitive match on the row names: "16_32" gives k16_32, while "16-32" or "16_32 "
// gives nullopt.
std::optional<RegisterWidth> ParseRegisterWidth(std::string_view name) {
  for (const WidthEntry& e : kWidths)
    if (name == e.name) return e.width;
  return std::nullopt;
}

std::optional<RegisterWidth> SensorRegisterWidth(uint32_t i2cMode) {
  switch (i2cMode) {
    case I2C_MODE_8_8: return RegisterWidth::k8_8;
    case I2C_MODE_8_16: return RegisterWidth::k8_16;
    case I2C_MODE_16_8: return RegisterWidth::k16_8;
    case I2C_MODE_16_16: return RegisterWidth::k16_16;
    case I2C_MODE_16_32: return RegisterWidth::k16_32;
    default: return std::nullopt;
  }
}

uint32_t MaxRegisterAddress(RegisterWidth width) { return Entry(width).maxAddress; }
uint32_t MaxRegisterValue(RegisterWidth width) { return Entry(width).maxValue; }

// Returns the C function's result code as it comes back, so callers can pass it to the result-code
// helpers.
uint32_t WriteBoardRegister(QuorvixCamera* camera, RegisterWidth width, uint32_t device,
                            uint32_t address, uint32_t value) {
  return Entry(width).write(camera, device, address, value);
}

uint32_t ReadBoardRegister(QuorvixCamera* camera, RegisterWidth width, uint32_t device,
                           uint32_t address, uint32_t* value) {
  return Entry(width).read(camera, device, address, value);
}

}  // namespace quorvix::support
