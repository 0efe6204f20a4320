// The module definition of QuorvixSDK: multi-phase initialisation restricted to one
// interpreter and one initialisation per process, the constants and the functions.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "capi/quorvix.h"
#include "python/frame_view.h"
#include "python/function_type.h"
#include "python/pyQuorvix.h"
#include "python/shared_objects.h"

namespace pyquorvix {
namespace {

// Process-wide state: created once, never released.
int64_t gOwnerInterpreter = -1;
// The single module object, referenced from the start of ExecModule and cleared if filling fails.
PyObject* gModule = nullptr;
// Kept for the life of the process once found. FillModule only checks that both were found.
PyObject* gBuiltinRange = nullptr;
PyObject* gBuiltinMemoryError = nullptr;
// One code object per kFunctions entry, built once and reused if a failed import is retried.
PyObject* gCodes[kFunctionCount] = {};

struct Constant {
  const char* name;
  long value;
};

constexpr Constant kConstants[] = {
    {"RAW_RG", RAW_RG},
    {"RAW_GR", RAW_GR},
    {"RAW_GB", RAW_GB},
    {"RAW_BG", RAW_BG},
    {"I2C_MODE_8_8", I2C_MODE_8_8},
    {"I2C_MODE_8_16", I2C_MODE_8_16},
    {"I2C_MODE_16_8", I2C_MODE_16_8},
    {"I2C_MODE_16_16", I2C_MODE_16_16},
    {"I2C_MODE_16_32", I2C_MODE_16_32},
    {"FORMAT_MODE_RAW", FORMAT_MODE_RAW},
    {"FORMAT_MODE_RGB", FORMAT_MODE_RGB},
    {"FORMAT_MODE_YUV", FORMAT_MODE_YUV},
    {"FORMAT_MODE_JPG", FORMAT_MODE_JPG},
    {"FORMAT_MODE_MON", FORMAT_MODE_MON},
    {"FORMAT_MODE_RAW_D", FORMAT_MODE_RAW_D},
    {"FORMAT_MODE_MON_D", FORMAT_MODE_MON_D},
    {"USB_1", USB_1},
    {"USB_2", USB_2},
    {"USB_3", USB_3},
    {"USB_3_2", USB_3_2},
    {"EXTERNAL_TRIGGER_MODE", EXTERNAL_TRIGGER_MODE},
    {"CONTINUOUS_MODE", CONTINUOUS_MODE},
    {"USB_CAMERA_NO_ERROR", USB_CAMERA_NO_ERROR},
    {"USB_CAMERA_USB_CREATE_ERROR", USB_CAMERA_USB_CREATE_ERROR},
    {"USB_CAMERA_USB_SET_CONTEXT_ERROR", USB_CAMERA_USB_SET_CONTEXT_ERROR},
    {"USB_CAMERA_VR_COMMAND_ERROR", USB_CAMERA_VR_COMMAND_ERROR},
    {"USB_CAMERA_USB_VERSION_ERROR", USB_CAMERA_USB_VERSION_ERROR},
    {"USB_CAMERA_BUFFER_ERROR", USB_CAMERA_BUFFER_ERROR},
    {"USB_CAMERA_NOT_FOUND_DEVICE_ERROR", USB_CAMERA_NOT_FOUND_DEVICE_ERROR},
    {"USB_CAMERA_I2C_BIT_ERROR", USB_CAMERA_I2C_BIT_ERROR},
    {"USB_CAMERA_I2C_NACK_ERROR", USB_CAMERA_I2C_NACK_ERROR},
    {"USB_CAMERA_I2C_TIMEOUT", USB_CAMERA_I2C_TIMEOUT},
    {"USB_CAMERA_USB_TASK_ERROR", USB_CAMERA_USB_TASK_ERROR},
    {"USB_CAMERA_DATA_OVERFLOW_ERROR", USB_CAMERA_DATA_OVERFLOW_ERROR},
    {"USB_CAMERA_DATA_LACK_ERROR", USB_CAMERA_DATA_LACK_ERROR},
    {"USB_CAMERA_FIFO_FULL_ERROR", USB_CAMERA_FIFO_FULL_ERROR},
    {"USB_CAMERA_DATA_LEN_ERROR", USB_CAMERA_DATA_LEN_ERROR},
    {"USB_CAMERA_FRAME_INDEX_ERROR", USB_CAMERA_FRAME_INDEX_ERROR},
    {"USB_CAMERA_USB_TIMEOUT_ERROR", USB_CAMERA_USB_TIMEOUT_ERROR},
    {"USB_CAMERA_READ_EMPTY_ERROR", USB_CAMERA_READ_EMPTY_ERROR},
    {"USB_CAMERA_DEL_EMPTY_ERROR", USB_CAMERA_DEL_EMPTY_ERROR},
    {"USB_CAMERA_SIZE_EXCEED_ERROR", USB_CAMERA_SIZE_EXCEED_ERROR},
    {"USB_USERDATA_ADDR_ERROR", USB_USERDATA_ADDR_ERROR},
    {"USB_USERDATA_LEN_ERROR", USB_USERDATA_LEN_ERROR},
    {"USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR", USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR},
};
// Adding or dropping a constant breaks the build until this count is updated.
static_assert(sizeof kConstants / sizeof kConstants[0] == 45);

// Copies spec.<attr> into the module namespace as name; a missing attribute is skipped.
int CopySpecAttr(PyObject* spec, PyObject* dict, const char* attr, const char* name,
                 bool skip_none) {
  // Only AttributeError is swallowed; any other error propagates. skip_none is used for __path__,
  // so a spec without search locations adds no __path__.
  PyObject* value = PyObject_GetAttrString(spec, attr);
  if (value == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      return 0;
    }
    return -1;
  }
  int rc = 0;
  if (!(skip_none && value == Py_None)) rc = PyDict_SetItemString(dict, name, value);
  Py_DECREF(value);
  return rc;
}

PyObject* CreateModule(PyObject* spec, PyModuleDef*) {
  // The first call records the interpreter id; -1 from PyInterpreterState_GetID means an error is
  // set. Calls from any other interpreter are refused.
  const int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (gOwnerInterpreter == -1) {
    if (interpreter == -1) return nullptr;
    gOwnerInterpreter = interpreter;
  } else if (interpreter != gOwnerInterpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one "
                    "interpreter per process.");
    return nullptr;
  }
  // After a successful exec, a repeat import in the same interpreter gets the same module object.
  if (gModule != nullptr) return Py_NewRef(gModule);

