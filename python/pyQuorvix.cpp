// The bodies of the 37 functions of the QuorvixSDK module and their table. Each body
// converts its arguments, calls one function of the C interface and converts the result;
// camera codes are returned, never raised. The interpreter lock is released around the
// camera call where another Python thread may usefully run meanwhile.
#include "python/pyQuorvix.h"

#include <cstring>
#include <initializer_list>
#include <mutex>

#include "capi/quorvix.h"
#include "python/byte_buffers.h"
#include "python/camera_capsule.h"
#include "python/camera_config.h"
#include "python/frame_view.h"
#include "python/int_convert.h"
#include "python/shared_objects.h"

namespace pyquorvix {
namespace {

// Defines a body together with its first source line (for the code object).
#define BINDING(fn)                \
  constexpr int fn##Line = __LINE__; \
  PyObject* fn(PyObject* const* args, int* line)

// Leaves a body with the exception already set, recording where it failed.
#define FAIL()          \
  do {                  \
    *line = __LINE__;   \
    return nullptr;     \
  } while (0)

// Refuses a bad or closed handle before the other arguments are examined.
#define CHECK_CAMERA(obj) \
  if (!CheckCamera(obj)) FAIL()

// Takes the camera for the rest of the call, once every argument is converted: their
// conversion may run Python code, which may close the camera.
#define CAMERA(var, obj) \
  CameraCall var;        \
  if (!var.Enter(obj)) FAIL()

PyObject* Code(Uint32 code) { return PyLong_FromUnsignedLong(code); }

// ---- opening, closing, scanning and configuration ----

PyObject* OpenResult(Uint32 code, QuorvixCamera* handle, const CameraCfg& cfg) {
  PyObject* capsule = NewCameraCapsule(handle);
  if (capsule == nullptr) return nullptr;
  PyObject* dict = BuildCfgDict(cfg);
  // If the dict cannot be built, the capsule made just before is released, so a failed call hands
  // back neither object.
  if (dict == nullptr) {
    Py_DECREF(capsule);
    return nullptr;
  }
  // Each "N" gives its reference to the tuple. The capsule and the dict need no release of their
  // own here.
  return Py_BuildValue("(NNN)", Code(code), capsule, dict);
}

// The configuration is read before the interpreter lock is released, because ReadCameraCfg works
// on Python objects. Only the C open call runs without the lock.
BINDING(Py_Quorvix_autoopen) {
  CameraCfg cfg{};
  if (!ReadCameraCfg(args[0], &cfg)) FAIL();
  QuorvixCamera* handle = nullptr;
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_autoopen(&handle, &cfg);
  Py_END_ALLOW_THREADS
  PyObject* result = OpenResult(code, handle, cfg);
  if (result == nullptr) FAIL();
  return result;
}

BINDING(Py_Quorvix_close) {
  Uint32 code = 0;
  // CloseCamera both refuses a bad handle and fills the code. When it returns false an exception
  // is set and the code is dropped.
  if (!CloseCamera(args[0], &code)) FAIL();
  return Code(code);
}

BINDING(Py_Quorvix_scan) {
  (void)args;
  // One entry more than the C interface asks for; the count is capped to the array.
  constexpr Uint32 kEntries = 256;
  ScanEntry entries[kEntries];
  // Zeroing means any bytes of the first count entries that the call leaves unwritten read as
  // zeros, not as stack garbage.
  std::memset(entries, 0, sizeof entries);
  Uint32 count;
  Py_BEGIN_ALLOW_THREADS
  count = Quorvix_scan(entries);
  Py_END_ALLOW_THREADS
  const Uint32 shown = count < kEntries ? count : kEntries;
  PyObject* indexs = PyList_New(shown);
  PyObject* serials = PyList_New(shown);
  // If either list fails, both are released; Py_XDECREF accepts the one that may be null.
  if (indexs == nullptr || serials == nullptr) {
    Py_XDECREF(indexs);
    Py_XDECREF(serials);
    FAIL();
  }
  for (Uint32 i = 0; i < shown; ++i) {
    PyObject* index = PyLong_FromLong(entries[i].u8UsbIdx);
    // The view owns a copy of the 16 serial bytes, so it outlives this call.
    PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(entries[i].u8Serial),
                                                sizeof entries[i].u8Serial);
    PyObject* serial = bytes != nullptr ? PyMemoryView_FromObject(bytes) : nullptr;
    // The memoryview holds its own reference to the bytes object, so dropping the local one here
    // leaves the bytes alive through the view.
    Py_XDECREF(bytes);
    // On a failed item, both lists are released together with every item already stored in them.
    // The lists own those items, so nothing else needs freeing.
    if (index == nullptr || serial == nullptr) {
      Py_XDECREF(index);
      Py_XDECREF(serial);
      Py_DECREF(indexs);
      Py_DECREF(serials);
      FAIL();
    }
    // PyList_SET_ITEM takes over the reference and fills a slot that PyList_New left empty. Each
    // slot is filled exactly once.
    PyList_SET_ITEM(indexs, i, index);
    PyList_SET_ITEM(serials, i, serial);
  }
  PyObject* result = Py_BuildValue("(NNN)", Code(count), indexs, serials);
  if (result == nullptr) FAIL();
  return result;
}

BINDING(Py_Quorvix_open) {
  int usb_idx = 0;
  // The USB index is converted before the configuration, so a bad index is reported before a bad
  // cfg dict.
  if (!ToInt(args[1], &usb_idx)) FAIL();
  CameraCfg cfg{};
  if (!ReadCameraCfg(args[0], &cfg)) FAIL();
  QuorvixCamera* handle = nullptr;
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_open(&handle, &cfg, static_cast<Uint32>(usb_idx));
  Py_END_ALLOW_THREADS
  PyObject* result = OpenResult(code, handle, cfg);
  if (result == nullptr) FAIL();
  return result;
}

BINDING(Py_Quorvix_setCamCfg) {
  // The handle is checked first, so a closed camera is reported before the cfg dict is examined.
  CHECK_CAMERA(args[0]);
  CameraCfg cfg{};
  if (!ReadCameraCfg(args[1], &cfg)) FAIL();
  CAMERA(camera, args[0]);
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_setCamCfg(camera.handle(), &cfg);
  Py_END_ALLOW_THREADS
  return Code(code);
}

BINDING(Py_Quorvix_getSensorCfg) {
  // There is no other argument to convert, so the camera is taken directly, without a separate
  // CHECK_CAMERA step.
  CAMERA(camera, args[0]);
  CameraCfg cfg{};  // u32Size is not written by the camera: it stays 0
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_getSensorCfg(camera.handle(), &cfg);
  Py_END_ALLOW_THREADS
  PyObject* dict = BuildCfgDict(cfg);
  if (dict == nullptr) FAIL();
  PyObject* result = Py_BuildValue("(NN)", Code(code), dict);
  if (result == nullptr) FAIL();
  return result;
}

// ---- capture and frames ----

// A camera call without arguments returning a code, with or without the lock.
template <Uint32 (*Call)(QuorvixCamera*), bool kReleaseLock>
PyObject* SimpleCall(PyObject* handle, int* line) {
  // kReleaseLock is a template constant, so each instantiation keeps only one of the two branches.
  // endCaptureImage, flush and softTrigger keep the interpreter lock during the call.
  CAMERA(camera, handle);
  Uint32 code;
  if (kReleaseLock) {
    Py_BEGIN_ALLOW_THREADS
    code = Call(camera.handle());
    Py_END_ALLOW_THREADS
  } else {
    code = Call(camera.handle());
  }
  return Code(code);
}

BINDING(Py_Quorvix_beginCaptureImage) {
  return SimpleCall<Quorvix_beginCaptureImage, true>(args[0], line);
}
BINDING(Py_Quorvix_endCaptureImage) {
  return SimpleCall<Quorvix_endCaptureImage, false>(args[0], line);
}
BINDING(Py_Quorvix_captureImage) {
  return SimpleCall<Quorvix_captureImage, true>(args[0], line);
}

BINDING(Py_Quorvix_readImage) {
  CAMERA(camera, args[0]);
  FrameData* frame = nullptr;
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_readImage(camera.handle(), &frame);
  Py_END_ALLOW_THREADS
  PyObject* result = FrameResult(code, frame, true, camera);
  if (result == nullptr) FAIL();
  return result;
}

BINDING(Py_Quorvix_del) { return SimpleCall<Quorvix_del, true>(args[0], line); }
BINDING(Py_Quorvix_flush) { return SimpleCall<Quorvix_flush, false>(args[0], line); }
BINDING(Py_Quorvix_availableImage) {
  return SimpleCall<Quorvix_availableImage, true>(args[0], line);
}

// ---- sensor and board registers ----

BINDING(Py_Quorvix_writeSensorReg) {
  // Both the register address and the value are masked to their low 16 bits. For example, 0x12345
  // becomes 0x2345 and -1 becomes 0xFFFF.
  CHECK_CAMERA(args[0]);
  int reg_addr = 0, val = 0;
  if (!ToInt(args[1], &reg_addr)) FAIL();
  if (!ToInt(args[2], &val)) FAIL();
  CAMERA(camera, args[0]);
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_writeSensorReg(camera.handle(), static_cast<Uint32>(reg_addr) & 0xFFFF,
                                static_cast<Uint32>(val) & 0xFFFF);
  Py_END_ALLOW_THREADS
  return Code(code);
}

// value starts at 0 in both callers, so a failed read reports 0 for every bit the camera did not
// write.
PyObject* ReadResult(Uint32 code, Uint32 value) {
  return Py_BuildValue("(NN)", Code(code), PyLong_FromUnsignedLong(value));
}

BINDING(Py_Quorvix_readSensorReg) {
  CHECK_CAMERA(args[0]);
  int reg_addr = 0;
  if (!ToInt(args[1], &reg_addr)) FAIL();
  CAMERA(camera, args[0]);
  Uint32 value = 0;
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_readSensorReg(camera.handle(), static_cast<Uint32>(reg_addr), &value);
  Py_END_ALLOW_THREADS
  PyObject* result = ReadResult(code, value);
  if (result == nullptr) FAIL();
  return result;
}

using WriteRegFn = Uint32 (*)(QuorvixCamera*, Uint32, Uint32, Uint32);
using ReadRegFn = Uint32 (*)(QuorvixCamera*, Uint32, Uint32, Uint32*);

// shipAddr and regAddr are ints passed as their 32-bit patterns; val is an int, or an
// unsigned int for the 32-bit register width.
template <WriteRegFn Write, bool kUnsignedValue>
PyObject* WriteReg(PyObject* const* args, int* line) {
  // The handle is checked before any of the three integers is converted.
  CHECK_CAMERA(args[0]);
  int ship_addr = 0, reg_addr = 0;
  if (!ToInt(args[1], &ship_addr)) FAIL();
  if (!ToInt(args[2], &reg_addr)) FAIL();
  Uint32 val = 0;
  // Only the converter used for args[3] differs between the branches. Either way val ends up as a
  // raw 32-bit pattern, so -1 through ToInt reaches the camera as 0xFFFFFFFF.
  if (kUnsignedValue) {
    unsigned int value = 0;
    if (!ToUnsignedInt(args[3], &value)) FAIL();
    val = value;
  } else {
    int value = 0;
    if (!ToInt(args[3], &value)) FAIL();
    val = static_cast<Uint32>(value);
  }
  CAMERA(camera, args[0]);
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Write(camera.handle(), static_cast<Uint32>(ship_addr), static_cast<Uint32>(reg_addr), val);
  Py_END_ALLOW_THREADS
  return Code(code);
}

template <ReadRegFn Read>
PyObject* ReadReg(PyObject* const* args, int* line) {
  // Same order as WriteReg: the handle check, then conversions, then taking the camera, then the
  // call without the lock.
  CHECK_CAMERA(args[0]);
  int ship_addr = 0, reg_addr = 0;
  if (!ToInt(args[1], &ship_addr)) FAIL();
  if (!ToInt(args[2], &reg_addr)) FAIL();
  CAMERA(camera, args[0]);
  Uint32 value = 0;
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Read(camera.handle(), static_cast<Uint32>(ship_addr), static_cast<Uint32>(reg_addr), &value);
  Py_END_ALLOW_THREADS
  PyObject* result = ReadResult(code, value);
  if (result == nullptr) FAIL();
  return result;
}

// Only writeReg_16_32 converts its value as an unsigned int; every other width takes an int.
BINDING(Py_Quorvix_writeReg_8_8) { return WriteReg<Quorvix_writeReg_8_8, false>(args, line); }
BINDING(Py_Quorvix_readReg_8_8) { return ReadReg<Quorvix_readReg_8_8>(args, line); }
BINDING(Py_Quorvix_writeReg_8_16) { return WriteReg<Quorvix_writeReg_8_16, false>(args, line); }
BINDING(Py_Quorvix_readReg_8_16) { return ReadReg<Quorvix_readReg_8_16>(args, line); }
BINDING(Py_Quorvix_writeReg_16_8) { return WriteReg<Quorvix_writeReg_16_8, false>(args, line); }
BINDING(Py_Quorvix_readReg_16_8) { return ReadReg<Quorvix_readReg_16_8>(args, line); }
BINDING(Py_Quorvix_writeReg_16_16) {
  return WriteReg<Quorvix_writeReg_16_16, false>(args, line);
}
BINDING(Py_Quorvix_readReg_16_16) { return ReadReg<Quorvix_readReg_16_16>(args, line); }
BINDING(Py_Quorvix_writeReg_16_32) {
  return WriteReg<Quorvix_writeReg_16_32, true>(args, line);
}
BINDING(Py_Quorvix_readReg_16_32) { return ReadReg<Quorvix_readReg_16_32>(args, line); }

// ---- force read ----

BINDING(Py_Quorvix_enableForceRead) {
  // No code comes back from either force-read call, so the binding returns None and keeps the
  // interpreter lock throughout.
  CAMERA(camera, args[0]);
  Quorvix_enableForceRead(camera.handle());
  Py_RETURN_NONE;
}

BINDING(Py_Quorvix_disableForceRead) {
  CAMERA(camera, args[0]);
  Quorvix_disableForceRead(camera.handle());
  Py_RETURN_NONE;
}

// ---- board configuration and user data ----

// The vendor-request fields are ints of which the request keeps the low bits.
struct RequestFields {
  int command = 0, value = 0, index = 0, buffsize = 0;
};

bool ToRequestFields(PyObject* const* args, RequestFields* fields) {
  // The && chain stops at the first failing conversion, in the order command, value, index,
  // buffsize. Fields after the failing one keep 0.
  return ToInt(args[1], &fields->command) && ToInt(args[2], &fields->value) &&
         ToInt(args[3], &fields->index) && ToInt(args[4], &fields->buffsize);
}

// The most data one vendor request carries (its length field is 16 bits).
constexpr size_t kMaxRequestBytes = 0xFFFF;

BINDING(Py_Quorvix_setboardConfig) {
  InputBuffer buffer;
  // datas is built against buffsize before the handle is checked, so bad data is reported even for
  // a closed camera.
  if (!buffer.Build(args[5], args[4])) FAIL();
  CHECK_CAMERA(args[0]);
  RequestFields f;
  if (!ToRequestFields(args, &f)) FAIL();
  // A negative buffsize becomes a huge length. For example, -1 gives 4294967295, which exceeds
  // kMaxRequestBytes and raises ValueError for any datas shorter than that.
  const Uint32 buffsize = static_cast<Uint32>(f.buffsize);
  if (buffsize > buffer.size()) {
    // The request sends buffsize bytes: pad the caller's data with zeros rather than let
    // it read past the buffer. A length beyond one request's reach cannot be padded.
    if (buffsize > kMaxRequestBytes) {
      PyErr_Format(PyExc_ValueError, "buffsize %u is larger than datas (%zu bytes)", buffsize,
                   buffer.size());
      FAIL();
    }
    // Example: 3 bytes of datas with buffsize 8 are padded to 8 with five zero bytes. When
    // buffsize is smaller than the data, only buffsize is passed as the length.
    if (!buffer.PadTo(buffsize)) FAIL();
  }
  CAMERA(camera, args[0]);
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_setboardConfig(camera.handle(), static_cast<Uint8>(f.command),
                                static_cast<Uint16>(f.value), static_cast<Uint16>(f.index),
                                buffsize, buffsize == 0 ? nullptr : buffer.data());
  Py_END_ALLOW_THREADS
  return Code(code);
}

BINDING(Py_Quorvix_getboardConfig) {
  OutputBuffer buffer;
  // The output buffer is sized from buffsize before the handle is checked, so a size that cannot
  // be allocated fails first.
  if (!buffer.Allocate(args[4])) FAIL();
  CHECK_CAMERA(args[0]);
  RequestFields f;
  if (!ToRequestFields(args, &f)) FAIL();
  CAMERA(camera, args[0]);
  // buffsize passed both conversions, so it is the buffer's size (0..2^31 - 1).
  const Uint32 buffsize = static_cast<Uint32>(f.buffsize);
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_getboardConfig(camera.handle(), static_cast<Uint8>(f.command),
                                static_cast<Uint16>(f.value), static_cast<Uint16>(f.index),
                                buffsize, buffer.data());
  Py_END_ALLOW_THREADS
  PyObject* view = buffer.TakeView(args[4]);
  if (view == nullptr) FAIL();
  PyObject* result = Py_BuildValue("(NN)", Code(code), view);
  if (result == nullptr) FAIL();
  return result;
}

BINDING(Py_Quorvix_readUserData) {
  OutputBuffer buffer;
  // The buffer is sized from u8Len before the handle is checked.
  if (!buffer.Allocate(args[2])) FAIL();
  CHECK_CAMERA(args[0]);
  int address = 0, length = 0;
  if (!ToInt(args[1], &address)) FAIL();
  if (!ToInt(args[2], &length)) FAIL();
  CAMERA(camera, args[0]);
  // The operation is asked for the low 8 bits of the length, never more than the buffer.
  const Uint8 asked = static_cast<Uint8>(length);
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_readUserData(camera.handle(), static_cast<Uint16>(address), asked, buffer.data());
  Py_END_ALLOW_THREADS
  PyObject* view = buffer.TakeView(args[2]);
  if (view == nullptr) FAIL();
  PyObject* result = Py_BuildValue("(NN)", Code(code), view);
  if (result == nullptr) FAIL();
  return result;
}

BINDING(Py_Quorvix_writeUserData) {
  InputBuffer buffer;
  // The data is built against the length before the handle is checked.
  if (!buffer.Build(args[3], args[2])) FAIL();
  CHECK_CAMERA(args[0]);
  int address = 0, length = 0;
  if (!ToInt(args[1], &address)) FAIL();
  if (!ToInt(args[2], &length)) FAIL();
  // Example: length 260 gives asked 4, so 2 bytes of datas are padded to 4 before the write.
  const Uint8 asked = static_cast<Uint8>(length);
  // The operation writes `asked` bytes: pad short data with zeros.
  if (!buffer.PadTo(asked)) FAIL();
  CAMERA(camera, args[0]);
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_writeUserData(camera.handle(), static_cast<Uint16>(address), asked,
                               asked == 0 ? nullptr : buffer.data());
  Py_END_ALLOW_THREADS
  return Code(code);
}

// ---- triggers and single frames ----

BINDING(Py_Quorvix_softTrigger) { return SimpleCall<Quorvix_softTrigger, false>(args[0], line); }

BINDING(Py_Quorvix_getSingleFrame) {
  CHECK_CAMERA(args[0]);
  int time_out = 0;
  if (!ToInt(args[1], &time_out)) FAIL();
  CAMERA(camera, args[0]);
  FrameData* frame = nullptr;
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_getSingleFrame(camera.handle(), &frame, static_cast<Uint32>(time_out));
  Py_END_ALLOW_THREADS
  PyObject* result = FrameResult(code, frame, false, camera);
  if (result == nullptr) FAIL();
  return result;
}

BINDING(Py_Quorvix_setMode) {
  CHECK_CAMERA(args[0]);
  int mode = 0;
  if (!ToInt(args[1], &mode)) FAIL();
  CAMERA(camera, args[0]);
  Uint32 code;
  Py_BEGIN_ALLOW_THREADS
  code = Quorvix_setMode(camera.handle(), static_cast<Uint32>(mode));
  Py_END_ALLOW_THREADS
  return Code(code);
}

BINDING(Py_Quorvix_isFrameReady) {
  return SimpleCall<Quorvix_isFrameReady, true>(args[0], line);
}

// ---- controls ----

// The address of controls.contents through the module's ctypes, or null for a false
// controls; false with an exception set.
bool ControlsAddress(PyObject* controls, ControlRecord** address) {
  *address = nullptr;
  const int truth = PyObject_IsTrue(controls);
  // A false controls gives true with a null address; a failed truth test (-1) gives false with its
  // exception.
  if (truth <= 0) return truth == 0;
  // ctypes is looked up in the module's own dictionary, not imported, so a module-level name
  // ctypes must exist. The lookup returns a borrowed reference, which is not released.
  PyObject* ctypes = PyDict_GetItemWithError(gShared.moduleDict, gShared.ctypesName);
  if (ctypes == nullptr) {
    if (!PyErr_Occurred()) {
      // Only a missing key gets this NameError, worded like Python's own. An error raised by the
      // lookup itself is kept.
      PyErr_Format(PyExc_NameError, "name '%U' is not defined", gShared.ctypesName);
    }
    return false;
  }
  PyObject* contents = PyObject_GetAttr(controls, gShared.contentsName);
  if (contents == nullptr) return false;
  // The address is ctypes.addressof(controls.contents). Both temporaries are released whether the
  // call succeeds or not.
  PyObject* addressof = PyObject_GetAttr(ctypes, gShared.addressofName);
  PyObject* value = addressof != nullptr ? PyObject_CallOneArg(addressof, contents) : nullptr;
  Py_XDECREF(addressof);
  Py_DECREF(contents);
  if (value == nullptr) return false;
  size_t raw = 0;
  const bool ok = ToSizeT(value, &raw);
  Py_DECREF(value);
  // The pointer is formed from the integer that addressof returned, and only when the conversion
  // succeeded.
  if (ok) *address = reinterpret_cast<ControlRecord*>(raw);
  return ok;
}

BINDING(Py_Quorvix_registerCtrls) {
  CHECK_CAMERA(args[0]);
  int length = 0;
  // The length is checked before the controls address is computed, so a bad count fails without
  // touching ctypes.
  if (!ToInt(args[2], &length)) FAIL();
  // A negative count would reach the engine as some four billion records.
  if (length < 0) {
    PyErr_SetString(PyExc_ValueError, "controls_length must not be negative");
    FAIL();
  }
  ControlRecord* controls = nullptr;
  if (!ControlsAddress(args[1], &controls)) FAIL();
  CAMERA(camera, args[0]);
  // Scripts may run long and never call back into Python: other threads run meanwhile.
  Uint32 result;
  // The per-camera mutex is taken only after the interpreter lock is released. A thread waiting on
  // it therefore never blocks Python threads, and the guard ends before the lock is retaken.
  Py_BEGIN_ALLOW_THREADS
  {
    std::lock_guard<std::mutex> engine(ControlMutex(camera.state()));
    result = Quorvix_registerCtrls(camera.handle(), controls, static_cast<Uint32>(length));
  }
  Py_END_ALLOW_THREADS
  RetainControls(camera.state(), args[1]);
  // The result is read as signed 32 bits, unlike the unsigned codes of Code. For example,
  // 0xFFFFFFFF is returned as -1.
  return PyLong_FromLong(static_cast<int32_t>(result));
}

BINDING(Py_Quorvix_setCtrl) {
  CHECK_CAMERA(args[0]);
  // The name is func_name.encode("UTF-8"). Since any object's encode may return anything, the
  // result is checked to be bytes or bytearray.
  PyObject* name = PyObject_CallMethodOneArg(args[1], gShared.encodeName, gShared.utf8);
  if (name == nullptr) FAIL();
  if (PyByteArray_Check(name)) {
    // A bytearray may change size while the lock is released: run on a copy.
    Py_SETREF(name, PyBytes_FromStringAndSize(PyByteArray_AS_STRING(name),
                                              PyByteArray_GET_SIZE(name)));
    if (name == nullptr) FAIL();
  } else if (!PyBytes_Check(name)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(name)->tp_name);
    Py_DECREF(name);
    FAIL();
  }
  long long val = 0;
  if (!ToLongLong(args[2], &val)) {
    Py_DECREF(name);
    FAIL();
  }
  // CameraCall is used without the CAMERA macro so that name can be released when Enter fails;
  // FAIL alone would skip that.
  CameraCall camera;
  if (!camera.Enter(args[0])) {
    Py_DECREF(name);
    FAIL();
  }
  // text points into name, which stays referenced until after the call. Bytes never change, so the
  // pointer holds while the lock is released.
  const char* text = PyBytes_AS_STRING(name);
  Uint32 result;
  Py_BEGIN_ALLOW_THREADS
  {
    std::lock_guard<std::mutex> engine(ControlMutex(camera.state()));
    result = Quorvix_setCtrl(camera.handle(), text, static_cast<int64_t>(val));
  }
  Py_END_ALLOW_THREADS
  Py_DECREF(name);
  return PyLong_FromLong(static_cast<int32_t>(result));
}

