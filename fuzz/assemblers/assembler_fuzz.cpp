// libFuzzer target for frame assembly: any configuration (format, geometry up to the
// limits, force read, trigger mode, ring fill, stream state) followed by any sequence of
// transfers. ASan catches writes outside the slot buffers, which are allocated at exactly
// their capacity; the checks below catch published frames claiming more than their buffer.
// Built twice: ASSEMBLE_CHUNKS selects the chunk-stream assembler.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "camera/camera.h"
#include "camera/frame_size.h"
#include "camera/raw_enum.h"

namespace {

using quorvix::kRingSlots;

// Keeps a fuzz run's memory modest: geometries at the limits get smaller buffers than
// twice their frame size, which assembly must respect as well.
constexpr uint32_t kMaxCapacity = 1u << 20;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  size_t Left() const { return size_ - pos_; }
  const uint8_t* Take(size_t n) {
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

uint32_t Dimension(Input& in) {
  const uint16_t v = in.U16();
  switch (v >> 14) {
    case 0: return 1 + v % 64;               // small frames, many per transfer
    case 1: return 1 + v % 2048;
    case 2: return v & 1 ? 16384 : 1;        // the limits
    default: return 1 + v % 16384;
  }
}

quorvix::ZuVuvEvororUvu& Camera() {
  static auto* cam = new quorvix::ZuVuvEvororUvu();
  return *cam;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  quorvix::ZuVuvEvororUvu& cam = Camera();

  const uint8_t format = in.U8() % 10;  // 8 and 9: formats above 7
  quorvix::SetRawEnum(cam.emImageFmtMode, format);
  cam.u32Width = Dimension(in);
  cam.u32Height = Dimension(in);
  const uint8_t flags = in.U8();
  cam.u8PixelBytes = flags & 1 ? 2 : 1;
  cam.forceRead = (flags >> 1) & 1;
  cam.triggerMode = (flags >> 2) & 1;
  cam.reconfiguring = ((flags >> 3) & 7) == 7 ? 1 : 0;  // rare: assembly copies nothing
  cam.packetSize = 512;
  cam.expectedFrameSize = 4096;  // kept by formats above 7
  quorvix::ExpectedFrameSize(format, cam.u32Width, cam.u32Height, cam.u8PixelBytes,
                             &cam.expectedFrameSize);
  uint32_t capacity = quorvix::FrameBufferBytes(cam.expectedFrameSize, 512);
  if (capacity > kMaxCapacity || capacity == 0) capacity = kMaxCapacity;

  std::unique_ptr<uint8_t[]> buffers[kRingSlots];
  for (uint32_t i = 0; i < kRingSlots; ++i) {
    buffers[i].reset(new uint8_t[capacity]);
    cam.ringSlots[i] = FrameData{};
    cam.ringSlots[i].pu8FrameBuf = buffers[i].get();
    cam.frameBufCapacity[i] = capacity;
  }
  cam.writeIndex = in.U8() % kRingSlots;
  cam.readIndex = in.U8() % kRingSlots;
  cam.lastFrameSeq = in.U16();
  cam.lastFrameToggle = in.U8() & 1;
  cam.fwVersion = in.U16();
  cam.logicDate[0] = in.U8();
  cam.logicDate[1] = in.U8();
  cam.logicDate[2] = in.U8();
  cam.frameBytes = in.U16() % (std::min(cam.expectedFrameSize, capacity) + 1);

  while (in.Left() >= 2) {
    const size_t want = in.U16();
    const size_t n = std::min(want, in.Left());
    // Each transfer in a buffer of its own, so reads past it are caught too.
    std::unique_ptr<uint8_t[]> transfer(new uint8_t[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(transfer.get(), in.Take(n), n);
    const uint32_t before = cam.writeIndex;
    uint8_t done = 0;
#ifdef ASSEMBLE_CHUNKS
    const Uint32 r = cam.assembleChunkStream(transfer.get(), static_cast<int32_t>(n), cam.frameBytes, done);
#else
    const Uint32 r = cam.assemblePacketStream(transfer.get(), static_cast<int32_t>(n), cam.frameBytes, done);
#endif
    Check(r < 0x100 ? r == done : r >= 0xFF00);
    // Every frame published by this transfer fits its buffer.
    for (uint32_t s = before; s != cam.writeIndex; s = (s + 1) % kRingSlots) {
      Check(cam.ringSlots[s].stFrameCfg.u32Size <= cam.frameBufCapacity[s]);
    }
    Check(cam.writeIndex < kRingSlots);
    Check(cam.frameBytes <= capacity);
  }
  for (auto& slot : cam.ringSlots) slot.pu8FrameBuf = nullptr;  // the buffers are ours
  return 0;
}
