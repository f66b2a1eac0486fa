// The lookup of a single-part name: the fixed answers ("print" by version,
// "None", the module itself), then the walk over the scope records from
// the leaf outward, asking each record whether it defines the name.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

// Looks up a single-part name and gives a list of (definition, scope key, info bytes) entries.
// LookupSinglePartName settles the fixed answers first, then picks the location to walk from and
// the name to ask for, and hands both to Walk. Walk fills a WalkResult: the first definition met,
// a fallback candidate from the secondary location, and the info bytes of records that only
// mention the name. The caller then chooses between definition and candidate, joins the bytes and
// builds the entry. Walk isolates the shared inference context while it runs, so its set-up and
// clean-up steps must stay paired.
const namefacts::Api& NF() { return gNamefacts.api; }

// A list of the one entry (found, key, info bytes); takes the references.
PyObject* OneEntry(PyObject* found, PyObject* key, PyObject* ibytes) {
  // All three references are taken before any is tested, so a caller can nest calls that may fail:
  // if one argument is null, the other two are still released and the pending error is passed on.
  Ref f = Ref::steal(found), k = Ref::steal(key), b = Ref::steal(ibytes);
  if (!f || !k || !b) return nullptr;
  Ref entry = Ref::steal(PyTuple_Pack(3, f.get(), k.get(), b.get()));
  if (!entry) return nullptr;
  PyObject* list = PyList_New(1);
  // The list slot takes over the tuple's reference; if the list could not be made, `entry` still
  // owns the tuple and frees it.
  if (list) PyList_SET_ITEM(list, 0, entry.release());
  return list;
}

PyObject* ModuleKey(PyObject* loc) {
  return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gNestfacts.key.type), loc, *NF().kModuleScopeName,
                                      Py_None, Py_None, Py_None, nullptr);
}

// The info bytes of "None": the set of one entry and the None instance.
PyObject* NoneInfoBytes() {
  Ref literal = Ref::steal(NF().BuildLiteralInfo(gNamefacts.BuiltinTypeNames()->kNoneInstance, Py_None));
  if (!literal) return nullptr;
  if (!kit::ExpectType(literal.get(), &PyBytes_Type, "bytes")) return nullptr;
  PyObject* set_prefix = *NF().kSetPrefix;
  if (!kit::ExpectType(set_prefix, &PyBytes_Type, "bytes")) return nullptr;
  return PyBytes_FromFormat("%s0;%s", PyBytes_AS_STRING(set_prefix), PyBytes_AS_STRING(literal.get()));
}

bool Equals(PyObject* text, const char* what) { return PyUnicode_CompareWithASCIIString(text, what) == 0; }

// ";".join of the info bytes of the (key, info bytes) pairs.
PyObject* JoinPossible(PyObject* possible) {
  Ref parts = Ref::steal(PyList_New(0));
  if (!parts) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(possible);
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Keeps the order of the pairs and drops their keys: (K1, "a"), (K2, "b") become "a;b".
    PyObject* ibytes = PyTuple_GET_ITEM(PyList_GET_ITEM(possible, i), 1);
    if (!kit::ExpectType(ibytes, &PyBytes_Type, "bytes") || PyList_Append(parts.get(), ibytes) < 0) return nullptr;
  }
  Ref sep = Ref::steal(PyBytes_FromString(";"));
  if (!sep) return nullptr;
  return kit::CallMethod<"join">(sep.get(), parts.get()).release();
}

// The walk's outcome: the definition found (or the candidate taken from the
// secondary location) and the infos of records that only mention the name.
struct WalkResult {
  // `found` is null when no record was asked and None when the last one asked had no definition.
  // `found` and `equivs` are overwritten together at each record, while `key` is set only where
  // the walk stops early. `candidate` is a (definition, key, info bytes) tuple, and `possible`
  // stays null until a first mention.
  Ref found, key, equivs, candidate, possible;
};

