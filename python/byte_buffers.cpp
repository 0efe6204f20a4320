#include "python/byte_buffers.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "python/int_convert.h"

namespace pyquorvix {
namespace {

// Python's `obj != 0` / `obj != None`, as a truth value; -1 with an exception set.
int NotEqual(PyObject* obj, PyObject* other) {
  PyObject* result = PyObject_RichCompare(obj, other, Py_NE);
  if (result == nullptr) return -1;
  const int truth = PyObject_IsTrue(result);
  Py_DECREF(result);
  return truth;
}

int NonZero(PyObject* obj) {
  PyObject* zero = PyLong_FromLong(0);
  if (zero == nullptr) return -1;
  const int truth = NotEqual(obj, zero);
  Py_DECREF(zero);
  return truth;
}

}  // namespace

InputBuffer::~InputBuffer() { std::free(data_); }

bool InputBuffer::Build(PyObject* datas, PyObject* length) {
  const int has_datas = NotEqual(datas, Py_None);
  if (has_datas <= 0) return has_datas == 0;
  const Py_ssize_t count = PyObject_Length(datas);
  if (count < 0) return false;
  if (count == 0) return true;
  const int has_length = NonZero(length);
  if (has_length <= 0) return has_length == 0;

  data_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), 1));
  if (data_ == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  size_ = static_cast<size_t>(count);
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PySequence_GetItem(datas, i);
    if (item == nullptr) return false;
    const bool ok = ToUint8(item, &data_[i]);
    Py_DECREF(item);
    if (!ok) return false;
  }
  return true;
}

bool InputBuffer::PadTo(size_t size) {
  if (size <= size_) return true;
  auto* grown = static_cast<uint8_t*>(std::realloc(data_, size));
  if (grown == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  std::memset(grown + size_, 0, size - size_);
  data_ = grown;
  size_ = size;
  return true;
}

bool OutputBuffer::Allocate(PyObject* length) {
  const int has_length = NonZero(length);
  if (has_length <= 0) return has_length == 0;
  size_t size = 0;
  if (!ToSizeT(length, &size)) return false;
  // The camera call takes the length as an int: a larger one is refused before the call,
  // so there is nothing to allocate for it.
  if (size > static_cast<size_t>(INT_MAX)) return true;
  bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (bytes_ == nullptr) return false;
  // Cleared so that bytes the board does not send never show old heap contents.
  std::memset(PyBytes_AS_STRING(bytes_), 0, size);
  size_ = size;
  return true;
}

uint8_t* OutputBuffer::data() const {
  return bytes_ == nullptr ? nullptr : reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes_));
}

PyObject* OutputBuffer::TakeView(PyObject* length) {
  // The length must be an index, as for any sequence length.
  if (PyNumber_AsSsize_t(length, PyExc_OverflowError) == -1 && PyErr_Occurred()) return nullptr;
  if (bytes_ == nullptr) {
    bytes_ = PyBytes_FromStringAndSize(nullptr, 0);
    if (bytes_ == nullptr) return nullptr;
  }
  // A view of bytes is read-only and keeps the bytes alive.
  PyObject* view = PyMemoryView_FromObject(bytes_);
  Py_CLEAR(bytes_);
  size_ = 0;
  return view;
}

}  // namespace pyquorvix
