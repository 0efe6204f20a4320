// Objects created once when the module executes and kept for the life of the process:
// interned names the functions look up, and the module's dictionary.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace pyquorvix {

// Keys of the configuration and frame dictionaries, in the order dictionaries are built.
enum CfgKey {
  kCameraType,
  kWidth,
  kHeight,
  kUsbType,
  kPixelBytes,
  kVid,
  kSize,
  kPixelBits,
  kI2cAddr,
  kI2cMode,
  kImageFmtMode,
  kTransLvl,
  kTime,  // frame dictionaries of readImage only
  kCfgKeyCount
};

struct SharedObjects {
  PyObject* moduleDict = nullptr;  // the module's namespace (borrowed from the module)
  PyObject* cfgKeys[kCfgKeyCount] = {};
  PyObject* noErrorName = nullptr;  // "USB_CAMERA_NO_ERROR"
  PyObject* ctypesName = nullptr;
  PyObject* addressofName = nullptr;
  PyObject* contentsName = nullptr;
  PyObject* encodeName = nullptr;
  PyObject* utf8 = nullptr;  // "UTF-8"
  PyObject* defaultTimeOut = nullptr;  // (1500,)
};

extern SharedObjects gShared;

// Creates the interned names once; false with an exception set.
bool CreateSharedObjects();

}  // namespace pyquorvix
