// Baseline JPEG encoding of the board's test images.
#pragma once
#include <cstdint>
#include <vector>

namespace quorvix::sim {

// Encodes an RGB image (3 bytes per pixel, rows top to bottom) as a baseline JPEG file.
// Empty when the encoder fails.
std::vector<uint8_t> EncodeJpeg(const uint8_t* rgb, uint32_t width, uint32_t height, int quality);

}  // namespace quorvix::sim
