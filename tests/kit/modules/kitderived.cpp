// A class of another module derived from trelbase.destroyable.CDestroyable in
// C++: its own fields after the base's, chained object protocol, and a C++
// replacement of `destroy` that Python subclasses override in turn.
#include "kit/kit.hpp"
#include "trelbase/destroyable/destroyable.h"
#include "trelbase/destroyable/overrides.h"

namespace kitderived {
namespace {

using destroyable::DestroyableObject;
using destroyable::DestroyableVTable;

struct ResourceObject : DestroyableObject {
  PyObject* fLog;  // list of what destroy did
};

struct ResourceVTable : DestroyableVTable {};

destroyable::Imports gBase;
PyTypeObject* gResourceType = nullptr;
ResourceVTable gResourceVTable;

// Records itself, then does what CDestroyable's destroy does.
PyObject* ResourceDestroy(DestroyableObject* obj) {
  auto* self = static_cast<ResourceObject*>(obj);
  if (PyList_Check(self->fLog)) {
    kit::Ref entry = kit::Ref::steal(PyUnicode_FromString("c++"));
    if (!entry || PyList_Append(self->fLog, entry.get()) < 0) return nullptr;
  }
  return gBase.destroyable.vtable->destroy.impl(obj);
}

// Its destroy replaces the base's slot, looked up as CDestroyable's are.
using ResourceOps = kit::Operations<destroyable::Lookup<&gResourceType>,
                                    kit::Op<"destroy", &DestroyableVTable::destroy, ResourceDestroy>>;

int ResourceInit(ResourceObject* self, kit::Opt<PyObject*> signals) {
  PyObject* args = signals.given ? PyTuple_Pack(1, signals.value) : PyTuple_New(0);
  kit::Ref a = kit::Ref::steal(args);
  if (!a || gBase.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), a.get(), nullptr) < 0) return -1;
  kit::Assign(self->fLog, PyList_New(0));
  return self->fLog ? 0 : -1;
}

using ResourceFields =
    kit::Fields<ResourceObject, kit::Field<"fLog", &ResourceObject::fLog, kit::kReadOnly | kit::kVisited>>;
using Resource = kit::Class<ResourceObject, ResourceFields>;

// Calls destroy through the table, as other modules' C code does.
PyObject* CallDestroy(kit::Typed<&gResourceType, false, kit::Match::Subclass> obj) {
  auto* d = reinterpret_cast<DestroyableObject*>(obj.get());
  return d->vtab->destroy(d);
}

PyMethodDef kFunctions[] = {kit::Def<"CallDestroy", CallDestroy, "obj">::Function(), kit::kEnd};

struct SetUp {
  static bool Bind(kit::Binder& b) { return gBase.Import(b); }

  static bool MakeDerived(PyObject* m) {
    kit::Inherit<DestroyableVTable>(gResourceVTable, *gBase.destroyable.vtable);
    ResourceOps::Fill(gResourceVTable);
    if (!Resource::Make(m, {.name = "kitderived.CResource",
                            .flags = Py_TPFLAGS_BASETYPE,
                            .methods = ResourceOps::Methods(),
                            .init = kit::Def<"__init__", ResourceInit, "signals">::Init(),
                            .vtable = &gResourceVTable,
                            .base = reinterpret_cast<PyObject*>(gBase.destroyable.type)}))
      return false;
    gResourceType = Resource::type;
    return true;
  }

  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"kitderived", SetUp>;

}  // namespace kitderived

PyMODINIT_FUNC PyInit_kitderived() { return kitderived::ThisModule::Init(); }
