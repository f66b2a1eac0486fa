// CSuiteStash: the bodies of scopes of every file by (location, scope name),
// shared by all primary scans. A miss reads the file's current lines through
// its analysis object and walks the one scope with a top-scope-only finder;
// each entry depends on its own scope alone and goes when that scope changes.
#include "duderuro/nestwalker/internal.h"
#include "trelbase/destroyable/overrides.h"

namespace nestwalker {

// Answers requests for a scope's body from a cache and fills it on demand. GetBody looks up the
// (location, scope name) pair; on a miss it has FindScope collect the lines and
// SetScopeBodyInCache store them, and it filters comments only on the way out, so cached bodies
// keep theirs. These steps call each other through the vtable, so a subclass can replace one of
// them. MakeSuiteStash must run before AddSuiteStashBody, and both before the first instance,
// whose Init reads kCacheSize.
PyTypeObject* gSuiteStashType = nullptr;

namespace {

using Self = SuiteStashObject;
using VT = SuiteStashVTable;
using Cache = nestfacts::ScopeDependantCacheObject;

VT gVTable{};

const VT* Table(Self* self) { return static_cast<const VT*>(self->vtab); }

// The underlying cache, checked (borrowed).
Cache* CacheOf(Self* self) {
  // A field that holds no cache ends in an error naming LookupInCache, whichever method asked. The
  // pointer returned is borrowed, so callers take their own reference before running other code.
  PyObject* cache = self->_fScopeDependantCache;
  if (PyObject_TypeCheck(cache, gNestfacts.scopeDependantCache.type)) return reinterpret_cast<Cache*>(cache);
  kit::NoAttribute(cache, "LookupInCache");
  return nullptr;
}

// None means there is no cache to destroy. Otherwise the cache is held for the length of the call,
// since destroy can run code that changes the field.
PyObject* DestroyImpl(Self* self) {
  if (self->_fScopeDependantCache == Py_None) return kit::NewNone();
  Ref cache = Ref::borrow(self->_fScopeDependantCache);
  return kit::CallMethod<"destroy">(cache.get()).release();
}

// Builds a new list and leaves its input alone, which matters because GetBody passes it the cached
// body. Lines [code, comment, code] come back as the two code lines in the same order.
PyObject* StripComments(Self*, PyObject* logical_list) {
  Ref result = Ref::steal(PyList_New(0));
  Ref it = Ref::steal(PyObject_GetIter(logical_list));
  if (!result || !it) return nullptr;
  while (Ref line = Ref::steal(PyIter_Next(it.get()))) {
    Ref kind = kit::Attr<"fType">(line.get());
    if (!kind) return nullptr;
    const int comment = SameKind(kind.get(), CommentKind());
    if (comment < 0) return nullptr;
    if (!comment && PyList_Append(result.get(), line.get()) < 0) return nullptr;
  }
  // PyIter_Next returns null both at the end and on an error. Without this test a failing iterator
  // would give a shortened body that looks complete.
  if (PyErr_Occurred()) return nullptr;
  KeepLinesOutOfCollector(result.get());
  return result.release();
}

// The index of the defining line of `scope_name` in `logical_list`, -1 when
// the analysis object does not know the scope or its line has moved, -2 with
// an error.
Py_ssize_t ScopeDefIndex(PyObject* ana, PyObject* lline_cache, PyObject* logical_list, PyObject* scope_name) {
  Ref scope_def = kit::CallMethod<"_GetScopeDefForFullName">(ana, scope_name);
  if (!scope_def) return -2;
  if (scope_def.get() == Py_None) return -1;
  Ref first_line = kit::Attr<"fFirstLine">(scope_def.get());
  Ref index_obj = first_line ? kit::CallMethod<"_IndexForLineno">(lline_cache, first_line.get()) : Ref();
  if (!index_obj) return -2;
  const Py_ssize_t index = PyLong_AsSsize_t(index_obj.get());
  // -1 may be a real value or the mark of a failed conversion. An index that is no integer, such
  // as None, or one too large for Py_ssize_t counts as not found; other errors are passed on as
  // -2.
  if (index == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) return -2;
    PyErr_Clear();
    return -1;
  }
  const Py_ssize_t n = PyObject_Length(logical_list);
  if (n < 0) return -2;
  // For a list of 10 lines, 0 to 9 pass and 10 gives -1. Negative values must stop here too,
  // because PySequence_GetItem would count them from the end of the list.
  if (index < 0 || index >= n) return -1;
  Ref at = Ref::steal(PySequence_GetItem(logical_list, index));
  if (!at) return -2;
  // Compares identity, not equality: the definition must be the very object at that index,
  // otherwise the list and the analysis object no longer match.
  return at.get() == scope_def.get() ? index : -1;
}

// Null means an exception. None means there is no analysis object, its update reported false, or
// the scope's line was not found; GetBody does not cache that answer.
PyObject* FindScope(Self*, PyObject* loc, PyObject* scope_name) {
  Ref utils = kit::Attr<"utils">(gModule);
  Ref ana = utils ? kit::CallMethod<"GetAnalysisForLoc">(utils.get(), loc) : Ref();
  if (!ana) return nullptr;
  if (ana.get() == Py_None) return kit::NewNone();
  // Has to come before the logical cache and its list are read below, so that both reflect the
  // update.
  Ref updated = kit::CallMethod<"UpdateFromCache">(ana.get());
  if (!updated) return nullptr;
  const int ready = PyObject_IsTrue(updated.get());
  if (ready < 0) return nullptr;
  if (!ready) return kit::NewNone();
  Ref lline_cache = kit::Attr<"fLogicalCache">(ana.get());
  Ref logical_list = lline_cache ? kit::Attr<"_fLogicalList">(lline_cache.get()) : Ref();
  if (!logical_list) return nullptr;
  Py_ssize_t start = -1;
  // A zero-length name stands for the module and skips the lookup, leaving start at -1. This
  // cannot be confused with the -1 of ScopeDefIndex, which returns None just below.
  const int is_module = PyUnicode_Check(scope_name) && PyUnicode_GET_LENGTH(scope_name) == 0;
  if (!is_module) {
    start = ScopeDefIndex(ana.get(), lline_cache.get(), logical_list.get(), scope_name);
    if (start == -2) return nullptr;
    if (start == -1) return kit::NewNone();
  }
  Ref finder = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(gScopeBodyFinderType), "OnO",
                                                logical_list.get(), start, Py_True));
  if (!finder) return nullptr;
  auto* f = reinterpret_cast<ScopeBodyFinderObject*>(finder.get());
  const auto* fvt = static_cast<const ScopeBodyFinderVTable*>(f->vtab);
  Ref done = Ref::steal(fvt->ProcessUntilEnd(f));
  Ref body = done ? Ref::steal(fvt->PopCompletedScopeBody(f)) : Ref();
  // The finder is destroyed whether or not the walk succeeded, and the results are tested only
  // afterwards. The body is popped only after a complete walk.
  Ref destroyed = Ref::steal(destroyable::Imports::Destroy(finder.get()));
  if (!body || !destroyed) return nullptr;
  return body.release();
}

