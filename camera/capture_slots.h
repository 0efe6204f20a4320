// The transfer circle of a capture: allocating, queueing, waiting for, finishing and
// releasing the 64 transfer slots, and handing a completed transfer to frame assembly.
// Shared by the continuous capture engine and single-frame capture.
#pragma once
#include <cstdint>

#include "camera/camera.h"

namespace quorvix {

namespace usb {
class UsbEndpoint;
}

// True while a capture circle is queued (transferIndex names one of its slots).
bool CaptureRuns(const ZuVuvEvororUvu& cam);

// The bulk-in endpoint of the camera's device, or nullptr when there is none.
usb::UsbEndpoint* BulkIn(ZuVuvEvororUvu& cam);

// Bytes of one transfer for the camera's format, transfer level and link; 0 when the
// product does not fit a transfer length.
uint32_t ComputeTransferLength(const ZuVuvEvororUvu& cam, uint16_t maxPacketSize);

// Allocates the buffers (filled with 0xEF) and events of all slots. False when one cannot
// be had; what was built stays for ReleaseTransferSlots.
bool AllocateTransferSlots(ZuVuvEvororUvu& cam);

// Begins the slot's transfer. False when it cannot be queued: no context, a failed
// request, or non-zero status words.
bool QueueSlot(usb::UsbEndpoint& endpoint, TransferSlot& slot, uint32_t length);

// Waits up to ms (platform::kInfinite: no limit) for the slot's own transfer to complete.
// True when it is no longer pending.
bool WaitForSlot(ZuVuvEvororUvu& cam, TransferSlot& slot, uint32_t ms);

// The wait of a capture: up to ms; when the transfer is still pending, aborts the
// endpoint (which cancels every outstanding transfer) and waits up to ms more.
bool WaitForSlotOrAbort(ZuVuvEvororUvu& cam, usb::UsbEndpoint& endpoint, TransferSlot& slot,
                        uint32_t ms);

// Finishes the slot's completed transfer and releases its context; *length receives the
// bytes received (never more than the buffer). Must not be called while it is pending.
bool FinishSlot(usb::UsbEndpoint& endpoint, TransferSlot& slot, uint32_t transferLength,
                int32_t* length);

// Ends the circle: aborts the endpoint (cancelling every outstanding transfer), sends the
// board's stream stop, finishes every transfer still outstanding so that no context is
// left behind (one the driver never gives back keeps its buffer and event, left allocated
// rather than freed under the driver), releases buffers and events, and marks no capture
// as running.
void StopCircle(ZuVuvEvororUvu& cam);

// Hands a completed transfer to the assembler chosen by board generation and product.
// Assembly stays out of the ring while setCamCfg rebuilds it: the result is then 0 and
// the data are discarded.
Uint32 AssembleTransfer(ZuVuvEvororUvu& cam, const uint8_t* data, int32_t length,
                        uint8_t& framesDone);

}  // namespace quorvix
