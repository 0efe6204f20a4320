// Frame assembly from the packet stream: 512-byte packets; the data packets of a frame
// are followed by one header packet carrying a marker, a valid byte, the frame's sequence
// number, a device timestamp and the fill of the last data packet (the tail).
#include <algorithm>
#include <cstring>

#include "camera/camera.h"
#include "camera/firmware_series.h"
#include "camera/frame_commit.h"
#include "camera/frame_size.h"
#include "camera/jpeg_markers.h"
#include "camera/raw_enum.h"
#include "platform/clock.h"

namespace quorvix {
namespace {

constexpr uint8_t kHeaderMarker[6] = {0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};  // bytes 4..9
constexpr uint32_t kMarkerOffset = 4;
constexpr uint32_t kValidOffset = 11;
constexpr uint32_t kSequenceOffset = 14;
constexpr uint32_t kTimestampOffset = 16;
// The header's fields reach byte 23 and the tail sits in the last two bytes; a packet
// size below this cannot carry a header. packetSize is 512 once a board is open.
constexpr uint32_t kMinPacketSize = 24;
constexpr uint32_t kDefaultPacketSize = 512;

// Device timestamps are trusted from firmware 3.20..3.255 with a board logic dated
// 21606 (year x 1000 + month x 100 + day) or later; older boards stamp 0.
constexpr uint64_t kTimestampLogicDateMin = 21606;

uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint64_t LoadLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool IsHeaderPacket(const uint8_t* packet) {
  return std::memcmp(packet + kMarkerOffset, kHeaderMarker, sizeof kHeaderMarker) == 0;
}

// One call of assemblePacketStream: the transfer, the settings read once at entry and the
// outcome so far.
class PacketAssembly {
 public:
  PacketAssembly(ZuVuvEvororUvu& cam, const uint8_t* data, uint32_t packetSize,
                 uint32_t& frameBytes, uint8_t& framesDone)
      : cam_(cam), data_(data), packetSize_(packetSize), frameBytes_(frameBytes),
        framesDone_(framesDone),
        format_(RawEnum(cam.emImageFmtMode)),
        forceRead_(cam.forceRead.load(std::memory_order_relaxed) != 0),
        // While the configuration and ring are being rebuilt nothing is copied into the
        // frame buffers (nor read back from them); records and positions still move.
        copies_(cam.reconfiguring.load() == 0),
        trustDeviceTime_(DeviceTimestampsTrusted(cam)) {}

  Uint32 error() const { return error_; }

  // A header packet at offset pos closes the frame whose data packets of this transfer
  // start at runStart.
  void OnHeader(uint32_t pos, uint32_t runStart);
  // r bytes (fewer than a packet) follow the last whole packet, which ends at pos.
  void OnTransferEnd(uint32_t pos, uint32_t runStart, uint32_t r);

 private:
  static bool DeviceTimestampsTrusted(const ZuVuvEvororUvu& cam) {
    const uint64_t date = uint64_t{cam.logicDate[0]} * 1000 + uint64_t{cam.logicDate[1]} * 100 +
                          cam.logicDate[2];
    return Firmware320Series(cam.fwVersion) && date >= kTimestampLogicDateMin;
  }
  // Room left in the slot buffer at offset frameBytes.
  uint32_t Room(const WriteSlot& slot) const {
    return slot.capacity > frameBytes_ ? slot.capacity - frameBytes_ : 0;
  }
  void CopyToSlot(const WriteSlot& slot, uint32_t from, uint32_t bytes) {
    if (copies_ && bytes != 0) std::memcpy(slot.buffer + frameBytes_, data_ + from, bytes);
  }
  // forceRead: hands out a frame that failed the size rule, made of what is stored plus
  // the n frame bytes of this transfer that end at offset end. u32Size records the bytes
  // stored.
  void HandOut(int64_t n, uint32_t end, uint32_t runBytes) {
    const WriteSlot slot = CurrentWriteSlot(cam_);
    const uint32_t bytes =
        static_cast<uint32_t>(std::clamp<int64_t>(n, 0, std::min(runBytes, Room(slot))));
    CopyToSlot(slot, end - bytes, bytes);
    CommitFrame(cam_, std::min(frameBytes_ + bytes, slot.capacity), framesDone_);
  }
  void PublishAccepted(const WriteSlot& slot, uint32_t size);

