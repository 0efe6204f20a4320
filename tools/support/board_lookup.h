// Board look-ups shared by the GStreamer element and its benchmark: the configuration a
// board is opened with when nothing else is given, and a board's scan index by serial.
#pragma once
#include <string>

#include "capi/quorvix.h"

namespace quorvix::support {

// The geometry a virtual board has by default: 640 x 480 RAW, 2 bytes (12 bits) per pixel.
CameraCfg VirtualBoardCfg();

// The scan index of the board with this serial number (up to 16 characters), or -1.
int FindBoardBySerial(const std::string& serial);

}  // namespace quorvix::support
