#include "fuzz/assemblers/stream_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sim/board_stream.h"

namespace quorvix::fuzz {
namespace {

// The wire's sizes, as the virtual boards write them (header-only: the sim is not linked in).
using sim::kChunkHeaderSize;
using sim::kChunkSize;
using sim::kPacketSize;
constexpr size_t kRecordBytes = 12;
// Bounds of one input's stream, so that an execution stays in the milliseconds.
constexpr uint64_t kMaxStreamBytes = 4u << 20;
constexpr uint32_t kMaxTransfers = 256;
constexpr uint32_t kMaxFrameBytes = 2u << 20;
// A JPEG frame's start marker may lie this far into its first chunk, its end marker this
// far before its last byte; the offsets go a little beyond both windows.
constexpr uint32_t kStartMarkerReach = 300;
constexpr uint32_t kEndMarkerReach = 1100;

// Frame bytes before markers: a ramp that never holds 0xFF, so markers lie only where
// the writer puts them.
constexpr uint32_t kPatternBytes = 1u << 16;
const std::array<uint8_t, kPatternBytes>& Pattern() {
  static const auto pattern = [] {
    std::array<uint8_t, kPatternBytes> p{};
    for (uint32_t i = 0; i < kPatternBytes; ++i) p[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) % 255);
    return p;
  }();
  return pattern;
}

void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A length up to max from 16 input bits. Lengths near the ends of the range, where the
// boundaries of windows and buffers lie, come up as often as the rest of the range.
uint32_t Length(uint16_t bits, uint32_t max) {
  const uint32_t v = bits & 0x3FFF;
  switch (bits >> 14) {
    case 0: return std::min(max, v % 33);
    case 1: return std::min(max, v % (kEndMarkerReach + 1));
    case 2: return max - std::min(max, v % 33);
    default: return v % (max + 1);
  }
}

// Overwrites two bytes at a position of the n bytes at dst with raw input.
void Scribble(uint8_t* dst, uint32_t n, uint16_t at, uint16_t bytes) {
  if (n == 0) return;
  dst[at % n] = static_cast<uint8_t>(bytes);
  dst[(at + 1u) % n] = static_cast<uint8_t>(bytes >> 8);
}

}  // namespace

bool StreamWriter::More() const {
  return in_.remaining_bytes() >= kRecordBytes && written_ < kMaxStreamBytes &&
         transfers_ < kMaxTransfers;
}

Record StreamWriter::Next() {
  uint8_t b[kRecordBytes] = {};
  in_.ConsumeData(b, sizeof b);
  Record r;
  r.op = b[0];
  r.frame = b[1];
  r.length = static_cast<uint16_t>(b[2] | b[3] << 8);
  r.start = static_cast<uint16_t>(b[4] | b[5] << 8);
  r.end = static_cast<uint16_t>(b[6] | b[7] << 8);
  r.size = uint32_t{b[8]} | uint32_t{b[9]} << 8 | uint32_t{b[10]} << 16 | uint32_t{b[11]} << 24;
  return r;
}

