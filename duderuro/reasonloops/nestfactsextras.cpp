// The extra scopes of CNestFactsIter: the instance scopes of an instance
// leaf, the class and its bases of a class leaf, the implicit base types of
// modules, classes and defs, the modules imported with `*` (filtered by their
// __all__) and the generated record of a package's modules.
#include <cstring>

#include "duderuro/reasonloops/nestfactsiter.h"

namespace reasonloops::nestwalk {

using kit::Ref;

namespace {

// Returns null in both cases so that a caller can raise and return in one expression. `arg`
// becomes the value of the AssertionError. The callers here test kit::gAssertions first.
PyObject* DebugCheckFailed(PyObject* arg = nullptr) {
  if (arg) {
    PyErr_SetObject(PyExc_AssertionError, arg);
  } else {
    PyErr_SetNone(PyExc_AssertionError);
  }
  return nullptr;
}

// Queues a (location, scope name) tuple, not a record: GetNext pops it later and FetchClassPair
// fetches the record at that point. The list must already exist, so InitForClassAttribResolution
// creates it before the first call.
bool AddClassPair(Self* self, PyObject* details) {
  Ref primary = kit::Attr<"fPrimarySingle">(details);
  if (!primary) return false;
  Ref loc = kit::Attr<"loc">(primary.get());
  // The name is read only if the location was, so no Python call runs with an exception pending,
  // and one test on the next line covers both reads.
  Ref scope_name = loc ? kit::Attr<"fDefinedScopeName">(details) : Ref();
  if (!scope_name) return false;
  Ref pair = Ref::steal(PyTuple_Pack(2, loc.get(), scope_name.get()));
  // PyList_Append takes its own reference; the one held by `pair` is dropped on return.
  return pair && PyList_Append(self->fRemainingClassScopeList, pair.get()) == 0;
}

// The names an __all__ value gives: a set of its items when it is an
// iterable of texts, else null without an error.
Ref AllNames(PyObject* value) {
  const int strings = textkit::gApi.IsSequenceOfStrings(value);
  if (strings < 0) {
    // A TypeError is read as "not a list of names" and cleared. Any other exception stays set, so
    // a caller must ask PyErr_Occurred what a null result means.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return Ref();
    PyErr_Clear();
    return Ref();
  }
  if (!strings) return Ref();
  return Ref::steal(PySet_New(value));
}

// Whether a module imported with `*` joins the walk with the names of
// `star_info`, and the names it has joined with so far; `earlier` is what it
// joined with before (null the first time). A module reached through another
// module's star import takes that module's filter; imported directly, or
// through a module that lets more names through, it joins again with the
// names the earlier copies did not let through. The names only grow, so a
// cycle of star imports still ends.
int JoinsWithNames(Self* self, PyObject* imp_loc, PyObject* star_info, PyObject* earlier) {
  // The module has joined before and has no record this time, so there is nothing to add. On a
  // first visit a None record goes on and is stored as None below. The result is 1 to join, 0 to
  // leave out, -1 with an exception.
  if (earlier && star_info == Py_None) return 0;
  PyObject* names = star_info == Py_None ? Py_None : AsRecord(star_info)->import_all_set;
  // None stands for "no filter, every name". If `names` is None while `earlier` is a set, this
  // None replaces the set and the module joins once more, unfiltered.
  Ref joined = Ref::borrow(names);
  if (earlier) {
    if (names != Py_None) {
      // With earlier {a, b} and names {b, c}, the rest is {c}, so the stored set becomes {a, b, c}
      // and the module joins again. With names {a} the rest is empty and the answer is 0, leaving
      // the stored set as it was.
      Ref rest = Ref::steal(PyNumber_Subtract(names, earlier));
      const Py_ssize_t more = rest ? PyObject_Length(rest.get()) : -1;
      if (more <= 0) return more < 0 ? -1 : 0;
      joined = Ref::steal(PyNumber_Or(earlier, names));
      if (!joined) return -1;
    }
  } else if (names != Py_None) {
    // A new set, so the stored names are not the same object as the record's own import_all_set.
    joined = Ref::steal(PySet_New(names));
    if (!joined) return -1;
  }
  if (self->fStarNamesSeen == Py_None) {
    PyObject* seen = PyDict_New();
    if (!seen) return -1;
    kit::Assign(self->fStarNamesSeen, seen);
  }
  // The names are stored before the caller queues the module and follows its star imports, so a
  // cycle leading back here already finds them.
  return PyDict_SetItem(self->fStarNamesSeen, imp_loc, joined.get()) < 0 ? -1 : 1;
}

// What a new value finder finds for `term` in `ctx`; the finder is destroyed
// on every path.
Ref FoundValues(Self* self, PyObject* term, PyObject* ctx) {
  Ref finder = ModuleCall<"CreateValueFinder">("duderuro.constfold", self->fEngine);
  if (!finder) return Ref();
  Ref values = kit::CallMethod<"FindValues">(finder.get(), term, ctx);
  // The values go out only when FinishAfter reports success; otherwise the caller gets a null Ref.
  return FinishAfter(bool(values), [&] { return bool(kit::CallMethod<"destroy">(finder.get())); }) ? std::move(values)
                                                                                                   : Ref();
}

// The values of the __all__ of a module imported with `*`, found in a child
// context that holds the term among its terms looked for. Star-imported
// modules whose __all__ is built from each other's ask for the same __all__
// again while it is being read: there it has no values, as a value finder
// gives none for a term it is still folding.
Ref AllValues(Self* self, PyObject* term) {
  // Without a context there is nowhere to note the term, so the finder runs directly.
  if (self->fCtx == Py_None) return FoundValues(self, term, Py_None);
  Ref again = kit::CallMethod<"IsolatedIgnoringTermLookedFor">(self->fCtx, term);
  const int recursing = again ? PyObject_IsTrue(again.get()) : -1;
  if (recursing < 0) return Ref();
  // GetNestFactsForImportStar reads an empty tuple as "no __all__ value" and adds no filter of its
  // own for it.
  if (recursing) return Ref::steal(PyTuple_New(0));
  Ref child = kit::CallMethod<"SubContext">(self->fCtx);
  if (!child) return Ref();
  Ref values;
  // The work sits in a lambda called on the spot, so its early `return false` leaves just the
  // lambda and the child context's Done is still handed to FinishAfter.
  const bool ok = FinishAfter(
      [&] {
        // The term has to be set on the child before the values are looked for, or a nested
        // request for the same __all__ could not be recognised.
        if (!kit::CallMethod<"SetWholeExpr">(child.get(), term, Py_True)) return false;
        values = FoundValues(self, term, child.get());
        return bool(values);
      }(),
      [&] { return bool(kit::CallMethod<"Done">(child.get())); });
  return ok ? std::move(values) : Ref();
}

// One from-import term of a star-import record: joins the module it names.
bool AddStarImport(Self* self, PyObject* info, PyObject* term) {
  const Py_ssize_t prefix_len = *gNamefacts.api.kPrefixLen;
  if (kit::gAssertions) {
    PyObject* prefix = *gNamefacts.api.kFromImportPrefix;
    const Py_ssize_t n = PyBytes_GET_SIZE(prefix);
    // The length is compared first so that memcmp does not read past the end of a short term.
    if (PyBytes_GET_SIZE(term) < n || std::memcmp(PyBytes_AS_STRING(term), PyBytes_AS_STRING(prefix), n) != 0)
      return DebugCheckFailed(), false;
  }
  const Hold keep(info, term);
  // The module name starts right after the prefix and ends at the first space.
  const Py_ssize_t end = textkit::BytesFindByte(term, ' ', 0);
  // -1 means no space was found; anything lower is an error.
  if (end < -1) return false;
  // No space, or one that comes before the prefix ends, leaves no module name to cut out. The term
  // is skipped without an error.
  if (end < prefix_len) return true;
  const textkit::Range range{2, {prefix_len, end}};
  Ref mod_name = Ref::steal(textkit::gApi.AsStr(term, &range));
  if (!mod_name) return false;
  PyObject* from_loc = AsRecord(info)->loc;
  Ref imp_loc = Ref::steal(engine::GetLocForNameInImportNamespace(self->fEngine, mod_name.get(), from_loc, self->fCtx));
  if (!imp_loc) return false;
  if (imp_loc.get() == Py_None) {
    // The standard library's os module star-imports from `posix` or `nt` depending on the
    // platform, so one of them is normally absent. From a standard library module that is passed
    // over in silence; from elsewhere it counts as a missing module.
    if (PyUnicode_CompareWithASCIIString(mod_name.get(), "nt") == 0 ||
        PyUnicode_CompareWithASCIIString(mod_name.get(), "posix") == 0) {
      PyObject* memo = engine::LocCache(self->fEngine);
      if (!memo) return false;
      const Hold keep_memo(memo);
      const int stdlib = memo::IsStdlibModule(memo, from_loc);
      if (stdlib < 0) return false;
      if (stdlib) return true;
    }
    Ref reason = kit::Attr<"kMissingImportStar">(self->fCtx);
    if (!reason || !kit::CallMethod<"MarkAsIncomplete">(self->fCtx, reason.get())) return false;
    // The queued None makes the walk yield None at this place, so the missing module shows up in
    // the sequence as well as in the context.
    return AddPending(self, Py_None);
  }
  bool already = false;
  // The same (location, wildcard) pair that FetchScope records for a module scope, so a module the
  // walk has already fetched counts as seen here too.
  if (!AddPairSeen(self, imp_loc.get(), *gNamefacts.api.kWildcardScope, already)) return false;
  PyObject* earlier = nullptr;
  if (already) {
    earlier = self->fStarNamesSeen == Py_None ? nullptr : PyDict_GetItemWithError(self->fStarNamesSeen, imp_loc.get());
    // Seen but without stored names: for example, FetchScope fetched the module as a scope of the
    // walk, which records the pair and no names. Nothing is added then, unless the lookup itself
    // failed.
    if (!earlier) return !PyErr_Occurred();
    // A stored None means the module has joined without a filter, so no later import can add a
    // name.
    if (earlier == Py_None) return true;
  }
  Ref star_info = Ref::steal(GetNestFactsForImportStar(self, imp_loc.get(), info));
  if (!star_info) return false;
  const int joins = JoinsWithNames(self, imp_loc.get(), star_info.get(), earlier);
  // 0 is a success with nothing to queue; -1 is passed on as a failure.
  if (joins <= 0) return joins == 0;
  // Queued before its own star imports are followed, so a module's record comes ahead of the
  // records it pulls in.
  if (!AddPending(self, star_info.get())) return false;
  if (!self->fSkipImportStar && star_info.get() != Py_None) {
    Ref star = Ref::steal(nestfacts::GetInfoBytes(AsRecord(star_info.get()), Star()));
    if (!star) return false;
    if (star.get() != Py_None && !Succeeded(AddImportStarInfoToExtraList(self, star_info.get()))) return false;
  }
  return Succeeded(AddImplicitPackageInfoToExtraList(self, imp_loc.get(), star_info.get()));
}

}  // namespace

PyObject* AddInstanceScopesToExtraList(Self* self, PyObject* loc, PyObject* leaf_scope, PyObject* fallback_leaf_loc) {
  const Hold keep(loc, leaf_scope, fallback_leaf_loc);
  Ref records = Ref::steal(engine::GetInstanceScopeList(self->fEngine, loc, leaf_scope, fallback_leaf_loc, self->fCtx));
  if (!records) return nullptr;
  if (records.get() == Py_None) Py_RETURN_NONE;
  Py_ssize_t n = PyList_GET_SIZE(records.get());
  // A leaf-only walk keeps the first instance scope: of three records one is queued.
  if (self->fLeafOnly && n > 1) n = 1;
  // The size is read again on each pass, so a list that shrinks during the loop is not read past
  // its end.
  for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(records.get()); ++i) {
    Ref r = Ref::borrow(PyList_GET_ITEM(records.get(), i));
    if (!AddPending(self, r.get())) return nullptr;
  }
  Py_RETURN_NONE;
}

