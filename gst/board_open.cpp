/*
 * Opens a board from its settings: it loads an optional camera profile, lets a set transfer level
 * override it, asks the simulator for a virtual board whose id becomes a serial number, then opens
 * by serial, by index or automatically. It then applies the profile, sets continuous or
 * external-trigger mode and reads back the sensor configuration. Each failure fills the caller's
 * OpenError and returns null.
 */
#include "gst/board_open.h"

#include <cstdio>

#include "tools/support/board_lookup.h"
#include "tools/support/result_codes.h"

namespace quorvix::gst {
namespace {

// Errors that come from the settings themselves, such as the profile or the simulator, carry code
// 0 and the settings flag.
OpenError Fail(uint32_t code, std::string message, bool settings = false) {
  return OpenError{code, std::move(message), settings};
}

}  // namespace

std::string DescribeCode(uint32_t code) {
  char buf[48];
  return quorvix_result_describe(code, buf, sizeof buf);
}

std::unique_ptr<OpenBoard> OpenBoard::Open(const OpenSettings& s, VirtualBoard& sim,
                                           OpenError* error) {
  std::unique_ptr<OpenBoard> board(new OpenBoard);
  std::optional<support::CameraProfile> profile;
  CameraCfg cfg = support::VirtualBoardCfg();  // without a profile
  // A negative transferLevel keeps the profile's or the default level.
  if (!s.profilePath.empty()) {
    support::ProfileLoad load = support::LoadProfileFile(s.profilePath);
    if (!load) {
      *error = Fail(0, "camera profile " + s.profilePath + ": " + load.error.Message(), true);
      return nullptr;
    }
    profile = std::move(load.profile);
    // The property has the last word over the profile's transfer level.
    if (s.transferLevel >= 0) profile->cfg.u32TransLvl = static_cast<Uint32>(s.transferLevel);
    cfg = profile->cfg;
  } else if (s.transferLevel >= 0) {
    cfg.u32TransLvl = static_cast<Uint32>(s.transferLevel);
  }

  std::string serial = s.serial;
  int index = s.index;
  if (!s.sim.empty()) {
    std::string why;
    const int id = sim.Ensure(s.sim, cfg, &why);
    if (id <= 0) {
      *error = Fail(0, why, true);
      return nullptr;
    }
    // 17 bytes fit the six-letter prefix, ten zero-padded digits and the terminator, so id 42
    // gives QVXSIM0000000042.
    char text[17];
    std::snprintf(text, sizeof text, "QVXSIM%010d", id);
    serial = text;
  }

  // A serial number, whether given or from the simulator, replaces the index.
  if (!serial.empty()) {
    index = support::FindBoardBySerial(serial);
    if (index < 0) {
      *error = Fail(USB_CAMERA_NOT_FOUND_DEVICE_ERROR, "no board with serial number " + serial);
      return nullptr;
    }
  }
  // With no serial and a negative index, the first board found is opened.
  const Uint32 rc = index >= 0 ? Quorvix_open(&board->camera_, &cfg, static_cast<Uint32>(index))
                               : Quorvix_autoopen(&board->camera_, &cfg);
  if (rc != USB_CAMERA_NO_ERROR) {
    *error = Fail(rc, index >= 0 ? "opening board " + std::to_string(index) + " failed"
                                 : "opening the first board failed");
    return nullptr;
  }
  // Any return from here on drops the board, and its destructor closes the opened camera.
  if (profile) {
    const support::ApplyResult applied = support::ApplyProfile(board->camera_, *profile,
                                                               board->controls_);
    if (!applied.ok()) {
      *error = Fail(applied.code, "camera profile " + s.profilePath + ": " + applied.step +
                                      " failed");
      return nullptr;
    }
  }
  const Uint32 mode = s.trigger == TriggerMode::kContinuous ? CONTINUOUS_MODE
                                                            : EXTERNAL_TRIGGER_MODE;
  const Uint32 moded = Quorvix_setMode(board->camera_, mode);
  if (moded != USB_CAMERA_NO_ERROR) {
    *error = Fail(moded, "the board does not take this trigger mode");
    return nullptr;
  }
  Quorvix_getSensorCfg(board->camera_, &board->cfg_);
  return board;
}

OpenBoard::~OpenBoard() {
  if (camera_ != nullptr) Quorvix_close(camera_);
}

}  // namespace quorvix::gst
