// The five board-register widths (register address bits, value bits) and one read or
// write of a given width through the C interface.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "capi/quorvix.h"

namespace quorvix::support {

enum class RegisterWidth { k8_8, k8_16, k16_8, k16_16, k16_32 };

// Name of a width as profiles and the tool write it ("16_32"), and back.
const char* RegisterWidthName(RegisterWidth width);
std::optional<RegisterWidth> ParseRegisterWidth(std::string_view name);

// The width the sensor-register functions use for an I2C mode (I2C_MODE_16_16 -> k16_16).
std::optional<RegisterWidth> SensorRegisterWidth(uint32_t i2cMode);

// Largest register address and value of a width.
uint32_t MaxRegisterAddress(RegisterWidth width);
uint32_t MaxRegisterValue(RegisterWidth width);

// One register write or read of the given width at I2C device `device`.
uint32_t WriteBoardRegister(QuorvixCamera* camera, RegisterWidth width, uint32_t device,
                            uint32_t address, uint32_t value);
uint32_t ReadBoardRegister(QuorvixCamera* camera, RegisterWidth width, uint32_t device,
                           uint32_t address, uint32_t* value);

}  // namespace quorvix::support
