// The records of the two `cb_loc_removed` handlers that the record store and
// the cross-file data connect to `loc-removed` of their keyed dicts. Each
// holds the object that made it and, called as (keyed_dict, loc), passes the
// location on: the store checks the file in an idle moment, the cross-file
// data lets the info cache discard the file's entry. Not module attributes.
#include <cstring>

#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = CapturedOwnerObject;

// Two classes of one layout: the field table's tag keeps their kit state apart.
template <int Tag>
struct CapturedFields : kit::Fields<Self, kit::Field<"owner", &Self::owner, kit::kReadOnly | kit::kVisited>> {};
template <int Tag>
using Captured = kit::Class<Self, CapturedFields<Tag>>;

// The location of a (keyed_dict, loc) call; null with TypeError otherwise.
PyObject* LocArg(const char* name, PyObject* args, PyObject* kwds) {
  if ((kwds && PyDict_GET_SIZE(kwds)) || PyTuple_GET_SIZE(args) != 2) {
    PyErr_Format(PyExc_TypeError, "%s() takes exactly 2 positional arguments (%zd given)", name,
                 PyTuple_GET_SIZE(args));
    return nullptr;
  }
  return PyTuple_GET_ITEM(args, 1);
}

// store._MaybeDiscardLocInIdle(loc)
PyObject* StoreLocRemoved(PyObject* o, PyObject* args, PyObject* kwds) {
  PyObject* loc = LocArg("cb_loc_removed", args, kwds);
  if (!loc) return nullptr;
  Ref store = Ref::borrow(reinterpret_cast<Self*>(o)->owner);
  return PyObject_CallMethod(store.get(), "_MaybeDiscardLocInIdle", "O", loc);
}

// cross_data._fInfoCache.MaybeDiscardPerFile(loc); the result is dropped.
PyObject* CrossFileLocRemoved(PyObject* o, PyObject* args, PyObject* kwds) {
  PyObject* loc = LocArg("cb_loc_removed", args, kwds);
  if (!loc) return nullptr;
  Ref cross = Ref::borrow(reinterpret_cast<Self*>(o)->owner);
  Ref cache = Ref::steal(PyObject_GetAttrString(cross.get(), "_fInfoCache"));
  Ref r = cache ? Ref::steal(PyObject_CallMethod(cache.get(), "MaybeDiscardPerFile", "O", loc)) : Ref();
  if (!r) return nullptr;
  Py_RETURN_NONE;
}

template <int Tag>
PyTypeObject* Make(PyObject* m, const char* name, ternaryfunc call) {
  const PyType_Slot slots[] = {{Py_tp_call, reinterpret_cast<void*>(call)}, {0, nullptr}};
  if (!Captured<Tag>::Make(m, {.name = name, .slots = slots})) return nullptr;
  // Made like the module's classes, but not one of its attributes.
  const char* short_name = std::strrchr(name, '.') + 1;
  if (PyObject_DelAttrString(m, short_name) < 0) return nullptr;
  return Captured<Tag>::type;
}

}  // namespace

// A new record holding `owner` (the store or the cross-file data).
PyObject* NewCapturedOwner(PyTypeObject* type, PyObject* owner) {
  static PyObject* const no_args = PyTuple_New(0);
  if (!no_args) return nullptr;
  Ref o = Ref::steal(type->tp_new(type, no_args, nullptr));
  if (!o) return nullptr;
  kit::Assign(reinterpret_cast<Self*>(o.get())->owner, Py_NewRef(owner));
  return o.release();
}

bool MakeCapturedOwnerClasses(PyObject* m) {
  gStoreLocRemovedType = Make<0>(m, "duderuro.nestfacts._CSerializedRecordStore_cb_loc_removed", StoreLocRemoved);
  gCrossFileLocRemovedType = Make<1>(m, "duderuro.nestfacts._CCrossFileData_cb_loc_removed", CrossFileLocRemoved);
  return gStoreLocRemovedType && gCrossFileLocRemovedType;
}

}  // namespace nestfacts
