// The options every sub-command shares: which board (--index, --serial), a virtual board
// to attach first (--sim and its properties) and a camera profile (--profile).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "capi/quorvix.h"

namespace quorvix::tool {

struct SimOptions {
  std::string kind;  // "", "usb2", "usb3" or "usb3-packet"
  std::optional<uint32_t> width, height, fps;
  std::optional<std::string> format;    // raw, rgb, yuv, jpeg, mon, raw-d, mon-d
  std::optional<uint32_t> pixelBytes;   // 1 or 2
};

struct BoardOptions {
  std::optional<uint32_t> index;
  std::optional<std::string> serial;
  std::string profile;
  SimOptions sim;
};

// Adds --sim and its properties (every sub-command).
void AddSimOptions(CLI::App& command, SimOptions& sim);
// Adds --index, --serial, --profile and the --sim options (sub-commands that open a board).
void AddBoardOptions(CLI::App& command, BoardOptions& options);

// The format names of --sim-format and their format_mode.
std::optional<format_mode> ParseFormatName(const std::string& name);
const char* FormatName(uint32_t format);

}  // namespace quorvix::tool
