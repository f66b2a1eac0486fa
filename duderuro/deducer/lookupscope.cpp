// The question put to one scope record: does it define a name, and in
// which file; and the is-defined support's question with its five flags.
#include "duderuro/deducer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

// Refers to the table that module set-up fills, so it is usable only once the bindings are done.
const namefacts::Api& NF() { return gNamefacts.api; }

PyObject* Triple(PyObject* a, PyObject* b, PyObject* c) { return PyTuple_Pack(3, a, b, c); }

// The support field is type-checked before the call goes through it. Callers own the result: the
// location that matched, or None.
PyObject* AskSupport(Self* self, PyObject* name, PyObject* ibytes, PyObject* info,
                     const reasondefs::tIsDefinedFlags& flags, PyObject* ctx) {
  if (!FieldOf(self->_fIsDefinedSupport, gReasondefs.isDefinedSupport.type, "CIsDefinedSupport", "_IsDefinedInBytes"))
    return nullptr;
  return reasondefs::Imports::IsDefinedInBytes(self->_fIsDefinedSupport, name, ibytes, info, flags, ctx);
}

}  // namespace

// Returns (name in the record's own file, name in the secondary file, info bytes), with at most
// one name set. `flags` is the caller's and its local_only may be overwritten here. Null means an
// error is set.
PyObject* LookupInSingleScope(Self* self, PyObject* name, PyObject* info, PyObject* secondary, bool inst,
                              reasondefs::tIsDefinedFlags* flags, PyObject* ctx) {
  if (!kit::ExpectType(name, gNamefacts.fullyScopedName.type, "CFullyScopedName")) return nullptr;
  if (!kit::ExpectType(info, gNestfacts.nestFacts.type, "CNestFacts")) return nullptr;
  auto* term = reinterpret_cast<Term*>(name);
  auto* rec = reinterpret_cast<nestfacts::NestFactsObject*>(info);
  if (!kit::ExpectType(term->name, &PyUnicode_Type, "str")) return nullptr;
  // A negative answer is an error already set; zero fails the check, so a multi-part name never
  // gets past this point.
  const int single = Table(self)->IsSingleNameToLookup(self, term->name);
  if (single < 0 || !kit::Check(single != 0)) return nullptr;
  Ref symbol = Ref::borrow(term->name);
  const Py_ssize_t len = PyUnicode_GET_LENGTH(symbol.get());
  // Suffixes are cut from `symbol` only. `name` and term->name keep theirs, so the support and a
  // newly built result still see the indexed form.
  if (len > 0 && PyUnicode_READ_CHAR(symbol.get(), len - 1) == '|') {
    Ref line = Ref::steal(PyUnicode_FromString("__LookupInSingleScope called with name w/ index"));
    if (!line || !PrintLine(line.get())) return nullptr;
    Ref parts = Ref::steal(NF().SplitScopeNameFromSuffixes(symbol.get()));
    if (!parts) return nullptr;
    symbol = Ref::steal(PySequence_GetItem(parts.get(), 0));
    if (!symbol) return nullptr;
  }
  // A filtered name yields three Nones, without even the bytes, unlike an unmatched one further
  // down.
  const int filtered = rec->vtab->IsNameFilteredOut(rec, symbol.get());
  if (filtered < 0) return nullptr;
  if (filtered) return Py_NewRef(gTables.noScopeTriple);
  auto* key = reinterpret_cast<nestfacts::NestFactsKeyObject*>(rec->key);
  PyObject* for_loc = key->for_loc;
  // Stays null when `inst` is false and holds None when the instance lookup found nothing; later
  // tests must allow for both.
  Ref inst_ibytes;
  if (inst) {
    inst_ibytes = Ref::steal(nestfacts::GetInfoBytes(rec, symbol.get(), Py_None, true));
    if (!inst_ibytes) return nullptr;
    if (inst_ibytes.get() != Py_None) {
      // local_only has not been set from the record yet, so the caller's value applies here.
      Ref match = Ref::steal(AskSupport(self, name, inst_ibytes.get(), info, *flags, ctx));
      if (!match) return nullptr;
      // Locations are compared by identity. A match elsewhere is not final: the instance bytes are
      // tried again below, joined with the plain ones.
      if (match.get() != Py_None && (match.get() == for_loc || match.get() == secondary))
        return Table(self)->LookupResultsFromInstInfoBytes(self, info, symbol.get(), inst_ibytes.get(), match.get(),
                                                           secondary, ctx);
    }
  }
  Ref ibytes = Ref::steal(nestfacts::GetInfoBytes(rec, symbol.get()));
  if (!ibytes) return nullptr;
  if (inst_ibytes && inst_ibytes.get() != Py_None) {
    ibytes = ibytes.get() == Py_None ? inst_ibytes : Ref::steal(NF().JoinInfoBytes(ibytes.get(), inst_ibytes.get()));
    if (!ibytes) return nullptr;
  }
  Ref match = Ref::borrow(Py_None);
  if (ibytes.get() != Py_None) {
    const bool module_scope = PyUnicode_Check(term->scope_name) && PyUnicode_GET_LENGTH(term->scope_name) == 0;
    // These names skip the support and count as defined in the record's own file. "yield" does so
    // only outside module scope: with scope_name "" it goes to the support, with "f" it does not.
    if (PyUnicode_CompareWithASCIIString(symbol.get(), "return") == 0 || StartsWith(symbol.get(), ":a") ||
        (PyUnicode_CompareWithASCIIString(symbol.get(), "yield") == 0 && !module_scope)) {
      match = Ref::borrow(for_loc);
    } else {
      if (!kit::ExpectType(key->for_scope, &PyUnicode_Type, "str")) return nullptr;
      // A record for a nested scope admits local definitions only: for_scope "" gives false, "f"
      // gives true.
      flags->local_only = PyUnicode_GET_LENGTH(key->for_scope) != 0;
      match = Ref::steal(AskSupport(self, name, ibytes.get(), info, *flags, ctx));
      if (!match) return nullptr;
    }
  }
  // Bytes found without a match are still handed back, so the caller can tell this from a filtered
  // name.
  if (match.get() == Py_None) return Triple(Py_None, Py_None, ibytes.get());
  if (match.get() != for_loc && match.get() != secondary) return Py_NewRef(gTables.noScopeTriple);
  Ref scope = Ref::borrow(rec->for_scope);
  if (rec->specialized_cls_name != Py_None) {
    scope = Ref::steal(NF().SpecializeScopeName(scope.get(), rec->specialized_cls_name));
    if (!scope) return nullptr;
  }
  Ref found;
  // The caller's name object is reused when its location is the same object and its scope text is
  // equal; otherwise a new one is built.
  const int same_scope = term->loc == match.get() ? PyObject_RichCompareBool(term->scope_name, scope.get(), Py_EQ) : 0;
  if (same_scope < 0) return nullptr;
  if (same_scope) {
    found = Ref::borrow(name);
  } else {
    found =
        Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(match.get(), scope.get(), term->name, nullptr)));
    if (!found) return nullptr;
  }
  // Tested before the primary case, so if both locations are one object the name lands in the
  // second place.
  if (secondary && secondary != Py_None && match.get() == secondary) return Triple(Py_None, found.get(), ibytes.get());
  return Triple(found.get(), Py_None, ibytes.get());
}

// The braces fill the struct by position, so these five bools must stay in its field order. The
// flags are a local copy.
PyObject* IsDefinedInBytes(Self* self, PyObject* fully_scoped, PyObject* compound_ibytes, PyObject* info,
                           bool include_used, bool local_only, bool pyi_only, bool include_names,
                           bool include_type_params, PyObject* ctx) {
  const reasondefs::tIsDefinedFlags flags{include_used, local_only, pyi_only, include_names, include_type_params};
  return AskSupport(self, fully_scoped, compound_ibytes, info, flags, ctx);
}

}  // namespace deducer::engine
