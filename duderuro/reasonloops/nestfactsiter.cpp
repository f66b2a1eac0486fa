// CNestFactsIter: the scope records in which a name may be defined, from the
// leaf scope outward to the builtins module. Made only by the factory; its
// constructor refuses. The extra scopes (instances and classes of attribute
// walks, implicit base types, star imports, package modules) are in
// nestfactsextras.cpp. The class is final, so the walk calls its own
// operations directly.
#include "duderuro/reasonloops/nestfactsiter.h"

namespace reasonloops {

// Null until MakeNestFactsIter has made the class. The factory passes it to Cls::New, so the
// module has to be set up before an iterator is asked for.
PyTypeObject* gNestFactsIterType = nullptr;

namespace nestwalk {

using kit::Ref;

// A made-up scope name for the last stop of a lexical walk: GetNextScope hands it out and
// FetchScope turns it into the builtins module's record. The string is made once and returned
// borrowed.
PyObject* Builtins() {
  static PyObject* name = PyUnicode_InternFromString("<builtins>");
  return name;
}

bool AddPending(Self* self, PyObject* item) {
  // None passes the check and may be queued; GetNext then yields None for it.
  if (!CheckNestFacts(item)) return false;
  if (self->fPendingNextInfoList == Py_None) {
    PyObject* list = PyList_New(0);
    if (!list) return false;
    kit::Assign(self->fPendingNextInfoList, list);
  }
  return PyList_Append(self->fPendingNextInfoList, item) == 0;
}

// Looks the pair up and adds it if absent, in a set made on first use. `already` is set only when
// the lookup worked, so read it after a true result.
bool AddPairSeen(Self* self, PyObject* pair, bool& already) {
  if (self->fPairsSeen == Py_None) {
    PyObject* set = PySet_New(nullptr);
    if (!set) return false;
    kit::Assign(self->fPairsSeen, set);
  }
  const int in = PySet_Contains(self->fPairsSeen, pair);
  if (in < 0) return false;
  already = in == 1;
  return already || PySet_Add(self->fPairsSeen, pair) == 0;
}

bool AddPairSeen(Self* self, PyObject* loc, PyObject* scope_name, bool& already) {
  Ref pair = Ref::steal(PyTuple_Pack(2, loc, scope_name));
  return pair && AddPairSeen(self, pair.get(), already);
}

// The first item of a list field, removed (None: the list is empty).
Ref PopFront(PyObject* list) {
  // Both callers check NonEmptyList first, so for them a null result means a failure with an
  // exception set.
  if (list == Py_None || !PyList_Check(list) || PyList_GET_SIZE(list) == 0) return Ref();
  // Takes a reference before the item is deleted, as the list's own reference goes with the
  // deletion.
  Ref first = Ref::borrow(PyList_GET_ITEM(list, 0));
  if (PySequence_DelItem(list, 0) < 0) return Ref();
  return first;
}

// These fields hold None until a list is first needed, so None counts as empty.
bool NonEmptyList(PyObject* list) { return list != Py_None && PyList_Check(list) && PyList_GET_SIZE(list) > 0; }

// Serves new objects, reused ones from the pool and Reset alike, so it has to assign every field:
// a field left out would carry state from one walk into the next.
PyObject* Init(Self* self, PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx, bool include_builtins,
               bool attrib_resolution, bool leaf_only, bool skip_import_star, PyObject* fallback_leaf_loc) {
  Ref scope_text = Ref::borrow(scope);
  if (scope != Py_None) {
    if (!PyUnicode_Check(scope) && !PyBytes_Check(scope)) return kit::UnexpectedType(scope, "str or bytes"), nullptr;
    // Bytes become text here because the later steps compare and split the scope name as a str.
    scope_text = Ref::steal(textkit::gApi.AsStr(scope, nullptr));
    if (!scope_text) return nullptr;
  }
  // Runs before the first assignment, so a wrong engine or context leaves the fields as they were.
  if (!CheckEngine(engine) || !CheckContext(ctx)) return nullptr;
  kit::Assign(self->fLeafLoc, Py_NewRef(loc));
  kit::Assign(self->fFallbackLeafLoc, Py_NewRef(fallback_leaf_loc));
  kit::Assign(self->fLeafScope, Py_NewRef(scope_text.get()));
  self->fLeafIsClass = self->fLeafIsInstance = self->fLeafIsDefLine = false;
  // An attribute walk does not go on to builtins, even when the caller asks for them.
  self->fIncludeBuiltins = include_builtins && !attrib_resolution;
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fCtx, Py_NewRef(ctx));
  // The walk starts at the leaf itself and moves outward from there.
  kit::Assign(self->fNextScope, Py_NewRef(scope_text.get()));
  kit::Assign(self->fInfoForNextScope, Py_NewRef(Py_None));
  kit::Assign(self->fPendingNextInfoList, Py_NewRef(Py_None));
  self->fAttribResolution = attrib_resolution;
  kit::Assign(self->fRemainingClassScopeList, Py_NewRef(Py_None));
  self->fLeafOnly = leaf_only;
  self->fSkipImportStar = skip_import_star;
  kit::Assign(self->fPairsSeen, Py_NewRef(Py_None));
  kit::Assign(self->fStarNamesSeen, Py_NewRef(Py_None));
  self->fLexicalDefSeen = false;
  kit::Assign(self->fCurrNestFacts, Py_NewRef(Py_None));
  self->fCurrIncludeNames = self->fCurrIncludeTypeParams = self->fCurrIsDefLineScope = false;
  // With a None location or scope no start-up lookup is made, which is what lets Reset go through
  // this function.
  if (loc != Py_None && scope != Py_None) return InitNonBlank(self);
  Py_RETURN_NONE;
}

// Drops the references to the engine, the context and the records. The next scope becomes None, so
// a later GetNext reports the end.
bool Reset(Self* self) {
  return Succeeded(Init(self, Py_None, Py_None, Py_None, Py_None, false, false, false, false, Py_None));
}

PyObject* Done(Self* self) {
  if (!Reset(self)) return nullptr;
  // Given to the pool after the reset, so a waiting object keeps no engine or record alive. The
  // caller must not use the iterator afterwards, as NestFactsIter may hand it out again.
  if (!gNestFactsPool.Give(reinterpret_cast<PyObject*>(self))) return nullptr;
  Py_RETURN_NONE;
}

PyObject* InitNonBlank(Self* self) {
  const namefacts::Api& nf = gNamefacts.api;
  if (self->fAttribResolution && !kit::IsEmptyStr(self->fLeafScope)) {
    const int inst = nf.IsInstanceScope(self->fLeafScope);
    if (inst < 0) return nullptr;
    if (inst) {
      // The records of an instance leaf all come from the pending list. The next scope is cleared
      // below, so the walk does not go outward.
      self->fLeafIsInstance = true;
      if (!Succeeded(AddInstanceScopesToExtraList(self, self->fLeafLoc, self->fLeafScope, self->fFallbackLeafLoc)))
        return nullptr;
      kit::Assign(self->fNextScope, Py_NewRef(Py_None));
      Py_RETURN_NONE;
    }
  }
  auto* ops = gNamefacts.ScopeNameOps();
  const int def_line =
      namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::IsDefLinePseudoName>(ops, self->fLeafScope);
  if (def_line < 0) return nullptr;
  self->fLeafIsDefLine = def_line;
  // The leaf is fetched now, with its extras, because the steps below need to know whether it is a
  // class or a def.
  Ref record = Ref::steal(FetchScope(self, self->fLeafLoc, self->fNextScope, true));
  if (!record) return nullptr;
  // Nothing was found for the leaf: one None is queued and the walk ends after it, without trying
  // the outer scopes. A package without a module record may still have queued its generated
  // record, and then the walk goes on.
  if (record.get() == Py_None && !NonEmptyList(self->fPendingNextInfoList)) {
    if (!Succeeded(AddToPendingList(self, Py_None, false))) return nullptr;
    kit::Assign(self->fNextScope, Py_NewRef(Py_None));
    Py_RETURN_NONE;
  }
  // Saved so that GetNext need not fetch it again. While it is set, GetNext also holds back the
  // pending list, so the leaf comes out ahead of its own extras.
  kit::Assign(self->fInfoForNextScope, Py_NewRef(record.get()));
  if (kit::IsEmptyStr(self->fLeafScope)) Py_RETURN_NONE;
  if (self->fLeafIsDefLine) {
    self->fLeafIsClass = false;
  } else {
    const int is_def = IsDefScope(self, record.get());
    if (is_def < 0) return nullptr;
    // A leaf that is neither a def line nor a def counts as a class.
    self->fLeafIsClass = !is_def;
  }
  // A def leaf hides the names of the classes around it; GetNext reads this flag when it reaches
  // them.
  if (!self->fLeafIsClass && !self->fLeafIsDefLine) self->fLexicalDefSeen = true;
  if (self->fAttribResolution) {
    if (self->fLeafIsClass) {
      // Cleared because InitForClassAttribResolution queues the class itself; keeping the record
      // would yield the leaf twice.
      kit::Assign(self->fInfoForNextScope, Py_NewRef(Py_None));
      if (!Succeeded(InitForClassAttribResolution(self, record.get()))) return nullptr;
    } else {
      // A def's walk yields the function type's instance records: the
      // leaf's record must not hold the pending list back.
      if (!Succeeded(AddNonInstanceScopeBasesToExtraList(self, true))) return nullptr;
      kit::Assign(self->fInfoForNextScope, Py_NewRef(Py_None));
    }
    // Attribute lookup does not move to enclosing scopes, so from here the queued records and
    // class pairs are the whole walk.
    kit::Assign(self->fNextScope, Py_NewRef(Py_None));
  }
  Py_RETURN_NONE;
}

// Gives 1 for a def, 0 for another scope and -2 with an exception set. The record must not be
// None.
int IsDefScope(Self* self, PyObject* scope_info) {
  if (!CheckNestFacts(scope_info, false)) return -2;
  const signed char kind = AsRecord(scope_info)->scope_kind;
  const namefacts::Api& nf = gNamefacts.api;
  // A recorded kind decides without a call to the engine; a kind of 0 leaves the question to
  // GetIsDef below.
  if (kind != 0) return kind == *nf.kFunctionKind || kind == *nf.kMethodKind || kind == *nf.kUnboundMethodKind;
  auto* key = KeyOf(scope_info);
  if (!key) return -2;
  const int r = engine::GetIsDef(self->fEngine, self->fLeafLoc, key->for_scope, self->fCtx);
  // Maps the engine call's -1 to -2, the error value declared for this operation.
  return r < 0 ? -2 : r;
}

// Returns a new tuple of the next scope name and its record. A None record with a name tells
// GetNext to fetch it later; a None name ends the outward walk.
PyObject* GetNextScope(Self* self, PyObject* scope, PyObject* /*scope_info*/) {
  const Hold keep(scope);
  if (!kit::ConvertType(scope, &PyUnicode_Type, false)) return nullptr;
  const namefacts::Api& nf = gNamefacts.api;
  if (PyUnicode_Compare(scope, Builtins()) == 0) return PyTuple_Pack(2, Py_None, Py_None);
  // PyUnicode_Compare returns -1 both for "less than" and for an error, so only the exception
  // tells them apart.
  if (PyErr_Occurred()) return nullptr;
  if (!self->fAttribResolution && !kit::IsEmptyStr(scope)) {
    Ref parent = Ref::borrow(scope);
    // Climbs one parent at a time and passes over parents without a record. If the direct parent
    // has none but its own parent does, the latter is returned.
    for (;;) {
      parent = Ref::steal(nf.ParentScopeName(parent.get(), nullptr));
      if (!parent) return nullptr;
      // No parent is left, so the module scope comes next. Its record stays None here and GetNext
      // fetches it through FetchScope, which also marks the module as seen.
      if (parent.get() == Py_None || kit::IsEmptyStr(parent.get()))
        return PyTuple_Pack(2, *nf.kModuleScopeName, Py_None);
      Ref record = Ref::steal(engine::GetNestFacts(self->fEngine, self->fLeafLoc, parent.get(), self->fCtx));
      if (!record) return nullptr;
      if (record.get() != Py_None) {
        const int is_def = IsDefScope(self, record.get());
        if (is_def < 0) return nullptr;
        // Set while the next step is being prepared, after the current record's flags were chosen,
        // so it affects the scopes from this def outward.
        if (is_def) self->fLexicalDefSeen = true;
        return PyTuple_Pack(2, parent.get(), record.get());
      }
    }
  }
  // Reached after the module scope, or in an attribute walk, where the flag is false.
  if (self->fIncludeBuiltins) {
    PyObject* memo = engine::LocCache(self->fEngine);
    if (!memo) return nullptr;
    const int builtin = memo::IsBuiltinLoc(memo, self->fLeafLoc);
    if (builtin < 0) return nullptr;
    // Builtins follow unless the leaf's module is the builtins module, which would otherwise come
    // out twice.
    if (!builtin) return PyTuple_Pack(2, Builtins(), Py_None);
  }
  if (self->fAttribResolution) {
    const int inst = nf.IsInstanceScope(self->fLeafScope);
    if (inst < 0) return nullptr;
    // In the attribute walk of a module this queues the ModuleType instance scopes, to follow the
    // module's own record.
    if (!inst && !Succeeded(AddNonInstanceScopeBasesToExtraList(self, false))) return nullptr;
  }
  // Ends the outward walk only: GetNext looks at the pending list before it tests the next scope,
  // so queued records still come out.
  return PyTuple_Pack(2, Py_None, Py_None);
}

// The record of one class-list pair: a (location, scope name) tuple.
PyObject* FetchClassPair(Self* self, PyObject* pair) {
  PyObject* parts[2];
  if (!kit::UnpackTuple(pair, parts)) return nullptr;
  if (!kit::ConvertType(parts[1], &PyUnicode_Type, false)) return nullptr;
  // Extras are not added, so the star imports in a class's or base's record are not followed here.
  return FetchScope(self, parts[0], parts[1], false);
}

// Yields a new reference to a record, None for a scope without one, or gExhaustedIterValue at the
// end. Records come from the pending list, then from the class pairs, then from the scopes
// outward. The fCurr fields describe the item just returned and change with the next call.
PyObject* GetNext(Self* self) {
  self->fCurrIsDefLineScope = false;
  // A saved record goes first: its extras were queued when it was found and must come after it.
  if (self->fInfoForNextScope == Py_None && NonEmptyList(self->fPendingNextInfoList)) {
    Ref item = PopFront(self->fPendingNextInfoList);
    if (!item) return nullptr;
    kit::Assign(self->fCurrNestFacts, Py_NewRef(item.get()));
    self->fCurrIncludeNames = true;
    self->fCurrIncludeTypeParams = false;
    return item.release();
  }
  if (NonEmptyList(self->fRemainingClassScopeList)) {
    Ref pair = PopFront(self->fRemainingClassScopeList);
    if (!pair) return nullptr;
    // The last class pair has been taken, so the instance scopes of the implicit base types are
    // queued now. They come out on later calls, after this pair's record.
    if (PyList_GET_SIZE(self->fRemainingClassScopeList) == 0 &&
        !Succeeded(AddNonInstanceScopeBasesToExtraList(self, false)))
      return nullptr;
    Ref record = Ref::steal(FetchClassPair(self, pair.get()));
    if (!record) return nullptr;
    kit::Assign(self->fCurrNestFacts, Py_NewRef(record.get()));
    self->fCurrIncludeNames = true;
    self->fCurrIncludeTypeParams = false;
    return record.release();
  }
  if (self->fNextScope == Py_None) {
    // Resetting leaves the next scope and the lists None, so further calls arrive here again and
    // keep reporting the end.
    if (!Reset(self)) return nullptr;
    return Py_NewRef(gExhaustedIterValue);
  }
  Ref record;
  if (self->fInfoForNextScope != Py_None) {
    record = Ref::borrow(self->fInfoForNextScope);
    kit::Assign(self->fInfoForNextScope, Py_NewRef(Py_None));
  } else {
    record = Ref::steal(FetchScope(self, self->fLeafLoc, self->fNextScope, true));
    if (!record) return nullptr;
  }
  kit::Assign(self->fCurrNestFacts, Py_NewRef(record.get()));
  if (record.get() == Py_None) {
    // A scope without a record offers no names or type parameters, but the walk still moves
    // outward from it.
    self->fCurrIncludeNames = self->fCurrIncludeTypeParams = false;
  } else {
    auto* key = KeyOf(record.get());
    if (!key) return nullptr;
    if (kit::IsEmptyStr(key->for_scope)) {
      // The module scope always offers its names, and it has no type parameters.
      self->fCurrIncludeNames = true;
      self->fCurrIncludeTypeParams = false;
    } else {
      self->fCurrIncludeTypeParams = true;
      int parent_of_def_line = 0;
      if (self->fLeafIsDefLine) {
        parent_of_def_line = namefacts::IsParentOfDefLineScope(self->fNextScope, self->fLeafScope);
        if (parent_of_def_line < 0) return nullptr;
      }
      if (parent_of_def_line) {
        // The scope is the one whose def line is the leaf, so its type parameters are offered but
        // not the names inside it.
        self->fCurrIsDefLineScope = true;
        self->fCurrIncludeNames = false;
      } else {
        const int is_def = IsDefScope(self, record.get());
        if (is_def < 0) return nullptr;
        // Follows Python's rule that a function body does not see the names of the class around
        // it. For a leaf def f in class C, f offers its names; C then comes out with names off,
        // since a def has been seen. With a class leaf and no def passed, the names stay on.
        self->fCurrIncludeNames = is_def || !self->fLexicalDefSeen;
      }
    }
  }
  if (self->fLeafOnly) {
    // No outer scope follows the leaf; records already pending are still served.
    kit::Assign(self->fNextScope, Py_NewRef(Py_None));
  } else {
    // The next step is prepared before this record is returned, so its record and extras are in
    // place for the next call.
    Ref next = Ref::steal(GetNextScope(self, self->fNextScope, record.get()));
    if (!next) return nullptr;
    kit::Assign(self->fNextScope, Py_NewRef(PyTuple_GET_ITEM(next.get(), 0)));
    kit::Assign(self->fInfoForNextScope, Py_NewRef(PyTuple_GET_ITEM(next.get(), 1)));
    // GetNextScope takes a parent's record straight from the engine, without extras, so they are
    // added here. Scopes fetched through FetchScope get theirs there.
    if (self->fInfoForNextScope != Py_None && !Succeeded(AddExtraToPendingList(self, self->fInfoForNextScope)))
      return nullptr;
  }
  return record.release();
}

// Whether the last "/"-part of the location's URL starts with "__init__",
// read from the text's characters (a URL may hold a lone surrogate, which
// has no UTF-8 form).
int IsInitLocation(PyObject* loc) {
  Ref url = kit::Attr<"fUrl">(loc);
  if (!url) return -1;
  Ref text = Ref::steal(textkit::gApi.AsStr(url.get(), nullptr));
  if (!text) return -1;
  // PyUnicode_GET_LENGTH needs a real str, so any other result is refused first.
  if (!PyUnicode_Check(text.get())) {
    PyErr_BadArgument();
    return -1;
  }
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text.get());
  // The search runs backwards for the last slash. For "pkg/__init__.py" it gives 3 and the match
  // starts at 4. Without a slash it gives -1, so the whole text is tested from 0; -2 is an error.
  const Py_ssize_t slash = PyUnicode_FindChar(text.get(), '/', 0, length, -1);
  if (slash == -2) return -1;
  return static_cast<int>(PyUnicode_Tailmatch(text.get(), kit::Interned<"__init__">(), slash + 1, length, -1));
}

