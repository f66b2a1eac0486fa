// CCallableSupport, matching a call against the overloads of a group: the
// group layer filters by argument count, slices and per-overload verdicts;
// the overload layer folds the arguments' verdicts into a match code once
// per call; the argument layer judges one argument against one parameter.
// The unpacked definition records are cached here as well.
#include <vector>

#include "duderuro/applyreason/matchops.h"

namespace applyreason {

namespace {

using kit::Ref;

// Narrows the overloads of a group to those a call can take and returns their definitions,
// specialised where the call's arguments bind type variables. FindMatchingFromOverloadGroup leaves
// the choice to FindMatchingTwoPlusOverloads, which has ArgListMatchOverload judge each candidate
// through GetMatchForInvocation; that one walks the pairs of parameter and argument with
// VisitArgDuringMatch and MatchSingleArg. The match data made by ParseInvokeArgs travels through
// all these steps and gives out a record per overload with its match code and type variable
// bindings. GetUnpackedDefInfo stands apart, with a cache of its own.
OverloadObject* AsOverload(PyObject* o, const char* member) {
  return AsRecord<OverloadObject>(o, gOverloadType, member);
}

CallableMatchDataObject* AsMatchData(PyObject* o, const char* member) {
  return AsRecord<CallableMatchDataObject>(o, gCallableMatchDataType, member);
}

// Whether some name of `names` is not a key of `bindings` (1, 0, -1).
int AnyUnbound(PyObject* names, PyObject* bindings) {
  int missing = 0;
  const bool ok = kit::ForEach(names, [&](PyObject* name) {
    const int has = PyDict_Contains(bindings, name);
    if (has < 0) return false;
    missing = !has;
    return has != 0;
  });
  // ForEach gives false both for a name found missing and for an error; only the pending exception
  // tells them apart.
  return !ok && PyErr_Occurred() ? -1 : missing;
}

// Whether the two sets share a name (1, 0, -1).
int Intersects(PyObject* a, PyObject* b) {
  int shared = 0;
  const bool ok = kit::ForEach(a, [&](PyObject* name) {
    shared = PySequence_Contains(b, name);
    // A hit (1) and an error (-1) both stop the walk, and shared keeps which of them it was.
    return shared == 0;
  });
  // A stop with shared at 1 is the answer; a stop with any other value, also 0 when the iteration
  // itself fails, is an error.
  return !ok && shared != 1 ? -1 : shared;
}

// None counts as empty; -1 means an exception is set, so callers test for a negative result before
// using the number.
Py_ssize_t Len(PyObject* o) { return o == Py_None ? 0 : PyObject_Length(o); }

}  // namespace

// Answers None for a record that is not a definition or whose info bytes can't be decoded, and
// null only with an exception set. Just the unpacked records are cached, by info bytes and scope.
PyObject* GetUnpackedDefInfo(Self* self, PyObject* single_obj) {
  SingleT* single = AsSingle(single_obj, "kind");
  if (!single) return nullptr;
  if (!namefacts::IsDefKind(KindOf(single))) return kit::NewNone();
  Ref key = Ref::steal(PyTuple_Pack(2, single->ibytes, single->scope));
  if (!key) return nullptr;
  PyObject* cache = self->fUnpackedDefInfoCache;
  // The reference keeps the cache alive to the final store, even if code run in between replaces
  // the field.
  const Ref hold = Ref::borrow(cache);
  // Only the exact map type is read through its native entry; a subclass or another mapping may
  // have a get of its own and is asked by name.
  Ref hit = Py_TYPE(cache) == gRecencymap.map.type
                ? Ref::steal(recencymap::Imports::Get(reinterpret_cast<recencymap::MapObject*>(cache), key.get()))
                : kit::CallMethod<"get">(cache, key.get());
  if (!hit) return nullptr;
  // None from the cache means a miss, which is why the None answers below are not stored and are
  // worked out anew on each call.
  if (hit.get() != Py_None) return hit.release();
  // Info bytes are decoded strictly: malformed ones have no definition.
  if (!PyBytes_Check(single->ibytes)) return kit::NewNone();
  // The decoded text serves only as a check; the unpacking below is given the bytes themselves.
  Ref text =
      Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(single->ibytes), PyBytes_GET_SIZE(single->ibytes), "strict"));
  if (!text) {
    // Only a decoding error becomes None; others, such as running out of memory, go on to the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return nullptr;
    PyErr_Clear();
    return kit::NewNone();
  }
  MemoT* memo = MemoFor(self, "IsPyiLocation");
  if (!memo) return nullptr;
  const int pyi = sitememo::VTableOf(memo)->IsPyiLocation(memo, single->loc);
  // When the first question fails the second is not asked, and -1 is carried over so that one test
  // covers both.
  const int builtins = pyi < 0 ? -1 : sitememo::VTableOf(memo)->IsBuiltinLoc(memo, single->loc);
  if (builtins < 0) return nullptr;
  const namefacts::DefInfoOptions flags{3, {true, pyi != 0, builtins != 0}};
  Ref info = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.UnpackDefInfoStr(single->ibytes, &flags)));
  if (!info || PyObject_SetItem(cache, key.get(), info.get()) < 0) return nullptr;
  return info.release();
}

