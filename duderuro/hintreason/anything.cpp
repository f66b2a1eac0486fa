// CTypingGenericSupport, Any and anything: records that stand for the typing
// module's Any or accept every value, specialised tuple instances, the
// special-form name of a record, and the class and def records of one name
// across a module's primary and secondary locations.
#include "duderuro/hintreason/ops.h"
#include "duderuro/hintreason/reads.h"

namespace hintreason {

namespace {

using kit::Ref;

// Calls made through this table reach the implementation installed in the object's own vtab, so a
// slot filled differently is honoured even for methods defined in this namespace.
const VT* Ops(Self* self) { return static_cast<const VT*>(self->vtab); }

// A tuple of texts, made once for the process.
template <kit::FixedString... Names>
PyObject* NameTuple() {
  // The static keeps the one reference for the life of the process. Callers get a borrowed tuple
  // and must not release it.
  static PyObject* const tuple = PyTuple_Pack(sizeof...(Names), kit::Interned<Names>()...);
  return tuple;
}

// The kind codes are read through pointers in the namefacts table at the time of the call, so they
// are compared by value here and not usable as case labels.
bool IsDefKind(signed char kind) {
  const auto& nf = gNamefacts.api;
  return kind == *nf.kFunctionKind || kind == *nf.kMethodKind || kind == *nf.kUnboundMethodKind;
}

// The bytes of `obj` as a view (empty for anything but bytes).
std::string_view BytesView(PyObject* obj) {
  // None or another type becomes an empty view, so the comparisons made on it fail quietly instead
  // of raising. The view owns nothing: `obj` must outlive it.
  if (!PyBytes_Check(obj)) return {};
  return kit::BytesView(obj);
}

// 1 when two objects are equal, 0 when not, -1 with an exception set.

// The memo's GetPrimaryLocation(loc).
Ref PrimaryLocation(Self* self, PyObject* loc) {
  sitememo::SiteMemoObject* memo = LocMemo(self, "GetPrimaryLocation");
  return memo ? Ref::steal(sitememo::VTableOf(memo)->GetPrimaryLocation(memo, loc)) : Ref();
}

// (base name, index) of a record's defined scope name, split in three.
bool BaseAndIndex(SingleT* single, Ref& base, Ref& index) {
  // A null at one step is carried through the next tests to a false return. The subscripts part is
  // split off and dropped, so two records that differ only in subscripts give the same pair.
  Ref name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
  Ref parts = name ? Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(name.get())) : Ref();
  Ref subscripts;
  return parts && kit::Unpack(parts.get(), kit::Unpacking::Compiled, base, index, subscripts);
}

// Appends `single` to the list `map[loc]`, making the list with the first.
bool AppendTo(PyObject* map, PyObject* loc, PyObject* single) {
  // The lookup returns null both for a missing key and for a failed hash or comparison.
  // PyErr_Occurred tells them apart, and without it an error would be taken for a new location.
  PyObject* list = PyDict_GetItemWithError(map, loc);
  if (list) return PyList_Append(list, single) == 0;
  if (PyErr_Occurred()) return false;
  Ref fresh = Ref::steal(PyList_New(0));
  // The dict takes its own reference to the list, so `fresh` can let go of its one on return.
  return fresh && PyList_Append(fresh.get(), single) == 0 && PyDict_SetItem(map, loc, fresh.get()) == 0;
}

// namefacts' IsSpecializedScope(name) by name: 1, 0 or -1.
int IsSpecializedScopeName(PyObject* name) {
  Ref r = CallNamefacts<"IsSpecializedScope">(name);
  return r ? PyObject_IsTrue(r.get()) : -1;
}

// The record specialised for the given specialised name (and parent).
Ref SpecializedRecord(PyObject* single_obj, PyObject* given, PyObject* parent) {
  // The cast is unchecked: the caller must already have established that this is a single record,
  // as FindAllClsOrDefSingles does with AsSingle.
  auto* single = reinterpret_cast<SingleT*>(single_obj);
  Ref ibytes = CallNamefacts<"SpecializeInfoBytes">(single->ibytes, given);
  if (!ibytes) return {};
  // Without a parent the scope name is kept as it is, and just the info bytes take on the
  // subscripts. With one, the enclosing scope's subscripts have to go into the scope name too.
  Ref scope_name = parent ? Ref::steal(gNamefacts.api.SpecializeScopeName(single->scope_name, parent))
                          : Ref::borrow(single->scope_name);
  if (!scope_name) return {};
  // The new record comes from a Python-level _replace call taking keyword arguments, hence the
  // empty positional tuple. The record passed in is left as it was.
  Ref replace = kit::Attr<"_replace">(single_obj);
  Ref kwargs =
      replace ? Ref::steal(Py_BuildValue("{sOsO}", "ibytes", ibytes.get(), "scope_name", scope_name.get())) : Ref();
  Ref args = kwargs ? Ref::steal(PyTuple_New(0)) : Ref();
  Ref record = args ? Ref::steal(PyObject_Call(replace.get(), args.get(), kwargs.get())) : Ref();
  // A Python call may return any object, so the type is checked before callers cast the result to
  // SingleT.
  if (record && !kit::ExpectType(record.get(), gSingleResolvedType, true, kit::Match::Subclass)) return {};
  return record;
}

// Whether some record the engine resolves `term` to is Any, each record
// tested without resolving further; stops at the first.
int ResolvesToAny(Self* self, PyObject* term, PyObject* ctx) {
  if (self->fEngine == Py_None) {
    kit::NoneHasNo("Resolve");
    return -1;
  }
  Ref resolved = Ref::steal(deducer::Imports::Resolve(self->fEngine, term, ctx));
  if (!resolved) return -1;
  int answer = 0;
  // The callback returns false both to stop at a hit and to stop on an error, and `answer` keeps
  // the two apart. A false `ok` with `answer` still 0 means the iteration or the type conversion
  // failed, which gives -1.
  const bool ok = kit::ForEach(resolved.get(), [&](PyObject* single) {
    if (!kit::ConvertType(single, gSingleResolvedType)) return false;
    // Passing false for can_resolve bounds the recursion. IsSingleResolvedAny may itself call
    // ResolvesToAny, and with true here a hint that names itself could go round without end.
    answer = Truth(Ops(self)->IsSingleResolvedAny(self, single, false, ctx));
    return answer == 0;
  });
  return answer != 0 ? answer : (ok ? 0 : -1);
}

}  // namespace

