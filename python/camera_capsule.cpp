#include "python/camera_capsule.h"

namespace pyquorvix {
namespace {

constexpr const char kCapsuleName[] = "AnyNameUWant";
// A closed capsule is renamed, so no consumer that asks for a camera handle gets its
// stale pointer.
constexpr const char kClosedCapsuleName[] = "AnyNameUWant (closed)";

}  // namespace

PyObject* NewCameraCapsule(QuorvixCamera* handle) {
  return PyCapsule_New(handle, kCapsuleName, nullptr);
}

bool CameraFromCapsule(PyObject* obj, QuorvixCamera** handle) {
  void* pointer = PyCapsule_GetPointer(obj, kCapsuleName);
  if (pointer != nullptr) {
    *handle = static_cast<QuorvixCamera*>(pointer);
    return true;
  }
  if (PyCapsule_CheckExact(obj) && PyCapsule_IsValid(obj, kClosedCapsuleName)) {
    PyErr_SetString(PyExc_ValueError, "the camera handle has been closed");
  }
  return false;
}

void MarkCapsuleClosed(PyObject* capsule) { PyCapsule_SetName(capsule, kClosedCapsuleName); }

}  // namespace pyquorvix
