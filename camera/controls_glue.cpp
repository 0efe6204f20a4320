// The camera's control-script engine: its callbacks and the two forwarding operations.
#include "camera/camera.h"

namespace quorvix {

void ZuVuvEvororUvu::createControlEngine() {}
void ZuVuvEvororUvu::releaseControlEngine() {}

Uint32 ZuVuvEvororUvu::registerCtrls(ControlRecord*, Uint32 controls_length) {
  return static_cast<Uint32>(-static_cast<int32_t>(controls_length));
}
Uint32 ZuVuvEvororUvu::setCtrl(const char*, int64_t, void*) { return 0xFFFFFFFFu; }

}  // namespace quorvix
