// CSuiteStash: the body and the defining line of a scope by scope name over
// one file's list of CStmtSpan, cached per key until cleared; and the module
// function GetFullNameForScopeDef.
#include "duderuro/suitestash/body_core.h"
#include "duderuro/suitestash/internal.h"

namespace suitestash {
namespace {

using S = SuiteStashObject;

// All entries start null; MakeSuiteStashClass fills them before the type is made.
SuiteStashVTable gVTable{};
PyObject* gClearDefault = nullptr;  // (kWildcardScope,)

// The operations call one another through the object's own table, not by naming the Impl
// functions, so a changed entry takes effect for inner calls too.
const SuiteStashVTable* VT(S* self) { return static_cast<const SuiteStashVTable*>(self->vtab); }

// The caches are gone once the object is destroyed.
bool HasCache(PyObject* cache, const char* op) {
  // A cache field holds a dict from Init until DestroyImpl puts None there. The PyDict calls that
  // follow this test need a real dict.
  if (cache != Py_None) return true;
  return kit::NoneHasNo(op);
}

// The key of a scope name: its str with every part indexed.
PyObject* MakeKey(PyObject* scope_name) {
  Ref text = Ref::steal(textkit::gApi.AsStr(scope_name, nullptr));
  return text ? gNamefacts.api.EnsureScopeNameIndicies(text.get()) : nullptr;
}

// The lines of the owner's list as the body rule reads them.
struct ListLines {
  PyObject* list;
  PyObject* body;
  StmtSpanObject* line = nullptr;
  Ref hold{};  // the loaded line, kept while the kind tests run

