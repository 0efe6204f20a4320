/*
 * Fills the process-wide gShared with interned configuration keys, the names other functions look
 * up, and the (1500,) default tuple. Each slot is created only while still null, so a second call
 * after a partial failure fills only what is missing.
 */
#include "python/shared_objects.h"

namespace pyquorvix {

SharedObjects gShared;

namespace {

// Indexed by CfgKey, so this order must match the enum.
constexpr const char* kCfgKeyNames[kCfgKeyCount] = {
    "u32CameraType", "u32Width",    "u32Height",  "usbType",        "u8PixelBytes",
    "u16Vid",        "u32Size",     "u8PixelBits", "u32I2cAddr",    "emI2cMode",
    "emImageFmtMode", "u32TransLvl", "u64Time"};

bool Intern(PyObject** slot, const char* text) {
  if (*slot == nullptr) *slot = PyUnicode_InternFromString(text);
  return *slot != nullptr;
}

}  // namespace

bool CreateSharedObjects() {
  for (int key = 0; key < kCfgKeyCount; ++key) {
    if (!Intern(&gShared.cfgKeys[key], kCfgKeyNames[key])) return false;
  }
  if (gShared.defaultTimeOut == nullptr) gShared.defaultTimeOut = Py_BuildValue("(i)", 1500);
  return gShared.defaultTimeOut != nullptr &&
         Intern(&gShared.noErrorName, "USB_CAMERA_NO_ERROR") &&
         Intern(&gShared.ctypesName, "ctypes") && Intern(&gShared.addressofName, "addressof") &&
         Intern(&gShared.contentsName, "contents") && Intern(&gShared.encodeName, "encode") &&
         Intern(&gShared.utf8, "UTF-8");
}

}  // namespace pyquorvix
