// CScope: the interned record of one scope (a location and a normalised scope
// name), with its free list, and the factory Scope that interns through the
// module's one _CScopeCache. A record never changes after _Init apart from
// its unspecialised name and its hash, each filled at most once.
#include <array>
#include <cstring>

#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

using Self = ScopeObject;

using ScopeFields = kit::Fields<Self,  //
                                kit::Field<"loc", &Self::loc, kit::kReadOnly | kit::kVisited>,
                                kit::Field<"name", &Self::name, kit::kReadOnly>,
                                kit::Field<"_unspecialized_name", &Self::_unspecialized_name, kit::kReadOnly>>;
using ScopeClass = kit::Class<Self, ScopeFields>;

// --- Allocation: the free list ---------------------------------------------------------
//
// Released records of CScope itself (not of subclasses) are kept for reuse,
// up to 200; their weak references are cleared before, so no callback can
// reach a record once it is recycled.

constexpr std::size_t kFreeListSize = 200;
// Slots below gFreeCount hold dead records: fields released, weak references cleared, untracked by
// the collector. Slots at or above it are stale and must not be read.
std::array<PyObject*, kFreeListSize> gFreeList{};
// Serves as both the number of kept records and the next free slot, so the record put back last is
// the first one reused.
std::size_t gFreeCount = 0;

// Reuse is limited to the exact type because a subclass instance may be larger than the kept
// blocks. Both branches end with a tracked object that holds one reference to its type.
PyObject* New(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* o;
  if (type == gScopeType && gFreeCount > 0) {
    o = gFreeList[--gFreeCount];
    // Clears only what follows the object header. The header is rebuilt by PyObject_Init, which
    // sets the reference count to one and takes the reference to the heap type that Dealloc gave
    // up.
    std::memset(reinterpret_cast<char*>(o) + sizeof(PyObject), 0, sizeof(Self) - sizeof(PyObject));
    PyObject_Init(o, type);
    // Dealloc untracked the record, so it must be tracked again here; tp_alloc does this itself in
    // the other branch. The fields are already zeroed, so the collector cannot follow a stale
    // pointer.
    PyObject_GC_Track(o);
  } else {
    o = type->tp_alloc(type, 0);
    if (!o) return nullptr;
  }
  Self* self = AsScope(o);
  // The methods below call each other through vtab, and the scope cache calls vtab->Init right
  // after creation, so it has to be in place before the record is handed out.
  self->vtab = static_cast<const ScopeVTable*>(ScopeClass::vtable);
  ScopeFields::Init(self);
  // Zero, not -1: until _Init has run, Hash returns this 0 and never looks at a location or name
  // that is not there yet.
  self->_cached_hash_value = 0;
  return o;
}

// The order matters: the type is read while the object is intact, and untracking comes first so
// that a collection started by the later steps cannot visit a half-released record.
void Dealloc(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  PyObject_GC_UnTrack(o);
  PyObject_ClearWeakRefs(o);
  ScopeFields::Release(AsScope(o));
  // With 200 records kept, the next one is freed normally. The fields were released above, so a
  // kept record holds on to no location or name.
  if (type == gScopeType && gFreeCount < kFreeListSize) {
    gFreeList[gFreeCount++] = o;
  } else {
    type->tp_free(o);
  }
  // An instance of a heap type owns a reference to it. Both routes drop it, the free list too,
  // since New takes a fresh one on reuse.
  Py_DECREF(type);
}

// --- Identity -------------------------------------------------------------------------------

Py_hash_t Hash(PyObject* o) {
  Self* self = AsScope(o);
  // -1 can mark "not computed yet" because Python reserves it for a failed hash, so no successful
  // hash has that value.
  if (self->_cached_hash_value != -1) return self->_cached_hash_value;
  // Built from the same two fields that Equals compares, so equal records hash alike. A change to
  // one function needs the matching change in the other.
  Ref key = Ref::steal(PyTuple_Pack(2, self->loc, self->name));
  const Py_hash_t h = key ? PyObject_Hash(key.get()) : -1;
  // A failure leaves the mark at -1, so the next call tries again instead of returning a stored
  // error.
  if (h != -1) self->_cached_hash_value = h;
  return h;
}

