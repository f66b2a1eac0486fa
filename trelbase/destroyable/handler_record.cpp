// _CHandlerRecord: one connected handler, and its handler id. Its object
// fields are Python attributes (deleting one sets it to None) and are
// reported to the cycle collector.
#include "internal.h"

namespace destroyable {
namespace {

using Self = HandlerRecordObject;

using Fields = kit::Fields<Self,  //
                           kit::Field<"signal_name", &Self::signal_name, kit::kHidden | kit::kVisited>,
                           kit::Field<"proc", &Self::proc, kit::kHidden | kit::kVisited>,
                           kit::Field<"extra", &Self::extra, kit::kHidden | kit::kVisited, &PyTuple_Type>,
                           kit::Field<"cls", &Self::cls, kit::kHidden | kit::kVisited>,
                           kit::Field<"while_alive", &Self::while_alive, kit::kHidden | kit::kVisited>>;
using Record = kit::Class<Self, Fields>;

// Python code can call __init__ again on a live record, so the fields may already hold references;
// each is replaced through kit::Assign, not by the plain stores NewHandlerRecord uses.
int Init(Self* self, PyObject* signal_name, PyObject* proc, kit::Typed<&PyTuple_Type> extra, PyObject* cls) {
  kit::Assign(self->signal_name, Py_NewRef(signal_name));
  kit::Assign(self->proc, Py_NewRef(proc));
  kit::Assign(self->extra, Py_NewRef(extra.get()));
  kit::Assign(self->cls, Py_NewRef(cls));
  kit::Assign(self->while_alive, Py_NewRef(Py_None));
  return 0;
}

}  // namespace

// Builds a record without going through __init__. Returns a new reference, or null with an
// exception set; the arguments stay the caller's, as the record takes its own references.
HandlerRecordObject* NewHandlerRecord(PyObject* signal_name, PyObject* proc, PyObject* extra, PyObject* cls) {
  // Checked before allocating, so a refused extra leaves nothing to release.
  if (!kit::ExpectType(extra, &PyTuple_Type)) return nullptr;
  PyObject* obj = PyType_GenericAlloc(gHandlerRecordType, 0);
  if (!obj) return nullptr;
  auto* r = reinterpret_cast<Self*>(obj);
  // PyType_GenericAlloc zeroes the fields, so plain stores overwrite no reference.
  r->signal_name = Py_NewRef(signal_name);
  r->proc = Py_NewRef(proc);
  r->extra = Py_NewRef(extra);
  r->cls = Py_NewRef(cls);
  r->while_alive = Py_NewRef(Py_None);
  return r;
}

bool MakeHandlerRecordClass(PyObject* module) {
  if (!Record::Make(module, {.name = "trelbase.destroyable._CHandlerRecord",
                             .flags = Py_TPFLAGS_BASETYPE,
                             .getsets = RecordAttributes<Fields>::GetSets(),
                             .init = kit::Def<"__init__", Init, "signal_name", "proc", "extra", "cls">::Init()}))
    return false;
  // NewHandlerRecord allocates from this pointer and IsHandlerRecord tests against it, so the
  // class must be made before either is used.
  gHandlerRecordType = Record::type;
  return true;
}

}  // namespace destroyable