// Walks the records; the iterator is handed back and the isolation ended
// however the walk ends.
bool Walk(Self* self, Ctx* ctx, PyObject* fully_scoped, PyObject* lookup, PyObject* primary, PyObject* secondary,
          bool for_attrib, bool pyi_only, WalkResult& out) {
  auto* t = reinterpret_cast<Term*>(fully_scoped);
  PyObject* lookup_name = reinterpret_cast<Term*>(lookup)->name;
  // Python's star import leaves out underscore names unless `__all__` lists them. The test uses
  // the name without its leading dot, so "._x" counts as "_x".
  const bool skip_import_star = StartsWith(lookup_name, "_");
  // These are keywords, not variables an outer scope could supply, so the first record asked ends
  // the walk even when it answers None.
  const bool answered_at_once = Equals(lookup_name, "return") || Equals(lookup_name, "yield");
  Ref reason = kit::Attr<"kMissingImportStar">(reinterpret_cast<PyObject*>(ctx));
  if (!reason) return false;
  // Must be read before the isolation starts, to show the state the caller left.
  const bool was_incomplete = ctx->fIncomplete;
  // From here on no path may return directly: errors set `ok` to false and fall through to the
  // clean-up below.
  if (reasonframe::Imports::Call<&reasonframe::InferContextVTable::StartIsolating>(ctx, reason.get()) < 0) return false;
  reasondefs::tIsDefinedFlags flags{false, false, pyi_only, false, false};
  // Location and scope come from the full term, while the name asked of each record comes from
  // `lookup`; the two names differ for a dotted name.
  Ref walk = Ref::steal(reinterpret_cast<PyObject*>(gReasonloops.api.NestFactsIter(
      t->loc, t->scope_name, reinterpret_cast<PyObject*>(self), reinterpret_cast<PyObject*>(ctx), !for_attrib,
      for_attrib, false, skip_import_star, secondary ? secondary : Py_None)));
  bool ok = static_cast<bool>(walk);
  auto* it = reinterpret_cast<reasonloops::NestFactsIterObject*>(walk.get());
  while (ok) {
    // Null means an error here; the end of the walk is a sentinel object compared by identity, and
    // None is a step without a record. The fCurr fields read below describe the record just given,
    // so this call has to come first.
    Ref info = Ref::steal(reasonloops::Imports::Call<&reasonloops::NestFactsIterVTable::GetNext>(it));
    if (!info) {
      ok = false;
      break;
    }
    flags.include_names = it->fCurrIncludeNames;
    flags.include_type_params = it->fCurrIncludeTypeParams;
    const bool exhausted = info.get() == *gReasonloops.api.kExhaustedIterValue;
    if (!exhausted && info.get() != Py_None) {
      if (!kit::ExpectType(info.get(), gNestfacts.nestFacts.type, "CNestFacts")) {
        ok = false;
        break;
      }
      PyObject* key = reinterpret_cast<nestfacts::NestFactsObject*>(info.get())->key;
      PyObject* for_loc = reinterpret_cast<nestfacts::NestFactsKeyObject*>(key)->for_loc;
      // Only records of the primary location may fall back on the secondary one; records from
      // other locations are asked without a fallback.
      PyObject* fallback = secondary && for_loc == primary ? secondary : Py_None;
      Ref triple = Ref::steal(Table(self)->LookupInSingleScope(self, lookup, info.get(), fallback, for_attrib, &flags,
                                                               reinterpret_cast<PyObject*>(ctx)));
      if (!triple || !kit::ExpectType(triple.get(), &PyTuple_Type, "tuple")) {
        ok = false;
        break;
      }
      if (PyTuple_GET_SIZE(triple.get()) != 3) {
        PyErr_SetString(PyExc_ValueError, "a scope lookup gives three values");
        ok = false;
        break;
      }
      PyObject* a = PyTuple_GET_ITEM(triple.get(), 0);
      PyObject* b = PyTuple_GET_ITEM(triple.get(), 1);
      PyObject* c = PyTuple_GET_ITEM(triple.get(), 2);
      // The triple dies with this step, so the outcome holds references of its own.
      out.found = Ref::borrow(a);
      out.equivs = Ref::borrow(c);
      // The nearest definition wins. Stopping here also keeps this record's info bytes out of
      // `possible`, as they are already in `equivs`.
      if (a != Py_None || answered_at_once) {
        out.key = Ref::borrow(key);
        break;
      }
      // Only the first candidate is kept, and the walk goes on: a real definition in a record
      // further out still beats it.
      if (!out.candidate && b != Py_None) {
        out.candidate = Ref::steal(PyTuple_Pack(3, b, key, c));
        if (!out.candidate) {
          ok = false;
          break;
        }
      }
      // A record whose names the leaf cannot see (a class body met after a
      // def, the def owning a def-line scope) mentions nothing for it.
      if (c != Py_None && !(PyBytes_Check(c) && PyBytes_GET_SIZE(c) == 0) && it->fCurrIncludeNames &&
          !it->fCurrIsDefLineScope) {
        if (!out.possible) out.possible = Ref::steal(PyList_New(0));
        Ref pair = Ref::steal(PyTuple_Pack(2, key, c));
        if (!out.possible || !pair || PyList_Append(out.possible.get(), pair.get()) < 0) {
          ok = false;
          break;
        }
      }
    }
    if (exhausted) break;
  }
  // A definition with info bytes is a sufficient answer, so a star import that was missing on the
  // way to it need not leave the context incomplete.
  if (ok && ctx->fIncomplete && out.found && out.found.get() != Py_None && out.equivs &&
      PyBytes_Check(out.equivs.get()) && PyBytes_GET_SIZE(out.equivs.get()) > 0) {
    // Only a missing star import marked during this walk is cleared; a mark
    // the context carried before stays.
    const int same = PyObject_RichCompareBool(ctx->fReasonIncomplete, reason.get(), Py_EQ);
    if (same < 0) ok = false;
    if (same > 0 && !was_incomplete &&
        reasonframe::Imports::Call<&reasonframe::InferContextVTable::ClearIncomplete>(ctx) < 0)
      ok = false;
  }
  // Clean-up keeps a pending error while it runs.
  PyObject *type, *value, *trace;
  // Fetching also clears the error indicator, so the calls below don't run with an exception set.
  PyErr_Fetch(&type, &value, &trace);
  bool clean = true;
  if (walk) {
    Ref done = Ref::steal(reasonloops::Imports::Call<&reasonloops::NestFactsIterVTable::Done>(it));
    clean = static_cast<bool>(done);
  }
  if (clean && reasonframe::Imports::Call<&reasonframe::InferContextVTable::EndIsolating>(ctx, reason.get(), 1) < 0)
    clean = false;
  // The walk's own error outranks one raised by the clean-up, which is dropped. Without an earlier
  // error, the clean-up's error stays set and the result is false.
  if (type) {
    if (!clean) PyErr_Clear();
    PyErr_Restore(type, value, trace);
  }
  return ok && clean;
}

}  // namespace

