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

PyObject* Square_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  PyObject* self = gShape.type->tp_new(type, args, kwds);
  if (self) reinterpret_cast<ShapeObject*>(self)->vtab = &gSquareVTable;
  return self;
}

PyObject* Square_Area(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Area", nargs, kwnames)) return nullptr;
  double r = SquareAreaImpl(reinterpret_cast<ShapeObject*>(self));
  if (r == -1.0 && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(r);
}

PyMethodDef kSquareMethods[] = {
    {"Area", kit::CFunc(Square_Area), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
PyType_Slot kSquareSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Square_new)},
    {Py_tp_methods, kSquareMethods},
    {0, nullptr},
};
PyType_Spec kSquareSpec = {"kitbinder.CSquare", sizeof(ShapeObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                           kSquareSlots};

PyObject* Py_Add(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  long long a, b;
  if (nargs != 2) {
    kit::RaiseArgCount("Add", 2, 2, nargs);
    return nullptr;
  }
  if (!kit::ToLongLong(args[0], a) || !kit::ToLongLong(args[1], b)) return nullptr;
  return PyLong_FromLongLong(gDemo.Add(a, b));
}

// Slice(text[, start[, end]]) through the bound entry, passing only the
// optional arguments given.
PyObject* Py_Slice(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs < 1 || nargs > 3) {
    kit::RaiseArgCount("Slice", 1, 3, nargs);
    return nullptr;
  }
  kitdemo::Range opt;
  opt.count = static_cast<int>(nargs - 1);
  if (nargs > 1 && !kit::ToSsize(args[1], std::get<0>(opt.values))) return nullptr;
  if (nargs > 2 && !kit::ToSsize(args[2], std::get<1>(opt.values))) return nullptr;
  return gDemo.Slice(args[0], nargs > 1 ? &opt : nullptr);
}

// The current values of kitdemo's variables, read through their addresses.
PyObject* Py_ReadVariables(PyObject*, PyObject*) {
  return Py_BuildValue("(Oi)", *gDemo.gLabel, *gDemo.gCount);
}

PyObject* Py_CallName(PyObject*, PyObject* obj) {
  if (!kit::ArgType(obj, gSquareType, "square", false, kit::Match::Subclass)) return nullptr;
  auto* s = reinterpret_cast<ShapeObject*>(obj);
  return static_cast<const SquareVTable*>(s->vtab)->Name(s);
}

PyMethodDef kFunctions[] = {
    {"Add", kit::CFunc(Py_Add), METH_FASTCALL, nullptr},
    {"Slice", kit::CFunc(Py_Slice), METH_FASTCALL, nullptr},
    {"ReadVariables", Py_ReadVariables, METH_NOARGS, nullptr},
    {"CallName", Py_CallName, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int Body(PyObject* m) {
  if (!gShape.Import("kitdemo", "CShape") || !kit::Bind<kitdemo::ApiTable>("kitdemo", gDemo)) return -1;
  kit::Inherit<ShapeVTable>(gSquareVTable, *gShape.vtable);
  gSquareVTable.Area = kit::Overridable<"Area", SquareAreaImpl, &gSquareType, -1.0>();
  gSquareVTable.Name = SquareName;
  gSquareType = kit::MakeClass(m, kSquareSpec, reinterpret_cast<PyObject*>(gShape.type), &gSquareVTable);
  if (!gSquareType) return -1;
  return PyModule_AddFunctions(m, kFunctions);
}

}  // namespace

using ThisModule = kit::Module<"kitbinder", Body>;

}  // namespace kitbinder

PyMODINIT_FUNC PyInit_kitbinder() { return kitbinder::ThisModule::Init(); }
