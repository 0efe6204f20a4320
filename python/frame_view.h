// The frame as Python sees it: a read-only view straight onto the ring slot's buffer. The
// view's buffer comes from a small exporter object that holds the camera's capsule, so
// the ring stays allocated while any view of it exists (see camera_capsule.h).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "capi/quorvix.h"
#include "python/camera_capsule.h"

namespace pyquorvix {

// Bytes shown for a frame: the nominal size of its format (32-bit arithmetic, as the
// camera computes it), or the frame's byte count for JPEG and unknown formats.
uint32_t FrameViewSize(const CameraCfg& cfg);

// Readies the exporter type once per process; false with an exception set.
bool ReadyFrameType();

// (code, view, frame dictionary), or (code, None, None) when code is not the module's
// USB_CAMERA_NO_ERROR or no frame was handed out. call is the camera call that read it.
PyObject* FrameResult(Uint32 code, const FrameData* frame, bool with_time,
                      const CameraCall& call);

}  // namespace pyquorvix
