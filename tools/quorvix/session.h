// One opened board for the length of a sub-command: the profile is loaded and validated
// first, then the virtual board (if any) attached, the board chosen from the scan, opened
// and the profile applied. The destructor closes the camera and unplugs the virtual board,
// on every path out of a sub-command.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "capi/quorvix.h"
#include "tools/quorvix/board_options.h"
#include "tools/support/camera_profile.h"

namespace quorvix::tool {

// A virtual board attached for the life of this object (nothing when kind is empty).
class SimBoard {
 public:
  SimBoard() = default;
  // Attaches a board of sim.kind, its geometry and format from sim or else from cfg.
  SimBoard(const SimOptions& sim, const CameraCfg& cfg);
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;
  ~SimBoard();
  bool attached() const { return id_ > 0; }
  int id() const { return id_; }
  std::string serial() const;  // the serial the virtual board reports

 private:
  int id_ = 0;
};

// The configuration the camera opens with: the profile's, else one that matches the
// virtual board's options (640 x 480 RAW, 2 bytes per pixel by default).
CameraCfg DefaultCfg(const SimOptions& sim);

// A scan entry's serial as text: the printable bytes up to the first NUL, or empty when
// the serial holds any other byte; and the 16 bytes in hex.
std::string SerialText(const ScanEntry& entry);
std::string SerialHex(const ScanEntry& entry);
// The serial as the tool shows it: its text, or "hex " and the 16 bytes when it is no text.
std::string SerialLabel(const ScanEntry& entry);
// Adds "serial" (the text, or null) and "serial_hex" to a JSON object.
void SerialToJson(const ScanEntry& entry, nlohmann::json& out);

std::vector<ScanEntry> ScanBoards();

class Session {
 public:
  explicit Session(const BoardOptions& options);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  QuorvixCamera* camera() const { return camera_.get(); }
  const ScanEntry& board() const { return board_; }
  // The configuration in force (getSensorCfg).
  CameraCfg Cfg() const;

 private:
  std::optional<support::CameraProfile> profile_;
  std::optional<SimBoard> sim_;
  ScanEntry board_{};
  support::RegisteredControls controls_;  // read in place by the engine until close
  struct Closer {
    void operator()(QuorvixCamera* camera) const { Quorvix_close(camera); }
  };
  // Declared last: closed first, also when the constructor throws after open.
  std::unique_ptr<QuorvixCamera, Closer> camera_;
};

}  // namespace quorvix::tool
