// The derived records of CSingleScopeSecondaryScanner: which files receive
// derived facts, the record of a target scope, the terms added to it with
// the prefixes that keep them readable there, and resolution of text of the
// scanned scope.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker::secondaryscan {

namespace {

// The limit itself is still accepted: a record with 20 merged keys takes more derived facts, one
// with 21 is refused.
constexpr Py_ssize_t kMaxMergedKeys = 20;

PyObject* Primary(Self* self) { return self->fPrimaryInfo; }

// The primary record's (loc, for_scope).
bool PrimaryPlace(Self* self, Ref& loc, Ref& scope) {
  loc = kit::Attr<"loc">(Primary(self));
  scope = loc ? kit::Attr<"for_scope">(Primary(self)) : Ref();
  return static_cast<bool>(scope);
}

Ref DiskTimeUsed(SharedObjectsObject* shared, PyObject* loc) {
  return kit::CallMethod<"GetDiskModTimeUsed">(shared->fInfoCache, loc);
}

// The scopes-seen map of a derived record: the primary scope and every
// scope the inference saw, each with its file's disk time.
Ref ScopesSeen(SharedObjectsObject* shared, PyObject* ctx, PyObject* primary_loc, PyObject* primary_scope) {
  Ref seen = Ref::steal(PyDict_New());
  Ref pair = seen ? Ref::steal(PyTuple_Pack(2, primary_loc, primary_scope)) : Ref();
  Ref mtime = pair ? DiskTimeUsed(shared, primary_loc) : Ref();
  // The primary scope goes in first, so the map has at least this entry even when the inference
  // saw no other scope.
  if (!mtime || PyDict_SetItem(seen.get(), pair.get(), mtime.get()) < 0) return Ref();
  Ref scopes = kit::Attr<"fScopesSeen">(ctx);
  if (!scopes) return Ref();
  const bool ok = kit::ForEach(scopes.get(), [&](PyObject* scope_pair) {
    Ref file = Ref::steal(PySequence_GetItem(scope_pair, 0));
    Ref time = file ? DiskTimeUsed(shared, file.get()) : Ref();
    // The pair from the context is itself the key; its first item, the file, is used only to find
    // the time.
    return time && PyDict_SetItem(seen.get(), scope_pair, time.get()) == 0;
  });
  return ok ? seen : Ref();
}

}  // namespace

// Returns 1, 0 or -1 with an error. The answer depends on the file alone, not on a scope in it.
int AddDerivedFor(Self* self, PyObject* loc) {
  SharedObjectsObject* shared = Shared(self);
  if (!shared) return -1;
  Ref memo = kit::Attr<"fLocCache">(shared->fInfoCache);
  Ref want = memo ? kit::CallMethod<"WantDerivedInfo">(memo.get(), loc) : Ref();
  return want ? PyObject_IsTrue(want.get()) : -1;
}

