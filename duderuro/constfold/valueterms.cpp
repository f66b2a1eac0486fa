// CValueFinderImpl, the values of a term: the memo that doubles as the
// recursion guard, a name's definition records in source order (stub files
// preferred), builtin classes, and the replay of assignments, augmented
// assignments, call statements and item assignments.
#include <algorithm>
#include <vector>

#include "duderuro/constfold/valueops.h"
#include "quickpath/token_types.hpp"

namespace constfold::values {

namespace {

using kit::Ref;
using SingleT = namefacts::SingleResolvedInfoObject;
using TermT = namefacts::FullyScopedNameObject;

TermT* AsTerm(PyObject* o) { return reinterpret_cast<TermT*>(o); }
SingleT* AsSingle(PyObject* o) { return reinterpret_cast<SingleT*>(o); }

// A question put to the engine's location memo about a location: through
// its table for the memo's own class, by name for any other object.
template <auto Slot, kit::FixedString Name>
int AskMemo(Self* self, PyObject* loc) {
  // Yields 1, 0 or -1 with an exception set, so a caller has to test for a negative answer before
  // using the result as a truth value.
  if (!HasEngine(self, "_fLocCache")) return -1;
  PyObject* memo = deducer::Imports::AsEngine(self->fEngine)->_fLocCache;
  if (PyObject_TypeCheck(memo, gSiteMemo.siteMemo.type)) {
    auto* m = reinterpret_cast<sitememo::SiteMemoObject*>(memo);
    const int r = (sitememo::VTableOf(m)->*Slot)(m, loc);
    // A negative table answer becomes -1 and a positive one 1, which are the same three results
    // the by-name path gets from PyObject_IsTrue.
    return r < 0 ? -1 : (r ? 1 : 0);
  }
  Ref r = kit::CallMethod<Name>(memo, loc);
  return r ? PyObject_IsTrue(r.get()) : -1;
}

// The memo's entry of a term, borrowed, or null (with an error when the
// lookup failed).
PyObject* Remembered(Self* self, PyObject* term) {
  // Anything but a dict is reported as None lacking the method. Past this test, null without an
  // exception means just that the term has no entry, so callers tell the two apart with
  // PyErr_Occurred.
  if (!PyDict_Check(self->fAlreadyFound)) {
    kit::NoneHasNo("get");
    return nullptr;
  }
  return PyDict_GetItemWithError(self->fAlreadyFound, term);
}

// Replaces the term's entry. The dict takes its own reference, so the caller still owns `values`
// and can return it afterwards; false means an exception is set.
bool Remember(Self* self, PyObject* term, PyObject* values) {
  if (!PyDict_Check(self->fAlreadyFound)) return kit::NoneHasNo("__setitem__") && false;
  return PyDict_SetItem(self->fAlreadyFound, term, values) == 0;
}

// The values a transforming record starts from: the term's entry, a new
// reference; an empty tuple when there is none.
Ref ValuesSoFar(Self* self, PyObject* term) {
  PyObject* old = Remembered(self, term);
  if (!old) return PyErr_Occurred() ? Ref() : Ref::steal(Empty());
  // The new reference keeps the tuple alive while a record is replayed, even if evaluating its
  // right-hand side replaces the term's entry.
  return Ref::borrow(old);
}

bool IsKind(PyObject* single, signed char kind) { return AsSingle(single)->kind == kind; }

bool CheckRecordArgs(PyObject* term, PyObject* single, PyObject* ctx) {
  return CheckTerm(term) && CheckSingle(single, false) && CheckContext(ctx);
}

// The values a transforming record of `kind` replays on: 1 with `old`
// holding them, 0 when the record is of another kind or there are none, -1
// with an error.
int StartTransform(Self* self, PyObject* term, PyObject* single, PyObject* ctx, signed char kind, Ref& old) {
  if (!CheckRecordArgs(term, single, ctx)) return -1;
  // The kind is tested before the memo is read, so `old` stays unset for a record of another kind.
  // With an empty tuple in the memo the answer is 0 as well: an operator or a method call has
  // nothing to work on until an earlier record has given a value.
  if (!IsKind(single, kind)) return 0;
  old = ValuesSoFar(self, term);
  if (!old || !kit::ExpectType(old.get(), &PyTuple_Type, "tuple")) return -1;
  return PyTuple_GET_SIZE(old.get()) > 0 ? 1 : 0;
}

// Whether the term's name is a name followed by trailers: 1, 0, -1.
int IsNameWithTrailers(PyObject* name) {
  const int type = gQuickpath.GetTokenType(name);
  // Only answers below -1 are errors here; -1 itself is an ordinary answer that differs from a
  // name and gives 0 on the next line.
  if (type < -1) return -1;
  if (type != quickpath::kName) return 0;
  Ref parts = Ref::steal(gNamefacts.api.SplitTrailers(name));
  if (!parts) return -1;
  return parts.get() != Py_None;
}

// The records one iterator yields, handed back afterwards whatever happened.
bool Drain(PyObject* it, std::vector<Ref>& out) {
  // The end marker is fetched once and recognised by identity. A failed fetch skips the loop, yet
  // the iterator is still handed back below.
  static PyObject* const end = [] {
    Ref rl = Ref::steal(PyImport_ImportModule("duderuro.reasonloops"));
    return rl ? PyObject_GetAttrString(rl.get(), "kExhaustedIterValue") : nullptr;
  }();
  bool ok = end != nullptr;
  while (ok) {
    Ref r = kit::CallMethod<"GetNext">(it);
    if (!r) {
      ok = false;
    } else if (r.get() == end) {
      // The marker is tested before the record check, since it ends the walk and is not itself a
      // record.
      break;
    } else if (!CheckSingle(r.get(), false)) {
      ok = false;
    } else {
      out.push_back(std::move(r));
    }
  }
  return HandBackIterator(it, ok);
}

}  // namespace

// Calls Done() with any pending exception set aside, because a Python call should not start with
// one set. The earlier exception then wins over whatever Done() raised; without an earlier one, a
// failure of Done() makes the result false with its own exception left set. `ok` false also gives
// false after a clean Done().
bool HandBackIterator(PyObject* it, bool ok) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  Ref done = kit::CallMethod<"Done">(it);
  if (type) {
    PyErr_Restore(type, value, tb);
    return false;
  }
  return ok && done;
}

