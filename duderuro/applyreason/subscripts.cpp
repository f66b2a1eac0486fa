// CCallableSupport, subscript and tuple compatibility: two subscripted
// details of one class compared element by element, with the three rules of
// tuples of any length. Type variables are bound on a trial copy of the
// caller's bindings, written back only when every element fits.
#include "duderuro/applyreason/matchops.h"

namespace applyreason {

namespace {

using kit::Ref;
using DetailsT = reasonnotes::ReasonNotesObject;

DetailsT* AsDetails(PyObject* o, const char* member) {
  return AsRecord<DetailsT>(o, gReasonnotes.reasonNotes.type, member);
}

// Whether the scope is the builtins class tuple (1, 0, -1).
int IsBuiltinTuple(Self* self, PyObject* scope) {
  MemoT* memo = MemoFor(self, "IsBuiltinScope");
  if (!memo) return -1;
  // Interned on the first call and kept for the life of the process, so later calls create no
  // string.
  static PyObject* const tuple = PyUnicode_InternFromString("tuple");
  // The extra reference keeps the cache object alive during the call, even if the field is
  // replaced meanwhile.
  const Ref hold = Ref::borrow(self->fLocCache);
  return sitememo::VTableOf(memo)->IsBuiltinScope(memo, scope, tuple);
}

// The leaf sub-terms of a details record's scope, or `given` when not None.
Ref SubTerms(PyObject* details, PyObject* given) {
  if (given && given != Py_None) return Ref::borrow(given);
  DetailsT* d = AsDetails(details, "fDefinedScope");
  ScopeT* scope = d ? AsScope(d->fDefinedScope, "LeafSubTermList") : nullptr;
  Ref terms = scope ? Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::LeafSubTermList>(scope)) : Ref();
  if (terms && !kit::ConvertType(terms.get(), &PyList_Type, false)) return {};
  return terms;
}

// The element test: the value's resolved types against a hint record.
int Fits(Self* self, PyObject* resolved, PyObject* hint, PyObject* bindings, PyObject* ctx) {
  // A None hint is a plain mismatch, not an error, so no exception is set.
  if (hint == Py_None) return 0;
  return Op<&VT::IsTypesOfCompatible>(self, resolved, hint, bindings, ctx);
}
Ref HintOf(Self* self, PyObject* term, PyObject* ctx) {
  return Ref::steal(Op<&VT::CreateHintInfo>(self, term, true, ctx));
}
Ref Resolved(Self* self, PyObject* term, PyObject* ctx) { return Ref::steal(ResolveTerm(self, term, ctx)); }

// The caller's bindings replaced by the trial's when it holds anything new.
bool Commit(PyObject* bindings, PyObject* trial) {
  // Trials start as copies of the caller's bindings, so an empty one has nothing to bring back.
  if (PyDict_GET_SIZE(trial) == 0) return true;
  const int same = PyObject_RichCompareBool(trial, bindings, Py_EQ);
  // Equal dicts need no write, and a failed comparison returns false with its exception set.
  if (same != 0) return same > 0;
  // The dict is refilled in place because the caller holds this very object; a replacement dict
  // would not reach it.
  PyDict_Clear(bindings);
  return PyDict_Update(bindings, trial) == 0;
}

struct Lists {
  Ref value, hint;
};

bool TakeLists(Self* self, PyObject* val_details, PyObject* to_match_with, PyObject* val_sub_list,
               PyObject* to_match_sub_list, Lists& out) {
  (void)self;
  // The value's terms are fetched first, and a failure there skips the hint's, so no further call
  // runs with an exception pending.
  return (out.value = SubTerms(val_details, val_sub_list)) && (out.hint = SubTerms(to_match_with, to_match_sub_list));
}

int IsArbitrary(Self* self, PyObject* list) { return Op<&VT::IsArbitraryLengthTupleSubTermList>(self, list); }

}  // namespace

// True for exactly two terms of which the second is named `...`: the terms int and `...` give 1,
// int and str give 0. A result of 1 therefore also promises that index 0 exists, which the
// functions below rely on.
int IsArbitraryLengthTupleSubTermList(Self*, PyObject* sub_term_list) {
  if (!kit::ConvertType(sub_term_list, &PyList_Type, false)) return -1;
  if (PyList_GET_SIZE(sub_term_list) != 2) return 0;
  PyObject* second = PyList_GET_ITEM(sub_term_list, 1);
  if (!kit::ConvertType(second, gFullyScopedNameType, false)) return -1;
  PyObject* name = reinterpret_cast<namefacts::FullyScopedNameObject*>(second)->name;
  return PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "...") == 0;
}