// Gives the record, None when the scope has none, or null with an exception. Extras are queued on
// the way, so a None result may still leave records pending.
PyObject* FetchScope(Self* self, PyObject* loc, PyObject* scope, bool add_extra) {
  const Hold keep(loc, scope);
  if (!kit::ConvertType(scope, &PyUnicode_Type, false)) return nullptr;
  if (PyUnicode_Compare(scope, Builtins()) == 0) return FetchBuiltins(self);
  // Covers an error from the comparison above as well as a None location, which has no scopes.
  if (PyErr_Occurred() || loc == Py_None) return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
  Ref record = Ref::steal(engine::GetNestFacts(self->fEngine, loc, scope, self->fCtx));
  if (!record) return nullptr;
  if (record.get() == Py_None && self->fFallbackLeafLoc != Py_None) {
    // The fallback stands in for the leaf location alone. A base class fetched from another module
    // must not be looked up in it.
    const int same = PyObject_RichCompareBool(loc, self->fLeafLoc, Py_EQ);
    if (same < 0) return nullptr;
    if (same) {
      record = Ref::steal(engine::GetNestFacts(self->fEngine, self->fFallbackLeafLoc, scope, self->fCtx));
      if (!record) return nullptr;
    }
  }
  const bool module_scope = kit::IsEmptyStr(scope);
  if (record.get() == Py_None) {
    if (!module_scope) {
      Ref has_index = ModuleCall<"LeafScopeNameHasIndex">("duderuro.namefacts", scope);
      if (!has_index) return nullptr;
      const int yes = PyObject_IsTrue(has_index.get());
      if (yes < 0) return nullptr;
      // A name without an index may stand for several numbered scopes. The names built there carry
      // an index, so this does not recurse again.
      if (!yes) return FetchNonGlobalNoIndexScope(self, loc, scope, add_extra);
    } else {
      const int init = IsInitLocation(loc);
      if (init < 0) return nullptr;
      // A package's __init__ location may have no record of its own, yet its modules can still be
      // offered through the generated record.
      if (init && !Succeeded(AddImplicitPackageInfoToExtraList(self, loc, Py_None))) return nullptr;
    }
    Py_RETURN_NONE;
  }
  if (module_scope) {
    bool already = false;
    // Marks the module before its extras are followed, so a star import leading back to it finds
    // it seen. Whether it was seen earlier makes no difference here.
    if (!AddPairSeen(self, loc, *gNamefacts.api.kWildcardScope, already)) return nullptr;
  }
  if (add_extra && !Succeeded(AddExtraToPendingList(self, record.get()))) return nullptr;
  return record.release();
}

