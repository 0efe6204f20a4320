// QuorvixSim: the virtual camera boards of libquorvix_sim.so as a Python module, for
// tests and demos. Boards plug into the simulated driver that the camera library reaches,
// so QuorvixSDK finds them like real boards.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <climits>
#include <cstring>
#include <vector>

#include "sim/quorvix_sim.h"

namespace {

// Raises for a negative result of the board library; true when rc is a success.
bool Check(int64_t rc) {
  // Non-negative results, such as board ids and counts, are successes. The two named codes raise
  // LookupError and every other negative code raises ValueError.
  if (rc >= 0) return true;
  switch (rc) {
    case QVXSIM_ERR_BOARD:
      PyErr_SetString(PyExc_LookupError, "no such board");
      break;
    case QVXSIM_ERR_NO_DEVICE:
      PyErr_SetString(PyExc_LookupError, "no I2C device at that address");
      break;
    default:
      PyErr_SetString(PyExc_ValueError, "argument out of range");
      break;
  }
  return false;
}

PyObject* Done(int64_t rc) {
  if (!Check(rc)) return nullptr;
  Py_RETURN_NONE;
}

// -1 is also a valid value, so only -1 together with a pending exception means failure. Values
// outside int are reported as a missing board, not as OverflowError.
bool BoardId(PyObject* arg, int* board) {
  const long value = PyLong_AsLong(arg);
  if (value == -1 && PyErr_Occurred()) return false;
  if (value < INT_MIN || value > INT_MAX) {
    PyErr_SetString(PyExc_LookupError, "no such board");
    return false;
  }
  *board = static_cast<int>(value);
  return true;
}

struct Named {
  const char* name;
  int value;
};

// The value named by text among choices; false with ValueError set.
bool Choose(PyObject* text, const Named* choices, size_t count, const char* what, int* out) {
  // A non-str argument, or one whose UTF-8 conversion fails, leaves name null and falls through to
  // the error.
  const char* name = PyUnicode_Check(text) ? PyUnicode_AsUTF8(text) : nullptr;
  if (name != nullptr) {
    for (size_t i = 0; i < count; ++i) {
      if (std::strcmp(name, choices[i].name) == 0) {
        *out = choices[i].value;
        return true;
      }
    }
  }
  // An exception already set by PyUnicode_AsUTF8 is kept rather than replaced.
  if (!PyErr_Occurred()) PyErr_Format(PyExc_ValueError, "unknown %s %R", what, text);
  return false;
}

constexpr Named kKinds[] = {{"usb2", QVXSIM_KIND_USB2},
                            {"usb3", QVXSIM_KIND_USB3},
                            {"usb3-packet", QVXSIM_KIND_USB3_PACKET},
                            {"foreign", QVXSIM_KIND_FOREIGN}};
constexpr Named kLinks[] = {{"usb2", QVXSIM_LINK_USB2}, {"usb3", QVXSIM_LINK_USB3}};
constexpr Named kVendors[] = {{"board", QVXSIM_VENDOR_BOARD}, {"chip", QVXSIM_VENDOR_CHIP}};

// An unsigned value of at most max; false with an exception set.
bool Unsigned(PyObject* obj, unsigned long long max, const char* name,
              unsigned long long* out) {
  // Negative integers fail here with OverflowError. The all-ones value counts as an error only
  // when an exception is pending.
  const unsigned long long value = PyLong_AsUnsignedLongLong(obj);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  if (value > max) {
    PyErr_Format(PyExc_ValueError, "%s out of range", name);
    return false;
  }
  *out = value;
  return true;
}

template <typename T>
bool Field(PyObject* obj, const char* name, T* field) {
  unsigned long long value = 0;
  // The maximum is T's all-ones value, e.g. 255 for a uint8_t field, so 256 raises ValueError.
  if (!Unsigned(obj, static_cast<T>(-1), name, &value)) return false;
  *field = static_cast<T>(value);
  return true;
}

bool SetProp(qvxsim_props* props, const char* key, PyObject* value) {
  // Each keyword is matched by exact name. Any other keyword raises a TypeError worded like
  // Python's own.
  if (std::strcmp(key, "link") == 0) return Choose(value, kLinks, 2, "link", &props->link);
  if (std::strcmp(key, "vendor") == 0) return Choose(value, kVendors, 2, "vendor", &props->vendor);
  if (std::strcmp(key, "serial") == 0) {
    Py_buffer view;
    if (PyObject_GetBuffer(value, &view, PyBUF_SIMPLE) < 0) return false;
    // The serial must be exactly 16 bytes; the buffer is released on both paths before returning.
    const bool ok = view.len == 16;
    if (ok) std::memcpy(props->serial, view.buf, 16);
    PyBuffer_Release(&view);
    if (!ok) PyErr_SetString(PyExc_ValueError, "serial must be 16 bytes");
    return ok;
  }
  if (std::strcmp(key, "logic_date") == 0) {
    unsigned year = 0, month = 0, day = 0;
    // "I" does no overflow checking, hence the explicit limit. For example, -1 arrives as
    // 4294967295, which is above 255 and is refused.
    if (!PyArg_ParseTuple(value, "III", &year, &month, &day)) return false;
    if (year > 255 || month > 255 || day > 255) {
      PyErr_SetString(PyExc_ValueError, "logic_date out of range");
      return false;
    }
    props->logic_year = static_cast<uint8_t>(year);
    props->logic_month = static_cast<uint8_t>(month);
    props->logic_day = static_cast<uint8_t>(day);
    return true;
  }
  if (std::strcmp(key, "firmware") == 0) return Field(value, key, &props->firmware);
  if (std::strcmp(key, "logic_version") == 0) return Field(value, key, &props->logic_version);
  if (std::strcmp(key, "sensor_address") == 0) return Field(value, key, &props->sensor_address);
  if (std::strcmp(key, "width") == 0) return Field(value, key, &props->width);
  if (std::strcmp(key, "height") == 0) return Field(value, key, &props->height);
  if (std::strcmp(key, "pixel_bytes") == 0) return Field(value, key, &props->pixel_bytes);
  if (std::strcmp(key, "format") == 0) return Field(value, key, &props->format);
  if (std::strcmp(key, "fps") == 0) return Field(value, key, &props->fps);
  PyErr_Format(PyExc_TypeError, "attach() got an unexpected keyword argument '%s'", key);
  return false;
}

PyObject* Attach(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* kind_name = nullptr;
  if (!PyArg_ParseTuple(args, "U:attach", &kind_name)) return nullptr;
  int kind = 0;
  // The kind is resolved and every keyword applied to a copy of the defaults before any board is
  // attached, so a bad keyword attaches nothing.
  if (!Choose(kind_name, kKinds, 4, "kind", &kind)) return nullptr;
  qvxsim_props props = qvxsim_default_props();
  if (kwargs != nullptr) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    // PyDict_Next yields borrowed references, so none of them are released.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      const char* name = PyUnicode_AsUTF8(key);
      if (name == nullptr || !SetProp(&props, name, value)) return nullptr;
    }
  }
  int board;
  Py_BEGIN_ALLOW_THREADS
  board = qvxsim_attach(kind, &props);
  Py_END_ALLOW_THREADS
  if (!Check(board)) return nullptr;
  return PyLong_FromLong(board);
}

