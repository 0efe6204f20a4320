/*
 * Turns each captured frame into one file in the folder. The frame's format picks the path: its
 * bytes are copied (raw mode, JPEG, or any format numbered above FORMAT_MODE_MON_D), or its grey
 * samples go into a PNG, or RGB565 and YUYV go through ARGB to 8-bit RGB for a colour PNG.
 * PrepareFolder is meant to run once before the first Write. The argb_ and rgb_ scratch buffers
 * are resized for each frame and reused, so one FrameWriter must not run two Writes at once.
 */
#include "tools/quorvix/frame_writer.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/quorvix/tool_error.h"

namespace quorvix::tool {
namespace {

// Returns an empty string on success. When fwrite falls short, it reports the errno saved right
// after the write; otherwise it reports the one left by fclose.
std::string WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return "cannot write " + path + ": " + std::strerror(errno);
  const bool written = std::fwrite(data, 1, size, out) == size;
  const int err = errno;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) return "cannot write " + path + ": " + std::strerror(written ? errno : err);
  return {};
}

}  // namespace

FrameWriter::FrameWriter(std::string folder, std::string prefix, bool raw)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), raw_(raw) {}

void FrameWriter::PrepareFolder() const {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // create_directories reports failure only through ec, so success is judged by whether a
  // directory now exists; an existing folder is accepted.
  if (!std::filesystem::is_directory(folder_))
    throw ToolError("output folder " + folder_ + " cannot be created" + (ec ? ": " + ec.message() : ""));
  // Creating files in the folder needs both write and search permission on it.
  if (access(folder_.c_str(), W_OK | X_OK) != 0)
    throw ToolError("output folder " + folder_ + " is not writable: " + std::strerror(errno));
}

std::string FrameWriter::Write(const FrameData& frame, uint64_t n) {
  const CameraCfg& c = frame.stFrameCfg;
  const uint32_t format = c.emImageFmtMode;
  char name[64];
  const bool asIs = raw_ || format > FORMAT_MODE_MON_D;  // no picture format known: bytes as they are
  const char* ext = asIs ? "raw" : format == FORMAT_MODE_JPG ? "jpg" : "png";
  // Names run prefix, six-digit zero-padded number, extension: prefix "cap" and n 42 give
  // "cap-000042.png"; larger numbers just grow wider.
  std::snprintf(name, sizeof name, "%s-%06llu.%s", prefix_.c_str(), static_cast<unsigned long long>(n), ext);
  const std::string path = folder_ + "/" + name;

  std::string failure;
  if (asIs || format == FORMAT_MODE_JPG) {
    failure = WriteBytes(path, frame.pu8FrameBuf, c.u32Size);
  } else {
    // The doubled formats carry two samples for each reported pixel across, so a 640 x 480 RAW_D
    // frame of 1-byte pixels is written as 1280 x 480 and needs 614400 bytes.
    const bool doubled = format == FORMAT_MODE_RAW_D || format == FORMAT_MODE_MON_D;
    const bool packed = format == FORMAT_MODE_RGB || format == FORMAT_MODE_YUV;  // 2 bytes a pixel
    const uint32_t width = c.u32Width * (doubled ? 2 : 1), height = c.u32Height;
    const uint32_t pixelBytes = packed ? 2 : c.u8PixelBytes;
    const uint64_t need = uint64_t(width) * height * pixelBytes;
    // A short buffer is refused before any conversion reads it; bytes beyond need are ignored.
    if (c.u32Size < need)
      throw ToolError("frame " + std::to_string(n) + " holds " + std::to_string(c.u32Size) +
                      " bytes, its " + std::to_string(width) + "x" + std::to_string(height) +
                      " picture needs " + std::to_string(need) + " (write it with --raw)");
    if (packed) {
      // For 640 x 480 these hold 1228800 ARGB bytes and 921600 RGB bytes; resize keeps earlier
      // capacity, so later frames of the same size reuse it.
      argb_.resize(size_t(width) * height * 4);
      rgb_.resize(size_t(width) * height * 3);
      const int w = int(width), h = int(height);
      const int rc = format == FORMAT_MODE_RGB
                         ? libyuv::RGB565ToARGB(frame.pu8FrameBuf, w * 2, argb_.data(), w * 4, w, h)
                         : libyuv::YUY2ToARGB(frame.pu8FrameBuf, w * 2, argb_.data(), w * 4, w, h);
      // libyuv's RAW is R, G, B in memory order, as PNG wants it.
      if (rc != 0 || libyuv::ARGBToRAW(argb_.data(), w * 4, rgb_.data(), w * 3, w, h) != 0)
        throw ToolError("frame " + std::to_string(n) + ": colour conversion failed");
      failure = WritePng(path, width, height, 8, 8, true, rgb_.data(), size_t(width) * 3);
    } else {
      // Grey samples go in unchanged: 2-byte pixels make a 16-bit PNG, and u8PixelBits (12, say)
      // is recorded as the significant bits.
      failure = WritePng(path, width, height, 8 * pixelBytes, c.u8PixelBits, false, frame.pu8FrameBuf,
                         size_t(width) * pixelBytes);
    }
  }
  if (!failure.empty()) throw ToolError(failure);
  return path;
}

}  // namespace quorvix::tool