void StreamWriter::StartFrame(const Record& r) {
  inFrame_ = true;
  offset_ = 0;
  chunkIndex_ = 0;
  markers_.clear();
  ++frameNumber_;

  int64_t size = shape_.frameSize;
  switch (r.frame & 3) {
    case 0:  // well formed; a JPEG frame is any size up to the expected one
      if (shape_.jpeg) size = 2 + r.size % std::max(1u, shape_.frameSize - 1);
      break;
    case 1: size += static_cast<int32_t>(r.size % 2201) - 1100; break;
    case 2:  // about a whole number of chunk payloads or packets
      size = int64_t{(r.size >> 8) % 4} * (r.size & 0x80 ? kPacketSize : kChunkSize - kChunkHeaderSize) +
             static_cast<int32_t>(r.size % 65) - 32;
      break;
    default: size = r.size % kMaxFrameBytes; break;
  }
  size_ = static_cast<uint32_t>(std::clamp<int64_t>(size, 1, kMaxFrameBytes));

  auto place = [&](uint32_t at, uint8_t second) {
    if (size_ >= 2 && at <= size_ - 2) markers_.push_back({at, second});
  };
  if (shape_.jpeg) {
    switch ((r.frame >> 2) & 3) {
      case 0: case 1: place(r.start % (kStartMarkerReach + 1), 0xD8); break;  // after some junk
      case 2: place(0, 0xD8); break;
      default: if (r.start & 1) place(r.start % size_, 0xD8); break;  // anywhere, or none
    }
    const uint32_t last = size_ >= 2 ? size_ - 2 : 0;
    switch ((r.frame >> 4) & 3) {
      case 0: place(last, 0xD9); break;
      case 1: place(last - std::min(last, r.end % (kEndMarkerReach + 1u)), 0xD9); break;
      case 2: break;  // no end marker
      default: place(r.end % size_, 0xD9); break;
    }
  }
  if (r.frame & 0x40) place(r.length % size_, static_cast<uint8_t>(r.length >> 8));  // a stray marker
}

void StreamWriter::FrameBytes(uint32_t offset, uint8_t* dst, uint32_t n) const {
  const auto& pattern = Pattern();
  for (uint32_t done = 0; done < n;) {
    const uint32_t at = (offset + done) % kPatternBytes;
    const uint32_t piece = std::min(n - done, kPatternBytes - at);
    std::memcpy(dst + done, pattern.data() + at, piece);
    done += piece;
  }
  for (const Marker& m : markers_) {
    if (m.offset >= offset && m.offset - offset < n) dst[m.offset - offset] = 0xFF;
    if (m.offset + 1 >= offset && m.offset + 1 - offset < n) dst[m.offset + 1 - offset] = m.second;
  }
}

// Chunk record, op bits: 0x01 payload of `length`; 0x02 end-of-frame bit inverted; 0x04
// toggle flipped (within a frame, or kept where a frame begins); 0x08 magic byte `frame`;
// 0x10 raw bytes `end` at `start`; 0x20 the board sends on after a short chunk (which
// then reads as part of it); 0x80 the transfer ends after this chunk, with 0x40 within it.
bool StreamWriter::NextChunkTransfer(std::vector<uint8_t>& out) {
  if (!More()) return false;
  ++transfers_;
  const uint32_t cap = shape_.transferLength;
  out.clear();
  uint32_t used = 0;
  while (cap - used > kChunkHeaderSize && More()) {
    const Record r = Next();
    if (!inFrame_) StartFrame(r);
    if (chunkIndex_ == 0) toggle_ ^= 1;  // the toggle changes at every frame's first chunk
    const uint32_t room = std::min(kChunkSize, cap - used) - kChunkHeaderSize;
    uint32_t payload = std::min(room, Remaining());
    if (r.op & 0x01) payload = Length(r.length, room);
    bool end = payload >= Remaining();
    if (r.op & 0x02) end = !end;
    if (r.op & 0x04) toggle_ ^= 1;

    out.resize(used + kChunkHeaderSize + payload);
    uint8_t* chunk = out.data() + used;
    std::memset(chunk, 0, kChunkHeaderSize);
    chunk[0] = r.op & 0x08 ? r.frame : 0x0C;
    chunk[1] = static_cast<uint8_t>(toggle_ | (end ? 0x02 : 0));
    PutLe64(chunk + 8, frameNumber_);
    FrameBytes(offset_, chunk + kChunkHeaderSize, payload);
    if (r.op & 0x10) Scribble(chunk, kChunkHeaderSize + payload, r.start, r.end);
    offset_ += payload;
    ++chunkIndex_;
    if (end) inFrame_ = false;
    if ((r.op & 0xC0) == 0xC0) {  // cut: the rest of this chunk never arrives
      used += kChunkHeaderSize + payload - std::min(payload, Length(r.end, payload));
      break;
    }
    used += kChunkHeaderSize + payload;
    // A short chunk ends the transfer, unless the board sends on regardless.
    if (kChunkHeaderSize + payload < kChunkSize && !(r.op & 0x20)) break;
    if (r.op & 0x80) break;
  }
  out.resize(used);  // a cut drops the end of the last chunk
  written_ += used;
  return true;
}