PyObject* Detach(PyObject*, PyObject* arg) {
  int board = 0;
  if (!BoardId(arg, &board)) return nullptr;
  int rc;
  Py_BEGIN_ALLOW_THREADS
  rc = qvxsim_detach(board);
  Py_END_ALLOW_THREADS
  return Done(rc);
}

PyObject* Reset(PyObject*, PyObject*) {
  Py_BEGIN_ALLOW_THREADS
  qvxsim_reset();
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

PyObject* Requests(PyObject*, PyObject* arg) {
  int board = 0;
  if (!BoardId(arg, &board)) return nullptr;
  // The first call, with no buffer, only reports how many requests are logged; the second copies
  // them.
  int64_t count = qvxsim_requests(board, nullptr, 0);
  if (!Check(count)) return nullptr;
  std::vector<qvxsim_request> log;
  try {
    // resize may throw for a count that cannot be allocated; that becomes MemoryError instead of
    // an escaping C++ exception.
    log.resize(static_cast<size_t>(count));
  } catch (...) {
    return PyErr_NoMemory();
  }
  count = qvxsim_requests(board, log.data(), log.size());
  if (!Check(count)) return nullptr;
  // The log may have shrunk or grown meanwhile: show what was copied.
  const size_t copied = static_cast<size_t>(count) < log.size() ? static_cast<size_t>(count)
                                                                 : log.size();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(copied));
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < copied; ++i) {
    const qvxsim_request& r = log[i];
    // Only the bytes the entry's data array holds are returned, so a data_length larger than that
    // array is cut to the array's size.
    const uint32_t kept = r.data_length < sizeof r.data ? r.data_length : sizeof r.data;
    PyObject* entry = Py_BuildValue("(iiiiy#)", r.request, r.direction, r.value, r.index,
                                    reinterpret_cast<const char*>(r.data),
                                    static_cast<Py_ssize_t>(kept));
    if (entry == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), entry);
  }
  return list;
}

