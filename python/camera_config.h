// The configuration dictionary: the Python form of CameraCfg, and the frame dictionary
// built from a frame record.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "capi/quorvix.h"

namespace pyquorvix {

// Reads the twelve keys of mapping into cfg, one at a time in a fixed order; the first
// missing key raises KeyError, the first bad value its conversion error.
bool ReadCameraCfg(PyObject* mapping, CameraCfg* cfg);

// A new dict with the twelve keys of cfg.
PyObject* BuildCfgDict(const CameraCfg& cfg);

// A new dict with the twelve keys of the frame's configuration, plus "u64Time" last when
// with_time is set.
PyObject* BuildFrameDict(const FrameData& frame, bool with_time);

}  // namespace pyquorvix
