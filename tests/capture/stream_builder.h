// Builders of raw bulk-transfer bytes in the two stream formats, and a camera fixture
// whose ring the test owns, for white-box tests of frame assembly.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/camera.h"
#include "camera/frame_size.h"

namespace quorvix::testing {

using Bytes = std::vector<uint8_t>;

// Frame bytes with a recognisable pattern: byte i of frame n.
inline Bytes PatternFrame(uint32_t size, uint32_t n) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + n * 13 + (i >> 9));
  return b;
}

// A minimal JPEG-like frame: junk, FF D8, body without markers, FF D9.
inline Bytes JpegFrame(uint32_t size, uint32_t junk, bool withEnd = true) {
  Bytes b(size, 0x11);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(0x20 + i % 0x50);
  b[junk] = 0xFF;
  b[junk + 1] = 0xD8;
  if (withEnd) {
    b[size - 2] = 0xFF;
    b[size - 1] = 0xD9;
  }
  return b;
}

struct PacketHeader {
  uint16_t seq = 0;
  uint64_t timestamp = 0;
  uint8_t valid = 0;          // byte 11: 0 = valid
  int32_t tailOverride = -1;  // >= 0: this tail instead of the real one
};

// Packet stream of one frame: its data packets (the last padded to 512 bytes) and a
// header packet.
inline Bytes PacketFrame(const Bytes& frame, PacketHeader h = {}) {
  constexpr uint32_t P = 512;
  Bytes out(frame);
  const uint32_t fill = static_cast<uint32_t>(frame.size() % P);
  out.resize((frame.size() + P - 1) / P * P, 0xEE);
  Bytes header(P, 0);
  const uint8_t marker[6] = {5, 6, 7, 8, 9, 0xAA};
  std::memcpy(&header[4], marker, 6);
  header[11] = h.valid;
  header[14] = static_cast<uint8_t>(h.seq >> 8);
  header[15] = static_cast<uint8_t>(h.seq);
  for (int i = 0; i < 8; ++i) header[16 + i] = static_cast<uint8_t>(h.timestamp >> (8 * i));
  const uint32_t tail = h.tailOverride >= 0 ? static_cast<uint32_t>(h.tailOverride) : fill;
  header[510] = static_cast<uint8_t>(tail >> 8);
  header[511] = static_cast<uint8_t>(tail);
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

struct ChunkOptions {
  uint64_t timestamp = 0;
  bool endOfFrame = true;  // set the end-of-frame bit on the frame's last chunk
};

// Chunk stream of one frame with the given toggle: 16384-byte chunks of 16-byte header
// and payload, the last one shorter.
inline Bytes ChunkFrame(const Bytes& frame, uint8_t toggle, ChunkOptions o = {}) {
  constexpr uint32_t kPayload = 0x4000 - 16;
  Bytes out;
  for (size_t off = 0; off < frame.size() || off == 0; off += kPayload) {
    const size_t n = std::min<size_t>(kPayload, frame.size() - off);
    const bool last = off + n >= frame.size();
    uint8_t header[16] = {0x0C, static_cast<uint8_t>(toggle | (last && o.endOfFrame ? 2 : 0))};
    std::memcpy(header + 8, &o.timestamp, 8);
    out.insert(out.end(), header, header + 16);
    out.insert(out.end(), frame.begin() + off, frame.begin() + off + n);
    if (last) break;
  }
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A camera with a configuration and a ring of its own; nothing is opened.
class AssemblyCamera {
 public:
  AssemblyCamera(format_mode fmt, uint32_t w, uint32_t h, uint8_t pb, uint32_t align = 512) {
    cam.emImageFmtMode = fmt;
    cam.u32Width = w;
    cam.u32Height = h;
    cam.u8PixelBytes = pb;
    cam.u8PixelBits = static_cast<uint8_t>(pb * 8);
    cam.u32CameraType = 0x1234;
    cam.u16Vid = 0x55;
    cam.u32I2cAddr = 0x20;
    cam.usbType = 2;
    cam.packetSize = 512;
    cam.bufAlign = align;
    ExpectedFrameSize(static_cast<uint32_t>(fmt), w, h, pb, &cam.expectedFrameSize);
    const uint32_t bytes = FrameBufferBytes(cam.expectedFrameSize, align);
    for (uint32_t i = 0; i < kRingSlots; ++i) {
      buffers[i].assign(bytes, 0xCD);
      cam.ringSlots[i].pu8FrameBuf = buffers[i].data();
      cam.frameBufCapacity[i] = bytes;
    }
  }
  ~AssemblyCamera() {
    for (auto& slot : cam.ringSlots) slot.pu8FrameBuf = nullptr;  // the buffers are ours
  }

  Uint32 Packet(const Bytes& transfer, uint8_t* done = nullptr) {
    uint8_t d = 0;
    const Uint32 r = cam.assemblePacketStream(transfer.data(), static_cast<int32_t>(transfer.size()),
                                              cam.frameBytes, d);
    if (done) *done = d;
    return r;
  }
  Uint32 Chunk(const Bytes& transfer, uint8_t* done = nullptr) {
    uint8_t d = 0;
    const Uint32 r = cam.assembleChunkStream(transfer.data(), static_cast<int32_t>(transfer.size()),
                                             cam.frameBytes, d);
    if (done) *done = d;
    return r;
  }
  uint32_t Waiting() const {
    const uint32_t w = cam.writeIndex, r = cam.readIndex;
    return (w + kRingSlots - r) % kRingSlots;
  }
  // The oldest waiting frame's bytes (u32Size of them); releases it.
  Bytes Take() {
    FrameData& f = cam.ringSlots[cam.readIndex];
    last = f;
    Bytes b(f.pu8FrameBuf, f.pu8FrameBuf + f.stFrameCfg.u32Size);
    cam.readIndex = (cam.readIndex + 1) % kRingSlots;
    return b;
  }

  ZuVuvEvororUvu cam;
  std::vector<uint8_t> buffers[kRingSlots];
  FrameData last{};
};

// Splits bytes into transfers of at most n bytes.
inline std::vector<Bytes> Split(const Bytes& stream, size_t n) {
  std::vector<Bytes> out;
  for (size_t off = 0; off < stream.size(); off += n) {
    out.emplace_back(stream.begin() + off, stream.begin() + std::min(stream.size(), off + n));
  }
  return out;
}

}  // namespace quorvix::testing
