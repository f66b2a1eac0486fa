// The question put to one scope record: does it define a name, and in
// which file; the answer for an instance attribute of a class record; the
// def test of a scope; and the is-defined support's question with its five
// flags.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

// PyTuple_Pack takes its own references, so callers may pass borrowed objects and keep what they
// own. In the answers below the first place holds a find in the main file, the second a find in
// the secondary file, and the third the entry bytes.
PyObject* Triple(PyObject* a, PyObject* b, PyObject* c) { return PyTuple_Pack(3, a, b, c); }

PyObject* AskSupport(Self* self, PyObject* name, PyObject* ibytes, PyObject* info,
                     const reasondefs::tIsDefinedFlags& flags, PyObject* ctx) {
  // The field's type is checked before the call through its table, and a mismatch ends as null
  // with no call made.
  if (!FieldOf(self->_fIsDefinedSupport, gReasondefs.isDefinedSupport.type, "CIsDefinedSupport", "_IsDefinedInBytes"))
    return nullptr;
  return reasondefs::Imports::IsDefinedInBytes(self->_fIsDefinedSupport, name, ibytes, info, flags, ctx);
}

}  // namespace

// Asks the record's instance entry first, when wanted, then its plain entry joined with the
// instance one. A find is placed in the triple by the file it matched. A filtered name or a match
// in some third file gives the shared noScopeTriple, while a name with no match gives two Nones
// and the bytes that were read.
PyObject* LookupInSingleScope(Self* self, PyObject* name, PyObject* info, PyObject* secondary, bool inst,
                              reasondefs::tIsDefinedFlags* flags, PyObject* ctx) {
  if (!kit::ExpectType(name, gNamefacts.fullyScopedName.type, "CFullyScopedName")) return nullptr;
  if (!kit::ExpectType(info, gNestfacts.nestFacts.type, "CNestFacts")) return nullptr;
  auto* term = reinterpret_cast<Term*>(name);
  auto* rec = reinterpret_cast<nestfacts::NestFactsObject*>(info);
  if (!kit::ExpectType(term->name, &PyUnicode_Type, "str")) return nullptr;
  const int single = Table(self)->IsSingleNameToLookup(self, term->name);
  if (single < 0 || !kit::Check(single != 0)) return nullptr;
  // Held as a counted reference because the branch below may replace it with a stripped name;
  // term->name itself keeps its suffix and is what the result term is built from.
  Ref symbol = Ref::borrow(term->name);
  const Py_ssize_t len = PyUnicode_GET_LENGTH(symbol.get());
  if (len > 0 && PyUnicode_READ_CHAR(symbol.get(), len - 1) == '|') {
    Ref line = Ref::steal(PyUnicode_FromString("__LookupInSingleScope called with name w/ index"));
    if (!line || !PrintLine(line.get())) return nullptr;
    Ref parts = Ref::steal(NF().SplitScopeNameFromSuffixes(symbol.get()));
    if (!parts) return nullptr;
    symbol = Ref::steal(PySequence_GetItem(parts.get(), 0));
    if (!symbol) return nullptr;
  }
  // Asked before the entries are read, so a name that the record filters out ends here.
  const int filtered = nestfacts::Imports::Call<&nestfacts::NestFactsVTable::IsNameFilteredOut>(rec, symbol.get());
  if (filtered < 0) return nullptr;
  if (filtered) return Py_NewRef(gTables.noScopeTriple);
  auto* key = reinterpret_cast<nestfacts::NestFactsKeyObject*>(rec->key);
  PyObject* for_loc = key->for_loc;
  if (!kit::ExpectType(key->for_scope, &PyUnicode_Type, "str")) return nullptr;
  // The empty scope name stands for the module.
  const bool module_record = PyUnicode_GET_LENGTH(key->for_scope) == 0;
  Ref inst_ibytes;
  // A module has no instance: the instance entries of its record are its
  // standard names, which the is-defined support finds as names below.
  if (inst && !module_record) {
    inst_ibytes = Ref::steal(nestfacts::GetInfoBytes(rec, symbol.get(), Py_None, true));
    if (!inst_ibytes) return nullptr;
    if (inst_ibytes.get() != Py_None) {
      Ref match = Ref::steal(AskSupport(self, name, inst_ibytes.get(), info, *flags, ctx));
      if (!match) return nullptr;
      // Files are compared by object identity, not by text, so the support has to hand back the
      // very object held by the record or passed as secondary. On a match the instance answer is
      // returned at once; otherwise its bytes are kept and joined to the plain entry below.
      if (match.get() != Py_None && (match.get() == for_loc || match.get() == secondary))
        return Table(self)->LookupResultsFromInstInfoBytes(self, info, symbol.get(), inst_ibytes.get(), match.get(),
                                                           secondary, ctx);
    }
  }
  Ref ibytes = Ref::steal(nestfacts::GetInfoBytes(rec, symbol.get()));
  if (!ibytes) return nullptr;
  if (inst_ibytes && inst_ibytes.get() != Py_None) {
    // With an instance entry alone, that entry is used as it is; with both, they are joined so
    // that the next question covers the two together. With neither, ibytes stays None and the
    // support is not asked.
    ibytes = ibytes.get() == Py_None ? inst_ibytes : Ref::steal(NF().JoinInfoBytes(ibytes.get(), inst_ibytes.get()));
    if (!ibytes) return nullptr;
  }
  Ref match = Ref::borrow(Py_None);
  if (ibytes.get() != Py_None) {
    const bool module_scope = PyUnicode_Check(term->scope_name) && PyUnicode_GET_LENGTH(term->scope_name) == 0;
    // These names skip the support and count as defined in the record's own file as soon as an
    // entry exists. A "yield" asked for in module scope is the exception and goes through the
    // support.
    if (PyUnicode_CompareWithASCIIString(symbol.get(), "return") == 0 || StartsWith(symbol.get(), ":a") ||
        (PyUnicode_CompareWithASCIIString(symbol.get(), "yield") == 0 && !module_scope)) {
      match = Ref::borrow(for_loc);
    } else {
      // A module's comprehension targets are names of its own questions
      // only, not of its attributes.
      flags->local_only = !module_record || (module_scope && !inst);
      // The flag set just above is written into the caller's own struct, so it keeps that value
      // after this call. It is true for a record that is not a module's, and for a module's record
      // asked in module scope with inst off.
      match = Ref::steal(AskSupport(self, name, ibytes.get(), info, *flags, ctx));
      if (!match) return nullptr;
    }
  }
  // The bytes go back even though nothing matched, so the caller can still see what the record
  // holds; they are None when it has no entry.
  if (match.get() == Py_None) return Triple(Py_None, Py_None, ibytes.get());
  if (match.get() != for_loc && match.get() != secondary) return Py_NewRef(gTables.noScopeTriple);
  Ref scope = Ref::borrow(rec->for_scope);
  // A specialized class record answers under its specialized scope name, so that lookups made with
  // the result keep the type arguments.
  if (rec->specialized_cls_name != Py_None) {
    scope = Ref::steal(NF().SpecializeScopeName(scope.get(), rec->specialized_cls_name));
    if (!scope) return nullptr;
  }
  Ref found;
  // When the question already names this file and scope, the term passed in is reused instead of
  // building an equal one. The scope names are compared only after the file objects prove
  // identical; otherwise 0 leads to a new term.
  const int same_scope = term->loc == match.get() ? PyObject_RichCompareBool(term->scope_name, scope.get(), Py_EQ) : 0;
  if (same_scope < 0) return nullptr;
  if (same_scope) {
    found = Ref::borrow(name);
  } else {
    found =
        Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(match.get(), scope.get(), term->name, nullptr)));
    if (!found) return nullptr;
  }
  // Unlike LookupResultsFromInstInfoBytes, this accepts a null secondary as well as None.
  if (secondary && secondary != Py_None && match.get() == secondary) return Triple(Py_None, found.get(), ibytes.get());
  return Triple(found.get(), Py_None, ibytes.get());
}

