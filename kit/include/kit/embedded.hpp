// Python source a native module runs (a helper class, a generator): kept in
// a real .py file beside the module's sources and embedded at build time
// with embed_python_source (kit/cmake/EmbedSource.cmake).
//
//   #include "embedded/kMatchingInfoSource.h"
//   kit::RunSource(module, kMatchingInfoSource, kMatchingInfoSourceFile);
#pragma once

#include <Python.h>

#include <string>

#include "kit/ref.hpp"

namespace kit {

// Runs `source` in the namespace `globals` (a dict), compiled under the file
// name "<module>/<file>" so tracebacks name it.
inline bool RunSourceIn(PyObject* globals, const char* source, const char* file, const char* module_name) {
  const std::string where = std::string(module_name) + "/" + file;
  Ref code = Ref::steal(Py_CompileString(source, where.c_str(), Py_file_input));
  if (!code) return false;
  if (!PyDict_GetItemString(globals, "__builtins__") &&
      PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0)
    return false;
  Ref result = Ref::steal(PyEval_EvalCode(code.get(), globals, globals));
  return static_cast<bool>(result);
}

// Runs `source` in the module's own namespace: what it defines becomes
// module attributes.
inline bool RunSource(PyObject* module, const char* source, const char* file) {
  PyObject* globals = PyModule_GetDict(module);
  const char* name = PyModule_GetName(module);
  return globals && name && RunSourceIn(globals, source, file, name);
}

}  // namespace kit
