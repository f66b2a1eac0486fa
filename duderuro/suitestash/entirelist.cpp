// CEntireListPass: a change finder's FindChanges with every record of its
// list added and none removed, run in steps that end when the clock
// (quickpath's) reaches a given time. The finder is in its call from the
// pass's making until the step that ends it; the names written and the
// result are those of the one call FindChanges(list(lst), []).
#include <memory>

#include "duderuro/suitestash/changefinder.h"

namespace suitestash {
namespace {

struct PassState {
  EntireListPlace place;
  bool failed = false;    // a step raised: the pass cannot go on
  bool stepping = false;  // a step is running (the lines' methods may call back)
};

constexpr const char kStateName[] = "suitestash.PassState";

PassState* StateOf(PyObject* capsule) { return static_cast<PassState*>(PyCapsule_GetPointer(capsule, kStateName)); }

struct EntireListPassObject {
  PyObject_HEAD PyObject* fFinder;  // the CChangeFinder while its call is under way, else None
  PyObject* fResult;                // (contents, classes, functions) once done, else None
  PyObject* _fContents;             // the finder's contents set of this call
  PyObject* _fState;                // capsule of a PassState, None when the pass never began or is over
};

using Self = EntireListPassObject;
using Fields = kit::Fields<Self,  //
                           kit::Field<"fFinder", &Self::fFinder, kit::kReadOnly | kit::kVisited>,
                           kit::Field<"fResult", &Self::fResult, kit::kReadOnly | kit::kVisited>,
                           kit::Field<"_fContents", &Self::_fContents, kit::kHidden | kit::kVisited>,
                           kit::Field<"_fState", &Self::_fState, kit::kHidden>>;
using Pass = kit::Class<Self, Fields>;

CF* FinderOf(Self* self) { return reinterpret_cast<CF*>(self->fFinder); }

// Whether the finder is still in the call this pass began.
bool InOwnCall(Self* self) {
  return self->fFinder != Py_None && self->_fContents != Py_None &&
         FinderOf(self)->_fCurrentContentsChanges == self->_fContents;
}

// Ends the finder's call, without a result, when it is still this pass's.
void EndOwnCall(Self* self) {
  if (!InOwnCall(self)) return;
  Ref ended = Ref::steal(EndFindChanges(FinderOf(self), false));
}

// Lets go of the finder, ending its call first when it is still this
// pass's; the state is dropped.
void LetGo(Self* self) {
  EndOwnCall(self);
  kit::Assign(self->fFinder, Py_NewRef(Py_None));
  kit::Assign(self->_fContents, Py_NewRef(Py_None));
  kit::Assign(self->_fState, Py_NewRef(Py_None));
}

// RuntimeError while a step of the pass runs.
bool NotStepping(Self* self) {
  if (self->_fState == Py_None || !PyCapsule_IsValid(self->_fState, kStateName) || !StateOf(self->_fState)->stepping)
    return true;
  PyErr_SetString(PyExc_RuntimeError, "the pass is in a step");
  return false;
}

int Init(Self* self, kit::Typed<&gChangeFinderType, false> finder) {
  if (!NotStepping(self)) return -1;
  LetGo(self);
  kit::Assign(self->fResult, Py_NewRef(Py_None));
  CF* f = reinterpret_cast<CF*>(finder.get());
  // FindChanges compares the added list's length with the list's.
  if (ListLength(f->_fLogicalList) < 0 || !BeginFindChanges(f)) return -1;
  Ref hold = Ref::borrow(finder.get());
  Ref none = Ref::steal(PyList_New(0));
  Ref unused = Ref::steal(none ? VT(f)->ProcessRemovedLogicals(f, none.get()) : nullptr);
  auto state = std::make_unique<PassState>();
  if (!unused || !StartEntireList(f, state->place)) {
    Ref ended = Ref::steal(EndFindChanges(f, false));
    return -1;
  }
  PyObject* capsule = PyCapsule_New(state.get(), kStateName, [](PyObject* c) { delete StateOf(c); });
  if (!capsule) {
    Ref ended = Ref::steal(EndFindChanges(f, false));
    return -1;
  }
  state.release();
  kit::Assign(self->_fState, capsule);
  kit::Assign(self->fFinder, Py_NewRef(finder.get()));
  kit::Assign(self->_fContents, Py_NewRef(f->_fCurrentContentsChanges));
  return 0;
}

// Names lines until the list is done or the clock reaches end_time: whether
// it is done. Every step names some lines; after a step that raised, or once
// the finder's call was ended from outside, every step raises.
PyObject* Step(Self* self, double end_time) {
  if (self->fResult != Py_None) Py_RETURN_TRUE;
  if (!NotStepping(self)) return nullptr;
  if (self->_fState == Py_None) {
    PyErr_SetString(PyExc_RuntimeError, "the pass is not under way");
    return nullptr;
  }
  Ref hold = Ref::borrow(self->_fState);
  PassState* s = StateOf(hold.get());
  if (!s) return nullptr;
  if (s->failed) {
    PyErr_SetString(PyExc_RuntimeError, "the pass failed in an earlier step");
    return nullptr;
  }
  if (!InOwnCall(self)) {
    s->failed = true;
    PyErr_SetString(PyExc_RuntimeError, "the finder's call ended before the pass");
    return nullptr;
  }
  Ref finder = Ref::borrow(self->fFinder);
  CF* f = FinderOf(self);
  s->stepping = true;
  const int done = NameEntireList(f, s->place, end_time);
  s->stepping = false;
  if (done == 0) Py_RETURN_FALSE;
  Ref result;
  // The lines' methods may have ended the call from outside.
  if (InOwnCall(self)) result = Ref::steal(EndFindChanges(f, done > 0));
  if (!result) {
    s->failed = true;
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the finder's call ended before the pass");
    kit::Assign(self->fFinder, Py_NewRef(Py_None));
    kit::Assign(self->_fContents, Py_NewRef(Py_None));
    return nullptr;
  }
  kit::Assign(self->fResult, result.release());
  LetGo(self);
  Py_RETURN_TRUE;
}

// A pass released before its end ends the finder's call.
void Finalize(PyObject* o) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  Self* self = reinterpret_cast<Self*>(o);
  if (self->fFinder && self->_fContents) EndOwnCall(self);
  PyErr_Restore(type, value, tb);
}

PyMethodDef kMethods[] = {
    kit::Def<"Step", Step, "end_time">::Method(
        "Names lines until the list is done or the clock reaches end_time: whether it is done."),
    kit::kEnd,
};

PyType_Slot kSlots[] = {{Py_tp_finalize, reinterpret_cast<void*>(&Finalize)}, {0, nullptr}};

}  // namespace

bool MakeEntireListPassClass(PyObject* m) {
  return Pass::Make(m, {.name = "duderuro.suitestash.CEntireListPass",
                        .methods = kMethods,
                        .init = kit::Def<"__init__", Init, "finder">::Init(),
                        .slots = kSlots});
}

}  // namespace suitestash