// Equal records hold the very same location object and equal names.
int Equals(Self* a, PyObject* b) {
  // Another type is simply unequal, with no error and no NotImplemented, so the other operand gets
  // no say.
  if (!PyObject_TypeCheck(b, gScopeType)) return 0;
  if (AsObject(a) == b) return 1;
  // A pointer test: two distinct location objects make the records unequal even if they would
  // compare equal. It also spares the string comparison for records from different places.
  if (a->loc != AsScope(b)->loc) return 0;
  return PyObject_RichCompareBool(a->name, AsScope(b)->name, Py_EQ);
}

// Both the location and the name must order before: when the locations do
// not, their comparison's (false) value is the answer.
PyObject* Less(Self* a, PyObject* b) {
  if (!PyObject_TypeCheck(b, gScopeType) || AsObject(a) == b) Py_RETURN_FALSE;
  Ref locs = Ref::steal(PyObject_RichCompare(a->loc, AsScope(b)->loc, Py_LT));
  if (!locs) return nullptr;
  const int before = PyObject_IsTrue(locs.get());
  if (before < 0) return nullptr;
  if (!before) return locs.release();
  // With locations L1 < L2, the record (L1, "b") is not before (L2, "a"), because "b" < "a" is
  // false. The reverse fails on the locations, so neither orders before the other.
  const int names = PyObject_RichCompareBool(a->name, AsScope(b)->name, Py_LT);
  return names < 0 ? nullptr : PyBool_FromLong(names);
}

// Only ==, != and < are answered. Python turns a > b into b < a after NotImplemented, so that
// works through Less, while <= and >= between two records raise TypeError.
PyObject* RichCompare(PyObject* a, PyObject* b, int op) {
  switch (op) {
    case Py_EQ:
    case Py_NE: {
      const int eq = Equals(AsScope(a), b);
      if (eq < 0) return nullptr;
      return PyBool_FromLong(op == Py_EQ ? eq : !eq);
    }
    case Py_LT:
      return Less(AsScope(a), b);
    default:
      Py_RETURN_NOTIMPLEMENTED;
  }
}

PyObject* Repr(PyObject* o) { return PyUnicode_FromFormat("CScope(%S, %R)", AsScope(o)->loc, AsScope(o)->name); }

// --- The virtual operations --------------------------------------------------------------------

PyObject* InitImpl(Self* self, PyObject* loc, PyObject* scope_name, PyObject* unspecialized_name) {
  if (Checks()) {
    if (!PyUnicode_Check(scope_name)) {
      PyErr_Format(PyExc_AssertionError, "Not a str: %R", scope_name);
      return nullptr;
    }
    // An unspecialised name must be None, the very same object as the name, or a different string.
    // An equal copy is refused because IsSpecialized compares pointers and would take it for a
    // specialised scope.
    if (unspecialized_name != Py_None && unspecialized_name != scope_name) {
      const int equal = PyObject_RichCompareBool(unspecialized_name, scope_name, Py_EQ);
      if (equal < 0 || !kit::Check(!equal)) return nullptr;
    }
  }
  // All type tests come before the first assignment, so a refused call leaves the record as it
  // was. None passes for the unspecialised name and means "work it out on demand".
  if (!kit::ExpectType(scope_name, &PyUnicode_Type) || !kit::ExpectType(unspecialized_name, &PyUnicode_Type))
    return nullptr;
  kit::Assign(self->loc, Py_NewRef(loc));
  kit::Assign(self->name, Py_NewRef(scope_name));
  kit::Assign(self->_unspecialized_name, Py_NewRef(unspecialized_name));
  // Switches Hash from the placeholder 0 to computing the value from the location and name just
  // stored.
  self->_cached_hash_value = -1;
  return kit::NewNone();
}

int IsTopLevelModuleImpl(Self* self) { return IsTopLevelModuleScope(self->name); }
PyObject* ParentNameImpl(Self* self) { return ParentScopeName(self->name, nullptr); }
PyObject* ParentAndLeafImpl(Self* self) { return ParentAndLeafScopeNames(self->name); }

