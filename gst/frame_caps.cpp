// Mapping of the camera's image formats to GStreamer caps. The camera hands frames over
// as the board sent them: 16-bit samples little-endian, RGB as RGB565 little-endian, YUV
// as YUYV, the double-width formats as one image twice as wide.
#include "gst/frame_caps.h"

#include <gst/video/video.h>

namespace quorvix::gst {
namespace {

constexpr const char* kTemplate =
    "video/x-raw, format=(string){ GRAY8, GRAY16_LE, RGB16, YUY2 }, "
    "width=(int)[1,32768], height=(int)[1,16384], framerate=(fraction)[0/1,2147483647/1]; "
    "image/jpeg, width=(int)[1,16384], height=(int)[1,16384], "
    "framerate=(fraction)[0/1,2147483647/1]";

GstCaps* RawCaps(GstVideoFormat format, uint32_t width, uint32_t height) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                             gst_video_format_to_string(format), "width", G_TYPE_INT,
                             static_cast<int>(width), "height", G_TYPE_INT,
                             static_cast<int>(height), "framerate", GST_TYPE_FRACTION, 0, 1,
                             nullptr);
}

GstVideoFormat GreyFormat(uint8_t pixelBytes) {
  return pixelBytes == 2 ? GST_VIDEO_FORMAT_GRAY16_LE : GST_VIDEO_FORMAT_GRAY8;
}

}  // namespace

FrameLayout DescribeFrames(const CameraCfg& cfg, std::string* why) {
  FrameLayout layout;
  const uint32_t w = cfg.u32Width, h = cfg.u32Height, pb = cfg.u8PixelBytes;
  if (w == 0 || h == 0 || (pb != 1 && pb != 2)) {
    *why = "the configuration has no valid geometry";
    return layout;
  }
  switch (cfg.emImageFmtMode) {
    case FORMAT_MODE_RAW:
    case FORMAT_MODE_MON:
      layout.caps = RawCaps(GreyFormat(pb), w, h);
      layout.bufferBytes = w * h * pb;
      break;
    case FORMAT_MODE_RAW_D:
    case FORMAT_MODE_MON_D:
      layout.caps = RawCaps(GreyFormat(pb), 2 * w, h);
      layout.bufferBytes = 2 * w * h * pb;
      break;
    case FORMAT_MODE_RGB:
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
      // GStreamer's RGB16 is RGB565 in the host's byte order.
      layout.caps = RawCaps(GST_VIDEO_FORMAT_RGB16, w, h);
      layout.bufferBytes = w * h * 2;
#else
      *why = "little-endian RGB565 has no raw video format on a big-endian host";
#endif
      break;
    case FORMAT_MODE_YUV:
      layout.caps = RawCaps(GST_VIDEO_FORMAT_YUY2, w, h);
      layout.bufferBytes = w * h * 2;
      break;
    case FORMAT_MODE_JPG:
      layout.caps = gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, static_cast<int>(w),
                                        "height", G_TYPE_INT, static_cast<int>(h), "framerate",
                                        GST_TYPE_FRACTION, 0, 1, nullptr);
      layout.bufferBytes = w * h * pb * 2;  // the camera drops longer frames
      break;
    default:
      *why = "image format " + std::to_string(static_cast<int>(cfg.emImageFmtMode)) +
             " has no GStreamer caps";
      break;
  }
  return layout;
}

GstCaps* TemplateCaps() { return gst_caps_from_string(kTemplate); }

}  // namespace quorvix::gst
