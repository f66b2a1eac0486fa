// The trailer steps: the running set carried across an attribute, a call, a
// subscript and the iteration of an object. Subscripts and iteration go
// through the special methods, typing constructs and special-cased types
// first.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

const namefacts::Api& NF() { return gNamefacts.api; }

using Quirks = reasonquirks::Imports;

// The special-case support's answer: None (no special case) or a set.
PyObject* SpecialCase(Self* self, PyObject* (*ask)(PyObject*, PyObject*, PyObject*, PyObject*), const char* op,
                      PyObject* running, PyObject* trailer, PyObject* ctx) {
  // A null answer from here means a raised error. None means the support has nothing special to
  // say and the caller goes on with the ordinary lookup; the true passed to CheckedSet is what
  // lets that None through.
  if (!FieldOf(self->_fSpecialCasedTypesSupport, gReasonquirks.specialCasedTypesSupport.type,
               "CSpecialCasedTypesSupport", op))
    return nullptr;
  return CheckedSet(ask(self->_fSpecialCasedTypesSupport, running, trailer, ctx), true);
}

// Typing constructs of the set rewritten in place.
bool ReplaceTypingConstructs(Self* self, PyObject* resolved, PyObject* ctx) {
  // The step answers None on success, so just the non-null pointer counts. Its real output is
  // `resolved` itself, which the caller sees rewritten.
  return static_cast<bool>(Ref::steal(Table(self)->ReplaceTypingConstructs(self, resolved, ctx)));
}

// The term an attribute of one single is looked up as; None when there is
// none (the literal None, no builtins location).
PyObject* AttributeTerm(Self* self, Single* s, PyObject* part) {
  // The kind of the record picks which scope name `part` is appended to, and for literals also
  // which location is searched. Null is an error, while None tells ResolveGetAttr to pass over
  // this record and go on with the next.
  const signed char kind = s->kind;
  const auto& nf = NF();
  Ref loc = Ref::borrow(s->loc);
  Ref scope_name;
  // ResolveGetAttr rewrites typing constructs before it comes here, so a hint record at this point
  // breaks that order. The check reports it; if the check lets it through, the record simply
  // contributes no attribute.
  if (kind == *nf.kTypeHintKind || kind == *nf.kInferredTypeHintKind) {
    if (!kit::Check(false)) return nullptr;
    Py_RETURN_NONE;
  } else if (kind == *nf.kModuleKind) {
    scope_name = Ref::borrow(s->scope_name);
  } else if (kind == *nf.kClassKind || kind == *nf.kFunctionKind || kind == *nf.kMethodKind ||
             kind == *nf.kUnboundMethodKind) {
    // The attribute lives in the scope that the definition opens, not in the scope where the
    // definition stands, so s->scope_name would be the wrong place to search.
    scope_name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(s));
  } else if (kind == *nf.kInstanceKind) {
    scope_name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetInstanceName>(s));
  } else if (kind == *nf.kTypedLiteralKind) {
    Ref none_name = Ref::steal(PyUnicode_FromString("None"));
    // The -1 stands in for a failed string creation, so the test below handles that failure and a
    // failed match in one place.
    const int is_none = none_name ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ClassNameMatches>(
                                        s, none_name.get(), 0)
                                  : -1;
    if (is_none < 0) return nullptr;
    if (is_none) Py_RETURN_NONE;
    // The class of a literal such as 'abc' or 3 is defined in builtins, not in the module where
    // the literal is written. The record's own location is therefore replaced before the term is
    // built.
    loc = Ref::steal(BuiltinLoc(self));
    if (!loc) return nullptr;
    if (loc.get() == Py_None) Py_RETURN_NONE;
    scope_name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetInstanceName>(s));
  } else {
    // A kind that none of the branches knows is reported but not fatal: the lookup falls back to
    // the record's own scope name, as for a module.
    if (!PrintLine("_ResolveGetAttr(): why? ", reinterpret_cast<PyObject*>(s), false)) return nullptr;
    scope_name = Ref::borrow(s->scope_name);
  }
  // The branches above leave scope_name null when their call fails, and this one test catches them
  // all.
  if (!scope_name) return nullptr;
  return reinterpret_cast<PyObject*>(nf.FullyScopedName(loc.get(), scope_name.get(), part, nullptr));
}

