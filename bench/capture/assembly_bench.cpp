// Frame assembly of pre-built transfers of a 1920 x 1080 RAW stream (16-bit and 8-bit),
// in both stream formats, against memcpy of the same payload bytes into the same ring
// buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/capture/benches.h"
#include "camera/camera.h"
#include "camera/frame_size.h"

namespace quorvix::bench {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWidth = 1920, kHeight = 1080;
// Each transfer is 0x80000 = 524288 bytes, and only the last piece of a cut can be shorter; a
// 16-bit packet stream of 3 × (4147200 + 512) = 12443136 bytes cuts into 23 full transfers and one
// of 384512 bytes.
constexpr uint32_t kTransferLength = 0x80000;
// Frames are numbered 0 to 2, and that number is written into each packet header and into the
// toggling bit of each chunk header.
constexpr uint32_t kFrames = 3;

// transfers[i] and payload[i] describe the same transfer, in stream order; totalPayload is their
// sum and feeds the GBps counters, so header bytes never count as throughput.
struct PrebuiltStream {
  std::vector<Bytes> transfers;
  std::vector<uint32_t> payload;  // frame bytes carried by each transfer
  uint64_t totalPayload = 0;
};

// Byte i of frame n is the low eight bits of i * 31 + n, so each of the three frames has different
// content; for example, byte 2 of frame 1 is 63.
Bytes Frame(uint32_t size, uint32_t n) {
  Bytes f(size);
  for (uint32_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(i * 31 + n);
  return f;
}

// isPayload must be exactly as long as stream, holding 1 for each frame byte and 0 for each header
// byte, so that summing it over a transfer counts the frame bytes that transfer carries.
void Cut(const Bytes& stream, const std::vector<uint8_t>& isPayload, PrebuiltStream* out) {
  for (size_t off = 0; off < stream.size(); off += kTransferLength) {
    const size_t end = std::min(stream.size(), off + kTransferLength);
    out->transfers.emplace_back(stream.begin() + off, stream.begin() + end);
    uint32_t payload = 0;
    for (size_t i = off; i < end; ++i) payload += isPayload[i];
    out->payload.push_back(payload);
    out->totalPayload += payload;
  }
}

// Packet stream: the frame's 512-byte data packets, then a header packet.
PrebuiltStream PacketStream(uint32_t frameSize) {
  // The frame bytes form whole 512-byte packets, because 4147200 / 512 = 8100 and 2073600 / 512 =
  // 4050; the stream is cut as a whole, so one transfer can hold the end of one frame, its header
  // and the start of the next.
  Bytes stream;
  std::vector<uint8_t> isPayload;
  for (uint32_t n = 0; n < kFrames; ++n) {
    const Bytes f = Frame(frameSize, n);
    stream.insert(stream.end(), f.begin(), f.end());
    isPayload.insert(isPayload.end(), f.size(), 1);
    Bytes header(512, 0);
    const uint8_t marker[6] = {5, 6, 7, 8, 9, 0xAA};
    std::memcpy(&header[4], marker, 6);
    // The frame number goes in big-endian order at bytes 14 and 15, after the six marker bytes at
    // offset 4.
    header[14] = static_cast<uint8_t>(n >> 8);
    header[15] = static_cast<uint8_t>(n);
    stream.insert(stream.end(), header.begin(), header.end());
    isPayload.insert(isPayload.end(), header.size(), 0);
  }
  PrebuiltStream s;
  Cut(stream, isPayload, &s);
  return s;
}

// Chunk stream: 16384-byte chunks of a 16-byte header and payload.
PrebuiltStream ChunkStream(uint32_t frameSize) {
  // Each chunk carries 16368 payload bytes after its header; a 16-bit frame takes 253 full chunks
  // and one last chunk of 4147200 - 253 × 16368 = 6096 bytes.
  constexpr uint32_t kPayload = 0x4000 - 16;
  Bytes stream;
  std::vector<uint8_t> isPayload;
  for (uint32_t n = 0; n < kFrames; ++n) {
    const Bytes f = Frame(frameSize, n);
    for (uint32_t off = 0; off < frameSize; off += kPayload) {
      const uint32_t len = std::min(kPayload, frameSize - off);
      // Byte 1 sets bit 0 to the frame's parity, which is 1 for frames 0 and 2 and 0 for frame 1,
      // and sets bit 1 on the frame's last chunk; the other 14 header bytes are zero.
      uint8_t header[16] = {0x0C, static_cast<uint8_t>(((n + 1) & 1) | (off + len == frameSize ? 2 : 0))};
      stream.insert(stream.end(), header, header + 16);
      isPayload.insert(isPayload.end(), 16, 0);
      stream.insert(stream.end(), f.begin() + off, f.begin() + off + len);
      isPayload.insert(isPayload.end(), len, 1);
    }
  }
  PrebuiltStream s;
  // A frame's short last chunk ends its transfer, so cut each frame's chunks on their own.
  const size_t perFrame = stream.size() / kFrames;
  for (uint32_t n = 0; n < kFrames; ++n) {
    Bytes part(stream.begin() + n * perFrame, stream.begin() + (n + 1) * perFrame);
    std::vector<uint8_t> partPayload(isPayload.begin() + n * perFrame,
                                     isPayload.begin() + (n + 1) * perFrame);
    Cut(part, partPayload, &s);
  }
  return s;
}

// Sets up a camera for 1920 × 1080 RAW frames, with each ring slot pointing into a vector that
// Ring owns and sized from the expected frame size.
class Ring {
 public:
  explicit Ring(uint32_t pixelBytes) {
    cam.emImageFmtMode = FORMAT_MODE_RAW;
    cam.u32Width = kWidth;
    cam.u32Height = kHeight;
    cam.u8PixelBytes = static_cast<Uint8>(pixelBytes);
    cam.packetSize = 512;
    cam.triggerMode = 1;  // the prebuilt stream repeats its sequence numbers
    ExpectedFrameSize(FORMAT_MODE_RAW, kWidth, kHeight, pixelBytes, &cam.expectedFrameSize);
    const uint32_t bytes = FrameBufferBytes(cam.expectedFrameSize, 512);
    for (uint32_t i = 0; i < kRingSlots; ++i) {
      buffers[i].assign(bytes, 0);
      cam.ringSlots[i].pu8FrameBuf = buffers[i].data();
      cam.frameBufCapacity[i] = bytes;
    }
  }
  // buffers is declared after cam, so it is destroyed first; clearing the slot pointers leaves cam
  // with no pointer into freed vectors when it is destroyed afterwards.
  ~Ring() {
    for (auto& slot : cam.ringSlots) slot.pu8FrameBuf = nullptr;
  }
  ZuVuvEvororUvu cam;
  Bytes buffers[kRingSlots];
};

enum class Kind { Packet, Chunk };

// The stream is built once, outside the timed loop; each iteration feeds every transfer in order,
// so each iteration passes three frames through the assembler.
void Assemble(benchmark::State& state, Kind kind, uint32_t pixelBytes) {
  const PrebuiltStream s = kind == Kind::Packet ? PacketStream(kWidth * kHeight * pixelBytes)
                                                : ChunkStream(kWidth * kHeight * pixelBytes);
  Ring ring(pixelBytes);
  uint32_t frames = 0;
  for (auto _ : state) {
    for (const Bytes& t : s.transfers) {
      uint8_t done = 0;
      const Uint32 r = kind == Kind::Packet
          ? ring.cam.assemblePacketStream(t.data(), static_cast<int32_t>(t.size()), ring.cam.frameBytes, done)
          : ring.cam.assembleChunkStream(t.data(), static_cast<int32_t>(t.size()), ring.cam.frameBytes, done);
      // Results of 0x100 and above are treated as errors; lower results go on as usual, and done
      // adds the frames completed by this transfer.
      if (r >= 0x100) state.SkipWithError("assembly error");
      frames += done;
      ring.cam.readIndex.store(ring.cam.writeIndex.load());  // a reader that keeps up
    }
  }
  // Rates divide by elapsed real time, because each benchmark is registered with UseRealTime.
  state.counters["GBps"] = GigabytesPerSecond(double(state.iterations()) * s.totalPayload);
  state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// The same payload bytes of the same transfers copied into the ring's buffers, frame
// after frame.
void Memcpy(benchmark::State& state, Kind kind, uint32_t pixelBytes) {
  const uint32_t frameSize = kWidth * kHeight * pixelBytes;
  const PrebuiltStream s = kind == Kind::Packet ? PacketStream(frameSize) : ChunkStream(frameSize);
  Ring ring(pixelBytes);
  for (auto _ : state) {
    uint32_t slot = 0, offset = 0;
    // Copies payload[i] bytes from the start of each transfer, which matches the byte count of the
    // assembly, though not the positions of the bytes.
    for (size_t i = 0; i < s.transfers.size(); ++i) {
      uint32_t left = s.payload[i];
      const uint8_t* from = s.transfers[i].data();
      while (left > 0) {
        // n is clipped to the room left in the current frame: at offset 4000000 with 524288 bytes
        // left, 147200 bytes finish the slot, and the other 377088 go to the next slot.
        const uint32_t n = std::min(left, frameSize - offset);
        std::memcpy(ring.buffers[slot].data() + offset, from, n);
        from += n;
        left -= n;
        offset += n;
        if (offset == frameSize) offset = 0, slot = (slot + 1) % kRingSlots;
      }
    }
    benchmark::DoNotOptimize(ring.buffers[0].data());
  }
  state.counters["GBps"] = GigabytesPerSecond(double(state.iterations()) * s.totalPayload);
}

}  // namespace

// Registers 16-bit cases, then 8-bit cases, each in both stream formats, with names such as
// assemble_packet_1920x1080_16bit paired with memcpy_packet_1920x1080_16bit for the ratio report.
void RegisterAssemblyBenchmarks(std::vector<ThroughputRatioReporter::Pair>* pairs) {
  for (uint32_t pb : {2u, 1u}) {
    for (Kind kind : {Kind::Packet, Kind::Chunk}) {
      const std::string stream = kind == Kind::Packet ? "packet" : "chunk";
      const std::string suffix = stream + "_1920x1080_" + std::to_string(pb * 8) + "bit";
      const std::string measured = "assemble_" + suffix;
      const std::string baseline = "memcpy_" + suffix;
      benchmark::RegisterBenchmark(measured.c_str(), Assemble, kind, pb)->UseRealTime();
      benchmark::RegisterBenchmark(baseline.c_str(), Memcpy, kind, pb)->UseRealTime();
      pairs->emplace_back(measured, baseline);
    }
  }
}

}  // namespace quorvix::bench
