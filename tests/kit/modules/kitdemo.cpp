// A small module that uses every part of the kit: a published table of
// functions and variables, optional arguments, a class made from its field
// table with virtual operations that Python subclasses may override,
// pickling, and argument checks.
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

// The Python methods are declared apart (kit::Def, below), so each entry is
// its operation alone under the class's lookup policy.
using ShapeLookup = kit::ByClass<&gShapeType>;
const ShapeVTable kShapeVTable = {
    .Area = kit::SlotEntry<kit::SlotOnly<"Area", AreaImpl>, ShapeLookup>(),
    .Describe = kit::SlotEntry<kit::SlotOnly<"Describe", DescribeImpl, "prefix">, ShapeLookup>(),
};

int ShapeInit(ShapeObject* self, double size) {
  self->fSize = size;
  return 0;
}

PyObject* ShapeDescribe(ShapeObject* self, kit::Typed<&PyUnicode_Type, false> prefix) {
  return DescribeImpl(self, prefix);
}

using ShapeFields = kit::Fields<ShapeObject, kit::Field<"fSize", &ShapeObject::fSize>>;
using Shape = kit::Class<ShapeObject, ShapeFields>;

PyMethodDef kShapeMethods[] = {
    kit::Def<"Area", AreaImpl>::Method(),
    kit::Def<"Describe", ShapeDescribe, "prefix">::Method(),
    kit::kEnd,
};

// A class without a table of virtual operations.
PyType_Slot kPlainSlots[] = {{0, nullptr}};
PyType_Spec kPlainSpec = {"kitdemo.CPlain", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, kPlainSlots};

// --- Python-visible functions ------------------------------------------------

PyObject* PySlice(kit::Typed<&PyUnicode_Type> text, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end) {
  Range opt;
  opt.count = end.given ? 2 : start.given ? 1 : 0;
  opt.values = {start.value, end.value};
  return Slice(text, &opt);
}

// Calls the class's virtual operations, as another module's C code would.
double CallArea(kit::Typed<&gShapeType, false, kit::Match::Subclass> obj) {
  auto* s = reinterpret_cast<ShapeObject*>(obj.get());
  return s->vtab->Area(s);
}

PyObject* CallDescribe(kit::Typed<&gShapeType, false, kit::Match::Subclass> obj, PyObject* prefix) {
  auto* s = reinterpret_cast<ShapeObject*>(obj.get());
  return s->vtab->Describe(s, prefix);
}

void SetLabel(PyObject* obj) {
  kit::Assign(gLabel, Py_NewRef(obj));
  ++gCount;
}

void Expect(PyObject* obj) { kit::ExpectType(obj, &PyUnicode_Type); }

PyObject* CheckPositive(long v) {
  if (!kit::Check(v > 0)) return nullptr;
  return PyLong_FromLong(v);
}

bool AssertionsOn() { return kit::gAssertions; }

PyMethodDef kFunctions[] = {
    kit::Def<"Slice", PySlice, "text", "start", "end">::Function(),
    kit::Def<"CallArea", CallArea, "shape">::Function(),
    kit::Def<"CallDescribe", CallDescribe, "shape", "prefix">::Function(),
    kit::Def<"SetLabel", SetLabel, "label">::Function(),
    kit::Def<"Expect", Expect, "obj">::Function(),
    kit::Def<"CheckPositive", CheckPositive, "value">::Function(),
    kit::Def<"AssertionsOn", AssertionsOn>::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool Publish(kit::Publisher& p) {
    gLabel = kit::NewNone();
    return p.Table<ApiTable>({.Add = Add, .Slice = Slice, .gLabel = &gLabel, .gCount = &gCount});
  }

  static bool MakeClasses(PyObject* m) {
    if (!Shape::Make(m, {.name = "kitdemo.CShape",
                         .flags = Py_TPFLAGS_BASETYPE,
                         .methods = kShapeMethods,
                         .init = kit::Def<"__init__", ShapeInit, "size">::Init(),
                         .vtable = &kShapeVTable,
                         .pickled = true}))
      return false;
    gShapeType = Shape::type;
    kit::Ref plain = kit::Ref::steal(reinterpret_cast<PyObject*>(kit::MakeClass(m, kPlainSpec)));
    return static_cast<bool>(plain);
  }

  static bool Body(PyObject* m) {
    return PyModule_AddFunctions(m, kFunctions) == 0 && kit::AddObject(m, "NotAClass", PyLong_FromLong(1));
  }
};

}  // namespace

using ThisModule = kit::Module<"kitdemo", SetUp>;

}  // namespace kitdemo

PyMODINIT_FUNC PyInit_kitdemo() { return kitdemo::ThisModule::Init(); }
