// CCallableSupport, call arguments and type-variable binding: the call's
// argument text parsed once into positional and keyword records, the
// bindings an overload starts with, and the binding of a type variable to a
// value's types under its constraints, bound and earlier binding.
#include <cstring>

#include "duderuro/applyreason/matchops.h"

namespace applyreason {

namespace {

using kit::Ref;
using DetailsT = reasonnotes::ReasonNotesObject;

// Works out what a call's arguments and an overload's bound self say about type variables.
// ParseInvokeArgs stores the split arguments in a match record that later calls reuse.
// GetBaseTypeVarSubstitutionDict makes the first binding dictionary, IsCompatible carries such a
// dictionary along while it tests values against hints, and FindCompatibleTypeVarBinding picks the
// term for one variable in view of it. Tests answer 1, 0 or -1 with an error set. Functions that
// return objects use null for an error and None for no answer, and callers must keep the two
// apart.
const reasonnotes::DetailsWithSelfVarVTable* WithSelfVar(DetailsT* d) {
  // The cast is unchecked, so it holds only for details already tested against detailsWithSelfVar.
  // Both callers make that test first and return early when it fails.
  return static_cast<const reasonnotes::DetailsWithSelfVarVTable*>(d->vtab);
}

// A hint record of `term` without type variables: the record, None, or null.
Ref PlainHint(Self* self, PyObject* term, PyObject* ctx) {
  // The false is allow_type_vars. What a None result means is up to the caller: for an earlier
  // binding the search goes on, for an upper bound it ends without a binding.
  return Ref::steal(Op<&VT::CreateHintInfo>(self, term, false, ctx));
}

// Whether the types fit `hint` (1, 0, -1), None and spent time giving 0.
int FitsHint(Self* self, PyObject* types, PyObject* hint, PyObject* bindings, PyObject* ctx) {
  // Time is looked at before the hint, so an error from that check is reported even when the hint
  // is None. A 0 from here can mean that time ran out, not that the types were found unfit.
  const int late = OutOfTime(ctx);
  if (late != 0 || hint == Py_None) return late < 0 ? -1 : 0;
  return Op<&VT::IsTypesOfCompatible>(self, types, hint, bindings, ctx);
}

// `expr` rewritten to resolve from `to_scope` and placed there.
PyObject* PlacedIn(Self* self, PyObject* expr, PyObject* to_scope, PyObject* ctx) {
  Ref text = PrefixForScope(self, expr, to_scope, ctx);
  return text ? ExprInScope(to_scope, text.get()) : nullptr;
}

// The V of a hint text type[V] (Type[V], typing.Type[V]) where V is a plain
// name; None otherwise.
PyObject* TypeOfName(PyObject* hint_text) {
  if (!PyUnicode_Check(hint_text)) return kit::NewNone();
  for (const char* form : {"type[", "Type[", "typing.Type["}) {
    // The length of the opening part, bracket included: 5 for "type[".
    const Py_ssize_t open = static_cast<Py_ssize_t>(std::strlen(form));
    const Py_ssize_t n = PyUnicode_GET_LENGTH(hint_text);
    // Needs at least one character between the brackets. "type[V]" has 7 characters and 7 > 5 + 1,
    // so it goes on; "type[]" has 6 and is skipped, as is a text that does not end in a bracket.
    if (n <= open + 1 || PyUnicode_READ_CHAR(hint_text, n - 1) != ']') continue;
    Ref head = Ref::steal(PyUnicode_Substring(hint_text, 0, open));
    // The value -1 has two meanings here: the substring could not be made, or the text sorts
    // before the form. The error indicator checked below tells them apart.
    const int same = head ? PyUnicode_CompareWithASCIIString(head.get(), form) : -1;
    if (same != 0) {
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    // Cuts from after the opening bracket to before the last character: for "type[V]" that is
    // positions 5 to 6, giving "V".
    Ref inner = Ref::steal(PyUnicode_Substring(hint_text, open, n - 1));
    if (!inner) return nullptr;
    // An inner text such as "a.b" or "list[V]" is not an identifier and gives None, so dotted and
    // nested forms are left to the general matching.
    return PyUnicode_IsIdentifier(inner.get()) ? inner.release() : kit::NewNone();
  }
  return kit::NewNone();
}

// Whether a hint text is type[V] (or Type[V], typing.Type[V]) of the type
// variable named `name`: 1, 0, or -1 with an error.
int IsTypeOfVariable(PyObject* hint_text, PyObject* name) {
  Ref inner = Ref::steal(TypeOfName(hint_text));
  // When the text has another form, inner is None, which does not equal a name string, so the
  // comparison itself yields 0.
  return inner ? PyObject_RichCompareBool(inner.get(), name, Py_EQ) : -1;
}

// The binding of V in a class method's cls: type[V] for the self value of
// its details: the value itself when it names the defining class (the
// default, not a hint), else the one class the value's hint (Type[C] of a
// class bound through a subclass) admits, as a term naming it; None when
// the hint admits no single class.
PyObject* ClassOfSelfValue(Self* self, PyObject* value, PyObject* ctx) {
  if (!kit::ConvertType(value, gFullyScopedNameType, false)) return nullptr;
  auto* term = reinterpret_cast<namefacts::FullyScopedNameObject*>(value);
  if (!term->type_hint) return Py_NewRef(value);
  Ref resolved = Ref::steal(ResolveTerm(self, value, ctx));
  if (!resolved || !kit::ConvertType(resolved.get(), &PySet_Type, false)) return nullptr;
  // With no resolved value, or with two or more, there is no one class to name.
  if (PySet_GET_SIZE(resolved.get()) != 1) return kit::NewNone();
  Ref it = Ref::steal(PyObject_GetIter(resolved.get()));
  Ref only = it ? Ref::steal(PyIter_Next(it.get())) : Ref();
  SingleT* s = only ? AsSingle(only.get(), "IsClass") : nullptr;
  // A null here may come with an error or without one; without one the answer is None, as for any
  // other value that names no class.
  if (!s) return PyErr_Occurred() ? nullptr : kit::NewNone();
  const int is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(s, Py_None, 0);
  // A resolved value that is not a class, for example an instance, also gives None; only a
  // negative answer is an error.
  if (is_class <= 0) return is_class < 0 ? nullptr : kit::NewNone();
  return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassAsScopedExpr>(s);
}

}  // namespace

// The match record doubles as the memo of the parse. The caller gets a new reference to it on
// every successful path, whether it was passed in or made here.
PyObject* ParseInvokeArgs(Self* self, PyObject* invoke_args, PyObject* match_data, PyObject* ctx) {
  (void)ctx;
  Ref data = Ref::borrow(match_data);
  if (match_data == Py_None) {
    data = Ref::steal(
        PyObject_CallOneArg(reinterpret_cast<PyObject*>(gCallableMatchDataType), reinterpret_cast<PyObject*>(self)));
    if (!data) return nullptr;
  } else if (!kit::ConvertType(match_data, gCallableMatchDataType, false)) {
    return nullptr;
  }
  auto* m = reinterpret_cast<CallableMatchDataObject*>(data.get());
  // Text that was already split, or that failed to parse before, is not parsed again, and
  // invoke_args is not looked at. One record must therefore stay with one call's arguments.
  if (m->invoke_args_unparsable || m->invoke_arg_list != Py_None) return data.release();
  Ref args = Ref::steal(gSrctools.api.ParseInvokeArgs(invoke_args, nullptr));
  if (!args) {
    // Half-typed text: no arguments to count; the parser's error stays here.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_Clear();
    m->invoke_args_unparsable = true;
    return data.release();
  }
  // None from the parser leaves the record unmarked, so a later call with the same record parses
  // again.
  if (args.get() == Py_None) return data.release();
  if (!kit::ConvertType(args.get(), &PyList_Type, false)) return nullptr;
  Ref keywords = Ref::steal(PyDict_New());
  if (!keywords) return nullptr;
  // The index moves on only past a positional record. For [1, x=2, y=3], i goes from 0 to 1; x is
  // moved out and the list becomes [1, y=3] with i still 1; then y is moved out, the size is 1 and
  // the loop ends.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args.get());) {
    PyObject* arg = PyList_GET_ITEM(args.get(), i);
    if (!kit::ConvertType(arg, gArgTextInfoType, false)) return nullptr;
    PyObject* name = reinterpret_cast<srctools::ArgTextInfoObject*>(arg)->name;
    if (name == Py_None) {
      ++i;
      continue;
    }
    // The dictionary must take its reference before the list drops its own, since arg is borrowed
    // from the list. If a name occurs twice, the later record replaces the earlier one.
    if (PyDict_SetItem(keywords.get(), name, arg) < 0 || PySequence_DelItem(args.get(), i) < 0) return nullptr;
  }
  // Both parts are stored after the whole split has worked. An error halfway leaves
  // invoke_arg_list at None, so the record never shows a partial split.
  kit::Assign(m->invoke_arg_list, args.release());
  kit::Assign(m->invoke_kw_dict, keywords.release());
  return data.release();
}

// Starts from the substitutions that the definition's details give for its location, then adds
// what the bound self argument says. The result is a fresh dictionary in every successful case,
// even when self adds nothing.
PyObject* GetBaseTypeVarSubstitutionDict(Self* self, PyObject* overload_obj, PyObject* ctx) {
  if (overload_obj == Py_None) {
    kit::NoneHasNo("def_single");
    return nullptr;
  }
  if (!kit::ConvertType(overload_obj, gOverloadType, false)) return nullptr;
  auto* overload = reinterpret_cast<OverloadObject*>(overload_obj);
  const Ref hold = Ref::borrow(overload_obj);
  PyObject* store = StoreFor(self, "GetDetails");
  Ref details = store ? StoreDetails(store, overload->def_single, ctx) : Ref();
  if (!details) return nullptr;
  // Details of another class have no self value and no substitutions to offer, so the bindings
  // start empty.
  if (!PyObject_TypeCheck(details.get(), gReasonnotes.detailsWithSelfVar.type)) return PyDict_New();
  auto* d = reinterpret_cast<DetailsT*>(details.get());
  SingleT* def = AsSingle(overload->def_single, "loc");
  if (!def) return nullptr;
  Ref result = Ref::steal(WithSelfVar(d)->GetTypeVarSubstitionDict(d, def->loc, Py_None));
  if (!result || !kit::ConvertType(result.get(), &PyDict_Type, false)) return nullptr;
  if (overload->bound_self_arg == Py_None) return result.release();
  auto* self_arg = reinterpret_cast<SingleOverloadArgDataObject*>(overload->bound_self_arg);
  if (self_arg->hint_info == Py_None) return result.release();
  auto* hint = reinterpret_cast<HintInfoObject*>(self_arg->hint_info);
  if (hint->typevar_names == Py_None) return result.release();
  // The names list and the hint are borrowed from objects that the calls below could cause to be
  // replaced, so the hint is held until the return.
  const Ref hold_hint = Ref::borrow(self_arg->hint_info);
  Ref value = Ref::steal(WithSelfVar(d)->GetSelfTypeVarValue(d, 0));
  if (!value) return nullptr;
  if (value.get() == Py_None) return result.release();
  PyObject* names = hint->typevar_names;
  PyObject* hint_text = self_arg->arg_info == Py_None
                            ? Py_None
                            : reinterpret_cast<srctools::ArgTextInfoObject*>(self_arg->arg_info)->type_hint;
  // The two direct rules need a hint with one variable and a readable text. With "self: T" the
  // names are ["T"] and the text is "T", so T is bound to the self value itself and no
  // compatibility test runs.
  if (PyList_Check(names) && PyList_GET_SIZE(names) == 1 && PyUnicode_Check(hint_text)) {
    PyObject* name = PyList_GET_ITEM(names, 0);
    const int same = PyObject_RichCompareBool(hint_text, name, Py_EQ);
    if (same < 0) return nullptr;
    if (same) return PyDict_SetItem(result.get(), name, value.get()) < 0 ? nullptr : result.release();
    // cls: type[V] of a class method: V is the class cls is bound to.
    const int of_class = IsTypeOfVariable(hint_text, name);
    if (of_class < 0) return nullptr;
    if (of_class) {
      Ref bound = Ref::steal(ClassOfSelfValue(self, value.get(), ctx));
      if (!bound) return nullptr;
      // When no single class can be named, V is left out of the dictionary and the bindings found
      // so far are returned; that is not an error.
      if (bound.get() != Py_None && PyDict_SetItem(result.get(), name, bound.get()) < 0) return nullptr;
      return result.release();
    }
  }
  if (!kit::ConvertType(value.get(), gFullyScopedNameType, false)) return nullptr;
  auto* term = reinterpret_cast<namefacts::FullyScopedNameObject*>(value.get());
  // The value is turned into a type hint before it is resolved, because it stands for the type of
  // self. ReplaceTypeHint gives a new term and the one from the details is kept apart from it.
  Ref as_hint = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(term, 1));
  Ref resolved = as_hint ? Ref::steal(ResolveTerm(self, as_hint.get(), ctx)) : Ref();
  if (!resolved) return nullptr;
  // Run for what it may add to the result dictionary, as with a hint like Box[T]. A 0 is ignored
  // here, since whether self fits is the question BoundSelfFits answers; only an error stops the
  // method.
  if (Op<&VT::IsCompatible>(self, resolved.get(), self_arg->hint_info, result.get(), ctx) < 0) return nullptr;
  return result.release();
}