// Judges in order: no hint is undecided, then a hint of literal values is tried, then the
// argument's value is resolved and compared with the hint by IsCompatible, which is also handed
// the bindings dict. The overload itself plays no part. Returns kArgFits, kArgMismatch,
// kArgUndecided or kFailed.
Py_ssize_t MatchSingleArg(Self* self, PyObject* invoke_arg, PyObject*, PyObject* overload_arg, PyObject* match_data,
                          PyObject* new_typevar_bindings, PyObject* ctx) {
  auto* param = AsRecord<SingleOverloadArgDataObject>(overload_arg, gSingleOverloadArgDataType, "hint_info");
  if (!param) return kFailed;
  if (param->hint_info == Py_None) return kArgUndecided;
  // Resolving the argument can run other code, so the hint is held until the verdict is reached.
  const Ref hold = Ref::borrow(param->hint_info);
  auto* hint = reinterpret_cast<HintInfoObject*>(param->hint_info);
  const Py_ssize_t n = Len(hint->resolved);
  if (n < 0) return kFailed;
  CallableMatchDataObject* data = AsMatchData(match_data, "_ResolveInvokeArg");
  if (!data) return kFailed;
  const auto value_of = [&] {
    return Ref::steal(Imports::Call<&CallableMatchDataVTable::ResolveInvokeArg>(data, invoke_arg, ctx));
  };
  // A hint of literal values (as aliases of unions of Literal aliases do,
  // whose resolved set says nothing) is decided on the argument's value.
  if (hint->typevar_names == Py_None) {
    // Names are followed only where the resolved set says nothing of a
    // class: empty, or instances (what a stub's Literal[...] gives).
    bool follow = n == 0;
    // The callback returns true for every item, so a false result here can only be a failed
    // iteration, not an early stop.
    if (!follow && hint->resolved != Py_None && !kit::ForEach(hint->resolved, [&](PyObject* item) {
          follow = follow || (PyObject_TypeCheck(item, gSingleResolvedInfoType) &&
                              KindOf(reinterpret_cast<SingleT*>(item)) == 'i');
          return true;
        }))
      return kFailed;
    Ref value = value_of();
    if (!value) return kFailed;
    const Py_ssize_t literal = MatchLiteralHint(self, hint->term, value.get(), follow, ctx);
    // Only kNotALiteralHint goes on to the comparison by class; any other result is the verdict as
    // it stands.
    if (literal != kNotALiteralHint) return literal;
  }
  // An empty resolved set leaves nothing to compare, unless the hint has type variables: then
  // IsCompatible still gets to see the value.
  if (n == 0 && hint->typevar_names == Py_None) return kArgUndecided;
  Ref value = value_of();
  if (!value) return kFailed;
  const Py_ssize_t found = Len(value.get());
  if (found < 0) return kFailed;
  // An argument with no known value rules out a slice parameter but leaves any other parameter
  // open.
  if (found == 0) return hint->is_slice ? kArgMismatch : kArgUndecided;
  const int fits = Op<&VT::IsCompatible>(self, value.get(), param->hint_info, new_typevar_bindings, ctx);
  if (fits < 0) return kFailed;
  return fits ? kArgFits : kArgMismatch;
}