// Returns a pair of the derived record and the existing facts of the target scope. The record is
// None when the target is refused, so callers must test the first item before adding anything to
// it.
PyObject* DerivedInfo(Self* self, PyObject* for_scope, PyObject* ctx) {
  SharedObjectsObject* shared = Shared(self);
  if (!shared) return nullptr;
  Ref loc = kit::Attr<"loc">(for_scope);
  Ref scope_name = loc ? kit::Attr<"scope_name">(for_scope) : Ref();
  Ref leaf = scope_name ? kit::Attr<"name">(for_scope) : Ref();
  if (!leaf) return nullptr;
  Ref primary_loc, primary_scope;
  if (!PrimaryPlace(self, primary_loc, primary_scope)) return nullptr;
  if (kit::gAssertions) {
    Ref indexed = CallNamefacts<"EnsureScopeNameIndicies">(scope_name.get());
    const int same = indexed ? kit::Equal(indexed.get(), scope_name.get()) : -1;
    if (same < 0 || !kit::Check(same)) return nullptr;
    int allowed = Table(self)->AddDerivedFor(self, loc.get());
    if (allowed < 0) return nullptr;
    // A file that does not want derived facts is still allowed when it is the file named in the
    // primary record's own key.
    if (!allowed) {
      Ref key = kit::Attr<"key">(Primary(self));
      Ref key_loc = key ? kit::Attr<"for_loc">(key.get()) : Ref();
      allowed = key_loc ? kit::Equal(loc.get(), key_loc.get()) : -1;
      if (allowed < 0) return nullptr;
    }
    if (!kit::Check(allowed)) return nullptr;
  }
  // The target is the scope's name joined with its leaf, so for_scope names the receiving scope
  // itself and not a name inside it.
  Ref target = CallNamefacts<"JoinTwoScopeNames">(scope_name.get(), leaf.get());
  Ref dict_key = target ? Ref::steal(PyTuple_Pack(2, loc.get(), target.get())) : Ref();
  Ref existing = dict_key ? kit::CallMethod<"GetNestFacts">(shared->fInfoCache, loc.get(), target.get()) : Ref();
  if (!existing || !kit::ExpectType(existing.get(), gNestfacts.nestFacts.type, true, kit::Match::Subclass))
    return nullptr;
  Py_ssize_t merged = 0;
  if (existing.get() != Py_None) {
    Ref keys = kit::Attr<"merged_keys">(existing.get());
    // Absent merged keys count as zero; -1 is kept for a failed attribute or length call.
    merged = !keys ? -1 : keys.get() == Py_None ? 0 : PyObject_Length(keys.get());
    if (merged < 0) return nullptr;
  }
  // Facts are added only to a scope that already has a record, and only while that record has not
  // merged too many others. Both refusals are logged, and the existing facts are still handed
  // back.
  if (existing.get() == Py_None || merged > kMaxMergedKeys) {
    Ref logged = Ref::steal(PyObject_CallFunction(self->_fLog, "sO", "Not adding more derived info for %r", for_scope));
    if (!logged) return nullptr;
    if (existing.get() == Py_None) {
      logged = Ref::steal(PyObject_CallFunction(self->_fLog, "s", "  existing is None"));
      if (!logged) return nullptr;
    }
    return PyTuple_Pack(2, Py_None, existing.get());
  }
  Ref seen = ScopesSeen(shared, ctx, primary_loc.get(), primary_scope.get());
  if (!seen) return nullptr;
  PyObject* found = PyDict_GetItemWithError(self->fDerivedInfoDict, dict_key.get());
  if (found) {
    // The dictionary lends its entry, so a reference is taken before MergeScopesSeen runs code
    // that could change the dictionary.
    Ref record = Ref::borrow(found);
    // Later calls for the same target reuse the one record and only widen its scopes-seen map, so
    // a record covers every inference that fed it.
    Ref merged_seen = kit::CallMethod<"MergeScopesSeen">(record.get(), seen.get());
    return merged_seen ? PyTuple_Pack(2, record.get(), existing.get()) : nullptr;
  }
  // A null from the lookup means either "not there" or an error; only the absence of an exception
  // allows a new record to be made.
  if (PyErr_Occurred()) return nullptr;
  const int same_file = kit::Equal(loc.get(), primary_loc.get());
  if (same_file < 0) return nullptr;
  // Within the scanned file the time comes from the primary record, so both records carry the same
  // one; another file is given the time the info cache has for it.
  Ref mtime = same_file ? kit::Attr<"disk_mtime">(Primary(self)) : DiskTimeUsed(shared, loc.get());
  Ref incomplete = mtime ? kit::Attr<"incomplete">(Primary(self)) : Ref();
  // The key holds the receiving scope and the scanned scope, so facts that different scopes derive
  // for one target have different keys.
  Ref key = incomplete ? Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gNestfacts.key.type),
                                                                 loc.get(), target.get(), shared->fDerivedScanName,
                                                                 primary_loc.get(), primary_scope.get(), nullptr))
                       : Ref();
  Ref empty = key ? Ref::steal(PyBytes_FromStringAndSize(nullptr, 0)) : Ref();
  Ref record =
      empty ? Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gNestfacts.nestFacts.type), key.get(),
                                                      empty.get(), mtime.get(), incomplete.get(), nullptr))
            : Ref();
  Ref merged_seen = record ? kit::CallMethod<"MergeScopesSeen">(record.get(), seen.get()) : Ref();
  // The record is stored only after its scopes-seen map is filled, so a failure before this leaves
  // no half-built record for the next call to find.
  if (!merged_seen || PyDict_SetItem(self->fDerivedInfoDict, dict_key.get(), record.get()) < 0) return nullptr;
  return PyTuple_Pack(2, record.get(), existing.get());
}

PyObject* AddDerivedInfoForName(Self* self, PyObject* derived, int inst, PyObject* name, PyObject* term) {
  if (!kit::Check(PyUnicode_Check(name))) return nullptr;
  Ref table = inst ? kit::Attr<"inst_type_equivs">(derived) : kit::Attr<"type_equivs">(derived);
  if (!table) return nullptr;
  if (table.get() == Py_None) {
    table = Ref::steal(PyDict_New());
    if (!table || !kit::SetAttr<"inst_type_equivs">(derived, table.get())) return nullptr;
  }
  // The term is written as the scanned scope reads it, so it must be prefixed before it is stored
  // in a record that belongs to another scope.
  Ref prefixed = Ref::steal(Table(self)->PrefixInfoBytes(self, term, derived));
  if (!prefixed) return nullptr;
  // Only a KeyError means that the name has no entry yet; other errors are passed on.
  Ref old = Ref::steal(PyObject_GetItem(table.get(), name));
  if (!old) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return nullptr;
    PyErr_Clear();
    old = Ref::borrow(Py_None);
  }
  if (old.get() != Py_None) {
    if (!kit::ExpectType(old.get(), &PyBytes_Type, false)) return nullptr;
    // New terms are joined behind the old ones, so repeated calls for a name collect terms and do
    // not overwrite them.
    prefixed = CallNamefacts<"JoinInfoBytes">(old.get(), prefixed.get());
    if (!prefixed) return nullptr;
  }
  return PyObject_SetItem(table.get(), name, prefixed.get()) < 0 ? nullptr : kit::NewNone();
}

