/*
 * Maps image-format names to format_mode values in both directions and registers the CLI11 options
 * that select a board and configure a virtual one. One name table serves both ParseFormatName and
 * FormatName. AddBoardOptions adds the board selection options and then the virtual-board group.
 */
#include "tools/quorvix/board_options.h"

#include <iterator>

namespace quorvix::tool {
namespace {

struct FormatEntry {
  const char* name;
  format_mode mode;
};
// Both lookups scan this table in order, so each name and each mode must appear only once. The
// --sim-format choices below must list the same names.
constexpr FormatEntry kFormats[] = {
    {"raw", FORMAT_MODE_RAW}, {"rgb", FORMAT_MODE_RGB},     {"yuv", FORMAT_MODE_YUV},
    {"jpeg", FORMAT_MODE_JPG}, {"mon", FORMAT_MODE_MON},   {"raw-d", FORMAT_MODE_RAW_D},
    {"mon-d", FORMAT_MODE_MON_D},
};

}  // namespace

// The match is exact and case-sensitive; any other name gives nullopt.
std::optional<format_mode> ParseFormatName(const std::string& name) {
  for (const FormatEntry& f : kFormats)
    if (name == f.name) return f.mode;
  return std::nullopt;
}

// A value that is not in the table gives "unknown" instead of failing.
const char* FormatName(uint32_t format) {
  for (const FormatEntry& f : kFormats)
    if (format == static_cast<uint32_t>(f.mode)) return f.name;
  return "unknown";
}

void AddSimOptions(CLI::App& command, SimOptions& sim) {
  // CLI11 rejects any kind outside the three listed before the command runs.
  command.add_option("--sim", sim.kind, "Attach a virtual board of this kind first")
      ->check(CLI::IsMember({"usb2", "usb3", "usb3-packet"}))
      ->group("Virtual board");
  // Width and height are each limited to the range 1 to 16384.
  command.add_option("--sim-width", sim.width, "Virtual board's image width")
      ->check(CLI::Range(1u, 16384u))->group("Virtual board");
  command.add_option("--sim-height", sim.height, "Virtual board's image height")
      ->check(CLI::Range(1u, 16384u))->group("Virtual board");
  command.add_option("--sim-format", sim.format, "Virtual board's image format")
      ->check(CLI::IsMember({"raw", "rgb", "yuv", "jpeg", "mon", "raw-d", "mon-d"}))
      ->group("Virtual board");
  // Only 1 or 2 bytes per pixel are accepted.
  command.add_option("--sim-pixel-bytes", sim.pixelBytes, "Virtual board's bytes per pixel (1 or 2)")
      ->check(CLI::Range(1u, 2u))->group("Virtual board");
  // No range check is applied here; 0 means frames are produced as fast as they are read.
  command.add_option("--sim-fps", sim.fps, "Virtual board's frames per second (0: as fast as read)")
      ->group("Virtual board");
}

void AddBoardOptions(CLI::App& command, BoardOptions& options) {
  auto* index = command.add_option("--index", options.index, "Device index of the board (see list)");
  // Giving both --serial and --index is rejected by CLI11, so a board is chosen by only one of
  // them.
  command.add_option("--serial", options.serial, "Serial number of the board")->excludes(index);
  command.add_option("--profile", options.profile, "Camera profile (JSON) to apply after open");
  AddSimOptions(command, options.sim);
}

}  // namespace quorvix::tool