// Gives 1, 0 or -1 with an exception set. A record accepts anything as an instance of the builtin
// object, as an instance of typing's Any, _Any or TypeVar, or as a type hint in the typing module
// whose text names TypeVar.
int DoesSingleAllowAnything(Self* self, PyObject* single_obj) {
  SingleT* single = AsSingle(single_obj, "loc");
  if (!single) return -1;
  sitememo::SiteMemoObject* memo = LocMemo(self, "IsBuiltinLoc");
  const int builtin = memo ? Truth(sitememo::VTableOf(memo)->IsBuiltinLoc(memo, single->loc)) : -1;
  if (builtin < 0) return -1;
  if (builtin) {
    const int object = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(
        single, 0, kit::Interned<"object">()));
    // Nonzero covers both yes and error. A builtin record that is not an object instance goes on
    // to the typing test instead of being turned down here.
    if (object != 0) return object;
  }
  const int typing = TypingLocTest(self, single->loc);
  if (typing <= 0) return typing;
  const int any = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(
      single, 0, NameTuple<"Any", "_Any", "TypeVar">()));
  if (any != 0) return any;
  const int hint = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsTypeHint>(single));
  if (hint <= 0) return hint;
  // The info bytes open with a prefix of kPrefixLen bytes, and the name follows it. The size test
  // must come first because substr throws when the start lies past the end. The bar in the pattern
  // closes the name: TypeVar|0|[T] matches, while TypeVarTuple|0| does not.
  const auto at = static_cast<std::size_t>(*gNamefacts.api.kPrefixLen);
  const std::string_view ibytes = BytesView(single->ibytes);
  return ibytes.size() >= at && ibytes.substr(at).starts_with("TypeVar|0|");
}

