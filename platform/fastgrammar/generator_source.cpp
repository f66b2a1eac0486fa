// The Python part of duderuro.fastgrammar: generator.py, compiled into the
// module as text and run in its namespace.
#include "platform/fastgrammar/internal.h"

namespace fastgrammar {
namespace {

constexpr const char kGeneratorSource[] =
#include "generator_source.inc"
    ;

}  // namespace

bool RunGeneratorSource(PyObject* module) {
  PyObject* ns = PyModule_GetDict(module);
  if (PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins()) < 0) return false;
  kit::Ref code =
      kit::Ref::steal(Py_CompileString(kGeneratorSource, "duderuro/fastgrammar/generator.py", Py_file_input));
  if (!code) return false;
  kit::Ref result = kit::Ref::steal(PyEval_EvalCode(code.get(), ns, ns));
  if (!result) return false;
  kit::Assign(gParseError, PyObject_GetAttrString(module, "ParseError"));
  return gParseError != nullptr;
}

}  // namespace fastgrammar
