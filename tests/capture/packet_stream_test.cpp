// Frame assembly from the packet stream, on a camera whose ring the test owns.
#include <gtest/gtest.h>

#include "tests/capture/stream_builder.h"

namespace quorvix::testing {
namespace {

TEST(PacketStream, FramesAcrossTransfersArriveByteExactWithTheirRecords) {
  AssemblyCamera a(FORMAT_MODE_RAW, 40, 20, 1);  // 800 bytes: one full packet and a tail of 288
  const Bytes f0 = PatternFrame(800, 0), f1 = PatternFrame(800, 1), f2 = PatternFrame(800, 2);
  const Bytes stream = Concat({PacketFrame(f0, {.seq = 0}), PacketFrame(f1, {.seq = 1}),
                               PacketFrame(f2, {.seq = 2})});
  // Transfers of three packets: frames cut at packet boundaries, a header packet first
  // in a transfer.
  uint32_t total = 0;
  for (const Bytes& t : Split(stream, 1536)) {
    const Uint32 r = a.Packet(t);
    ASSERT_LT(r, 0x100u);
    total += r;
  }
  EXPECT_EQ(total, 3u);
  ASSERT_EQ(a.Waiting(), 3u);
  EXPECT_EQ(a.Take(), f0);
  EXPECT_EQ(a.last.stFrameCfg.u32Width, 40u);
  EXPECT_EQ(a.last.stFrameCfg.u32CameraType, 0x1234u);
  EXPECT_EQ(a.last.stFrameCfg.usbType, 2);
  EXPECT_EQ(a.Take(), f1);
  EXPECT_EQ(a.Take(), f2);
  EXPECT_EQ(a.cam.lastFrameSeq, 2);
  EXPECT_EQ(a.cam.frameBytes, 0u);
}

TEST(PacketStream, SeveralSmallFramesInOneTransferAreCounted) {
  AssemblyCamera a(FORMAT_MODE_MON, 16, 16, 2);  // 512 bytes: a full last packet, tail 0
  Bytes t;
  for (uint16_t s = 0; s < 4; ++s) t = Concat({t, PacketFrame(PatternFrame(512, s), {.seq = s})});
  EXPECT_EQ(a.Packet(t), 4u);
  EXPECT_EQ(a.Waiting(), 4u);
}

// The count is the result, and results from 0x100 up are error codes: it stops at 255
// instead of wrapping to a small number (300 frames must not read as 44).
TEST(PacketStream, FrameCountSaturates) {
  AssemblyCamera a(FORMAT_MODE_RAW, 16, 16, 1);
  Bytes t;
  for (uint16_t s = 0; s < 300; ++s) t = Concat({t, PacketFrame(PatternFrame(256, s), {.seq = s})});
  uint8_t done = 0;
  EXPECT_EQ(a.Packet(t, &done), 255u);
  EXPECT_EQ(done, 255);
  EXPECT_EQ(a.cam.lastFrameSeq, 299);
}

TEST(PacketStream, SequenceTestAndItsWrap) {
  struct Case {
    uint16_t last, seq;
    uint32_t triggerMode;
    Uint32 result;
  };
  const Case cases[] = {
      {0xFFFF, 0, 0, 1},     // first header after construction must be 0
      {0xFFFF, 1, 0, USB_CAMERA_FRAME_INDEX_ERROR},
      {0xFFFE, 0xFFFF, 0, 1},
      {0xFFFF, 0, 0, 1},     // 0xFFFF is followed by 0
      {7, 9, 0, USB_CAMERA_FRAME_INDEX_ERROR},
      {7, 7, 0, USB_CAMERA_FRAME_INDEX_ERROR},
      {7, 300, 1, 1},        // external trigger: any number passes
  };
  for (const Case& c : cases) {
    AssemblyCamera a(FORMAT_MODE_RAW, 16, 16, 1);
    a.cam.lastFrameSeq = c.last;
    a.cam.triggerMode = c.triggerMode;
    EXPECT_EQ(a.Packet(PacketFrame(PatternFrame(256, 0), {.seq = c.seq})), c.result)
        << c.last << " -> " << c.seq;
    EXPECT_EQ(a.Waiting(), c.result == 1 ? 1u : 0u);
    EXPECT_EQ(a.cam.lastFrameSeq, c.seq);  // follows the received numbers either way
  }
}

TEST(PacketStream, InvalidHeaderMakesTheFrameVanishSilently) {
  AssemblyCamera a(FORMAT_MODE_RAW, 16, 16, 1);
  a.cam.lastFrameSeq = 4;
  const Bytes t = Concat({PacketFrame(PatternFrame(256, 0), {.seq = 5, .valid = 1}),
                          PacketFrame(PatternFrame(256, 1), {.seq = 5})});
  uint8_t done = 0;
  EXPECT_EQ(a.Packet(t, &done), 1u);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(a.Take(), PatternFrame(256, 1));
}

TEST(PacketStream, WrongSizesRaiseLengthErrorAndStayOutOfTheRing) {
  AssemblyCamera a(FORMAT_MODE_RAW, 16, 16, 1);
  uint8_t done = 0;
  // Short frame, long frame, then a good one: the result is the last error raised.
  const Bytes t = Concat({PacketFrame(PatternFrame(200, 0), {.seq = 0}),
                          PacketFrame(PatternFrame(300, 1), {.seq = 1}),
                          PacketFrame(PatternFrame(256, 2), {.seq = 2})});
  EXPECT_EQ(a.Packet(t, &done), USB_CAMERA_DATA_LEN_ERROR);
  EXPECT_EQ(done, 3);  // wrong-sized frames are counted too
  ASSERT_EQ(a.Waiting(), 1u);
  EXPECT_EQ(a.Take(), PatternFrame(256, 2));
}

TEST(PacketStream, ForceReadHandsOutWrongSizesWithTheBytesStored) {
  AssemblyCamera a(FORMAT_MODE_RAW, 16, 16, 1);
  a.cam.forceRead = 1;
  EXPECT_EQ(a.Packet(PacketFrame(PatternFrame(200, 0), {.seq = 0})), USB_CAMERA_DATA_LEN_ERROR);
  ASSERT_EQ(a.Waiting(), 1u);
  const Bytes got = a.Take();
  ASSERT_GE(got.size(), 200u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 200), PatternFrame(200, 0));
}

TEST(PacketStream, FrameOutgrowingItsSizeWithoutHeader) {
  AssemblyCamera a(FORMAT_MODE_RAW, 16, 16, 1);  // 256 bytes expected
  const Bytes data = PatternFrame(1024, 0);     // two packets, no header
  EXPECT_EQ(a.Packet(data), USB_CAMERA_DATA_LEN_ERROR);
  EXPECT_EQ(a.cam.frameBytes, 0u);
  EXPECT_EQ(a.Waiting(), 0u);
  // The rest of that frame up to its header is no frame, though its 256 bytes fit.
  EXPECT_EQ(a.Packet(PacketFrame(PatternFrame(256, 1), {.seq = 0})), USB_CAMERA_DATA_LEN_ERROR);
  EXPECT_EQ(a.Waiting(), 0u);
  EXPECT_EQ(a.Packet(PacketFrame(PatternFrame(256, 2), {.seq = 1})), 1u);
  ASSERT_EQ(a.Waiting(), 1u);
  EXPECT_EQ(a.Take(), PatternFrame(256, 2));
  a.cam.forceRead = 1;
  EXPECT_EQ(a.Packet(data), USB_CAMERA_DATA_LEN_ERROR);
  ASSERT_EQ(a.Waiting(), 1u);
  EXPECT_EQ(a.Take(), Bytes(data.begin() + 768, data.end()));  // the 256 bytes ending there
}

TEST(PacketStream, TransferShorterThanAPacketIsAppended) {
  AssemblyCamera a(FORMAT_MODE_RAW, 40, 20, 1);
  const Bytes f = PatternFrame(800, 3);
  EXPECT_EQ(a.Packet(Bytes(f.begin(), f.begin() + 100)), 0u);
  EXPECT_EQ(a.cam.frameBytes, 100u);
  EXPECT_EQ(a.Packet(PacketFrame(Bytes(f.begin() + 100, f.end()), {.seq = 0})), 1u);
  EXPECT_EQ(a.Take(), f);
}

TEST(PacketStream, FullRingKeepsTheFiveOldestAndCountsTheRest) {
  AssemblyCamera a(FORMAT_MODE_RAW, 16, 16, 1);
  Bytes t;
  for (uint16_t s = 0; s < 8; ++s) t = Concat({t, PacketFrame(PatternFrame(256, s), {.seq = s})});
  EXPECT_EQ(a.Packet(t), 8u);
  ASSERT_EQ(a.Waiting(), 5u);
  for (uint32_t n = 0; n < 5; ++n) EXPECT_EQ(a.Take(), PatternFrame(256, n));
  EXPECT_EQ(a.Packet(PacketFrame(PatternFrame(256, 8), {.seq = 8})), 1u);
  EXPECT_EQ(a.Take(), PatternFrame(256, 8));
}

TEST(PacketStream, TimestampsHostAtStartDeviceBehindTheGate) {
  struct Case {
    uint16_t fw;
    uint32_t y, m, d;
    bool device;
  };
  const Case cases[] = {{0x0314, 21, 6, 6, true},  {0x03FF, 30, 1, 1, true},
                        {0x0313, 21, 6, 6, false}, {0x0400, 21, 6, 6, false},
                        {0x0314, 21, 6, 5, false}, {0x0314, 0, 0, 0, false}};
  for (const Case& c : cases) {
    AssemblyCamera a(FORMAT_MODE_RAW, 16, 32, 1);
    a.cam.fwVersion = c.fw;
    a.cam.logicDate[0] = c.y, a.cam.logicDate[1] = c.m, a.cam.logicDate[2] = c.d;
    const Bytes s = PacketFrame(PatternFrame(512, 0), {.seq = 0, .timestamp = 0x1122334455667788});
    a.Packet(Bytes(s.begin(), s.begin() + 512));  // starts the frame: host time
    EXPECT_GT(a.cam.ringSlots[0].u64Time, 116444736000000000ull);  // after 1970 as FILETIME
    a.Packet(Bytes(s.begin() + 512, s.end()));
    ASSERT_EQ(a.Waiting(), 1u);
    a.Take();
    EXPECT_EQ(a.last.u64Time, c.device ? 0x1122334455667788ull : 0u) << c.fw << " " << c.d;
  }
}

// The transfer ends with the frame's padded last data packet: those stored bytes exceed
// the expected size until the header's tail removes the padding.
TEST(PacketStream, HeaderFirstInTransferClosesFrameFromEarlierTransfers) {
  AssemblyCamera a(FORMAT_MODE_RAW, 40, 20, 1);
  const Bytes f = PatternFrame(800, 9);
  const Bytes stream = PacketFrame(f, {.seq = 0});
  EXPECT_EQ(a.Packet(Bytes(stream.begin(), stream.begin() + 1024)), 0u);
  EXPECT_EQ(a.cam.frameBytes, 1024u);
  EXPECT_EQ(a.Packet(Bytes(stream.begin() + 1024, stream.end())), 1u);  // s = 1024 - (512 - 288)
  EXPECT_EQ(a.Take(), f);
}

TEST(PacketStream, JpegIsMovedToItsStartMarkerAndNeedsAnEndMarker) {
  AssemblyCamera a(FORMAT_MODE_JPG, 32, 32, 1);
  const Bytes good = JpegFrame(700, 10);
  EXPECT_EQ(a.Packet(PacketFrame(good, {.seq = 0})), 1u);
  ASSERT_EQ(a.Waiting(), 1u);
  const Bytes got = a.Take();
  ASSERT_EQ(got.size(), 700u);  // u32Size keeps the received size
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 690), Bytes(good.begin() + 10, good.end()));

  uint8_t done = 0;
  EXPECT_EQ(a.Packet(PacketFrame(JpegFrame(700, 10, false), {.seq = 1}), &done),
            USB_CAMERA_DATA_LACK_ERROR);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(a.Waiting(), 0u);
  Bytes noStart(600, 0x33);
  EXPECT_EQ(a.Packet(PacketFrame(noStart, {.seq = 2})), USB_CAMERA_DATA_LACK_ERROR);
}

