/*
 * Matches a vectorcall's positional and keyword arguments against an ArgSpec. Positionals fill the
 * leading slots, and each remaining parameter is looked up among the keyword names or takes its
 * default. Any keyword left unmatched is traced back to report why. The TypeError texts follow the
 * interpreter's wording.
 */
#include "python/arg_parse.h"

namespace pyquorvix {
namespace {

// With nparams 3 and nrequired 1, 0 given reports "at least 1 positional argument" and 4 given
// reports "at most 3 positional arguments".
bool ArityError(const ArgSpec& spec, Py_ssize_t given) {
  const char* qualifier = "exactly";
  Py_ssize_t expected = spec.nparams;
  if (spec.nrequired != spec.nparams) {
    if (given < spec.nrequired) {
      qualifier = "at least";
      expected = spec.nrequired;
    } else {
      qualifier = "at most";
    }
  }
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               spec.name, qualifier, expected, expected == 1 ? "" : "s", given);
  return false;
}

bool SameName(PyObject* keyword, PyObject* param) {
  // Identity catches interned names cheaply; otherwise only str keywords are compared by value.
  if (keyword == param) return true;
  return PyUnicode_Check(keyword) && PyUnicode_Compare(keyword, param) == 0;
}

// Position of the parameter named keyword, or -1.
Py_ssize_t FindParam(const ArgSpec& spec, PyObject* keyword) {
  for (Py_ssize_t i = 0; i < spec.nparams; ++i) {
    if (SameName(keyword, PyTuple_GET_ITEM(spec.paramNames, i))) return i;
  }
  return -1;
}

// Reports the first keyword that was not used to fill a parameter.
bool LeftoverKeywordError(const ArgSpec& spec, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    if (!PyUnicode_Check(keyword)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", spec.name);
      return false;
    }
    const Py_ssize_t index = FindParam(spec, keyword);
    // A keyword naming a parameter past the positionals was consumed by ParseArguments; one below
    // nargs repeats a positional.
    if (index >= nargs) continue;  // this one filled a parameter
    if (index < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", spec.name,
                   keyword);
    } else {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                   spec.name, keyword);
    }
    return false;
  }
  return true;
}

}  // namespace

bool ParseArguments(const ArgSpec& spec, PyObject* const* args, size_t nargsf,
                    PyObject* kwnames, PyObject** values) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);

  if (spec.nparams == 0) {
    if (nargs > 0) {
      PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", spec.name, nargs);
      return false;
    }
    if (nkw > 0) {
      PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", spec.name);
      return false;
    }
    return true;
  }

  if (nargs > spec.nparams) return ArityError(spec, nargs);
  // When keywords are present, the shortfall is checked in the loop, since keywords may supply
  // required parameters.
  if (nkw == 0 && nargs < spec.nrequired) return ArityError(spec, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];

  Py_ssize_t used = 0;
  for (Py_ssize_t i = nargs; i < spec.nparams; ++i) {
    PyObject* param = PyTuple_GET_ITEM(spec.paramNames, i);
    PyObject* found = nullptr;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      if (SameName(PyTuple_GET_ITEM(kwnames, k), param)) {
        found = args[nargs + k];
        break;
      }
    }
    if (found != nullptr) {
      values[i] = found;
      ++used;
    } else if (i < spec.nrequired) {
      // i counts every argument filled so far: the positionals plus the earlier parameters found
      // by keyword.
      return ArityError(spec, i);
    } else {
      // Defaults align with the parameters after nrequired: with nrequired 2, parameter 3 takes
      // defaults[1].
      values[i] = PyTuple_GET_ITEM(spec.defaults, i - spec.nrequired);
    }
  }
  // An unused keyword was unknown, not a str, or repeated a positional; LeftoverKeywordError finds
  // which one it was.
  if (used < nkw) return LeftoverKeywordError(spec, nargs, kwnames);
  return true;
}

}  // namespace pyquorvix