// Chooses the prefix by where the record lies: in the scanned scope itself neither part is given,
// in another scope of the same file only the scope, and in another file both the file and the
// scope.
PyObject* PrefixInfoBytes(Self* self, PyObject* ibytes, PyObject* derived) {
  if (!kit::ArgType(ibytes, &PyBytes_Type, "ibytes", false)) return nullptr;
  Ref primary_loc, primary_scope;
  if (!PrimaryPlace(self, primary_loc, primary_scope)) return nullptr;
  Ref loc = kit::Attr<"loc">(derived);
  Ref scope = loc ? kit::Attr<"for_scope">(derived) : Ref();
  if (!scope) return nullptr;
  const int same_file = kit::Equal(loc.get(), primary_loc.get());
  // Scopes are compared only within one file, because equal scope names in two files are different
  // scopes.
  const int same_scope = same_file > 0 ? kit::Equal(scope.get(), primary_scope.get()) : 0;
  if (same_file < 0 || same_scope < 0) return nullptr;
  PyObject* prefix_loc = same_file ? Py_None : primary_loc.get();
  PyObject* prefix_scope = same_file && same_scope ? Py_None : primary_scope.get();
  auto prefix = [&](PyObject* term) {
    return CallNamefacts<"PrefixWithLocationAndScope">(term, prefix_loc, prefix_scope);
  };
  Ref out;
  // With several terms each one needs its own prefix: "a;b" is split, both "a" and "b" are
  // prefixed, and the results are joined with ";" again. A single prefix in front would cover the
  // first term only.
  if (!HasSemicolon(ibytes)) {
    out = prefix(ibytes);
  } else {
    Ref parts = Split(ibytes, ";");
    if (!parts) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.get()); ++i) {
      Ref part = prefix(PyList_GET_ITEM(parts.get(), i));
      // PyList_SetItem takes over the reference even when it fails, hence the release.
      if (!part || PyList_SetItem(parts.get(), i, part.release()) < 0) return nullptr;
    }
    Ref sep = Ref::steal(PyBytes_FromString(";"));
    out = sep ? Ref::steal(PyObject_CallMethod(sep.get(), "join", "O", parts.get())) : Ref();
  }
  if (!out || !kit::ExpectType(out.get(), &PyBytes_Type, false)) return nullptr;
  return out.release();
}

// Gives None when the answer is incomplete and a later try remains; on the final try the partial
// answer is returned instead. Callers must therefore keep None apart from an empty result.
PyObject* ResolveInThisScope(Self* self, PyObject* expr_text, int reduce_resolved, PyObject* ctx) {
  SharedObjectsObject* shared = Shared(self);
  if (!shared) return nullptr;
  Ref primary_loc, primary_scope;
  if (!PrimaryPlace(self, primary_loc, primary_scope)) return nullptr;
  Ref name = CallNamefacts<"FullyScopedName">(primary_loc.get(), primary_scope.get(), expr_text);
  Ref resolved = name ? kit::CallMethod<"Resolve">(shared->fDeducer, name.get(), ctx) : Ref();
  if (!resolved) return nullptr;
  if (reduce_resolved) {
    // The type is checked before the reduction, and a frozenset passes as well as a set.
    if (!PyAnySet_Check(resolved.get())) {
      kit::UnexpectedType(resolved.get(), "set");
      return nullptr;
    }
    resolved = kit::CallMethod<"ReduceResolved">(shared->fDeducer, resolved.get(), Py_False, Py_False, ctx);
    if (!resolved) return nullptr;
  }
  // The mark is read after the reduction because that step works in the same context, so an
  // incompleteness from either step is noticed.
  Ref incomplete = kit::Attr<"fIncomplete">(ctx);
  const int partial = incomplete ? PyObject_IsTrue(incomplete.get()) : -1;
  if (partial < 0) return nullptr;
  if (partial && !self->_fFinalTry) return kit::NewNone();
  return resolved.release();
}

}  // namespace nestwalker::secondaryscan