// Works on names and then interns the result, so while a parent record is alive, each child at
// this location gets that same record.
PyObject* ParentImpl(Self* self, int special_case_def_line) {
  const int top = self->vtab->IsTopLevelModule(self);
  // A top-level module scope ends the chain with None; a negative value is an error that is
  // already set.
  if (top != 0) return top < 0 ? nullptr : kit::NewNone();
  Ref parent_name = Ref::steal(self->vtab->ParentName(self));
  Ref parent = parent_name ? Ref::steal(ScopeOf(self->loc, parent_name.get())) : Ref();
  if (!parent || !special_case_def_line || parent.get() == Py_None) return parent.release();
  // The test is on this scope's own name, not the parent's. If this is a def-line scope D inside P
  // inside G, the plain parent is P, and the call below goes on to give G.
  const int def_line = IsDefLineScope(self->name);
  if (def_line <= 0) return def_line < 0 ? nullptr : parent.release();
  // Passes the flag on, so a parent that is itself a def-line scope is skipped as well. `parent`
  // keeps the record alive during the call.
  return AsScope(parent.get())->vtab->Parent(AsScope(parent.get()), 1);
}

PyObject* UnspecializedNameImpl(Self* self) {
  // None means not computed yet. The result is stored once and reused, and a failure stores
  // nothing, so a later call can retry.
  if (self->_unspecialized_name == Py_None) {
    PyObject* removed = StrOrNone(RemoveAllScopeNameSubscripts(self->name));
    if (!removed) return nullptr;
    kit::Assign(self->_unspecialized_name, removed);
  }
  return Py_NewRef(self->_unspecialized_name);
}

// Whether any part carries subscripts: the unspecialised name is then
// another string (never an equal copy of the name).
int IsSpecializedImpl(Self* self) {
  Ref unspecialized = Ref::steal(self->vtab->UnspecializedName(self));
  // -2 signals an error with the exception set. Callers here treat any negative value as failure
  // and pass it up.
  if (!unspecialized) return -2;
  return unspecialized.get() != self->name ? 1 : 0;
}

int IsLeafSpecializedImpl(Self* self) {
  // If no part has subscripts, the leaf has none either, which avoids the Python-level call below.
  // The reverse does not hold: A[int].B is specialised, but its leaf B is not.
  const int specialized = self->vtab->IsSpecialized(self);
  if (specialized <= 0) return specialized;
  Ref has = kit::CallMethod<"LeafScopeNameHasSubscripts">(gModule, self->name);
  const int r = has ? PyObject_IsTrue(has.get()) : -1;
  return r < 0 ? -2 : r;
}

PyObject* UnspecializedImpl(Self* self) {
  Ref unspecialized = Ref::steal(self->vtab->UnspecializedName(self));
  if (!unspecialized) return nullptr;
  // Compares by value, unlike IsSpecialized, so a scope without subscripts returns itself and
  // needs no cache lookup.
  const int same = PyObject_RichCompareBool(unspecialized.get(), self->name, Py_EQ);
  if (same < 0) return nullptr;
  if (same) return Py_NewRef(AsObject(self));
  // The new name is its own unspecialised name, so it is handed in twice and the new record need
  // not work it out.
  return ScopeOf(self->loc, unspecialized.get(), unspecialized.get());
}

PyObject* SpecializedScopeImpl(Self* self, PyObject* subscripts) {
  if (!kit::ExpectType(subscripts, &PyUnicode_Type)) return nullptr;
  if (Checks()) {
    Ref split = Ref::steal(SplitScopeNameFromSuffixes(self->name));
    // Item 2 of the split holds the leaf's subscripts. It must be None, as a leaf takes only one
    // set of them.
    if (!split || !kit::Check(PyTuple_GET_ITEM(split.get(), 2) == Py_None)) return nullptr;
  }
  Ref name = kit::CallMethod<"AppendScopeSubscripts">(gModule, self->name, subscripts);
  // Subscripts added to the leaf do not alter the unspecialised name, so this record's value
  // carries over. It may still be None, in which case the new record fills it on demand.
  return name ? ScopeOf(self->loc, name.get(), self->_unspecialized_name) : nullptr;
}

int IsInstanceImpl(Self* self) { return IsInstanceScope(self->name); }

PyObject* ClassForInstanceImpl(Self* self) {
  Ref name = Ref::steal(GetClassForInstanceName(self->name));
  return name ? ScopeOf(self->loc, name.get()) : nullptr;
}

PyObject* ChildScopeImpl(Self* self, PyObject* child_scope_name) {
  if (!kit::ExpectType(child_scope_name, &PyUnicode_Type)) return nullptr;
  Ref name = Ref::steal(JoinTwoScopeNames(self->name, child_scope_name));
  return name ? ScopeOf(self->loc, name.get()) : nullptr;
}

