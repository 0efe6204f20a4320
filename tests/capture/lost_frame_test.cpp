// A frame that loses bytes to a reconfiguration is never handed out, even when the bytes
// that follow the loss add up to the new expected size; the next frame arrives intact.
#include <gtest/gtest.h>

#include "camera/capture_slots.h"
#include "tests/capture/stream_builder.h"

namespace quorvix::testing {
namespace {

constexpr uint32_t kPayload = 0x4000 - 16;

enum class Loss {
  kBytesHeld,  // the reconfiguration finds part of the frame assembled
  kDropped,    // a transfer with the frame's start arrives during the reconfiguration
};

struct Stream {
  const char* name;
  uint8_t boardUsbType;
  uint32_t width, height;        // the configuration before
  uint32_t newWidth, newHeight;  // after: the size of the lost frame's rest
  Bytes lost, next;              // the lost frame's stream (its first transfer is the part lost)
  size_t head;                   // bytes of that first transfer
};

Uint32 Assemble(AssemblyCamera& a, const Bytes& transfer) {
  uint8_t done = 0;
  return AssembleTransfer(a.cam, transfer.data(), static_cast<int32_t>(transfer.size()), done);
}

// The lost frame's stream, then the next frame's: only the next frame comes out.
void LoseTheStartThenAssemble(const Stream& s, Loss loss) {
  AssemblyCamera a(FORMAT_MODE_RAW, s.width, s.height, 1);
  a.cam.boardUsbType = s.boardUsbType;
  const Bytes head(s.lost.begin(), s.lost.begin() + s.head);
  const Bytes rest(s.lost.begin() + s.head, s.lost.end());

  if (loss == Loss::kBytesHeld) {
    EXPECT_EQ(Assemble(a, head), 0u);
    EXPECT_NE(a.cam.frameBytes, 0u);  // part of the frame is assembled
  }
  a.cam.reconfiguring = 1;
  if (loss == Loss::kDropped) {
    EXPECT_EQ(Assemble(a, head), 0u);
  }
  a.cam.u32Width = s.newWidth;
  a.cam.u32Height = s.newHeight;
  ASSERT_EQ(a.cam.allocFrameRing(), USB_CAMERA_NO_ERROR);  // keeps the larger buffers
  a.cam.reconfiguring = 0;

  EXPECT_EQ(Assemble(a, rest), USB_CAMERA_DATA_LEN_ERROR);
  EXPECT_EQ(a.Waiting(), 0u);
  EXPECT_EQ(Assemble(a, s.next), 1u);
  ASSERT_EQ(a.Waiting(), 1u);
  EXPECT_EQ(a.Take(), PatternFrame(s.newWidth * s.newHeight, 1));
}

TEST(LostFrame, RestOfAFrameCutByAReconfigurationIsNotHandedOut) {
  // Packet stream: 4 data packets, the first lost; the other 3 are 1536 bytes, 48 x 32.
  // Chunk stream: 3 chunks, the first lost; the other 2 are 2 x 16368 bytes, 32 x 1023.
  const Stream streams[] = {
      {"packet", 2, 64, 32, 48, 32, PacketFrame(PatternFrame(2048, 0), {.seq = 0}),
       PacketFrame(PatternFrame(1536, 1), {.seq = 1}), 512},
      {"chunk", 3, 96, 1023, 32, 1023, ChunkFrame(PatternFrame(3 * kPayload, 0), 1),
       ChunkFrame(PatternFrame(2 * kPayload, 1), 0), 0x4000},
  };
  for (const Stream& s : streams) {
    for (const Loss loss : {Loss::kBytesHeld, Loss::kDropped}) {
      SCOPED_TRACE(::testing::Message() << s.name << (loss == Loss::kDropped ? " dropped" : " held"));
      LoseTheStartThenAssemble(s, loss);
    }
  }
}

}  // namespace
}  // namespace quorvix::testing
