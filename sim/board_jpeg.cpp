/*
 * Encodes an RGB buffer into an in-memory JPEG with libjpeg, and turns fatal encoder errors into
 * an empty result through setjmp and longjmp instead of ending the process.
 */
#include "sim/board_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace quorvix::sim {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return: jump back out
// instead of letting it end the process.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void OnFatalError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void OnMessage(j_common_ptr, int) {}  // warnings are not printed

}  // namespace

std::vector<uint8_t> EncodeJpeg(const uint8_t* rgb, uint32_t width, uint32_t height,
                                int quality) {
  // Sizes outside 1..65500 return an empty vector before libjpeg is touched.
  if (width == 0 || height == 0 || width > 65500 || height > 65500) return {};
  jpeg_compress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnFatalError;
  errors.base.emit_message = OnMessage;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  std::vector<uint8_t> result;
  if (setjmp(errors.jump) == 0) {
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t stride = static_cast<size_t>(width) * 3;
    while (info.next_scanline < info.image_height) {
      // Each scanline starts at its row index times width*3 bytes; the cast only satisfies the
      // library's non-const row type.
      JSAMPROW row = const_cast<JSAMPROW>(rgb + info.next_scanline * stride);
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    result.assign(buffer, buffer + length);
  }
  // Reached both after success and after a longjmp, so the compressor and the jpeg_mem_dest buffer
  // are released either way; on failure result stays empty.
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return result;
}

}  // namespace quorvix::sim
