// Transfers of a board's image stream written from a fuzzer's choices. Each chunk, each
// run of data packets and each header packet is driven by one fixed-size record of the
// input: its bits say where it departs from what a sound board sends next (header fields,
// lengths, cuts, JPEG markers), and the frame bytes themselves come from a fixed pattern.
// So a few input bytes describe transfers of many chunks or packets, and a mutation of one
// record leaves the others, and the rest of the stream, as they were.
#pragma once
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

namespace quorvix::fuzz {

struct StreamShape {
  uint32_t frameSize = 0;       // bytes of a well-formed frame of the configuration
  bool jpeg = false;            // frames open and close with JPEG markers
  uint32_t transferLength = 0;  // bytes of one transfer of the capture
};

// One unit of the stream.
struct Record {
  uint8_t op = 0;       // departures from the sound stream, bit by bit
  uint8_t frame = 0;    // for the unit that opens a frame: its size rule and markers
  uint16_t length = 0;  // a length the op asks for
  uint16_t start = 0;   // start marker offset; sequence number; raw bytes
  uint16_t end = 0;     // end marker distance; tail; raw bytes
  uint32_t size = 0;    // frame size the frame byte asks for
};

class StreamWriter {
 public:
  StreamWriter(FuzzedDataProvider& in, const StreamShape& shape) : in_(in), shape_(shape) {}

  // Writes the next transfer into out; false once the input or the byte budget is used up.
  bool NextChunkTransfer(std::vector<uint8_t>& out);
  bool NextPacketTransfer(std::vector<uint8_t>& out);

 private:
  struct Marker {
    uint32_t offset;  // within the frame
    uint8_t second;   // the byte after 0xFF
  };

  bool More() const;
  Record Next();
  // Opens the next frame as the record says: its size and, for JPEG, its markers.
  void StartFrame(const Record& r);
  // Frame bytes [offset, offset + n) as sent (pattern with the frame's markers) to dst.
  void FrameBytes(uint32_t offset, uint8_t* dst, uint32_t n) const;
  uint32_t Remaining() const { return size_ > offset_ ? size_ - offset_ : 0; }

  FuzzedDataProvider& in_;
  const StreamShape shape_;
  uint64_t written_ = 0;  // bytes of all transfers so far
  uint32_t transfers_ = 0;

  bool inFrame_ = false;
  uint32_t size_ = 0;
  uint32_t offset_ = 0;
  std::vector<Marker> markers_;
  uint64_t frameNumber_ = 0;
  uint8_t toggle_ = 0;     // chunk stream
  uint32_t chunkIndex_ = 0;
  uint16_t sequence_ = 0;  // packet stream
};

}  // namespace quorvix::fuzz
