/*
 * Keeps at most one simulated board attached per VirtualBoard. Ensure maps the kind name to a
 * simulator kind and reuses the attached board while its kind, geometry and format match and the
 * simulator still reports it attached; otherwise it detaches that board and attaches a new one
 * built from cfg. Release and the destructor detach whatever id is held.
 */
#include "gst/virtual_board.h"

#include "sim/quorvix_sim.h"

namespace quorvix::gst {
namespace {

// Unknown names leave *kind untouched and answer false.
bool KindOf(const std::string& name, int* kind) {
  if (name == "usb2") *kind = QVXSIM_KIND_USB2;
  else if (name == "usb3") *kind = QVXSIM_KIND_USB3;
  else if (name == "usb3-packet") *kind = QVXSIM_KIND_USB3_PACKET;
  else return false;
  return true;
}

// Only the fields copied into the simulator props are compared, so other differences in cfg still
// reuse the board.
bool SameFrames(const CameraCfg& a, const CameraCfg& b) {
  return a.u32Width == b.u32Width && a.u32Height == b.u32Height &&
         a.u8PixelBytes == b.u8PixelBytes && a.emImageFmtMode == b.emImageFmtMode &&
         a.u32I2cAddr == b.u32I2cAddr;
}

}  // namespace

VirtualBoard::~VirtualBoard() { Release(); }

void VirtualBoard::Release() {
  if (id_ > 0) qvxsim_detach(id_);
  id_ = 0;
}

int VirtualBoard::Ensure(const std::string& kindName, const CameraCfg& cfg, std::string* why) {
  int kind = 0;
  if (!KindOf(kindName, &kind)) {
    *why = "unknown virtual board kind '" + kindName + "' (usb2, usb3, usb3-packet)";
    return 0;
  }
  qvxsim_status status{};
  // The status query catches a board that was unplugged since it was attached, which is then
  // replaced.
  if (id_ > 0 && kindName == kind_ && SameFrames(cfg, cfg_) &&
      qvxsim_status_of(id_, &status) == QVXSIM_OK && status.attached) {
    return id_;
  }
  // Runs before attaching, so a refused configuration leaves no board at all, with id_ 0.
  Release();
  qvxsim_props props = qvxsim_default_props();
  props.width = cfg.u32Width;
  props.height = cfg.u32Height;
  props.pixel_bytes = cfg.u8PixelBytes;
  props.format = static_cast<uint32_t>(cfg.emImageFmtMode);
  props.sensor_address = static_cast<uint8_t>(cfg.u32I2cAddr);
  const int id = qvxsim_attach(kind, &props);
  if (id <= 0) {
    *why = "the virtual board refuses this configuration";
    return 0;
  }
  id_ = id;
  kind_ = kindName;
  cfg_ = cfg;
  return id_;
}

}  // namespace quorvix::gst