// ChildScope of a pseudo leaf made from `name`.
PyObject* ChildOfLeaf(Self* self, PyObject* leaf) {
  // Takes over the caller's reference, and null as well, so a call that makes the leaf can be
  // passed in directly and its failure comes out as null.
  Ref hold = Ref::steal(leaf);
  return hold ? self->vtab->ChildScope(self, hold.get()) : nullptr;
}

PyObject* ChildTypeAliasScopeImpl(Self* self, PyObject* type_alias_name) {
  if (!kit::ExpectType(type_alias_name, &PyUnicode_Type)) return nullptr;
  auto* ops = reinterpret_cast<ScopeNameOpsObject*>(gScopeNameOps);
  return ChildOfLeaf(self, ops->vtab->LeafTypeAliasPseudoName(ops, type_alias_name));
}

PyObject* ChildDefLineScopeImpl(Self* self, PyObject* def_name) {
  if (!kit::ExpectType(def_name, &PyUnicode_Type)) return nullptr;
  // This leaf comes from a Python-level call that could return any object, so its type is checked
  // before it is used as a name.
  return ChildOfLeaf(
      self, StrOrNone(PyObject_CallMethodOneArg(gScopeNameOps, kit::Interned<"LeafDefLinePseudoName">(), def_name)));
}

PyObject* ExprInImpl(Self* self, PyObject* expr, int type_hint) {
  if (!kit::ExpectType(expr, &PyUnicode_Type)) return nullptr;
  return ScopedName(AsObject(self), expr, type_hint != 0);
}

PyObject* AsExprImpl(Self* self) { return AsObject(FullyScopedForScopeName(self->loc, self->name)); }

int NameMatchesImpl(Self* self, PyObject* to_match, int ignore_index, int ignore_subscripts) {
  if (!kit::ExpectType(to_match, &PyUnicode_Type)) return -2;
  auto* ops = reinterpret_cast<ScopeNameOpsObject*>(gScopeNameOps);
  return ops->vtab->NamesMatch(ops, self->name, to_match, ignore_index, ignore_subscripts);
}

PyObject* LeafNameImpl(Self* self, int include_index, int include_subscripts) {
  Ref leaf = Ref::steal(LeafScopeName(self->name));
  // With both suffixes wanted the leaf is already the answer, and a failed lookup leaves through
  // the same return as null.
  if (!leaf || (include_index && include_subscripts)) return leaf.release();
  Ref split = Ref::steal(SplitScopeNameFromSuffixes(leaf.get()));
  if (!split) return nullptr;
  // Starts from the bare name and puts back what was asked for, index first, since a name carries
  // its index before its subscripts. For the leaf B|2|[int], the default result is B.
  Ref result = Ref::borrow(PyTuple_GET_ITEM(split.get(), 0));
  if (include_index) {
    result = kit::CallMethod<"AppendScopeIndex">(gModule, result.get(), PyTuple_GET_ITEM(split.get(), 1));
    if (!result) return nullptr;
  }
  // Borrowed from `split`, which therefore has to stay alive until the subscripts have been
  // appended.
  PyObject* subscripts = PyTuple_GET_ITEM(split.get(), 2);
  if (include_subscripts && subscripts != Py_None) {
    // Needs no test of its own: a failure leaves `result` null, and the return below hands that
    // on.
    result = kit::CallMethod<"AppendScopeSubscripts">(gModule, result.get(), subscripts);
  }
  return result.release();
}

PyObject* LeafSubscriptsImpl(Self* self) {
  // The whole name can be split without taking the leaf first, because the split only removes
  // suffixes from the last part.
  Ref split = Ref::steal(SplitScopeNameFromSuffixes(self->name));
  return split ? StrOrNone(Py_NewRef(PyTuple_GET_ITEM(split.get(), 2))) : nullptr;
}

PyObject* LeafSubTermListImpl(Self* self) {
  Ref subscripts = Ref::steal(self->vtab->LeafSubscripts(self));
  // A leaf without subscripts gives None, not an empty list; a null result carries its error out
  // the same way.
  if (!subscripts || subscripts.get() == Py_None) return subscripts.release();
  // The terms are split relative to the scope around this one, not this scope itself. The flag 1
  // steps over a def-line scope on the way.
  Ref parent = Ref::steal(self->vtab->Parent(self, 1));
  if (!parent) return nullptr;
  auto* ops = reinterpret_cast<ExprOpsObject*>(gExprOps);
  return ops->vtab->SplitSubscriptsIntoTerms(ops, subscripts.get(), parent.get(), nullptr);
}

