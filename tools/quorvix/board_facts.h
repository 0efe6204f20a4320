// What a quick open tells about a board: USB type, firmware version, board-logic version
// and date. Each fact is read on its own; one that cannot be read is left empty.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "capi/quorvix.h"

namespace quorvix::tool {

struct BoardFacts {
  uint8_t boardType = 0;  // board generation 1, 2, 3
  uint8_t linkType = 0;   // 2 or 3
  std::optional<uint16_t> firmware;      // major * 256 + minor
  std::optional<uint32_t> logicVersion;  // board-logic register 0
  std::optional<std::string> logicDate;  // "2021-06-06" from registers 5, 6, 7
};

BoardFacts ReadBoardFacts(QuorvixCamera* camera);

// "USB 3 board on a USB 3 link"
std::string UsbTypeText(const BoardFacts& facts);
// "3.20"
std::string FirmwareText(uint16_t firmware);

// Adds the facts to a JSON object (usb_board, usb_link, firmware, logic_version, logic_date).
void FactsToJson(const BoardFacts& facts, nlohmann::json& out);
// Prints them as "  name: value" lines.
void PrintFacts(const BoardFacts& facts);

}  // namespace quorvix::tool
