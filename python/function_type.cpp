/*
 * Defines a garbage-collected heap function type whose instances wrap a static FunctionDef and are
 * called through vectorcall. Call parses positional and keyword arguments into a fixed array
 * according to the ArgSpec, runs the C body, and on any failure adds a traceback entry with the
 * function name and the reported line. NewFunctionCode builds a code object that has no bytecode,
 * only parameter names, a filename and a first line, so signature introspection works.
 * ReadyFunctionType must succeed before NewFunction, which allocates from gFunctionType.
 */
#include "python/function_type.h"
#include "python/py_compat.h"

#include <cstddef>
#include <cstdio>

namespace pyquorvix {
namespace {

constexpr const char kSourceFile[] = "pyQuorvix";

// The vectorcall field sits at the offset published as __vectorcalloffset__, and dict sits at
// __dictoffset__. def points into static storage and is not owned.
struct Function {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  const FunctionDef* def;
  // paramNames is owned through args and released in Clear. args.defaults only aliases the
  // defaults field.
  ArgSpec args;
  PyObject* name;
  PyObject* qualname;
  PyObject* module;
  PyObject* doc;
  PyObject* code;
  PyObject* defaults;  // null when the function has no optional parameter
  PyObject* dict;
};

Function* AsFunction(PyObject* self) { return reinterpret_cast<Function*>(self); }

PyObject* Call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  Function* function = AsFunction(self);
  // Zero-filled, so any slot the parser leaves unset is null rather than stack garbage.
  PyObject* values[kMaxParams] = {};
  // Starts at firstLine, so argument errors point at the function's first line. The body
  // overwrites it with the line of its failing statement.
  int line = function->def->firstLine;
  if (!ParseArguments(function->args, args, nargsf, kwnames, values)) {
    AddTraceback(function->def->name, line);
    return nullptr;
  }
  PyObject* result = function->def->body(values, &line);
  if (result == nullptr) AddTraceback(function->def->name, line);
  return result;
}

int Traverse(PyObject* self, visitproc visit, void* arg) {
  Function* f = AsFunction(self);
  // Heap-type instances own a reference to their type, so the type is visited. args.defaults is
  // skipped because it aliases defaults.
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(f->args.paramNames);
  Py_VISIT(f->name);
  Py_VISIT(f->qualname);
  Py_VISIT(f->module);
  Py_VISIT(f->doc);
  Py_VISIT(f->code);
  Py_VISIT(f->defaults);
  Py_VISIT(f->dict);
  return 0;
}

int Clear(PyObject* self) {
  Function* f = AsFunction(self);
  Py_CLEAR(f->args.paramNames);
  // Only nulled, not released, because the reference it borrows belongs to defaults, which is
  // cleared below.
  f->args.defaults = nullptr;
  Py_CLEAR(f->name);
  Py_CLEAR(f->qualname);
  Py_CLEAR(f->module);
  Py_CLEAR(f->doc);
  Py_CLEAR(f->code);
  Py_CLEAR(f->defaults);
  Py_CLEAR(f->dict);
  return 0;
}

void Dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Untracked first so the collector never walks a half-cleared object.
  PyObject_GC_UnTrack(self);
  Clear(self);
  PyObject_GC_Del(self);
  Py_DECREF(type);  // instances of a heap type hold a reference to it
}

PyObject* Repr(PyObject* self) {
  return PyUnicode_FromFormat("<function %U at %p>", AsFunction(self)->qualname, self);
}

PyObject* GetDefaults(PyObject* self, void*) {
  PyObject* defaults = AsFunction(self)->defaults;
  // Returns None when there are no optional parameters, as ordinary Python functions do.
  return Py_NewRef(defaults != nullptr ? defaults : Py_None);
}

PyObject* GetNone(PyObject*, void*) { Py_RETURN_NONE; }
// A new empty dict on each access, so changes to it are not kept.
PyObject* GetAnnotations(PyObject*, void*) { return PyDict_New(); }

// Pickling and copying refer to the function by name in its module.
PyObject* Reduce(PyObject* self, PyObject*) { return Py_NewRef(AsFunction(self)->qualname); }

// Py_T_OBJECT_EX raises AttributeError when a field is null. __module__ and __doc__ are writable;
// the others are read-only.
PyMemberDef kMembers[] = {
    {"__name__", Py_T_OBJECT_EX, offsetof(Function, name), Py_READONLY, nullptr},
    {"__qualname__", Py_T_OBJECT_EX, offsetof(Function, qualname), Py_READONLY, nullptr},
    {"__module__", Py_T_OBJECT_EX, offsetof(Function, module), 0, nullptr},
    {"__doc__", Py_T_OBJECT_EX, offsetof(Function, doc), 0, nullptr},
    {"__code__", Py_T_OBJECT_EX, offsetof(Function, code), Py_READONLY, nullptr},
    // How a type made from a spec declares its vectorcall and instance-dict slots.
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(Function, vectorcall), Py_READONLY, nullptr},
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(Function, dict), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

