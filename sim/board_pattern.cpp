/*
 * Renders the moving test pattern into a caller's buffer in the byte layout of each image format,
 * plus an RGB version for JPEG encoding. Every value comes from Ramp, so raising shift moves the
 * pattern. Renderers fill exactly the given size, which truncates the image if the buffer is short
 * and adds rows if it is long.
 */
#include "sim/board_pattern.h"

#include <algorithm>

namespace quorvix::sim {
namespace {

enum Format : uint32_t {
  kRaw = 0, kRgb = 1, kYuv = 2, kJpeg = 3, kMono = 4, kRawDouble = 5, kMonoDouble = 6,
  kPlanar = 7,
};

// Wraps modulo 256: x = 300, y = 2 and shift = 5 give 307, which is stored as 51.
uint8_t Ramp(uint64_t x, uint64_t y, uint32_t shift) {
  return static_cast<uint8_t>(x + y + shift);
}

// Sensor data: 8-bit pixels, or 16-bit little-endian pixels holding 12 significant bits.
void RenderSensorRows(uint32_t pixelsPerRow, uint8_t pixelBytes, uint32_t shift, uint8_t* out,
                      size_t size) {
  const size_t rowBytes = static_cast<size_t>(pixelsPerRow) * pixelBytes;
  for (size_t row = 0, pos = 0; pos < size; ++row) {
    const size_t end = std::min(size, pos + rowBytes);
    for (uint32_t x = 0; pos < end; ++x) {
      const uint8_t v = Ramp(x, row, shift);
      if (pixelBytes == 1) {
        out[pos++] = v;
      } else {
        // The ramp fills the top 8 of the 12 bits: v = 0xAB becomes 0x0AB0, sent as the bytes
        // 0xB0, 0x0A.
        const uint16_t v12 = static_cast<uint16_t>(v) << 4;
        out[pos++] = static_cast<uint8_t>(v12 & 0xFF);
        // When a row or the buffer ends in the middle of a pixel, only the pixel's low byte is
        // written.
        if (pos < end) out[pos++] = static_cast<uint8_t>(v12 >> 8);
      }
    }
  }
}

// RGB565, little-endian: red follows the ramp, green the row, blue the column.
void RenderRgb565(uint32_t width, uint32_t shift, uint8_t* out, size_t size) {
  const size_t rowBytes = static_cast<size_t>(width) * 2;
  for (size_t row = 0, pos = 0; pos < size; ++row) {
    const size_t end = std::min(size, pos + rowBytes);
    for (uint32_t x = 0; pos < end; ++x) {
      // Red keeps the ramp's top 5 bits, green is the row divided by 4 in 6 bits, and blue is the
      // column divided by 8 in 5 bits.
      const uint16_t r = Ramp(x, row, shift) >> 3, g = (row >> 2) & 0x3F, b = (x >> 3) & 0x1F;
      const uint16_t px = static_cast<uint16_t>(r << 11 | g << 5 | b);
      out[pos++] = static_cast<uint8_t>(px & 0xFF);
      if (pos < end) out[pos++] = static_cast<uint8_t>(px >> 8);
    }
  }
}

// YUYV 4:2:2: luma follows the ramp, chroma stays neutral grey.
void RenderYuyv(uint32_t width, uint32_t shift, uint8_t* out, size_t size) {
  const size_t rowBytes = static_cast<size_t>(width) * 2;
  for (size_t row = 0, pos = 0; pos < size; ++row) {
    const size_t end = std::min(size, pos + rowBytes);
    for (uint32_t x = 0; pos < end; ++x) {
      out[pos++] = Ramp(x, row, shift);
      if (pos < end) out[pos++] = 0x80;
    }
  }
}

}  // namespace

uint64_t PatternFrameSize(const BoardProperties& b) {
  const uint64_t pixels = static_cast<uint64_t>(b.width) * b.height;
  switch (b.format) {
    case kRaw:
    case kMono: return pixels * b.pixelBytes;
    case kRgb:
    case kYuv: return pixels * 2;
    case kJpeg: return pixels * 3;
    case kRawDouble:
    case kMonoDouble: return pixels * b.pixelBytes * 2;
    // Example: 640 x 480 gives 307200 pixels, or 1382400 bytes.
    case kPlanar: return pixels * 9 / 2;  // 1.5 x 3 bytes per pixel, truncated
    default: return 0;
  }
}

void RenderPattern(const BoardProperties& b, uint32_t shift, uint8_t* out, size_t size) {
  switch (b.format) {
    case kRgb: RenderRgb565(b.width, shift, out, size); return;
    case kYuv: RenderYuyv(b.width, shift, out, size); return;
    case kRawDouble:
    // Double formats render rows twice as wide, which matches their doubled frame size.
    case kMonoDouble: RenderSensorRows(b.width * 2, b.pixelBytes, shift, out, size); return;
    case kPlanar: {
      // 4.5 bytes per pixel: rows of 9 bytes per 2 pixels, as plain ramps.
      const uint64_t rowBytes = std::max<uint64_t>(1, static_cast<uint64_t>(b.width) * 9 / 2);
      for (size_t i = 0; i < size; ++i) out[i] = Ramp(i % rowBytes, i / rowBytes, shift);
      return;
    }
    default: RenderSensorRows(b.width, b.pixelBytes, shift, out, size); return;
  }
}

std::vector<uint8_t> RenderRgbImage(uint32_t width, uint32_t height, uint32_t shift) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  size_t pos = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      rgb[pos++] = Ramp(x, y, shift);
      // Green and blue scale the row and column to 0..255, so x = 639 of 640 gives 255; the max
      // prevents a division by zero when the dimension is 1.
      rgb[pos++] = static_cast<uint8_t>(y * 255 / std::max<uint32_t>(1, height - 1));
      rgb[pos++] = static_cast<uint8_t>(x * 255 / std::max<uint32_t>(1, width - 1));
    }
  }
  return rgb;
}

}  // namespace quorvix::sim
