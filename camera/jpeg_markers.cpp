// JPEG marker searches over a frame buffer.
#include "camera/jpeg_markers.h"

#include <cstring>

namespace quorvix {

// Jumps with memchr from one 0xFF to the next instead of testing every byte, then checks the byte
// after each hit.
int64_t FindMarkerForward(const uint8_t* bytes, uint32_t from, uint32_t to, uint8_t second) {
  uint32_t p = from;
  while (p < to) {
    const void* hit = std::memchr(bytes + p, kJpegMarkerPrefix, to - p);
    if (hit == nullptr) return -1;
    p = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - bytes);
    if (bytes[p + 1] == second) return p;
    // Steps past the prefix only, so in FF FF D8 the second FF is still tried.
    ++p;
  }
  return -1;
}

int64_t FindMarkerBackward(const uint8_t* bytes, uint32_t from, uint32_t to, uint8_t second) {
  // Tests p > from before decrementing, so from = 0 never wraps the unsigned index.
  for (uint32_t p = to; p > from;) {
    --p;
    if (bytes[p] == kJpegMarkerPrefix && bytes[p + 1] == second) return p;
  }
  return -1;
}

JpegSpan FindJpegSpan(const uint8_t* bytes, uint32_t size) {
  if (size < 2) return {false, 0};
  // Searching below size - 1 keeps bytes[p + 1] inside the frame: FF D8 FF D9 with size 4 gives
  // start 0, end 2.
  const uint32_t below = size - 1;
  const int64_t start = FindMarkerForward(bytes, 0, below, kJpegStartOfImage);
  if (start < 0) return {false, 0};
  const int64_t end =
      FindMarkerForward(bytes, static_cast<uint32_t>(start) + 2, below, kJpegEndOfImage);
  if (end < 0) return {false, 0};
  return {true, static_cast<uint32_t>(start)};
}

}  // namespace quorvix
