/*
 * Collects a board's identifying facts through the C API and renders them as text or JSON.
 * ReadBoardFacts reads the USB type, a two-byte firmware answer and board-logic registers 0, 5, 6
 * and 7. Every read is independent, so a failed one only leaves its optional empty. The text and
 * JSON helpers turn empty facts into "(unreadable)" or null.
 */
#include "tools/quorvix/board_facts.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace quorvix::tool {
namespace {

constexpr Uint32 kLogicAddress = 0x46;  // the board logic behind the USB controller
constexpr Uint8 kFirmwareRequest = 0x80;

// A failed read gives nullopt instead of a value.
std::optional<uint32_t> LogicRegister(QuorvixCamera* camera, Uint32 reg) {
  Uint32 value = 0;
  // 0 is success on every board: USB 2 boards return a result code, USB 3 boards the status byte.
  if (Quorvix_readReg_8_8(camera, kLogicAddress, reg, &value) != 0) return std::nullopt;
  return value;
}

}  // namespace

BoardFacts ReadBoardFacts(QuorvixCamera* camera) {
  BoardFacts f;
  Quorvix_getUsbType(camera, &f.boardType, &f.linkType);
  Uint8 fw[2] = {0, 0};
  // The two bytes are major then minor, so {3, 20} give 0x0314, which FirmwareText shows as
  // "3.20".
  if (Quorvix_getboardConfig(camera, kFirmwareRequest, 0, 0, sizeof fw, fw) == USB_CAMERA_NO_ERROR)
    f.firmware = static_cast<uint16_t>(fw[0] << 8 | fw[1]);
  f.logicVersion = LogicRegister(camera, 0);
  const auto year = LogicRegister(camera, 5), month = LogicRegister(camera, 6),
             day = LogicRegister(camera, 7);
  // The date is built only when all three registers read. Only the last two year digits are kept,
  // so registers 21, 6 and 6 give "2021-06-06".
  if (year && month && day) {
    char date[32];
    std::snprintf(date, sizeof date, "20%02u-%02u-%02u", *year % 100, *month, *day);
    f.logicDate = date;
  }
  return f;
}

std::string UsbTypeText(const BoardFacts& f) {
  return "USB " + std::to_string(f.boardType) + " board on a USB " + std::to_string(f.linkType) + " link";
}

std::string FirmwareText(uint16_t firmware) {
  char text[16];
  // The high byte is the major number and the low byte is the minor number, padded to two digits,
  // so 0x0305 gives "3.05".
  std::snprintf(text, sizeof text, "%u.%02u", firmware >> 8, firmware & 0xFFu);
  return text;
}

void FactsToJson(const BoardFacts& f, nlohmann::json& out) {
  out["usb_board"] = f.boardType;
  out["usb_link"] = f.linkType;
  // Facts that could not be read are written as JSON null, so every key is always present.
  out["firmware"] = f.firmware ? nlohmann::json(FirmwareText(*f.firmware)) : nlohmann::json();
  out["logic_version"] = f.logicVersion ? nlohmann::json(*f.logicVersion) : nlohmann::json();
  out["logic_date"] = f.logicDate ? nlohmann::json(*f.logicDate) : nlohmann::json();
}

void PrintFacts(const BoardFacts& f) {
  std::printf("  usb type:      %s\n", UsbTypeText(f).c_str());
  std::printf("  firmware:      %s\n", f.firmware ? FirmwareText(*f.firmware).c_str() : "(unreadable)");
  if (f.logicVersion)
    std::printf("  logic version: %u\n", *f.logicVersion);
  else
    std::printf("  logic version: (unreadable)\n");
  std::printf("  logic date:    %s\n", f.logicDate ? f.logicDate->c_str() : "(unreadable)");
}

}  // namespace quorvix::tool
