// The argument types of a call stored in the callees' scopes: which scopes
// receive them (a def's own scope; the scope a NamedTuple call is evaluated
// in), the argument-info names by position, and the class name of such a
// named tuple.
#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker::secondaryscan {

namespace {

// The three members of one derived-list entry, unpacked as a 3-sequence is.
bool Unpack3(PyObject* entry, PyObject* (&out)[3], Ref& hold) {
  // Links the arguments of a call to the scopes of the functions or named tuples it may reach.
  // GetDerivedListForCallables turns resolved callables into (derived, callable, existing)
  // entries, and AddInfoForUsedArgs takes such entries with the list of argument infos and stores
  // an info under a name built from its position. ScanCalledNameForArgsUsed is a separate route
  // that hands argument infos to a hook on the scanner. In the walks, a callback returns true to
  // go on, also when it skips an item, and false when a Python error is set.
  hold = Ref::steal(PySequence_Fast(entry, "cannot unpack non-iterable object"));
  if (!hold) {
    // Only a TypeError is reworded to name the type of the entry. Another exception, raised while
    // the entry was being iterated, passes through unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(entry)->tp_name);
    }
    return false;
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(hold.get());
  if (n > 3) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{3});
    return false;
  }
  if (n < 3) {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", n, n == 1 ? "" : "s");
    return false;
  }
  // The members are borrowed from hold, so the caller must keep hold alive for as long as it uses
  // out.
  for (Py_ssize_t i = 0; i < 3; ++i) out[i] = PySequence_Fast_GET_ITEM(hold.get(), i);
  return true;
}

// The argument-info name of position `i` for `callable`; None to skip.
Ref ArgName(Self* self, PyObject* callable, Py_ssize_t i) {
  // A def takes its argument name from the position alone, while a type hint must turn out to be a
  // named tuple, whose class name then goes into the argument name. Callables of other kinds give
  // None.
  const int is_def = Truth(kit::CallMethod<"IsDef">(callable));
  if (is_def < 0) return Ref();
  if (is_def) {
    const int bound = Truth(kit::CallMethod<"IsBoundMethod">(callable));
    if (bound < 0) return Ref();
    // The receiver of a bound method fills parameter 0 without appearing in the call. Argument 0
    // of such a call therefore belongs to parameter 1, while for a plain def it stays at 0.
    return Ref::steal(gNamefacts.api.BuildArgInfo(bound ? i + 1 : i, Py_None));
  }
  const int is_hint = Truth(kit::CallMethod<"IsTypeHint">(callable));
  if (is_hint <= 0) return is_hint < 0 ? Ref() : Ref::borrow(Py_None);
  Ref cls = Ref::steal(Table(self)->FindNamedTupleClassName(self, callable));
  if (!cls || cls.get() == Py_None) return cls;
  return Ref::steal(gNamefacts.api.BuildArgInfo(i, cls.get()));
}

}  // namespace

// Callables are left out without an error when AddDerivedFor declines their file, when they are
// neither a def nor a named tuple hint, or when DerivedInfo_ gives None as the derived part.
PyObject* GetDerivedListForCallables(Self* self, PyObject* resolved, PyObject* ctx) {
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  const VT* vt = Table(self);
  const bool ok = kit::ForEach(resolved, [&](PyObject* member) {
    Ref loc = kit::Attr<"loc">(member);
    if (!loc) return false;
    const int wanted = vt->AddDerivedFor(self, loc.get());
    // Zero skips this callable and a negative value stops the walk with the error; the comparison
    // yields true for the first and false for the second.
    if (wanted <= 0) return wanted == 0;
    Ref target;
    const int is_def = Truth(kit::CallMethod<"IsDef">(member));
    if (is_def < 0) return false;
    if (is_def) {
      Ref scope = kit::CallMethod<"GetDefinedScopeName">(member);
      // A def receives the infos in the scope it defines itself, so the target is built from its
      // defined scope name. The named tuple branch below uses the scope that contains the hint.
      target = scope ? CallNamefacts<"FullyScopedForScopeName">(loc.get(), scope.get()) : Ref();
    } else {
      const int is_hint = Truth(kit::CallMethod<"IsTypeHint">(member));
      if (is_hint <= 0) return is_hint == 0;
      Ref cls = Ref::steal(vt->FindNamedTupleClassName(self, member));
      if (!cls) return false;
      if (cls.get() == Py_None) return true;
      Ref scope = kit::Attr<"scope_name">(member);
      target = scope ? CallNamefacts<"FullyScopedForScopeName">(loc.get(), scope.get()) : Ref();
    }
    Ref pair = target ? Ref::steal(vt->DerivedInfo_(self, target.get(), ctx)) : Ref();
    // The shape is checked first because the tuple macros below do no checking of their own.
    if (!pair || !PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
      if (pair) PyErr_SetString(PyExc_TypeError, "__DerivedInfo gave no (derived, existing) pair");
      return false;
    }
    PyObject* derived = PyTuple_GET_ITEM(pair.get(), 0);
    if (derived == Py_None) return true;
    Ref entry = Ref::steal(PyTuple_Pack(3, derived, member, PyTuple_GET_ITEM(pair.get(), 1)));
    return entry && PyList_Append(out.get(), entry.get()) == 0;
  });
  return ok ? out.release() : nullptr;
}