// Picks the records of one location and orders them for replay. The first lookup result names the
// primary location; records found elsewhere are grouped by location, and if there are any such
// groups one of them replaces the primary's records entirely. The result is a new list that may be
// empty.
Obj FindSortedSingles(Self* self, Obj term, Obj ctx) {
  if (!CheckTerm(term) || !CheckContext(ctx) || !HasEngine(self, "LookupName")) return nullptr;
  const deducer::LookupArgs lookup{2, {ctx, true, true, false}};
  Ref results = Ref::steal(deducer::Imports::LookupName(self->fEngine, term, &lookup));
  if (!results) return nullptr;
  const Py_ssize_t n = PyObject_Length(results.get());
  if (n < 0) return nullptr;
  // The primary location is read from the first result, so an empty lookup has to leave before
  // that.
  if (n == 0) return PyList_New(0);
  Ref first = Ref::steal(PySequence_GetItem(results.get(), 0));
  Ref place = first ? Ref::steal(PySequence_GetItem(first.get(), 0)) : Ref();
  Ref primary_loc = place ? kit::Attr<"loc">(place.get()) : Ref();
  if (!primary_loc) return nullptr;
  Ref it = Ref::steal(
      deducer::Imports::SingleIterFromLookupResults(self->fEngine, results.get(), gFilterForAddValuesFromTerm, ctx));
  if (!it) return nullptr;
  std::vector<Ref> records;
  // All records are collected and the iterator is handed back before any grouping starts, so the
  // error returns below have no iterator left to finish.
  if (!Drain(it.get(), records)) return nullptr;
  Ref primary = Ref::steal(PyList_New(0));
  Ref secondary;  // loc -> list, in the order the locations are met
  if (!primary) return nullptr;
  for (const Ref& r : records) {
    PyObject* loc = AsSingle(r.get())->loc;
    const int same = PyObject_RichCompareBool(loc, primary_loc.get(), Py_EQ);
    if (same < 0) return nullptr;
    if (same) {
      if (PyList_Append(primary.get(), r.get()) < 0) return nullptr;
      continue;
    }
    // With secondary files ignored, `secondary` stays null and the primary's records are chosen
    // below, even when there are none.
    if (self->fIgnoreSecondaryFiles) continue;
    if (!secondary && !(secondary = Ref::steal(PyDict_New()))) return nullptr;
    PyObject* list = PyDict_GetItemWithError(secondary.get(), loc);
    if (!list) {
      if (PyErr_Occurred()) return nullptr;
      Ref made = Ref::steal(PyList_New(0));
      if (!made || PyDict_SetItem(secondary.get(), loc, made.get()) < 0) return nullptr;
      // The dict owns the list by now, so this borrowed pointer stays valid after `made` is
      // released at the end of the block.
      list = made.get();
    }
    if (PyList_Append(list, r.get()) < 0) return nullptr;
  }
  PyObject* chosen = nullptr;
  if (secondary) {
    PyObject *loc, *list;
    Py_ssize_t pos = 0;
    // Walks the groups in insertion order. The first is taken without asking whether it is a stub,
    // and each later stub location replaces the choice, so with groups a.py, b.pyi, c.py the
    // records of b.pyi are used, and with two later stubs the last one wins.
    while (PyDict_Next(secondary.get(), &pos, &loc, &list)) {
      if (!chosen) {
        chosen = list;
        continue;
      }
      const int stub = AskMemo<&sitememo::SiteMemoVTable::IsPyiLocation, "IsPyiLocation">(self, loc);
      if (stub < 0) return nullptr;
      if (stub) chosen = list;
    }
  }
  // `chosen` is only borrowed from `secondary`; this reference lets the list outlive that dict on
  // return.
  Ref result = Ref::borrow(chosen ? chosen : primary.get());
  // A stable sort by logical index; a record without one comes first.
  const Py_ssize_t count = PyList_GET_SIZE(result.get());
  std::vector<std::pair<Py_ssize_t, PyObject*>> keyed;
  keyed.reserve(static_cast<size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* r = PyList_GET_ITEM(result.get(), i);
    // Each record gets an extra reference here, which PyList_SetItem takes over below. It keeps a
    // record alive while the slot that held it is overwritten: with indexes A 7, B 3, C 7 the list
    // becomes B, A, C, and A's first slot is overwritten by B before A is put back.
    keyed.emplace_back(AsSingle(r)->logical_i, Py_NewRef(r));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (Py_ssize_t i = 0; i < count; ++i) PyList_SetItem(result.get(), i, keyed[static_cast<size_t>(i)].second);
  return result.release();
}

// Answers from the memo if it can. Otherwise it evaluates a non-name as an expression, a builtin
// constant directly, and a name by replaying its records in order, with the memo's entry as the
// running value. Returns a new tuple reference, or null with an exception set.
Obj FromTerm(Self* self, Obj term, Obj ctx) {
  if (!CheckTerm(term) || !CheckContext(ctx)) return nullptr;
  if (term == Py_None) {
    kit::NoneHasNo("name");
    return nullptr;
  }
  PyObject* existing = Remembered(self, term);
  if (existing) {
    // The entry is borrowed from the memo, so it is held before logging formats it and can run
    // other code.
    Ref keep = Ref::borrow(existing);
    if (!Log<"_FromTerm(): returning existing_val = {0!r}">(self, {existing})) return nullptr;
    return keep.release();
  }
  if (PyErr_Occurred()) return nullptr;
  {
    // An empty entry goes in before any evaluation. For a name defined through itself, as in `x =
    // x + 1`, the inner request for x finds () and returns instead of descending again.
    Ref under_way = Ref::steal(Empty());
    if (!under_way || !Remember(self, term, under_way.get())) return nullptr;
  }
  const int late = OutOfTime(ctx);
  // When time has run out the empty entry stays in the memo, so a repeated request for the term
  // also finds ().
  if (late) return late < 0 ? nullptr : Empty();
  PyObject* name = AsTerm(term)->name;
  const int named = IsNameWithTrailers(name);
  if (named < 0) return nullptr;
  if (!named) {
    Ref values = Ref::steal(Call<&VT::FromExprText>(self, name, AsTerm(term)->scope, ctx));
    if (!values || !Remember(self, term, values.get())) return nullptr;
    return values.release();
  }
  // Literal constants are looked up before the definition records, so a record for the same name
  // is not consulted.
  PyObject* constant = PyDict_GetItemWithError(gBuiltinLiteralConstants, name);
  if (constant) {
    Ref none = Ref::steal(Empty());
    Ref values = none ? Ref::steal(Call<&VT::AddToResultTuple>(self, constant, none.get())) : Ref();
    if (!values || !Remember(self, term, values.get())) return nullptr;
    return values.release();
  }
  if (PyErr_Occurred()) return nullptr;
  Ref singles = Ref::steal(Call<&VT::FindSortedSingles>(self, term, ctx));
  if (!singles || !kit::ExpectType(singles.get(), &PyList_Type, "list")) return nullptr;
  if (PyList_GET_SIZE(singles.get()) == 0) {
    if (!Log<"_FromTerm(): returning () because single_list == []; term = {0!r}">(self, {term})) return nullptr;
    return Empty();
  }
  Ref builtin = Ref::steal(Call<&VT::TryGetBuiltin>(self, term, singles.get(), ctx));
  if (!builtin || !kit::ExpectType(builtin.get(), &PyTuple_Type, "tuple")) return nullptr;
  // A builtin class ends the search: none of the name's records is replayed.
  if (PyTuple_GET_SIZE(builtin.get()) > 0) return Remember(self, term, builtin.get()) ? builtin.release() : nullptr;
  const namefacts::Api& nf = gNamefacts.api;
  // Each record's result is stored before the next one runs, because the transforming kinds read
  // their starting values from the memo. For `x = [1]` then `x.append(2)`, the first record stores
  // a tuple with the list and the second starts from it. A record that gives () wipes the earlier
  // values, and later transforming records then give () until another record supplies a value.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(singles.get()); ++i) {
    // The record is held and the list's size read again on each pass, since the calls below can
    // run arbitrary code.
    Ref record = Ref::borrow(PyList_GET_ITEM(singles.get(), i));
    if (!CheckSingle(record.get(), false)) return nullptr;
    const signed char kind = AsSingle(record.get())->kind;
    // In literals-only mode the first record decides: unless it is a typed literal, the answer is
    // () and nothing is replayed. Later records of other kinds are still replayed after a literal,
    // so `x = 1` followed by an augmented assignment still takes effect.
    if (self->fLiteralsOnly && i == 0 && kind != *nf.kTypedLiteralKind) return Empty();
    Ref values;
    if (kind == gAugAssignKind)
      values = Ref::steal(Call<&VT::FromAugAssignSingle>(self, term, record.get(), ctx));
    else if (kind == *nf.kDiscardCallResultStatementKind)
      values = Ref::steal(Call<&VT::FromDiscardCallResultStatementSingle>(self, term, record.get(), ctx));
    else if (kind == *nf.kSetTrailersKind)
      values = Ref::steal(Call<&VT::AfterSetTrailersSingle>(self, term, record.get(), ctx));
    else
      values = Ref::steal(Call<&VT::FromSingleResolved>(self, record.get(), ctx));
    if (!values || !Remember(self, term, values.get())) return nullptr;
  }
  PyObject* last = Remembered(self, term);
  if (!last) return PyErr_Occurred() ? nullptr : Empty();
  return Py_NewRef(last);
}