// Tries the name with index 0, 1, 2 and so on. If 0 and 1 exist and 2 does not, the record of 0 is
// returned and that of 1 is queued.
PyObject* FetchNonGlobalNoIndexScope(Self* self, PyObject* loc, PyObject* scope, bool add_extra) {
  const Hold keep(loc, scope);
  if (!kit::ConvertType(scope, &PyUnicode_Type, false)) return nullptr;
  if (kit::IsEmptyStr(scope)) Py_RETURN_NONE;
  const namefacts::Api& nf = gNamefacts.api;
  Ref split = Ref::steal(nf.SplitScopeNameFromSuffixes(scope));
  if (!split) return nullptr;
  PyObject* parts[3];
  if (!kit::UnpackTuple(split.get(), parts)) return nullptr;
  // The split's index is checked but not used, as nth puts its own in that place between the base
  // and the subscripts.
  if (!kit::ExpectType(parts[1], &PyLong_Type, "int")) return nullptr;
  Ref base = Ref::borrow(parts[0]), subscripts = Ref::borrow(parts[2]);
  auto nth = [&](long i) -> Ref {
    Ref index = Ref::steal(PyLong_FromLong(i));
    if (!index) return Ref();
    Ref name = Ref::steal(nf.AppendScopeSuffixes(base.get(), index.get(), subscripts.get()));
    if (!name) return Ref();
    // Index 0 gets its extras here. The later ones get them in AddToPendingList, so each of those
    // records is queued ahead of its own extras.
    return Ref::steal(FetchScope(self, loc, name.get(), i == 0 && add_extra));
  };
  Ref first = nth(0);
  // Without index 0 the higher indexes are not tried.
  if (!first || first.get() == Py_None) return first.release();
  for (long i = 1;; ++i) {
    Ref r = nth(i);
    if (!r) return nullptr;
    // The first missing index ends the search, so a scope numbered after a gap is not found.
    if (r.get() == Py_None) break;
    if (!Succeeded(AddToPendingList(self, r.get(), add_extra))) return nullptr;
  }
  return first.release();
}