// Bounds the two copies the stream itself does not bound, and sizes no real frame has.
TEST(PacketStream, CopiesNeverLeaveTheSlotBuffer) {
  {  // A JPEG frame larger than its slot buffer: dropped as a wrong size.
    AssemblyCamera a(FORMAT_MODE_JPG, 16, 16, 1);  // expected 512, buffers of 1024
    EXPECT_EQ(a.Packet(PacketFrame(JpegFrame(3000, 0), {.seq = 0})), USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(a.Waiting(), 0u);
    for (const auto& b : a.buffers) EXPECT_EQ(b.size(), 1024u);
    a.cam.forceRead = 1;
    EXPECT_EQ(a.Packet(PacketFrame(JpegFrame(3000, 0), {.seq = 1})), USB_CAMERA_DATA_LEN_ERROR);
    ASSERT_EQ(a.Waiting(), 1u);
    EXPECT_LE(a.Take().size(), 1024u);
  }
  {  // A frame smaller than a packet in a buffer smaller than a packet: cut at its end.
    AssemblyCamera a(FORMAT_MODE_RAW, 2, 2, 1, /*align=*/1);  // 4 bytes, buffers of 8
    EXPECT_EQ(a.Packet(PacketFrame(PatternFrame(4, 0), {.seq = 0})), 1u);
    EXPECT_EQ(a.Take(), PatternFrame(4, 0));
  }
  {  // Tails claiming fewer bytes than held, or beyond the packet: no real frame.
    AssemblyCamera a(FORMAT_MODE_JPG, 16, 16, 1);
    Bytes header = PacketFrame(Bytes{}, {.seq = 0, .tailOverride = 10});
    EXPECT_EQ(a.Packet(header), USB_CAMERA_DATA_LEN_ERROR);  // s would be 10 - 512
    AssemblyCamera b(FORMAT_MODE_RAW, 16, 16, 1);
    EXPECT_EQ(b.Packet(PacketFrame(PatternFrame(512, 0), {.seq = 0, .tailOverride = 768})),
              USB_CAMERA_DATA_LEN_ERROR);  // would claim 768 bytes of a 512-byte packet
    EXPECT_EQ(b.Waiting(), 0u);
  }
  {  // A slot without a buffer takes nothing.
    AssemblyCamera a(FORMAT_MODE_RAW, 16, 16, 1);
    a.cam.ringSlots[0].pu8FrameBuf = nullptr;
    a.cam.forceRead = 1;
    EXPECT_EQ(a.Packet(PacketFrame(PatternFrame(256, 0), {.seq = 0})), USB_CAMERA_DATA_LEN_ERROR);
    EXPECT_EQ(a.Packet(PatternFrame(300, 0)), USB_CAMERA_DATA_LEN_ERROR);
  }
}

TEST(PacketStream, ReconfiguringCopiesNothing) {
  AssemblyCamera a(FORMAT_MODE_RAW, 16, 16, 1);
  a.cam.reconfiguring = 1;
  EXPECT_EQ(a.Packet(PacketFrame(PatternFrame(256, 0), {.seq = 0})), 1u);
  EXPECT_EQ(a.buffers[0], Bytes(a.buffers[0].size(), 0xCD));
}

}  // namespace
}  // namespace quorvix::testing