// Tells whether the instance fits the hint on the overload's self parameter. The answer is 1
// wherever there is nothing to judge by, such as no bound self, no hint or no self value, so an
// overload is ruled out by self only through the final comparison.
int BoundSelfFits(Self* self, PyObject* overload_obj, PyObject* binding_dict, PyObject* ctx) {
  if (!kit::ConvertType(overload_obj, gOverloadType, false)) return -1;
  auto* overload = reinterpret_cast<OverloadObject*>(overload_obj);
  if (overload->bound_self_arg == Py_None) return 1;
  auto* self_arg = reinterpret_cast<SingleOverloadArgDataObject*>(overload->bound_self_arg);
  if (self_arg->hint_info == Py_None) return 1;
  auto* hint = reinterpret_cast<HintInfoObject*>(self_arg->hint_info);
  // A hint that resolved to nothing cannot speak against the instance.
  if (!PySet_Check(hint->resolved) || PySet_GET_SIZE(hint->resolved) == 0) return 1;
  const Ref hold = Ref::borrow(overload_obj), hold_hint = Ref::borrow(self_arg->hint_info);
  PyObject* hint_text = self_arg->arg_info == Py_None
                            ? Py_None
                            : reinterpret_cast<srctools::ArgTextInfoObject*>(self_arg->arg_info)->type_hint;
  // A bare variable, or type[V], takes whatever the instance is.
  PyObject* names = hint->typevar_names;
  if (PyList_Check(names) && PyList_GET_SIZE(names) == 1 && PyUnicode_Check(hint_text)) {
    PyObject* name = PyList_GET_ITEM(names, 0);
    const int same = PyObject_RichCompareBool(hint_text, name, Py_EQ);
    // A same of 1 or -1 is carried over unchanged; the type[V] form is tried only when the text is
    // not the bare variable.
    const int of_class = same == 0 ? IsTypeOfVariable(hint_text, name) : same;
    if (of_class != 0) return of_class < 0 ? -1 : 1;
  }
  PyObject* store = StoreFor(self, "GetDetails");
  Ref details = store ? StoreDetails(store, overload->def_single, ctx) : Ref();
  if (!details) return -1;
  if (!PyObject_TypeCheck(details.get(), gReasonnotes.detailsWithSelfVar.type)) return 1;
  auto* d = reinterpret_cast<DetailsT*>(details.get());
  Ref value = Ref::steal(WithSelfVar(d)->GetSelfTypeVarValue(d, 0));
  if (!value) return -1;
  if (value.get() == Py_None) return 1;
  if (!kit::ConvertType(value.get(), gFullyScopedNameType, false)) return -1;
  auto* term = reinterpret_cast<namefacts::FullyScopedNameObject*>(value.get());
  Ref as_hint = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(term, 1));
  Ref resolved = as_hint ? Ref::steal(ResolveTerm(self, as_hint.get(), ctx)) : Ref();
  if (!resolved || !kit::ConvertType(resolved.get(), &PySet_Type, false)) return -1;
  // A self value that resolves to nothing is taken as fitting, like an unresolved hint above.
  if (PySet_GET_SIZE(resolved.get()) == 0) return 1;
  return Op<&VT::IsCompatible>(self, resolved.get(), self_arg->hint_info, binding_dict, ctx);
}