// Pairs each entry with each argument info. The infos are copied into a list first, since they are
// walked again for each callable and an iterator would be used up after the first.
PyObject* AddInfoForUsedArgs(Self* self, PyObject* derived_list, PyObject* arg_ibytes_list, PyObject*) {
  Ref infos = Ref::steal(PySequence_List(arg_ibytes_list));
  if (!infos) return nullptr;
  const VT* vt = Table(self);
  const bool ok = kit::ForEach(derived_list, [&](PyObject* entry) {
    PyObject* parts[3];
    Ref hold;
    if (!Unpack3(entry, parts, hold)) return false;
    PyObject* derived = parts[0];
    PyObject* callable = parts[1];
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(infos.get()); ++i) {
      Ref info = Ref::borrow(PyList_GET_ITEM(infos.get(), i));
      // An unknown argument is skipped but still uses up its position: with infos None, X the
      // second one is stored under position 1.
      if (info.get() == Py_None) continue;
      Ref name = ArgName(self, callable, i);
      if (!name) return false;
      if (name.get() == Py_None || derived == Py_None) continue;
      Ref text = Ref::steal(singlescope::AsStr(name.get()));
      Ref added = text ? Ref::steal(vt->AddDerivedInfoForName(self, derived, 0, text.get(), info.get())) : Ref();
      if (!added) return false;
    }
    return true;
  });
  return ok ? kit::NewNone() : nullptr;
}

// For a hint such as NamedTuple('Point', ...) the result is the value of the first argument,
// Point. None comes back when there is no instance hint, the symbol is a different one, the
// argument list is missing or empty, or the first argument does not start with a string token.
PyObject* FindNamedTupleClassName(Self*, PyObject* hint_info) {
  Ref hint = kit::CallMethod<"GetInstanceHintFromClassHint">(hint_info);
  if (!hint || hint.get() == Py_None) return hint.release();
  Ref symbol = Ref::steal(PyBytes_FromString("NamedTuple"));
  const int named = symbol ? Truth(CallNamefacts<"IsNamedTypingSymbol">(hint.get(), symbol.get())) : -1;
  if (named <= 0) return named < 0 ? nullptr : kit::NewNone();
  Ref args = CallNamefacts<"GetFirstArgList">(hint.get());
  if (!args) return nullptr;
  if (args.get() == Py_None) return kit::NewNone();
  const Py_ssize_t n = PyObject_Length(args.get());
  if (n <= 0) return n < 0 ? nullptr : kit::NewNone();
  Ref first = Ref::steal(PySequence_GetItem(args.get(), 0));
  const int type = first ? gQuickpath.GetTokenType(first.get()) : -2;
  // -2 reports a failure, either of the tokenizer or of the fetch before it. Other token types are
  // valid answers.
  if (type == -2) return nullptr;
  if (type != quickpath::kString) return kit::NewNone();
  Ref utils = kit::Attr<"utils">(gModule);
  return utils ? kit::CallMethod<"ObjectForStringLiteral">(utils.get(), first.get()).release() : nullptr;
}

PyObject* ScanCalledNameForArgsUsed(Self* self, PyObject* callable_resolved, PyObject* arg_text_list, PyObject* ctx) {
  // Only a subclass that defines the per-argument hook receives anything.
  Ref hook = Ref::steal(PyObject_GetAttr(AsObject(self), kit::Interned<"_AddInfoForSingleUsedArg">()));
  if (!hook) {
    // A missing attribute is the normal case and ends the scan with None. Other exceptions raised
    // by the lookup are real errors and are kept.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    return kit::NewNone();
  }
  // The callables are walked once for each argument, so they are copied into a list that can be
  // read repeatedly.
  Ref callables = Ref::steal(PySequence_List(callable_resolved));
  if (!callables) return nullptr;
  Py_ssize_t i = -1;
  const bool ok = kit::ForEach(arg_text_list, [&](PyObject* text) {
    // Counted before any test can skip the argument, so the index passed to the hook is the true
    // position in the call. It starts at -1 to make the first argument 0.
    ++i;
    const int atom = Truth(CallNamefacts<"IsAtomExpr">(text));
    if (atom <= 0) return atom == 0;
    Ref info = Ref::steal(Table(self)->GetInfoBytesForResolvedArgText(self, text, ctx));
    if (!info) return false;
    if (info.get() == Py_None) return true;
    Ref index = Ref::steal(PyLong_FromSsize_t(i));
    if (!index) return false;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(callables.get()); ++k) {
      // Holds its own reference while the hook runs arbitrary Python code.
      Ref member = Ref::borrow(PyList_GET_ITEM(callables.get(), k));
      Ref done =
          Ref::steal(PyObject_CallFunctionObjArgs(hook.get(), member.get(), index.get(), info.get(), ctx, nullptr));
      if (!done) return false;
    }
    return true;
  });
  return ok ? kit::NewNone() : nullptr;
}

}  // namespace nestwalker::secondaryscan