PyObject* AddToPendingList(Self* self, PyObject* info, bool add_extra) {
  const Hold keep(info);
  // The record goes in before its extras, which keeps it ahead of what it imports. `info` may be
  // None only when `add_extra` is false, because AddExtraToPendingList refuses None.
  if (!AddPending(self, info)) return nullptr;
  if (add_extra) return AddExtraToPendingList(self, info);
  Py_RETURN_NONE;
}

// Queues what a record brings along: the modules it star-imports first, then, for a module record,
// the generated record of its package.
PyObject* AddExtraToPendingList(Self* self, PyObject* info) {
  const Hold keep(info);
  if (!CheckNestFacts(info, false)) return nullptr;
  if (!self->fSkipImportStar) {
    Ref star = Ref::steal(nestfacts::GetInfoBytes(AsRecord(info), Star()));
    if (!star) return nullptr;
    if (star.get() != Py_None && !Succeeded(AddImportStarInfoToExtraList(self, info))) return nullptr;
  }
  auto* key = KeyOf(info);
  if (!key) return nullptr;
  // Only a module scope, whose name is empty, can stand for a package.
  if (kit::IsEmptyStr(key->for_scope)) return AddImplicitPackageInfoToExtraList(self, AsRecord(info)->loc, info);
  Py_RETURN_NONE;
}