  ZuVuvEvororUvu& cam_;
  const uint8_t* data_;
  const uint32_t packetSize_;
  uint32_t& frameBytes_;
  uint8_t& framesDone_;
  const uint32_t format_;
  const bool forceRead_;
  const bool copies_;
  const bool trustDeviceTime_;
  Uint32 error_ = USB_CAMERA_NO_ERROR;
};

void PacketAssembly::OnHeader(uint32_t pos, uint32_t runStart) {
  const uint8_t* header = data_ + pos;
  if (cam_.frameSync != ZuVuvEvororUvu::kFrameInSync) {
    // The end of a frame that lost bytes: dropped whatever its size, counted as a wrong
    // size; the frames after it are assembled again.
    cam_.frameSync = ZuVuvEvororUvu::kFrameInSync;
    cam_.lastFrameSeq = LoadBe16(header + kSequenceOffset);
    error_ = USB_CAMERA_DATA_LEN_ERROR;
    CountFrame(framesDone_);
    frameBytes_ = 0;
    return;
  }
  const uint32_t run = pos - runStart;
  WriteSlot slot = CurrentWriteSlot(cam_);
  slot.record->u64Time = trustDeviceTime_ ? LoadLe64(header + kTimestampOffset) : 0;

  if (header[kValidOffset] != 0) {  // the board marked the frame invalid: it vanishes
    frameBytes_ = 0;
    return;
  }

  // The tail is the fill of the last data packet; 0 means that packet is full. A size
  // below zero, or above the bytes actually received (a tail beyond the packet size),
  // describes no real frame and fails the size rule like any other wrong size.
  const uint32_t tail = LoadBe16(header + packetSize_ - 2);
  const int64_t unfilled = tail != 0 ? int64_t{packetSize_} - tail : 0;
  const int64_t received = int64_t{frameBytes_} + run;
  const int64_t s = received - unfilled;
  const uint32_t size = static_cast<uint32_t>(std::max<int64_t>(s, 0));
  // A frame larger than its slot buffer cannot be stored (only a JPEG frame, whose size
  // is not checked, can get there): it is dropped as a wrong size, not cut.
  const bool sizeAccepted = s >= 0 && s <= received &&
                            FrameSizeAccepted(format_, cam_.u32Width, cam_.u32Height,
                                              cam_.u8PixelBytes, size) &&
                            size <= slot.capacity;
  const uint16_t seq = LoadBe16(header + kSequenceOffset);

  if (!sizeAccepted) {
    error_ = USB_CAMERA_DATA_LEN_ERROR;
    if (forceRead_) {
      HandOut(std::min<int64_t>(s, cam_.expectedFrameSize) - frameBytes_ + unfilled, pos, run);
    } else {
      CountFrame(framesDone_);
    }
  } else {
    CountFrame(framesDone_);
    const bool inSequence = cam_.triggerMode.load(std::memory_order_relaxed) == 1 ||
                            (cam_.lastFrameSeq == 0xFFFF && seq == 0) ||
                            seq == static_cast<uint16_t>(cam_.lastFrameSeq + 1);
    if (!inSequence) {
      error_ = USB_CAMERA_FRAME_INDEX_ERROR;
    } else {
      // The whole data packets go in; bytes past the buffer's end would lie beyond the
      // frame's size (size <= capacity), so the copy is cut there.
      CopyToSlot(slot, runStart, std::min(run, Room(slot)));
      PublishAccepted(slot, size);
    }
  }
  cam_.lastFrameSeq = seq;
  frameBytes_ = 0;
}

void PacketAssembly::PublishAccepted(const WriteSlot& slot, uint32_t size) {
  FillFrameRecord(cam_, size);
  if (format_ == FORMAT_MODE_JPG && copies_) {
    // The image starts at its start-of-image marker and needs an end-of-image marker
    // after it; the bytes before the start are moved out, u32Size keeps the received size.
    const JpegSpan span = FindJpegSpan(slot.buffer, size);
    if (!span.found) {
      error_ = USB_CAMERA_DATA_LACK_ERROR;  // not published: the slot takes the next frame
      return;
    }
    if (span.start != 0) std::memmove(slot.buffer, slot.buffer + span.start, size - span.start);
  }
  PublishFrame(cam_);
}

void PacketAssembly::OnTransferEnd(uint32_t pos, uint32_t runStart, uint32_t r) {
  if (cam_.frameSync != ZuVuvEvororUvu::kFrameInSync) return;  // skipped up to its header
  const WriteSlot slot = CurrentWriteSlot(cam_);
  const uint32_t run = pos - runStart;
  // The frame in progress may hold the unfilled rest of its last data packet when the
  // transfer ends just before the header packet; the header's tail removes it again. So
  // a frame has outgrown its size only beyond that one packet's padding (otherwise every
  // frame whose size is not a multiple of the packet size would be lost whenever its
  // header opens the next transfer).
  const uint64_t limit =
      std::min<uint64_t>(uint64_t{cam_.expectedFrameSize} + packetSize_ - 1, slot.capacity);
  if (uint64_t{frameBytes_} + run + r <= limit) {
    CopyToSlot(slot, runStart, run + r);
    frameBytes_ += run + r;
    return;
  }
  // The frame outgrew its expected size without a header packet. What follows up to the
  // header is the rest of it, not a frame.
  error_ = USB_CAMERA_DATA_LEN_ERROR;
  if (forceRead_) HandOut(int64_t{cam_.expectedFrameSize} - frameBytes_, pos, run);
  frameBytes_ = 0;
  cam_.frameSync = ZuVuvEvororUvu::kFrameLost;
}

}  // namespace

Uint32 ZuVuvEvororUvu::assemblePacketStream(const uint8_t* data, int32_t length,
                                            uint32_t& frameBytes, uint8_t& framesDone) {
  framesDone = 0;
  const uint32_t len = data != nullptr && length > 0 ? static_cast<uint32_t>(length) : 0;
  const uint32_t packet = packetSize >= kMinPacketSize ? packetSize : kDefaultPacketSize;
  if (frameBytes == 0) CurrentWriteSlot(*this).record->u64Time = platform::SystemTimeAsFileTime();

  PacketAssembly assembly(*this, data, packet, frameBytes, framesDone);
  uint32_t runStart = 0;  // first data packet since the transfer's start or the last header
  uint32_t pos = 0;
  for (; len - pos >= packet; pos += packet) {
    if (!IsHeaderPacket(data + pos)) continue;
    assembly.OnHeader(pos, runStart);
    runStart = pos + packet;
  }
  assembly.OnTransferEnd(pos, runStart, len - pos);
  return assembly.error() != USB_CAMERA_NO_ERROR ? assembly.error() : framesDone;
}

}  // namespace quorvix
