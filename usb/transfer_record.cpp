#include "usb/transfer_record.h"

#include <atomic>
#include <cstring>
#include <new>

namespace quorvix::usb {
namespace {

// Enough headers for several cameras with 64 transfers in flight each; beyond that the
// heap takes over, so the pool size is a speed matter only.
constexpr uint32_t kPoolSlots = 512;
constexpr uint32_t kSlotSize = 40;  // the 38-byte header, rounded

alignas(64) uint8_t gPool[kPoolSlots][kSlotSize];
std::atomic<bool> gInUse[kPoolSlots];
std::atomic<uint32_t> gHint{0};

bool InPool(const uint8_t* record) {
  const auto address = reinterpret_cast<uintptr_t>(record);
  const auto first = reinterpret_cast<uintptr_t>(&gPool[0][0]);
  return address >= first && address < first + sizeof gPool;
}

uint8_t* TakeSlot() {
  // Transfers are mostly released in the order they were taken, so scanning on from
  // the last slot handed out finds a free one at once.
  // gHint relaxed: only where the scan starts. The claim is acquire, pairing with the
  // release in ReleaseTransferRecord: the last user's writes to the slot come before ours.
  const uint32_t start = gHint.fetch_add(1, std::memory_order_relaxed);
  for (uint32_t i = 0; i < kPoolSlots; ++i) {
    const uint32_t slot = (start + i) % kPoolSlots;
    bool expected = false;
    if (!gInUse[slot].load(std::memory_order_relaxed) &&
        gInUse[slot].compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      gHint.store(slot + 1, std::memory_order_relaxed);
      return gPool[slot];
    }
  }
  return nullptr;
}

}  // namespace

uint8_t* AllocateTransferRecord(uint32_t size) {
  if (size < kTransferRecordHeaderSize) size = kTransferRecordHeaderSize;
  uint8_t* record = size <= kSlotSize ? TakeSlot() : nullptr;
  if (record == nullptr) {
    record = new (std::nothrow) uint8_t[size];
    if (record == nullptr) return nullptr;
  }
  std::memset(record, 0, size);
  return record;
}

void ReleaseTransferRecord(uint8_t* record) {
  if (record == nullptr) return;
  if (InPool(record)) {
    const auto slot = static_cast<uint32_t>((record - &gPool[0][0]) / kSlotSize);
    gInUse[slot].store(false, std::memory_order_release);
  } else {
    delete[] record;
  }
}

}  // namespace quorvix::usb
