// The board's test pattern: diagonal ramps that move from frame to frame, laid out in
// the byte order of each image format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/board_identity.h"

namespace quorvix::sim {

// Bytes of a well-formed frame of the board's format; for JPEG the size of the raw RGB
// image that is encoded (the frame itself is the encoded stream).
uint64_t PatternFrameSize(const BoardProperties& board);

// Renders the pattern moved by `shift` pixels into out (PatternFrameSize bytes).
void RenderPattern(const BoardProperties& board, uint32_t shift, uint8_t* out, size_t size);

// An RGB image (3 bytes per pixel) of the same ramps, for the JPEG frames.
std::vector<uint8_t> RenderRgbImage(uint32_t width, uint32_t height, uint32_t shift);

}  // namespace quorvix::sim