// _Init has no Python method; a str argument's class is checked by its row
// (Checked), flags are taken by their truth (kit::Flags).
using Ops = kit::Operations<
    Lookup<&gScopeType>,  //
    kit::NoMethod<kit::Op<"_Init", &ScopeVTable::Init, InitImpl, "loc", "scope_name", "unspecialized_name">>,
    kit::Flags<kit::Doc<kit::Op<"Parent", &ScopeVTable::Parent, ParentImpl, "special_case_def_line=True">,
                        "Get the parent scope">,
               0>,
    kit::Op<"Unspecialized", &ScopeVTable::Unspecialized, UnspecializedImpl>,
    Checked<kit::Op<"SpecializedScope", &ScopeVTable::SpecializedScope, SpecializedScopeImpl, "subscripts">, StrAt<0>>,
    kit::Op<"IsInstance", &ScopeVTable::IsInstance, IsInstanceImpl>,
    kit::Op<"IsSpecialized", &ScopeVTable::IsSpecialized, IsSpecializedImpl>,
    kit::Op<"IsLeafSpecialized", &ScopeVTable::IsLeafSpecialized, IsLeafSpecializedImpl>,
    kit::Op<"ClassForInstance", &ScopeVTable::ClassForInstance, ClassForInstanceImpl>,
    Checked<kit::Op<"ChildScope", &ScopeVTable::ChildScope, ChildScopeImpl, "child_scope_name">, StrAt<0>>,
    Checked<
        kit::Op<"ChildTypeAliasScope", &ScopeVTable::ChildTypeAliasScope, ChildTypeAliasScopeImpl, "type_alias_name">,
        StrAt<0>>,
    Checked<kit::Op<"ChildDefLineScope", &ScopeVTable::ChildDefLineScope, ChildDefLineScopeImpl, "def_name">, StrAt<0>>,
    kit::Op<"UnspecializedName", &ScopeVTable::UnspecializedName, UnspecializedNameImpl>,
    kit::Op<"ParentName", &ScopeVTable::ParentName, ParentNameImpl>,
    kit::Op<"ParentAndLeaf", &ScopeVTable::ParentAndLeaf, ParentAndLeafImpl>,
    kit::Op<"IsTopLevelModule", &ScopeVTable::IsTopLevelModule, IsTopLevelModuleImpl>,
    kit::Flags<Checked<kit::Op<"ExprIn", &ScopeVTable::ExprIn, ExprInImpl, "expr", "type_hint=False">, StrAt<0>>, 1>,
    kit::Op<"AsExpr", &ScopeVTable::AsExpr, AsExprImpl>,
    kit::Flags<Checked<kit::Op<"NameMatches", &ScopeVTable::NameMatches, NameMatchesImpl, "to_match",
                               "ignore_index=False", "ignore_subscripts=False">,
                       StrAt<0>>,
               1, 2>,
    kit::Flags<kit::Doc<kit::Op<"LeafName", &ScopeVTable::LeafName, LeafNameImpl, "include_index=False",
                                "include_subscripts=False">,
                        "The name after the final dot, without suffixes by default">,
               0, 1>,
    kit::Op<"LeafSubscripts", &ScopeVTable::LeafSubscripts, LeafSubscriptsImpl>,
    kit::Doc<kit::Op<"LeafSubTermList", &ScopeVTable::LeafSubTermList, LeafSubTermListImpl>,
             "Get leaf subscripts as list of CFullyScopedName instances">>;

// Empty until MakeScopeClass fills it. Every record made by New points to the class's table, so it
// must live as long as the module.
ScopeVTable gVTable{};

// --- Python faces -------------------------------------------------------------------------------

// CScope(...) is no way to make scopes: with the checks on it is refused;
// under -O it gives a record that is not interned.
int Init(Self* self, PyObject* loc, PyObject* scope_name, kit::Opt<PyObject*> unspecialized_name) {
  if (Checks()) {
    Ref location = Ref::steal(PyObject_GetAttrString(gModule, "location"));
    Ref cls = location ? Ref::steal(PyObject_GetAttrString(location.get(), "CResourceLocation")) : Ref();
    // Folds three outcomes into one value: -1 for an error, 1 for None or a CResourceLocation, 0
    // for anything else.
    const int is_loc = !cls ? -1 : (loc == Py_None ? 1 : PyObject_IsInstance(loc, cls.get()));
    if (is_loc < 0 || !kit::Check(is_loc == 1) || !kit::Check(PyUnicode_Check(scope_name))) return -1;
    // Reached only with well-formed arguments: bad ones fail their own check above first, and good
    // ones are still refused.
    PyErr_SetNone(PyExc_AssertionError);
    return -1;
  }
  Ref done = Ref::steal(self->vtab->Init(self, loc, scope_name, unspecialized_name.or_(Py_None)));
  return done ? 0 : -1;
}

