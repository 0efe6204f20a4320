// The configuration dictionary: the Python form of CameraCfg, and the frame dictionary
// built from a frame record.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>

#include "capi/quorvix.h"

namespace pyquorvix {

// The enumeration fields (emI2cMode, emImageFmtMode) hold any 32-bit value a caller
// gives; loading one outside the named values through the enumeration type is undefined,
// so they are moved as plain integers.
template <typename Enum>
int32_t EnumValue(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(int32_t));
  int32_t value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

template <typename Enum>
void SetEnumValue(Enum& field, int32_t value) {
  static_assert(sizeof(Enum) == sizeof(int32_t));
  std::memcpy(&field, &value, sizeof value);
}

// Reads the twelve keys of mapping into cfg, one at a time in a fixed order; the first
// missing key raises KeyError, the first bad value its conversion error.
bool ReadCameraCfg(PyObject* mapping, CameraCfg* cfg);

// A new dict with the twelve keys of cfg.
PyObject* BuildCfgDict(const CameraCfg& cfg);

// A new dict with the twelve keys of the frame's configuration, plus "u64Time" last when
// with_time is set.
PyObject* BuildFrameDict(const FrameData& frame, bool with_time);

}  // namespace pyquorvix
