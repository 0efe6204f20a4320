// Camera profiles: a JSON file with a board's configuration record, the register writes
// to apply after open and optional control scripts. Loading validates the whole file
// before anything touches a board; applying runs it on an open camera through the C
// interface. Shared by the command-line tool, the GStreamer element and Python.
//
// File layout (every key but "cfg" optional; numbers may be written as integers or as
// "0x..." strings):
//   {
//     "name": "text", "description": "text",
//     "cfg": { "u32Width": 640, "u32Height": 480, "u8PixelBytes": 2, "u8PixelBits": 12,
//              "emImageFmtMode": "FORMAT_MODE_RAW", "emI2cMode": "I2C_MODE_16_16",
//              "u32I2cAddr": "0x20", "u32TransLvl": 0, "u32CameraType": 0, "u16Vid": 0 },
//     "sensor_writes": [ { "address": "0x3012", "value": "0x0400", "delay_ms": 0 } ],
//     "board_writes":  [ { "width": "8_8", "device": "0x46", "address": 3, "value": 64 } ],
//     "controls": [ { "name": "exposure", "min": 0, "max": 100, "value": 50,
//                     "script": "function exposure(v) ... end" | "script_file": "x.lua" } ]
//   }
// "script_file" is read relative to the profile's folder. Control scripts are code: they
// run with the rights of the application that applies the profile.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capi/quorvix.h"
#include "tools/support/register_width.h"

namespace quorvix::support {

// The largest transfer level a board is given: the camera allocates 64 transfer buffers
// of level x packet size, 64 transfers of up to 16 MiB on a USB 2 link.
constexpr uint32_t kMaxTransferLevel = 1024;

struct SensorWrite {
  uint32_t address = 0;
  uint32_t value = 0;
  uint32_t delayMs = 0;  // pause after the write
};

struct BoardWrite {
  RegisterWidth width = RegisterWidth::k8_8;
  uint32_t device = 0;  // I2C address of the device behind the board
  uint32_t address = 0;
  uint32_t value = 0;
  uint32_t delayMs = 0;
};

struct ProfileControl {
  std::string name;  // the Lua function the script defines
  int64_t min = 0;
  int64_t max = 0;
  std::string script;
  std::optional<int64_t> value;  // set once after the scripts are registered
};

struct CameraProfile {
  std::string name;
  std::string description;
  CameraCfg cfg{};
  std::vector<SensorWrite> sensorWrites;
  std::vector<BoardWrite> boardWrites;
  std::vector<ProfileControl> controls;
};

// Where a profile is wrong: the JSON path of the bad field ("cfg.u32Width",
// "sensor_writes[2].value"; empty for the file as a whole) and why.
struct ProfileError {
  std::string path;
  std::string reason;
  // "cfg.u32Width: must be 1..16384", or the reason alone when there is no path.
  std::string Message() const;
};

// Either a valid profile or the first error found.
struct ProfileLoad {
  std::optional<CameraProfile> profile;
  ProfileError error;
  explicit operator bool() const { return profile.has_value(); }
};

// Reads and validates a profile file.
ProfileLoad LoadProfileFile(const std::string& path);
// Validates profile text; script_file entries are read relative to baseDir.
ProfileLoad ParseProfile(std::string_view text, const std::string& baseDir = ".");

// Control records registered with a camera. The engine reads them in place, so they must
// outlive every use of the camera's controls: keep this until the camera is closed.
class RegisteredControls {
 public:
  RegisteredControls() = default;
  RegisteredControls(const RegisteredControls&) = delete;
  RegisteredControls& operator=(const RegisteredControls&) = delete;
  RegisteredControls(RegisteredControls&&) = default;
  RegisteredControls& operator=(RegisteredControls&&) = default;

  // Fills the records from controls (copying names and scripts); returns their number.
  size_t Build(const std::vector<ProfileControl>& controls);
  ControlRecord* records() { return records_.data(); }

 private:
  std::vector<std::string> scripts_;
  std::vector<ControlRecord> records_;
};

// Outcome of applying a profile: code 0 on success; otherwise the failing result code
// (0xFFFFFFFF for a control script the engine refused) and the step that failed
// ("sensor_writes[1] (register 0x3012)").
struct ApplyResult {
  uint32_t code = USB_CAMERA_NO_ERROR;
  std::string step;
  bool ok() const { return code == USB_CAMERA_NO_ERROR; }
};

// Applies a loaded profile to an open camera (best opened with profile.cfg) in order:
// configuration (setCamCfg, only where the camera's differs), sensor
// writes, board writes, control scripts and their initial values. Stops at the first
// failure. controls receives the registered records and must outlive the camera's use.
ApplyResult ApplyProfile(QuorvixCamera* camera, const CameraProfile& profile,
                         RegisteredControls& controls);

}  // namespace quorvix::support
