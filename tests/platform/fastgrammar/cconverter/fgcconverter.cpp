// A C subclass of duderuro.fastgrammar.NodeConverter, made the way the tree
// builder derives its analyzer: bound with fastgrammar::Imports, its table a
// copy of the base's with its own convert (raw node tuples, counted), and a
// function that drives a Parser through the Parser's table from C.
#include "kit/kit.hpp"
#include "platform/fastgrammar/fastgrammar.h"

namespace fgcconverter {
namespace {

using fastgrammar::NodeConverterObject;
using fastgrammar::NodeConverterVTable;

fastgrammar::Imports gImports;
NodeConverterVTable gVTable;
PyTypeObject* gType = nullptr;
long long gConverted = 0;

PyObject* CountingConvert(NodeConverterObject*, PyObject*, int type, PyObject* value, PyObject* context,
                          PyObject* children) {
  ++gConverted;
  return Py_BuildValue("(iOOO)", type, value, context, children);
}

using CountingConverter = kit::Class<NodeConverterObject, kit::Fields<NodeConverterObject>>;

// Parse(parser, stream): begins a parse, feeds the (type, value, context)
// tuples until one completes it and returns the root.
PyObject* Parse(PyObject* parser, kit::Typed<&PyList_Type, false> stream) {
  if (!kit::ArgType(parser, gImports.parser.type, "parser", false)) return nullptr;
  kit::Ref none = kit::Ref::steal(fastgrammar::Imports::BeginParse(parser));
  if (!none) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stream.get()); ++i) {
    PyObject* token = PyList_GET_ITEM(stream.get(), i);
    int type = 0;
    if (!kit::ExpectType(token, &PyTuple_Type, false) || PyTuple_GET_SIZE(token) != 3 ||
        !kit::Convert<int>::FromPy(PyTuple_GET_ITEM(token, 0), type))
      return PyErr_Occurred() ? nullptr : PyErr_Format(PyExc_ValueError, "not a (type, value, context) token");
    const int r = fastgrammar::Imports::AddToken(parser, type, PyTuple_GET_ITEM(token, 1), PyTuple_GET_ITEM(token, 2));
    if (r < 0) return nullptr;
    if (r == 1) break;
  }
  return fastgrammar::Imports::GetRoot(parser);
}

long long Converted() { return gConverted; }

PyMethodDef kFunctions[] = {
    kit::Def<"Parse", Parse, "parser", "stream">::Function(),
    kit::Def<"Converted", Converted>::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool Bind(kit::Binder& b) { return gImports.Import(b); }

  static bool MakeDerived(PyObject* m) {
    kit::Inherit<NodeConverterVTable>(gVTable, *gImports.nodeConverter.vtable);
    gVTable.convert =
        kit::SlotEntry<kit::SlotOnly<"convert", CountingConvert, "grammar", "type", "value", "context", "children">,
                       kit::ByClass<&gType>>();
    if (!CountingConverter::Make(m, {.name = "fgcconverter.CountingConverter",
                                     .flags = Py_TPFLAGS_BASETYPE,
                                     .vtable = &gVTable,
                                     .base = reinterpret_cast<PyObject*>(gImports.nodeConverter.type)}))
      return false;
    gType = CountingConverter::type;
    return true;
  }

  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"fgcconverter", SetUp>;

}  // namespace fgcconverter

PyMODINIT_FUNC PyInit_fgcconverter() { return fgcconverter::ThisModule::Init(); }
