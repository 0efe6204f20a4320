// Caps that describe a camera's frames byte for byte, from its configuration record.
#pragma once
#include <gst/gst.h>

#include <cstdint>
#include <string>

#include "capi/quorvix.h"

namespace quorvix::gst {

// How the frames of one configuration look to GStreamer.
struct FrameLayout {
  GstCaps* caps = nullptr;   // fixed caps (owned by the caller), null when none fits
  uint32_t bufferBytes = 0;  // room one frame needs: the exact size of a raw frame, the
                             // bound the camera keeps JPEG frames within
};

// Describes the frames of cfg, or leaves caps null and says why in *why.
FrameLayout DescribeFrames(const CameraCfg& cfg, std::string* why);

// Every format the element may produce (the pad template's caps).
GstCaps* TemplateCaps();

}  // namespace quorvix::gst