// `base` resolved with a fixed attribute trailer, then called with `call`.
PyObject* CallAttribute(Self* self, PyObject* base, const char* attribute, PyObject* call, PyObject* ctx) {
  // Both steps go through the engine's table. The attribute text must carry its leading dot and
  // `call` its parentheses, since ResolveGetAttr and ResolveCall answer other shapes with an empty
  // set.
  Ref attr = Ref::steal(PyUnicode_FromString(attribute));
  Ref found = attr ? Ref::steal(Table(self)->ResolveGetAttr(self, base, attr.get(), ctx)) : Ref();
  if (!found) return nullptr;
  // A missing attribute is no error: the empty set goes back as it is and the call step is not
  // run.
  if (PySet_GET_SIZE(found.get()) == 0) return found.release();
  return Table(self)->ResolveCall(self, found.get(), call, ctx);
}

// The callees of a call of `base`: an instance is called through its
// class's __call__ (what that attribute gives but instances), the other
// values stand.
PyObject* WithDunderCalls(Self* self, PyObject* base, PyObject* ctx) {
  // For {class A, instance of B} the split gives callees {A} and instances {B's record}. What
  // .__call__ finds for B then joins A, so the caller matches the call against A and B.__call__
  // together.
  Ref instances = Ref::steal(PySet_New(nullptr));
  Ref callees = instances ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!callees) return nullptr;
  const bool split = kit::ForEach(base, [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    return PySet_Add(AsSingle(o)->kind == *NF().kInstanceKind ? instances.get() : callees.get(), o) == 0;
  });
  if (!split) return nullptr;
  // Without instances the answer is `base` itself under a new reference, not a copy. A caller that
  // changed the returned set would change its own input.
  if (PySet_GET_SIZE(instances.get()) == 0) return Py_NewRef(base);
  Ref attr = Ref::steal(PyUnicode_FromString(".__call__"));
  // ResolveGetAttr rewrites the set it is given. Handing it the separate `instances` set keeps
  // that rewriting away from `base`.
  Ref methods =
      attr ? Ref::steal(CheckedSet(Table(self)->ResolveGetAttr(self, instances.get(), attr.get(), ctx))) : Ref();
  if (!methods) return nullptr;
  const bool added = kit::ForEach(methods.get(), [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    // A __call__ that is itself an instance is dropped, not followed to its own __call__, so the
    // unwrapping stops after one level. Returning true for it keeps the walk going.
    return AsSingle(o)->kind == *NF().kInstanceKind || PySet_Add(callees.get(), o) == 0;
  });
  return added ? callees.release() : nullptr;
}

// Whether the subscript is a slice: a ':' at nesting level 0 inside the
// brackets, strings skipped.
int IsSlice(PyObject* part) {
  // For "[1:2]" the length is 5, so the inner text is characters 1 to 3, "1:2", and the colon is
  // found at 1: a slice. For "[a[1:2]]" the inner text is "a[1:2]", whose colon is nested, so the
  // answer is 0. A text of one character or less gives an empty inner text through the end index
  // 1.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(part);
  Ref inner = Ref::steal(PyUnicode_Substring(part, 1, n > 1 ? n - 1 : 1));
  if (!inner) return -1;
  const Py_ssize_t at = NF().NonNestedFind(inner.get(), kit::Interned<":">(), nullptr);
  // -1 means both "not found" and "failed", so the error indicator has to be asked to tell them
  // apart.
  if (at < -1 || (at == -1 && PyErr_Occurred())) return -1;
  return at >= 0 ? 1 : 0;
}

bool IsSet(PyObject* o) { return kit::ExpectType(o, &PySet_Type, false); }

}  // namespace