PyGetSetDef kGetSet[] = {
    {"__defaults__", GetDefaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", GetNone, nullptr, nullptr, nullptr},
    {"__annotations__", GetAnnotations, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef kMethods[] = {{"__reduce__", Reduce, METH_NOARGS, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

PyType_Slot kSlots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
                        {Py_tp_repr, reinterpret_cast<void*>(Repr)},
                        {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
                        {Py_tp_traverse, reinterpret_cast<void*>(Traverse)},
                        {Py_tp_clear, reinterpret_cast<void*>(Clear)},
                        {Py_tp_methods, kMethods},
                        {Py_tp_members, kMembers},
                        {Py_tp_getset, kGetSet},
                        {0, nullptr}};

// Instances come only from NewFunction. The type's own attributes cannot be reassigned.
PyType_Spec kSpec = {"QuorvixSDK.function", sizeof(Function), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                         Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                     kSlots};

// Created once per process and kept: the module lives as long as the process.
PyTypeObject* gFunctionType = nullptr;

// Parameter names are interned strings. On failure, the unset slots of the partly filled tuple are
// still null, so releasing the tuple is sound.
PyObject* NamesTuple(const FunctionDef& def) {
  PyObject* names = PyTuple_New(def.nparams);
  if (names == nullptr) return nullptr;
  for (Py_ssize_t i = 0; i < def.nparams; ++i) {
    PyObject* name = PyUnicode_InternFromString(def.params[i]);
    if (name == nullptr) {
      Py_DECREF(names);
      return nullptr;
    }
    PyTuple_SET_ITEM(names, i, name);
  }
  return names;
}

}  // namespace

bool ReadyFunctionType() {
  if (gFunctionType == nullptr) {
    gFunctionType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
  }
  return gFunctionType != nullptr;
}

// Builds every input first, calls the constructor only if all of them exist, then drops its own
// references on every path. argcount and nlocals are both nparams, with no positional-only or
// keyword-only parameters, so every parameter can be passed by position or keyword. Empty bytes
// stand for the bytecode, the line table and the exception table.
PyObject* NewFunctionCode(const FunctionDef& def) {
  PyObject* varnames = NamesTuple(def);
  PyObject* empty_tuple = PyTuple_New(0);
  PyObject* empty_bytes = PyBytes_FromStringAndSize(nullptr, 0);
  PyObject* filename = PyUnicode_InternFromString(kSourceFile);
  PyObject* name = PyUnicode_InternFromString(def.name);
  PyObject* code = nullptr;
  if (varnames != nullptr && empty_tuple != nullptr && empty_bytes != nullptr &&
      filename != nullptr && name != nullptr) {
    code = reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
        static_cast<int>(def.nparams), 0, 0, static_cast<int>(def.nparams), 0,
        CO_OPTIMIZED | CO_NEWLOCALS, empty_bytes, empty_tuple, empty_tuple, varnames,
        empty_tuple, empty_tuple, filename, name, name, def.firstLine, empty_bytes,
        empty_bytes));
  }
  Py_XDECREF(varnames);
  Py_XDECREF(empty_tuple);
  Py_XDECREF(empty_bytes);
  Py_XDECREF(filename);
  Py_XDECREF(name);
  return code;
}

PyObject* NewFunction(const FunctionDef& def, PyObject* module_name, PyObject* code,
                      PyObject* defaults) {
  // All fields are set before the failure checks, so Py_DECREF runs Dealloc and Clear releases
  // whatever was created. For example, if the doc string fails, name, qualname, module and code
  // are still released. Py_XNewRef tolerates a null name.
  Function* f = PyObject_GC_New(Function, gFunctionType);
  if (f == nullptr) return nullptr;
  f->vectorcall = Call;
  f->def = &def;
  f->args = ArgSpec{def.name, def.nparams, def.nrequired, nullptr, nullptr};
  f->name = PyUnicode_InternFromString(def.name);
  f->qualname = Py_XNewRef(f->name);
  f->module = Py_NewRef(module_name);
  f->doc = def.doc != nullptr ? PyUnicode_FromString(def.doc) : Py_NewRef(Py_None);
  f->code = Py_NewRef(code);
  f->defaults = Py_XNewRef(defaults);
  f->dict = nullptr;
  f->args.paramNames = NamesTuple(def);
  f->args.defaults = f->defaults;
  PyObject_GC_Track(f);
  if (f->name == nullptr || f->doc == nullptr || f->args.paramNames == nullptr) {
    Py_DECREF(f);
    return nullptr;
  }
  return reinterpret_cast<PyObject*>(f);
}

void AddTraceback(const char* function_name, int line) {
  char entry[160];
  // Names longer than the buffer are truncated by snprintf; the entry is added on top of the
  // current exception.
  std::snprintf(entry, sizeof entry, "QuorvixSDK.%s", function_name);
  _PyTraceback_Add(entry, kSourceFile, line);
}

}  // namespace pyquorvix
