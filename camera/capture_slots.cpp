// The 64 transfer slots of a capture and the hand-over of their data to frame assembly.
#include "camera/capture_slots.h"

#include <chrono>
#include <cstring>
#include <new>

#include "camera/raw_enum.h"
#include "platform/last_error.h"
#include "usb/driver.h"
#include "usb/usb_board.h"
#include "usb/usb_endpoint.h"

namespace quorvix {
namespace {

constexpr uint8_t kFillByte = 0xEF;
constexpr uint32_t kJpegTransferLength = 0x2000;
constexpr uint32_t kDefaultTransferLength = 0x80000;
constexpr uint32_t kUsb2LinkFactor = 16;
constexpr uint8_t kUsb2Link = 2;
constexpr uint8_t kRequestStreamStop = 0xA2;
constexpr uint8_t kDirectionOut = 0;
// How long ending a capture waits, in all, for the transfers the abort should have
// completed before it finishes them.
constexpr uint32_t kReleaseGraceMs = 1500;

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until deadline; 0 once it has passed.
uint32_t MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

}  // namespace

bool CaptureRuns(const ZuVuvEvororUvu& cam) {
  return cam.transferIndex >= 0 && cam.transferIndex < static_cast<int32_t>(kTransferSlots);
}

usb::UsbEndpoint* BulkIn(ZuVuvEvororUvu& cam) {
  return cam.device != nullptr ? cam.device->bulkInEndpoint : nullptr;
}

uint32_t ComputeTransferLength(const ZuVuvEvororUvu& cam, uint16_t maxPacketSize) {
  if (cam.u32TransLvl == 0) {
    return RawEnum(cam.emImageFmtMode) == FORMAT_MODE_JPG ? kJpegTransferLength
                                                          : kDefaultTransferLength;
  }
  uint64_t length = uint64_t{cam.u32TransLvl} * maxPacketSize;
  if (cam.linkUsbType == kUsb2Link) length *= kUsb2LinkFactor;
  // A transfer length is an i32 on the endpoint; a level whose product does not fit
  // cannot be queued.
  return length <= INT32_MAX ? static_cast<uint32_t>(length) : 0;
}

bool AllocateTransferSlots(ZuVuvEvororUvu& cam) {
  for (TransferSlot& slot : cam.transferSlots) {
    slot.buffer = new (std::nothrow) uint8_t[cam.transferLen];
    slot.event = new (std::nothrow) platform::Event();
    slot.completion.event = slot.event;
    slot.context = nullptr;
    if (slot.buffer == nullptr || slot.event == nullptr) return false;
    std::memset(slot.buffer, kFillByte, cam.transferLen);
  }
  return true;
}

bool QueueSlot(usb::UsbEndpoint& endpoint, TransferSlot& slot, uint32_t length) {
  slot.context = endpoint.BeginTransfer(slot.buffer, static_cast<int32_t>(length), &slot.completion);
  const bool issued = endpoint.lastError == platform::kErrorSuccess ||
                      endpoint.lastError == platform::kErrorIoPending;
  return slot.context != nullptr && issued && endpoint.usbStatus == 0 &&
         endpoint.driverStatus == 0;
}

bool WaitForSlot(ZuVuvEvororUvu& cam, TransferSlot& slot, uint32_t ms) {
  const usb::DriverHandle handle =
      cam.device != nullptr ? cam.device->deviceHandle : usb::kInvalidHandle;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  // The record's own state decides: its event may already have been consumed, and a
  // backend may return from a wait after handling another transfer's completion.
  while (slot.completion.IsPending()) {
    uint32_t wait = ms;
    if (ms != platform::kInfinite) {
      wait = MsLeft(deadline);
      if (wait == 0) break;
    }
    if (usb::WaitForCompletion(handle, &slot.completion, wait) == platform::WaitResult::Failed) {
      break;
    }
  }
  return !slot.completion.IsPending();
}

bool WaitForSlotOrAbort(ZuVuvEvororUvu& cam, usb::UsbEndpoint& endpoint, TransferSlot& slot,
                        uint32_t ms) {
  if (WaitForSlot(cam, slot, ms)) return true;
  endpoint.AbortPipe();
  return WaitForSlot(cam, slot, ms);
}

bool FinishSlot(usb::UsbEndpoint& endpoint, TransferSlot& slot, uint32_t transferLength,
                int32_t* length) {
  int32_t received = 0;
  const bool ok =
      endpoint.FinishTransfer(slot.buffer, received, &slot.completion, slot.context, nullptr);
  slot.context = nullptr;
  *length = received < 0 ? 0 : std::min<int32_t>(received, static_cast<int32_t>(transferLength));
  return ok;
}

void StopCircle(ZuVuvEvororUvu& cam) {
  usb::UsbEndpoint* endpoint = BulkIn(cam);
  if (endpoint != nullptr) endpoint->AbortPipe();
  cam.boardConfig(kRequestStreamStop, kDirectionOut, 0, 0, 0, nullptr, nullptr);
  // One grace period for the whole circle, not one per transfer.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReleaseGraceMs);
  for (TransferSlot& slot : cam.transferSlots) {
    if (slot.context != nullptr) {
      if (endpoint == nullptr || !WaitForSlot(cam, slot, MsLeft(deadline))) {
        // Still owned by the driver: leave the buffer and event to it rather than free
        // memory it may yet write.
        slot.context = nullptr;
        slot.buffer = nullptr;
        slot.event = nullptr;
        continue;
      }
      int32_t ignored = 0;
      FinishSlot(*endpoint, slot, cam.transferLen, &ignored);
    }
    delete slot.event;
    delete[] slot.buffer;
    slot.event = nullptr;
    slot.completion.event = nullptr;
    slot.buffer = nullptr;
  }
  cam.transferIndex = kNoCapture;
}

Uint32 AssembleTransfer(ZuVuvEvororUvu& cam, const uint8_t* data, int32_t length,
                        uint8_t& framesDone) {
  framesDone = 0;
  // Raised before reconfiguring and emptyRequested are read: setCamCfg and shot raise
  // theirs and then wait for this flag to drop before they touch the ring. All seq_cst
  // (store then load on each side, as in Dekker's): one side always sees the other's flag.
  cam.assembling.store(1);
  Uint32 result = 0;
  const bool reconfiguring = cam.reconfiguring.load() != 0;
  if (!reconfiguring && cam.emptyRequested.load() == 0) {
    if (cam.transferDropped) {
      cam.transferDropped = false;
      cam.frameSync = ZuVuvEvororUvu::kFrameLost;
    }
    const uint16_t product = cam.device != nullptr ? cam.device->productId : 0;
    const bool packetBoard = product == usb3PacketBoardProductId;
    if (cam.boardUsbType == 3 && !packetBoard) {
      result = cam.assembleChunkStream(data, length, cam.frameBytes, framesDone);
    } else if (cam.boardUsbType == 2 || packetBoard) {
      result = cam.assemblePacketStream(data, length, cam.frameBytes, framesDone);
    } else {
      result = USB_CAMERA_USB_VERSION_ERROR;
    }
  } else if (reconfiguring && data != nullptr && length > 0) {
    // Not the frame state itself: setCamCfg may be resetting it right now.
    cam.transferDropped = true;
  }
  // seq_cst (a release at least): the ring's state is complete before a waiting reset sees 0.
  cam.assembling.store(0);
  return result;
}

}  // namespace quorvix
