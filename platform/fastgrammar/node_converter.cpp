// NodeConverter: the base of the parser's node converters. Its one operation,
// convert, reaches a Python subclass's method; C subclasses replace it in
// their copy of the table.
#include <array>

#include "platform/fastgrammar/internal.h"

namespace fastgrammar {
namespace {

PyObject* ConvertImpl(NodeConverterObject*, PyObject*, int, PyObject*, PyObject*, PyObject*) {
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

const NodeConverterVTable kNodeConverterVTable = {
    .convert = kit::Overridable<"convert", ConvertImpl, &gNodeConverterType, nullptr>(),
};

PyObject* NodeConverter_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  // Subclasses may take arguments in their own __init__.
  if (type == gNodeConverterType && (PyTuple_GET_SIZE(args) != 0 || (kwds && PyDict_GET_SIZE(kwds) != 0))) {
    kit::RaiseArgCount("NodeConverter", 0, 0, PyTuple_GET_SIZE(args));
    return nullptr;
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (self) reinterpret_cast<NodeConverterObject*>(self)->vtab = &kNodeConverterVTable;
  return self;
}

// A converter holds nothing, but subclasses (the analyzers among them) hold
// objects and take part in cycle collection, so the base is collected too.
int NodeConverter_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int NodeConverter_clear(PyObject*) { return 0; }

void NodeConverter_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* NodeConverter_convert(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<5> p{"convert", {"grammar", "type", "value", "context", "children"}, 5};
  std::array<PyObject*, 5> a;
  int type = 0;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::Convert<int>::FromPy(a[1], type)) return nullptr;
  return ConvertImpl(reinterpret_cast<NodeConverterObject*>(self), a[0], type, a[2], a[3], a[4]);
}

PyMethodDef kNodeConverterMethods[] = {
    {"convert", kit::CFunc(NodeConverter_convert), METH_FASTCALL | METH_KEYWORDS,
     "convert(grammar, type, value, context, children): the node for a token or a finished composite; "
     "None drops it. Subclasses provide it."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kNodeConverterSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(NodeConverter_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(NodeConverter_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(NodeConverter_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(NodeConverter_clear)},
    {Py_tp_methods, kNodeConverterMethods},
    {Py_tp_doc, const_cast<char*>("The parser's node converter: subclasses provide convert().")},
    {0, nullptr},
};

PyType_Spec kNodeConverterSpec = {"duderuro.fastgrammar.NodeConverter", sizeof(NodeConverterObject), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
                                  kNodeConverterSlots};

}  // namespace

bool MakeNodeConverterClass(PyObject* module) {
  gNodeConverterType = kit::MakeClass(module, kNodeConverterSpec, nullptr, &kNodeConverterVTable);
  return gNodeConverterType != nullptr;
}

}  // namespace fastgrammar