namespace {

// The type test comes first because the comparison needs a real string and the prefix may be
// another object, such as None.
bool IsDoubleStar(PyObject* prefix) {
  return PyUnicode_Check(prefix) && PyUnicode_CompareWithASCIIString(prefix, "**") == 0;
}

}  // namespace

// A pair has three forms: no parameter (a surplus argument), no argument (a parameter the call
// leaves out), or both, which MatchSingleArg judges. The outcome goes into the overload's record
// as a match code; the returned object matters only in being non-null.
PyObject* VisitArgDuringMatch(Self* self, PyObject* per_overload_data, PyObject* overload_arg, PyObject* invoke_arg,
                              PyObject* ctx) {
  auto* per = AsRecord<PerOverloadMatchDataObject>(per_overload_data, gPerOverloadMatchDataType, "AddArgMatchCode");
  // CheckArg accepts None, which both sides of a pair need, as None marks the missing side.
  if (!per || !CheckArg(overload_arg, gSingleOverloadArgDataType, "overload_arg") ||
      !CheckArg(invoke_arg, gArgTextInfoType, "invoke_arg"))
    return nullptr;
  const Ref hold = Ref::borrow(per_overload_data);
  auto add = [&](Py_ssize_t code) {
    return Imports::Call<&PerOverloadMatchDataVTable::AddArgMatchCode>(per, code, overload_arg, invoke_arg);
  };
  if (overload_arg == Py_None) {
    // A surplus argument is taken by a * (positional) or ** (keyword)
    // parameter when the overload has one; its hint is not looked at.
    auto* arg = reinterpret_cast<srctools::ArgTextInfoObject*>(invoke_arg);
    auto* overload = per->overload == Py_None ? nullptr : reinterpret_cast<OverloadObject*>(per->overload);
    // Both name=value and **mapping need a ** parameter, while a plain value or *sequence needs a
    // * one. In f(1, key=2) with both arguments surplus, the first asks has_varargs_arg and the
    // second has_kw_arg.
    const bool keyword = invoke_arg != Py_None && (arg->name != Py_None || IsDoubleStar(arg->prefix));
    const bool taken =
        overload && invoke_arg != Py_None && (keyword ? overload->has_kw_arg : overload->has_varargs_arg);
    return add(taken ? kCouldMatches : kDoesNotMatch);
  }
  auto* param = reinterpret_cast<SingleOverloadArgDataObject*>(overload_arg);
  if (invoke_arg == Py_None) {
    if (param->arg_info == Py_None) return kit::NoneHasNo("value"), nullptr;
    // A parameter's value is its default: calling f(1) on def f(a, b=2) leaves b out and adds
    // kMatches, whereas a left-out parameter without a default adds kDoesNotMatch.
    const bool has_default = reinterpret_cast<srctools::ArgTextInfoObject*>(param->arg_info)->value != Py_None;
    return add(has_default ? kMatches : kDoesNotMatch);
  }
  // Without a hint or a resolved set the argument is not resolved at all, and the overload can be
  // no better than a possible match for it.
  if (param->hint_info == Py_None || reinterpret_cast<HintInfoObject*>(param->hint_info)->resolved == Py_None)
    return add(kCouldMatches);
  const Py_ssize_t verdict = Op<&VT::MatchSingleArg>(self, invoke_arg, per->overload, overload_arg,
                                                     per->find_overload_data, per->typevar_binding_dict, ctx);
  switch (verdict) {
    case kArgMismatch:
      return add(kDoesNotMatch);
    case kArgFits:
      // A fitting argument adds no code. If no other pair adds one either, the code stays
      // kUnknownIfMatches and GetMatchForInvocation turns it into kMatches.
      return kit::NewNone();
    case kArgUndecided:
      return add(kCouldMatches);
    default:
      // Null must come with an exception set, so a verdict outside the known ones gets a
      // ValueError unless an error is already pending.
      if (!PyErr_Occurred()) PyErr_Format(PyExc_ValueError, "Unknown argument verdict: %zd", verdict);
      return nullptr;
  }
}

