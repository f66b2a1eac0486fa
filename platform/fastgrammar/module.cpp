// duderuro.fastgrammar: a grammar generator and a table-driven LL(1) parser.
// The generator and the parse error are Python (generator.py, compiled into
// the module and run in its namespace); NodeConverter, Parser and
// CreateParser are native.
#include "platform/fastgrammar/internal.h"

namespace fastgrammar {
namespace {

constexpr const char kGeneratorSource[] =
#include "generator_source.inc"
    ;

// Runs the Python part in the module's namespace.
bool RunGeneratorSource(PyObject* module) {
  PyObject* ns = PyModule_GetDict(module);
  if (PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins()) < 0) return false;
  kit::Ref code = kit::Ref::steal(Py_CompileString(kGeneratorSource, "duderuro/fastgrammar/generator.py", Py_file_input));
  if (!code) return false;
  kit::Ref result = kit::Ref::steal(PyEval_EvalCode(code.get(), ns, ns));
  if (!result) return false;
  kit::Assign(gParseError, PyObject_GetAttrString(module, "ParseError"));
  return gParseError != nullptr;
}

struct SetUp {
  static bool MakeClasses(PyObject* m) { return MakeNodeConverterClass(m) && MakeParserClass(m); }
  static bool Body(PyObject* m) { return RunGeneratorSource(m); }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.fastgrammar", SetUp>;

}  // namespace fastgrammar

PyMODINIT_FUNC PyInit_fastgrammar() { return fastgrammar::ThisModule::Init(); }
