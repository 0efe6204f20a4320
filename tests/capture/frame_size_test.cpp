// The frame-size rule and the ring's buffer size.
#include <gtest/gtest.h>

#include "camera/frame_size.h"
#include "camera/records.h"

namespace quorvix {
namespace {

// The cases tie each size to w x h x pixel bytes: RAW gives 640 x 480 = 307200 and JPG doubles its
// product to 1228800. kFormat7 takes 4.5 per pixel with the fraction dropped. The last case, 2^30,
// checks that the largest size still fits in 32 bits.
TEST(FrameSize, ExpectedSizePerFormat) {
  struct Case {
    uint32_t fmt, w, h, pb, expected;
  };
  const Case cases[] = {
      {FORMAT_MODE_RAW, 640, 480, 1, 307200},   {FORMAT_MODE_MON, 640, 480, 2, 614400},
      {FORMAT_MODE_RGB, 640, 480, 1, 614400},   {FORMAT_MODE_YUV, 640, 480, 1, 614400},
      {FORMAT_MODE_JPG, 640, 480, 2, 1228800},  {FORMAT_MODE_RAW_D, 640, 480, 1, 614400},
      {FORMAT_MODE_MON_D, 640, 480, 2, 1228800}, {kFormat7, 640, 480, 1, 1382400},
      {kFormat7, 3, 3, 1, 40},  // 40.5 truncated
      {FORMAT_MODE_JPG, 16384, 16384, 2, 1073741824u},
  };
  for (const Case& c : cases) {
    uint32_t size = 0;
    ASSERT_TRUE(ExpectedFrameSize(c.fmt, c.w, c.h, c.pb, &size));
    EXPECT_EQ(size, c.expected) << c.fmt;
  }
  uint32_t kept = 77;
  // An unknown format returns false and leaves the output value as it was.
  EXPECT_FALSE(ExpectedFrameSize(8, 640, 480, 1, &kept));
  EXPECT_EQ(kept, 77u);
}

// Every format but JPG needs exactly its expected size, so 307199 fails. JPG accepts any size,
// even 0. kFormat7 at 3 x 3 is refused for both 40 and 41.
TEST(FrameSize, AcceptedSizes) {
  struct Case {
    uint32_t fmt, w, h, pb, s;
    bool accepted;
  };
  const Case cases[] = {
      {FORMAT_MODE_RAW, 640, 480, 1, 307200, true}, {FORMAT_MODE_RAW, 640, 480, 1, 307199, false},
      {FORMAT_MODE_RGB, 4, 4, 2, 32, true},         {FORMAT_MODE_RAW_D, 4, 4, 2, 64, true},
      {FORMAT_MODE_JPG, 4, 4, 2, 0, true},          {FORMAT_MODE_JPG, 4, 4, 2, 999999, true},
      {kFormat7, 640, 480, 1, 1382400, true},       {kFormat7, 3, 3, 1, 40, false},  // odd w x h
      {kFormat7, 3, 3, 1, 41, false},               {8, 4, 4, 1, 16, false},
      {0xFFFFFFFFu, 4, 4, 1, 16, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameSizeAccepted(c.fmt, c.w, c.h, c.pb, c.s), c.accepted) << c.fmt << " " << c.s;
  }
}

// A buffer holds two frames rounded up to the alignment: 40 bytes doubles to 80, which rounds up
// to 512. An alignment of 0 leaves 80 as it is.
TEST(FrameSize, RingBuffersHoldTwoFramesRoundedUp) {
  EXPECT_EQ(FrameBufferBytes(307200, 512), 614400u);
  EXPECT_EQ(FrameBufferBytes(1228800, 512), 2457600u);
  EXPECT_EQ(FrameBufferBytes(40, 512), 512u);
  EXPECT_EQ(FrameBufferBytes(40, 0), 80u);
}

}  // namespace
}  // namespace quorvix