  // The loaded line stays valid until the next Load, which replaces the held reference. False
  // means that no record could be read at this index.
  bool Load(std::ptrdiff_t i) {
    line = RecordAt(list, i);
    hold = Ref::borrow(reinterpret_cast<PyObject*>(line));
    return line != nullptr;
  }
  int Whitespace() const { return IsWhitespace(reinterpret_cast<PyObject*>(line)); }
  long Indent() const { return line->fIndentLevel; }
  int ScopeStart() const { return IsScopeStart(reinterpret_cast<PyObject*>(line)); }
  // The body list takes its own reference, so the line outlives the next Load.
  bool Append() const { return PyList_Append(body, reinterpret_cast<PyObject*>(line)) == 0; }
};

// --- The operations ------------------------------------------------------------------

PyObject* FindBodyOfScopeDefImpl(S* self, PyObject* scope_def, int include_comments) {
  // These two values stand when scope_def is None, the module: the scan starts at the first line,
  // and -1 is less than any indentation counted from 0.
  Py_ssize_t start = 0;
  long def_indent = -1;
  if (scope_def != Py_None) {
    // Three outcomes: negative is an error already raised, zero is a line that opens no scope, and
    // positive lets the search go on.
    const int opens = IsScopeStart(scope_def);
    if (opens < 0) return nullptr;
    if (!opens) {
      Ref msg = Ref::steal(PyUnicode_FromFormat("logical must start a scope: %R", scope_def));
      if (msg) PyErr_SetObject(gBuiltins.ValueError, msg.get());
      return nullptr;
    }
    Py_ssize_t index = -1;
    // A false return means the search itself failed; a line that is merely absent leaves index at
    // -1 and gets the IndexError below.
    if (!FindIndexOfLogical(self->_fLogicalList, scope_def, index)) return nullptr;
    if (index == -1) {
      PyErr_SetString(gBuiltins.IndexError, "scope defining logical is not in logical list");
      return nullptr;
    }
    if (!IsRecord(scope_def)) return nullptr;
    // The body begins after the defining line. A def at index 4 with indentation 2 gives start 5
    // and def_indent 2.
    start = index + 1;
    def_indent = AsRecord(scope_def)->fIndentLevel;
  }
  // The list is held for the whole scan, because a second Init could replace the field meanwhile.
  Ref list = Ref::borrow(self->_fLogicalList);
  const Py_ssize_t end = ListLength(list.get());
  if (end < 0) return nullptr;
  Ref body = Ref::steal(PyList_New(0));
  if (!body) return nullptr;
  ListLines lines{.list = list.get(), .body = body.get()};
  if (!CollectBody(lines, start, end, def_indent, include_comments != 0)) return nullptr;
  return body.release();
}

// Splits the name into parent and leaf, then looks for the leaf among the lines of the parent's
// body. Fetching that body calls GetScopeDef for the parent, which may come back here, so the
// search climbs outwards one scope at a time. For b inside a, the body of a is needed first, and
// for that the module's body.
PyObject* FindScopeDefImpl(S* self, PyObject* scope_name) {
  Ref name = Ref::steal(textkit::gApi.AsStr(scope_name, nullptr));
  if (!name) return nullptr;
  // None is refused, unlike the empty name, which stands for the module.
  if (name.get() == Py_None) {
    PyErr_SetString(gBuiltins.TypeError, "object of type 'NoneType' has no len()");
    return nullptr;
  }
  const Py_ssize_t n = PyObject_Length(name.get());
  if (n < 0) return nullptr;
  // The module has no defining line. This result also ends the climb through the parents.
  if (n == 0) Py_RETURN_NONE;
  Ref pair = Ref::steal(gNamefacts.api.ParentAndLeafScopeNames(name.get()));
  Ref parts[2];
  if (!pair || !kit::Unpack(pair.get(), parts)) return nullptr;
  // The 0 asks for the body without comments, so the search also fills _fSuiteStash for the
  // parent.
  Ref body = Ref::steal(VT(self)->GetBodyOfScope(self, parts[0].get(), 0));
  if (!body) return nullptr;
  Ref items = Ref::steal(PySequence_Fast(body.get(), "body is not a sequence"));
  if (!items) return nullptr;
  // The size is read again on each pass, since a comparison may run Python code that changes the
  // list.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
    PyObject* line = PySequence_Fast_GET_ITEM(items.get(), i);
    if (!IsRecord(line)) return nullptr;
    PyObject* leaf = AsRecord(line)->fLocalScopeName;
    if (leaf == parts[1].get()) return Py_NewRef(line);
    // A line without a local scope name is passed over. Of several lines with the same leaf, the
    // first in the list wins.
    if (leaf != Py_None) {
      const int same = PyObject_RichCompareBool(leaf, parts[1].get(), Py_EQ);
      if (same < 0) return nullptr;
      if (same) return Py_NewRef(line);
    }
  }
  Ref msg = Ref::steal(PyUnicode_FromFormat("No logical found for scope name: %R", name.get()));
  if (msg) PyErr_SetObject(gBuiltins.KeyError, msg.get());
  return nullptr;
}

PyObject* GetScopeDefImpl(S* self, PyObject* scope_name) {
  Ref key = Ref::steal(MakeKey(scope_name));
  if (!key) return nullptr;
  // The dict is held because the lookup below can run Python code, and destroying the object
  // meanwhile would drop the field's reference.
  Ref cache = Ref::borrow(self->_fScopeDefCache);
  if (!HasCache(cache.get(), "get")) return nullptr;
  PyObject* found = PyDict_GetItemWithError(cache.get(), key.get());
  // A stored None counts as a miss, so a module lookup goes to FindScopeDef again, which returns
  // at once for the empty name.
  if (found && found != Py_None) return Py_NewRef(found);
  // A null from the dict means either a missing key or a failed lookup; only the error state tells
  // them apart.
  if (PyErr_Occurred()) return nullptr;
  Ref scope_def = Ref::steal(VT(self)->FindScopeDef(self, key.get()));
  if (!scope_def || PyDict_SetItem(cache.get(), key.get(), scope_def.get()) < 0) return nullptr;
  return scope_def.release();
}

PyObject* GetBodyOfScopeImpl(S* self, PyObject* scope_name, int include_comments) {
  Ref key = Ref::steal(MakeKey(scope_name));
  if (!key) return nullptr;
  // The two forms of a body are cached apart, so asking for one neither fills nor answers the
  // other.
  Ref cache = Ref::borrow(include_comments ? self->_fScopeBodyWithCommentsCache : self->_fSuiteStash);
  if (!HasCache(cache.get(), "get")) return nullptr;
  // The caller gets the cached list itself, not a copy. Changing it would change what later calls
  // return.
  if (PyObject* found = PyDict_GetItemWithError(cache.get(), key.get())) return Py_NewRef(found);
  if (PyErr_Occurred()) return nullptr;
  Ref scope_def = Ref::steal(VT(self)->GetScopeDef(self, key.get()));
  if (!scope_def) return nullptr;
  Ref body = Ref::steal(VT(self)->FindBodyOfScopeDef(self, scope_def.get(), include_comments));
  // Only a finished body is stored, so a failed call leaves no entry for this key and the next
  // call tries again.
  if (!body || PyDict_SetItem(cache.get(), key.get(), body.get()) < 0) return nullptr;
  return body.release();
}

// Removes `key` from a cache when it is there.
bool Forget(PyObject* cache, PyObject* key) {
  // The test comes first because deleting an absent key would raise KeyError.
  const int has = PyDict_Contains(cache, key);
  return has == 0 || (has > 0 && PyDict_DelItem(cache, key) == 0);
}

int ClearImpl(S* self, PyObject* scope_names) {
  // Without names the default tuple is used, which empties all three caches. A plain str is
  // iterated too, so its characters would be taken as separate names.
  Ref it = Ref::steal(PyObject_GetIter(scope_names ? scope_names : gClearDefault));
  if (!it) return -1;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    // The name is not passed through MakeKey, so it must already be in key form to match an entry.
    Ref name = Ref::steal(textkit::gApi.AsStr(item.get(), nullptr));
    if (!name) return -1;
    // The fields are read again for each name, since stepping the iterator may run Python code
    // that destroys the object.
    PyObject* caches[] = {self->_fSuiteStash, self->_fScopeBodyWithCommentsCache, self->_fScopeDefCache};
    // All three caches are tested before one is changed, so a name is not removed from some of
    // them only because another is gone.
    for (PyObject* cache : caches) {
      if (!HasCache(cache, "clear")) return -1;
    }
    // The wildcard empties everything and ends the call; names after it are not read.
    if (PyUnicode_Check(name.get()) && PyUnicode_GET_LENGTH(name.get()) == 1 && SameText(name.get(), WildcardScope())) {
      for (PyObject* cache : caches) PyDict_Clear(cache);
      return 0;
    }
    for (PyObject* cache : caches) {
      // Only this exact key goes. Entries of scopes nested in it stay until they are named
      // themselves.
      if (!Forget(cache, name.get())) return -1;
    }
  }
  // The iterator gives null both at its end and on an error.
  return PyErr_Occurred() ? -1 : 0;
}

