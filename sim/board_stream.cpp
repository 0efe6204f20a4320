/*
 * Writes frames from a FrameFeed into a host transfer in packet or chunk layout, keeping progress
 * in a StreamCursor so the next transfer resumes mid-frame. StartFrame pulls a frame only when
 * none is in progress and resets the per-frame counters. FinishFrame reports the frame to the feed
 * and drops it, while the sequence number and the toggle keep running.
 */
#include "sim/board_stream.h"

#include <algorithm>
#include <cstring>

namespace quorvix::sim {
namespace {

void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool StartFrame(StreamCursor& c, FrameFeed& feed) {
  if (c.inFrame) return true;
  FramePlan next;
  if (!feed.NextFrame(&next)) return false;
  c.frame = std::move(next);
  c.inFrame = true;
  c.offset = 0;
  c.chunkIndex = 0;
  c.midFlipDone = false;
  return true;
}

void FinishFrame(StreamCursor& c, FrameFeed& feed) {
  feed.FrameSent(c.frame);
  c.Abandon();
}

}  // namespace

void WritePacketHeader(uint8_t* dst, const FramePlan& frame, uint16_t sequence) {
  std::memset(dst, 0, kPacketSize);
  // Bytes 0-3 (not read by the host): the frame's byte count, big-endian.
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(frame.size >> (24 - 8 * i));
  const uint8_t marker[] = {0x05, 0x06, 0x07, 0x08, 0x09, 0xAA};
  std::memcpy(dst + 4, marker, sizeof marker);
  dst[11] = frame.faults.headerInvalid ? 1 : 0;
  dst[14] = static_cast<uint8_t>(sequence >> 8);
  dst[15] = static_cast<uint8_t>(sequence & 0xFF);
  PutLe64(dst + 16, frame.timestamp);
  // The tail for a 1300-byte frame is 276, sent big-endian as 0x01, 0x14; a 1024-byte frame gives
  // 0.
  const uint32_t tail = frame.size % kPacketSize;
  dst[510] = static_cast<uint8_t>(tail >> 8);
  dst[511] = static_cast<uint8_t>(tail & 0xFF);
}

FillResult FillPacketTransfer(uint8_t* dst, uint32_t capacity, StreamCursor& c,
                              FrameFeed& feed) {
  const uint32_t usable = capacity - capacity % kPacketSize;
  uint32_t used = 0;
  while (usable - used >= kPacketSize) {
    if (!StartFrame(c, feed)) break;
    const uint32_t room = usable - used;
    const uint32_t remaining = c.frame.size - c.offset;
    if (remaining >= kPacketSize) {
      // Only whole packets are copied here, as many as fit: a 1300-byte frame sends 1024 bytes and
      // leaves 276 for the padded packet.
      const uint32_t take = std::min(remaining - remaining % kPacketSize, room);
      c.frame.CopyOut(c.offset, dst + used, take);
      c.offset += take;
      used += take;
    } else if (remaining > 0) {
      // The padded last data packet travels with its header packet when it can.
      if (room < 2 * kPacketSize && used > 0) break;
      c.frame.CopyOut(c.offset, dst + used, remaining);
      std::memset(dst + used + remaining, 0, kPacketSize - remaining);
      c.offset += remaining;
      used += kPacketSize;
    } else {
      // The skip fault advances the sequence one extra step, and an invalid header leaves the
      // sequence unchanged, so the next header reuses that number.
      if (c.frame.faults.sequenceSkip) ++c.sequence;
      WritePacketHeader(dst + used, c.frame, c.sequence);
      if (!c.frame.faults.headerInvalid) ++c.sequence;
      used += kPacketSize;
      FinishFrame(c, feed);
    }
  }
  FillResult r;
  r.bytes = used;
  // Too small for one packet while data waits: the packet overflows the transfer.
  r.overflow = usable == 0 && StartFrame(c, feed);
  return r;
}

FillResult FillChunkTransfer(uint8_t* dst, uint32_t capacity, StreamCursor& c,
                             FrameFeed& feed) {
  uint32_t used = 0;
  while (capacity - used > kChunkHeaderSize) {
    if (!StartFrame(c, feed)) break;
    if (c.chunkIndex == 0) c.toggle ^= 1;  // the toggle changes at every frame's first chunk
    const uint32_t chunk = std::min(kChunkSize, capacity - used);
    const uint32_t remaining = c.frame.size - c.offset;
    const uint32_t payload = std::min(chunk - kChunkHeaderSize, remaining);
    // Example: a 40000-byte frame is sent as payloads of 16368, 16368 and 7264 bytes at offsets 0,
    // 16368 and 32736. The third offset is the first at or past 20000, so the toggle flips before
    // that chunk.
    if (c.frame.faults.toggleMidFrame && !c.midFlipDone && c.chunkIndex > 0 &&
        c.offset >= c.frame.size / 2) {
      c.toggle ^= 1;
      c.midFlipDone = true;
    }
    const bool endOfFrame = payload == remaining;
    uint8_t* header = dst + used;
    std::memset(header, 0, kChunkHeaderSize);
    header[0] = 0x0C;
    // Bit 0 carries the toggle and bit 1 marks the frame's last chunk; a zero-byte frame gives a
    // single header-only chunk with the end bit set.
    header[1] = static_cast<uint8_t>(c.toggle | (endOfFrame ? 0x02 : 0));
    PutLe64(header + 8, c.frame.timestamp);
    c.frame.CopyOut(c.offset, header + kChunkHeaderSize, payload);
    c.offset += payload;
    ++c.chunkIndex;
    used += kChunkHeaderSize + payload;
    if (endOfFrame) {
      FinishFrame(c, feed);
      if (kChunkHeaderSize + payload < kChunkSize) break;  // a short chunk ends the transfer
    }
  }
  FillResult r;
  r.bytes = used;
  r.overflow = capacity <= kChunkHeaderSize && StartFrame(c, feed);
  return r;
}

}  // namespace quorvix::sim