// Gives a one-element tuple with the Python type object itself, or () when no record is one of the
// listed builtin classes. The first match in record order is returned.
Obj TryGetBuiltin(Self* self, Obj term, Obj single_list, Obj ctx) {
  if (!CheckTerm(term) || !CheckList(single_list, "single_list") || !CheckContext(ctx)) return nullptr;
  // The two arrays are read with the same index, so an entry added or moved in one needs the same
  // change in the other.
  static const char* const kNames[] = {"list", "tuple", "dict", "set", "str", "bytes", "int", "float"};
  static PyTypeObject* const kTypes[] = {&PyList_Type,    &PyTuple_Type, &PyDict_Type, &PySet_Type,
                                         &PyUnicode_Type, &PyBytes_Type, &PyLong_Type, &PyFloat_Type};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(single_list); ++i) {
    PyObject* record = PyList_GET_ITEM(single_list, i);
    if (!CheckSingle(record, false)) return nullptr;
    const int builtin = AskMemo<&sitememo::SiteMemoVTable::IsBuiltinLoc, "IsBuiltinLoc">(self, AsSingle(record)->loc);
    if (builtin < 0) return nullptr;
    // The location is asked before the name, so a class called `list` defined outside the builtins
    // is not taken for the builtin type.
    if (!builtin) continue;
    for (size_t k = 0; k < std::size(kNames); ++k) {
      Ref name = Ref::steal(PyUnicode_InternFromString(kNames[k]));
      if (!name) return nullptr;
      const int matches = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ClassNameMatches>(
          AsSingle(record), name.get(), 0);
      if (matches < 0) return nullptr;
      if (matches) return PyTuple_Pack(1, reinterpret_cast<PyObject*>(kTypes[k]));
    }
  }
  return Empty();
}