// --- Python faces --------------------------------------------------------------------------

int Init(S* self, PyObject* logical_list) {
  if (!InitOverList(reinterpret_cast<PyObject*>(self), logical_list, &self->_fLogicalList)) return -1;
  for (PyObject** cache : {&self->_fSuiteStash, &self->_fScopeBodyWithCommentsCache, &self->_fScopeDefCache}) {
    // Running Init again starts with empty caches, so no entry from the earlier list survives.
    kit::Assign(*cache, PyDict_New());
    if (!*cache) return -1;
  }
  return 0;
}

PyObject* GetBodyOfScope(S* self, PyObject* scope_name, kit::Opt<bool> include_comments) {
  return VT(self)->GetBodyOfScope(self, scope_name, include_comments.or_(false));
}
PyObject* GetScopeDef(S* self, PyObject* scope_name) { return VT(self)->GetScopeDef(self, scope_name); }
void Clear(S* self, kit::Opt<PyObject*> scope_names) { VT(self)->Clear(self, scope_names.or_(nullptr)); }
PyObject* FindScopeDef(S* self, PyObject* scope_name) { return VT(self)->FindScopeDef(self, scope_name); }
PyObject* FindBodyOfScopeDef(S* self, PyObject* scope_def, bool include_comments) {
  return VT(self)->FindBodyOfScopeDef(self, scope_def, include_comments);
}
void DestroyImpl(S* self) {
  // None, not null, is what HasCache looks for. The list of lines is left in place here.
  for (PyObject** cache : {&self->_fSuiteStash, &self->_fScopeBodyWithCommentsCache, &self->_fScopeDefCache})
    kit::Assign(*cache, Py_NewRef(Py_None));
}