// Fills the overload's record in the match data and returns it. The last parameter is not used.
PyObject* GetMatchForInvocation(Self* self, PyObject* overload, PyObject* all_overload_data, PyObject* ctx, bool) {
  CallableMatchDataObject* data = AsMatchData(all_overload_data, "GetPerOverloadData");
  if (!data || !kit::ConvertType(overload, gOverloadType)) return nullptr;
  Ref record = Ref::steal(Imports::Call<&CallableMatchDataVTable::GetPerOverloadData>(data, overload, true));
  if (!record) return nullptr;
  auto* per = AsRecord<PerOverloadMatchDataObject>(record.get(), gPerOverloadMatchDataType, "match_code");
  if (!per) return nullptr;
  // Any code but kUnknownIfMatches means the overload was judged earlier in this call, so its
  // pairs are not walked again and its bindings stay as they are.
  if (per->match_code != kUnknownIfMatches) return record.release();
  // The base substitutions go in before the self check and the arguments, since both are handed
  // this same dict.
  Ref base = Ref::steal(Op<&VT::GetBaseTypeVarSubstitutionDict>(self, overload, ctx));
  if (!base || PyDict_Update(per->typevar_binding_dict, base.get()) < 0) return nullptr;
  // An overload whose self hint the bound instance does not fit is not the
  // one called (Pattern[str] against self: Pattern[bytes]).
  const int self_fits = BoundSelfFits(self, overload, per->typevar_binding_dict, ctx);
  if (self_fits < 0) return nullptr;
  // The arguments are still visited after a self mismatch, so the record can gain bindings all the
  // same.
  if (self_fits == 0) per->match_code = kDoesNotMatch;
  Ref pairs = Ref::steal(Imports::Call<&PerOverloadMatchDataVTable::GetArgPairs>(per));
  if (!pairs) return nullptr;
  const bool ok = kit::ForEach(pairs.get(), [&](PyObject* pair) {
    PyObject* two[2];
    // The tuple test goes first so that only a tuple is unpacked; the TypeError is set just when
    // unpacking left no exception of its own.
    if (!PyTuple_Check(pair) || !kit::UnpackTuple(pair, two)) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "an argument pair must be a 2-tuple");
      return false;
    }
    return static_cast<bool>(Ref::steal(Op<&VT::VisitArgDuringMatch>(self, record.get(), two[0], two[1], ctx)));
  });
  // This runs after all the pairs, when the record holds the bindings they made, and before an
  // untouched code is settled as a match.
  if (!ok || BindCallableParameters(self, record.get(), ctx) < 0) return nullptr;
  // No pair objected or left a doubt, so the overload matches; one without any pairs, such as f()
  // on def f(), ends here too unless an earlier step set a code.
  if (per->match_code == kUnknownIfMatches) per->match_code = kMatches;
  return record.release();
}

Py_ssize_t ArgListMatchOverload(Self* self, PyObject* overload, PyObject* match_data, bool, PyObject* ctx) {
  Ref record = Ref::steal(Op<&VT::GetMatchForInvocation>(self, overload, match_data, ctx, true));
  if (!record) return kFailed;
  auto* per = AsRecord<PerOverloadMatchDataObject>(record.get(), gPerOverloadMatchDataType, "match_code");
  if (!per) return kFailed;
  // Turns the match code into a verdict: kMatches fits, kCouldMatches is undecided, and every
  // other code is a mismatch.
  if (per->match_code == kMatches) return kArgFits;
  return per->match_code == kCouldMatches ? kArgUndecided : kArgMismatch;
}

