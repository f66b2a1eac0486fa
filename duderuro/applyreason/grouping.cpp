// CCallableSupport, the front of call matching: the callables a call can
// invoke, the definitions of a callable grouped into cached overload groups,
// and the index that orders the definitions of one name.
#include <algorithm>
#include <vector>

#include "duderuro/applyreason/matchops.h"

namespace applyreason {

namespace {

using kit::Ref;

// The items of `seq` (a list or a set) as resolved-symbol records.
bool Singles(PyObject* seq, std::vector<Ref>& out) {
  return kit::ForEach(seq, [&](PyObject* item) {
    if (!AsSingle(item, "IsDef")) return false;
    out.push_back(Ref::borrow(item));
    return true;
  });
}

// The (name, index, subscripts) triple of a def's defined scope name. For a
// plain record the triple depends on its info bytes alone, and the same
// definitions come back call after call: the triples are kept by info bytes
// (at most kSplitMemoSize, then started afresh).
constexpr Py_ssize_t kSplitMemoSize = 20000;

Ref DefinedNameParts(PyObject* single_obj) {
  SingleT* single = AsSingle(single_obj, "GetDefinedScopeName");
  if (!single) return {};
  static PyObject* const memo = PyDict_New();
  const bool plain = memo && Py_TYPE(single_obj) == gSingleResolvedInfoType && PyBytes_CheckExact(single->ibytes);
  if (plain) {
    if (PyObject* known = PyDict_GetItemWithError(memo, single->ibytes)) return Ref::borrow(known);
    if (PyErr_Occurred()) return {};
  }
  Ref name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
  if (!name) return {};
  Ref parts = Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(name.get()));
  if (parts && !(PyTuple_Check(parts.get()) && PyTuple_GET_SIZE(parts.get()) == 3)) {
    PyErr_SetString(PyExc_TypeError, "SplitScopeNameFromSuffixes gave no triple");
    return {};
  }
  if (parts && plain) {
    if (PyDict_GET_SIZE(memo) >= kSplitMemoSize) PyDict_Clear(memo);
    if (PyDict_SetItem(memo, single->ibytes, parts.get()) < 0) return {};
  }
  return parts;
}

// The subscripts of a def's (name, index, subscripts) triple when they
// bind it to a specialised class ([(:s list[int])]), else None: a def
// bound to a plain class (a stub's def reached through its source class)
// groups with the defs of that class.
PyObject* SpecializedBinding(PyObject* parts) {
  PyObject* subs = PyTuple_GET_ITEM(parts, 2);
  if (!PyUnicode_Check(subs)) return Py_None;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(subs);
  if (n < 2) return Py_None;
  const Py_ssize_t inner = PyUnicode_FindChar(subs, '[', 1, n - 1, 1);
  return inner >= 0 ? subs : Py_None;
}

// The lists of one group key: the list itself, or, when one definition
// index comes bound in two ways (list's __iter__ bound to list and to a
// subclass of list[X]), the records of each binding apart, in the order the
// bindings are first met: two bindings of one def are two callables, not
// overloads of one.
PyObject* ByBinding(PyObject* members) {
  const Py_ssize_t n = PyList_GET_SIZE(members);
  Ref seen = Ref::steal(PyDict_New());      // index -> binding subscripts
  Ref bindings = Ref::steal(PyDict_New());  // binding subscripts -> records, insertion-ordered
  if (!seen || !bindings) return nullptr;
  bool split = false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* s = PyList_GET_ITEM(members, i);
    Ref parts = DefinedNameParts(s);
    if (!parts) return nullptr;
    PyObject* index = PyTuple_GET_ITEM(parts.get(), 1);
    PyObject* subs = PyTuple_GET_ITEM(parts.get(), 2);
    PyObject* before = PyDict_GetItemWithError(seen.get(), index);
    if (!before && PyErr_Occurred()) return nullptr;
    if (!before) {
      if (PyDict_SetItem(seen.get(), index, subs) < 0) return nullptr;
    } else {
      const int same = PyObject_RichCompareBool(before, subs, Py_EQ);
      if (same < 0) return nullptr;
      split = split || !same;
    }
    PyObject* list = PyDict_GetItemWithError(bindings.get(), subs);
    if (!list) {
      if (PyErr_Occurred()) return nullptr;
      Ref fresh = Ref::steal(PyList_New(0));
      if (!fresh || PyDict_SetItem(bindings.get(), subs, fresh.get()) < 0) return nullptr;
      list = fresh.get();
    }
    if (PyList_Append(list, s) < 0) return nullptr;
  }
  if (!split) return Py_BuildValue("[O]", members);
  return PyDict_Values(bindings.get());
}

}  // namespace

