// PNG output through libpng. libpng reports errors by longjmp, so this function keeps
// only trivially destructible locals between setjmp and the calls that may jump.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tools/quorvix/frame_writer.h"

namespace quorvix::tool {
namespace {

struct PngFailure {
  char message[256];
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Returns 0 or -1 with failure->message set.
int WriteRows(FILE* out, uint32_t width, uint32_t height, int bitDepth, int significantBits,
              bool colour, const uint8_t* pixels, size_t stride, PngFailure* failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, OnPngError, OnPngWarning);
  if (!png) {
    std::snprintf(failure->message, sizeof failure->message, "out of memory");
    return -1;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!failure->message[0]) std::snprintf(failure->message, sizeof failure->message, "out of memory");
    return -1;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, bitDepth, colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!colour && significantBits > 0 && significantBits < bitDepth) {
    // Tells viewers how many bits carry the picture; the samples stay as they came.
    png_color_8 sig{};
    sig.gray = static_cast<png_byte>(significantBits);
    png_set_sBIT(png, info, &sig);
  }
  png_set_compression_level(png, 1);  // speed over size: frames arrive continuously
  png_write_info(png, info);
  if (bitDepth == 16) png_set_swap(png);  // frames hold little-endian samples; PNG is big-endian
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, pixels + y * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 0;
}

}  // namespace

std::string WritePng(const std::string& path, uint32_t width, uint32_t height, int bitDepth,
                     int significantBits, bool colour, const uint8_t* pixels, size_t stride) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return "cannot write " + path + ": " + std::strerror(errno);
  PngFailure failure{};
  const int rc = WriteRows(out, width, height, bitDepth, significantBits, colour, pixels, stride, &failure);
  const bool closed = std::fclose(out) == 0;
  if (rc != 0) return "cannot write " + path + ": " + failure.message;
  if (!closed) return "cannot write " + path + ": " + std::strerror(errno);
  return {};
}

}  // namespace quorvix::tool