namespace {

// The arguments an overload that might match leaves open, each paired with
// the text of the hint it is judged against (None without a hint): a new
// list of 2-tuples, or null.
Ref OpenArguments(Self* self, PyObject* overload, CallableMatchDataObject* data, PyObject* ctx) {
  // Each step runs only if the one before gave an object, so the single test of open below catches
  // a failure in any of them.
  Ref per = Ref::steal(Imports::Call<&CallableMatchDataVTable::GetPerOverloadData>(data, overload, true));
  auto* record =
      per ? AsRecord<PerOverloadMatchDataObject>(per.get(), gPerOverloadMatchDataType, "GetArgPairs") : nullptr;
  Ref pairs = record ? Ref::steal(Imports::Call<&PerOverloadMatchDataVTable::GetArgPairs>(record)) : Ref();
  Ref open = pairs ? Ref::steal(PyList_New(0)) : Ref();
  if (!open || !kit::ConvertType(pairs.get(), &PyList_Type, false)) return {};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
    PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) continue;
    PyObject *param = PyTuple_GET_ITEM(pair, 0), *arg = PyTuple_GET_ITEM(pair, 1);
    // A parameter filled by no argument leaves nothing of the call open.
    if (arg == Py_None) continue;
    PyObject* text = Py_None;
    // A surplus argument, or one whose parameter has no resolved hint, is open without being
    // judged.
    bool undecided = true;
    if (param != Py_None) {
      auto* p = reinterpret_cast<SingleOverloadArgDataObject*>(param);
      auto* hint = p->hint_info == Py_None ? nullptr : reinterpret_cast<HintInfoObject*>(p->hint_info);
      if (hint && hint->resolved != Py_None) {
        // The argument is judged again with a throwaway dict, so the bindings in the overload's
        // record don't change.
        Ref bindings = Ref::steal(PyDict_New());
        if (!bindings) return {};
        const Py_ssize_t verdict =
            Op<&VT::MatchSingleArg>(self, arg, overload, param, reinterpret_cast<PyObject*>(data), bindings.get(), ctx);
        if (verdict == kFailed) return {};
        undecided = verdict == kArgUndecided;
      }
      if (hint && hint->term != Py_None) text = reinterpret_cast<namefacts::FullyScopedNameObject*>(hint->term)->name;
    }
    if (!undecided) continue;
    Ref item = Ref::steal(PyTuple_Pack(2, arg, text));
    if (!item || PyList_Append(open.get(), item.get()) < 0) return {};
  }
  return open;
}

// Whether every open argument of `earlier` is open in `later` against the
// same hint: then `later` matches only where `earlier` does, and the call
// takes `earlier` (1, 0, -1).
int Shadows(PyObject* earlier, PyObject* later) {
  // With earlier open in (x, "int") and later open in (x, "int") and (y, "str") the answer is 1;
  // the other way round y finds no partner and it is 0. An empty earlier list gives 1.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(earlier); ++i) {
    PyObject* e = PyList_GET_ITEM(earlier, i);
    bool held = false;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(later) && !held; ++j) {
      PyObject* l = PyList_GET_ITEM(later, j);
      // Arguments are compared by identity, which works because both lists take them from the
      // match data of one call.
      if (PyTuple_GET_ITEM(e, 0) != PyTuple_GET_ITEM(l, 0)) continue;
      PyObject *a = PyTuple_GET_ITEM(e, 1), *b = PyTuple_GET_ITEM(l, 1);
      if (a == Py_None || b == Py_None) {
        // No hint text equals only no hint text, so an argument open for want of a hint doesn't
        // pair with one open against a named hint.
        held = a == b;
        continue;
      }
      const int same = PyObject_RichCompareBool(a, b, Py_EQ);
      if (same < 0) return -1;
      held = same > 0;
    }
    if (!held) return 0;
  }
  return 1;
}

}  // namespace