PyObject* FetchBuiltins(Self* self) {
  PyObject* memo = engine::LocCache(self->fEngine);
  if (!memo) return nullptr;
  Ref loc = Ref::steal(memo::GetBuiltinLoc(memo));
  if (!loc) return nullptr;
  // No known builtins location gives a None record, not an error.
  if (loc.get() == Py_None) Py_RETURN_NONE;
  // Goes straight to the engine, so star imports of the builtins module are not followed and the
  // module is not marked as seen.
  return engine::GetNestFacts(self->fEngine, loc.get(), *gNamefacts.api.kModuleScopeName, self->fCtx);
}

// The key under which a record keeps its star imports, made once and returned borrowed; the extras
// code uses it too.
PyObject* Star() {
  static PyObject* star = PyUnicode_InternFromString("*");
  return star;
}

}  // namespace nestwalk

namespace {

using namespace nestwalk;
using VT = NestFactsIterVTable;

// Filled by MakeNestFactsIter. It is static because the iterators call through it for as long as
// they exist.
NestFactsIterVTable gVTable{};

using Policy = kit::ByClass<&gNestFactsIterType>;
struct IsDefScopeOp : kit::Op<"_IsDefScope", &VT::IsDefScope, IsDefScope, "scope_info"> {
  // Must match the value IsDefScope returns on failure, or a failed call would pass for a truth
  // result.
  static constexpr int kError = -2;
  using conversions = kit::TruthConversions;
};
using Ops = kit::Operations<
    Policy, kit::Op<"Done", &VT::Done, Done>,
    kit::Op<"_Init", &VT::Init, Init, "loc", "scope", "engine", "ctx", "include_builtins", "attrib_resolution",
            "leaf_only", "skip_import_star", "fallback_leaf_loc">,
    kit::Op<"_InitNonBlank", &VT::InitNonBlank, InitNonBlank>,
    kit::Op<"_AddInstanceScopesToExtraList", &VT::AddInstanceScopesToExtraList, AddInstanceScopesToExtraList, "loc",
            "leaf_scope", "fallback_leaf_loc">,
    kit::Op<"_InitForClassAttribResolution", &VT::InitForClassAttribResolution, InitForClassAttribResolution,
            "maybe_leaf_info">,
    kit::Op<"GetNext", &VT::GetNext, GetNext>, IsDefScopeOp,
    kit::Op<"_GetNextScope", &VT::GetNextScope, GetNextScope, "scope", "scope_info">,
    kit::Op<"_AddNonInstanceScopeBasesToExtraList", &VT::AddNonInstanceScopeBasesToExtraList,
            AddNonInstanceScopeBasesToExtraList, "is_def">,
    kit::Op<"_FetchScope", &VT::FetchScope, FetchScope, "loc", "scope", "add_extra">,
    kit::Op<"_FetchNonGlobalNoIndexScope", &VT::FetchNonGlobalNoIndexScope, FetchNonGlobalNoIndexScope, "loc", "scope",
            "add_extra">,
    kit::Op<"_AddToPendingList", &VT::AddToPendingList, AddToPendingList, "info", "add_extra">,
    kit::Op<"_AddExtraToPendingList", &VT::AddExtraToPendingList, AddExtraToPendingList, "info">,
    kit::Op<"_FetchBuiltins", &VT::FetchBuiltins, FetchBuiltins>,
    kit::Op<"_AddImportStarInfoToExtraList", &VT::AddImportStarInfoToExtraList, AddImportStarInfoToExtraList, "info">,
    kit::Op<"_GetNestFactsForImportStar", &VT::GetNestFactsForImportStar, GetNestFactsForImportStar, "imp_loc", "info">,
    kit::Op<"_AddImplicitPackageInfoToExtraList", &VT::AddImplicitPackageInfoToExtraList,
            AddImplicitPackageInfoToExtraList, "init_loc", "init_info">>;

// Fields that hold object references are marked as visited too; the bool fields hold none and are
// just read-only.
constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
constexpr unsigned kFlag = kit::kReadOnly;
using FieldsT = kit::Fields<
    Self, kit::Field<"_fEngine", &Self::fEngine, kRead>, kit::Field<"_fCtx", &Self::fCtx, kRead>,
    kit::Field<"fLeafLoc", &Self::fLeafLoc, kRead>, kit::Field<"fLeafScope", &Self::fLeafScope, kRead>,
    kit::Field<"fLeafIsInstance", &Self::fLeafIsInstance, kFlag>,
    kit::Field<"fLeafIsClass", &Self::fLeafIsClass, kFlag>, kit::Field<"fLeafIsDefLine", &Self::fLeafIsDefLine, kFlag>,
    kit::Field<"fFallbackLeafLoc", &Self::fFallbackLeafLoc, kRead>,
    kit::Field<"_fIncludeBuiltins", &Self::fIncludeBuiltins, kFlag>,
    kit::Field<"_fNextScope", &Self::fNextScope, kRead>,
    kit::Field<"_fInfoForNextScope", &Self::fInfoForNextScope, kRead>,
    kit::Field<"_fPendingNextInfoList", &Self::fPendingNextInfoList, kRead>,
    kit::Field<"_fAttribResolution", &Self::fAttribResolution, kFlag>,
    kit::Field<"_fRemainingClassScopeList", &Self::fRemainingClassScopeList, kRead>,
    kit::Field<"_fLeafOnly", &Self::fLeafOnly, kFlag>, kit::Field<"_fSkipImportStar", &Self::fSkipImportStar, kFlag>,
    kit::Field<"_fLexicalDefSeen", &Self::fLexicalDefSeen, kFlag>, kit::Field<"_fPairsSeen", &Self::fPairsSeen, kRead>,
    kit::Field<"_fStarNamesSeen", &Self::fStarNamesSeen, kRead>,
    kit::Field<"fCurrNestFacts", &Self::fCurrNestFacts, kRead>,
    kit::Field<"fCurrIncludeNames", &Self::fCurrIncludeNames, kFlag>,
    kit::Field<"fCurrIncludeTypeParams", &Self::fCurrIncludeTypeParams, kFlag>,
    kit::Field<"fCurrIsDefLineScope", &Self::fCurrIsDefLineScope, kFlag>>;
using Cls = kit::Class<Self, FieldsT>;

// Any positional arguments; keywords are refused first.
int RefuseInit(PyObject*, PyObject*, PyObject* kwds) {
  if (kwds && PyDict_GET_SIZE(kwds) != 0) {
    PyErr_SetString(PyExc_TypeError, "CNestFactsIter() takes no keyword arguments");
    return -1;
  }
  // Python code cannot construct the class. The factory makes its objects with Cls::New and sets
  // them up through the table's Init.
  PyErr_SetString(PyExc_NotImplementedError, "Use _NestFactsIter() function");
  return -1;
}

PyMethodDef kExtra[] = {NextDef<Self>()};

}  // namespace

