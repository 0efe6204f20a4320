// External-trigger and continuous modes, the software trigger, the frame-ready poll,
// single-frame capture and shot. All of them act on the board logic's registers (I2C
// address 0x46) and on board requests.
#include <mutex>
#include <thread>

#include "camera/capture_gate.h"
#include "camera/capture_slots.h"
#include "usb/usb_endpoint.h"

namespace quorvix {
namespace {

constexpr uint32_t kVersionRegister = 0;
constexpr uint32_t kControlRegister = 3;
constexpr uint32_t kDateRegisters[3] = {5, 6, 7};  // year, month, day
constexpr uint32_t kTriggerRegister = 8;
constexpr uint32_t kFrameReadyRegister = 9;
// Triggering needs a USB 2 board with logic version 35 or later dated 18817 or later
// (year x 1000 + month x 100 + day).
constexpr uint32_t kTriggerUsbType = USB_2;
constexpr uint32_t kTriggerLogicVersionMin = 35;
constexpr uint32_t kTriggerLogicDateMin = 18817;
constexpr uint8_t kRequestShotA = 0xA9;
constexpr uint8_t kRequestShotB = 0xA8;
constexpr uint8_t kDirectionOut = 0;
constexpr uint32_t kLastFrameCount = 255;  // results above are error codes

}  // namespace

bool ZuVuvEvororUvu::triggerSupported() {
  if (usbType != kTriggerUsbType) return false;
  Uint32 version = 0;
  if (readReg_8_8(kBoardLogicI2cAddress, kVersionRegister, &version) != USB_CAMERA_NO_ERROR ||
      version < kTriggerLogicVersionMin) {
    return false;
  }
  uint32_t date = 0;
  const uint32_t weight[3] = {1000, 100, 1};
  for (int i = 0; i < 3; ++i) {
    Uint32 value = 0;
    if (readReg_8_8(kBoardLogicI2cAddress, kDateRegisters[i], &value) != USB_CAMERA_NO_ERROR) {
      return false;
    }
    date += value * weight[i];
  }
  return date >= kTriggerLogicDateMin;
}

Uint32 ZuVuvEvororUvu::setMode(Uint32 mode) {
  writeReg_8_8(kBoardLogicI2cAddress, kControlRegister, 0xC0);
  writeReg_8_8(kBoardLogicI2cAddress, kControlRegister, 0x40);
  if (mode == EXTERNAL_TRIGGER_MODE) {
    // The sequence test is off from here on, even when the board refuses the mode.
    triggerMode = 1;
    if (!triggerSupported()) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
    writeReg_8_8(kBoardLogicI2cAddress, kTriggerRegister, 0x81);
    writeReg_8_8(kBoardLogicI2cAddress, kTriggerRegister, 0x80);
    return USB_CAMERA_NO_ERROR;
  }
  triggerMode = 0;
  writeReg_8_8(kBoardLogicI2cAddress, kTriggerRegister, 0x00);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::softTrigger() {
  if (!triggerSupported()) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
  // A pulse of bit 5 of the control register.
  writeReg_8_8(kBoardLogicI2cAddress, kControlRegister, 0x40);
  writeReg_8_8(kBoardLogicI2cAddress, kControlRegister, 0x60);
  writeReg_8_8(kBoardLogicI2cAddress, kControlRegister, 0x40);
  return USB_CAMERA_NO_ERROR;
}

Uint32 ZuVuvEvororUvu::isFrameReady() {
  if (!triggerSupported()) return USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR;
  Uint32 value = 0;
  const Uint32 result = readReg_8_8(kBoardLogicI2cAddress, kFrameReadyRegister, &value);
  return result != USB_CAMERA_NO_ERROR ? result : value;
}

// Leaves the board in external-trigger mode, as it always has, and records that mode in
// triggerMode: the camera's idea of the board's mode stays true, and a caller that wants
// continuous streaming afterwards asks for it with setMode.
Uint32 ZuVuvEvororUvu::getSingleFrame(FrameData** frame, Uint32 time_out) {
  const CaptureCall call(*this);
  if (!call.Admitted()) return USB_CAMERA_USB_TASK_ERROR;
  // It drives a capture of its own and must not take over one that runs.
  if (CaptureRuns(*this)) return USB_CAMERA_USB_TASK_ERROR;
  queueTransfers();
  flush();
  writeReg_8_8(kBoardLogicI2cAddress, kTriggerRegister, 0x00);  // stream continuously

  Uint32 result = USB_CAMERA_NO_ERROR;
  usb::UsbEndpoint* endpoint = BulkIn(*this);
  if (!CaptureRuns(*this) || endpoint == nullptr) {
    result = USB_CAMERA_USB_TASK_ERROR;
  }
  // The queued transfers are consumed without re-queueing; when all of them complete
  // without a frame or an error there is nothing left to wait for, which ends the loop as
  // a time-out.
  uint32_t consumed = 0;
  while (result == USB_CAMERA_NO_ERROR) {
    if (consumed == kTransferSlots) {
      result = USB_CAMERA_USB_TIMEOUT_ERROR;
      break;
    }
    // A stopper that aborted the pipe before this call queued its transfers woke nobody;
    // the flag it raised before the abort is seen here (a backend's submit and abort are
    // serialised, so the raise happens before a submit that the abort missed).
    if (StopRequested(*this)) {
      result = USB_CAMERA_USB_TASK_ERROR;
      break;
    }
    TransferSlot& slot = transferSlots[transferIndex];
    if (!WaitForSlotOrAbort(*this, *endpoint, slot, time_out)) {
      result = USB_CAMERA_USB_TIMEOUT_ERROR;  // left to StopCircle, never finished here
      break;
    }
    int32_t length = 0;
    uint8_t framesDone = 0;
    const bool finished = FinishSlot(*endpoint, slot, transferLen, &length);
    if (StopRequested(*this)) {
      result = USB_CAMERA_USB_TASK_ERROR;
    } else if (finished) {
      result = AssembleTransfer(*this, slot.buffer, length, framesDone);
    } else {
      framesDone = 1;
      result = USB_CAMERA_USB_TIMEOUT_ERROR;
    }
    ++consumed;
    transferIndex = (transferIndex + 1) % static_cast<int32_t>(kTransferSlots);
    if (framesDone != 0) break;
  }
  // Stopped from another thread, the stopper releases the circle once this call has left;
  // the board still goes back to external-trigger mode.
  const bool stopped = StopRequested(*this);
  if (!stopped) StopCircle(*this);
  // Back to external-trigger mode with the stream reset.
  writeReg_8_8(kBoardLogicI2cAddress, kTriggerRegister, 0x81);
  writeReg_8_8(kBoardLogicI2cAddress, kTriggerRegister, 0x80);
  writeReg_8_8(kBoardLogicI2cAddress, kControlRegister, 0xC0);
  writeReg_8_8(kBoardLogicI2cAddress, kControlRegister, 0x40);
  // relaxed: a lone flag read by frame assembly on the thread that drives capture.
  triggerMode.store(1, std::memory_order_relaxed);

  if (stopped) return USB_CAMERA_USB_TASK_ERROR;
  if (result > kLastFrameCount) return result;
  return readImage(frame);
}

// Safe at any time: like setCamCfg, it keeps frame assembly out of the ring (assembly
// raises `assembling` before it looks at the request) while it drops the frame in progress,
// so the write side never sees a half-done reset; the waiting frames are dropped at once,
// or by the reader at its next call when it holds one (requestEmpty), which is never refilled.
Uint32 ZuVuvEvororUvu::shot() {
  {
    std::lock_guard<std::mutex> lock(ringResetMutex);
    // seq_cst here and on assembly's store of `assembling` and load of this flag: one of
    // the two sides always sees the other's store.
    emptyRequested.store(1);
    while (assembling.load() != 0) std::this_thread::yield();
    frameBytes = 0;
    requestEmpty();
    emptyRequested.store(0);
  }
  boardConfig(kRequestShotA, kDirectionOut, 0, 0, 0, nullptr, nullptr);
  boardConfig(kRequestShotB, kDirectionOut, 0, 0, 0, nullptr, nullptr);
  return USB_CAMERA_NO_ERROR;
}

}  // namespace quorvix
