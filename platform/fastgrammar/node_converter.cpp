// NodeConverter: the base of the parser's node converters. Its one operation,
// convert, reaches a Python subclass's method; C subclasses replace it in
// their copy of the table.
#include "platform/fastgrammar/internal.h"

namespace fastgrammar {
namespace {

using Self = NodeConverterObject;
using NodeConverter = kit::Class<Self, kit::Fields<Self>>;

PyObject* ConvertImpl(Self*, PyObject*, int, PyObject*, PyObject*, PyObject*) {
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

const NodeConverterVTable kVTable = {
    .convert = kit::SlotEntry<kit::SlotOnly<"convert", ConvertImpl, "grammar", "type", "value", "context", "children">,
                              kit::ByClass<&gNodeConverterType>>(),
};

// The base takes no arguments; subclasses may take their own in __init__.
int Init(Self*) { return 0; }

PyMethodDef kMethods[] = {
    kit::Def<"convert", ConvertImpl, "grammar", "type", "value", "context", "children">::Method(
        "convert(grammar, type, value, context, children): the node for a token or a finished composite; "
        "None drops it. Subclasses provide it."),
    kit::kEnd,
};

// A converter holds nothing, but subclasses (the analyzers among them) hold
// objects and take part in cycle collection, so the base is collected too.
PyType_Slot kSlots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&NodeConverter::Traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(&NodeConverter::Clear)},
    {Py_tp_doc, const_cast<char*>("The parser's node converter: subclasses provide convert().")},
    {0, nullptr},
};

}  // namespace

bool MakeNodeConverterClass(PyObject* module) {
  if (!NodeConverter::Make(module, {.name = "duderuro.fastgrammar.NodeConverter",
                                    .flags = Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
                                    .methods = kMethods,
                                    .init = kit::Def<"NodeConverter", Init>::Init(),
                                    .vtable = &kVTable,
                                    .slots = kSlots}))
    return false;
  gNodeConverterType = NodeConverter::type;
  return true;
}

}  // namespace fastgrammar
