// quorvix info: one board in full, with the configuration in force and the user-data area.
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "tools/quorvix/board_facts.h"
#include "tools/quorvix/board_options.h"
#include "tools/quorvix/commands.h"
#include "tools/quorvix/hex.h"
#include "tools/quorvix/session.h"
#include "tools/quorvix/tool_error.h"

namespace quorvix::tool {
namespace {

struct InfoOptions {
  BoardOptions board;
  bool json = false;
};

// The keys are the CameraCfg member names, so the JSON output can be matched field for field with
// the struct.
nlohmann::json CfgJson(const CameraCfg& c) {
  return {{"u32CameraType", c.u32CameraType}, {"u16Vid", c.u16Vid}, {"u32Width", c.u32Width},
          {"u32Height", c.u32Height}, {"u8PixelBytes", c.u8PixelBytes}, {"u8PixelBits", c.u8PixelBits},
          {"u32I2cAddr", c.u32I2cAddr}, {"usbType", c.usbType}, {"emI2cMode", c.emI2cMode},
          {"emImageFmtMode", c.emImageFmtMode}, {"u32TransLvl", c.u32TransLvl}};
}

// Everything is read from the board first: facts, configuration and the whole user-data area from
// offset 0. The results are then printed either as JSON or as text.
void Run(const InfoOptions& o) {
  Session session(o.board);
  const BoardFacts facts = ReadBoardFacts(session.camera());
  const CameraCfg cfg = session.Cfg();
  const std::vector<uint8_t> userData = ReadUserData(session.camera(), 0, kUserDataSize);

  // One object: index, serial fields, board facts, the configuration under "cfg" and the user data
  // as a single hex string, indented by two spaces.
  if (o.json) {
    nlohmann::json out;
    out["index"] = session.board().u8UsbIdx;
    SerialToJson(session.board(), out);
    FactsToJson(facts, out);
    out["cfg"] = CfgJson(cfg);
    out["user_data"] = HexString(userData.data(), userData.size());
    std::printf("%s\n", out.dump(2).c_str());
    return;
  }
  std::printf("board %u: serial %s\n", session.board().u8UsbIdx, SerialLabel(session.board()).c_str());
  PrintFacts(facts);
  std::printf("configuration:\n");
  std::printf("  size:          %u x %u, %u bytes per pixel, %u bits\n", cfg.u32Width, cfg.u32Height,
              cfg.u8PixelBytes, cfg.u8PixelBits);
  std::printf("  format:        %s (%u)\n", FormatName(cfg.emImageFmtMode), cfg.emImageFmtMode);
  // The I2C address is shown as at least two hex digits, and the register mode as its raw number.
  std::printf("  sensor:        I2C address 0x%02X, register mode %u\n", cfg.u32I2cAddr, cfg.emI2cMode);
  std::printf("  transfer lvl:  %u\n", cfg.u32TransLvl);
  std::printf("  camera type:   %u, vid tag 0x%04X\n", cfg.u32CameraType, cfg.u16Vid);
  std::printf("user data (%u bytes):\n", kUserDataSize);
  // The base offset is 0, so the dump labels each line with its offset from the start of the area.
  PrintHexDump(userData.data(), userData.size(), 0);
}

}  // namespace

void AddInfoCommand(CLI::App& app, ToolStatus&) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* cmd = app.add_subcommand("info", "Show one board in full: versions, configuration, user data");
  cmd->add_flag("--json", options->json, "Print one JSON object");
  AddBoardOptions(*cmd, options->board);
  cmd->callback([options] { Run(*options); });
}

}  // namespace quorvix::tool
