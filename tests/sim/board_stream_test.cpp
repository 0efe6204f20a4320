// The image streams of the virtual boards, parsed by the host's rules and compared byte
// for byte with the frames the board says it sent.
#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>

#include "camera/board_ids.h"
#include "tests/sim/board_test_support.h"

namespace quorvix::sim::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Every kind except kUsb2 is set to SuperSpeed; any kind that is neither kUsb2 nor kUsb3 gets the
// packet-board product ID.
BoardProperties Board(BoardKind kind, uint32_t format, uint32_t w, uint32_t h, uint8_t pb) {
  BoardProperties p;
  p.kind = kind;
  p.superSpeed = kind != BoardKind::kUsb2;
  p.vendorId = boardVendorId;
  p.productId = kind == BoardKind::kUsb2   ? usb2BoardProductId
                : kind == BoardKind::kUsb3 ? usb3BoardProductId
                                           : usb3PacketBoardProductId;
  p.format = format;
  p.width = w;
  p.height = h;
  p.pixelBytes = pb;
  return p;
}

// Fills transfers of `capacity` bytes until `frames` frames are parsed (or a transfer
// comes back empty).
template <typename Parser>
void Capture(VirtualBoard& board, Parser& parser, uint32_t capacity, size_t frames) {
  // The guard bounds the loop at 100000 transfers. A failed ASSERT_TRUE leaves only Capture, so
  // the caller still gets the frames parsed so far. An empty fill means the board has nothing to
  // send yet: it is stopped, paced or waiting for a trigger.
  Bytes transfer(capacity);
  for (int guard = 0; guard < 100000 && parser.frames.size() < frames; ++guard) {
    const auto filled = board.FillTransfer(transfer.data(), capacity);
    ASSERT_TRUE(filled.ok);
    if (filled.bytes == 0) return;
    parser.Transfer(transfer.data(), filled.bytes);
  }
}

// The board's own stream format picks the parser. maxPending is only reported for the packet
// stream and stays untouched for chunk boards.
std::vector<ParsedFrame> CaptureFrames(VirtualBoard& board, uint32_t capacity, size_t frames,
                                       size_t* maxPending = nullptr) {
  if (board.properties().Stream() == StreamFormat::kChunk) {
    ChunkParser parser;
    Capture(board, parser, capacity, frames);
    EXPECT_EQ(parser.badHeaders, 0);
    return parser.frames;
  }
  PacketParser parser;
  Capture(board, parser, capacity, frames);
  if (maxPending) *maxPending = parser.maxPendingAtTransferEnd;
  return parser.frames;
}