bool MakeNestFactsIter(PyObject* m) {
  // The table is filled before the class is made with it, and the type pointer is published last,
  // so a failed setup leaves the pointer null.
  Ops::Fill(gVTable);
  if (!Cls::Make(m, {.name = "duderuro.reasonloops.CNestFactsIter",
                     .methods = Ops::Methods({kExtra[0]}),
                     .init = RefuseInit,
                     .vtable = &gVTable,
                     .slots = kIterSlots<Self>}))
    return false;
  gNestFactsIterType = Cls::type;
  return true;
}

NestFactsIterObject* NestFactsIter(PyObject* loc, PyObject* scope, PyObject* engine, PyObject* ctx,
                                   bool include_builtins, bool attrib_resolution, bool leaf_only, bool skip_import_star,
                                   PyObject* fallback_leaf_loc) {
  kit::Ref o = kit::Ref::steal(gNestFactsPool.Take());
  if (!o) {
    // A null from the pool means either that it is empty or that it failed; the exception tells
    // which. If it is empty, a new object is made.
    if (PyErr_Occurred()) return nullptr;
    o = kit::Ref::steal(Cls::New(gNestFactsIterType, nullptr, nullptr));
    if (!o) return nullptr;
  }
  auto* it = reinterpret_cast<Self*>(o.get());
  // Pooled and new objects take the same path from here. If Init fails, the Ref drops the object
  // instead of giving it to the pool.
  if (!Succeeded(it->vtab->Init(it, loc, scope, engine, ctx, include_builtins, attrib_resolution, leaf_only,
                                skip_import_star, fallback_leaf_loc)))
    return nullptr;
  // The caller owns the returned reference and may call Done when finished, to clear the iterator
  // and give it to the pool.
  return reinterpret_cast<Self*>(o.release());
}

}  // namespace reasonloops
