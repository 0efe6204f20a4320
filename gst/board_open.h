// Finding, opening and setting up the board an element streams from: a real board by
// index or serial number, or a virtual board of its own; then the camera profile and the
// trigger mode.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "capi/quorvix.h"
#include "gst/virtual_board.h"
#include "tools/support/camera_profile.h"

namespace quorvix::gst {

enum class TriggerMode { kContinuous = 0, kExternal = 1, kSoft = 2 };

struct OpenSettings {
  int index = -1;           // board index from scan; -1: the first usable board
  std::string serial;       // serial number (up to 16 characters); empty: by index
  std::string profilePath;  // camera profile file; empty: the default configuration
  std::string sim;          // "usb2", "usb3", "usb3-packet": a virtual board; empty: a real one
  int transferLevel = -1;   // -1: the profile's
  TriggerMode trigger = TriggerMode::kContinuous;
};

// Why opening failed: the result code of the call that failed (0 for a settings fault such
// as an unreadable profile) and a sentence naming what was tried.
struct OpenError {
  uint32_t code = USB_CAMERA_NO_ERROR;
  std::string message;
  bool settings = false;  // the element's properties or profile are at fault
};

class OpenBoard {
 public:
  // Opens and sets up the board (a virtual one is plugged in through sim when the settings
  // ask for it); null with *error filled on failure (no camera left open).
  static std::unique_ptr<OpenBoard> Open(const OpenSettings& settings, VirtualBoard& sim,
                                         OpenError* error);
  ~OpenBoard();
  OpenBoard(const OpenBoard&) = delete;
  OpenBoard& operator=(const OpenBoard&) = delete;

  QuorvixCamera* camera() const { return camera_; }
  const CameraCfg& cfg() const { return cfg_; }

 private:
  OpenBoard() = default;
  QuorvixCamera* camera_ = nullptr;
  CameraCfg cfg_{};
  support::RegisteredControls controls_;  // read in place by the camera until close
};

// "USB_CAMERA_USB_TASK_ERROR (0xFF20)".
std::string DescribeCode(uint32_t code);

}  // namespace quorvix::gst