// Joins what the attribute `part` gives for the members of `base_found`. The set passed in is
// rewritten in place on the way, so a caller that needs the original members must copy them first.
// A null result is an error; an attribute nobody has gives an empty set.
PyObject* ResolveGetAttr(Self* self, PyObject* base_found, PyObject* part, PyObject* ctx_obj) {
  Ctx* ctx = RequireContext(ctx_obj, "Log");
  if (!ctx || !IsSet(base_found) || !kit::ExpectType(part, &PyUnicode_Type, false)) return nullptr;
  if (!Log(ctx, "ResolveGetAttr %r of %r", {part, base_found})) return nullptr;
  const std::string_view text = Utf8(part);
  // A string view cannot signal failure, so a failed conversion shows just in the error indicator
  // and must be tested before the text is used.
  if (PyErr_Occurred()) return nullptr;
  // The shortest accepted trailer is a dot and one character. Both "." and "name" give an empty
  // set, not an error, and leave base_found untouched.
  if (text.size() < 2 || text[0] != '.') return PySet_New(nullptr);
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result || !ReplaceTypingConstructs(self, base_found, ctx_obj)) return nullptr;
  // A special case's set is the whole answer, as for a call: the support
  // looks up the singles it does not special-case through this step.
  Ref special = Ref::steal(SpecialCase(self, Quirks::ResolveGetAttr, "ResolveGetAttr", base_found, part, ctx_obj));
  if (!special) return nullptr;
  if (special.get() != Py_None) return special.release();
  const bool walked = kit::ForEachMember(base_found, [&](PyObject* item) {
    if (!kit::ExpectType(item, gNamefacts.singleResolvedInfo.type, "CSingleResolvedInfo")) return false;
    Ref term = Ref::steal(AttributeTerm(self, reinterpret_cast<Single*>(item), part));
    if (!term) return false;
    // One value without a term, such as the literal None, must not end the walk: for a set of None
    // and an instance, the instance's attribute is still the answer.
    if (term.get() == Py_None) return true;
    Ref found = Ref::steal(ResolveTerm(self, term.get(), ctx_obj));
    return found && AddAll(result.get(), found.get());
  });
  return walked ? result.release() : nullptr;
}

namespace {

// The typed literals of `result` made instances of their classes.
bool ReplaceTypedLiterals(Self* self, PyObject* result, PyObject* ctx) {
  if (!FieldOf(self->_fLiteralSupport, gConstfold.literalSupport.type, "CLiteralSupport",
               "_ReplaceTypedLiteralSingles"))
    return false;
  // Changes `result` in place, so it has to be a set the caller owns and not one that another step
  // still reads.
  return static_cast<bool>(
      Ref::steal(constfold::Imports::ReplaceTypedLiteralSingles(self->_fLiteralSupport, result, ctx)));
}

// The call of the values left after the typing step: a special case's
// answer, else what the matching callables give.
PyObject* CallOfValues(Self* self, PyObject* base_resolved, PyObject* trailer, PyObject* ctx_obj) {
  // The typing step may have emptied the set, for instance when it held nothing but hints that
  // lead nowhere. There is then no value to ask about.
  if (PySet_GET_SIZE(base_resolved) == 0) return PySet_New(nullptr);
  Ref special = Ref::steal(SpecialCase(self, Quirks::ResolveCall, "ResolveCall", base_resolved, trailer, ctx_obj));
  if (!special) return nullptr;
  // A special case's set goes back as given, even when empty, and skips both the callable matching
  // and the literal replacement at the end.
  if (special.get() != Py_None) return special.release();
  if (!FieldOf(self->_fCallableSupport, gApplyreason.callableSupport.type, "CCallableSupport", "FindMatchingCallables"))
    return nullptr;
  auto* support = reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport);
  Ref callees = Ref::steal(WithDunderCalls(self, base_resolved, ctx_obj));
  // Matching takes the callees as one set and picks those the arguments in `trailer` fit. The
  // chosen callables are then resolved one by one below and their results joined.
  Ref callables = callees ? Ref::steal(CheckedSet(
                                applyreason::Imports::Call<&applyreason::CallableSupportVTable::FindMatchingCallables>(
                                    support, callees.get(), trailer, true, ctx_obj)))
                          : Ref();
  Ref result = callables ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!result) return nullptr;
  const bool walked = kit::ForEach(callables.get(), [&](PyObject* c) {
    if (!kit::ExpectType(c, gNamefacts.singleResolvedInfo.type, "CSingleResolvedInfo")) return false;
    Ref called = Ref::steal(CheckedSet(Table(self)->ResolveSingleCallable(self, c, trailer, ctx_obj)));
    return called && AddAll(result.get(), called.get());
  });
  // Literals are replaced once, on the joined result, and just when the walk finished without an
  // error.
  return walked && ReplaceTypedLiterals(self, result.get(), ctx_obj) ? result.release() : nullptr;
}

}  // namespace