Py_ssize_t GetIndexFromDefSingle(Self*, PyObject* single_obj) {
  SingleT* single = AsSingle(single_obj, "kind");
  if (!single) return kFailed;
  if (!namefacts::IsDefKind(KindOf(single))) return -1;
  Ref parts = DefinedNameParts(single_obj);
  if (!parts) return kFailed;
  PyObject* index = PyTuple_GET_ITEM(parts.get(), 1);
  if (index == Py_None) return 0;
  const Py_ssize_t i = PyNumber_AsSsize_t(index, PyExc_OverflowError);
  return i == -1 && PyErr_Occurred() ? kFailed : i;
}

PyObject* GetOverloadGroup(Self* self, PyObject* single_seq, PyObject* ctx) {
  if (!kit::ConvertType(single_seq, &PyList_Type, false) ||
      !kit::ConvertType(ctx, gReasonframe.inferContext.type, false))
    return nullptr;
  std::vector<Ref> singles;
  if (!Singles(single_seq, singles)) return nullptr;
  // Stable by definition index; for one record only on a miss.
  auto sort = [&]() -> bool {
    std::vector<std::pair<Py_ssize_t, Ref>> keyed;
    for (Ref& s : singles) {
      const Py_ssize_t i = Op<&VT::GetIndexFromDefSingle>(self, s.get());
      if (i == kFailed) return false;
      keyed.emplace_back(i, s);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < keyed.size(); ++k) singles[k] = keyed[k].second;
    return true;
  };
  const bool one = singles.size() == 1;
  if (!one && !sort()) return nullptr;
  Ref key = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(singles.size())));
  if (!key) return nullptr;
  for (std::size_t k = 0; k < singles.size(); ++k)
    PyTuple_SET_ITEM(key.get(), static_cast<Py_ssize_t>(k), Py_NewRef(singles[k].get()));

  auto* cache = reinterpret_cast<reasonframe::ContextAwareCacheObject*>(self->fOverloadGroupCache);
  const Ref hold_cache = Ref::borrow(self->fOverloadGroupCache);
  Ref hit = Ref::steal(reasonframe::Imports::FindCachedResult(cache, key.get(), ctx));
  if (!hit) return nullptr;
  if (hit.get() != Py_None) return hit.release();

  ChildContext child(ctx);
  if (!child) return nullptr;
  if (one && !sort()) return nullptr;
  Ref overloads = Ref::steal(PyList_New(0));
  if (!overloads) return nullptr;
  for (Ref& s : singles) {
    Ref overload = Ref::steal(Op<&VT::OverloadForPrimaryDef>(self, s.get(), child.obj()));
    if (!overload) return nullptr;
    if (overload.get() != Py_None && PyList_Append(overloads.get(), overload.get()) < 0) return nullptr;
  }
  if (PyList_GET_SIZE(overloads.get()) == 0) {
    if (child.Finish() < 0) return nullptr;
    return kit::NewNone();
  }
  Ref group = Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(gOverloadGroupType), overloads.get()));
  if (!group) return nullptr;
  if (reasonframe::Imports::StoreCachedResult(cache, key.get(), group.get(), child.get()) < 0) return nullptr;
  if (child.Finish() < 0) return nullptr;
  return group.release();
}

