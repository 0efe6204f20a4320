// The frame-size rule: how many bytes a well-formed frame of each image format has, and
// whether a finished frame of s bytes is accepted. Shared by the ring (which sizes its
// buffers from it) and by frame assembly (which judges frames by it).
#pragma once
#include <cstdint>

namespace quorvix {

// Bytes of one well-formed frame for format fmt at w x h with pb bytes per pixel, in
// 32-bit unsigned arithmetic (format 7 in double precision, truncated). False for a
// format above 7: the caller keeps its previous value.
bool ExpectedFrameSize(uint32_t fmt, uint32_t w, uint32_t h, uint32_t pb, uint32_t* size);

// True when a finished frame of s bytes passes the size check of format fmt. JPEG frames
// always pass; format 7 compares in double precision, so an odd w x h never passes;
// formats above 7 never pass.
bool FrameSizeAccepted(uint32_t fmt, uint32_t w, uint32_t h, uint32_t pb, uint32_t s);

// Bytes of one ring buffer: twice the expected frame size, rounded up to a multiple of
// align (align 0 counts as 1), in 32-bit unsigned arithmetic.
uint32_t FrameBufferBytes(uint32_t expectedFrameSize, uint32_t align);

}  // namespace quorvix
