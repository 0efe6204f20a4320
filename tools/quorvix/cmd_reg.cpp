// quorvix reg read|write: a sensor register (with the width of the configured I2C mode) or a
// register of any I2C device behind the board in one of the five widths.
#include <cstdio>
#include <memory>

#include "tools/quorvix/board_options.h"
#include "tools/quorvix/commands.h"
#include "tools/quorvix/session.h"
#include "tools/quorvix/tool_error.h"
#include "tools/support/register_width.h"

namespace quorvix::tool {
namespace {

struct RegOptions {
  BoardOptions board;
  std::string width = "sensor";
  uint32_t device = 0x46;  // the board logic
  uint64_t address = 0;
  uint64_t value = 0;
};

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// The width `name` stands for: a board-register width, or for "sensor" the width of the
// sensor's I2C mode in cfg (nullopt when there is no cfg yet: the board is not open).
// Throws on any other name.
std::optional<support::RegisterWidth> ParseWidth(const std::string& name, const CameraCfg* cfg) {
  std::optional<support::RegisterWidth> width;
  if (name != "sensor")
    width = support::ParseRegisterWidth(name);
  else if (cfg == nullptr)
    return std::nullopt;
  else
    width = support::SensorRegisterWidth(cfg->emI2cMode);
  if (!width) throw ToolError("bad register width " + name + ": use sensor, 8_8, 8_16, 16_8, 16_16 or 16_32");
  return width;
}

// The width asked for, checked against the address and value.
support::RegisterWidth Width(const RegOptions& o, const CameraCfg& cfg) {
  const support::RegisterWidth width = *ParseWidth(o.width, &cfg);
  if (o.address > support::MaxRegisterAddress(width))
    throw ToolError("register address " + Hex(o.address) + " does not fit width " + support::RegisterWidthName(width));
  if (o.value > support::MaxRegisterValue(width))
    throw ToolError("value " + Hex(o.value) + " does not fit width " + support::RegisterWidthName(width));
  return width;
}

void Read(const RegOptions& o) {
  ParseWidth(o.width, nullptr);  // a bad name fails before the board is opened
  Session session(o.board);
  const auto width = Width(o, session.Cfg());
  Uint32 value = 0;
  const bool sensor = o.width == "sensor";
  const Uint32 rc = sensor ? Quorvix_readSensorReg(session.camera(), static_cast<Uint32>(o.address), &value)
                           : support::ReadBoardRegister(session.camera(), width, o.device,
                                                        static_cast<Uint32>(o.address), &value);
  // Reads answer a result code, or on USB 3 boards the device's status byte (non-zero: refused).
  if (rc != 0) throw ToolError("register read failed", rc);
  std::printf("%s\n", Hex(value).c_str());
}

void Write(const RegOptions& o) {
  ParseWidth(o.width, nullptr);
  Session session(o.board);
  const auto width = Width(o, session.Cfg());
  const bool sensor = o.width == "sensor";
  const Uint32 rc = sensor ? Quorvix_writeSensorReg(session.camera(), static_cast<Uint32>(o.address),
                                                    static_cast<Uint32>(o.value))
                           : support::WriteBoardRegister(session.camera(), width, o.device,
                                                         static_cast<Uint32>(o.address), static_cast<Uint32>(o.value));
  Check(rc, "register write failed");
}

void Common(CLI::App& cmd, RegOptions& o) {
  cmd.add_option("--width", o.width, "sensor (default), or a board-register width: 8_8, 8_16, 16_8, 16_16, 16_32");
  cmd.add_option("--device", o.device, "I2C address of the device behind the board (default 0x46, the board logic)")
      ->check(CLI::Range(0u, 255u));
  cmd.add_option("address", o.address, "Register address")->required();
  AddBoardOptions(cmd, o.board);
}

}  // namespace

void AddRegCommand(CLI::App& app, ToolStatus&) {
  CLI::App* reg = app.add_subcommand("reg", "Read or write a sensor or board register");
  reg->require_subcommand(1);
  auto read = std::make_shared<RegOptions>();
  CLI::App* r = reg->add_subcommand("read", "Read a register and print its value");
  Common(*r, *read);
  r->callback([read] { Read(*read); });
  auto write = std::make_shared<RegOptions>();
  CLI::App* w = reg->add_subcommand("write", "Write a register");
  Common(*w, *write);
  w->add_option("value", write->value, "Value to write")->required();
  w->callback([write] { Write(*write); });
}

}  // namespace quorvix::tool
