// The capture engine: 64 bulk-in transfers in a fixed circle, completed one by one in
// submission order by the caller's capture thread, each assembled into the frame ring and
// re-queued in the same call.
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
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::beginCaptureImage() {
  const Uint32 result = queueTransfers();
  if (result != USB_CAMERA_NO_ERROR) return result;
  // Reset the board's stream, then start it; neither result is examined.
  writeReg_8_8(kBoardLogicI2cAddress, kLogicControlRegister, 0xC0);
  writeReg_8_8(kBoardLogicI2cAddress, kLogicControlRegister, 0x40);
  writeReg_8_8(kBoardLogicI2cAddress, kLogicControlRegister, 0x00);
  boardConfig(kRequestStreamStart, kDirectionOut, 0, 0, 0, nullptr, nullptr);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::captureImage() {
  if (!CaptureRuns(*this)) return USB_CAMERA_USB_TASK_ERROR;
  usb::UsbEndpoint* endpoint = BulkIn(*this);
  if (endpoint == nullptr) return USB_CAMERA_USB_TASK_ERROR;
  syncClock(false);

  TransferSlot& slot = transferSlots[transferIndex];
  // Only the slot's own transfer counts, and a transfer still pending after the abort and
  // the grace wait is never finished (that would free its context under the driver): the
  // call reports the time-out and the next call waits for the same slot again.
  if (!WaitForSlotOrAbort(*this, *endpoint, slot, kTransferWaitMs)) {
    return USB_CAMERA_USB_TIMEOUT_ERROR;
  }
  int32_t length = 0;
  const bool finished = FinishSlot(*endpoint, slot, transferLen, &length);

  Uint32 result;
  uint8_t framesDone = 0;
  if (reconfiguring.load() != 0) {
    result = USB_CAMERA_NO_ERROR;  // setCamCfg is rebuilding the ring: data discarded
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

Uint32 ZuVuvEvororUvu::endCaptureImage() {
  // Frames already in the ring stay readable.
  StopCircle(*this);
  return USB_CAMERA_NO_ERROR;
}

}  // namespace quorvix
