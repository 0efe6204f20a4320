// Construction and destruction of the camera object.
#include "camera/camera.h"

namespace quorvix {

ZuVuvEvororUvu::ZuVuvEvororUvu() {
  bufAlign = 512;  // the ring's rounding unit until startBoard sets it again
  createControlEngine();
}

// Sends nothing to the board. The front doors close a camera before destroying it; a
// device still attached here is released all the same so that it cannot leak.
ZuVuvEvororUvu::~ZuVuvEvororUvu() {
  releaseDevice();
  freeFrameRing();
  releaseControlEngine();
}

}  // namespace quorvix