// Queues the class first and its bases after it, the order in which GetNext serves them. The
// engine and context fields must be set before this runs.
PyObject* InitForClassAttribResolution(Self* self, PyObject* maybe_leaf_info) {
  const Hold keep(maybe_leaf_info);
  if (!CheckNestFacts(maybe_leaf_info, false)) return nullptr;
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  kit::Assign(self->fRemainingClassScopeList, list);
  auto* record = AsRecord(maybe_leaf_info);
  auto* key = KeyOf(maybe_leaf_info);
  if (!key) return nullptr;
  // A specialized name on the record takes precedence over the plain scope name from its key.
  PyObject* cls = record->specialized_cls_name != Py_None ? record->specialized_cls_name : key->for_scope;
  PyObject* store = engine::DetailsStore(self->fEngine);
  if (!store) return nullptr;
  Ref scope = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.Scope(key->for_loc, cls, nullptr)));
  if (!scope) return nullptr;
  Ref details = kit::CallMethod<"GetDetails">(store, scope.get(), self->fCtx);
  if (!details) return nullptr;
  // Without details no class or base is queued, and this is not an error.
  if (details.get() == Py_None) Py_RETURN_NONE;
  Ref primary = kit::Attr<"fPrimarySingle">(details.get());
  Ref primary_loc = primary ? kit::Attr<"loc">(primary.get()) : Ref();
  Ref defined = primary_loc ? kit::Attr<"fDefinedScopeName">(details.get()) : Ref();
  if (!defined) return nullptr;
  int is_primary = PyObject_RichCompareBool(record->loc, primary_loc.get(), Py_EQ);
  // The scope names are compared only when the locations are equal. An error from either
  // comparison is caught by the negative test below.
  if (is_primary > 0) is_primary = PyObject_RichCompareBool(key->for_scope, defined.get(), Py_EQ);
  if (is_primary < 0) return nullptr;
  if (is_primary) {
    // The leaf record is itself the class's primary definition, so it is queued as it stands with
    // its extras. Otherwise a pair is queued and the primary definition is fetched when its turn
    // comes.
    if (!Succeeded(AddToPendingList(self, maybe_leaf_info, true))) return nullptr;
  } else if (!AddClassPair(self, details.get())) {
    return nullptr;
  }
  if (self->fLeafOnly) Py_RETURN_NONE;
  Ref bases = kit::Attr<"fAllBaseDetailsList">(details.get());
  if (!bases) return nullptr;
  // A base the store could not resolve is None: it adds no class.
  if (!kit::ForEach(bases.get(), [&](PyObject* base) { return base == Py_None || AddClassPair(self, base); }))
    return nullptr;
  Py_RETURN_NONE;
}