  PyObject* name = PyObject_GetAttrString(spec, "name");
  if (name == nullptr) return nullptr;
  PyObject* module = PyModule_NewObject(name);
  Py_DECREF(name);
  if (module == nullptr) return nullptr;
  PyObject* dict = PyModule_GetDict(module);
  // Fills the same dunder names the import system sets from a spec.
  if (CopySpecAttr(spec, dict, "loader", "__loader__", false) < 0 ||
      CopySpecAttr(spec, dict, "origin", "__file__", false) < 0 ||
      CopySpecAttr(spec, dict, "parent", "__package__", false) < 0 ||
      CopySpecAttr(spec, dict, "submodule_search_locations", "__path__", true) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

PyObject* LookupBuiltin(PyObject* builtins, const char* name) {
  PyObject* value = PyObject_GetAttrString(builtins, name);
  // An AttributeError becomes NameError, as for an unresolved global name; other errors pass
  // through.
  if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
  }
  return value;
}

// Steps after the module has been recorded; -1 with an exception set and *line the
// failing step.
int FillModule(PyObject* module, PyObject* dict, int* line) {
// Records the line of the failing STEP, which ExecModule passes to the traceback entry.
#define STEP(ok)          \
  if (!(ok)) {            \
    *line = __LINE__;     \
    return -1;            \
  }
  PyObject* builtins = PyImport_ImportModule("builtins");
  STEP(builtins != nullptr);
  const int set_builtins = PyDict_SetItemString(dict, "__builtins__", builtins);
  // Looked up only once per process; whether they were found is checked further down.
  if (gBuiltinRange == nullptr) gBuiltinRange = LookupBuiltin(builtins, "range");
  if (gBuiltinRange != nullptr && gBuiltinMemoryError == nullptr) {
    gBuiltinMemoryError = LookupBuiltin(builtins, "MemoryError");
  }
  Py_DECREF(builtins);
  STEP(set_builtins == 0);

  // Py_Version packs the major version in the top byte and the minor in the next. For example,
  // 3.12.x gives 3 and 12.
  const int running_major = (Py_Version >> 24) & 0xFF;
  const int running_minor = (Py_Version >> 16) & 0xFF;
  // The interpreter must be the one whose headers built the module.
  if (running_major != PY_MAJOR_VERSION || running_minor != PY_MINOR_VERSION) {
    // This is a warning, and fails the step only when warnings are turned into errors.
    STEP(PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                          "compile time Python version %d.%d of module '%.100s' %s runtime "
                          "version %d.%d",
                          PY_MAJOR_VERSION, PY_MINOR_VERSION, "QuorvixSDK", "does not match",
                          running_major,
                          running_minor) == 0);
  }