// Builds the answer for a name matched as an instance attribute: a term in the instance scope,
// with the instance bytes extended by the type hints that the class body gives the same name. The
// triple has the same layout as in LookupInSingleScope.
PyObject* LookupResultsFromInstInfoBytes(Self* self, PyObject* info, PyObject* name, PyObject* inst_equivs,
                                         PyObject* match_loc, PyObject* secondary, PyObject* ctx) {
  if (!kit::ExpectType(info, gNestfacts.nestFacts.type, false, kit::Match::Subclass)) return nullptr;
  auto* rec = reinterpret_cast<nestfacts::NestFactsObject*>(info);
  const int is_inst = NF().IsInstanceScope(rec->for_scope);
  if (is_inst < 0 || is_inst == -2) return nullptr;
  Ref inst_scope = is_inst ? Ref::borrow(rec->for_scope) : Ref::steal(NF().GetInstanceNameForClass(rec->for_scope));
  if (!inst_scope) return nullptr;
  if (rec->specialized_cls_name != Py_None) {
    Ref parts = Ref::steal(NF().SplitScopeNameFromSuffixes(inst_scope.get()));
    Ref subscripts = parts ? Ref::steal(PySequence_GetItem(parts.get(), 2)) : Ref();
    if (!subscripts) return nullptr;
    // The third part is None when the scope has no subscripts yet. The class arguments are added
    // just in that case, so that a scope already specialized does not get them twice.
    if (subscripts.get() == Py_None) {
      inst_scope = Ref::steal(NF().SpecializeScopeName(inst_scope.get(), rec->specialized_cls_name));
      if (!inst_scope) return nullptr;
    }
  }
  Ref found = Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(match_loc, inst_scope.get(), name, nullptr)));
  if (!found) return nullptr;
  Ref equivs = Ref::borrow(inst_equivs);
  if (!kit::ExpectType(rec->type_equivs, &PyDict_Type, "dict")) return nullptr;
  // The same name is looked up among the record's plain entries, where hints written in the class
  // body are kept. The result is a borrowed reference.
  PyObject* class_ibytes = name == Py_None ? nullptr : PyDict_GetItemWithError(rec->type_equivs, name);
  if (!class_ibytes && PyErr_Occurred()) return nullptr;
  if (class_ibytes && class_ibytes != Py_None) {
    Ref cls_scope = Ref::steal(NF().GetClassForInstanceName(inst_scope.get()));
    Ref sep = cls_scope ? Ref::steal(PyBytes_FromString(";")) : Ref();
    Ref split = sep ? Ref::steal(NF().NonNestedSplit(inst_equivs, sep.get(), nullptr)) : Ref();
    // A set drops parts that occur twice, including a class hint already present among the
    // instance entries. The order of the joined parts is therefore not fixed, and nothing should
    // depend on it.
    Ref parts = split ? Ref::steal(PySet_New(split.get())) : Ref();
    if (!parts) return nullptr;
    auto* key = reinterpret_cast<nestfacts::NestFactsKeyObject*>(rec->key);
    const SingleResolvedIterArgs iter_opt{2, {gTables.typeHintOnly, ctx}};
    Ref hints =
        Ref::steal(Table(self)->SingleResolvedIter(self, class_ibytes, key->for_loc, key->for_scope, &iter_opt));
    if (!hints) return nullptr;
    const bool walked = WalkThenHandBack(hints.get(), [&](PyObject* s) {
      if (!kit::ExpectType(s, gNamefacts.singleResolvedInfo.type, false, kit::Match::Subclass)) return false;
      PyObject* ibytes = reinterpret_cast<Single*>(s)->ibytes;
      if (!kit::ExpectType(ibytes, &PyBytes_Type, "bytes")) return false;
      const std::string_view text(PyBytes_AS_STRING(ibytes), PyBytes_GET_SIZE(ibytes));
      // Returning true goes on to the next hint without adding this one: a ClassVar belongs to the
      // class, not to its instances. The first two bytes are left out of the search, and the size
      // test keeps substr within its range.
      if (text.size() > 2 && text.substr(2).find("ClassVar[") != std::string_view::npos) return true;
      // The hint was written in the class scope but will be read with the instance's entries, so
      // it is prefixed with the class scope for its names to be resolved there.
      Ref scoped = Ref::steal(NF().PrefixWithLocationAndScope(ibytes, Py_None, cls_scope.get()));
      return scoped && PySet_Add(parts.get(), scoped.get()) == 0;
    });
    if (!walked) return nullptr;
    equivs = Ref::steal(PyObject_CallMethodOneArg(sep.get(), kit::Interned<"join">(), parts.get()));
    if (!equivs) return nullptr;
  }
  if (secondary != Py_None && match_loc == secondary) return Triple(Py_None, found.get(), equivs.get());
  return Triple(found.get(), Py_None, equivs.get());
}