namespace {

// Classes given for a parameter hinted type[V] with V a type variable bind
// V to those classes, as their instances would bind a plain V: 1 when
// bound, 0 when the rule does not apply or binds nothing, -1 with an error.
int BindTypeOfVariable(Self* self, PyObject* val_resolved, PyObject* hint_info, PyObject* binding_dict, PyObject* ctx) {
  if (!PyObject_TypeCheck(hint_info, gHintInfoType)) return 0;
  PyObject* term = reinterpret_cast<HintInfoObject*>(hint_info)->term;
  // PySet_GET_SIZE needs a real set, which IsCompatible has checked before the call. An empty set
  // must leave here, because the walk below would otherwise leave classes true without having seen
  // a class.
  if (!PyObject_TypeCheck(term, gFullyScopedNameType) || PySet_GET_SIZE(val_resolved) == 0) return 0;
  auto* hint_term = reinterpret_cast<namefacts::FullyScopedNameObject*>(term);
  Ref name = Ref::steal(TypeOfName(hint_term->name));
  if (!name || name.get() == Py_None) return name ? 0 : -1;
  bool classes = true;
  // The callback stops the walk by returning false, both on an error and at the first value that
  // is not a class. The error indicator after the walk separates -1 from 0.
  const bool walked = kit::ForEach(val_resolved, [&](PyObject* v) {
    SingleT* s = PyObject_TypeCheck(v, gSingleResolvedInfoType) ? reinterpret_cast<SingleT*>(v) : nullptr;
    const int is_class = s ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(s, Py_None, 0) : 0;
    if (is_class < 0) return false;
    classes = classes && is_class == 1;
    return classes;
  });
  if (!walked) return PyErr_Occurred() ? -1 : 0;
  // The variable is looked up from the scope of the hint's own term, where its name was written,
  // not from the scope of the call. None means that the name is no type variable there.
  Ref info = TypeVarInfoIn(self, hint_term->scope, name.get(), ctx);
  if (!info) return -1;
  if (info.get() == Py_None) return 0;
  return BindTypeVar(self, name.get(), info.get(), val_resolved, binding_dict, ctx);
}

}  // namespace

