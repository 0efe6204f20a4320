// Applying a validated profile to an open camera through the C interface.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tools/support/camera_profile.h"

namespace quorvix::support {
namespace {

// Control failures have no result code of their own, so this value marks them in ApplyResult.
constexpr uint32_t kControlFailed = 0xFFFFFFFFu;

void Pause(uint32_t ms) {
  // Zero delay skips the sleep call entirely.
  if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string Hex(uint32_t v) {
  char buf[16];
  // Uppercase hex without padding: 0x3012 prints as "0x3012", 0x46 as "0x46".
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// The fields a profile sets; the rest (u32Size, usbType) belong to the library.
bool SameSettings(const CameraCfg& a, const CameraCfg& b) {
  return a.u32CameraType == b.u32CameraType && a.u16Vid == b.u16Vid && a.u32Width == b.u32Width &&
         a.u32Height == b.u32Height && a.u8PixelBytes == b.u8PixelBytes &&
         a.u8PixelBits == b.u8PixelBits && a.u32I2cAddr == b.u32I2cAddr &&
         a.emI2cMode == b.emI2cMode && a.emImageFmtMode == b.emImageFmtMode &&
         a.u32TransLvl == b.u32TransLvl;
}

}  // namespace

size_t RegisteredControls::Build(const std::vector<ProfileControl>& controls) {
  scripts_.clear();
  // Replaces any earlier records and scripts, so records from a previous Build no longer point at
  // live strings.
  records_.assign(controls.size(), ControlRecord{});
  // Without this reserve, a later push_back could move earlier strings and leave r.script pointing
  // at freed memory.
  scripts_.reserve(controls.size());  // records point into these strings: no reallocation
  for (size_t i = 0; i < controls.size(); ++i) {
    ControlRecord& r = records_[i];
    r.min = controls[i].min;
    r.max = controls[i].max;
    // snprintf cuts a name longer than func_name instead of overrunning it.
    std::snprintf(r.func_name, sizeof r.func_name, "%s", controls[i].name.c_str());
    scripts_.push_back(controls[i].script);
    r.script = scripts_.back().c_str();
  }
  return records_.size();
}

ApplyResult ApplyProfile(QuorvixCamera* camera, const CameraProfile& profile,
                         RegisteredControls& controls) {
  // A camera opened with this profile's record already has it; setCamCfg would only
  // restart the ring.
  CameraCfg current{};
  // The current record is read back so setCamCfg runs only when a field the profile sets differs.
  Quorvix_getSensorCfg(camera, &current);
  if (!SameSettings(current, profile.cfg)) {
    CameraCfg cfg = profile.cfg;
    const uint32_t rc = Quorvix_setCamCfg(camera, &cfg);
    if (rc != USB_CAMERA_NO_ERROR) return {rc, "cfg (setCamCfg)"};
  }
  // Each write is followed by its pause before the next write; the first failing write ends the
  // apply with its index and register, such as "sensor_writes[1] (register 0x3012)".
  for (size_t i = 0; i < profile.sensorWrites.size(); ++i) {
    const SensorWrite& w = profile.sensorWrites[i];
    const uint32_t rc = Quorvix_writeSensorReg(camera, w.address, w.value);
    if (rc != USB_CAMERA_NO_ERROR)
      return {rc, "sensor_writes[" + std::to_string(i) + "] (register " + Hex(w.address) + ")"};
    Pause(w.delayMs);
  }
  for (size_t i = 0; i < profile.boardWrites.size(); ++i) {
    const BoardWrite& w = profile.boardWrites[i];
    // The register width picks how device, address and value are sent.
    const uint32_t rc = WriteBoardRegister(camera, w.width, w.device, w.address, w.value);
    if (rc != USB_CAMERA_NO_ERROR)
      return {rc, "board_writes[" + std::to_string(i) + "] (device " + Hex(w.device) + " register " +
                      Hex(w.address) + ")"};
    Pause(w.delayMs);
  }
  // Without controls, nothing is registered and controls stays untouched.
  if (profile.controls.empty()) return {};
  const size_t n = controls.Build(profile.controls);
  if (Quorvix_registerCtrls(camera, controls.records(), static_cast<Uint32>(n)) != 0)
    return {kControlFailed, "controls (a script did not load or run)"};
  // Initial values are set only after every script is registered, and only for controls that give
  // one, in profile order.
  for (size_t i = 0; i < profile.controls.size(); ++i) {
    const ProfileControl& c = profile.controls[i];
    if (!c.value) continue;
    if (Quorvix_setCtrl(camera, c.name.c_str(), *c.value) != 0)
      return {kControlFailed, "controls[" + std::to_string(i) + "] (" + c.name + ")"};
  }
  return {};
}

}  // namespace quorvix::support
