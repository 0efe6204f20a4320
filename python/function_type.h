// The module's own function type. A plain builtin function carries neither __code__ nor
// __defaults__; these objects do, so introspection and tracebacks show the parameters.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/arg_parse.h"

namespace pyquorvix {

// The C body of a module function. args holds one borrowed value per parameter, defaults
// filled in. On failure it returns null with an exception set and stores the source
// line of the failing statement in *line.
using FunctionBody = PyObject* (*)(PyObject* const* args, int* line);

struct FunctionDef {
  const char* name;
  const char* params[kMaxParams];
  Py_ssize_t nparams;
  Py_ssize_t nrequired;
  const char* doc;    // null: the function has no docstring
  FunctionBody body;
  int firstLine;      // source line of the body, for the code object and tracebacks
};

// Readies the type once per process; false with an exception set.
bool ReadyFunctionType();

// A code object naming def's parameters, in source file "pyQuorvix".
PyObject* NewFunctionCode(const FunctionDef& def);

// A function object for def. defaults is the tuple of values of the trailing optional
// parameters (or null when there are none).
PyObject* NewFunction(const FunctionDef& def, PyObject* module_name, PyObject* code,
                      PyObject* defaults);

// Adds the traceback entry "QuorvixSDK.<name>" at line of the binding source.
void AddTraceback(const char* function_name, int line);

}  // namespace pyquorvix