// Returns a pair of the overloads chosen and the match data, so the caller can go on with the same
// parse. The list may be the group's own overload_list rather than a copy, so callers must not
// change it.
PyObject* FindMatchingTwoPlusOverloads(Self* self, PyObject* overload_group, PyObject* trailer, bool arg_mismatches_ok,
                                       PyObject* ctx) {
  auto* group = AsRecord<OverloadGroupObject>(overload_group, gOverloadGroupType, "overload_list");
  if (!group) return nullptr;
  Ref all = Ref::borrow(group->overload_list);
  Ref data = Ref::steal(Op<&VT::ParseInvokeArgs>(self, trailer, Py_None, ctx));
  CallableMatchDataObject* m = data ? AsMatchData(data.get(), "invoke_arg_list") : nullptr;
  if (!m) return nullptr;
  auto answer = [&](PyObject* list) { return PyTuple_Pack(2, list, data.get()); };
  // Unparsable text: nothing to count; loose keeps the group, strict none.
  if (m->invoke_arg_list == Py_None) {
    if (arg_mismatches_ok) return answer(all.get());
    Ref none = Ref::steal(PyList_New(0));
    return none ? answer(none.get()) : nullptr;
  }
  const Py_ssize_t positional = Len(m->invoke_arg_list);
  const Py_ssize_t keyword = positional < 0 ? -1 : Len(m->invoke_kw_dict);
  if (keyword < 0) return nullptr;
  // With two positional arguments and one keyword the count is 3, which keeps an overload taking 2
  // to 3 arguments and drops one taking 0 to 2.
  const Py_ssize_t count = positional + keyword;
  Ref possible = Ref::steal(PyList_New(0));
  if (!possible || !kit::ForEach(all.get(), [&](PyObject* o) {
        OverloadObject* ov = AsOverload(o, "min_arg_count");
        if (!ov) return false;
        // An overload outside the range returns true to keep the walk going; false is left for a
        // failed append.
        return !(ov->min_arg_count <= count && ov->max_arg_count >= count) || PyList_Append(possible.get(), o) == 0;
      }))
    return nullptr;
  // Slices are compared only in loose mode and only while there is still a choice to make.
  if (arg_mismatches_ok && PyList_GET_SIZE(possible.get()) > 1) {
    Ref sliced = Ref::steal(PyList_New(0));
    if (!sliced) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(possible.get()); ++i) {
      PyObject* o = PyList_GET_ITEM(possible.get(), i);
      const int agree = Imports::Call<&CallableMatchDataVTable::SliceArgsMatch>(m, o, ctx);
      if (agree < 0 || (agree && PyList_Append(sliced.get(), o) < 0)) return nullptr;
    }
    possible = std::move(sliced);
  }
  const Py_ssize_t n = PyList_GET_SIZE(possible.get());
  // In both modes, no survivor gives back the whole group and a sole survivor is returned without
  // being judged, so being in the answer does not prove a match.
  if (n == 0) return answer(all.get());
  if (n == 1) return answer(possible.get());
  Ref matching = Ref::steal(PyList_New(0));
  Ref could = Ref::steal(PyList_New(0));
  // Loose: the overloads that might match before the first one that does
  // may be the one the call takes, as overloads are tried in order.
  Ref loose = Ref::steal(PyList_New(0));
  if (!matching || !could || !loose) return nullptr;
  // Loose: the open arguments of each overload kept that might match.
  std::vector<Ref> kept_open;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref o = Ref::borrow(PyList_GET_ITEM(possible.get(), i));
    const Py_ssize_t verdict = Op<&VT::ArgListMatchOverload>(self, o.get(), data.get(), true, ctx);
    if (verdict == kFailed) return nullptr;
    if (verdict == kArgUndecided && arg_mismatches_ok) {
      // An overload that might match only where an earlier one that might
      // does is never the one taken.
      Ref open = OpenArguments(self, o.get(), m, ctx);
      if (!open) return nullptr;
      bool shadowed = false;
      // Only overloads that were kept are compared with. If the first is open in x against int and
      // the second in x against int and y against str, the second is skipped and enters neither
      // could nor loose.
      for (const Ref& earlier : kept_open) {
        const int r = Shadows(earlier.get(), open.get());
        if (r < 0) return nullptr;
        if ((shadowed = r > 0)) break;
      }
      if (shadowed) continue;
      kept_open.push_back(std::move(open));
    }
    PyObject* into = verdict == kArgFits ? matching.get() : verdict == kArgUndecided ? could.get() : nullptr;
    if (into && PyList_Append(into, o.get()) < 0) return nullptr;
    // Overloads are tried in order: the first that matches is the one taken.
    const bool first_match = verdict == kArgFits && PyList_GET_SIZE(matching.get()) == 1;
    // For the verdicts undecided, fits, undecided, fits, with none shadowed, matching holds the
    // 2nd and 4th, could the 1st and 3rd, and loose the 1st and 2nd.
    const bool before_a_match = verdict == kArgUndecided && PyList_GET_SIZE(matching.get()) == 0;
    if ((first_match || before_a_match) && PyList_Append(loose.get(), o.get()) < 0) return nullptr;
  }
  // Strict mode returns every overload that fits, possibly none; undecided ones count only in
  // loose mode.
  if (!arg_mismatches_ok) return answer(matching.get());
  if (PyList_GET_SIZE(matching.get()) > 0) return answer(loose.get());
  // With no match, loose mode falls back on the possible ones and then on the whole group, so its
  // answer is not empty here.
  return answer(PyList_GET_SIZE(could.get()) > 0 ? could.get() : all.get());
}

