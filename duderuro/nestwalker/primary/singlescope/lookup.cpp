// The scope's defining line, its decorator lines and its body, looked up
// through the file's analysis object and the scanner-side body cache when
// the scanner was not handed a stack item.
#include "duderuro/nestwalker/primary/singlescope/singlescope.h"

namespace nestwalker::singlescope {

namespace {

// The defining line of `scope_name` as the analysis knows it: a CStmtSpan
// or None (new reference).
Ref ScopeDefFor(PyObject* ana, PyObject* scope_name) {
  // A failed call leaves def null and skips the type test, and a wrong type ends as a null Ref as
  // well, so callers have one failure to test for, apart from None.
  Ref def = kit::CallMethod<"_GetScopeDefForFullName">(ana, scope_name);
  if (def && def.get() != Py_None && !kit::ExpectType(def.get(), gStmtspan.stmtSpan.type, "CStmtSpan or None"))
    return Ref();
  return def;
}

// None replaces the unset marker in both fields. The flag is what BuildRecord reads: it then makes
// a record with empty bytes and leaves the name tables out.
bool NotFound(Self* self) {
  kit::Assign(self->fScopeDef, Py_NewRef(Py_None));
  kit::Assign(self->fContainingClassDef, Py_NewRef(Py_None));
  self->_fNotFound = true;
  return true;
}

// Reads fScopeDef, so that field must be filled first. A def line whose fScopeName is "A" gives
// the line of A if that is a class line, and None if A is itself a function.
Ref ContainingClassDef(Self* self) {
  PyObject* def = self->fScopeDef;
  if (def == Py_None) return Ref::borrow(Py_None);
  auto* line = reinterpret_cast<StmtSpanObject*>(def);
  const int is_def = LineIs(line, FunctionDefKind());
  if (is_def < 0) return Ref();
  PyObject* parent = line->fScopeName;
  // With no parent name there is nothing to look up: the def stands at module level.
  if (!is_def || parent == Py_None || (PyUnicode_Check(parent) && PyUnicode_GET_LENGTH(parent) == 0))
    return Ref::borrow(Py_None);
  Ref cls = ScopeDefFor(self->fAnalysis_, parent);
  if (!cls || cls.get() == Py_None) return cls;
  const int is_class = LineIs(reinterpret_cast<StmtSpanObject*>(cls.get()), ClassDefKind());
  if (is_class < 0) return Ref();
  return is_class ? cls : Ref::borrow(Py_None);
}

}  // namespace

int GetScopeDef(Self* self, double end_time) {
  // Init has copied the definition, class, decorators and async flag from the stack item.
  if (self->_fStackItem != Py_None) return 0;
  if (self->fAnalysis_ == Py_None) return NotFound(self) ? 0 : -1;
  // The empty name stands for the module, which has no defining line, so None here does not count
  // as not found.
  if (PyUnicode_Check(self->fScopeName) && PyUnicode_GET_LENGTH(self->fScopeName) == 0) {
    kit::Assign(self->fScopeDef, Py_NewRef(Py_None));
  } else {
    Ref def = ScopeDefFor(self->fAnalysis_, self->fScopeName);
    if (!def) return -1;
    if (def.get() == Py_None) return NotFound(self) ? 0 : -1;
    kit::Assign(self->fScopeDef, def.release());
  }
  // The async test, the class lookup and the decorator search read fScopeDef, so they come after
  // its assignment.
  const int async_def = IsAsyncDef(self->fScopeDef);
  if (async_def < 0) return -1;
  self->fIsAsyncDef = async_def != 0;
  Ref cls = ContainingClassDef(self);
  if (!cls) return -1;
  kit::Assign(self->fContainingClassDef, cls.release());
  Ref decorators = Ref::steal(Table(self)->FindDecoratorLogicals(self));
  if (!decorators) return -1;
  kit::Assign(self->fDecoratorLogicals, decorators.release());
  return OutOfTime(end_time);
}

PyObject* FindDecoratorLogicalsOfScope(Self* self) {
  // An empty list, not None, because Scan takes None in fDecoratorLogicals to mean that the search
  // is still to be done.
  if (self->fScopeDef == Py_None || self->fAnalysis_ == Py_None) return PyList_New(0);
  Ref lline_cache = kit::Attr<"fLogicalCache">(self->fAnalysis_);
  Ref first = lline_cache ? kit::Attr<"fFirstLine">(self->fScopeDef) : Ref();
  Ref index_obj = first ? kit::CallMethod<"_IndexForLineno">(lline_cache.get(), first.get()) : Ref();
  if (!index_obj) return nullptr;
  const Py_ssize_t index = PyLong_AsSsize_t(index_obj.get());
  // The conversion gives -1 for an error and for a true -1 alike; a pending exception tells them
  // apart.
  if (index == -1 && PyErr_Occurred()) return nullptr;
  Ref logical_list = kit::Attr<"_fLogicalList">(lline_cache.get());
  if (!logical_list) return nullptr;
  if (!kit::ExpectType(logical_list.get(), &PyList_Type, true, kit::Match::Subclass)) return nullptr;
  return FindDecoratorLogicals(index, logical_list.get());
}

int GetBody(Self* self, double end_time) {
  if (self->fBody != Py_None) return 0;
  PyObject* ana = self->fAnalysis_;
  if (ana == Py_None) {
    kit::Assign(self->fBody, PyList_New(0));
    return self->fBody ? 0 : -1;
  }
  Ref updated = kit::CallMethod<"UpdateFromCache">(ana);
  const int ok = updated ? PyObject_IsTrue(updated.get()) : -1;
  // On 0 the body stays None and the scan goes on; BuildRecord then marks the record incomplete
  // because fBody is not a list.
  if (ok <= 0) return ok;
  Ref lline_cache = kit::Attr<"fLogicalCache">(ana);
  Ref mtime = lline_cache ? kit::Attr<"fMatchedDiskMTime">(lline_cache.get()) : Ref();
  if (!mtime) return -1;
  Ref zero = Ref::steal(PyLong_FromLong(0));
  const int gone = zero ? PyObject_RichCompareBool(mtime.get(), zero.get(), Py_EQ) : -1;
  if (gone < 0) return -1;
  // A matched time equal to 0 stands for a file that is gone.
  if (gone) self->fFileDoesntExist = true;
  Ref body = Ref::steal(Table(self)->GetBodyOfNamedScope(self, self->fScopeName));
  if (!body) return -1;
  kit::Assign(self->fBody, body.release());
  // The clock is read after the body is stored, so running out of time here loses no work.
  return OutOfTime(end_time);
}

PyObject* GetBodyOfNamedScope(Self* self, PyObject* scope_name) {
  PerFileInfoObject* pfi = PerFile(self);
  if (!pfi) return nullptr;
  if (pfi->fSuiteStash == Py_None) return PyList_New(0);
  auto* stash = reinterpret_cast<SuiteStashObject*>(pfi->fSuiteStash);
  Ref body =
      Ref::steal(static_cast<const SuiteStashVTable*>(stash->vtab)->GetBody(stash, pfi->fLocation, scope_name, 1, 1));
  if (body && !kit::ExpectType(body.get(), &PyList_Type, true, kit::Match::Subclass)) return nullptr;
  return body.release();
}

}  // namespace nestwalker::singlescope
