#include "python/frame_view.h"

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

}  // namespace

uint32_t FrameViewSize(const CameraCfg& cfg) {
  const uint32_t nominal = cfg.u32Width * cfg.u32Height * cfg.u8PixelBytes;
  switch (cfg.emImageFmtMode) {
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

PyObject* FrameResult(Uint32 code, const FrameData* frame, bool with_time) {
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
  PyObject* dict = BuildFrameDict(*frame, with_time);
  if (dict == nullptr) {
    Py_DECREF(code_obj);
    return nullptr;
  }
  PyObject* view = PyMemoryView_FromMemory(reinterpret_cast<char*>(frame->pu8FrameBuf),
                                           FrameViewSize(frame->stFrameCfg), PyBUF_READ);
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
