// Discovery of boards, open by index or automatically, and close.
#include <mutex>

#include "camera/camera.h"
#include "camera/capture_gate.h"
#include "camera/capture_slots.h"
#include "usb/usb_board.h"

namespace quorvix {
namespace {

bool AcceptedVendor(uint16_t vendorId) {
  return vendorId == boardVendorId || vendorId == kChipVendorId;
}

// A device object of the board driver's class; nullptr when it cannot be created.
usb::UsbBoard* CreateDevice() {
  try {
    return new usb::UsbBoard(nullptr, usb::kBoardInterfaceClass, true);
  } catch (...) {
    return nullptr;
  }
}

void DestroyDevice(usb::UsbBoard* board) {
  if (board == nullptr) return;
  if (board->deviceHandle != usb::kInvalidHandle) board->Close();
  board->Release();
  delete board;
}

}  // namespace

void ZuVuvEvororUvu::releaseDevice() {
  usb::UsbBoard* board;
  {
    // A request still running on another thread finishes before the device goes away.
    std::lock_guard<std::mutex> lock(boardConfigMutex);
    board = device;
    device = nullptr;
  }
  DestroyDevice(board);
}

void ZuVuvEvororUvu::attachDevice(usb::UsbBoard* board) {
  // relaxed: written and read by the thread that opens; other threads read it only
  // through board requests, which the request lock orders.
  boardGone.store(0, std::memory_order_relaxed);
  device = board;
}

Uint32 ZuVuvEvororUvu::findDevicesByVid(Uint32* indices, Uint16 vid) {
  usb::UsbBoard* board = CreateDevice();
  if (board == nullptr) return 0;
  Uint32 found = 0;
  const uint8_t count = board->DeviceCount();
  for (uint32_t i = 0; i < count; ++i) {
    if (!board->Open(static_cast<uint8_t>(i))) continue;
    if (board->vendorId == vid) {
      if (indices != nullptr) indices[found] = i;
      ++found;
    }
    if (board->deviceHandle != usb::kInvalidHandle) board->Close();
  }
  DestroyDevice(board);
  return found;
}

// Lists the accepted boards in index order with the serial number from the last 16
// bytes of their user data, and leaves every board closed. Each board is the camera's
// device only while its serial number is read.
Uint32 ZuVuvEvororUvu::scan(ScanEntry* entries) {
  usb::UsbBoard* board = CreateDevice();
  if (board == nullptr) return 0;
  usb::UsbBoard* const previous = device;
  Uint32 found = 0;
  const uint8_t count = board->DeviceCount();
  for (uint32_t i = 0; i < count; ++i) {
    if (!board->Open(static_cast<uint8_t>(i))) continue;
    if (AcceptedVendor(board->vendorId)) {
      if (entries != nullptr) {
        device = board;
        entries[found].u8UsbIdx = static_cast<Uint8>(i);
        readUserData(0x3F0, 16, entries[found].u8Serial);  // a failed read leaves the bytes
        device = previous;
      }
      ++found;
    }
    if (board->deviceHandle != usb::kInvalidHandle) board->Close();
  }
  DestroyDevice(board);
  return found;
}

// On a failure after the board is attached (configuration or ring), the board stays
// attached and open; close releases it.
Uint32 ZuVuvEvororUvu::open(CameraCfg* cfg, Uint32 usbIdx) {
  releaseDevice();  // a camera opened again lets go of its previous board first
  usb::UsbBoard* board = CreateDevice();
  if (board == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
  if (!board->Open(static_cast<uint8_t>(usbIdx))) {
    DestroyDevice(board);
    return USB_CAMERA_USB_CREATE_ERROR;
  }
  if (!AcceptedVendor(board->vendorId)) {
    DestroyDevice(board);
    return USB_CAMERA_USB_VERSION_ERROR;
  }
  attachDevice(board);
  startBoard();
  const Uint32 result = applyCfg(cfg);
  if (result != USB_CAMERA_NO_ERROR) return result;
  // The probe's requests come last: a board that vanished during open has failed them.
  if (boardGone.load(std::memory_order_relaxed) != 0) return USB_CAMERA_USB_CREATE_ERROR;
  return allocFrameRing();
}

// Opens the first accepted board. Any failure after that board is found detaches it and
// reports USB_CAMERA_USB_CREATE_ERROR; later boards are not tried.
Uint32 ZuVuvEvororUvu::autoopen(CameraCfg* cfg) {
  releaseDevice();
  usb::UsbBoard* board = CreateDevice();
  if (board == nullptr) return USB_CAMERA_USB_CREATE_ERROR;
  bool found = false;
  const uint8_t count = board->DeviceCount();
  for (uint32_t i = 0; i < count && !found; ++i) {
    if (!board->Open(static_cast<uint8_t>(i))) continue;
    if (AcceptedVendor(board->vendorId)) {
      found = true;
    } else if (board->deviceHandle != usb::kInvalidHandle) {
      board->Close();
    }
  }
  if (!found) {
    DestroyDevice(board);
    return USB_CAMERA_USB_CREATE_ERROR;
  }
  attachDevice(board);
  startBoard();
  if (applyCfg(cfg) != USB_CAMERA_NO_ERROR || boardGone.load(std::memory_order_relaxed) != 0 ||
      allocFrameRing() != USB_CAMERA_NO_ERROR) {
    releaseDevice();
    return USB_CAMERA_USB_CREATE_ERROR;
  }
  return USB_CAMERA_NO_ERROR;
}

// Works in every state, also on a camera that never attached a board, and from any
// thread while another is inside captureImage or getSingleFrame: that call is stopped and
// has left before anything is released, so that no transfer outlives the device and its
// buffers. When a call never leaves, nothing is released and the result says so: the
// camera must then stay alive.
Uint32 ZuVuvEvororUvu::close() {
  std::lock_guard<std::mutex> lock(stopMutex);
  if (!HaltCaptureCalls(*this, kCaptureDrainMs)) {
    ResumeCaptureCalls(*this);
    return USB_CAMERA_USB_TASK_ERROR;
  }
  if (CaptureRuns(*this)) StopCircle(*this);
  writeReg_8_8(kBoardLogicI2cAddress, 1, 0x0F);
  releaseDevice();
  freeFrameRing();
  ResumeCaptureCalls(*this);
  return USB_CAMERA_NO_ERROR;
}

}  // namespace quorvix