// Tries three rules in order: type[V] with classes as values, then the rule for callable hints,
// then the general comparison of types. The first two look at the resolved values themselves, so
// they have to come before the values are reduced to their types.
int IsCompatible(Self* self, PyObject* val_resolved, PyObject* hint_info, PyObject* binding_dict, PyObject* ctx) {
  if (!kit::ConvertType(val_resolved, &PySet_Type)) return -1;
  const int type_of = BindTypeOfVariable(self, val_resolved, hint_info, binding_dict, ctx);
  // Both 1 and -1 are final. A 0 does not mean that the value is unfit, just that this rule
  // settled nothing.
  if (type_of != 0) return type_of;
  const int called = FitsACallableHint(self, val_resolved, hint_info, binding_dict, ctx);
  // Unlike the rule above, this one has a separate value for not applying, so its 0 is a real
  // refusal and is returned.
  if (called != kCallableRuleIdle) return called;
  PyObject* typing = TypingFor(self, "GetTypeOfResolved");
  if (!typing) return -1;
  const hintreason::TypeSemanticsOption no_type_semantics{1, {false}};
  Ref types =
      Ref::steal(hintreason::Imports::Call<&TGS::GetTypeOfResolved>(typing, val_resolved, ctx, &no_type_semantics));
  if (!types) return -1;
  return Op<&VT::IsTypesOfCompatible>(self, types.get(), hint_info, binding_dict, ctx);
}

