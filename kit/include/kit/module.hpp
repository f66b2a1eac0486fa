// Module set-up shared by every extension module of the system.
//
//   static int Body(PyObject* m);   // publish, make classes, bind, run body
//   using ThisModule = kit::Module<"duderuro.textkit", Body>;
//   PyMODINIT_FUNC PyInit_textkit() { return ThisModule::Init(); }
//
// Executing the module: refuses a second module object ("Module '%s' has
// already been imported. Re-initialisation is not supported."), does nothing
// for the same object, registers the module under its full name in
// sys.modules before the body runs (so that modules that bind each other can
// be imported in either order), reads the runtime's __debug__ for the
// assertion switch, warns when the runtime is not the version it was built
// for, and on failure adds the traceback entry "init <name>"
// (or raises ImportError "init <name>" when the body failed without an error).
#pragma once

#include <Python.h>

#include <cstring>
#include <string>
#include <string_view>

#include "kit/errors.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"

namespace kit {

// Reads builtins.__debug__ (true unless the runtime runs with -O).
inline bool ReadDebugFlag() {
  PyObject* builtins = PyEval_GetBuiltins();
  PyObject* flag = builtins ? PyDict_GetItemString(builtins, "__debug__") : nullptr;
  return flag ? PyObject_IsTrue(flag) > 0 : true;
}

template <FixedString FullName, int (*Body)(PyObject*)>
class Module {
 public:
  static constexpr const char* full_name() { return FullName.c_str(); }
  static const char* short_name() {
    const char* dot = std::strrchr(full_name(), '.');
    return dot ? dot + 1 : full_name();
  }

  // The module object once executed (borrowed; the runtime keeps it).
  static PyObject* instance() { return instance_; }

  static PyObject* Init() { return PyModuleDef_Init(&def_); }

 private:
  static int Exec(PyObject* m) {
    if (instance_ == m) return 0;
    if (instance_) {
      PyErr_Format(PyExc_RuntimeError,
                   "Module '%s' has already been imported. Re-initialisation is not supported.", short_name());
      return -1;
    }
    instance_ = m;
    gAssertions = ReadDebugFlag();
    if (CheckVersion() < 0 || Register(m) < 0 || Body(m) < 0) {
      if (PyErr_Occurred()) {
        _PyTraceback_Add(init_text(), full_name(), 0);
      } else {
        PyErr_SetString(PyExc_ImportError, init_text());
      }
      instance_ = nullptr;
      return -1;
    }
    return 0;
  }

  // A runtime of another major or minor version than the headers' is only
  // warned about.
  static int CheckVersion() {
    if ((Py_Version >> 16) == (PY_VERSION_HEX >> 16)) return 0;
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "module '%s' was built for Python %d.%d, not %d.%d",
                            full_name(), PY_MAJOR_VERSION, PY_MINOR_VERSION, static_cast<int>(Py_Version >> 24),
                            static_cast<int>((Py_Version >> 16) & 0xff));
  }

  static int Register(PyObject* m) {
    PyObject* modules = PyImport_GetModuleDict();
    int has = PyDict_Contains(modules, name_str());
    if (has < 0) return -1;
    return has ? 0 : PyDict_SetItem(modules, name_str(), m);
  }

  static PyObject* name_str() {
    static PyObject* s = PyUnicode_InternFromString(full_name());
    return s;
  }

  static const char* init_text() {
    static const std::string text = std::string("init ") + full_name();
    return text.c_str();
  }

  static inline PyObject* instance_ = nullptr;
  static inline PyModuleDef_Slot slots_[] = {{Py_mod_exec, reinterpret_cast<void*>(&Exec)}, {0, nullptr}};
  static inline PyModuleDef def_ = {
      PyModuleDef_HEAD_INIT, FullName.c_str(), nullptr, 0, nullptr, slots_, nullptr, nullptr, nullptr,
  };
};

// Adds a module attribute, taking over the new reference (null: fails).
inline bool AddObject(PyObject* module, const char* name, PyObject* new_ref) {
  Ref ref = Ref::steal(new_ref);
  return ref && PyModule_AddObjectRef(module, name, ref.get()) == 0;
}

}  // namespace kit
