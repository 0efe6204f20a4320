// Hex text for user data and register values.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capi/quorvix.h"

namespace quorvix::tool {

// "0011AABB"
std::string HexString(const uint8_t* data, size_t size);
// Bytes from hex text ("0011aabb", spaces and a leading 0x allowed); nullopt when malformed.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text);
// Lines of 16 bytes: "0x0000: 00 11 ...  ascii".
void PrintHexDump(const uint8_t* data, size_t size, uint32_t firstAddress);

// Bytes in a board's user-data area (its last 16 hold the serial number).
inline constexpr uint32_t kUserDataSize = 1024;

// User data at address..address+length in reads of at most 32 bytes; throws ToolError.
std::vector<uint8_t> ReadUserData(QuorvixCamera* camera, uint32_t address, uint32_t length);
void WriteUserData(QuorvixCamera* camera, uint32_t address, const std::vector<uint8_t>& data);

}  // namespace quorvix::tool
