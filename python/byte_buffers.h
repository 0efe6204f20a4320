// Byte buffers of the board-configuration and user-data functions.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace pyquorvix {

// Data sent to the board, built from the caller's sequence. The operation reads as many
// bytes as its length argument says, so the buffer is padded with zeros to that length.
class InputBuffer {
 public:
  InputBuffer() = default;
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer();

  // Converts every item of datas to a byte, when datas != None, len(datas) > 0 and
  // length != 0; otherwise leaves the buffer empty.
  bool Build(PyObject* datas, PyObject* length);
  // Makes the buffer hold at least size bytes, the added ones zero.
  bool PadTo(size_t size);

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Room for the board's answer: a zero-filled bytes object the operation writes into
// before anyone else sees it, handed back as a read-only memoryview that owns it.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() { Py_XDECREF(bytes_); }

  // Allocates length bytes when length != 0 (converted as size_t); else no buffer.
  // A length above INT_MAX allocates nothing: the camera call refuses it.
  bool Allocate(PyObject* length);
  uint8_t* data() const;
  size_t size() const { return size_; }
  // The read-only view of the buffer; its length is length taken as an index.
  PyObject* TakeView(PyObject* length);

 private:
  PyObject* bytes_ = nullptr;
  size_t size_ = 0;
};

}  // namespace pyquorvix