// Gives at most one value, since only the first value of each side is combined: old values (1, 5)
// and right-hand values (2, 9) call the operator with 1 and 2 alone. An unknown right-hand side
// gives (), which makes FromTerm drop the old value rather than keep one from before the
// statement.
Obj FromAugAssignSingle(Self* self, Obj term, Obj single_r, Obj ctx) {
  Ref old;
  const int start = StartTransform(self, term, single_r, ctx, gAugAssignKind, old);
  if (start <= 0) return start < 0 ? nullptr : Empty();
  namefacts::PackedOpsObject* ops = gNamefacts.PackedOps();
  Ref pair = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackAugAssignment>(
      ops, AsSingle(single_r)->ibytes, nullptr));
  Ref op, text;
  if (!pair || !kit::Unpack(pair.get(), kit::Unpacking::Compiled, op, text)) return nullptr;
  // The right-hand side is evaluated in the record's own scope, where the statement stands, not in
  // the term's.
  Ref right = Ref::steal(FromParsedText(self, text.get(), AsSingle(single_r)->scope, ctx));
  if (!right || !kit::ExpectType(right.get(), &PyTuple_Type, "tuple")) return nullptr;
  if (PyTuple_GET_SIZE(right.get()) == 0) return Empty();
  Ref value = Ref::steal(
      Call<&VT::ApplyBinaryOperator>(self, PyTuple_GET_ITEM(old.get(), 0), op.get(), PyTuple_GET_ITEM(right.get(), 0)));
  if (!value) return nullptr;
  // kNoValue is a marker compared by identity; it says the operator gave no result and must not
  // end up in the tuple as a value.
  if (value.get() == self->kNoValue) return Empty();
  return PyTuple_Pack(1, value.get());
}

