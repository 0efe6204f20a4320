// Construction and destruction of the camera object.
#include "camera/camera.h"

namespace quorvix {

ZuVuvEvororUvu::ZuVuvEvororUvu() { createControlEngine(); }

ZuVuvEvororUvu::~ZuVuvEvororUvu() { releaseControlEngine(); }

}  // namespace quorvix