PyObject* ClearRequests(PyObject*, PyObject* arg) {
  int board = 0;
  if (!BoardId(arg, &board)) return nullptr;
  return Done(qvxsim_clear_requests(board));
}

PyObject* I2cRead(PyObject*, PyObject* args) {
  int board = 0;
  unsigned char address = 0;
  unsigned short reg = 0;
  // "b" refuses addresses outside 0..255, while "H" takes the register without overflow checking.
  // For example, 0x10005 reads register 5.
  if (!PyArg_ParseTuple(args, "ibH:i2c_read", &board, &address, &reg)) return nullptr;
  uint32_t value = 0;
  if (!Check(qvxsim_i2c_read(board, address, reg, &value))) return nullptr;
  return PyLong_FromUnsignedLong(value);
}

PyObject* I2cWrite(PyObject*, PyObject* args) {
  int board = 0;
  unsigned char address = 0;
  unsigned short reg = 0;
  unsigned long value = 0;
  if (!PyArg_ParseTuple(args, "ibHk:i2c_write", &board, &address, &reg, &value)) return nullptr;
  // "k" does no overflow checking either, so values wider than 32 bits are refused here, before
  // they can be narrowed.
  if (value > 0xFFFFFFFFul) {
    PyErr_SetString(PyExc_OverflowError, "value out of range");
    return nullptr;
  }
  return Done(qvxsim_i2c_write(board, address, reg, static_cast<uint32_t>(value)));
}

PyObject* UserData(PyObject*, PyObject* arg) {
  int board = 0;
  if (!BoardId(arg, &board)) return nullptr;
  uint8_t data[QVXSIM_USER_DATA_SIZE] = {};
  // The buffer starts zeroed, and all of it is returned whatever the call wrote.
  if (!Check(qvxsim_user_data(board, data, sizeof data))) return nullptr;
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data), sizeof data);
}

PyObject* ExpectedFrame(PyObject*, PyObject* args) {
  int board = 0;
  unsigned long long n = 0;
  if (!PyArg_ParseTuple(args, "iK:expected_frame", &board, &n)) return nullptr;
  const int64_t size = qvxsim_expected_frame(board, n, nullptr, 0);
  if (!Check(size)) return nullptr;
  // The bytes object is allocated uninitialised and filled in place by the second call.
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (bytes == nullptr) return nullptr;
  const int64_t copied = qvxsim_expected_frame(
      board, n, reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes)), static_cast<size_t>(size));
  // A second call that copies a different size means the frame changed between the two calls.
  // RuntimeError is set only when Check has not already raised.
  if (!Check(copied) || copied != size) {
    Py_DECREF(bytes);
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "frame changed while copied");
    return nullptr;
  }
  return bytes;
}