PyObject* AddNonInstanceScopeBasesToExtraList(Self* self, bool is_def) {
  if (self->fLeafOnly) Py_RETURN_NONE;
  PyObject* memo = engine::LocCache(self->fEngine);
  if (!memo) return nullptr;
  const Hold keep(memo);
  // A module leaf takes ModuleType and a def takes FunctionType, both from the types module. A
  // class takes `type` from builtins, preceded by ClassType when the major version is below 3:
  // version 2 queues both, version 3 just `type`.
  const char* cls = nullptr;
  bool add_type = false;
  // Tested before `is_def`, so a module leaf gets ModuleType whatever the caller passes;
  // GetNextScope relies on this when it passes false.
  if (kit::IsEmptyStr(self->fLeafScope)) {
    cls = "ModuleType|0|";
  } else if (!is_def) {
    const long long major = memo::GetPythonMajorVersion(memo);
    // An error value of -1 would also pass as "below 3", so the exception is checked before the
    // comparison.
    if (major < 0 && PyErr_Occurred()) return nullptr;
    if (major < 3) cls = "ClassType|0|";
    add_type = true;
  } else {
    cls = "FunctionType|0|";
  }
  // Turns the class name into the name of its instance scope and queues the records found for that
  // scope, without a fallback location.
  auto add_instances = [&](PyObject* where, const char* class_name) {
    Ref name = Ref::steal(PyUnicode_FromString(class_name));
    Ref inst = name ? Ref::steal(gNamefacts.api.GetInstanceNameForClass(name.get())) : Ref();
    return inst && Succeeded(AddInstanceScopesToExtraList(self, where, inst.get(), Py_None));
  };
  if (cls) {
    Ref types = Ref::steal(memo::GetTypesLoc(memo));
    if (!types) return nullptr;
    // A None location skips this step without an error; the builtins step below does the same.
    if (types.get() != Py_None && !add_instances(types.get(), cls)) return nullptr;
  }
  if (add_type) {
    Ref builtins = Ref::steal(memo::GetBuiltinLoc(memo));
    if (!builtins) return nullptr;
    if (builtins.get() != Py_None && !add_instances(builtins.get(), "type|0|")) return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* AddImportStarInfoToExtraList(Self* self, PyObject* info) {
  const Hold keep(info);
  if (!CheckNestFacts(info, false)) return nullptr;
  Ref star = Ref::steal(nestfacts::GetInfoBytes(AsRecord(info), Star()));
  if (!star) return nullptr;
  // Both callers in this code look for a star entry first, so its absence is an assertion failure
  // when assertions are on and a plain no-op when they are off.
  if (star.get() == Py_None) return kit::gAssertions ? DebugCheckFailed() : Py_NewRef(Py_None);
  if (self->fPendingNextInfoList == Py_None) {
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    kit::Assign(self->fPendingNextInfoList, list);
  }
  // This function and AddStarImport call each other for each module in a chain of star imports.
  // The guard turns a chain that is too deep into a RecursionError before the C stack runs out.
  if (Py_EnterRecursiveCall(" while following star imports")) return nullptr;
  auto* it = InfoBytesIter(star.get(), AsRecord(info)->loc, *gNamefacts.api.kModuleScopeName, self->fEngine, self->fCtx,
                           gFromImportOnly);
  bool ok = it != nullptr;
  // Keeps the term iterator alive until this function returns, past the Done call below. It may be
  // null when creation failed.
  Ref own = Ref::steal(reinterpret_cast<PyObject*>(it));
  while (ok) {
    const int advanced = it->vtab->AdvanceToNext(it);
    // 0 is the normal end of the terms, a negative value an error.
    if (advanced <= 0) {
      ok = advanced == 0;
      break;
    }
    Ref term = Ref::steal(it->vtab->GetCurrentInfoBytes(it));
    ok = term && AddStarImport(self, info, term.get());
  }
  // No path returns between entering and leaving the recursion guard; a `return` inside the loop
  // would leave the depth count too high.
  Py_LeaveRecursiveCall();
  // Done is handed over after a failed loop too, and skipped just when there is no iterator.
  if (it) ok = FinishAfter(ok, [it] { return Succeeded(it->vtab->Done(it)); });
  if (!ok) return nullptr;
  Py_RETURN_NONE;
}

// Gives the module's record as seen through the star import in `info`: a copy marked as
// star-imported, carrying the names that may pass. None means the module has no record.
PyObject* GetNestFactsForImportStar(Self* self, PyObject* imp_loc, PyObject* info) {
  const Hold keep(imp_loc, info);
  if (!CheckNestFacts(info, false)) return nullptr;
  const namefacts::Api& nf = gNamefacts.api;
  Ref mod_info = Ref::steal(engine::GetNestFacts(self->fEngine, imp_loc, *nf.kModuleScopeName, self->fCtx));
  if (!mod_info || mod_info.get() == Py_None) return mod_info.release();
  Ref all_name = Ref::steal(PyUnicode_FromString("__all__"));
  if (!all_name) return nullptr;
  Ref term = Ref::steal(
      reinterpret_cast<PyObject*>(nf.FullyScopedName(imp_loc, *nf.kModuleScopeName, all_name.get(), nullptr)));
  if (!term) return nullptr;
  Ref values = AllValues(self, term.get());
  if (!values || !kit::ExpectType(values.get(), &PyTuple_Type, "tuple")) return nullptr;
  Ref names;
  PyObject* filter = AsRecord(info)->import_all_set;
  if (filter != Py_None) {
    // Starts from the importing record's filter, in a set of its own, because a name must also
    // pass the module that imports this one.
    names = Ref::steal(PySet_New(filter));
    if (!names) return nullptr;
  }
  if (PyTuple_GET_SIZE(values.get()) > 0) {
    // Only the first value found for __all__ is used.
    Ref all = AllNames(PyTuple_GET_ITEM(values.get(), 0));
    // A null set without an exception means the value was not a sequence of names, and __all__ is
    // then ignored.
    if (!all && PyErr_Occurred()) return nullptr;
    if (all && !names) {
      names = std::move(all);
    } else if (all) {
      // Both filters apply: an importer that lets {a, b} through and an __all__ of {b, c} leave
      // {b}. With one of the two, that one is used alone; with neither, None is passed on and no
      // name is held back.
      names = Ref::steal(PyNumber_And(names.get(), all.get()));
      if (!names) return nullptr;
    }
  }
  Ref copy = kit::Attr<"Copy">(mod_info.get());
  if (!copy) return nullptr;
  Ref kwargs = Ref::steal(Py_BuildValue("{sOsOsOsO}", "inst_only", Py_False, "keep_key", Py_True, "from_import_star",
                                        Py_True, "import_all_set", names ? names.get() : Py_None));
  if (!kwargs) return nullptr;
  Ref args = Ref::steal(PyTuple_New(0));
  if (!args) return nullptr;
  Ref result = Ref::steal(PyObject_Call(copy.get(), args.get(), kwargs.get()));
  if (!result || !CheckNestFacts(result.get())) return nullptr;
  return result.release();
}

PyObject* AddImplicitPackageInfoToExtraList(Self* self, PyObject* init_loc, PyObject*) {
  PyObject* memo = engine::LocCache(self->fEngine);
  if (!memo) return nullptr;
  const Hold keep(init_loc, memo);
  Ref pairs = Ref::steal(memo::GetImplicitImportPairs(memo, init_loc));
  if (!pairs) return nullptr;
  // An empty result means there are no package modules to add, so nothing is marked or queued.
  const int any = PyObject_IsTrue(pairs.get());
  if (any <= 0) return any < 0 ? nullptr : Py_NewRef(Py_None);
  Ref dir_scope = kit::ImportAttr<"duderuro.namefacts", "kPackageDirScope">();
  if (!dir_scope) return nullptr;
  bool already = false;
  // Paired with the directory scope, not the wildcard one, so a module already seen can still add
  // its package record, and adds it once per walk.
  if (!AddPairSeen(self, init_loc, dir_scope.get(), already)) return nullptr;
  if (already) Py_RETURN_NONE;
  Ref record = Ref::steal(memo::GetImplicitPackageInfo(memo, init_loc));
  if (!record) return nullptr;
  // The location has import pairs, so a record is expected here; without one the step is skipped
  // unless assertions are on.
  if (record.get() == Py_None) return kit::gAssertions ? DebugCheckFailed(init_loc) : Py_NewRef(Py_None);
  if (!AddPending(self, record.get())) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace reasonloops::nestwalk
