// The camera handle as Python sees it: a capsule named "AnyNameUWant" holding the C handle.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "capi/quorvix.h"

namespace pyquorvix {

// A new capsule for handle; it does not own the camera.
PyObject* NewCameraCapsule(QuorvixCamera* handle);

// The handle inside obj, or false with ValueError set: obj is not a camera capsule, or
// its camera has been closed.
bool CameraFromCapsule(PyObject* obj, QuorvixCamera** handle);

// Marks a capsule whose camera has been closed, so later calls refuse it instead of
// using the freed camera.
void MarkCapsuleClosed(PyObject* capsule);

}  // namespace pyquorvix