PyObject* Feed(PyObject*, PyObject* args) {
  int board = 0;
  PyObject* items = nullptr;
  if (!PyArg_ParseTuple(args, "iO:feed", &board, &items)) return nullptr;
  // PySequence_Fast accepts any sequence and gives a list or tuple to index.
  PyObject* seq = PySequence_Fast(items, "feed() expects a sequence of bytes-like objects");
  if (seq == nullptr) return nullptr;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(seq);
  // An empty list only switches the board to raw mode and sends nothing.
  if (count == 0) {
    Py_DECREF(seq);
    return Done(qvxsim_raw_mode(board));  // raw mode, nothing to send yet
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    Py_buffer view;
    // Each item's buffer is held while the lock is released, so its memory cannot move during the
    // feed. Items before a failing one have already been fed.
    if (PyObject_GetBuffer(PySequence_Fast_GET_ITEM(seq, i), &view, PyBUF_SIMPLE) < 0) {
      Py_DECREF(seq);
      return nullptr;
    }
    int rc;
    Py_BEGIN_ALLOW_THREADS
    rc = qvxsim_feed(board, static_cast<const uint8_t*>(view.buf), static_cast<size_t>(view.len));
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&view);
    if (!Check(rc)) {
      Py_DECREF(seq);
      return nullptr;
    }
  }
  Py_DECREF(seq);
  Py_RETURN_NONE;
}

PyObject* Stall(PyObject*, PyObject* args) {
  int board = 0;
  unsigned int ms = 0;
  if (!PyArg_ParseTuple(args, "iI:stall", &board, &ms)) return nullptr;
  return Done(qvxsim_stall(board, ms));
}

PyObject* Trigger(PyObject*, PyObject* arg) {
  int board = 0;
  if (!BoardId(arg, &board)) return nullptr;
  return Done(qvxsim_trigger(board));
}

PyObject* Nack(PyObject*, PyObject* args) {
  int board = 0, on = 1;
  unsigned char address = 0;
  // on defaults to 1; "p" accepts any object and takes its truth.
  if (!PyArg_ParseTuple(args, "ib|p:nack", &board, &address, &on)) return nullptr;
  return Done(qvxsim_nack(board, address, on));
}

PyObject* FrameFault(PyObject*, PyObject* args) {
  int board = 0, fault = 0;
  unsigned long long frame = 0;
  unsigned int amount = 0;
  // amount is optional and defaults to 0.
  if (!PyArg_ParseTuple(args, "iKi|I:frame_fault", &board, &frame, &fault, &amount)) {
    return nullptr;
  }
  return Done(qvxsim_frame_fault(board, frame, fault, amount));
}

PyObject* ClearFaults(PyObject*, PyObject* arg) {
  int board = 0;
  if (!BoardId(arg, &board)) return nullptr;
  return Done(qvxsim_clear_faults(board));
}

PyObject* Status(PyObject*, PyObject* arg) {
  int board = 0;
  if (!BoardId(arg, &board)) return nullptr;
  qvxsim_status s{};
  if (!Check(qvxsim_status_of(board, &s))) return nullptr;
  // "O" takes a new reference to Py_True or Py_False for each flag, and the counters go out
  // through "K" as unsigned long long.
  return Py_BuildValue("{s:O,s:O,s:O,s:I,s:K,s:K,s:K,s:I}", "attached",
                       s.attached ? Py_True : Py_False, "streaming",
                       s.streaming ? Py_True : Py_False, "external_trigger",
                       s.external_trigger ? Py_True : Py_False, "pending_triggers",
                       s.pending_triggers, "frames_sent",
                       static_cast<unsigned long long>(s.frames_sent), "next_frame",
                       static_cast<unsigned long long>(s.next_frame), "bytes_sent",
                       static_cast<unsigned long long>(s.bytes_sent), "raw_pending",
                       s.raw_pending);
}

