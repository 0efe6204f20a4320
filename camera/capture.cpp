// The capture engine: 64 bulk-in transfers in a fixed circle, completed one by one in
// submission order by the caller's capture thread, each assembled into the frame ring and
// re-queued in the same call.
#include <mutex>

#include "camera/capture_gate.h"
#include "camera/capture_slots.h"
#include "usb/usb_endpoint.h"

namespace quorvix {
namespace {

constexpr uint32_t kTransferWaitMs = 1500;
constexpr uint8_t kRequestStreamStart = 0xA1;
constexpr uint8_t kDirectionOut = 0;
constexpr uint32_t kLogicControlRegister = 3;

}  // namespace

Uint32 ZuVuvEvororUvu::queueTransfers() {
  // A second circle over a running one would orphan the first's 64 transfers.
  if (CaptureRuns(*this)) return USB_CAMERA_USB_TASK_ERROR;
  usb::UsbEndpoint* endpoint = BulkIn(*this);
  if (endpoint == nullptr) return USB_CAMERA_USB_TASK_ERROR;

  getUsbType(&boardUsbType, &linkUsbType);
  transferLen = ComputeTransferLength(*this, endpoint->maxPacketSize);
  if (transferLen == 0) return USB_CAMERA_USB_TASK_ERROR;
  endpoint->SetTransferSize(transferLen);

  bool queued = AllocateTransferSlots(*this);
  for (uint32_t i = 0; queued && i < kTransferSlots; ++i) {
    queued = QueueSlot(*endpoint, transferSlots[i], transferLen);
  }
  if (!queued) {
    StopCircle(*this);
    return USB_CAMERA_USB_TASK_ERROR;
  }
  transferIndex = 0;
  transferDropped = false;
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::beginCaptureImage() {
  const CaptureCall call(*this);
  if (!call.Admitted()) return USB_CAMERA_USB_TASK_ERROR;
  const Uint32 result = queueTransfers();
  if (result != USB_CAMERA_NO_ERROR) return result;
  // Reset the board's stream, then start it; neither result is examined.
  writeReg_8_8(kBoardLogicI2cAddress, kLogicControlRegister, 0xC0);
  writeReg_8_8(kBoardLogicI2cAddress, kLogicControlRegister, 0x40);
  writeReg_8_8(kBoardLogicI2cAddress, kLogicControlRegister, 0x00);
  boardConfig(kRequestStreamStart, kDirectionOut, 0, 0, 0, nullptr, nullptr);
  return USB_CAMERA_NO_ERROR;
}

// A wait that runs out does not abort the pipe: the transfer may be carrying a frame
// that is on its way (a triggered frame, a stalled board), so the call reports the
// time-out and the next call waits for the same slot again. Only ending the capture
// aborts.
Uint32 ZuVuvEvororUvu::captureImage() {
  const CaptureCall call(*this);
  if (!call.Admitted() || !CaptureRuns(*this)) return USB_CAMERA_USB_TASK_ERROR;
  usb::UsbEndpoint* endpoint = BulkIn(*this);
  if (endpoint == nullptr) return USB_CAMERA_USB_TASK_ERROR;
  syncClock(false);

  TransferSlot& slot = transferSlots[transferIndex];
  if (!WaitForSlot(*this, slot, kTransferWaitMs)) {
    return StopRequested(*this) ? USB_CAMERA_USB_TASK_ERROR : USB_CAMERA_USB_TIMEOUT_ERROR;
  }
  int32_t length = 0;
  const bool finished = FinishSlot(*endpoint, slot, transferLen, &length);
  // Being stopped: the slot stays idle and the stopper releases the circle.
  if (StopRequested(*this)) return USB_CAMERA_USB_TASK_ERROR;

  Uint32 result;
  uint8_t framesDone = 0;
  if (reconfiguring.load() != 0) {
    result = USB_CAMERA_NO_ERROR;  // setCamCfg is rebuilding the ring: data discarded
    if (length > 0) transferDropped = true;
  } else if (!finished) {
    result = USB_CAMERA_USB_TIMEOUT_ERROR;
  } else {
    result = AssembleTransfer(*this, slot.buffer, length, framesDone);
  }

  if (!QueueSlot(*endpoint, slot, transferLen)) {
    StopCircle(*this);
    return USB_CAMERA_USB_TASK_ERROR;
  }
  transferIndex = (transferIndex + 1) % static_cast<int32_t>(kTransferSlots);
  return result;
}

// Safe from any thread, also while another thread is inside captureImage or
// getSingleFrame: that call returns promptly with an error, and the slots are released
// only after it has left. Frames already in the ring stay readable.
Uint32 ZuVuvEvororUvu::endCaptureImage() {
  std::lock_guard<std::mutex> lock(stopMutex);
  // A call that never leaves keeps the circle: releasing it would pull memory from under it.
  if (HaltCaptureCalls(*this, kCaptureDrainMs)) StopCircle(*this);
  ResumeCaptureCalls(*this);
  return USB_CAMERA_NO_ERROR;
}

}  // namespace quorvix