// The call is answered from two sides: Callable hints by their return hints, and the remaining
// values through CallOfValues. `base_resolved` is rewritten between the two. The trailer must be
// one text from "(" to ")", with "()" the shortest; other shapes give an empty set.
PyObject* ResolveCall(Self* self, PyObject* base_resolved, PyObject* trailer, PyObject* ctx_obj) {
  if (!IsSet(base_resolved) || !kit::ExpectType(trailer, &PyUnicode_Type, false)) return nullptr;
  const std::string_view text = Utf8(trailer);
  if (PyErr_Occurred()) return nullptr;
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return PySet_New(nullptr);
  // Instances of Callable hints answer by their return hint; the typing
  // step drops them.
  Ref hinted = Ref::steal(PySet_New(nullptr));
  if (!hinted || !AddCallsOfCallableHints(self, base_resolved, trailer, ctx_obj, hinted.get())) return nullptr;
  if (!ReplaceTypingConstructs(self, base_resolved, ctx_obj)) return nullptr;
  Ref called = Ref::steal(CallOfValues(self, base_resolved, trailer, ctx_obj));
  // A null `called` is released as null here, so a failure of CallOfValues leaves by the same line
  // as the plain case without hinted results.
  if (!called || PySet_GET_SIZE(hinted.get()) == 0) return called.release();
  // CallOfValues has already dealt with the literals of its own result, so the hinted part needs
  // its own replacement before the two are joined.
  if (!ReplaceTypedLiterals(self, hinted.get(), ctx_obj) || !AddAll(called.get(), hinted.get())) return nullptr;
  return called.release();
}

// The order decides the answer: the iteration marker first, then typing subscripts, then
// special-cased values one at a time, and last the class's __getitem__ for what is left.
PyObject* ResolveGetItem(Self* self, PyObject* base_resolved, PyObject* part, PyObject* ctx_obj) {
  if (!IsSet(base_resolved) || !kit::ExpectType(part, &PyUnicode_Type, false)) return nullptr;
  const std::string_view text = Utf8(part);
  if (PyErr_Occurred()) return nullptr;
  if (kit::gAssertions) {
    Ref split = Ref::steal(NF().SplitTrailers(part));
    if (!split) return nullptr;
    // The brackets alone do not prove a single trailer: "[0][1]" begins and ends with them too, so
    // the split must also give exactly one piece.
    const bool single = text.size() >= 2 && text.front() == '[' && text.back() == ']' && split.get() != Py_None &&
                        PyObject_Length(split.get()) == 1;
    if (!single) {
      // PyObject_Length may have left its own error behind, which is cleared before the assertion
      // error is raised in its place.
      PyErr_Clear();
      Ref whole =
          ctx_obj != Py_None && IsContext(ctx_obj) ? Ref::borrow(AsContext(ctx_obj)->fWholeExpr) : Ref::borrow(Py_None);
      PyErr_Format(PyExc_AssertionError, "Part is not a single trailer: %R; whole expr: %R", part, whole.get());
      return nullptr;
    }
  }
  Ref iteration = kit::ImportedAttr<"namefacts", "kIterationSubscriptStr">(gModule);
  const int is_iteration = iteration ? PyObject_RichCompareBool(part, iteration.get(), Py_EQ) : -1;
  if (is_iteration < 0) return nullptr;
  // Iteration is passed off as a subscript with a reserved text. It has to be recognised before
  // the steps below, which would read that text as an index.
  if (is_iteration) return Table(self)->ResolveIterItem(self, base_resolved, ctx_obj);
  if (!FieldOf(self->_fTypingSupportImpl, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
               "ResolveTypingGetItem"))
    return nullptr;
  // Asked before the typing constructs are replaced, because afterwards the records that a
  // subscript such as List[int] applies to may be gone from the set.
  Ref typing =
      Ref::steal(CheckedSet(hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::ResolveTypingGetItem>(
                                self->_fTypingSupportImpl, base_resolved, part, ctx_obj),
                            true));
  if (!typing) return nullptr;
  // A set from the typing step is final even when empty, unlike the special cases below, where an
  // empty set counts as no answer.
  if (typing.get() != Py_None) return typing.release();
  if (!ReplaceTypingConstructs(self, base_resolved, ctx_obj)) return nullptr;
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  // The item a special case gives for a value indexed (a tuple of known
  // items) is that value's answer: the class's __getitem__ would add its
  // hint with the item type left unbound. The other values go through
  // __getitem__.
  Ref rest = Ref::steal(PySet_New(nullptr));
  if (!rest) return nullptr;
  const bool asked = kit::ForEach(base_resolved, [&](PyObject* value) {
    // One value is asked at a time so that its answer can be told from the others'. Asking for the
    // whole set would not show which values still need __getitem__. SetOf takes over the reference
    // it is given, hence the new one for the borrowed value.
    Ref one = Ref::steal(SetOf(Py_NewRef(value)));
    Ref special =
        one ? Ref::steal(SpecialCase(self, Quirks::ResolveGetItem, "ResolveGetItem", one.get(), part, ctx_obj)) : Ref();
    if (!special) return false;
    if (special.get() != Py_None && PySet_GET_SIZE(special.get()) > 0) return AddAll(result.get(), special.get());
    return PySet_Add(rest.get(), value) == 0;
  });
  if (!asked) return nullptr;
  // When special cases have answered for all the values, __getitem__ is not looked up. An empty
  // base also leaves `rest` empty, but it does not return here and takes the ordinary path.
  if (PySet_GET_SIZE(rest.get()) == 0 && PySet_GET_SIZE(base_resolved) > 0) return result.release();
  const int slice = IsSlice(part);
  if (slice < 0) return nullptr;
  Ref call;
  if (slice) {
    // A slice is passed as a bare slice object with its bounds left out: "[1:3]" becomes the call
    // "(slice())", so an overload that takes a slice can be matched. An index keeps its text:
    // "[0]" becomes "(0)".
    call = Ref::steal(PyUnicode_FromString("(slice())"));
  } else {
    Ref inner = Ref::steal(PyUnicode_Substring(part, 1, PyUnicode_GET_LENGTH(part) - 1));
    if (inner) call = Ref::steal(PyUnicode_FromFormat("(%U)", inner.get()));
  }
  if (!call) return nullptr;
  // The call covers just the values no special case answered, and its result joins theirs. For a
  // tuple of known items beside a list, the tuple's item and the list's __getitem__ result end up
  // in one set.
  Ref called = Ref::steal(CallAttribute(self, rest.get(), ".__getitem__", call.get(), ctx_obj));
  if (!called || !AddAll(result.get(), called.get())) return nullptr;
  return result.release();
}

