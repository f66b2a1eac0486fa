// _CEmbeddedExpInfo, a record's companion: its sub-expression lines and its
// tokens as delivered.
#include "duderuro/stmtspan/internal.h"

namespace stmtspan {
namespace {

using kit::Assign;
using kit::Ref;
using E = EmbeddedExpInfoObject;

using Fields = kit::Fields<E,  //
                           kit::Field<"fAllToks", &E::fAllToks, kit::kData | kit::kVisited, &PyTuple_Type>,
                           kit::Field<"fAllTokTypes", &E::fAllTokTypes, kit::kData | kit::kVisited, &PyTuple_Type>,
                           kit::Field<"fAllPositions", &E::fAllPositions, kit::kData | kit::kVisited, &PyTuple_Type>,
                           kit::Field<"fExpLogicals", &E::fExpLogicals, kit::kData | kit::kVisited, &PyTuple_Type>>;

using EmbeddedExpInfo = kit::Class<E, Fields>;

// A copy whose lines are copies.
PyObject* CopyImpl(E* self) {
  // Copies gather in a list because the source is read through the iterator protocol, without
  // asking for its length. When the field is None the list stays empty, so the copy holds () where
  // the original held None.
  Ref lines = Ref::steal(PyList_New(0));
  if (!lines) return nullptr;
  if (self->fExpLogicals != Py_None) {
    Ref it = Ref::steal(PyObject_GetIter(self->fExpLogicals));
    if (!it) return nullptr;
    while (Ref line = Ref::steal(PyIter_Next(it.get()))) {
      // Only a record of the exact class goes straight through the vtable; a subclass instance or
      // other object has Copy looked up by name, so an override is honoured.
      Ref copy = Py_IS_TYPE(line.get(), gStmtSpanType)
                     ? Ref::steal(AsRecord(line.get())->vtab->Copy(AsRecord(line.get())))
                     : Ref::steal(PyObject_CallMethod(line.get(), "Copy", nullptr));
      if (!copy || PyList_Append(lines.get(), copy.get()) < 0) return nullptr;
    }
    // A null from PyIter_Next ends the loop both at exhaustion and on an exception; without this
    // check a partial copy would pass for a full one.
    if (PyErr_Occurred()) return nullptr;
  }
  Ref copy = Ref::steal(EmbeddedExpInfo::New(gEmbeddedExpInfoType, nullptr, nullptr));
  if (!copy) return nullptr;
  E* c = AsInfo(copy.get());
  PyObject* tuple = PyList_AsTuple(lines.get());
  if (!tuple) return nullptr;
  Assign(c->fExpLogicals, tuple);
  // The token tuples are shared, not copied, since a tuple's items are fixed. Py_NewRef supplies
  // the reference that Assign takes over.
  Assign(c->fAllToks, Py_NewRef(self->fAllToks));
  Assign(c->fAllTokTypes, Py_NewRef(self->fAllTokTypes));
  Assign(c->fAllPositions, Py_NewRef(self->fAllPositions));
  return copy.release();
}

const EmbeddedExpInfoVTable kVTable = {.Copy = CopyImpl};

// Builds all four tuples before storing the first, so a failed conversion returns -1 with the
// fields as they were. Only exp_logicals may be None, which becomes (); None for another argument
// raises TypeError.
int Init(E* self, PyObject* exp_logicals, PyObject* toks, PyObject* tok_types, PyObject* positions) {
  Ref all_toks = Ref::steal(PySequence_Tuple(toks));
  if (!all_toks) return -1;
  Ref types = Ref::steal(PySequence_Tuple(tok_types));
  if (!types) return -1;
  Ref all_positions = Ref::steal(PySequence_Tuple(positions));
  if (!all_positions) return -1;
  Ref lines = Ref::steal(exp_logicals == Py_None ? PyTuple_New(0) : PySequence_Tuple(exp_logicals));
  if (!lines) return -1;
  Assign(self->fAllToks, all_toks.release());
  Assign(self->fAllTokTypes, types.release());
  Assign(self->fAllPositions, all_positions.release());
  Assign(self->fExpLogicals, lines.release());
  return 0;
}

PyMethodDef kMethods[] = {
    kit::Def<"Copy", CopyImpl>::Method(),
    kit::kEnd,
};

using InitDef = kit::Def<"__init__", Init, "exp_logicals", "toks", "tok_types", "positions">;

}  // namespace

bool MakeEmbeddedExpInfoClass(PyObject* module) {
  if (!EmbeddedExpInfo::Make(module, {.name = "duderuro.stmtspan._CEmbeddedExpInfo",
                                      .methods = kMethods,
                                      .init = InitDef::Init(),
                                      .vtable = &kVTable,
                                      .pickled = true}))
    return false;
  // ExpLogicalsOf compares against this pointer to read the field directly, and CopyImpl makes its
  // instances with it.
  gEmbeddedExpInfoType = EmbeddedExpInfo::type;
  return true;
}

}  // namespace stmtspan