PyObject* FindOverloadGroups(Self* self, PyObject* resolved, PyObject* ctx) {
  if (!kit::ConvertType(resolved, &PySet_Type, false)) return nullptr;
  std::vector<Ref> all;
  if (!Singles(resolved, all)) return nullptr;
  Ref defs = Ref::steal(PyList_New(0));
  if (!defs) return nullptr;
  for (Ref& s : all) {
    auto* single = reinterpret_cast<SingleT*>(s.get());
    const int is_def = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(single);
    if (is_def < 0 || (is_def && PyList_Append(defs.get(), s.get()) < 0)) return nullptr;
  }
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  auto add_group = [&](PyObject* seq) {
    Ref group = Ref::steal(Op<&VT::GetOverloadGroup>(self, seq, ctx));
    return group && (group.get() == Py_None || PyList_Append(result.get(), group.get()) == 0);
  };
  const Py_ssize_t n = PyList_GET_SIZE(defs.get());
  if (n == 0) return result.release();
  if (n == 1) return add_group(defs.get()) ? result.release() : nullptr;

  MemoT* memo = MemoFor(self, "GetPrimaryLocation");
  if (!memo) return nullptr;
  const Ref hold_memo = Ref::borrow(self->fLocCache);
  Ref by_key = Ref::steal(PyDict_New());  // insertion-ordered
  if (!by_key) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* s = PyList_GET_ITEM(defs.get(), i);
    Ref parts = DefinedNameParts(s);
    if (!parts) return nullptr;
    Ref primary = Ref::steal(sitememo::VTableOf(memo)->GetPrimaryLocation(memo, reinterpret_cast<SingleT*>(s)->loc));
    if (!primary) return nullptr;
    // The overloads of one def bound to different specialisations of its
    // class (list and list[int]) are groups of their own.
    Ref key =
        Ref::steal(PyTuple_Pack(3, primary.get(), PyTuple_GET_ITEM(parts.get(), 0), SpecializedBinding(parts.get())));
    if (!key) return nullptr;
    PyObject* members = PyDict_GetItemWithError(by_key.get(), key.get());
    if (!members) {
      if (PyErr_Occurred()) return nullptr;
      Ref fresh = Ref::steal(PyList_New(0));
      if (!fresh || PyDict_SetItem(by_key.get(), key.get(), fresh.get()) < 0) return nullptr;
      members = fresh.get();
    }
    if (PyList_Append(members, s) < 0) return nullptr;
  }
  Ref lists = Ref::steal(PyDict_Values(by_key.get()));
  if (!lists) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lists.get()); ++i) {
    Ref parts = Ref::steal(ByBinding(PyList_GET_ITEM(lists.get(), i)));
    if (!parts) return nullptr;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(parts.get()); ++j)
      if (!add_group(PyList_GET_ITEM(parts.get(), j))) return nullptr;
  }
  return result.release();
}

PyObject* FindMatchingCallables(Self* self, PyObject* callables, PyObject* arg_text, bool arg_mismatches_ok,
                                PyObject* ctx) {
  if (!kit::ConvertType(callables, &PySet_Type, false)) return nullptr;
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  std::vector<Ref> all;
  if (!Singles(callables, all)) return nullptr;
  for (Ref& s : all) {
    auto* single = reinterpret_cast<SingleT*>(s.get());
    const int is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(single, Py_None, 0);
    if (is_class < 0 || (is_class && PySet_Add(result.get(), s.get()) < 0)) return nullptr;
  }
  Ref groups = Ref::steal(Op<&VT::FindOverloadGroups>(self, callables, ctx));
  if (!groups) return nullptr;
  const bool ok = kit::ForEach(groups.get(), [&](PyObject* group) {
    Ref matching = Ref::steal(Op<&VT::FindMatchingFromOverloadGroup>(self, group, arg_text, arg_mismatches_ok, ctx));
    return matching && kit::ForEach(matching.get(), [&](PyObject* m) { return PySet_Add(result.get(), m) == 0; });
  });
  return ok ? result.release() : nullptr;
}

}  // namespace applyreason