// Lays out a docstring as a newline, the signature and the result, each indented four spaces. For
// example, DOC("f(h)", "return x") gives "\n    f(h)\n    return x\n    ".
#define DOC(signature, result) "\n    " signature "\n    " result "\n    "
#define DOC_NO_RESULT(signature) "\n    " signature "\n    "
// The parameter count comes from the size of the same name list, so it always matches the names
// given. nreq is how many of them are required; getSingleFrame lists 2 names with nreq 1.
#define FN(fn, doc, nreq, ...)                                                               \
  FunctionDef {                                                                              \
    #fn, {__VA_ARGS__}, std::initializer_list<const char*>{__VA_ARGS__}.size(), nreq, doc, \
        fn, fn##Line                                                                         \
  }
// Register writes take four required arguments and register reads three; only the names and
// docstrings differ between widths.
#define WRITE_REG(fn) \
  FN(fn, DOC(#fn "(handle,shipAddr,regAddr,val)", "return error_code"), 4, "handle", "shipAddr", "regAddr", "val")
#define READ_REG(fn) \
  FN(fn, DOC(#fn "(handle,shipAddr,regAddr)", "return error_code,regValue"), 3, "handle", "shipAddr", "regAddr")
#define HANDLE_ONLY(fn, result) FN(fn, DOC(#fn "(handle)", result), 1, "handle")

}  // namespace

// The table holds exactly 37 entries, matching kFunctionCount. scan is written out because it has
// no parameter names for FN's list, and registerCtrls and setCtrl carry no docstring.
const FunctionDef kFunctions[kFunctionCount] = {
    FN(Py_Quorvix_autoopen, DOC("Py_Quorvix_autoopen(cfg)", "return error_code,handle,cfg "), 1, "cfg"),
    HANDLE_ONLY(Py_Quorvix_close, "return error_code"),
    FunctionDef{"Py_Quorvix_scan", {}, 0, 0,
                DOC("Py_Quorvix_scan()", "return count,(index,...),(serials,...)"),
                Py_Quorvix_scan, Py_Quorvix_scanLine},
    FN(Py_Quorvix_open, DOC("Py_Quorvix_open(cfg,usbIdx)", "return error_code,handle,cfg"), 2, "cfg", "usbIdx"),
    FN(Py_Quorvix_setCamCfg, DOC("Py_Quorvix_setCamCfg(handle, cfg)", "return error_code"), 2, "handle", "cfg"),
    HANDLE_ONLY(Py_Quorvix_beginCaptureImage, "return error_code"),
    HANDLE_ONLY(Py_Quorvix_endCaptureImage, "return error_code"),
    HANDLE_ONLY(Py_Quorvix_captureImage, "return error_code"),
    HANDLE_ONLY(Py_Quorvix_readImage, "return error_code,data,cfg"),
    HANDLE_ONLY(Py_Quorvix_del, "return error_code"),
    HANDLE_ONLY(Py_Quorvix_flush, "return error_code"),
    HANDLE_ONLY(Py_Quorvix_availableImage, "return error_code"),
    FN(Py_Quorvix_writeSensorReg, DOC("Py_Quorvix_writeSensorReg(handle,regAddr,val)", "return error_code"), 3, "handle", "regAddr", "val"),
    HANDLE_ONLY(Py_Quorvix_getSensorCfg, "return error_code,cfg"),
    FN(Py_Quorvix_readSensorReg, DOC("Py_Quorvix_readSensorReg(handle,regAddr)", "return error_code,regValue"), 2, "handle", "regAddr"),
    WRITE_REG(Py_Quorvix_writeReg_8_8),
    READ_REG(Py_Quorvix_readReg_8_8),
    WRITE_REG(Py_Quorvix_writeReg_8_16),
    READ_REG(Py_Quorvix_readReg_8_16),
    WRITE_REG(Py_Quorvix_writeReg_16_8),
    READ_REG(Py_Quorvix_readReg_16_8),
    WRITE_REG(Py_Quorvix_writeReg_16_16),
    READ_REG(Py_Quorvix_readReg_16_16),
    WRITE_REG(Py_Quorvix_writeReg_16_32),
    READ_REG(Py_Quorvix_readReg_16_32),
    FN(Py_Quorvix_enableForceRead, DOC_NO_RESULT("Py_Quorvix_enableForceRead(handle)"), 1, "handle"),
    FN(Py_Quorvix_disableForceRead, DOC_NO_RESULT("Py_Quorvix_disableForceRead(handle)"), 1, "handle"),
    FN(Py_Quorvix_setboardConfig, DOC("Py_Quorvix_setboardConfig(handle,command,value,index,buffsize,datas)", "return error_code"),
       6, "handle", "command", "value", "index", "buffsize", "datas"),
    FN(Py_Quorvix_getboardConfig, DOC("Py_Quorvix_getboardConfig(handle,command,value,index,buffsize)", "return error_code,datas"),
       5, "handle", "command", "value", "index", "buffsize"),
    FN(Py_Quorvix_readUserData, DOC("Py_Quorvix_readUserData(handle,u16Addr,u8Len)", "return error_code,datas"), 3, "handle", "u16Addr", "u8Len"),
    FN(Py_Quorvix_writeUserData, DOC("Py_Quorvix_writeUserData(handle,address,length,datas)", "return error_code"),
       4, "handle", "address", "length", "datas"),
    HANDLE_ONLY(Py_Quorvix_softTrigger, "return error_code"),
    FN(Py_Quorvix_getSingleFrame, DOC("Py_Quorvix_getSingleFrame(handle,time_out = 1500)", "return error_code,data,cfg"),
       1, "handle", "time_out"),
    FN(Py_Quorvix_setMode, DOC("Py_Quorvix_setMode(handle,mode)", "return error_code"), 2, "handle", "mode"),
    HANDLE_ONLY(Py_Quorvix_isFrameReady, "return error_code"),
    FN(Py_Quorvix_registerCtrls, nullptr, 3, "handle", "controls", "controls_length"),
    FN(Py_Quorvix_setCtrl, nullptr, 3, "handle", "func_name", "val"),
};

}  // namespace pyquorvix