PyObject* SetScopeBodyInCache(Self* self, PyObject* loc, PyObject* scope_name, PyObject* body) {
  Cache* cache = CacheOf(self);
  if (!cache) return nullptr;
  Ref hold = Ref::borrow(reinterpret_cast<PyObject*>(cache));
  Ref key = Ref::steal(PyTuple_Pack(2, loc, scope_name));
  // PyFrozenSet_New iterates over its argument, so the key is wrapped in a one-element tuple.
  // Passing the key itself would give {loc, scope_name} instead of {(loc, scope_name)}.
  Ref one = key ? Ref::steal(PyTuple_Pack(1, key.get())) : Ref();
  Ref scopes = one ? Ref::steal(PyFrozenSet_New(one.get())) : Ref();
  if (!scopes) return nullptr;
  return nestfacts::Imports::Call<&nestfacts::ScopeDependantCacheVTable::AddToCache>(cache, key.get(), body,
                                                                                     scopes.get());
}

// With create false a miss simply returns None, and no analysis is touched.
PyObject* GetBody(Self* self, PyObject* loc, PyObject* scope_name, int include_comments, int create) {
  Cache* cache = CacheOf(self);
  if (!cache) return nullptr;
  Ref hold = Ref::borrow(reinterpret_cast<PyObject*>(cache));
  Ref key = Ref::steal(PyTuple_Pack(2, loc, scope_name));
  Ref found =
      key ? Ref::steal(nestfacts::Imports::Call<&nestfacts::ScopeDependantCacheVTable::LookupInCache>(cache, key.get()))
          : Ref();
  if (!found) return nullptr;
  // The lookup returns a pair, of which only the first part is used; None there counts as a miss.
  Ref parts[2];
  if (!kit::Unpack(found.get(), parts)) return nullptr;
  Ref body = std::move(parts[0]);
  if (body.get() == Py_None && create) {
    body = Ref::steal(Table(self)->FindScope(self, loc, scope_name));
    if (!body) return nullptr;
    // Returning before the store step keeps None out of the cache, so the next call searches
    // again.
    if (body.get() == Py_None) return kit::NewNone();
    Ref stored = Ref::steal(Table(self)->SetScopeBodyInCache(self, loc, scope_name, body.get()));
    if (!stored) return nullptr;
  }
  // With include_comments the caller receives the object from the cache, or the one just handed to
  // it, not a copy. None leaves here as well, since StripComments could not iterate over it.
  if (body.get() == Py_None || include_comments) return body.release();
  return Table(self)->StripComments(self, body.get());
}