// Both arguments are checked before the engine sees them, so a wrong type raises here and is
// reported as -1.
int IsAny(Self* self, PyObject* term, PyObject* ctx) {
  if (!kit::ConvertType(term, gFullyScopedNameType) || !kit::ConvertType(ctx, gInferContextType)) return -1;
  return ResolvesToAny(self, term, ctx);
}

int IsSpecializedTupleInstanceSingle(Self* self, PyObject* single_obj) {
  SingleT* single = AsSingle(single_obj, "IsInstance");
  if (!single) return -1;
  // This first test goes by name alone and accepts either spelling. Which spelling really counts
  // depends on the location, and is settled by the two NameMatches calls below.
  const int tuple = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(
      single, 1, NameTuple<"tuple", "Tuple">()));
  if (tuple <= 0) return tuple;
  Ref cls_scope = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassScope>(single));
  if (!cls_scope) return -1;
  // With no class scope there is nowhere for subscripts to be held, so the record cannot be a
  // specialised tuple.
  if (cls_scope.get() == Py_None) return 0;
  ScopeT* scope = AsScope(cls_scope.get(), "IsSpecialized");
  if (!scope) return -1;
  const int specialized = Truth(namefacts::Imports::Call<&namefacts::ScopeVTable::IsSpecialized>(scope));
  if (specialized <= 0) return specialized;
  sitememo::SiteMemoObject* memo = LocMemo(self, "IsBuiltinLoc");
  const int builtin = memo ? Truth(sitememo::VTableOf(memo)->IsBuiltinLoc(memo, scope->loc)) : -1;
  if (builtin < 0) return -1;
  // In builtins just the lower-case name counts, and in typing just the capitalised one. A class
  // named Tuple in builtins would pass the first test and be refused here.
  if (builtin)
    return Truth(namefacts::Imports::Call<&namefacts::ScopeVTable::NameMatches>(scope, kit::Interned<"tuple">(), 1, 1));
  const int typing = TypingLocTest(self, single->loc);
  if (typing <= 0) return typing;
  return Truth(namefacts::Imports::Call<&namefacts::ScopeVTable::NameMatches>(scope, kit::Interned<"Tuple">(), 1, 1));
}

// Two routes lead to the answer. A record that is no type hint is judged by its location and name.
// A type hint is judged by its text, which is resolved through the engine when the text does not
// settle it and can_resolve allows. The result is 1, 0 or -1.
int IsSingleResolvedAny(Self* self, PyObject* single_obj, bool can_resolve, PyObject* ctx) {
  SingleT* single = AsSingle(single_obj, "IsTypeHint");
  if (!single) return -1;
  const int hint = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsTypeHint>(single));
  if (hint < 0) return -1;
  if (!hint) {
    const int typing = TypingLocTest(self, single->loc);
    if (typing <= 0) return typing;
    const int any = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstanceWithName>(
        single, NameTuple<"Any", "_Any">()));
    if (any != 0) return any;
    // An Any that is defined as a class or function in typing is no instance named Any, so it is
    // caught by its special-form name. None is a normal reply here, meaning no special form, and
    // gives 0.
    Ref name = CheckedText(Ops(self)->GetSpecialFormName(self, single_obj, false, ctx), true);
    if (!name) return -1;
    return name.get() != Py_None && PyUnicode_CompareWithASCIIString(name.get(), "Any") == 0;
  }
  Ref text = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetTypeHintBytes>(single));
  if (!text) return -1;
  if (!kit::ExpectType(text.get(), &PyBytes_Type, false)) return -1;
  const std::string_view hint_text = BytesView(text.get());
  // The fully qualified spelling is decided by its bytes alone, before any location test or
  // lookup.
  if (hint_text == BytesView(*gNamefacts.api.kTypingModuleSymbolDotAny)) return 1;
  const int typing = TypingLocTest(self, single->loc);
  if (typing < 0) return -1;
  // At the top level of the typing module, where the scope name has length zero, the bare name Any
  // can mean just the module's own one. The answer is final either way, so such a hint is never
  // sent to the engine.
  if (typing && PyUnicode_Check(single->scope_name) && PyUnicode_GET_LENGTH(single->scope_name) == 0)
    return hint_text == "Any";
  if (!can_resolve) return 0;
  Ref expr = Ref::steal(textkit::gApi.AsStr(text.get(), nullptr));
  // The hint text is looked up as an expression in the record's own location and scope, not in
  // those of the caller. An alias such as A, with A = Any in that module, is therefore found where
  // it was written.
  Ref term = expr ? Ref::steal(reinterpret_cast<PyObject*>(
                        gNamefacts.api.FullyScopedName(single->loc, single->scope_name, expr.get(), nullptr)))
                  : Ref();
  if (!term) return -1;
  return ResolvesToAny(self, term.get(), ctx);
}