// Chooses the term a variable should be bound to: an earlier binding first, then the first fitting
// constraint, then the value's own classes if the upper bound admits them. It does not store the
// choice itself; the caller gets the term, or None when nothing fits.
PyObject* FindCompatibleTypeVarBinding(Self* self, PyObject* types_of_value, PyObject* type_var_info,
                                       PyObject* binding_dict, PyObject* ctx) {
  if (type_var_info == Py_None) {
    kit::NoneHasNo("term");
    return nullptr;
  }
  if (!kit::ConvertType(type_var_info, gHintreason.typeVarInfo, false) ||
      !kit::ConvertType(binding_dict, &PyDict_Type, false))
    return nullptr;
  const Ref hold = Ref::borrow(type_var_info);
  auto* info = reinterpret_cast<hintreason::TypeVarInfoObject*>(type_var_info);
  if (info->term == Py_None) {
    kit::NoneHasNo("name");
    return nullptr;
  }
  auto* term = reinterpret_cast<namefacts::FullyScopedNameObject*>(info->term);
  PyObject* term_scope = term->scope;

  // A binding once made decides: a later value must fit it. A binding that
  // names type variables (those of an unspecialised class's bases, bound to
  // its own) binds nothing yet.
  Ref existing = Ref::borrow(PyDict_GetItemWithError(binding_dict, term->name));
  // A null lookup is either a missing key or an error, which the check after this block settles.
  // The reference is held because the tests below may change the dictionary.
  if (existing) {
    Ref hint = PlainHint(self, existing.get(), ctx);
    if (!hint) return nullptr;
    if (hint.get() != Py_None) {
      const int fits = FitsHint(self, types_of_value, hint.get(), binding_dict, ctx);
      if (fits < 0) return nullptr;
      // The earlier binding is returned unchanged and is not widened. If V is bound to int and a
      // str comes next, the result is None, not int|str.
      return fits ? existing.release() : kit::NewNone();
    }
    const int late = OutOfTime(ctx);
    if (late != 0) return late < 0 ? nullptr : kit::NewNone();
  }
  if (PyErr_Occurred()) return nullptr;

  SingleT* def = nullptr;
  // The definition is needed to read constraints and bounds, whose texts are resolved from the
  // scope where the variable is defined. Without either of them def stays null and is not used.
  if ((info->constraint_list != Py_None || info->upper_bound != Py_None) && !(def = AsSingle(info->single, "scope")))
    return nullptr;
  if (info->constraint_list != Py_None) {
    Ref found = Ref::borrow(Py_None);
    // The first fitting constraint wins and false ends the walk. With constraints int and str and
    // a str value, int does not fit and the walk goes on; str fits, is stored in found and stops
    // it. A false result is thus an error only if the indicator is set.
    const bool ok = kit::ForEach(info->constraint_list, [&](PyObject* text) {
      Ref constraint = Ref::steal(ExprInScope(def->scope, text));
      Ref hint = constraint ? PlainHint(self, constraint.get(), ctx) : Ref();
      if (!hint) return false;
      const int late = OutOfTime(ctx);
      if (late < 0) return false;
      // Spent time or a constraint without a plain hint ends the search with found still None.
      if (late || hint.get() == Py_None) return false;
      const int fits = Op<&VT::IsTypesOfCompatible>(self, types_of_value, hint.get(), binding_dict, ctx);
      if (fits < 0) return false;
      // The constraint was read in the definition's scope, but the binding is used from the scope
      // of the variable's term, so it is rewritten for that scope.
      if (fits && !(found = Ref::steal(PlacedIn(self, constraint.get(), term_scope, ctx)))) return false;
      return !fits;
    });
    if (!ok && PyErr_Occurred()) return nullptr;
    // Constraints settle the matter: the upper bound and the union of classes are not tried after
    // them, even when none fitted.
    return found.release();
  }
  // The bound only admits or refuses. With bound A and a value of its subclass B, the variable is
  // bound to B by the code below, not to A.
  if (info->upper_bound != Py_None) {
    Ref bound = Ref::steal(ExprInScope(def->scope, info->upper_bound));
    Ref hint = bound ? PlainHint(self, bound.get(), ctx) : Ref();
    if (!hint) return nullptr;
    if (hint.get() == Py_None) return kit::NewNone();
    const int fits = FitsHint(self, types_of_value, hint.get(), binding_dict, ctx);
    if (fits <= 0) return fits < 0 ? nullptr : kit::NewNone();
  }

  // A union of the value's classes, their names without scope indices.
  Ref texts = Ref::steal(PyList_New(0));
  if (!texts) return nullptr;
  const bool ok = kit::ForEach(types_of_value, [&](PyObject* item) {
    SingleT* s = AsSingle(item, "IsClass");
    if (!s) return false;
    const int is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(s, Py_None, 0);
    // A value that is not a class is skipped and the walk goes on; a negative answer stops it with
    // the error set.
    if (is_class <= 0) return is_class == 0;
    Ref expr = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassAsScopedExpr>(s));
    if (!expr || !kit::ConvertType(expr.get(), gFullyScopedNameType, false)) return false;
    auto* e = reinterpret_cast<namefacts::FullyScopedNameObject*>(expr.get());
    Ref plain = Ref::steal(gNamefacts.api.RemoveAllScopeIndicies(e->name, nullptr));
    if (!plain) return false;
    // A new term is made only if removing the indices changed the name. e points into the old
    // expr, which is replaced after ReplaceName has returned, so e must not be used past this
    // step.
    const int same = PyObject_RichCompareBool(plain.get(), e->name, Py_EQ);
    if (same < 0 ||
        (!same && !(expr = Ref::steal(
                        namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceName>(e, plain.get())))))
      return false;
    Ref text = PrefixForScope(self, expr.get(), term_scope, ctx);
    return text && PyList_Append(texts.get(), text.get()) == 0;
  });
  if (!ok) return nullptr;
  // With no class among the types there is nothing to bind, and an empty union would not be a
  // valid expression.
  if (PyList_GET_SIZE(texts.get()) == 0) return kit::NewNone();
  Ref bar = Ref::steal(PyUnicode_FromString("|"));
  // Two texts "int" and "str" give "int|str" in the order of the walk; a single text is left
  // without a bar.
  Ref joined = bar ? Ref::steal(PyUnicode_Join(bar.get(), texts.get())) : Ref();
  return joined ? ExprInScope(term_scope, joined.get()) : nullptr;
}

}  // namespace applyreason
