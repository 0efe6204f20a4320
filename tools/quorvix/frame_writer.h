// Writes frames to files: JPEG frames as .jpg exactly as they came, RAW and MON frames as
// 8- or 16-bit grey PNG (every bit kept), RGB565 and YUYV frames as colour PNG, or with
// raw set every frame as its bytes unchanged (.raw).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "capi/quorvix.h"

namespace quorvix::tool {

class FrameWriter {
 public:
  FrameWriter(std::string folder, std::string prefix, bool raw);

  // Checks that the folder exists (creating it if need be) and takes files; throws ToolError.
  void PrepareFolder() const;
  // Writes frame number n and returns the file's path; throws ToolError.
  std::string Write(const FrameData& frame, uint64_t n);

 private:
  std::string folder_;
  std::string prefix_;
  bool raw_;
  std::vector<uint8_t> argb_, rgb_;  // conversion scratch, kept between frames
};

// Writes an 8- or 16-bit grey or RGB PNG; 16-bit samples are given little-endian. A grey
// picture with fewer significant bits than its depth records them (sBIT).
// Returns an empty string on success, else why it failed.
std::string WritePng(const std::string& path, uint32_t width, uint32_t height, int bitDepth,
                     int significantBits, bool colour, const uint8_t* pixels, size_t stride);

}  // namespace quorvix::tool