PyMethodDef kMethods[] = {
    kit::Def<"GetBodyOfScope", GetBodyOfScope, "scope_name", "include_comments">::Method(
        "The cached body of the scope (list of CStmtSpan)."),
    kit::Def<"Clear", Clear, "scope_names">::Method("Forgets the cached entries of the names given (key form)."),
    kit::Def<"GetScopeDef", GetScopeDef, "scope_name">::Method(
        "The cached defining line of the scope; None for the module."),
    kit::Def<"_FindScopeDef", FindScopeDef, "scope_name">::Method(),
    kit::Def<"_FindBodyOfScopeDef", FindBodyOfScopeDef, "scope_def", "include_comments">::Method(),
    kit::Def<"_destroy_impl", DestroyImpl>::Method(),
    kit::kEnd,
};

using Fields = kit::Fields<
    S, kit::Field<"_fLogicalList", &S::_fLogicalList, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fSuiteStash", &S::_fSuiteStash, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fScopeBodyWithCommentsCache", &S::_fScopeBodyWithCommentsCache, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fScopeDefCache", &S::_fScopeDefCache, kit::kReadOnly | kit::kVisited>>;
using Stash = kit::Class<S, Fields>;

// --- GetFullNameForScopeDef ------------------------------------------------------------------

PyObject* GetFullNameForScopeDef(kit::Typed<&gStmtSpanType, true, kit::Match::Subclass> logical) {
  if (logical.get() == Py_None) return Py_NewRef(ModuleScopeName());
  StmtSpanObject* r = AsRecord(logical.get());
  if (Checks()) {
    const int opens = IsScopeStart(logical.get());
    if (opens < 0) return nullptr;
    if (!Assert(opens && r->fScopeName != Py_None)) return nullptr;
  }
  // If Assert lets the call go on, a line without a local name yields the name of its containing
  // scope.
  if (r->fLocalScopeName == Py_None) {
    if (!Assert(false)) return nullptr;
    return Py_NewRef(r->fScopeName);
  }
  return JoinTwoScopeNames(r->fScopeName, r->fLocalScopeName);
}

PyMethodDef kFunctions[] = {
    kit::Def<"GetFullNameForScopeDef", GetFullNameForScopeDef, "logical">::Function(
        "The scope name that a class or def line opens, in key form; '' for None."),
    kit::kEnd,
};

}  // namespace

bool MakeSuiteStashClass(PyObject* m) {
  // The base entries go in first and the five operations after them, so the table is complete when
  // Make receives it.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  gVTable.GetBodyOfScope = GetBodyOfScopeImpl;
  gVTable.Clear = ClearImpl;
  gVTable.GetScopeDef = GetScopeDefImpl;
  gVTable.FindScopeDef = FindScopeDefImpl;
  gVTable.FindBodyOfScopeDef = FindBodyOfScopeDefImpl;
  if (!Stash::Make(m, {.name = "duderuro.suitestash.CSuiteStash",
                       .methods = kMethods,
                       .init = kit::Def<"__init__", Init, "logical_list">::Init(),
                       .vtable = &gVTable,
                       .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gSuiteStashType = Stash::type;
  return true;
}

bool AddSuiteStashBody(PyObject* m) {
  // This must run before Clear is called without names, as ClearImpl then iterates this tuple.
  kit::Assign(gClearDefault, PyTuple_Pack(1, WildcardScope()));
  return gClearDefault && PyModule_AddFunctions(m, kFunctions) == 0;
}

}  // namespace suitestash
