// Frame assembly from the chunk stream: 16384-byte chunks, each opening with a 16-byte
// header that carries a frame toggle bit, an end-of-frame bit and a device timestamp.
#include <algorithm>
#include <cstring>

#include "camera/camera.h"
#include "camera/frame_commit.h"
#include "camera/frame_size.h"
#include "camera/jpeg_markers.h"
#include "camera/raw_enum.h"

namespace quorvix {
namespace {

constexpr uint32_t kChunkSize = 0x4000;
constexpr uint32_t kChunkHeaderSize = 16;
constexpr uint8_t kChunkMagic = 0x0C;
constexpr uint8_t kToggleBit = 0x01;
constexpr uint8_t kEndOfFrameBit = 0x02;
constexpr uint32_t kTimestampOffset = 8;
// A JPEG frame starts with its start-of-image marker within the first 256 payload bytes
// of its first chunk; its end-of-image marker lies within its last 1024 + 1 bytes.
constexpr uint32_t kStartMarkerWindow = 256;
constexpr uint32_t kEndMarkerWindow = 1024;
constexpr uint32_t kEndMarkerMinFrame = 1026;

}  // namespace

Uint32 ZuVuvEvororUvu::assembleChunkStream(const uint8_t* data, int32_t length,
                                           uint32_t& frameBytes, uint8_t& framesDone) {
  framesDone = 0;
  Uint32 error = USB_CAMERA_NO_ERROR;
  const uint32_t len = data != nullptr && length > 0 ? static_cast<uint32_t>(length) : 0;
  const uint32_t format = RawEnum(emImageFmtMode);
  const bool jpeg = format == FORMAT_MODE_JPG;
  const bool force = forceRead.load(std::memory_order_relaxed) != 0;

  for (uint32_t pos = 0; len - pos > kChunkHeaderSize;) {
    const uint8_t* chunk = data + pos;
    const uint32_t n = std::min(kChunkSize, len - pos);
    const uint8_t* payload = chunk + kChunkHeaderSize;
    const uint32_t payloadBytes = n - kChunkHeaderSize;
    pos += n;
    if (chunk[0] != kChunkMagic) break;
    // Bytes before the start-of-image marker: only in the chunk that opens a JPEG frame.
    uint32_t skip = 0;

    const uint8_t toggle = chunk[1] & kToggleBit;
    if (frameSync != kFrameInSync) {
      // The rest of a frame that lost bytes is skipped up to its end-of-frame chunk, or up
      // to a toggle change between two chunks seen here (the toggle held before the loss
      // may have changed in the bytes that were lost).
      if (frameSync == kFrameLostToggleSeen && toggle != lastFrameToggle) {
        frameSync = kFrameInSync;  // this chunk opens the next frame
        error = USB_CAMERA_DATA_LEN_ERROR;
      } else {
        lastFrameToggle = toggle;
        if ((chunk[1] & kEndOfFrameBit) != 0) {
          frameSync = kFrameInSync;
          error = USB_CAMERA_DATA_LEN_ERROR;
        } else {
          frameSync = kFrameLostToggleSeen;
        }
        continue;
      }
    }
    if (toggle != lastFrameToggle) {  // a new frame begins
      lastFrameToggle = toggle;
      if (frameBytes != 0) {  // the previous frame never saw its end
        error = USB_CAMERA_DATA_LEN_ERROR;
        if (force) CommitFrame(*this, frameBytes, framesDone);  // u32Size: the bytes stored
        frameBytes = 0;
      }
      uint64_t stamp;
      std::memcpy(&stamp, chunk + kTimestampOffset, sizeof stamp);
      CurrentWriteSlot(*this).record->u64Time = stamp;
      if (jpeg) {
        const uint32_t window = std::min(kStartMarkerWindow, payloadBytes - 1);
        const int64_t start = FindMarkerForward(payload, 0, window, kJpegStartOfImage);
        if (start < 0) return USB_CAMERA_DATA_LACK_ERROR;
        skip = static_cast<uint32_t>(start);
      }
    }

    // Every copy stays within both the expected frame size and the slot buffer's
    // capacity; a slot without a buffer (capacity 0) takes nothing.
    const WriteSlot slot = CurrentWriteSlot(*this);
    const uint64_t limit = std::min(expectedFrameSize, slot.capacity);
    const uint32_t stored = payloadBytes - skip;  // skip < payloadBytes
    if (uint64_t{frameBytes} + stored > limit) {
      error = USB_CAMERA_DATA_LEN_ERROR;
    } else {
      std::memcpy(slot.buffer + frameBytes, payload + skip, stored);
      frameBytes += stored;
    }

    if ((chunk[1] & kEndOfFrameBit) == 0) continue;
    const uint32_t s = frameBytes;
    if (FrameSizeAccepted(format, u32Width, u32Height, u8PixelBytes, s)) {
      if (jpeg && s >= kEndMarkerMinFrame) {
        const int64_t end =
            FindMarkerBackward(slot.buffer, s - 1 - kEndMarkerWindow, s - 1, kJpegEndOfImage);
        if (end < 0) return USB_CAMERA_DATA_LACK_ERROR;  // the frame stays in progress
        frameBytes = static_cast<uint32_t>(end) + 2;
      }
      CommitFrame(*this, frameBytes, framesDone);
    } else {
      error = USB_CAMERA_DATA_LEN_ERROR;
      if (force) CommitFrame(*this, frameBytes, framesDone);  // u32Size: the bytes stored
    }
    frameBytes = 0;
  }
  return error != USB_CAMERA_NO_ERROR ? error : framesDone;
}

}  // namespace quorvix
