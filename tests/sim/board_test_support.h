// Helpers of the board tests: vendor requests as the host sends them, and reference
// parsers of the two stream formats that cut frames by the host's rules.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/board.h"

namespace quorvix::sim::test {

struct Answer {
  int result = -1;  // bytes answered, 0 for out requests, negative when stalled
  std::vector<uint8_t> data;
};

inline Answer VendorIn(VirtualDevice& board, uint8_t request, uint16_t value, uint16_t index,
                       uint16_t length) {
  Answer a;
  a.data.assign(length, 0xEE);
  a.result = board.ControlRequest({0xC0, request, value, index, length}, a.data.data());
  a.data.resize(a.result > 0 ? a.result : 0);
  return a;
}

inline int VendorOut(VirtualDevice& board, uint8_t request, uint16_t value, uint16_t index,
                     std::vector<uint8_t> data = {}) {
  return board.ControlRequest(
      {0x40, request, value, index, static_cast<uint16_t>(data.size())}, data.data());
}

// The board logic's 8-bit registers as the host writes them.
inline void WriteLogic(VirtualDevice& board, uint8_t reg, uint8_t value) {
  VendorOut(board, 0xD7, 0x4600, static_cast<uint16_t>(reg << 8), {value});
}

struct ParsedFrame {
  std::vector<uint8_t> bytes;
  uint16_t sequence = 0;   // packet stream
  bool valid = true;       // packet stream: header byte 11 is 0
  bool ended = true;       // chunk stream: closed by its end-of-frame bit
  uint64_t timestamp = 0;
  uint8_t toggle = 0;      // chunk stream
};

inline uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Packet stream: 512-byte packets from the start of each transfer; a header packet
// closes the frame, dropping the padding its tail names. Records the bytes pending at
// the end of each transfer, which the host must be able to hold.
class PacketParser {
 public:
  void Transfer(const uint8_t* d, uint32_t n) {
    uint32_t pos = 0;
    for (; n - pos >= 512; pos += 512) {
      const uint8_t* p = d + pos;
      const uint8_t marker[] = {5, 6, 7, 8, 9, 0xAA};
      if (std::memcmp(p + 4, marker, 6) != 0) {
        current_.insert(current_.end(), p, p + 512);
        continue;
      }
      ParsedFrame f;
      const uint32_t tail = p[510] << 8 | p[511];
      if (tail && current_.size() >= 512 - tail) current_.resize(current_.size() - (512 - tail));
      f.bytes.swap(current_);
      f.valid = p[11] == 0;
      f.sequence = static_cast<uint16_t>(p[14] << 8 | p[15]);
      f.timestamp = Le64(p + 16);
      frames.push_back(std::move(f));
      current_.clear();
    }
    current_.insert(current_.end(), d + pos, d + n);
    maxPendingAtTransferEnd = std::max<size_t>(maxPendingAtTransferEnd, current_.size());
  }
  std::vector<ParsedFrame> frames;
  size_t maxPendingAtTransferEnd = 0;

 private:
  std::vector<uint8_t> current_;
};

// Chunk stream: 16384-byte chunks from the start of each transfer; a toggle change starts
// a frame (one still open is recorded as not ended), the end-of-frame bit closes it.
class ChunkParser {
 public:
  void Transfer(const uint8_t* d, uint32_t n) {
    for (uint32_t pos = 0; pos < n && n - pos > 16; pos += 16384) {
      const uint8_t* c = d + pos;
      const uint32_t len = std::min<uint32_t>(16384, n - pos);
      if (c[0] != 0x0C) {
        badHeaders++;
        return;
      }
      const uint8_t toggle = c[1] & 1;
      if (toggle != toggle_) {
        toggle_ = toggle;
        if (open_) {
          current_.ended = false;
          frames.push_back(std::move(current_));
        }
        current_ = ParsedFrame{};
        current_.toggle = toggle;
        current_.timestamp = Le64(c + 8);
        open_ = true;
      }
      current_.bytes.insert(current_.bytes.end(), c + 16, c + len);
      if (c[1] & 2) {
        frames.push_back(std::move(current_));
        current_ = ParsedFrame{};
        open_ = false;
      }
    }
  }
  std::vector<ParsedFrame> frames;
  int badHeaders = 0;

 private:
  ParsedFrame current_;
  uint8_t toggle_ = 0;
  bool open_ = false;
};

}  // namespace quorvix::sim::test
