// Conversions from Python objects to the C integer types of the camera interface.
// An int (bool included) is taken as it is; any other object goes through its __int__
// (a float truncates toward zero). Each function returns false with an exception set.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace pyquorvix {

bool ToUint8(PyObject* obj, uint8_t* out);
bool ToUint16(PyObject* obj, uint16_t* out);
bool ToUint32(PyObject* obj, uint32_t* out);
bool ToUnsignedInt(PyObject* obj, unsigned int* out);
bool ToSizeT(PyObject* obj, size_t* out);
bool ToInt(PyObject* obj, int* out);
// Enumerations are signed 32-bit values; their values are not checked.
bool ToI2cMode(PyObject* obj, int* out);
bool ToFormatMode(PyObject* obj, int* out);
bool ToLongLong(PyObject* obj, long long* out);

}  // namespace pyquorvix