Obj FromDiscardCallResultStatementSingle(Self* self, Obj term, Obj single, Obj ctx) {
  Ref old;
  const int start = StartTransform(self, term, single, ctx, *gNamefacts.api.kDiscardCallResultStatementKind, old);
  if (start <= 0) return start < 0 ? nullptr : Empty();
  namefacts::PackedOpsObject* ops = gNamefacts.PackedOps();
  Ref stmt = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackDiscardCallResultStatement>(
      ops, AsSingle(single)->ibytes));
  Ref parts = stmt ? Ref::steal(gNamefacts.api.SplitTrailers(stmt.get())) : Ref();
  if (!parts) return nullptr;
  // Just the form name, attribute, call is replayed: `x.append(3)` splits into `x`, `.append` and
  // `(3)`. The list test also turns away the None that SplitTrailers can return.
  if (!PyList_Check(parts.get()) || PyList_GET_SIZE(parts.get()) != 3) return Empty();
  PyObject* target = PyList_GET_ITEM(parts.get(), 0);
  PyObject* attr = PyList_GET_ITEM(parts.get(), 1);
  PyObject* args = PyList_GET_ITEM(parts.get(), 2);
  if (!PyUnicode_Check(target) || !PyUnicode_Check(attr) || !PyUnicode_Check(args)) return Empty();
  const int same = PyObject_RichCompareBool(target, AsTerm(term)->name, Py_EQ);
  if (same < 0) return nullptr;
  // The call has to be made on the very name being evaluated. The length tests come first because
  // PyUnicode_READ_CHAR does not check its index.
  if (!same || PyUnicode_GET_LENGTH(attr) < 1 || PyUnicode_READ_CHAR(attr, 0) != '.' ||
      PyUnicode_GET_LENGTH(args) < 1 || PyUnicode_READ_CHAR(args, 0) != '(')
    return Empty();
  // Drops the leading dot, so `.append` becomes `append`; the arguments keep their parentheses and
  // are passed on as text.
  Ref method = Ref::steal(PyUnicode_Substring(attr, 1, PyUnicode_GET_LENGTH(attr)));
  if (!method) return nullptr;
  return Call<&VT::AfterMutatingMethodCall>(self, old.get(), method.get(), args, AsSingle(single)->scope, ctx);
}

