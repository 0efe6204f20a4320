// The virtual board an element streams from when its `sim` property names a kind. The
// board stays plugged in across the element's restarts (a detached virtual board keeps
// its frame images until the process ends, so a board per start would grow without
// bound) and is replaced only when the kind or geometry changes or it was unplugged.
#pragma once
#include <string>

#include "capi/quorvix.h"

namespace quorvix::gst {

class VirtualBoard {
 public:
  VirtualBoard() = default;
  ~VirtualBoard();
  VirtualBoard(const VirtualBoard&) = delete;
  VirtualBoard& operator=(const VirtualBoard&) = delete;

  // The id of a plugged-in board of this kind ("usb2", "usb3", "usb3-packet") sending
  // frames of cfg's geometry and format; 0 with *why set when it cannot be had.
  int Ensure(const std::string& kind, const CameraCfg& cfg, std::string* why);
  int id() const { return id_; }

 private:
  void Release();
  int id_ = 0;
  std::string kind_;
  CameraCfg cfg_{};
};

}  // namespace quorvix::gst