// Attach takes keywords, so its pointer is cast through void (*)() to fit the PyCFunction slot.
// The all-null entry ends the table.
PyMethodDef kMethods[] = {
    {"attach", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Attach)),
     METH_VARARGS | METH_KEYWORDS,
     "attach(kind, **props) -> board id\n\nkind: 'usb2', 'usb3', 'usb3-packet' or 'foreign'. "
     "props: link ('usb2'/'usb3'), vendor ('board'/'chip'), serial (16 bytes), firmware, "
     "logic_version, logic_date (year, month, day), sensor_address, width, height, "
     "pixel_bytes, format, fps (0: as fast as the host takes)."},
    {"detach", Detach, METH_O, "detach(board): unplugs the board."},
    {"reset", Reset, METH_NOARGS, "reset(): unplugs and forgets every board."},
    {"requests", Requests, METH_O,
     "requests(board) -> [(request, direction, value, index, bytes), ...], oldest first; "
     "direction 0 host to device, 1 device to host; bytes: the first 64 data bytes."},
    {"clear_requests", ClearRequests, METH_O, "clear_requests(board): empties the request log."},
    {"i2c_read", I2cRead, METH_VARARGS, "i2c_read(board, addr, reg) -> value (board's view)."},
    {"i2c_write", I2cWrite, METH_VARARGS, "i2c_write(board, addr, reg, value) (board's view)."},
    {"user_data", UserData, METH_O, "user_data(board) -> the 1024 bytes of user data."},
    {"expected_frame", ExpectedFrame, METH_VARARGS,
     "expected_frame(board, n) -> bytes the board sends as frame n."},
    {"feed", Feed, METH_VARARGS,
     "feed(board, [bytes, ...]): raw mode; each item is the data of one bulk transfer. "
     "An empty list only enters raw mode."},
    {"stall", Stall, METH_VARARGS, "stall(board, ms): the bulk stream stops for ms."},
    {"trigger", Trigger, METH_O, "trigger(board): pulls the trigger input."},
    {"nack", Nack, METH_VARARGS, "nack(board, addr, on=True): NACK every I2C transaction to addr."},
    {"frame_fault", FrameFault, METH_VARARGS,
     "frame_fault(board, frame, fault, amount=0): applies a FAULT_* to frame number frame."},
    {"clear_faults", ClearFaults, METH_O, "clear_faults(board): forgets faults and NACKs."},
    {"status", Status, METH_O, "status(board) -> dict of what the board's stream is doing."},
    {nullptr, nullptr, 0, nullptr}};

int Exec(PyObject* module) {
  const Named constants[] = {{"FAULT_HEADER_INVALID", QVXSIM_FAULT_HEADER_INVALID},
                             {"FAULT_SEQUENCE_SKIP", QVXSIM_FAULT_SEQUENCE_SKIP},
                             {"FAULT_SIZE_SHORT", QVXSIM_FAULT_SIZE_SHORT},
                             {"FAULT_SIZE_LONG", QVXSIM_FAULT_SIZE_LONG},
                             {"FAULT_JPEG_NO_END", QVXSIM_FAULT_JPEG_NO_END},
                             {"FAULT_TOGGLE_MID_FRAME", QVXSIM_FAULT_TOGGLE_MID_FRAME},
                             {"LOGIC_ADDRESS", QVXSIM_LOGIC_ADDRESS},
                             {"SERIAL_ADDRESS", QVXSIM_SERIAL_ADDRESS},
                             {"FOREIGN_VENDOR_ID", QVXSIM_FOREIGN_VENDOR_ID},
                             {"FOREIGN_PRODUCT_ID", QVXSIM_FOREIGN_PRODUCT_ID}};
  for (const Named& c : constants) {
    // The first constant that cannot be added stops Exec with -1 and its exception set, so the
    // module is not created.
    if (PyModule_AddIntConstant(module, c.name, c.value) < 0) return -1;
  }
  return 0;
}

PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(Exec)}, {0, nullptr}};

// m_size 0 means the module keeps no per-module state; Exec runs through the Py_mod_exec slot.
PyModuleDef kModuleDef = {PyModuleDef_HEAD_INIT,
                          "QuorvixSim",
                          "Virtual Quorvix camera boards for tests and demos.",
                          0,
                          kMethods,
                          kSlots,
                          nullptr,
                          nullptr,
                          nullptr};

}  // namespace

// Returns only the definition; the interpreter then creates the module and runs its slots.
PyMODINIT_FUNC PyInit_QuorvixSim() { return PyModuleDef_Init(&kModuleDef); }
