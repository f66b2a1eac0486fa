// Binds kitdemo's table and class at import, as every module of the system
// binds the modules below it, and derives a C class from kitdemo.CShape.
#include "kitdemo.h"

namespace kitbinder {
namespace {

using kitdemo::ShapeObject;
using kitdemo::ShapeVTable;

kitdemo::Api gDemo;
kit::ImportedClass<ShapeObject, ShapeVTable> gShape;

// CSquare: a CShape whose area is twice the base's.
struct SquareVTable : ShapeVTable {
  PyObject* (*Name)(ShapeObject* self);
};
SquareVTable gSquareVTable;
PyTypeObject* gSquareType = nullptr;

double SquareAreaImpl(ShapeObject* self) {
  double base = gShape.vtable->Area.impl(self);
  return base == -1.0 && PyErr_Occurred() ? -1.0 : 2 * base;
}

PyObject* SquareName(ShapeObject*) { return PyUnicode_FromString("square"); }

PyMethodDef kSquareMethods[] = {
    kit::Def<"Area", SquareAreaImpl>::Method(),
    kit::kEnd,
};

// A CShape subclass adds no fields of its own.
using Square = kit::Class<ShapeObject, kit::Fields<ShapeObject>>;

long long PyAdd(long long a, long long b) { return gDemo.Add(a, b); }

// Slice(text[, start[, end]]) through the bound entry, passing only the
// optional arguments given.
PyObject* PySlice(PyObject* text, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end) {
  kitdemo::Range opt;
  opt.count = end.given ? 2 : start.given ? 1 : 0;
  opt.values = {start.value, end.value};
  return gDemo.Slice(text, opt.count ? &opt : nullptr);
}

// The current values of kitdemo's variables, read through their addresses.
PyObject* ReadVariables() { return Py_BuildValue("(Oi)", *gDemo.gLabel, *gDemo.gCount); }

PyObject* CallName(kit::Typed<&gSquareType, false, kit::Match::Subclass> obj) {
  auto* s = reinterpret_cast<ShapeObject*>(obj.get());
  return static_cast<const SquareVTable*>(s->vtab)->Name(s);
}

PyMethodDef kFunctions[] = {
    kit::Def<"Add", PyAdd, "a", "b">::Function(),
    kit::Def<"Slice", PySlice, "text", "start", "end">::Function(),
    kit::Def<"ReadVariables", ReadVariables>::Function(),
    kit::Def<"CallName", CallName, "square">::Function(),
    kit::kEnd,
};

struct SetUp {
  // Only the entries used, picked by member.
  static bool Bind(kit::Binder& b) {
    using Used =
        kitdemo::ApiTable::Pick<&kitdemo::Api::Add, &kitdemo::Api::Slice, &kitdemo::Api::gLabel, &kitdemo::Api::gCount>;
    return b.Class(gShape, "kitdemo", "CShape") && b.Table<Used>("kitdemo", gDemo);
  }

  static bool MakeDerived(PyObject* m) {
    kit::Inherit<ShapeVTable>(gSquareVTable, *gShape.vtable);
    gSquareVTable.Area = kit::SlotEntry<kit::SlotOnly<"Area", SquareAreaImpl>, kit::ByClass<&gSquareType>>();
    gSquareVTable.Name = SquareName;
    if (!Square::Make(m, {.name = "kitbinder.CSquare",
                          .flags = Py_TPFLAGS_BASETYPE,
                          .methods = kSquareMethods,
                          .vtable = &gSquareVTable,
                          .base = reinterpret_cast<PyObject*>(gShape.type)}))
      return false;
    gSquareType = Square::type;
    return true;
  }

  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"kitbinder", SetUp>;

}  // namespace kitbinder

PyMODINIT_FUNC PyInit_kitbinder() { return kitbinder::ThisModule::Init(); }