// Gives a new list, or null with an error set. Options left out default to no context, None
// entries allowed, the dummy check on and stub-only off.
PyObject* LookupSinglePartName(Self* self, PyObject* fully_scoped, const LookupArgs* opt) {
  if (fully_scoped == Py_None) {
    kit::NoneHasNo("name");
    return nullptr;
  }
  if (!kit::ExpectType(fully_scoped, gNamefacts.fullyScopedName.type, "CFullyScopedName")) return nullptr;
  PyObject* ctx_arg = kit::OptionalOr<0>(opt, Py_None);
  const bool non_none_only = kit::OptionalOr<1>(opt, false);
  const bool check_dummy = kit::OptionalOr<2>(opt, true);
  const bool pyi_file_only = kit::OptionalOr<3>(opt, false);
  auto* t = reinterpret_cast<Term*>(fully_scoped);
  PyObject* name = t->name;
  if (!kit::ExpectType(name, &PyUnicode_Type, "str")) return nullptr;
  auto* memo = LocCache(self, "GetPythonMajorVersion");
  if (!memo) return nullptr;
  if (Equals(name, "print")) {
    // A negative version alone is no failure; only a pending exception makes it one.
    const long long major = sitememo::VTableOf(memo)->GetPythonMajorVersion(memo);
    if (major < 0 && PyErr_Occurred()) return nullptr;
    // In Python 2 `print` is a statement, so major version 2 ends here while 3 goes on to the
    // ordinary walk.
    if (major < 3) return NotFoundOrEmpty(non_none_only);
  }
  if (Equals(name, "None")) {
    Ref builtins = Ref::steal(BuiltinLoc(self));
    if (!builtins) return nullptr;
    return OneEntry(
        reinterpret_cast<PyObject*>(NF().FullyScopedName(builtins.get(), *NF().kModuleScopeName, name, nullptr)),
        ModuleKey(builtins.get()), NoneInfoBytes());
  }
  if (!kit::ExpectType(t->scope_name, &PyUnicode_Type, "str")) return nullptr;
  // An empty scope and an empty name together denote the module at this location, so the term
  // itself is the definition.
  if (PyUnicode_GET_LENGTH(t->scope_name) == 0 && PyUnicode_GET_LENGTH(name) == 0)
    return OneEntry(Py_NewRef(fully_scoped), ModuleKey(t->loc), Py_NewRef(*NF().kModulePrefix));
  const int single = Table(self)->IsSingleNameToLookup(self, name);
  if (single < 0) return nullptr;
  if (!single) return NotFoundOrEmpty(non_none_only);

  Ref term = Ref::borrow(fully_scoped);
  Ref primary = Ref::steal(sitememo::VTableOf(memo)->GetPrimaryLocation(memo, t->loc));
  if (!primary) return nullptr;
  PyObject* secondary = nullptr;
  // When the term's location is not the primary one, the walk starts from the primary and the
  // given location becomes the secondary, the source of candidates. A stub-only lookup keeps its
  // own location and has no secondary.
  if (!pyi_file_only && primary.get() != t->loc) {
    secondary = t->loc;
    term = Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(primary.get(), t->scope_name, name, nullptr)));
    if (!term) return nullptr;
  }
  Ref lookup = term;
  // A leading dot marks an attribute: for ".size" the walk still runs on the dotted term, but each
  // record is asked for "size".
  const bool dotted = StartsWith(name, ".");
  if (dotted) {
    Ref rest = Ref::steal(PyUnicode_Substring(name, 1, PyUnicode_GET_LENGTH(name)));
    if (!rest) return nullptr;
    lookup = Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(t->loc, t->scope_name, rest.get(), nullptr)));
    if (!lookup) return nullptr;
  }
  const int inst_scope = NF().IsInstanceScope(t->scope_name);
  if (inst_scope < 0) return nullptr;
  const bool for_attrib = inst_scope || dotted;
  // Required only now, so the fixed answers above work without a context.
  Ctx* ctx = RequireContext(ctx_arg, "StartIsolating");
  if (!ctx) return nullptr;

  WalkResult w;
  if (!Walk(self, ctx, term.get(), lookup.get(), primary.get(), secondary, for_attrib, pyi_file_only, w))
    return nullptr;
  if ((!w.found || w.found.get() == Py_None) && w.candidate) {
    w.found = Ref::borrow(PyTuple_GET_ITEM(w.candidate.get(), 0));
    w.key = Ref::borrow(PyTuple_GET_ITEM(w.candidate.get(), 1));
    w.equivs = Ref::borrow(PyTuple_GET_ITEM(w.candidate.get(), 2));
    if (w.possible) {
      const Py_ssize_t n = PyList_GET_SIZE(w.possible.get());
      // The candidate's record may have been filed as a mention too, and its bytes would then be
      // joined in twice. With candidate bytes "x" and mentions (K1, "x"), (K2, "y"), where K1 is
      // the candidate's key, the K1 pair goes and the result is "x;y". The loop must stop after
      // deleting, since `n` no longer fits the list.
      for (Py_ssize_t i = 0; i < n; ++i) {
        const int same =
            PyObject_RichCompareBool(PyTuple_GET_ITEM(PyList_GET_ITEM(w.possible.get(), i), 0), w.key.get(), Py_EQ);
        if (same < 0) return nullptr;
        if (same) {
          if (PySequence_DelItem(w.possible.get(), i) < 0) return nullptr;
          break;
        }
      }
    }
  }
  // Covers a walk that asked no record as well as one whose last answer was None; the joins below
  // need real bytes.
  if (!w.equivs || w.equivs.get() == Py_None) w.equivs = Ref::steal(PyBytes_FromString(""));
  if (!w.equivs || !kit::ExpectType(w.equivs.get(), &PyBytes_Type, "bytes")) return nullptr;
  if (w.possible && PyList_GET_SIZE(w.possible.get()) > 0) {
    Ref extra = Ref::steal(JoinPossible(w.possible.get()));
    if (!extra) return nullptr;
    if (PyBytes_GET_SIZE(w.equivs.get()) > 0) {
      PyObject* joined = PyBytes_FromFormat("%s;%s", PyBytes_AS_STRING(w.equivs.get()), PyBytes_AS_STRING(extra.get()));
      w.equivs = Ref::steal(joined);
    } else {
      // With no bytes of its own the entry takes the mentions alone, which avoids a leading ";".
      w.equivs = extra;
    }
    if (!w.equivs) return nullptr;
  }
  const bool found = w.found && w.found.get() != Py_None;
  if (found && check_dummy) {
    const int dummy = hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::IsTypingPyiDummyVariable>(
        self->_fTypingSupportImpl, w.found.get(), w.equivs.get(), ctx_arg);
    if (dummy < 0) return nullptr;
    if (dummy) {
      Ref typing = Ref::steal(TypingLoc(self));
      if (!typing) return nullptr;
      Ref again = Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedName(
          typing.get(), *NF().kModuleScopeName, reinterpret_cast<Term*>(term.get())->name, nullptr)));
      if (!again) return nullptr;
      // The third value turns the dummy check off, so the lookup in the typing module is not
      // redirected once more.
      const LookupArgs args{3, {ctx_arg, non_none_only, false, false}};
      return Table(self)->LookupName(self, again.get(), &args);
    }
  }
  // Nothing was defined: the caller gets either an empty list, which drops the mentions, or one
  // entry with None as its definition that still carries their info bytes.
  if (!found && non_none_only) return PyList_New(0);
  return OneEntry(Py_NewRef(found ? w.found.get() : Py_None), Py_NewRef(w.key ? w.key.get() : Py_None),
                  Py_NewRef(w.equivs.get()));
}

}  // namespace deducer::engine
