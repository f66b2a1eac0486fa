// A final class whose table holds plain function pointers, each slot's
// Python method a row under kit::NoLookup: status results shown as None,
// defaults shown as `...`, an object argument that may be omitted (null),
// an instance argument and result, an argument class refusing None, the
// constructor made from a row, and a method without a slot among the rows.
#include <Python.h>

#include "kit/kit.hpp"

namespace kitfaces {
namespace {

struct CounterObject;

struct CounterVTable {
  int (*Init)(CounterObject* self, Py_ssize_t start, int twice, PyObject* label);
  int (*Bump)(CounterObject* self, Py_ssize_t by, int twice);
  int (*IsZero)(CounterObject* self);
  CounterObject* (*Child)(CounterObject* self, CounterObject* other);
  PyObject* (*Label)(CounterObject* self, PyObject* suffix);
};

struct CounterObject {
  PyObject_HEAD const CounterVTable* vtab;
  Py_ssize_t fCount;
  PyObject* fLabel;
};

PyTypeObject* gCounterType = nullptr;
CounterVTable gVTable{};

int Init(CounterObject* self, Py_ssize_t start, int twice, PyObject* label) {
  self->fCount = twice ? 2 * start : start;
  kit::Assign(self->fLabel, Py_NewRef(label));
  return 0;
}

// Below zero is refused (-1 with ValueError).
int Bump(CounterObject* self, Py_ssize_t by, int twice) {
  if (by < 0) {
    PyErr_SetString(PyExc_ValueError, "by < 0");
    return -1;
  }
  self->fCount += twice ? 2 * by : by;
  return 0;
}

int IsZero(CounterObject* self) { return self->fCount == 0; }

// A new counter holding the sum of both counts.
CounterObject* Child(CounterObject* self, CounterObject* other) {
  PyObject* o = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gCounterType));
  if (!o) return nullptr;
  auto* c = reinterpret_cast<CounterObject*>(o);
  c->fCount = self->fCount + other->fCount;
  return c;
}

// The label, or (label, suffix) when a suffix is given: null when omitted.
PyObject* Label(CounterObject* self, PyObject* suffix) {
  return suffix ? PyTuple_Pack(2, self->fLabel, suffix) : Py_NewRef(self->fLabel);
}

using VT = CounterVTable;
struct InitOp : kit::Op<"_Init", &VT::Init, Init, "start=...0", "twice=...False", "label=...'none'">,
                kit::FlagArgs<1>,
                kit::ArgClasses<kit::BuiltinArgClass<2, &PyUnicode_Type>> {};
struct IsZeroOp : kit::Op<"IsZero", &VT::IsZero, IsZero> {
  using conversions = kit::TruthConversions;
};
struct ChildOp : kit::Op<"Child", &VT::Child, Child, "other">,
                 kit::ArgClasses<kit::ArgClass<0, &gCounterType, kit::Match::Exact, false>> {};
// A method without a slot, in its place among the rows.
PyObject* Twice(CounterObject* self) { return PyLong_FromSsize_t(2 * self->fCount); }

using CounterOps = kit::Operations<kit::NoLookup<kit::StatusConversions>, InitOp,
                                   kit::Flags<kit::Op<"Bump", &VT::Bump, Bump, "by", "twice=...True">, 1>,
                                   kit::MethodRow<kit::Def<"Twice", Twice>, "Twice the count.">, IsZeroOp, ChildOp,
                                   kit::Op<"Label", &VT::Label, Label, "suffix=...">>;

using CounterFields = kit::Fields<CounterObject, kit::Field<"fCount", &CounterObject::fCount, 0>,
                                  kit::Field<"fLabel", &CounterObject::fLabel, kit::kReadOnly | kit::kVisited>>;
using Counter = kit::Class<CounterObject, CounterFields>;

// Bump through the table.
PyObject* CallBump(PyObject* o, Py_ssize_t by) {
  if (!kit::ExpectType(o, gCounterType, false)) return nullptr;
  auto* c = reinterpret_cast<CounterObject*>(o);
  if (c->vtab->Bump(c, by, 0) < 0) return nullptr;
  return PyLong_FromSsize_t(c->fCount);
}

PyMethodDef kFunctions[] = {
    kit::Def<"CallBump", CallBump, "counter", "by">::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool MakeClasses(PyObject* m) {
    CounterOps::Fill(gVTable);
    if (!Counter::Make(m, {.name = "kitfaces.CCounter",
                           .methods = CounterOps::Methods(),
                           .init = &kit::OpInit<InitOp, "CCounter", kit::StatusConversions>::Init,
                           .vtable = &gVTable}))
      return false;
    gCounterType = Counter::type;
    return true;
  }
  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"kitfaces", SetUp>;

}  // namespace kitfaces

PyMODINIT_FUNC PyInit_kitfaces() { return kitfaces::ThisModule::Init(); }