// Replies with a new reference: the name, or None when the record lies outside typing, is neither
// a function nor a class, or has a name that IsSpecialForm refuses. Null means an exception is
// set.
PyObject* GetSpecialFormName(Self* self, PyObject* single_obj, bool, PyObject*) {
  SingleT* single = AsSingle(single_obj, "loc");
  if (!single) return nullptr;
  const int typing = TypingLocTest(self, single->loc);
  if (typing <= 0) return typing < 0 ? nullptr : kit::NewNone();
  if (single->kind != *gNamefacts.api.kFunctionKind && single->kind != *gNamefacts.api.kClassKind)
    return kit::NewNone();
  Ref name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
  if (!name) return nullptr;
  Ref indexed = CallNamefacts<"LeafScopeNameHasIndex">(name.get());
  const int has_index = indexed ? PyObject_IsTrue(indexed.get()) : -1;
  if (has_index < 0) return nullptr;
  // The index has to come off before the name is tested or returned, because IsSingleResolvedAny
  // compares the result with plain Any. A name Any|0| is thus reduced to its base part, Any.
  if (has_index) {
    Ref parts = Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(name.get()));
    if (!parts) return nullptr;
    Ref first = Ref::steal(PySequence_GetItem(parts.get(), 0));
    if (!first || !kit::ExpectType(first.get(), &PyUnicode_Type)) return nullptr;
    name = std::move(first);
  }
  // The leading 1 says that one optional argument is given. The struct borrows `name`, which must
  // stay alive until the call returns.
  const Arg1Option second{1, {name.get()}};
  const int form = Truth(Ops(self)->IsSpecialForm(self, single->loc, &second));
  if (form <= 0) return form < 0 ? nullptr : kit::NewNone();
  return name.release();
}

// TypeVar is asked about just when the term is not Any, so an error or a yes from IsAny is passed
// straight back.
int IsAnything(Self* self, PyObject* term, PyObject* ctx) {
  const int any = Truth(Ops(self)->IsAny(self, term, ctx));
  if (any != 0) return any;
  if (!kit::ConvertType(ctx, gInferContextType)) return -1;
  return Truth(Ops(self)->IsTypeVar(self, term, ctx, nullptr));
}