// Packet record, op bits: 0x01 the header packet now, however much of the frame was
// sent; 0x02 `length` packets of data, or the padded last packet without its header
// behind it; 0x04 the header marker broken; 0x08 the frame marked invalid; 0x10 raw
// bytes `end` at `start`; 0x20 sequence number `start`; 0x40 tail `end`; 0x80 the
// transfer ends after this unit, within a packet when the frame byte's top bit is set.
bool StreamWriter::NextPacketTransfer(std::vector<uint8_t>& out) {
  if (!More()) return false;
  ++transfers_;
  const uint32_t cap = shape_.transferLength;
  out.clear();
  uint32_t used = 0;
  while (cap - used >= kPacketSize && More()) {
    const Record r = Next();
    if (!inFrame_) StartFrame(r);
    const uint32_t room = (cap - used) / kPacketSize * kPacketSize;
    const uint32_t remaining = Remaining();
    uint32_t n = kPacketSize;
    if (remaining >= kPacketSize && !(r.op & 0x01)) {  // whole data packets
      n = std::min(remaining - remaining % kPacketSize, room);
      if (r.op & 0x02) n = std::min(room, kPacketSize * std::max(1u, Length(r.length, 64)));
    } else if (remaining > 0 && !(r.op & 0x01) && room < 2 * kPacketSize && used > 0 &&
               !(r.op & 0x02)) {
      break;  // the padded last data packet travels with its header packet when it can
    }
    out.resize(used + n);
    uint8_t* dst = out.data() + used;
    if (remaining >= kPacketSize && !(r.op & 0x01)) {
      FrameBytes(offset_, dst, n);
      offset_ += n;
    } else if (remaining > 0 && !(r.op & 0x01)) {  // the padded last data packet
      FrameBytes(offset_, dst, remaining);
      std::memset(dst + remaining, 0, kPacketSize - remaining);
      offset_ += remaining;
    } else {  // the header packet
      std::memset(dst, 0, kPacketSize);
      for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(size_ >> (24 - 8 * i));
      const uint8_t marker[] = {0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};
      std::memcpy(dst + 4, marker, sizeof marker);
      if (r.op & 0x04) dst[4 + r.length % 6] ^= static_cast<uint8_t>(r.length >> 8) | 1;
      const bool invalid = r.op & 0x08;
      dst[11] = invalid ? std::max<uint8_t>(1, r.frame) : 0;
      const uint16_t seq = r.op & 0x20 ? r.start : sequence_;
      dst[14] = static_cast<uint8_t>(seq >> 8);
      dst[15] = static_cast<uint8_t>(seq);
      PutLe64(dst + 16, frameNumber_);
      const uint16_t tail = r.op & 0x40 ? r.end : size_ % kPacketSize;
      dst[510] = static_cast<uint8_t>(tail >> 8);
      dst[511] = static_cast<uint8_t>(tail);
      if (!invalid) ++sequence_;
      inFrame_ = false;
    }
    if (r.op & 0x10) Scribble(dst, n, r.start, r.end);
    used += n;
    if (r.op & 0x80) {
      if ((r.frame & 0x80) && inFrame_ && cap - used > 0) {  // a transfer aborted within a packet
        const uint32_t part = std::min(cap - used, 1 + r.length % (kPacketSize - 1));
        out.resize(used + part);
        FrameBytes(offset_, out.data() + used, part);
        offset_ += part;
        used += part;
      }
      break;
    }
  }
  written_ += used;
  return true;
}

}  // namespace quorvix::fuzz
