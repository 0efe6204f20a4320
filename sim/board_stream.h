// The two wire formats of the image stream, written straight into the host's transfer
// buffer.
//
// Packet stream (512-byte packets): a frame's data packets, the last one padded, then
// one header packet with the marker, the valid byte, the sequence number, the device
// timestamp and the tail (valid bytes of the last data packet, 0 when it is full).
// Chunk stream (16384-byte chunks): each chunk opens with a 16-byte header carrying the
// frame toggle, the end-of-frame bit and the device timestamp; a frame's last chunk is
// short unless the payload fills it, and a short chunk ends the transfer.
//
// A transfer is filled as far as the stream has data now. A transfer may end in the
// middle of a frame and may hold several frames; the only early ends are the ones the
// host needs to parse the stream: after a short chunk, and before a padded last data
// packet whose header packet would not fit behind it in the same transfer (the padding
// would otherwise count as frame data at the end of the transfer).
#pragma once
#include <cstdint>

#include "sim/board_frames.h"

namespace quorvix::sim {

inline constexpr uint32_t kPacketSize = 512;
inline constexpr uint32_t kChunkSize = 16384;
inline constexpr uint32_t kChunkHeaderSize = 16;

// Where the stream stands between transfers.
struct StreamCursor {
  bool inFrame = false;
  FramePlan frame;
  uint32_t offset = 0;      // bytes of the frame already sent
  uint16_t sequence = 0;    // packet stream: sequence number of the next header packet
  uint8_t toggle = 0;       // chunk stream: toggle bit now on the wire
  uint32_t chunkIndex = 0;  // chunk stream: chunks of the current frame sent
  bool midFlipDone = false;

  // Forgets the frame in progress; the counters stay.
  void Abandon() { inFrame = false; frame = FramePlan{}; }
};

// The board's side of the writers.
class FrameFeed {
 public:
  virtual ~FrameFeed() = default;
  // The next frame when one is due now, with its timestamp; false when none is.
  virtual bool NextFrame(FramePlan* frame) = 0;
  // The frame's last byte is on the wire.
  virtual void FrameSent(const FramePlan& frame) = 0;
};

struct FillResult {
  uint32_t bytes = 0;
  bool overflow = false;  // the transfer is too small for even one packet or chunk
};

FillResult FillPacketTransfer(uint8_t* dst, uint32_t capacity, StreamCursor& cursor,
                              FrameFeed& feed);
FillResult FillChunkTransfer(uint8_t* dst, uint32_t capacity, StreamCursor& cursor,
                             FrameFeed& feed);

// Writes the header packet that closes `frame` (kPacketSize bytes).
void WritePacketHeader(uint8_t* dst, const FramePlan& frame, uint16_t sequence);

}  // namespace quorvix::sim
