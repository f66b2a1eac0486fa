// CValueFinder: the value finder's interface, a CDestroyable whose searches
// belong to its subclasses.
#include "duderuro/constfold/internal.h"

namespace constfold {

PyTypeObject* gValueFinderType = nullptr;

namespace {

using Self = ValueFinderObject;
using VT = ValueFinderVTable;
ValueFinderVTable gVTable{};

// The one value of a name, or `default`: FindValues is looked up on the
// object, so a subclass's own search answers.
PyObject* FindSingleValue(Self* self, PyObject* fully_scoped, PyObject* ctx, PyObject* default_value) {
  kit::Ref values = kit::CallMethod<"FindValues">(reinterpret_cast<PyObject*>(self), fully_scoped, ctx);
  if (!values) return nullptr;
  const Py_ssize_t n = PyObject_Length(values.get());
  if (n < 0) return nullptr;
  if (n != 1) return Py_NewRef(default_value);
  return PySequence_GetItem(values.get(), 0);
}

using Ops =
    kit::Operations<kit::ByClass<&gValueFinderType>, kit::Op<"FindSingleValue", &VT::FindSingleValue, FindSingleValue,
                                                             "fully_scoped", "ctx", "default=None">>;

// The searches of the interface: only a subclass answers them.
PyObject* NoSearch(Self* self) {
  PyErr_Format(PyExc_NotImplementedError, "%.200s does not search for values", Py_TYPE(self)->tp_name);
  return nullptr;
}
PyObject* FindValues(Self* self, PyObject*, PyObject*) { return NoSearch(self); }
PyObject* FindValuesFromNode(Self* self, PyObject*, PyObject*, PyObject*) { return NoSearch(self); }

PyMethodDef kSearches[] = {
    kit::Def<"FindValues", FindValues, "fully_scoped", "ctx">::Method(),
    kit::Def<"FindValuesFromNode", FindValuesFromNode, "node", "scope", "ctx">::Method(),
    kit::kEnd,
};

using FieldsT = kit::Fields<Self, kit::Field<"_fToText", &Self::fToText, kit::kReadOnly | kit::kVisited>>;
using Cls = kit::Class<Self, FieldsT>;

int Init(Self*) { return 0; }

}  // namespace

bool MakeValueFinder(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.constfold.CValueFinder",
                     .flags = Py_TPFLAGS_BASETYPE,
                     .methods = Ops::Methods(kSearches),
                     .init = kit::Def<"__init__", Init>::Init(),
                     .vtable = &gVTable,
                     .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gValueFinderType = Cls::type;
  return true;
}

}  // namespace constfold
