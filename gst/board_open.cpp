#include "gst/board_open.h"

#include <cstdio>
#include <cstring>

#include "tools/support/result_codes.h"

namespace quorvix::gst {
namespace {

// The configuration without a profile: the geometry a virtual board has by default.
CameraCfg DefaultCfg() {
  CameraCfg cfg{};
  cfg.u32Width = 640;
  cfg.u32Height = 480;
  cfg.u8PixelBytes = 2;
  cfg.u8PixelBits = 12;
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  cfg.emImageFmtMode = FORMAT_MODE_RAW;
  return cfg;
}

// The scan index of the board with this serial number, or -1.
int FindSerial(const std::string& serial) {
  ScanEntry entries[255];
  const Uint32 found = Quorvix_scan(entries);
  for (Uint32 i = 0; i < found && i < 255; ++i) {
    char text[17] = {};
    std::memcpy(text, entries[i].u8Serial, 16);
    if (serial == text) return entries[i].u8UsbIdx;
  }
  return -1;
}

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
  CameraCfg cfg = DefaultCfg();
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
    char text[17];
    std::snprintf(text, sizeof text, "QVXSIM%010d", id);
    serial = text;
  }

  if (!serial.empty()) {
    index = FindSerial(serial);
    if (index < 0) {
      *error = Fail(USB_CAMERA_NOT_FOUND_DEVICE_ERROR, "no board with serial number " + serial);
      return nullptr;
    }
  }
  const Uint32 rc = index >= 0 ? Quorvix_open(&board->camera_, &cfg, static_cast<Uint32>(index))
                               : Quorvix_autoopen(&board->camera_, &cfg);
  if (rc != USB_CAMERA_NO_ERROR) {
    *error = Fail(rc, index >= 0 ? "opening board " + std::to_string(index) + " failed"
                                 : "opening the first board failed");
    return nullptr;
  }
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
