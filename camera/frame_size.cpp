// The frame-size rule per image format.
#include "camera/frame_size.h"

#include "camera/records.h"

namespace quorvix {
namespace {

// Format 7: (h x w) x 1.5 x 3.0, formed in double precision.
double Format7Bytes(uint32_t w, uint32_t h) { return static_cast<double>(h * w) * 1.5 * 3.0; }

}  // namespace

bool ExpectedFrameSize(uint32_t fmt, uint32_t w, uint32_t h, uint32_t pb, uint32_t* size) {
  switch (fmt) {
    case FORMAT_MODE_RAW:
    case FORMAT_MODE_MON:
      *size = w * h * pb;
      return true;
    case FORMAT_MODE_RGB:
    case FORMAT_MODE_YUV:
      *size = w * h * 2u;
      return true;
    case FORMAT_MODE_JPG:
    case FORMAT_MODE_RAW_D:
    case FORMAT_MODE_MON_D:
      *size = w * h * pb * 2u;
      return true;
    case kFormat7:
      *size = static_cast<uint32_t>(Format7Bytes(w, h));
      return true;
    default:
      return false;
  }
}

bool FrameSizeAccepted(uint32_t fmt, uint32_t w, uint32_t h, uint32_t pb, uint32_t s) {
  if (fmt == FORMAT_MODE_JPG) return true;
  // Format 7 compares against the untruncated double, so an odd w x h never matches.
  if (fmt == kFormat7) return static_cast<double>(s) == Format7Bytes(w, h);
  uint32_t expected = 0;
  return ExpectedFrameSize(fmt, w, h, pb, &expected) && s == expected;
}

uint32_t FrameBufferBytes(uint32_t expectedFrameSize, uint32_t align) {
  if (align == 0) align = 1;
  const uint32_t twice = 2u * expectedFrameSize;
  const uint32_t padded = twice + align - 1u;
  return padded - padded % align;
}

}  // namespace quorvix