// Returns 1 when the scope is a def, 0 when it is not or is unknown, and -1 with an error. The
// scope's own record decides if it has a kind; if not, the parent's entry for the leaf name is
// searched for a def that creates exactly this scope.
int GetIsDef(Self* self, PyObject* loc, PyObject* name, PyObject* ctx) {
  if (!kit::ExpectType(name, &PyUnicode_Type, "str")) return -1;
  // The empty name is the module, which is no def.
  if (PyUnicode_GET_LENGTH(name) == 0) return 0;
  Ref hold;
  ctx = ContextOrNew(self, ctx, hold);
  if (!ctx) return -1;
  const GetNestFactsArgs primary{2, {ctx, true}};
  Ref info = Ref::steal(Table(self)->GetNestFacts(self, loc, name, &primary));
  if (!info) return -1;
  if (info.get() == Py_None) return 0;
  if (!kit::ExpectType(info.get(), gNestfacts.nestFacts.type, false, kit::Match::Subclass)) return -1;
  const signed char kind = reinterpret_cast<nestfacts::NestFactsObject*>(info.get())->scope_kind;
  // A non-zero kind settles the question without reading the parent.
  if (kind != 0) return kind == 'd' || kind == 'm' || kind == 'U';
  Ref halves = Ref::steal(NF().ParentAndLeafScopeNames(name));
  Ref split[2];
  if (!halves || !kit::Unpack(halves.get(), split)) return -1;
  const GetNestFactsArgs plain{1, {ctx, false}};
  Ref pinfo = Ref::steal(Table(self)->GetNestFacts(self, loc, split[0].get(), &plain));
  if (!pinfo) return -1;
  if (pinfo.get() == Py_None) return 0;
  if (!kit::ExpectType(pinfo.get(), gNestfacts.nestFacts.type, false, kit::Match::Subclass)) return -1;
  // Entries are looked up under the bare name, so suffixes on the leaf are removed first; the full
  // name is still needed for the comparison below.
  Ref leaf_parts = Ref::steal(NF().SplitScopeNameFromSuffixes(split[1].get()));
  Ref leaf = leaf_parts ? Ref::steal(PySequence_GetItem(leaf_parts.get(), 0)) : Ref();
  if (!leaf) return -1;
  PyObject* equivs = reinterpret_cast<nestfacts::NestFactsObject*>(pinfo.get())->type_equivs;
  if (!kit::ExpectType(equivs, &PyDict_Type, "dict")) return -1;
  PyObject* ibytes = PyDict_GetItemWithError(equivs, leaf.get());
  // PyDict_GetItemWithError returns null both for a missing key and for a failure, and only the
  // pending exception tells them apart.
  if (!ibytes) return PyErr_Occurred() ? -1 : 0;
  if (ibytes == Py_None) return 0;
  const SingleResolvedIterArgs iter_opt{2, {gTables.defInfoOnly, ctx}};
  Ref defs = Ref::steal(Table(self)->SingleResolvedIter(self, ibytes, loc, split[0].get(), &iter_opt));
  if (!defs) return -1;
  bool is_def = false;
  const bool walked = kit::ForEach(defs.get(), [&](PyObject* s) {
    Ref def = kit::CallMethod<"IsDef">(s);
    const int truth = def ? PyObject_IsTrue(def.get()) : -1;
    // Zero moves on to the next entry; -1 returns false, which stops the walk with the error set.
    if (truth <= 0) return truth == 0;
    Ref unpacked =
        Ref::steal(reinterpret_cast<PyObject*>(NF().UnpackDefInfoStr(reinterpret_cast<Single*>(s)->ibytes, nullptr)));
    if (!unpacked) return false;
    // One leaf name can have several defs in the parent, so being a def is not enough: its scope
    // name must equal the full name asked for.
    const int same =
        PyObject_RichCompareBool(reinterpret_cast<namefacts::DefInfoObject*>(unpacked.get())->scope_name, name, Py_EQ);
    if (same < 0) return false;
    is_def = same == 1;
    // Returning false on a match ends the walk early, since one is enough.
    return !is_def;
  });
  // A stopped walk means either a match or an error, and is_def tells which.
  if (!walked && !is_def) return -1;
  return is_def;
}

PyObject* IsDefinedInBytes(Self* self, PyObject* fully_scoped, PyObject* compound_ibytes, PyObject* info,
                           bool include_used, bool local_only, bool pyi_only, bool include_names,
                           bool include_type_params, PyObject* ctx) {
  // The flags are filled by position, so this order must stay that of the fields in
  // tIsDefinedFlags; as all five are bools, a swap would compile without complaint.
  const reasondefs::tIsDefinedFlags flags{include_used, local_only, pyi_only, include_names, include_type_params};
  return AskSupport(self, fully_scoped, compound_ibytes, info, flags, ctx);
}

}  // namespace deducer::engine
