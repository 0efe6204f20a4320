#include "python/camera_capsule.h"

#include <atomic>
#include <condition_variable>
#include <new>

namespace pyquorvix {

struct CameraState {
  QuorvixCamera* handle = nullptr;
  // The fields below change with the interpreter lock held. mutex and idle only let
  // close sleep, without the lock, until the calls in progress have left; busy is atomic
  // because that sleeper reads it.
  std::mutex mutex;
  std::condition_variable idle;
  std::atomic<int> busy = 0;  // CameraCalls in progress
  std::atomic<bool> closing = false;  // Py_Quorvix_close was called: no new calls
  bool closeWhenIdle = false;  // close came from inside a call: the last call out closes
  bool closed = false;       // Quorvix_close has run
  Uint32 closeCode = USB_CAMERA_NO_ERROR;
  Py_ssize_t exports = 0;    // frame views alive
  PyObject* controls = nullptr;  // records the engine reads in place
  std::mutex controlMutex;
  FrameDictTemplate frameDict;
};

namespace {

constexpr const char kCapsuleName[] = "AnyNameUWant";
// A closed capsule is renamed, so no consumer that asks for a camera handle gets its
// stale pointer.
constexpr const char kClosedCapsuleName[] = "AnyNameUWant (closed)";

// The calls in progress on this thread, innermost first: Python code that a call runs
// (a destructor, a conversion) may close the very camera the call is using.
thread_local const CameraCall* tInnermostCall = nullptr;

bool InsideCallOf(const CameraState* state) {
  for (const CameraCall* c = tInnermostCall; c != nullptr; c = c->outer())
    if (c->state() == state) return true;
  return false;
}

CameraState* StateOf(PyObject* capsule) {
  return static_cast<CameraState*>(PyCapsule_GetContext(capsule));
}

// Closes the camera for good; called once no call is in progress and no view is left.
void FinishClose(CameraState* state) {
  if (state->closed) return;
  state->closed = true;
  state->closeCode = Quorvix_close(state->handle);
  // A camera that could not be closed is kept, and with it the records its engine reads.
  if (state->closeCode == USB_CAMERA_NO_ERROR) Py_CLEAR(state->controls);
}

void DestroyCapsule(PyObject* capsule) {
  CameraState* state = StateOf(capsule);
  if (state == nullptr) return;
  // No call and no view can be left: each holds a reference to the capsule.
  FinishClose(state);
  Py_CLEAR(state->frameDict.dict);
  if (state->closeCode == USB_CAMERA_NO_ERROR) delete state;
}

}  // namespace

PyObject* NewCameraCapsule(QuorvixCamera* handle) {
  if (handle == nullptr) {
    PyErr_SetString(PyExc_ValueError, "no camera handle");
    return nullptr;
  }
  auto* state = new (std::nothrow) CameraState;
  if (state == nullptr) {
    Quorvix_close(handle);  // nothing else could close it
    return PyErr_NoMemory();
  }
  state->handle = handle;
  PyObject* capsule = PyCapsule_New(handle, kCapsuleName, nullptr);
  if (capsule == nullptr || PyCapsule_SetContext(capsule, state) != 0 ||
      PyCapsule_SetDestructor(capsule, DestroyCapsule) != 0) {
    Py_XDECREF(capsule);
    FinishClose(state);
    delete state;
    return nullptr;
  }
  return capsule;
}

bool CheckCamera(PyObject* obj) {
  if (PyCapsule_IsValid(obj, kCapsuleName)) {
    if (!StateOf(obj)->closing) return true;
  } else if (!(PyCapsule_CheckExact(obj) && PyCapsule_IsValid(obj, kClosedCapsuleName))) {
    PyCapsule_GetPointer(obj, kCapsuleName);  // sets the interpreter's ValueError
    return false;
  }
  PyErr_SetString(PyExc_ValueError, "the camera handle has been closed");
  return false;
}

CameraCall::~CameraCall() {
  if (state_ == nullptr) return;
  tInnermostCall = outer_;
  // Only a close that waits needs the wake-up; it set closing before it began to wait,
  // and reads busy under the mutex, so taking the mutex here cannot miss it.
  if (--state_->busy == 0 && state_->closing) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->idle.notify_all();
    }
    if (state_->closeWhenIdle && state_->exports == 0) FinishClose(state_);
  }
}

bool CameraCall::Enter(PyObject* obj) {
  if (!CheckCamera(obj)) return false;
  state_ = StateOf(obj);
  capsule_ = obj;
  ++state_->busy;
  outer_ = tInnermostCall;
  tInnermostCall = this;
  return true;
}

QuorvixCamera* CameraCall::handle() const { return state_->handle; }

bool CloseCamera(PyObject* obj, Uint32* code) {
  if (!CheckCamera(obj)) return false;
  CameraState* state = StateOf(obj);
  state->closing = true;
  PyCapsule_SetName(obj, kClosedCapsuleName);
  if (InsideCallOf(state)) {
    // Waiting here would wait for this thread itself: stop capturing now, and let the
    // last call out (or the last view) close the camera.
    Quorvix_endCaptureImage(state->handle);
    state->closeWhenIdle = true;
    *code = USB_CAMERA_NO_ERROR;
    return true;
  }
  if (state->busy > 0) {
    // A capture call of another thread leaves at once when its capture is stopped; any
    // other call finishes its transfer. Wait without the interpreter lock, which they
    // need to return.
    Py_BEGIN_ALLOW_THREADS
    Quorvix_endCaptureImage(state->handle);
    std::unique_lock<std::mutex> lock(state->mutex);
    state->idle.wait(lock, [state] { return state->busy == 0; });
    Py_END_ALLOW_THREADS
  }
  if (state->exports > 0) {
    // Views still show the ring: stop capturing now, close when the last view goes.
    Quorvix_endCaptureImage(state->handle);
    *code = USB_CAMERA_NO_ERROR;
    return true;
  }
  FinishClose(state);
  *code = state->closeCode;
  return true;
}

std::mutex& ControlMutex(CameraState* state) { return state->controlMutex; }

FrameDictTemplate& FrameDictOf(CameraState* state) { return state->frameDict; }

void RetainControls(CameraState* state, PyObject* records) {
  Py_XSETREF(state->controls, Py_XNewRef(records));
}

void AddFrameExport(CameraState* state) { ++state->exports; }

void ReleaseFrameExport(CameraState* state) {
  if (--state->exports == 0 && state->closing && state->busy == 0) FinishClose(state);
}

}  // namespace pyquorvix
