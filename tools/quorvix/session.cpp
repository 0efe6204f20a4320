/*
 * Opens one board for a sub-command. It loads the profile, attaches a virtual board built from the
 * simulator options and the configuration, and scans. It then picks a board by index, by serial or
 * by default, opens it and applies the profile. The order matters: the virtual board must be
 * attached before the scan to appear in it, and a bad profile fails before anything is attached or
 * opened. Serial helpers render the 16-byte scan serial as text or hex for display and JSON.
 */
#include "tools/quorvix/session.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sim/quorvix_sim.h"
#include "tools/quorvix/hex.h"
#include "tools/quorvix/tool_error.h"

namespace quorvix::tool {
namespace {

int SimKind(const std::string& kind) {
  if (kind == "usb2") return QVXSIM_KIND_USB2;
  if (kind == "usb3-packet") return QVXSIM_KIND_USB3_PACKET;
  // Any other kind, "usb3" included, attaches a USB 3 board.
  return QVXSIM_KIND_USB3;
}

bool Printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

SimBoard::SimBoard(const SimOptions& sim, const CameraCfg& cfg) {
  if (sim.kind.empty()) return;
  qvxsim_props props = qvxsim_default_props();
  props.width = sim.width.value_or(cfg.u32Width);
  props.height = sim.height.value_or(cfg.u32Height);
  props.pixel_bytes = static_cast<uint8_t>(sim.pixelBytes.value_or(cfg.u8PixelBytes));
  props.format = sim.format ? static_cast<uint32_t>(*ParseFormatName(*sim.format))
                            : static_cast<uint32_t>(cfg.emImageFmtMode);
  props.fps = sim.fps.value_or(0);
  // An address of 0 in cfg falls back to 0x20.
  props.sensor_address = static_cast<uint8_t>(cfg.u32I2cAddr ? cfg.u32I2cAddr : 0x20);
  id_ = qvxsim_attach(SimKind(sim.kind), &props);
  if (id_ <= 0) throw ToolError("cannot attach a virtual " + sim.kind + " board with these properties");
}

SimBoard::~SimBoard() {
  if (id_ > 0) qvxsim_detach(id_);
}

std::string SimBoard::serial() const {
  char text[32];
  // Id 3 gives "QVXSIM0000000003", 16 characters, the form matched against the scan's serial.
  std::snprintf(text, sizeof text, "QVXSIM%010d", id_);
  return text;
}

CameraCfg DefaultCfg(const SimOptions& sim) {
  CameraCfg cfg{};
  cfg.u32Width = sim.width.value_or(640);
  cfg.u32Height = sim.height.value_or(480);
  // One byte per pixel when a format is named, else 2; bits follow bytes, so 2 bytes give 16 bits.
  cfg.u8PixelBytes = static_cast<Uint8>(sim.pixelBytes.value_or(sim.format ? 1 : 2));
  cfg.u8PixelBits = static_cast<Uint8>(cfg.u8PixelBytes * 8);
  cfg.emImageFmtMode = sim.format ? *ParseFormatName(*sim.format) : FORMAT_MODE_RAW;
  cfg.u32I2cAddr = 0x20;
  cfg.emI2cMode = I2C_MODE_16_16;
  return cfg;
}

std::string SerialText(const ScanEntry& entry) {
  std::string text;
  for (uint8_t c : entry.u8Serial) {
    if (c == 0) break;
    // Any unprintable byte before the NUL makes the whole serial non-text, so callers fall back to
    // hex.
    if (!Printable(c)) return {};
    text += static_cast<char>(c);
  }
  return text;
}

std::string SerialHex(const ScanEntry& entry) { return HexString(entry.u8Serial, sizeof entry.u8Serial); }

std::string SerialLabel(const ScanEntry& entry) {
  const std::string text = SerialText(entry);
  return text.empty() ? "hex " + SerialHex(entry) : text;
}

void SerialToJson(const ScanEntry& entry, nlohmann::json& out) {
  const std::string text = SerialText(entry);
  out["serial"] = text.empty() ? nlohmann::json() : nlohmann::json(text);
  out["serial_hex"] = SerialHex(entry);
}

std::vector<ScanEntry> ScanBoards() {
  std::vector<ScanEntry> entries(255);
  const Uint32 found = Quorvix_scan(entries.data());
  // Clamps the count to the 255-entry buffer handed to the scan.
  entries.resize(found < entries.size() ? found : entries.size());
  return entries;
}

Session::Session(const BoardOptions& options) {
  // Validate the profile before anything touches a board.
  if (!options.profile.empty()) {
    auto load = support::LoadProfileFile(options.profile);
    if (!load) throw ToolError("bad profile " + options.profile + ": " + load.error.Message());
    profile_ = std::move(*load.profile);
  }
  CameraCfg cfg = profile_ ? profile_->cfg : DefaultCfg(options.sim);
  if (!options.sim.kind.empty()) sim_.emplace(options.sim, cfg);

  const std::vector<ScanEntry> boards = ScanBoards();
  if (boards.empty()) throw ToolError("no board found", USB_CAMERA_NOT_FOUND_DEVICE_ERROR);
  const ScanEntry* chosen = nullptr;
  std::string wanted;
  if (options.index) {
    wanted = "index " + std::to_string(*options.index);
    // There is no break, so when several entries share the index the last one wins.
    for (const ScanEntry& e : boards)
      if (e.u8UsbIdx == *options.index) chosen = &e;
  } else if (options.serial || sim_) {
    // With a virtual board and no choice, the virtual board rather than a real one.
    const std::string serial = options.serial ? *options.serial : sim_->serial();
    wanted = "serial " + serial;
    // A serial is accepted either as text or as its 32 hex digits.
    for (const ScanEntry& e : boards)
      if (SerialText(e) == serial || SerialHex(e) == serial) chosen = &e;
  } else {
    chosen = &boards.front();
  }
  if (!chosen) throw ToolError("no board with " + wanted, USB_CAMERA_NOT_FOUND_DEVICE_ERROR);
  board_ = *chosen;

  QuorvixCamera* camera = nullptr;
  // Opens with the profile's or the default configuration; Cfg() reads back what the camera
  // actually holds.
  const Uint32 rc = Quorvix_open(&camera, &cfg, board_.u8UsbIdx);
  camera_.reset(camera);  // the handle is live even when open failed
  if (rc != USB_CAMERA_NO_ERROR) throw ToolError("open failed", rc);
  // controls_ is filled here and must outlive the camera; it is declared before camera_, so it is
  // destroyed after the close.
  if (profile_) {
    const support::ApplyResult applied = support::ApplyProfile(camera, *profile_, controls_);
    if (!applied.ok()) throw ToolError("profile " + options.profile + " failed at " + applied.step, applied.code);
  }
}

CameraCfg Session::Cfg() const {
  CameraCfg cfg{};
  Quorvix_getSensorCfg(camera_.get(), &cfg);
  return cfg;
}

}  // namespace quorvix::tool