// Edits the set in place and returns None. A class or def found at a secondary location is dropped
// when its primary location offers one with the same kind, base name and index. With A at P, and A
// and B at S, whose primary location is P, the A at S goes and B stays.
PyObject* RemoveRedundantSingles(Self* self, PyObject* resolved) {
  if (resolved == Py_None) {
    kit::NoLen(Py_None);
    return nullptr;
  }
  if (!kit::ArgType(resolved, &PySet_Type, "resolved", false)) return nullptr;
  // A pair is needed for anything to be redundant, so smaller sets skip the location lookups.
  if (PySet_GET_SIZE(resolved) < 2) return kit::NewNone();
  Ref primary = Ref::steal(PyDict_New());
  Ref secondary = Ref::steal(PyDict_New());
  if (!primary || !secondary) return nullptr;
  // The first pass just sorts records into the two maps and leaves `resolved` alone, since a set
  // must not change size while it is being iterated. Discards wait for the second pass.
  const bool sorted = kit::ForEach(resolved, [&](PyObject* member) {
    SingleT* single = AsSingle(member, "kind");
    if (!single) return false;
    if (!IsDefKind(single->kind)) {
      const int cls =
          Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(single, Py_None, 0));
      // Records that are neither defs nor classes enter no map, so they are never removed. Zero
      // becomes true, which continues the iteration, and -1 becomes false, which ends it.
      if (cls <= 0) return cls == 0;
    }
    Ref home = PrimaryLocation(self, single->loc);
    const int is_primary = home ? kit::Equal(home.get(), single->loc) : -1;
    if (is_primary < 0) return false;
    return AppendTo(is_primary ? primary.get() : secondary.get(), single->loc, member);
  });
  if (!sorted) return nullptr;
  PyObject *loc, *list;
  Py_ssize_t pos = 0;
  while (PyDict_Next(secondary.get(), &pos, &loc, &list)) {
    // PyDict_Next lends its references. The calls in the loop body may run Python code, so the
    // list is held for as long as it is walked.
    const Ref hold = Ref::borrow(list);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
      const Ref member = Ref::borrow(PyList_GET_ITEM(list, i));
      auto* single = reinterpret_cast<SingleT*>(member.get());
      Ref home = PrimaryLocation(self, single->loc);
      if (!home) return nullptr;
      PyObject* candidates = PyDict_GetItemWithError(primary.get(), home.get());
      // With nothing in the set from the primary location, the secondary record is the sole
      // evidence of its definition and is kept.
      if (!candidates) {
        if (PyErr_Occurred()) return nullptr;
        continue;
      }
      Ref base, index;
      if (!BaseAndIndex(single, base, index)) return nullptr;
      for (Py_ssize_t j = 0; j < PyList_GET_SIZE(candidates); ++j) {
        auto* other = reinterpret_cast<SingleT*>(PyList_GET_ITEM(candidates, j));
        // A class and a function of one name do not stand for each other, so differing kinds both
        // stay.
        if (other->kind != single->kind) continue;
        Ref other_base, other_index;
        if (!BaseAndIndex(other, other_base, other_index)) return nullptr;
        const int same_base = kit::Equal(other_base.get(), base.get());
        // The index is compared just after the bases have matched. Otherwise the 0 or -1 of the
        // first comparison passes through, so one test below handles both errors. Comparing
        // indexes keeps a second definition of a name apart from the first.
        const int same_index = same_base > 0 ? kit::Equal(other_index.get(), index.get()) : same_base;
        if (same_index < 0) return nullptr;
        if (same_index) {
          // `member` holds its own reference, so the record survives its removal from the set. One
          // match is enough, hence the break.
          if (PySet_Discard(resolved, member.get()) < 0) return nullptr;
          break;
        }
      }
    }
  }
  return kit::NewNone();
}

