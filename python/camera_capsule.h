// The camera handle as Python sees it: a capsule named "AnyNameUWant" holding the C
// handle, with the binding's bookkeeping for that camera as its context.
//
// Lifetime: a call takes the camera through a CameraCall, after converting its other
// arguments (their conversion may run Python code that closes the camera); close waits
// for the calls in progress. Frame views keep the camera, and so its frame ring, alive:
// a camera closed while views of its frames exist stops capturing at once and is closed
// for good when the last of them goes. A capsule dropped without close closes its camera.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <mutex>

#include "capi/quorvix.h"

namespace pyquorvix {

struct CameraState;

// A new capsule that owns handle (null is allowed: nothing to close).
PyObject* NewCameraCapsule(QuorvixCamera* handle);

// False with ValueError set when obj is not a camera capsule or its camera was closed.
// Lets a function report a bad handle before the errors of its other arguments.
bool CheckCamera(PyObject* obj);

// One binding call's use of a camera. While any is in progress, close waits.
class CameraCall {
 public:
  CameraCall() = default;
  CameraCall(const CameraCall&) = delete;
  CameraCall& operator=(const CameraCall&) = delete;
  ~CameraCall();

  // Takes the camera of obj; false with ValueError set as CheckCamera. Call it after the
  // other arguments are converted, with the interpreter lock held.
  bool Enter(PyObject* obj);

  QuorvixCamera* handle() const;
  CameraState* state() const { return state_; }
  PyObject* capsule() const { return capsule_; }
  const CameraCall* outer() const { return outer_; }

 private:
  CameraState* state_ = nullptr;
  const CameraCall* outer_ = nullptr;  // the call this thread was in when this one began
  PyObject* capsule_ = nullptr;  // borrowed: the caller holds it for the call
};

// Py_Quorvix_close: refuses new calls, waits for those in progress, and closes the
// camera now or, while frame views exist or when called from inside a call on the same
// camera (Python code run by that call), when the last of them goes. Returns the code, or
// false with an exception set.
bool CloseCamera(PyObject* obj, Uint32* code);

// Serialises the calls into one camera's control engine, which must not overlap now that
// they run without the interpreter lock. Take it with the lock released.
std::mutex& ControlMutex(CameraState* state);

// Keeps records (may be None) referenced from now on, in place of the records of the
// previous registerCtrls: the engine reads the control records in place.
void RetainControls(CameraState* state, PyObject* records);

// The dictionary of the camera's last frame configuration, with "u64Time" last: frame
// dictionaries of readImage are copies of it, rebuilt only when the configuration changes.
struct FrameDictTemplate {
  CameraCfg cfg{};
  PyObject* dict = nullptr;
};
FrameDictTemplate& FrameDictOf(CameraState* state);

// Frame views: each counts as one export of its camera's ring while it lives.
void AddFrameExport(CameraState* state);
void ReleaseFrameExport(CameraState* state);

}  // namespace pyquorvix
