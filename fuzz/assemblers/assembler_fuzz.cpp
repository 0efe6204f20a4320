// libFuzzer target for frame assembly: a random configuration (format, geometry up to the
// limits, pixel bytes, link, transfer level, force read, trigger mode, ring fill and
// stream state), then the transfers of a stream that StreamWriter writes from the rest of
// the input: many chunks or packets per transfer, the input deciding header fields,
// lengths, cuts and JPEG markers. ASan catches writes outside the slot buffers, which are
// allocated at exactly their capacity, and reads outside the transfer, which has a buffer
// of its own; the checks below catch undefined results and published frames claiming more
// than their buffer. Built twice: ASSEMBLE_CHUNKS selects the chunk-stream assembler.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "camera/camera.h"
#include "camera/capture_slots.h"
#include "camera/frame_size.h"
#include "camera/raw_enum.h"
#include "fuzz/assemblers/stream_writer.h"

namespace {

using quorvix::kRingSlots;

// Keeps a fuzz run's memory modest: geometries at the limits get smaller buffers than
// twice their frame size, which assembly must respect as well.
constexpr uint32_t kMaxCapacity = 1u << 20;
constexpr uint32_t kMaxTransferLength = 2u << 20;

uint32_t Dimension(uint16_t v) {
  switch (v >> 14) {
    case 0: return 1 + v % 64;  // small frames, many per transfer
    case 1: return 1 + v % 2048;
    case 2: return v & 1 ? 16384 : 1;  // the limits
    default: return 1 + v % 16384;
  }
}

quorvix::ZuVuvEvororUvu& Camera() {
  static auto* cam = new quorvix::ZuVuvEvororUvu();
  return *cam;
}

bool AssemblyResult(Uint32 r) {
  return r == USB_CAMERA_DATA_LEN_ERROR || r == USB_CAMERA_DATA_LACK_ERROR ||
         r == USB_CAMERA_FRAME_INDEX_ERROR;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  quorvix::ZuVuvEvororUvu& cam = Camera();

  // The configuration takes a fixed number of bytes from the input's end; the stream's
  // records come from its front.
  const uint8_t format = in.ConsumeIntegral<uint8_t>() % 10;  // 8 and 9: formats above 7
  quorvix::SetRawEnum(cam.emImageFmtMode, format);
  cam.u32Width = Dimension(in.ConsumeIntegral<uint16_t>());
  cam.u32Height = Dimension(in.ConsumeIntegral<uint16_t>());
  const uint8_t flags = in.ConsumeIntegral<uint8_t>();
  cam.u8PixelBytes = flags & 1 ? 2 : 1;
  cam.forceRead = (flags >> 1) & 1;
  cam.triggerMode = (flags >> 2) & 1;
  cam.reconfiguring = ((flags >> 3) & 7) == 7 ? 1 : 0;  // rare: assembly copies nothing
  const uint16_t packetSize = in.ConsumeIntegral<uint16_t>();
  cam.packetSize = flags & 0x40 ? packetSize % 2049 : 512;
  cam.linkUsbType = flags & 0x80 ? 2 : 3;
  const uint16_t level = in.ConsumeIntegral<uint16_t>();
  cam.u32TransLvl = level & 0x8000 ? 0 : level % 301;
  cam.expectedFrameSize = 4096;  // kept by formats above 7
  quorvix::ExpectedFrameSize(format, cam.u32Width, cam.u32Height, cam.u8PixelBytes,
                             &cam.expectedFrameSize);
  uint32_t capacity = quorvix::FrameBufferBytes(cam.expectedFrameSize, 512);
  if (capacity > kMaxCapacity || capacity == 0) capacity = kMaxCapacity;

  std::unique_ptr<uint8_t[]> buffers[kRingSlots];
  const uint8_t ring = in.ConsumeIntegral<uint8_t>();
  const uint32_t unbuffered = ring % 32;  // a slot whose allocation failed, now and then
  for (uint32_t i = 0; i < kRingSlots; ++i) {
    cam.ringSlots[i] = FrameData{};
    cam.frameBufCapacity[i] = i == unbuffered ? 0 : capacity;
    if (i != unbuffered) buffers[i].reset(new uint8_t[capacity]);
    cam.ringSlots[i].pu8FrameBuf = buffers[i].get();
  }
  cam.writeIndex = (ring >> 5) % kRingSlots;
  cam.readIndex = in.ConsumeIntegral<uint8_t>() % kRingSlots;
  cam.lastFrameSeq = in.ConsumeIntegral<uint16_t>();
  const uint8_t state = in.ConsumeIntegral<uint8_t>();
  cam.lastFrameToggle = state & 1;
  cam.fwVersion = in.ConsumeIntegral<uint16_t>();
  for (auto& d : cam.logicDate) d = in.ConsumeIntegral<uint8_t>();
  // A frame in progress from earlier transfers; never in a slot without a buffer, which
  // takes no bytes.
  const uint32_t progress = in.ConsumeIntegral<uint32_t>();
  const bool buffered = cam.frameBufCapacity[cam.writeIndex] != 0;
  cam.frameBytes = buffered && (state & 2)
      ? progress % (std::min(cam.expectedFrameSize, capacity) + 1) : 0;
  const bool readerKeepsUp = state & 4;

  const uint16_t maxPacket = cam.linkUsbType == 3 ? 1024 : 512;
  uint32_t transferLength = quorvix::ComputeTransferLength(cam, maxPacket);
  if (transferLength == 0 || transferLength > kMaxTransferLength) transferLength = kMaxTransferLength;
  quorvix::fuzz::StreamWriter writer(
      in, {.frameSize = cam.expectedFrameSize, .jpeg = format == FORMAT_MODE_JPG,
           .transferLength = transferLength});

  std::vector<uint8_t> stream;
  for (;;) {
#ifdef ASSEMBLE_CHUNKS
    if (!writer.NextChunkTransfer(stream)) break;
#else
    if (!writer.NextPacketTransfer(stream)) break;
#endif
    // Each transfer in a buffer of its own, so reads past it are caught too.
    const size_t n = stream.size();
    std::unique_ptr<uint8_t[]> transfer(new uint8_t[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(transfer.get(), stream.data(), n);
    const uint32_t before = cam.writeIndex;
    uint8_t done = 0;
#ifdef ASSEMBLE_CHUNKS
    const Uint32 r = cam.assembleChunkStream(transfer.get(), static_cast<int32_t>(n), cam.frameBytes, done);
#else
    const Uint32 r = cam.assemblePacketStream(transfer.get(), static_cast<int32_t>(n), cam.frameBytes, done);
#endif
    Check(r < 0x100 ? r == done : AssemblyResult(r));
    // Every frame published by this transfer fits its buffer.
    for (uint32_t s = before; s != cam.writeIndex; s = (s + 1) % kRingSlots) {
      Check(cam.ringSlots[s].pu8FrameBuf != nullptr);
      Check(cam.ringSlots[s].stFrameCfg.u32Size <= cam.frameBufCapacity[s]);
    }
    Check(cam.writeIndex < kRingSlots);
    Check(cam.frameBytes <= capacity);
    if (readerKeepsUp) cam.readIndex.store(cam.writeIndex.load());
  }
  for (auto& slot : cam.ringSlots) slot.pu8FrameBuf = nullptr;  // the buffers are ours
  return 0;
}
