// Frame buffers with a retired-list link in front of their bytes.
#include "camera/frame_buffers.h"

#include <atomic>
#include <cstdlib>

namespace quorvix {
namespace {

// Sits in front of the bytes handed out; 64 bytes keep the payload cache-line aligned
// relative to the allocation.
struct alignas(64) BufferHeader {
  uint8_t* nextRetired;
};

std::atomic<RawAllocator> rawAllocator{nullptr};

BufferHeader* HeaderOf(uint8_t* buffer) {
  return reinterpret_cast<BufferHeader*>(buffer - sizeof(BufferHeader));
}

}  // namespace

uint8_t* AllocateFrameBuffer(uint32_t bytes) {
  const size_t total = sizeof(BufferHeader) + static_cast<size_t>(bytes);
  // acquire: pairs with SetFrameBufferAllocator's release (the allocator's own set-up).
  RawAllocator allocator = rawAllocator.load(std::memory_order_acquire);
  void* raw = allocator != nullptr ? allocator(total) : std::malloc(total);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BufferHeader*>(raw);
  header->nextRetired = nullptr;
  return reinterpret_cast<uint8_t*>(header + 1);
}

void FreeFrameBuffer(uint8_t* buffer) {
  if (buffer != nullptr) std::free(HeaderOf(buffer));
}

void RetireFrameBuffer(uint8_t** list, uint8_t* buffer) {
  if (buffer == nullptr) return;
  HeaderOf(buffer)->nextRetired = *list;
  *list = buffer;
}

void FreeRetiredFrameBuffers(uint8_t** list) {
  uint8_t* buffer = *list;
  while (buffer != nullptr) {
    uint8_t* next = HeaderOf(buffer)->nextRetired;
    FreeFrameBuffer(buffer);
    buffer = next;
  }
  *list = nullptr;
}

void SetFrameBufferAllocator(RawAllocator allocator) {
  rawAllocator.store(allocator, std::memory_order_release);
}

}  // namespace quorvix
