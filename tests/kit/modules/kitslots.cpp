// Rows whose table entries look for no override: a class under the
// kit::NoLookup policy, a table-only slot in a list under class lookup, an
// argument for which None stands for a number (kit::NoneAs); and a module
// function taking *rest.
#include <Python.h>

#include "kit/kit.hpp"

namespace kitslots {
namespace {

struct TallyObject;

struct TallyVTable {
  kit::Virtual<Py_ssize_t(TallyObject* self, Py_ssize_t n)> Add;
  kit::Virtual<PyObject*(TallyObject* self, Py_ssize_t count)> Trim;
  kit::Virtual<PyObject*(TallyObject* self, PyObject* items)> Extend;
  kit::Virtual<PyObject*(TallyObject* self)> Reset;
  Py_ssize_t (*Double)(TallyObject* self, Py_ssize_t n);  // a plain function pointer
};

struct TallyObject {
  PyObject_HEAD const TallyVTable* vtab;
  Py_ssize_t fTotal;
};

using TallyFields = kit::Fields<TallyObject, kit::Field<"fTotal", &TallyObject::fTotal, 0>>;

PyTypeObject* gDirectType = nullptr;
PyTypeObject* gMixedType = nullptr;
TallyVTable gDirectVTable{};
TallyVTable gMixedVTable{};

Py_ssize_t Add(TallyObject* self, Py_ssize_t n) {
  self->fTotal += n;
  return self->fTotal;
}

// ("trim", count): below 0 means "all".
PyObject* Trim(TallyObject* self, Py_ssize_t count) {
  if (count >= 0 && count < self->fTotal) self->fTotal = count;
  return Py_BuildValue("(sn)", "trim", count);
}

// The number of items of a list (exactly a list, or None for none).
PyObject* Extend(TallyObject* self, PyObject* items) {
  const Py_ssize_t n = items == Py_None ? 0 : PyList_GET_SIZE(items);
  self->fTotal += n;
  return PyLong_FromSsize_t(n);
}

PyObject* Reset(TallyObject* self) {
  self->fTotal = 0;
  return PyUnicode_FromString("reset");
}

// The total plus twice n.
Py_ssize_t Double(TallyObject* self, Py_ssize_t n) { return self->fTotal + 2 * n; }

PyTypeObject* const kListType = &PyList_Type;

using AddOp = kit::Op<"Add", &TallyVTable::Add, Add, "n">;
struct TrimOp : kit::Op<"Trim", &TallyVTable::Trim, Trim, "count=-1"> {
  using conversions = kit::NoneAs<-1>;
};
struct ExtendOp : kit::Op<"Extend", &TallyVTable::Extend, Extend, "items">,
                  kit::ArgClasses<kit::ArgClass<0, &kListType>> {};
using ResetOp = kit::Op<"Reset", &TallyVTable::Reset, Reset>;

// Every table call runs the implementation; Reset is a Python method too.
using DirectOps =
    kit::Operations<kit::NoLookup<>, AddOp, TrimOp, ExtendOp, ResetOp, kit::TableSlot<&TallyVTable::Double, Double>>;
// Python overrides answer table calls, except of Reset, which the table alone reaches.
using MixedOps =
    kit::Operations<kit::ByClass<&gMixedType>, AddOp, TrimOp, ExtendOp, kit::TableSlot<&TallyVTable::Reset, Reset>,
                    kit::TableSlot<&TallyVTable::Double, Double>>;

template <class Ops, PyTypeObject** Type>
struct Maker {
  static bool Make(PyObject* m, const char* name, TallyVTable& vt) {
    Ops::Fill(vt);
    using C = kit::Class<TallyObject, TallyFields, Maker>;
    if (!C::Make(m, {.name = name, .flags = Py_TPFLAGS_BASETYPE, .methods = Ops::Methods(), .vtable = &vt}))
      return false;
    *Type = C::type;
    return true;
  }
};

// --- Calls through the table ------------------------------------------------------------

TallyObject* AsTally(PyObject* o) {
  if (PyObject_TypeCheck(o, gDirectType) || PyObject_TypeCheck(o, gMixedType)) return reinterpret_cast<TallyObject*>(o);
  kit::UnexpectedType(o, "tally");
  return nullptr;
}

PyObject* CallAdd(PyObject* o, Py_ssize_t n) {
  TallyObject* t = AsTally(o);
  if (!t) return nullptr;
  const Py_ssize_t r = t->vtab->Add(t, n);
  if (r == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromSsize_t(r);
}

PyObject* CallTrim(PyObject* o, Py_ssize_t count) {
  TallyObject* t = AsTally(o);
  return t ? t->vtab->Trim(t, count) : nullptr;
}

PyObject* CallExtend(PyObject* o, PyObject* items) {
  TallyObject* t = AsTally(o);
  return t ? t->vtab->Extend(t, items) : nullptr;
}

PyObject* CallReset(PyObject* o) {
  TallyObject* t = AsTally(o);
  return t ? t->vtab->Reset(t) : nullptr;
}

PyObject* CallDouble(PyObject* o, Py_ssize_t n) {
  TallyObject* t = AsTally(o);
  return t ? PyLong_FromSsize_t(t->vtab->Double(t, n)) : nullptr;
}

// (first, rest): a module function taking *rest.
PyObject* Gather(PyObject* first, PyObject* rest) { return PyTuple_Pack(2, first, rest); }

PyMethodDef kFunctions[] = {
    kit::Def<"Gather", Gather, "first", "*rest">::Function("The first argument and the rest."),
    kit::Def<"CallAdd", CallAdd, "tally", "n">::Function(),
    kit::Def<"CallTrim", CallTrim, "tally", "count">::Function(),
    kit::Def<"CallExtend", CallExtend, "tally", "items">::Function(),
    kit::Def<"CallReset", CallReset, "tally">::Function(),
    kit::Def<"CallDouble", CallDouble, "tally", "n">::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool MakeClasses(PyObject* m) {
    return Maker<DirectOps, &gDirectType>::Make(m, "kitslots.CDirect", gDirectVTable) &&
           Maker<MixedOps, &gMixedType>::Make(m, "kitslots.CMixed", gMixedVTable);
  }
  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"kitslots", SetUp>;

}  // namespace kitslots

PyMODINIT_FUNC PyInit_kitslots() { return kitslots::ThisModule::Init(); }