// The record whose last part has lost its subscripts (index kept).
PyObject* UnspecializedLeaf(Self* self) {
  const int specialized = self->vtab->IsSpecialized(self);
  // A scope with no subscripts anywhere returns itself. If only an inner part has them, the lookup
  // below runs even though the leaf has nothing to lose.
  if (specialized <= 0) return specialized < 0 ? nullptr : Py_NewRef(AsObject(self));
  Ref name = kit::CallMethod<"RemoveLeafSubscripts">(gScopeNameOps, self->name);
  return name ? ScopeOf(self->loc, name.get()) : nullptr;
}

// UnspecializedLeaf has no vtable entry, so it is listed by hand and merged with the generated
// methods in MakeScopeClass.
PyMethodDef kMethods[] = {
    kit::Def<"UnspecializedLeaf", UnspecializedLeaf>::Method(),
    kit::kEnd,
};

// Hash and comparison have to be given together: a type that defines only comparison becomes
// unhashable, and records could no longer serve as dictionary keys.
const PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&New)},   {Py_tp_dealloc, reinterpret_cast<void*>(&Dealloc)},
    {Py_tp_hash, reinterpret_cast<void*>(&Hash)}, {Py_tp_richcompare, reinterpret_cast<void*>(&RichCompare)},
    {Py_tp_repr, reinterpret_cast<void*>(&Repr)}, {0, nullptr},
};

// Scope(loc, scope_name, unspecialized_name=None) from Python.
PyObject* PyScope(PyObject* loc, PyObject* scope_name, kit::Opt<PyObject*> unspecialized_name) {
  return ScopeOf(loc, scope_name, unspecialized_name.or_(Py_None));
}

}  // namespace

// The way in for both C++ and Python callers. The result is a new reference, or null with an error
// set. An empty name is accepted; None is refused while checks are on.
ScopeObject* Scope(PyObject* loc, PyObject* scope_name, const UnspecializedOption* opt) {
  if (Checks() && scope_name == Py_None) {
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  if (!gScopeCache) {
    PyErr_SetString(PyExc_RuntimeError, "duderuro.namefacts is not set up yet");
    return nullptr;
  }
  auto* cache = reinterpret_cast<ScopeCacheObject*>(gScopeCache);
  // The unspecialised name is only used when the cache has to create a record. If a live one is
  // found, it is returned as it is and the argument is ignored.
  return AsScope(cache->vtab->Get(cache, loc, scope_name, kit::OptionalOr<0>(opt, Py_None)));
}

// The leading 1 in the option says that one optional argument is present. The result is a new
// reference or null, ready for Ref::steal.
PyObject* ScopeOf(PyObject* loc, PyObject* scope_name, PyObject* unspecialized_name) {
  const UnspecializedOption opt{1, {unspecialized_name}};
  return AsObject(Scope(loc, scope_name, &opt));
}

// The record has no location or name yet and hashes to 0, so the caller must run vtab->Init on it
// before storing it or handing it out.
PyObject* NewScopeRecord() { return New(gScopeType, nullptr, nullptr); }

PyMethodDef kScopeFunctions[] = {
    kit::Def<"Scope", PyScope, "loc", "scope_name", "unspecialized_name">::Function(),
    kit::kEnd,
};

// The table is filled before the class is made from it. gScopeType is set last, and the type tests
// in New, Dealloc and the comparisons depend on it.
bool MakeScopeClass(PyObject* m) {
  Ops::Fill(gVTable);
  if (!ScopeClass::Make(m, {.name = "duderuro.namefacts.CScope",
                            .flags = Py_TPFLAGS_BASETYPE | Py_TPFLAGS_MANAGED_WEAKREF,
                            .methods = Ops::Methods(kMethods),
                            .init = kit::Def<"__init__", Init, "loc", "scope_name", "unspecialized_name">::Init(),
                            .vtable = &gVTable,
                            .slots = kSlots}))
    return false;
  gScopeType = ScopeClass::type;
  return true;
}

}  // namespace namefacts
