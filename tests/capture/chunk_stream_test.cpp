// Frame assembly from the chunk stream, on a camera whose ring the test owns.
#include <gtest/gtest.h>

#include "tests/capture/stream_builder.h"

namespace quorvix::testing {
namespace {

constexpr uint32_t kPayload = 0x4000 - 16;

TEST(ChunkStream, FramesAcrossTransfersArriveByteExactWithDeviceTimestamps) {
  AssemblyCamera a(FORMAT_MODE_RAW, 200, 100, 2);  // 40000 bytes: three chunks per frame
  const Bytes f0 = PatternFrame(40000, 0), f1 = PatternFrame(40000, 1);
  // A frame's short last chunk ends its transfer; the others carry two chunks.
  uint32_t total = 0;
  for (const Bytes& t : Split(ChunkFrame(f0, 1, {.timestamp = 111}), 0x4000 * 2)) total += a.Chunk(t);
  for (const Bytes& t : Split(ChunkFrame(f1, 0, {.timestamp = 222}), 0x4000 * 2)) total += a.Chunk(t);
  EXPECT_EQ(total, 2u);
  ASSERT_EQ(a.Waiting(), 2u);
  EXPECT_EQ(a.Take(), f0);
  EXPECT_EQ(a.last.u64Time, 111u);
  EXPECT_EQ(a.Take(), f1);
  EXPECT_EQ(a.last.u64Time, 222u);
  EXPECT_EQ(a.last.stFrameCfg.u8PixelBytes, 2);
  EXPECT_EQ(a.cam.lastFrameToggle, 0);
}

TEST(ChunkStream, FrameCutShortByANewToggle) {
  AssemblyCamera a(FORMAT_MODE_RAW, 200, 100, 2);
  const Bytes f0 = PatternFrame(40000, 0), f1 = PatternFrame(40000, 1);
  const Bytes partial = ChunkFrame(f0, 1, {.endOfFrame = false});
  const Bytes t = Concat({Bytes(partial.begin(), partial.begin() + 0x4000), ChunkFrame(f1, 0)});
  EXPECT_EQ(a.Chunk(t), USB_CAMERA_DATA_LEN_ERROR);
  ASSERT_EQ(a.Waiting(), 1u);
  EXPECT_EQ(a.Take(), f1);

  a.cam.forceRead = 1;  // now the cut-short frame is handed out as stored
  const Bytes t2 = Concat({Bytes(partial.begin(), partial.begin() + 0x4000), ChunkFrame(f1, 0)});
  a.cam.lastFrameToggle = 0;
  EXPECT_EQ(a.Chunk(t2), USB_CAMERA_DATA_LEN_ERROR);
  ASSERT_EQ(a.Waiting(), 2u);
  EXPECT_EQ(a.Take(), Bytes(f0.begin(), f0.begin() + kPayload));
  EXPECT_EQ(a.Take(), f1);
}

TEST(ChunkStream, WrongSizeAndOverflowingChunk) {
  AssemblyCamera a(FORMAT_MODE_RAW, 100, 100, 1);  // 10000 bytes: one chunk
  EXPECT_EQ(a.Chunk(ChunkFrame(PatternFrame(9000, 0), 1)), USB_CAMERA_DATA_LEN_ERROR);
  EXPECT_EQ(a.Waiting(), 0u);
  EXPECT_EQ(a.cam.frameBytes, 0u);
  // An end-of-frame chunk that would overflow is not stored; the frame as stored so far
  // is judged: 10000 bytes of the first chunk pass.
  const Bytes f = PatternFrame(10000, 1);
  Bytes t = ChunkFrame(f, 0, {.endOfFrame = false});
  Bytes extra = ChunkFrame(PatternFrame(100, 2), 0);
  t.insert(t.end(), extra.begin(), extra.end());
  // First chunk is shorter than 16384, so put each chunk in its own transfer.
  EXPECT_EQ(a.Chunk(Bytes(t.begin(), t.begin() + 10016)), 0u);
  EXPECT_EQ(a.Chunk(Bytes(t.begin() + 10016, t.end())), USB_CAMERA_DATA_LEN_ERROR);
  ASSERT_EQ(a.Waiting(), 1u);
  EXPECT_EQ(a.Take(), f);
}

TEST(ChunkStream, BadMagicStopsTheTransfer) {
  AssemblyCamera a(FORMAT_MODE_RAW, 100, 100, 1);
  Bytes t = ChunkFrame(PatternFrame(10000, 0), 1);
  t[0] = 0x0D;
  EXPECT_EQ(a.Chunk(t), 0u);
  EXPECT_EQ(a.cam.frameBytes, 0u);
  EXPECT_EQ(a.Chunk(Bytes(16, 0x0C)), 0u);  // 16 bytes or less: not examined
}

TEST(ChunkStream, JpegMarkers) {
  AssemblyCamera a(FORMAT_MODE_JPG, 100, 100, 1);  // expected 20000
  // Start marker at payload position 5: the five bytes before it are skipped; the end
  // marker ends the frame although padding follows it.
  Bytes frame = JpegFrame(3000, 5);
  frame.insert(frame.end(), 40, 0x00);
  EXPECT_EQ(a.Chunk(ChunkFrame(frame, 1)), 1u);
  ASSERT_EQ(a.Waiting(), 1u);
  EXPECT_EQ(a.Take(), Bytes(frame.begin() + 5, frame.begin() + 3000));

  // No start marker in the first 256 payload bytes: the rest of the transfer is ignored.
  Bytes late = JpegFrame(3000, 300);
  const Bytes t = Concat({ChunkFrame(late, 0)});
  EXPECT_EQ(a.Chunk(t), USB_CAMERA_DATA_LACK_ERROR);
  EXPECT_EQ(a.Waiting(), 0u);

  // No end marker in the last 1025 bytes: the frame stays in progress.
  Bytes noEnd = JpegFrame(3000, 0, false);
  EXPECT_EQ(a.Chunk(ChunkFrame(noEnd, 1)), USB_CAMERA_DATA_LACK_ERROR);
  EXPECT_EQ(a.cam.frameBytes, 3000u);

  // Frames below 1026 bytes are not searched for the end marker.
  a.cam.frameBytes = 0;
  Bytes small = JpegFrame(500, 0, false);
  EXPECT_EQ(a.Chunk(ChunkFrame(small, 0)), 1u);
  EXPECT_EQ(a.Take().size(), 500u);
}

// The bytes skipped before a start marker belong to the chunk that opened the frame: a
// short chunk after the frame's end, with the same toggle, is stored whole (it once had
// the old skip subtracted from its shorter length, a 4 GiB copy).
TEST(ChunkStream, ShortChunkAfterAJpegFrameWithTheSameToggle) {
  AssemblyCamera a(FORMAT_MODE_JPG, 100, 100, 1);
  const Bytes frame = JpegFrame(kPayload, 5);  // one full chunk, so more chunks can follow
  const Bytes stray = {0x01, 0x02, 0x03};
  EXPECT_EQ(a.Chunk(Concat({ChunkFrame(frame, 1), ChunkFrame(stray, 1, {.endOfFrame = false})})), 1u);
  ASSERT_EQ(a.Waiting(), 1u);
  EXPECT_EQ(a.Take(), Bytes(frame.begin() + 5, frame.end()));
  EXPECT_EQ(a.cam.frameBytes, stray.size());

  // The next frame drops the stray bytes as a cut-short frame and arrives intact.
  const Bytes next = JpegFrame(3000, 2);
  EXPECT_EQ(a.Chunk(ChunkFrame(next, 0)), USB_CAMERA_DATA_LEN_ERROR);
  ASSERT_EQ(a.Waiting(), 1u);
  EXPECT_EQ(a.Take(), Bytes(next.begin() + 2, next.end()));
}

TEST(ChunkStream, FullRingReusesTheWriteSlot) {
  AssemblyCamera a(FORMAT_MODE_RAW, 10, 10, 1);
  for (uint32_t n = 0; n < 7; ++n) EXPECT_EQ(a.Chunk(ChunkFrame(PatternFrame(100, n), (n + 1) & 1)), 1u);
  ASSERT_EQ(a.Waiting(), 5u);
  for (uint32_t n = 0; n < 5; ++n) EXPECT_EQ(a.Take(), PatternFrame(100, n));
}

}  // namespace
}  // namespace quorvix::testing