Obj AfterSetTrailersSingle(Self* self, Obj term, Obj single, Obj ctx) {
  Ref old;
  const int start = StartTransform(self, term, single, ctx, *gNamefacts.api.kSetTrailersKind, old);
  if (start <= 0) return start < 0 ? nullptr : Empty();
  namefacts::PackedOpsObject* ops = gNamefacts.PackedOps();
  Ref pair = Ref::steal(
      namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackSetTrailers>(ops, AsSingle(single)->ibytes));
  Ref trailers, text;
  if (!pair || !kit::Unpack(pair.get(), kit::Unpacking::Compiled, trailers, text)) return nullptr;
  Ref parts = Ref::steal(gNamefacts.api.SplitTrailers(trailers.get()));
  if (!parts) return nullptr;
  // A single subscript is replayed, as `[0]` in `x[0] = 5`. Two trailers, as in `x[0][1] = 5`, or
  // an attribute give ().
  if (!PyList_Check(parts.get()) || PyList_GET_SIZE(parts.get()) != 1) return Empty();
  PyObject* subscript = PyList_GET_ITEM(parts.get(), 0);
  if (!PyUnicode_Check(subscript) || PyUnicode_GET_LENGTH(subscript) < 1 || PyUnicode_READ_CHAR(subscript, 0) != '[')
    return Empty();
  PyObject* scope = AsSingle(single)->scope;
  Ref index_args = Ref::steal(Call<&VT::GetArgValueTupleListForSubscriptText>(self, subscript, scope, ctx));
  if (!index_args || !kit::ExpectType(index_args.get(), &PyList_Type, "list")) return nullptr;
  // The assigned text is evaluated before the empty index list is tested, so an error in it is
  // raised in both cases.
  Ref assigned = Ref::steal(Call<&VT::FromExprText>(self, text.get(), scope, ctx));
  if (!assigned) return nullptr;
  if (PyList_GET_SIZE(index_args.get()) == 0) return Empty();
  // __setitem__ changes containers in place, so it runs on deep copies. Otherwise tuples already
  // returned from the memo would change along with the new values.
  Ref copies = Ref::steal(Call<&VT::DeepCopyValuesTuple>(self, old.get()));
  Ref setitem = Ref::steal(PyUnicode_InternFromString("__setitem__"));
  // The argument list holds one tuple of possible values per parameter, first the index and then
  // the assigned value.
  Ref args = copies && setitem ? Ref::steal(ListOf({PyList_GET_ITEM(index_args.get(), 0), assigned.get()})) : Ref();
  if (!args) return nullptr;
  Ref dropped = Ref::steal(Call<&VT::DoMethodCall>(self, copies.get(), setitem.get(), args.get(), scope, ctx));
  if (!dropped) return nullptr;
  // The method's own result is dropped; the values after the statement are the copies it changed.
  return copies.release();
}

}  // namespace constfold::values
