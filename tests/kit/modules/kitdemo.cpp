// A small module that uses every part of the kit: a published table of
// functions and variables, optional arguments, a class with virtual
// operations that Python subclasses may override, and argument checks.
#include "kitdemo.h"

namespace kitdemo {
namespace {

PyObject* gLabel = nullptr;
int gCount = 0;
PyTypeObject* gShapeType = nullptr;

long long Add(long long a, long long b) { return a + b; }

PyObject* Slice(PyObject* text, const Range* opt) {
  Py_ssize_t start = kit::OptionalOr<0>(opt, 0);
  Py_ssize_t end = kit::OptionalOr<1>(opt, PY_SSIZE_T_MAX);
  return PySequence_GetSlice(text, start, end);
}

// --- CShape -----------------------------------------------------------------

double AreaImpl(ShapeObject* self) { return self->fSize * self->fSize; }


PyObject* DescribeImpl(ShapeObject* self, PyObject* prefix) {
  return PyUnicode_FromFormat("%U%s", prefix, Py_TYPE(self)->tp_name);
}

const ShapeVTable kShapeVTable = {
    .Area = kit::Overridable<"Area", AreaImpl, &gShapeType, -1.0>(),
    .Describe = kit::Overridable<"Describe", DescribeImpl, &gShapeType, nullptr>(),
};

int Shape_init(PyObject* self, PyObject* args, PyObject* kwds) {
  static const kit::Params<1> p{"__init__", {"size"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, kwds, a)) return -1;
  double size = PyFloat_AsDouble(a[0]);
  if (size == -1.0 && PyErr_Occurred()) return -1;
  auto* s = reinterpret_cast<ShapeObject*>(self);
  s->fSize = size;
  return 0;
}

PyObject* Shape_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self) reinterpret_cast<ShapeObject*>(self)->vtab = &kShapeVTable;
  return self;
}

void Shape_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* Shape_Area(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Area", nargs, kwnames)) return nullptr;
  return PyFloat_FromDouble(AreaImpl(reinterpret_cast<ShapeObject*>(self)));
}

PyObject* Shape_Describe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"Describe", {"prefix"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "prefix", false))
    return nullptr;
  return DescribeImpl(reinterpret_cast<ShapeObject*>(self), a[0]);
}

PyMethodDef kShapeMethods[] = {
    {"Area", kit::CFunc(Shape_Area), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"Describe", kit::CFunc(Shape_Describe),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kShapeMembers[] = {
    {"fSize", Py_T_DOUBLE, offsetof(ShapeObject, fSize), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot kShapeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Shape_new)},
    {Py_tp_init, reinterpret_cast<void*>(Shape_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Shape_dealloc)},
    {Py_tp_methods, kShapeMethods},
    {Py_tp_members, kShapeMembers},
    {0, nullptr},
};

PyType_Spec kShapeSpec = {"kitdemo.CShape", sizeof(ShapeObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                          kShapeSlots};

// A class without a table of virtual operations.
PyType_Slot kPlainSlots[] = {{0, nullptr}};
PyType_Spec kPlainSpec = {"kitdemo.CPlain", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, kPlainSlots};

// --- Python-visible functions ------------------------------------------------

PyObject* Py_Slice(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"Slice", {"text", "start", "end"}, 1};
  std::array<PyObject*, 3> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "text")) return nullptr;
  Range opt;
  for (int i = 1; i < 3 && a[i]; ++i) opt.count = i;
  if (a[1] && !kit::ToSsize(a[1], std::get<0>(opt.values))) return nullptr;
  if (a[2] && !kit::ToSsize(a[2], std::get<1>(opt.values))) return nullptr;
  return Slice(a[0], &opt);
}

// Calls the class's virtual operations, as another module's C code would.
PyObject* Py_CallArea(PyObject*, PyObject* obj) {
  if (!kit::ArgType(obj, gShapeType, "shape", false, kit::Match::Subclass)) return nullptr;
  auto* s = reinterpret_cast<ShapeObject*>(obj);
  double r = s->vtab->Area(s);
  if (r == -1.0 && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(r);
}

PyObject* Py_CallDescribe(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    kit::RaiseArgCount("CallDescribe", 2, 2, nargs);
    return nullptr;
  }
  if (!kit::ArgType(args[0], gShapeType, "shape", false, kit::Match::Subclass)) return nullptr;
  auto* s = reinterpret_cast<ShapeObject*>(args[0]);
  return s->vtab->Describe(s, args[1]);
}

PyObject* Py_SetLabel(PyObject*, PyObject* obj) {
  kit::Assign(gLabel, Py_NewRef(obj));
  ++gCount;
  Py_RETURN_NONE;
}

PyObject* Py_Expect(PyObject*, PyObject* obj) {
  if (!kit::ExpectType(obj, &PyUnicode_Type)) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Py_CheckPositive(PyObject*, PyObject* obj) {
  long v = PyLong_AsLong(obj);
  if (v == -1 && PyErr_Occurred()) return nullptr;
  if (!kit::Check(v > 0)) return nullptr;
  return PyLong_FromLong(v);
}

PyObject* Py_AssertionsOn(PyObject*, PyObject*) { return PyBool_FromLong(kit::gAssertions); }

PyMethodDef kFunctions[] = {
    {"Slice", kit::CFunc(Py_Slice), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"CallArea", Py_CallArea, METH_O, nullptr},
    {"CallDescribe", kit::CFunc(Py_CallDescribe), METH_FASTCALL, nullptr},
    {"SetLabel", Py_SetLabel, METH_O, nullptr},
    {"Expect", Py_Expect, METH_O, nullptr},
    {"CheckPositive", Py_CheckPositive, METH_O, nullptr},
    {"AssertionsOn", Py_AssertionsOn, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int Body(PyObject* m) {
  gLabel = kit::NewNone();
  const Api api{.Add = Add, .Slice = Slice, .gLabel = &gLabel, .gCount = &gCount};
  if (!kit::Publish<ApiTable>(m, api)) return -1;
  gShapeType = kit::MakeClass(m, kShapeSpec, nullptr, &kShapeVTable);
  if (!gShapeType) return -1;
  kit::Ref plain = kit::Ref::steal(reinterpret_cast<PyObject*>(kit::MakeClass(m, kPlainSpec)));
  if (!plain || PyModule_AddFunctions(m, kFunctions) < 0) return -1;
  return kit::AddObject(m, "NotAClass", PyLong_FromLong(1)) ? 0 : -1;
}

}  // namespace

using ThisModule = kit::Module<"kitdemo", Body>;

}  // namespace kitdemo

PyMODINIT_FUNC PyInit_kitdemo() { return kitdemo::ThisModule::Init(); }
