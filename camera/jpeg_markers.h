// Searches for the JPEG start-of-image (FF D8) and end-of-image (FF D9) markers that
// frame assembly uses to find where a JPEG frame begins and ends.
#pragma once
#include <cstdint>

namespace quorvix {

inline constexpr uint8_t kJpegMarkerPrefix = 0xFF;
inline constexpr uint8_t kJpegStartOfImage = 0xD8;
inline constexpr uint8_t kJpegEndOfImage = 0xD9;

// First position p in [from, to) with bytes[p] = 0xFF and bytes[p + 1] = second; reads
// bytes up to index to (inclusive). -1 when there is none.
int64_t FindMarkerForward(const uint8_t* bytes, uint32_t from, uint32_t to, uint8_t second);

// Last position p in [from, to) with bytes[p] = 0xFF and bytes[p + 1] = second, searching
// from to - 1 downwards; -1 when there is none.
int64_t FindMarkerBackward(const uint8_t* bytes, uint32_t from, uint32_t to, uint8_t second);

// The first start marker j below size - 1, and an end marker from j + 2 to below
// size - 1 after it.
struct JpegSpan {
  bool found;
  uint32_t start;
};
JpegSpan FindJpegSpan(const uint8_t* bytes, uint32_t size);

}  // namespace quorvix