// Judges by the subscript text rather than by split terms: `[int, ...]` ends in `...]` and gives
// 1. A tuple without subscripts gives 0, as does a class other than the builtins tuple.
int IsArbitraryLengthTuple(Self* self, PyObject* details_obj) {
  DetailsT* d = AsDetails(details_obj, "fDefinedScope");
  if (!d) return -1;
  const Ref hold = Ref::borrow(details_obj);
  const int tuple = IsBuiltinTuple(self, d->fDefinedScope);
  if (tuple <= 0 || d->fSubscripts == Py_None) return tuple < 0 ? -1 : 0;
  if (!PyUnicode_Check(d->fSubscripts)) return 0;
  static PyObject* const tail = PyUnicode_InternFromString("...]");
  // The final 1 asks for a match at the end of the string; 0 or a negative number would test its
  // start.
  const Py_ssize_t r = PyUnicode_Tailmatch(d->fSubscripts, tail, 0, PY_SSIZE_T_MAX, 1);
  return r < 0 ? -1 : static_cast<int>(r);
}

int IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple(Self* self, PyObject* val_details,
                                                                  PyObject* to_match_with, PyObject* binding_dict,
                                                                  PyObject* ctx, PyObject* val_sub_list,
                                                                  PyObject* to_match_sub_list) {
  Lists l;
  if (!TakeLists(self, val_details, to_match_with, val_sub_list, to_match_sub_list, l)) return -1;
  // The hint is asked about only after the value has said yes. A 0 or -1 from either question is
  // returned as it is.
  int arbitrary = IsArbitrary(self, l.value.get());
  if (arbitrary > 0) arbitrary = IsArbitrary(self, l.hint.get());
  if (arbitrary <= 0) return arbitrary;
  PyObject* x = PyList_GET_ITEM(l.value.get(), 0);
  PyObject* y = PyList_GET_ITEM(l.hint.get(), 0);
  const int same = kit::Equal(x, y);
  if (same != 0) return same;
  // Reached only when the element types differ. Bindings made by this single test go straight into
  // binding_dict, unlike the functions that test several elements on a trial copy.
  Ref hint = HintOf(self, y, ctx);
  Ref resolved = hint ? Resolved(self, x, ctx) : Ref();
  return resolved ? Fits(self, resolved.get(), hint.get(), binding_dict, ctx) : -1;
}

namespace {

// The two rules where one side is a tuple of any length, whose one element
// type (X of the value, or Y of the hint) meets each element of the other
// side; the repeated side is resolved, or made a hint, once.
int OneSideOfAnyLength(Self* self, PyObject* val_details, PyObject* to_match_with, PyObject* binding_dict,
                       PyObject* ctx, PyObject* val_sub_list, PyObject* to_match_sub_list, bool value_repeats) {
  if (!kit::ConvertType(binding_dict, &PyDict_Type, false)) return -1;
  Lists l;
  if (!TakeLists(self, val_details, to_match_with, val_sub_list, to_match_sub_list, l)) return -1;
  PyObject* repeated_list = value_repeats ? l.value.get() : l.hint.get();
  PyObject* other_list = value_repeats ? l.hint.get() : l.value.get();
  const int repeated_any = IsArbitrary(self, repeated_list);
  // A 0 here means that the side named by value_repeats is not of any length, and is returned as a
  // mismatch.
  if (repeated_any <= 0) return repeated_any;
  const int other_any = IsArbitrary(self, other_list);
  if (other_any < 0) return -1;
  // When both sides are of any length a single comparison of X with Y is enough. The lists already
  // taken are passed on so that they are not derived again.
  if (other_any)
    return Op<&VT::IsArbitraryLengthTupleValueCompatibleWithArbitraryLengthTuple>(
        self, val_details, to_match_with, binding_dict, ctx, l.value.get(), l.hint.get());
  PyObject* repeated = PyList_GET_ITEM(repeated_list, 0);
  // An early return drops the trial, so a type variable bound by the first element does not reach
  // the caller when the second fails.
  Ref trial = Ref::steal(PyDict_Copy(binding_dict));
  if (!trial) return -1;
  Ref once;  // the resolved X, or the hint of Y
  // An empty other_list never enters the loop and counts as compatible.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(other_list); ++i) {
    Ref term = Ref::borrow(PyList_GET_ITEM(other_list, i));
    const int same = kit::Equal(term.get(), repeated);
    if (same < 0) return -1;
    if (same) continue;
    // Done at the first element that differs. For a value of int and `...` against a hint of int
    // and str, index 0 is equal and skipped, and int is resolved only at index 1.
    if (!once && !(once = value_repeats ? Resolved(self, repeated, ctx) : HintOf(self, repeated, ctx))) return -1;
    Ref each = value_repeats ? HintOf(self, term.get(), ctx) : Resolved(self, term.get(), ctx);
    if (!each) return -1;
    // The value's types go first and the hint second whichever side repeats, so the two branches
    // swap once and each.
    const int fits = value_repeats ? Fits(self, once.get(), each.get(), trial.get(), ctx)
                                   : Fits(self, each.get(), once.get(), trial.get(), ctx);
    if (fits <= 0) return fits;
  }
  return Commit(binding_dict, trial.get()) ? 1 : -1;
}

}  // namespace

