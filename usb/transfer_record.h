// Storage of the TransferRecords that endpoints hand to the driver. Header-only records
// (direct bulk and interrupt transfers, the capture path) come from a fixed pool so that
// re-queuing a transfer allocates nothing; larger records come from the heap.
#pragma once
#include <cstdint>

#include "usb/driver_requests.h"

namespace quorvix::usb {

// A zero-filled record of size bytes (at least the 38-byte header), or nullptr when
// memory is exhausted. Release it with ReleaseTransferRecord.
uint8_t* AllocateTransferRecord(uint32_t size);
void ReleaseTransferRecord(uint8_t* record);

}  // namespace quorvix::usb
