#include "python/frame_view.h"

#include <cstring>

#include "python/camera_config.h"
#include "python/shared_objects.h"

namespace pyquorvix {
namespace {

// Whether code equals the module's USB_CAMERA_NO_ERROR, looked up at each call.
int IsNoError(PyObject* code) {
  PyObject* no_error = PyDict_GetItemWithError(gShared.moduleDict, gShared.noErrorName);
  if (no_error == nullptr) {
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_NameError, "name '%U' is not defined", gShared.noErrorName);
    }
    return -1;
  }
  return PyObject_RichCompareBool(code, no_error, Py_EQ);
}

// Exports one frame's bytes, read-only, for as long as it lives.
struct FrameExporter {
  PyObject_HEAD
  PyObject* capsule;  // strong: the camera and its ring outlive every view
  CameraState* camera;
  void* bytes;
  Py_ssize_t length;
};

PyTypeObject* gFrameType = nullptr;

int GetBuffer(PyObject* self, Py_buffer* view, int flags) {
  auto* frame = reinterpret_cast<FrameExporter*>(self);
  return PyBuffer_FillInfo(view, self, frame->bytes, frame->length, 1, flags);
}

void Dealloc(PyObject* self) {
  auto* frame = reinterpret_cast<FrameExporter*>(self);
  PyTypeObject* type = Py_TYPE(self);
  ReleaseFrameExport(frame->camera);  // may close the camera: the last view is gone
  Py_DECREF(frame->capsule);
  PyObject_Free(self);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

PyType_Slot kSlots[] = {{Py_bf_getbuffer, reinterpret_cast<void*>(GetBuffer)},
                        {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
                        {0, nullptr}};

// Made only by the module: an instance from Python would export nothing valid.
PyType_Spec kSpec = {"QuorvixSDK.FrameBuffer", sizeof(FrameExporter), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, kSlots};

// A read-only memoryview of length bytes at bytes, keeping call's camera alive.
PyObject* NewFrameView(void* bytes, Py_ssize_t length, const CameraCall& call) {
  FrameExporter* frame = PyObject_New(FrameExporter, gFrameType);
  if (frame == nullptr) return nullptr;
  frame->capsule = Py_NewRef(call.capsule());
  frame->camera = call.state();
  frame->bytes = bytes;
  frame->length = length;
  AddFrameExport(frame->camera);
  PyObject* view = PyMemoryView_FromObject(reinterpret_cast<PyObject*>(frame));
  Py_DECREF(frame);  // the view holds it now, or it goes
  return view;
}

// The frame dictionary with "u64Time": a copy of the template for the frame's
// configuration, which is built again only when that configuration changes.
PyObject* TimedFrameDict(const FrameData& frame, FrameDictTemplate& cache) {
  if (cache.dict == nullptr ||
      std::memcmp(&cache.cfg, &frame.stFrameCfg, sizeof(CameraCfg)) != 0) {
    PyObject* dict = BuildFrameDict(frame, true);
    if (dict == nullptr) return nullptr;
    Py_XSETREF(cache.dict, dict);
    cache.cfg = frame.stFrameCfg;
  }
  PyObject* dict = PyDict_Copy(cache.dict);
  if (dict == nullptr) return nullptr;
  PyObject* time = PyLong_FromUnsignedLongLong(frame.u64Time);
  // Replacing the value of a key it has keeps the key's place, last.
  if (time == nullptr || PyDict_SetItem(dict, gShared.cfgKeys[kTime], time) != 0) {
    Py_XDECREF(time);
    Py_DECREF(dict);
    return nullptr;
  }
  Py_DECREF(time);
  return dict;
}

}  // namespace

bool ReadyFrameType() {
  if (gFrameType == nullptr) {
    gFrameType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
  }
  return gFrameType != nullptr;
}

uint32_t FrameViewSize(const CameraCfg& cfg) {
  const uint32_t nominal = cfg.u32Width * cfg.u32Height * cfg.u8PixelBytes;
  switch (EnumValue(cfg.emImageFmtMode)) {
    case FORMAT_MODE_RAW:
    case FORMAT_MODE_MON:
      return nominal;
    case FORMAT_MODE_RGB:
    case FORMAT_MODE_YUV:
    case FORMAT_MODE_RAW_D:
    case FORMAT_MODE_MON_D:
      return nominal * 2;
    default:
      return cfg.u32Size;
  }
}

PyObject* FrameResult(Uint32 code, const FrameData* frame, bool with_time,
                      const CameraCall& call) {
  PyObject* code_obj = PyLong_FromUnsignedLong(code);
  if (code_obj == nullptr) return nullptr;
  const int success = IsNoError(code_obj);
  if (success < 0) {
    Py_DECREF(code_obj);
    return nullptr;
  }
  // Without a frame there is nothing to show, whatever the code says.
  if (success == 0 || frame == nullptr || frame->pu8FrameBuf == nullptr) {
    return Py_BuildValue("(NOO)", code_obj, Py_None, Py_None);
  }
  PyObject* dict = with_time ? TimedFrameDict(*frame, FrameDictOf(call.state()))
                             : BuildFrameDict(*frame, false);
  if (dict == nullptr) {
    Py_DECREF(code_obj);
    return nullptr;
  }
  PyObject* view = NewFrameView(frame->pu8FrameBuf, FrameViewSize(frame->stFrameCfg), call);
  if (view == nullptr) {
    Py_DECREF(code_obj);
    Py_DECREF(dict);
    return nullptr;
  }
  PyObject* result = PyTuple_New(3);
  if (result == nullptr) {
    Py_DECREF(code_obj);
    Py_DECREF(dict);
    Py_DECREF(view);
    return nullptr;
  }
  PyTuple_SET_ITEM(result, 0, code_obj);
  PyTuple_SET_ITEM(result, 1, view);
  PyTuple_SET_ITEM(result, 2, dict);
  return result;
}

}  // namespace pyquorvix