// Follows the iteration protocol: the result of __iter__ is asked for its next item. The fallback
// to __getitem__ is taken when no value of the set has an __iter__.
PyObject* ResolveIterItem(Self* self, PyObject* base_resolved, PyObject* ctx_obj) {
  if (!IsSet(base_resolved) || !kit::ExpectType(ctx_obj, gReasonframe.inferContext.type, true, kit::Match::Subclass))
    return nullptr;
  Ref no_args = Ref::steal(PyUnicode_FromString("()"));
  Ref iter_attr = Ref::steal(PyUnicode_FromString(".__iter__"));
  if (!no_args || !iter_attr) return nullptr;
  Ref iter = Ref::steal(Table(self)->ResolveGetAttr(self, base_resolved, iter_attr.get(), ctx_obj));
  if (!iter) return nullptr;
  // Once __iter__ is found there is no way back to __getitem__: an iterator whose next method
  // cannot be resolved gives an empty set.
  if (PySet_GET_SIZE(iter.get()) > 0) {
    Ref iterator = Ref::steal(Table(self)->ResolveCall(self, iter.get(), no_args.get(), ctx_obj));
    auto* memo = iterator ? LocCache(self, "GetPythonMajorVersion") : nullptr;
    // Covers both a failed call of __iter__ and a failed fetch of the cache, since `memo` is null
    // in either case.
    if (!memo) return nullptr;
    const long long major = sitememo::VTableOf(memo)->GetPythonMajorVersion(memo);
    if (major == -1 && PyErr_Occurred()) return nullptr;
    // Python 2 iterators name the method next and Python 3 iterators __next__, so the version of
    // the analysed code picks the name.
    return CallAttribute(self, iterator.get(), major == 2 ? ".next" : ".__next__", no_args.get(), ctx_obj);
  }
  // Python also iterates objects that define just __getitem__, calling it with integers. A literal
  // integer argument is enough to select the overload and get the item type.
  Ref index = Ref::steal(PyUnicode_FromString("(-1)"));
  return index ? CallAttribute(self, base_resolved, ".__getitem__", index.get(), ctx_obj) : nullptr;
}

}  // namespace deducer::engine