int IsArbitraryLengthTupleValueCompatible(Self* self, PyObject* val_details, PyObject* to_match_with,
                                          PyObject* binding_dict, PyObject* ctx, PyObject* val_sub_list,
                                          PyObject* to_match_sub_list) {
  return OneSideOfAnyLength(self, val_details, to_match_with, binding_dict, ctx, val_sub_list, to_match_sub_list, true);
}

int IsCompatibleWithArbitraryLengthTuple(Self* self, PyObject* val_details, PyObject* to_match_with,
                                         PyObject* binding_dict, PyObject* ctx, PyObject* val_sub_list,
                                         PyObject* to_match_sub_list) {
  return OneSideOfAnyLength(self, val_details, to_match_with, binding_dict, ctx, val_sub_list, to_match_sub_list,
                            false);
}

// Returns 1, 0 or -1 with an exception set. Equal text settles the matter at once; tuples of any
// length go to their own rules; the rest must agree in length and fit position by position.
int AreNonNoneSubscriptsCompatible(Self* self, PyObject* val_details, PyObject* to_match_with, PyObject* binding_dict,
                                   PyObject* ctx) {
  DetailsT* value = AsDetails(val_details, "fSubscripts");
  DetailsT* hinted = value ? AsDetails(to_match_with, "fSubscripts") : nullptr;
  if (!hinted || !kit::ConvertType(binding_dict, &PyDict_Type, false)) return -1;
  const Ref hold_value = Ref::borrow(val_details), hold_hint = Ref::borrow(to_match_with);
  // Missing subscripts are a caller's error, not a mismatch, so that case has to be ruled out
  // before the call.
  if (value->fSubscripts == Py_None || hinted->fSubscripts == Py_None) {
    PyErr_Format(PyExc_ValueError,
                 "Both subcripts must be non-None: val_details.fSubscripts=%R, to_match_with.fSubscripts=%R",
                 value->fSubscripts, hinted->fSubscripts);
    return -1;
  }
  const int same_text = kit::Equal(value->fSubscripts, hinted->fSubscripts);
  // Identical text ends the comparison without splitting any terms and leaves the bindings
  // untouched.
  if (same_text != 0) return same_text;
  Lists l;
  if (!(l.hint = SubTerms(to_match_with, nullptr)) || !(l.value = SubTerms(val_details, nullptr))) return -1;
  // Only the hint's class is tested, so the tuple rules depend on both details being of the same
  // class.
  const int tuple = IsBuiltinTuple(self, hinted->fDefinedScope);
  if (tuple < 0) return -1;
  if (tuple) {
    // The value is asked first, so two sides of any length also take this branch, and
    // OneSideOfAnyLength then forwards them to the rule for both.
    const int value_any = IsArbitrary(self, l.value.get());
    if (value_any < 0) return -1;
    if (value_any)
      return Op<&VT::IsArbitraryLengthTupleValueCompatible>(self, val_details, to_match_with, binding_dict, ctx,
                                                            l.value.get(), l.hint.get());
    const int hint_any = IsArbitrary(self, l.hint.get());
    if (hint_any < 0) return -1;
    if (hint_any)
      return Op<&VT::IsCompatibleWithArbitraryLengthTuple>(self, val_details, to_match_with, binding_dict, ctx,
                                                           l.value.get(), l.hint.get());
  }
  const Py_ssize_t n = PyList_GET_SIZE(l.hint.get());
  // With neither side of any length, different counts never match: two values against three hints
  // give 0 before any element is looked at. Equal counts also keep both index reads below in
  // range.
  if (PyList_GET_SIZE(l.value.get()) != n) return 0;
  Ref trial = Ref::steal(PyDict_Copy(binding_dict));
  if (!trial) return -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref h = Ref::borrow(PyList_GET_ITEM(l.hint.get(), i));
    Ref v = Ref::borrow(PyList_GET_ITEM(l.value.get(), i));
    const int same = kit::Equal(h.get(), v.get());
    if (same < 0) return -1;
    // Equal terms are accepted without a test, so they add no bindings to the trial.
    if (same) continue;
    Ref hint = HintOf(self, h.get(), ctx);
    Ref resolved = hint ? Resolved(self, v.get(), ctx) : Ref();
    // The same trial goes through every round, so a binding made at one position is there when
    // later ones are tested.
    const int fits = resolved ? Fits(self, resolved.get(), hint.get(), trial.get(), ctx) : -1;
    if (fits <= 0) return fits;
  }
  // Reached only when no element failed; a failure to write the bindings back turns the match into
  // an error.
  return Commit(binding_dict, trial.get()) ? 1 : -1;
}

}  // namespace applyreason
