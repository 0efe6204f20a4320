// The frame as Python sees it: a read-only view straight onto the ring slot's buffer.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "capi/quorvix.h"

namespace pyquorvix {

// Bytes shown for a frame: the nominal size of its format (32-bit arithmetic, as the
// camera computes it), or the frame's byte count for JPEG and unknown formats.
uint32_t FrameViewSize(const CameraCfg& cfg);

// (code, view, frame dictionary), or (code, None, None) when code is not the module's
// USB_CAMERA_NO_ERROR or no frame was handed out.
PyObject* FrameResult(Uint32 code, const FrameData* frame, bool with_time);

}  // namespace pyquorvix