  STEP(CreateSharedObjects());
  // Borrowed; ExecModule resets it if filling fails.
  gShared.moduleDict = dict;

  PyObject* modules = PyImport_GetModuleDict();
  PyObject* registry_name = PyUnicode_FromString("QuorvixSDK");
  STEP(registry_name != nullptr);
  const int registered = PyDict_Contains(modules, registry_name);
  // Inserted only if absent, so an existing sys.modules entry under that name is kept.
  const int stored = registered == 0 ? PyDict_SetItem(modules, registry_name, module) : 0;
  Py_DECREF(registry_name);
  STEP(registered >= 0 && stored == 0);

  STEP(gBuiltinRange != nullptr && gBuiltinMemoryError != nullptr);

  for (int i = 0; i < kFunctionCount; ++i) {
    // Only missing code objects are built, so a retry reuses those already made.
    if (gCodes[i] == nullptr) gCodes[i] = NewFunctionCode(kFunctions[i]);
    STEP(gCodes[i] != nullptr);
  }

  PyObject* ctypes = PyImport_ImportModule("ctypes");
  STEP(ctypes != nullptr);
  const int set_ctypes = PyDict_SetItem(dict, gShared.ctypesName, ctypes);
  Py_DECREF(ctypes);
  STEP(set_ctypes == 0);

  for (const Constant& constant : kConstants) {
    PyObject* value = PyLong_FromLong(constant.value);
    STEP(value != nullptr);
    const int rc = PyDict_SetItemString(dict, constant.name, value);
    Py_DECREF(value);
    STEP(rc == 0);
  }

  STEP(ReadyFunctionType());
  STEP(ReadyFrameType());
  PyObject* module_name = PyModule_GetNameObject(module);
  STEP(module_name != nullptr);
  for (int i = 0; i < kFunctionCount; ++i) {
    const FunctionDef& def = kFunctions[i];
    // Functions with optional parameters get gShared.defaultTimeOut as their defaults; the others
    // get none.
    PyObject* function = NewFunction(def, module_name, gCodes[i],
                                     def.nrequired < def.nparams ? gShared.defaultTimeOut
                                                                 : nullptr);
    const int rc = function != nullptr ? PyDict_SetItemString(dict, def.name, function) : -1;
    Py_XDECREF(function);
    // Released here because STEP returns before the normal release below.
    if (rc != 0) Py_DECREF(module_name);
    STEP(rc == 0);
  }
  Py_DECREF(module_name);

  PyObject* tests = PyDict_New();
  STEP(tests != nullptr);
  const int set_tests = PyDict_SetItemString(dict, "__test__", tests);
  Py_DECREF(tests);
  STEP(set_tests == 0);
  return 0;
#undef STEP
}

int ExecModule(PyObject* module) {
  // A second exec of the same module does nothing; any other module object is refused while one is
  // recorded.
  if (gModule != nullptr) {
    if (gModule == module) return 0;
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'QuorvixSDK' has already been imported. Re-initialisation is not "
                    "supported.");
    return -1;
  }
  // Recorded before filling, so CreateModule hands this object to later imports.
  gModule = Py_NewRef(module);
  PyObject* dict = PyModule_GetDict(module);
  int line = 0;
  if (FillModule(module, dict, &line) < 0) {
    // line is the STEP line in this source, reported under the file name "pyQuorvix".
    _PyTraceback_Add("init QuorvixSDK", "pyQuorvix", line);
    // A later import creates and fills a new module.
    Py_CLEAR(gModule);
    gShared.moduleDict = nullptr;
    return -1;
  }
  return 0;
}

PyModuleDef_Slot kSlots[] = {{Py_mod_create, reinterpret_cast<void*>(CreateModule)},
                             {Py_mod_exec, reinterpret_cast<void*>(ExecModule)},
                             {0, nullptr}};

PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "QuorvixSDK",
    "\nQuorvix Python SDK.\n",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace pyquorvix

// Returns the definition for multi-phase initialisation; the interpreter then runs CreateModule
// and ExecModule.
PyMODINIT_FUNC PyInit_QuorvixSDK() { return PyModuleDef_Init(&pyquorvix::kModuleDef); }
