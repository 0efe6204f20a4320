/*
 * Converts between a CameraCfg struct and a Python dict whose keys are the shared key objects in
 * gShared.cfgKeys. Reading fetches each key through Lookup and passes it to a per-field converter,
 * stopping at the first failure. Writing builds a fresh dict one field at a time through Put,
 * which takes ownership of each new value. The frame dict is the configuration dict with the time
 * key appended after the twelve configuration keys.
 */
#include "python/camera_config.h"

#include "python/int_convert.h"
#include "python/shared_objects.h"

namespace pyquorvix {
namespace {

// New reference to mapping[key]; a dict is read directly, anything else through
// __getitem__.
PyObject* Lookup(PyObject* mapping, PyObject* key) {
  // An exact dict takes the fast path. PyDict_GetItemWithError returns a borrowed reference, and
  // returns null without setting an error when the key is missing, so KeyError is raised here to
  // match what __getitem__ raises. A dict subclass goes through PyObject_GetItem so that its
  // overridden lookup is honoured.
  if (PyDict_CheckExact(mapping)) {
    PyObject* value = PyDict_GetItemWithError(mapping, key);
    if (value == nullptr) {
      if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
      return nullptr;
    }
    return Py_NewRef(value);
  }
  return PyObject_GetItem(mapping, key);
}

// Convert is any callable taking (PyObject*, T*) and returning bool. The looked-up value is
// released whether or not the conversion succeeds.
template <typename T, typename Convert>
bool ReadField(PyObject* mapping, CfgKey key, Convert convert, T* field) {
  PyObject* value = Lookup(mapping, gShared.cfgKeys[key]);
  if (value == nullptr) return false;
  const bool ok = convert(value, field);
  Py_DECREF(value);
  return ok;
}

// The mode passes through a plain int and SetEnumValue, so any signed 32-bit value is stored bit
// for bit.
bool ReadI2cMode(PyObject* value, i2c_mode* field) {
  int mode = 0;
  if (!ToI2cMode(value, &mode)) return false;
  SetEnumValue(*field, mode);
  return true;
}

bool ReadFormatMode(PyObject* value, format_mode* field) {
  int mode = 0;
  if (!ToFormatMode(value, &mode)) return false;
  SetEnumValue(*field, mode);
  return true;
}

// Takes ownership of value. A null value means a failed PyLong constructor with its exception
// already set, so callers can pass constructor calls straight in without temporaries.
bool Put(PyObject* dict, CfgKey key, PyObject* value) {
  if (value == nullptr) return false;
  const int rc = PyDict_SetItem(dict, gShared.cfgKeys[key], value);
  Py_DECREF(value);
  return rc == 0;
}

// The && chain stops at the first failure and leaves the dict partly filled; BuildCfgDict discards
// it.
bool PutCfg(PyObject* dict, const CameraCfg& cfg) {
  // u8PixelBits precedes u32I2cAddr here, the reverse of the reading order. The
  // enumerations are signed 32-bit values, whatever type the compiler gives them.
  return Put(dict, kCameraType, PyLong_FromUnsignedLong(cfg.u32CameraType)) &&
         Put(dict, kWidth, PyLong_FromUnsignedLong(cfg.u32Width)) &&
         Put(dict, kHeight, PyLong_FromUnsignedLong(cfg.u32Height)) &&
         Put(dict, kUsbType, PyLong_FromLong(cfg.usbType)) &&
         Put(dict, kPixelBytes, PyLong_FromLong(cfg.u8PixelBytes)) &&
         Put(dict, kVid, PyLong_FromLong(cfg.u16Vid)) &&
         Put(dict, kSize, PyLong_FromUnsignedLong(cfg.u32Size)) &&
         Put(dict, kPixelBits, PyLong_FromLong(cfg.u8PixelBits)) &&
         Put(dict, kI2cAddr, PyLong_FromUnsignedLong(cfg.u32I2cAddr)) &&
         Put(dict, kI2cMode, PyLong_FromLong(EnumValue(cfg.emI2cMode))) &&
         Put(dict, kImageFmtMode, PyLong_FromLong(EnumValue(cfg.emImageFmtMode))) &&
         Put(dict, kTransLvl, PyLong_FromUnsignedLong(cfg.u32TransLvl));
}

}  // namespace

// Fields are written one by one, so on false *cfg is partly updated. For example, if the size key
// is missing, camera type through vid are already stored and the later fields keep their old
// values.
bool ReadCameraCfg(PyObject* mapping, CameraCfg* cfg) {
  return ReadField(mapping, kCameraType, ToUint32, &cfg->u32CameraType) &&
         ReadField(mapping, kWidth, ToUint32, &cfg->u32Width) &&
         ReadField(mapping, kHeight, ToUint32, &cfg->u32Height) &&
         ReadField(mapping, kUsbType, ToUint8, &cfg->usbType) &&
         ReadField(mapping, kPixelBytes, ToUint8, &cfg->u8PixelBytes) &&
         ReadField(mapping, kVid, ToUint16, &cfg->u16Vid) &&
         ReadField(mapping, kSize, ToUint32, &cfg->u32Size) &&
         ReadField(mapping, kI2cAddr, ToUint32, &cfg->u32I2cAddr) &&
         ReadField(mapping, kPixelBits, ToUint8, &cfg->u8PixelBits) &&
         ReadField(mapping, kI2cMode, ReadI2cMode, &cfg->emI2cMode) &&
         ReadField(mapping, kImageFmtMode, ReadFormatMode, &cfg->emImageFmtMode) &&
         ReadField(mapping, kTransLvl, ToUint32, &cfg->u32TransLvl);
}

PyObject* BuildCfgDict(const CameraCfg& cfg) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  if (!PutCfg(dict, cfg)) {
    Py_DECREF(dict);
    return nullptr;
  }
  return dict;
}

PyObject* BuildFrameDict(const FrameData& frame, bool with_time) {
  PyObject* dict = BuildCfgDict(frame.stFrameCfg);
  if (dict == nullptr) return nullptr;
  // The time is put after the twelve configuration keys, so it comes last in key order.
  if (with_time && !Put(dict, kTime, PyLong_FromUnsignedLongLong(frame.u64Time))) {
    Py_DECREF(dict);
    return nullptr;
  }
  return dict;
}

}  // namespace pyquorvix
