// Frame buffers of the ring. Each buffer carries a small header in front of the bytes
// handed out, so that a replaced buffer can be kept on a retired list without any
// allocation at the moment it is replaced.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quorvix {

// A buffer of `bytes` usable bytes (contents not initialised), or nullptr.
uint8_t* AllocateFrameBuffer(uint32_t bytes);
// Frees a buffer from AllocateFrameBuffer; nullptr is ignored.
void FreeFrameBuffer(uint8_t* buffer);

// Puts buffer (nullptr is ignored) on the list headed by *list.
void RetireFrameBuffer(uint8_t** list, uint8_t* buffer);
// Frees every buffer of the list and empties it.
void FreeRetiredFrameBuffers(uint8_t** list);

// Replaces the raw allocator behind AllocateFrameBuffer (nullptr restores malloc), so
// that tests can make a chosen allocation fail. It must return memory that free() releases.
using RawAllocator = void* (*)(size_t bytes);
void SetFrameBufferAllocator(RawAllocator allocator);

}  // namespace quorvix