using Ops = kit::Operations<
    destroyable::Lookup<&gSuiteStashType>, kit::Op<"_destroy_impl", &VT::DestroyImpl, DestroyImpl>,
    kit::Op<"GetBody", &VT::GetBody, GetBody, "loc", "scope_name", "include_comments=True", "create=True">,
    kit::Op<"SetScopeBodyInCache", &VT::SetScopeBodyInCache, SetScopeBodyInCache, "loc", "scope_name", "body">,
    kit::Op<"_FindScope", &VT::FindScope, FindScope, "loc", "scope_name">,
    kit::Op<"_StripComments", &VT::StripComments, StripComments, "logical_list">>;

// The empty argument tuple is made once and shared by all instances. kCacheSize is read through
// the instance, so a subclass can choose another size.
int Init(Self* self) {
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals || gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals, nullptr) < 0)
    return -1;
  Ref size = kit::Attr<"kCacheSize">(reinterpret_cast<PyObject*>(self));
  if (!size) return -1;
  Ref cache = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(gNestfacts.scopeDependantCache.type), "sO",
                                               "_fScopeDependantCache", size.get()));
  if (!cache) return -1;
  kit::Assign(self->_fScopeDependantCache, cache.release());
  return 0;
}

using Fields =
    kit::Fields<Self,
                kit::Field<"_fScopeDependantCache", &Self::_fScopeDependantCache, kit::kReadOnly | kit::kVisited>>;
using SuiteStash = kit::Class<Self, Fields>;

}  // namespace

bool MakeSuiteStash(PyObject* m) {
  // The base slots are copied first, so that Fill can then put this class's DestroyImpl and the
  // other operations in place.
  kit::Inherit<DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  Ops::Fill(gVTable);
  if (!SuiteStash::Make(m, {.name = "duderuro.nestwalker.CSuiteStash",
                            .flags = Py_TPFLAGS_BASETYPE,
                            .methods = Ops::Methods(),
                            .init = kit::Def<"__init__", Init>::Init(),
                            .vtable = &gVTable,
                            .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gSuiteStashType = SuiteStash::type;
  return true;
}

bool AddSuiteStashBody(PyObject*) {
  Ref size = Ref::steal(PyLong_FromLong(500));
  return size && PyObject_SetAttrString(reinterpret_cast<PyObject*>(gSuiteStashType), "kCacheSize", size.get()) == 0;
}

}  // namespace nestwalker
