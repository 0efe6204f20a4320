// Argument parsing shared by every module function: parameters by position or keyword in
// any mix, with the interpreter-style TypeError messages the module promises.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace pyquorvix {

inline constexpr Py_ssize_t kMaxParams = 6;

struct ArgSpec {
  const char* name;         // function name used in messages
  Py_ssize_t nparams;       // 0..kMaxParams
  Py_ssize_t nrequired;     // leading required parameters; the rest take defaults
  PyObject* paramNames;     // tuple of nparams interned str
  PyObject* defaults;       // tuple of nparams - nrequired values, or null
};

// Fills values[0..nparams) with borrowed references (defaults included). Returns false
// with TypeError set when the call does not match the parameters.
bool ParseArguments(const ArgSpec& spec, PyObject* const* args, size_t nargsf,
                    PyObject* kwnames, PyObject** values);

}  // namespace pyquorvix