// Returns a new list with the record at the primary location first, then the one at `loc`, then
// the others. The list is empty when neither location has a match, and null means an exception is
// set.
PyObject* FindAllClsOrDefSingles(Self* self, PyObject* loc, PyObject* defined_scope_name, char kind, PyObject* ctx) {
  const int form = Truth(Ops(self)->IsSpecialFormName(self, loc, defined_scope_name));
  if (form < 0) return nullptr;
  // A special form is answered by one prepared record, without a name lookup and without regard to
  // `kind`.
  if (form) {
    Ref single = Ref::steal(Ops(self)->GetSingleForSpecialFormName(self, defined_scope_name, false, ctx, nullptr));
    Ref list = single ? Ref::steal(PyList_New(0)) : Ref();
    return list && PyList_Append(list.get(), single.get()) == 0 ? list.release() : nullptr;
  }
  const int specialized = IsSpecializedScopeName(defined_scope_name);
  if (specialized < 0) return nullptr;
  // Two names are in use from here on: `looked_for`, free of subscripts, finds and matches
  // records, while defined_scope_name keeps the subscripts to be put back on them.
  Ref looked_for = Ref::borrow(defined_scope_name);
  Ref parent;
  if (specialized) {
    looked_for = CheckedText(gNamefacts.api.RemoveAllScopeNameSubscripts(defined_scope_name));
    if (!looked_for) return nullptr;
    parent = Ref::steal(gNamefacts.api.ParentScopeName(defined_scope_name, nullptr));
    const int parent_specialized = parent ? IsSpecializedScopeName(parent.get()) : -1;
    if (parent_specialized < 0) return nullptr;
    // Clearing `parent` tells SpecializedRecord to leave the scope name alone, as the enclosing
    // scope has no subscripts to pass on.
    if (!parent_specialized) parent = Ref();
  }
  Ref parts = Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(looked_for.get()));
  Ref base, index, subscripts;
  if (!parts) return nullptr;
  if (parts.get() == Py_None) {
    kit::NotIterable(Py_None);
    return nullptr;
  }
  if (!kit::Unpack(parts.get(), kit::Unpacking::Compiled, base, index, subscripts)) return nullptr;
  // The lookup uses the base name without its index, so it can return several definitions of that
  // name. DefinedNameMatches then tests each against `looked_for`.
  Ref term = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedForScopeName(loc, base.get())));
  Ref primary_loc = term ? PrimaryLocation(self, loc) : Ref();
  if (!primary_loc) return nullptr;
  if (self->fEngine == Py_None) {
    kit::NoneHasNo("LookupName");
    return nullptr;
  }
  const deducer::LookupArgs lookup_opt{1, {ctx, false, true, false}};
  Ref found = Ref::steal(deducer::Imports::LookupName(self->fEngine, term.get(), &lookup_opt));
  Ref records = found ? Ref::steal(deducer::Imports::SingleIterFromLookupResults(self->fEngine, found.get(),
                                                                                 gClassOrDefInfoOnly, ctx))
                      : Ref();
  Ref result = records ? Ref::steal(PyList_New(0)) : Ref();
  if (!result) return nullptr;
  Ref primary_record, loc_record;
  const auto& nf = gNamefacts.api;
  const bool ok = kit::ForEach(records.get(), [&](PyObject* item) {
    SingleT* single = AsSingle(item, "kind");
    if (!single) return false;
    Ref record = Ref::borrow(item);
    // A search for methods also accepts unbound ones, rebuilt as methods: the old prefix is cut
    // off and the method prefix put in its place. Were kPrefixLen 4, a record of 20 bytes would
    // keep its last 16.
    if (kind == *nf.kMethodKind && single->kind == *nf.kUnboundMethodKind) {
      const std::string_view ibytes = BytesView(single->ibytes);
      const auto at = static_cast<std::size_t>(*nf.kPrefixLen);
      const std::string_view head = BytesView(*nf.kMethodPrefix);
      std::string bytes(head);
      if (ibytes.size() > at) bytes.append(ibytes.substr(at));
      Ref method = Ref::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
      record = method ? Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::Replace>(
                            single, method.get(), Py_None))
                      : Ref();
      if (!record) return false;
      // `single` still points at the unbound record, so it must be read again for the kind test
      // below to see the new kind.
      single = AsSingle(record.get(), "kind");
      if (!single) return false;
    }
    if (single->kind != kind) return true;
    const int matches = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::DefinedNameMatches>(
        single, looked_for.get(), 0, 0));
    if (matches <= 0) return matches == 0;
    if (specialized && (IsDefKind(kind) || kind == *nf.kClassKind)) {
      record = SpecializedRecord(record.get(), defined_scope_name, parent.get());
      if (!record) return false;
      single = AsSingle(record.get(), "loc");
      if (!single) return false;
    }
    const int at_primary = kit::Equal(single->loc, primary_loc.get());
    if (at_primary < 0) return false;
    // The first record at the primary location is set aside. When `loc` is itself the primary
    // location, a second one falls through and is set aside as loc_record, and later ones are
    // appended, so their order is kept.
    if (at_primary && !primary_record) {
      primary_record = record;
      return true;
    }
    const int at_loc = kit::Equal(single->loc, loc);
    if (at_loc < 0) return false;
    if (at_loc && !loc_record) {
      loc_record = record;
      return true;
    }
    return PyList_Append(result.get(), record.get()) == 0;
  });
  if (!ok) return nullptr;
  // Matches from other locations alone do not count: without one at `loc` or its primary location
  // they are discarded.
  if (!primary_record && !loc_record) return PyList_New(0);
  // Both inserts go to the front, so the order of these two lines matters: with x in the list, it
  // becomes loc, x and then primary, loc, x.
  if (loc_record && PyList_Insert(result.get(), 0, loc_record.get()) < 0) return nullptr;
  if (primary_record && PyList_Insert(result.get(), 0, primary_record.get()) < 0) return nullptr;
  return result.release();
}

}  // namespace hintreason
