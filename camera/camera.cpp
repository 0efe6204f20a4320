// Construction and destruction of the camera object.
#include "camera/camera.h"

namespace quorvix {

ZuVuvEvororUvu::ZuVuvEvororUvu() = default;

ZuVuvEvororUvu::~ZuVuvEvororUvu() = default;

}  // namespace quorvix