// Returns a new list with, for each candidate, either its plain definition or a specialised one.
// Strict mode can drop candidates whose type variables stay unbound; loose mode keeps every
// candidate.
PyObject* FindMatchingFromOverloadGroup(Self* self, PyObject* overload_group, PyObject* trailer, bool arg_mismatches_ok,
                                        PyObject* ctx) {
  auto* group = AsRecord<OverloadGroupObject>(overload_group, gOverloadGroupType, "overload_list");
  if (!group) return nullptr;
  Ref all = Ref::borrow(group->overload_list);
  const Py_ssize_t size = Len(all.get());
  if (size < 0) return nullptr;
  if (size == 0) return PyList_New(0);
  Ref data = Ref::borrow(Py_None);
  Ref candidates = all;
  // A lone overload in loose mode is taken without matching, so data is still None and the call is
  // parsed below only if the overload needs specialising.
  if (!(size == 1 && arg_mismatches_ok)) {
    Ref found =
        Ref::steal(Op<&VT::FindMatchingTwoPlusOverloads>(self, overload_group, trailer, arg_mismatches_ok, ctx));
    Ref two[2];
    if (!found || !kit::Unpack(found.get(), two)) return nullptr;
    candidates = two[0];
    data = two[1];
  }
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  const bool ok = kit::ForEach(candidates.get(), [&](PyObject* o) {
    OverloadObject* ov = AsOverload(o, "def_single");
    if (!ov) return false;
    const Ref hold = Ref::borrow(o);
    // Loose mode cares about the type variables that show in the return hint, strict mode about
    // all those in the parameters, since each must be bound.
    PyObject* names = arg_mismatches_ok ? ov->typevar_names_in_return_hint : ov->all_arg_typevar_names;
    auto keep_plain = [&] { return PyList_Append(result.get(), ov->def_single) == 0; };
    if (names == Py_None) return keep_plain();
    if (arg_mismatches_ok) {
      // Arguments can bind only type variables that parameters name: def f(x: T) -> T goes on to
      // be specialised, while def f(x: int) -> T keeps its plain definition.
      const int shared = ov->all_arg_typevar_names == Py_None ? 0 : Intersects(ov->all_arg_typevar_names, names);
      if (shared < 0) return false;
      if (!shared) return keep_plain();
    }
    Ref parsed = Ref::steal(Op<&VT::ParseInvokeArgs>(self, trailer, data.get(), ctx));
    if (!parsed) return false;
    // The parsed data is kept for the next candidate, which passes it to ParseInvokeArgs in turn.
    data = parsed;
    Ref per = Ref::steal(Op<&VT::GetMatchForInvocation>(self, o, data.get(), ctx, true));
    auto* record =
        per ? AsRecord<PerOverloadMatchDataObject>(per.get(), gPerOverloadMatchDataType, "typevar_binding_dict")
            : nullptr;
    if (!record) return false;
    const int unbound = AnyUnbound(names, record->typevar_binding_dict);
    if (unbound < 0) return false;
    // With T bound and S unbound, strict mode leaves the overload out, while loose mode
    // specialises it with T alone.
    if (unbound && !arg_mismatches_ok) return true;
    Ref special = Ref::steal(Op<&VT::SpecializeOverload>(self, o, record->typevar_binding_dict, ctx));
    return special && PyList_Append(result.get(), special.get()) == 0;
  });
  // A failure on any candidate gives null and drops the results gathered so far.
  return ok ? result.release() : nullptr;
}

}  // namespace applyreason
