/*
 * Converts Python objects to bounded C integers in two stages. AsInt coerces the object to an int,
 * either directly or through nb_int with the interpreter's own return-type checks. The range
 * helpers then read it as a long long with an overflow flag and raise OverflowError naming the
 * target type. The public functions differ only in bound and type name. ToSizeT and ToLongLong
 * take their own routes, because the size_t range goes past long long and ToLongLong relies on the
 * interpreter's error.
 */
#include "python/int_convert.h"

#include <climits>

namespace pyquorvix {
namespace {

// A new reference to an exact or subclassed int for obj, or null with an exception set.
PyObject* AsInt(PyObject* obj) {
  // PyLong_Check accepts subclasses, bool included, and returns them unchanged.
  if (PyLong_Check(obj)) return Py_NewRef(obj);
  PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
  if (number == nullptr || number->nb_int == nullptr) {
    PyErr_SetString(PyExc_TypeError, "an integer is required");
    return nullptr;
  }
  PyObject* result = number->nb_int(obj);
  // A strict int subclass is accepted with a DeprecationWarning. If warnings are turned into
  // errors, it fails instead.
  if (result == nullptr || PyLong_CheckExact(result)) return result;
  if (PyLong_Check(result)) {
    if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                         "__int__ returned non-int (type %.200s).  The ability to return an "
                         "instance of a strict subclass of int is deprecated, and may be "
                         "removed in a future version of Python.",
                         Py_TYPE(result)->tp_name) < 0) {
      Py_DECREF(result);
      return nullptr;
    }
    return result;
  }
  PyErr_Format(PyExc_TypeError, "__%.4s__ returned non-%.4s (type %.200s)", "int", "int",
               Py_TYPE(result)->tp_name);
  Py_DECREF(result);
  return nullptr;
}

// The value of obj as a long long; *overflow is -1 below and +1 above that range.
bool AsLongLong(PyObject* obj, long long* value, int* overflow) {
  PyObject* integer = AsInt(obj);
  if (integer == nullptr) return false;
  *value = PyLong_AsLongLongAndOverflow(integer, overflow);
  Py_DECREF(integer);
  // Out of range, PyLong_AsLongLongAndOverflow returns -1 with overflow set and no exception, so
  // -1 means failure only when an error is set. For example, 2**70 gives -1, overflow +1, and
  // true.
  return !(*value == -1 && PyErr_Occurred());
}

bool ToUnsigned(PyObject* obj, unsigned long long max, const char* typeName,
                unsigned long long* out) {
  long long value = 0;
  int overflow = 0;
  if (!AsLongLong(obj, &value, &overflow)) return false;
  // For example, -1 and -(2**70) both get the negative-value message. 256 passed to ToUint8 gets
  // past here and fails the bound check below.
  if (overflow < 0 || (overflow == 0 && value < 0)) {
    PyErr_Format(PyExc_OverflowError, "can't convert negative value to %s", typeName);
    return false;
  }
  if (overflow > 0 || static_cast<unsigned long long>(value) > max) {
    PyErr_Format(PyExc_OverflowError, "value too large to convert to %s", typeName);
    return false;
  }
  *out = static_cast<unsigned long long>(value);
  return true;
}

bool ToSigned32(PyObject* obj, const char* typeName, int* out) {
  long long value = 0;
  int overflow = 0;
  if (!AsLongLong(obj, &value, &overflow)) return false;
  // Values below INT_MIN are also reported as too large.
  if (overflow != 0 || value < INT_MIN || value > INT_MAX) {
    PyErr_Format(PyExc_OverflowError, "value too large to convert to %s", typeName);
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

bool ToUint8(PyObject* obj, uint8_t* out) {
  unsigned long long value = 0;
  if (!ToUnsigned(obj, UINT8_MAX, "Uint8", &value)) return false;
  *out = static_cast<uint8_t>(value);
  return true;
}

bool ToUint16(PyObject* obj, uint16_t* out) {
  unsigned long long value = 0;
  if (!ToUnsigned(obj, UINT16_MAX, "Uint16", &value)) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

bool ToUint32(PyObject* obj, uint32_t* out) {
  unsigned long long value = 0;
  if (!ToUnsigned(obj, UINT32_MAX, "Uint32", &value)) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool ToUnsignedInt(PyObject* obj, unsigned int* out) {
  unsigned long long value = 0;
  if (!ToUnsigned(obj, UINT_MAX, "unsigned int", &value)) return false;
  *out = static_cast<unsigned int>(value);
  return true;
}

bool ToSizeT(PyObject* obj, size_t* out) {
  long long value = 0;
  int overflow = 0;
  PyObject* integer = AsInt(obj);
  if (integer == nullptr) return false;
  value = PyLong_AsLongLongAndOverflow(integer, &overflow);
  if (value == -1 && PyErr_Occurred()) {
    Py_DECREF(integer);
    return false;
  }
  if (overflow < 0 || (overflow == 0 && value < 0)) {
    Py_DECREF(integer);
    PyErr_SetString(PyExc_OverflowError, "can't convert negative value to size_t");
    return false;
  }
  // overflow > 0 means above LLONG_MAX. For example, 2**63 is read by PyLong_AsSize_t, while 2**64
  // makes it raise OverflowError.
  if (overflow > 0) {
    // Between 2^63 and 2^64 - 1 still fits; the interpreter reports anything above.
    const size_t big = PyLong_AsSize_t(integer);
    Py_DECREF(integer);
    if (big == static_cast<size_t>(-1) && PyErr_Occurred()) return false;
    *out = big;
    return true;
  }
  Py_DECREF(integer);
  *out = static_cast<size_t>(value);
  return true;
}

bool ToInt(PyObject* obj, int* out) { return ToSigned32(obj, "int", out); }
bool ToI2cMode(PyObject* obj, int* out) { return ToSigned32(obj, "i2c_mode", out); }
bool ToFormatMode(PyObject* obj, int* out) { return ToSigned32(obj, "format_mode", out); }

bool ToLongLong(PyObject* obj, long long* out) {
  PyObject* integer = AsInt(obj);
  if (integer == nullptr) return false;
  // Out-of-range values raise the interpreter's own OverflowError, not one naming a type.
  const long long value = PyLong_AsLongLong(integer);
  Py_DECREF(integer);
  if (value == -1 && PyErr_Occurred()) return false;
  *out = value;
  return true;
}

}  // namespace pyquorvix