// Decodes a JPEG file; false when libjpeg refuses it.
bool DecodesAs(const Bytes& jpeg, uint32_t width, uint32_t height) {
  // The replaced error_exit turns any libjpeg error into an exception caught below, which leaves
  // ok false; jpeg_destroy_decompress runs on both paths.
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  errors.error_exit = [](j_common_ptr) { throw std::runtime_error("bad JPEG"); };
  bool ok = false;
  try {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    Bytes row(info.output_width * info.output_components);
    while (info.output_scanline < info.output_height) {
      JSAMPROW p = row.data();
      jpeg_read_scanlines(&info, &p, 1);
    }
    jpeg_finish_decompress(&info);
    // A progressive JPEG counts as a refusal even when it decodes at the right size.
    ok = info.output_width == width && info.output_height == height &&
         info.progressive_mode == FALSE;
  } catch (const std::exception&) {
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

// name becomes the test-name suffix; transfer is the capacity of each FillTransfer call.
struct StreamCase {
  const char* name;
  BoardKind kind;
  uint32_t format, width, height;
  uint8_t pixelBytes;
  uint32_t transfer;
};

class BoardStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(BoardStream, FramesArriveWholeAndAsExpected) {
  const StreamCase& c = GetParam();
  VirtualBoard board(Board(c.kind, c.format, c.width, c.height, c.pixelBytes));
  // Before 0xA1 the first fill returns 0 bytes, so Capture returns at once with no frames.
  EXPECT_TRUE(CaptureFrames(board, c.transfer, 1).empty()) << "no data before the stream starts";
  ASSERT_EQ(VendorOut(board, 0xA1, 0, 0), 0);
  size_t maxPending = 0;
  const std::vector<ParsedFrame> frames = CaptureFrames(board, c.transfer, 12, &maxPending);
  ASSERT_GE(frames.size(), 12u);  // small frames share transfers: there may be more
  // Only the kUsb3 kind is parsed as chunks here; kUsb3Packet goes through the packet parser like
  // kUsb2.
  const bool chunk = c.kind == BoardKind::kUsb3;
  for (size_t n = 0; n < frames.size(); ++n) {
    const Bytes expected = board.ExpectedFrame(n);
    ASSERT_EQ(frames[n].bytes, expected) << "frame " << n;
    if (chunk) {
      EXPECT_TRUE(frames[n].ended);
      // ChunkParser starts with toggle 0, so a first frame needs toggle 1 to open at all.
      EXPECT_EQ(frames[n].toggle, (n + 1) & 1);  // flips at every frame, first frame 1
    } else {
      EXPECT_TRUE(frames[n].valid);
      EXPECT_EQ(frames[n].sequence, n);
      // No transfer may end with more bytes pending than one whole frame.
      EXPECT_LE(maxPending, expected.size()) << "transfer ended inside padding";
    }
    // Format 3 frames must open with the JPEG SOI marker FF D8 and close with EOI FF D9; only the
    // first two are fully decoded.
    if (c.format == 3) {
      ASSERT_GE(expected.size(), 4u);
      EXPECT_EQ(expected[0], 0xFF);
      EXPECT_EQ(expected[1], 0xD8);
      EXPECT_EQ(expected[expected.size() - 2], 0xFF);
      EXPECT_EQ(expected.back(), 0xD9);
      if (n < 2) {
        EXPECT_TRUE(DecodesAs(expected, c.width, c.height));
      }
    } else {
      // Other formats start with the frame number as a little-endian 64-bit stamp, which is why
      // the comparison below skips 8 bytes.
      EXPECT_EQ(Le64(expected.data()), n) << "frame number stamp";
    }
  }
  // The pattern moves: successive frames differ beyond their stamps.
  EXPECT_FALSE(std::equal(frames[0].bytes.begin() + 8, frames[0].bytes.end(),
                          frames[1].bytes.begin() + 8, frames[1].bytes.end()));
  // Capture stops as soon as enough frames are parsed, so the board must not count a frame beyond
  // those the parser closed.
  EXPECT_EQ(board.Status().framesSent, frames.size());
}

// Sizes are chosen against the transfer: Usb2Raw16 frames are 640 × 480 × 2 = 614400 bytes and
// span two 524288-byte transfers; the tiny 100 × 3 frames are 300 bytes, several to one 8192-byte
// transfer; 1536 bytes hold exactly three 512-byte packets.
INSTANTIATE_TEST_SUITE_P(
    Formats, BoardStream,
    ::testing::Values(
        StreamCase{"Usb2Raw16", BoardKind::kUsb2, 0, 640, 480, 2, 524288},
        StreamCase{"Usb2TinyFramesShareTransfers", BoardKind::kUsb2, 0, 100, 3, 1, 8192},
        StreamCase{"Usb2YuvOddSizeSmallTransfers", BoardKind::kUsb2, 2, 333, 17, 1, 4096},
        StreamCase{"Usb2Jpeg", BoardKind::kUsb2, 3, 320, 240, 1, 8192},
        StreamCase{"PacketUsb3MonoDouble", BoardKind::kUsb3Packet, 6, 64, 48, 2, 524288},
        StreamCase{"PacketUsb3Format7", BoardKind::kUsb3Packet, 7, 30, 20, 1, 1536},
        StreamCase{"ChunkRaw16", BoardKind::kUsb3, 0, 640, 480, 2, 524288},
        StreamCase{"ChunkRgbFillsWholeChunks", BoardKind::kUsb3, 1, 4092, 2, 1, 524288},
        StreamCase{"ChunkRawDoubleTransfersBelowChunk", BoardKind::kUsb3, 5, 50, 40, 1, 4096},
        StreamCase{"ChunkJpeg", BoardKind::kUsb3, 3, 320, 240, 2, 8192},
        StreamCase{"ChunkFormat7", BoardKind::kUsb3, 7, 10, 10, 1, 8192}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(BoardStreamFaults, PacketStreamHeaderSequenceAndSizeFaults) {
  // 64 × 16 × 2 = 2048 bytes, four 512-byte packets per frame.
  VirtualBoard board(Board(BoardKind::kUsb2, 0, 64, 16, 2));  // 2048-byte frames
  board.AddFrameFault(1, 1, 0);    // header invalid
  board.AddFrameFault(2, 2, 0);    // sequence skipped
  board.AddFrameFault(3, 3, 100);  // 100 bytes short
  board.AddFrameFault(4, 4, 700);  // 700 bytes long
  // The fault kind 99 is rejected, so frame 5 arrives untouched.
  EXPECT_FALSE(board.AddFrameFault(5, 99, 0));
  VendorOut(board, 0xA1, 0, 0);
  const std::vector<ParsedFrame> f = CaptureFrames(board, 524288, 6);
  ASSERT_GE(f.size(), 6u);
  EXPECT_TRUE(f[0].valid);
  EXPECT_FALSE(f[1].valid);
  // The invalid frame takes no sequence number (its header repeats 1); the skip leaves
  // 1 out before frame 2.
  const uint16_t sequences[] = {0, 1, 2, 3, 4, 5};
  for (size_t n = 0; n < 6; ++n) EXPECT_EQ(f[n].sequence, sequences[n]) << n;
  // The size faults change the frame the board sends, and ExpectedFrame reports the changed bytes,
  // as the loop below checks.
  EXPECT_EQ(f[3].bytes.size(), 2048u - 100);
  EXPECT_EQ(f[4].bytes.size(), 2048u + 700);
  for (size_t n = 0; n < f.size(); ++n) EXPECT_EQ(f[n].bytes, board.ExpectedFrame(n)) << n;
}

TEST(BoardStreamFaults, ChunkStreamToggleFlipAndShortFrame) {
  // With 16 header bytes per 16384-byte chunk, 65536 / 16368 is just over 4, so a fifth chunk
  // carries the last 64 bytes.
  VirtualBoard board(Board(BoardKind::kUsb3, 0, 256, 256, 1));  // 65536 bytes: 5 chunks
  board.AddFrameFault(1, 6, 0);
  // 65536 − 65000 leaves a 536-byte frame that fits one chunk.
  board.AddFrameFault(2, 3, 65000);
  VendorOut(board, 0xA1, 0, 0);
  const std::vector<ParsedFrame> f = CaptureFrames(board, 524288, 5);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].bytes, board.ExpectedFrame(0));
  // Frame 1 is cut in two by the toggle flipping halfway.
  EXPECT_FALSE(f[1].ended);
  EXPECT_TRUE(f[2].ended);
  EXPECT_EQ(f[1].bytes.size() + f[2].bytes.size(), 65536u);
  // The flip comes no earlier than after one full chunk payload of 16368 bytes.
  EXPECT_GE(f[1].bytes.size(), 16368u);
  // The split frame 1 fills parsed entries 1 and 2, so board frame 2 is parsed entry 3.
  EXPECT_EQ(f[3].bytes, board.ExpectedFrame(2));
  EXPECT_EQ(f[3].bytes.size(), 536u);
  EXPECT_EQ(f[4].bytes, board.ExpectedFrame(3));
  // Consecutive frames must still alternate the toggle after the fault.
  EXPECT_NE(f[3].toggle, f[4].toggle);
}

TEST(BoardStreamFaults, JpegWithoutEndMarker) {
  VirtualBoard board(Board(BoardKind::kUsb3, 3, 160, 120, 1));
  // Fault kind 5 on frame 0 drops the end marker. A second, fault-free board supplies the whole
  // frame to compare against, since both boards draw the same frames.
  board.AddFrameFault(0, 5, 0);
  const Bytes whole = VirtualBoard(Board(BoardKind::kUsb3, 3, 160, 120, 1)).ExpectedFrame(0);
  VendorOut(board, 0xA1, 0, 0);
  const std::vector<ParsedFrame> f = CaptureFrames(board, 8192, 2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].bytes, Bytes(whole.begin(), whole.end() - 2));
  // The fault touches frame 0 alone; frame 1 ends with its EOI byte again.
  EXPECT_EQ(f[1].bytes.back(), 0xD9);
}

// Stream control: 0xA2 drops the rest of a frame in progress; the host's close (register 1
// = 0x0F) starts the numbering over; register 8 = 0x00 streams without 0xA1; 0xA9 drops
// the frame in progress.
TEST(BoardStreamControl, StartStopResetAndShot) {
  // 64 × 64 × 2 = 8192-byte frames, so one 4096-byte transfer holds half of frame 0.
  VirtualBoard board(Board(BoardKind::kUsb2, 0, 64, 64, 2));  // 8192-byte frames
  Bytes transfer(4096);
  VendorOut(board, 0xA1, 0, 0);
  ASSERT_EQ(board.FillTransfer(transfer.data(), 4096).bytes, 4096u);  // half of frame 0
  VendorOut(board, 0xA2, 0, 0);
  EXPECT_EQ(board.FillTransfer(transfer.data(), 4096).bytes, 0u);
  VendorOut(board, 0xA1, 0, 0);
  PacketParser parser;
  Capture(board, parser, 65536, 1);
  ASSERT_GE(parser.frames.size(), 1u);
  // The half-sent frame 0 is gone: the first parsed frame is board frame 1, and it carries
  // sequence 0.
  EXPECT_EQ(parser.frames[0].bytes, board.ExpectedFrame(1));
  EXPECT_EQ(parser.frames[0].sequence, 0);

  WriteLogic(board, 1, 0x0F);
  EXPECT_FALSE(board.Status().streaming);
  WriteLogic(board, 8, 0x00);
  // With register 8 at 0x00 the stream runs without 0xA1, so a full transfer comes back right
  // away.
  ASSERT_EQ(board.FillTransfer(transfer.data(), 4096).bytes, 4096u);
  VendorOut(board, 0xA9, 0, 0);
  PacketParser after;
  Capture(board, after, 65536, 1);
  ASSERT_GE(after.frames.size(), 1u);
  EXPECT_EQ(after.frames[0].bytes, board.ExpectedFrame(1));  // frame 0 was dropped
  EXPECT_EQ(after.frames[0].sequence, 0);
}

TEST(BoardStreamControl, ExternalTriggerSendsOneFramePerTriggerAndReportsFrameReady) {
  VirtualBoard board(Board(BoardKind::kUsb2, 0, 32, 32, 1));
  // Reads logic register 9 through the I2C read at address 0x46.
  auto frameReady = [&] { return VendorIn(board, 0xD6, 0x4600, 0x0900, 2).data.at(0); };
  Bytes transfer(65536);
  // 0x81 then 0x80 puts the board in trigger mode; after 0xA1 nothing flows until a trigger
  // arrives.
  WriteLogic(board, 8, 0x81);
  WriteLogic(board, 8, 0x80);
  VendorOut(board, 0xA1, 0, 0);
  EXPECT_EQ(board.FillTransfer(transfer.data(), 65536).bytes, 0u);
  EXPECT_EQ(frameReady(), 0);

  for (uint8_t v : {0x40, 0x60, 0x40}) WriteLogic(board, 3, v);  // software trigger
  EXPECT_EQ(frameReady(), 1);
  PacketParser parser;
  Capture(board, parser, 65536, 10);
  // Capture asks for 10 frames but gets 1: once the triggered frame is sent, the next fill is
  // empty and Capture returns.
  EXPECT_EQ(parser.frames.size(), 1u);
  EXPECT_EQ(frameReady(), 0);

  board.PullTrigger();
  // Two hardware triggers add exactly two frames, giving 3 in all, numbered on from the
  // software-triggered one.
  board.PullTrigger();
  Capture(board, parser, 65536, 10);
  EXPECT_EQ(parser.frames.size(), 3u);
  for (size_t n = 0; n < parser.frames.size(); ++n)
    EXPECT_EQ(parser.frames[n].bytes, board.ExpectedFrame(n));

  // Triggers are ignored in continuous mode, which streams on its own.
  WriteLogic(board, 8, 0x00);
  Capture(board, parser, 65536, 6);
  EXPECT_GE(parser.frames.size(), 6u);
}

TEST(BoardStreamControl, RawFeedSendsExactTransfersAndOverflowsFail) {
  VirtualBoard board(Board(BoardKind::kUsb2, 0, 64, 64, 2));
  VendorOut(board, 0xA1, 0, 0);
  // Each Feed is sent as one transfer as it stands: 3 bytes, then an empty transfer that still
  // succeeds.
  board.Feed({1, 2, 3});
  board.Feed({});
  board.Feed(Bytes(600, 7));
  Bytes transfer(512, 0);
  auto f = board.FillTransfer(transfer.data(), 512);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(Bytes(transfer.begin(), transfer.begin() + f.bytes), (Bytes{1, 2, 3}));
  f = board.FillTransfer(transfer.data(), 512);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.bytes, 0u);
  f = board.FillTransfer(transfer.data(), 512);
  EXPECT_FALSE(f.ok);
  // 600 bytes overflow a 512-byte transfer: the fill fails with the buffer full and the remainder
  // is dropped, so nothing stays pending.
  EXPECT_EQ(f.bytes, 512u);
  EXPECT_EQ(board.FillTransfer(transfer.data(), 512).bytes, 0u);  // nothing left to send
  EXPECT_EQ(board.Status().rawPending, 0u);
}

TEST(BoardStreamControl, TransfersTooSmallForAPacketOrChunkFail) {
  for (BoardKind kind : {BoardKind::kUsb2, BoardKind::kUsb3}) {
    VirtualBoard board(Board(kind, 0, 64, 64, 1));
    VendorOut(board, 0xA1, 0, 0);
    Bytes transfer(16);
    // 16 bytes cannot hold a 512-byte packet, nor more than a chunk's 16-byte header, so both
    // stream formats fail the fill.
    EXPECT_FALSE(board.FillTransfer(transfer.data(), 16).ok);
  }
}

}  // namespace
}  // namespace quorvix::sim::test
