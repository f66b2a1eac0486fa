// Union hints (X | Y, Union[...], Optional[X] on request) as the join of
// their members, and a type variable through what the enclosing class binds
// it to.
#include "duderuro/deducer/nativededucer/recordcasts.h"

namespace deducer::engine {

using kit::Ref;
using namespace casts;

namespace {

// The members of Union[...] or (when asked) Optional[X] as texts; None for
// any other text.
PyObject* TypingFormMembers(Self* self, PyObject* term, PyObject* support, bool resolve_optional, PyObject* ctx) {
  // For "Union[int, str]" `pos` is 5, so "Union" is resolved as an expression in the term's scope
  // and the items are split from position 5 on. Resolving the name instead of comparing its text
  // makes an import under another name work too.
  PyObject* name = AsTerm(term)->name;
  const Py_ssize_t pos = NF().FindEndSubscript(name);
  // -1 means the text does not end in a subscript, which is a plain None. Lower values report an
  // error.
  if (pos < -1) return nullptr;
  if (pos == -1) Py_RETURN_NONE;
  Ref base_text = Ref::steal(PyUnicode_Substring(name, 0, pos));
  Ref base = base_text ? Ref::steal(gNamefacts.ExprIn(AsScope(AsTerm(term)->scope), base_text.get())) : Ref();
  Ref resolved = base ? Ref::steal(CheckedSet(ResolveTerm(self, base.get(), ctx))) : Ref();
  if (!resolved) return nullptr;
  const hintreason::Arg1Option none{0, {nullptr}};
  Ref form = Ref::steal(HR::Call<&HT::IsSpecialFormReturnsName>(support, resolved.get(), &none));
  if (!form) return nullptr;
  const bool is_union = PyUnicode_Check(form.get()) && PyUnicode_CompareWithASCIIString(form.get(), "Union|0|") == 0;
  const bool is_optional =
      PyUnicode_Check(form.get()) && PyUnicode_CompareWithASCIIString(form.get(), "Optional|0|") == 0;
  // An Optional that was not asked for is treated like any other text, so the caller learns that
  // it is not a union and can handle it in its own way.
  if (!is_union && !(is_optional && resolve_optional)) Py_RETURN_NONE;
  // One optional argument is given, the start position; the other two values are the defaults and
  // are not read as given.
  const namefacts::SplitOptions from{1, {pos, PY_SSIZE_T_MAX, 1}};
  Ref items = Ref::steal(NF().SplitSubscripts(name, &from));
  if (!items) return nullptr;
  Ref members = Ref::steal(PySequence_List(items.get()));
  if (!members) return nullptr;
  if (is_optional) {
    // Optional takes one item, so later ones are cut and the text "None" is appended:
    // "Optional[int]" gives ["int", "None"], the same as the members of "int | None".
    if (PyList_GET_SIZE(members.get()) > 1 && PyList_SetSlice(members.get(), 1, PY_SSIZE_T_MAX, nullptr) < 0)
      return nullptr;
    Ref none_text = Ref::steal(PyUnicode_FromString("None"));
    if (!none_text || PyList_Append(members.get(), none_text.get()) < 0) return nullptr;
  }
  return members.release();
}

// The def of the file `loc` among the defs of `def`'s name and kind in its
// files; None when that file has none.
PyObject* DefOfFile(Self* self, Single* def, PyObject* def_name, PyObject* loc, PyObject* ctx) {
  if (!FieldOf(self->_fTypingGenericSupport, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
               "_FindAllClsOrDefSingles"))
    return nullptr;
  Ref defs = Ref::steal(
      HR::Call<&HT::FindAllClsOrDefSingles>(self->_fTypingGenericSupport, def->loc, def_name, def->kind, ctx));
  if (!defs) return nullptr;
  Ref found = Ref::borrow(Py_None);
  const bool walked = kit::ForEach(defs.get(), [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    const int same = kit::Equal(AsSingle(o)->loc, loc);
    if (same > 0) found = Ref::borrow(o);
    // False stops the walk, both at the first match and on a failed comparison. That is why the
    // result of the walk alone cannot tell success from failure.
    return same == 0;
  });
  // A stopped walk without a raised error means a match was found.
  if (!walked && PyErr_Occurred()) return nullptr;
  return found.release();
}

}  // namespace

// The callable details of the def that a term's scope is, or is the def
// line of, specialised as the scope name's leaf subscripts say
// (Box|0|.get|0|[(:s Box[int])], <def-line-f>|0|[int]). None when the scope
// is no such def or the def has no details, and, unless `unspecialised_too`,
// when the leaf has no subscripts.
PyObject* DefDetailsOfScope(Self* self, Term* t, PyObject* ctx, bool unspecialised_too) {
  // The subscripts are taken off to find the def by its plain name and then put back on the
  // record, so that the details asked for are those of the specialised def.
  Ref leaf = Ref::steal(NF().LeafScopeName(t->scope_name));
  Ref parts = leaf ? Ref::steal(NF().SplitScopeNameFromSuffixes(leaf.get())) : Ref();
  if (!parts) return nullptr;
  if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3) Py_RETURN_NONE;
  PyObject* subscripts = PyTuple_GET_ITEM(parts.get(), 2);
  const bool specialised = PyUnicode_Check(subscripts);
  if (!specialised && !unspecialised_too) Py_RETURN_NONE;
  if (!specialised) subscripts = kit::Interned<"">();
  Ref plain = Ref::steal(NF().RemoveAllScopeNameSubscripts(t->scope_name));
  if (!plain) return nullptr;
  auto* ops = gNamefacts.ScopeNameOps();
  Ref def_name = Ref::steal(
      namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::ExtractPlainNameFromDefLineName>(ops, plain.get()));
  if (!def_name) return nullptr;
  // None means the scope is not a def line but the def itself, whose plain name already serves.
  if (def_name.get() == Py_None) def_name = Ref::borrow(plain.get());
  if (!kit::ExpectType(def_name.get(), &PyUnicode_Type, "str")) return nullptr;
  Ref bound_name = Ref::steal(PyUnicode_Concat(def_name.get(), subscripts));
  // The lookup uses the plain name. `bound_name` is tested here for its failed concatenation and
  // is used further down, when the record is specialised.
  Ref def_term = bound_name
                     ? Ref::steal(reinterpret_cast<PyObject*>(NF().FullyScopedForScopeName(t->loc, def_name.get())))
                     : Ref();
  Ref defs = def_term ? Ref::steal(CheckedSet(ResolveTerm(self, def_term.get(), ctx))) : Ref();
  Ref specialize = defs ? kit::ImportedAttr<"namefacts", "SpecializeInfoBytes">(gModule) : Ref();
  if (!specialize) return nullptr;
  Ref found = Ref::borrow(Py_None);
  const bool walked = kit::ForEach(defs.get(), [&](PyObject* o) {
    // The first def that gives details wins. Later ones are passed over with true, because false
    // would report the walk as failed.
    if (found.get() != Py_None) return true;
    if (!IsSingle(o)) return false;
    Single* d = AsSingle(o);
    const int is_def = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsDef>(d);
    // Values that are no defs are skipped; a negative answer stops the walk as an error.
    if (is_def <= 0) return is_def == 0;
    Ref bound = Ref::borrow(o);
    // A source's def found for its stub's scope: the stub's own def, whose
    // hints the scope's subscripts bind.
    const int same_file = kit::Equal(d->loc, t->loc);
    if (same_file < 0) return false;
    if (!same_file) {
      Ref own = Ref::steal(DefOfFile(self, d, def_name.get(), t->loc, ctx));
      if (!own) return false;
      if (own.get() != Py_None) {
        // `bound` takes a second reference so that the record behind `d` outlives `own`, which
        // ends with this block.
        bound = own;
        d = AsSingle(own.get());
      }
    }
    if (specialised) {
      // The new record differs from the def in its info bytes alone, which now carry the
      // subscripts; location, scope name and condition are copied. The arguments are read from `d`
      // before `bound` lets go of the old record.
      Ref ibytes = Ref::steal(PyObject_CallFunctionObjArgs(specialize.get(), d->ibytes, bound_name.get(), nullptr));
      if (!ibytes || !kit::ExpectType(ibytes.get(), &PyBytes_Type, "bytes")) return false;
      bound = Ref::steal(reinterpret_cast<PyObject*>(
          NF().SingleResolvedInfo(ibytes.get(), d->loc, d->scope_name, d->conditional, nullptr)));
    }
    Ref details = bound ? Ref::steal(AskDetailsStore(self, "GetDetails", bound.get(), ctx)) : Ref();
    if (!details) return false;
    found = std::move(details);
    return true;
  });
  return walked ? found.release() : nullptr;
}

namespace {

// The details that bind a type variable used in a specialised def or its def
// line: the def's own details when the variable is the def's own (bound by
// the call), else those of the class the method is bound to (bound by the
// instance it was reached through). None when neither binds it.
PyObject* SpecializedDefBinder(Self* self, Term* t, PyObject* ctx) {
  // In a method map[U] of a class Box[T], U is the def's own variable and is bound by the call,
  // while T belongs to the class and is bound through self. The false asks for specialised scopes
  // alone, as an unspecialised def binds nothing.
  Ref details = Ref::steal(DefDetailsOfScope(self, t, ctx, false));
  if (!details || details.get() == Py_None) return details.release();
  Ref own = kit::CallMethod<"UsesTypeVar">(details.get(), t->name, t->loc);
  const int is_own = own ? PyObject_IsTrue(own.get()) : -1;
  if (is_own < 0) return nullptr;
  // The def's own variables must be tested first, so that those bound by the call are not looked
  // for in the class.
  if (is_own) return details.release();
  Ref value = kit::CallMethod<"GetSelfTypeVarValue">(details.get(), Py_True);
  if (!value) return nullptr;
  if (value.get() == Py_None) Py_RETURN_NONE;
  // The value of self is a hint such as Box[int]. It is resolved to instances, and the details of
  // those carry the class's bindings, here T as int.
  Ref instances = Ref::steal(CheckedSet(Table(self)->ResolveHint(self, value.get(), ctx, nullptr)));
  return instances ? AskDetailsStore(self, "GetDetailsForInstance", instances.get(), ctx) : nullptr;
}

}  // namespace

// None means that the term is no union and the caller should treat it as a plain hint. Otherwise
// the result is the join of the members: "int | str" is split into "int" and "str", both are
// resolved in the scope of the whole term, and their sets are merged.
PyObject* ResolvePossibleUnionTypeHint(Self* self, PyObject* fully_scoped, bool as_type_hint, PyObject* ctx,
                                       const UnionHintArgs* opt) {
  if (!IsTerm(fully_scoped)) return nullptr;
  PyObject* alias_details = kit::OptionalOr<0>(opt, Py_None);
  const bool resolve_optional = kit::OptionalOr<1>(opt, false);
  if (!FieldOf(self->_fTypingGenericSupport, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
               "SplitPossibleVbarUnion"))
    return nullptr;
  PyObject* support = self->_fTypingGenericSupport;
  // The split at vertical bars works on the text alone, so it is tried before the typing forms,
  // which need the subscripted name resolved.
  Ref members = Ref::steal(HR::Call<&HT::SplitPossibleVbarUnion>(support, AsTerm(fully_scoped)->name, nullptr));
  if (!members) return nullptr;
  if (members.get() == Py_None) {
    members = Ref::steal(TypingFormMembers(self, fully_scoped, support, resolve_optional, ctx));
    if (!members) return nullptr;
    if (members.get() == Py_None) Py_RETURN_NONE;
  }
  Ref result = Ref::borrow(Py_None);
  const bool walked = kit::ForEach(members.get(), [&](PyObject* text) {
    Ref term = Ref::steal(gNamefacts.ExprIn(AsScope(AsTerm(fully_scoped)->scope), text));
    if (!term) return false;
    Ref values;
    if (as_type_hint) {
      // The alias details are the second optional argument, so the first has to be filled with
      // None and the count set to 2.
      const HintArgs alias{2, {Py_None, alias_details}};
      values = Ref::steal(CheckedSet(Table(self)->ResolveHint(self, term.get(), ctx, &alias)));
    } else {
      values = Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx)));
    }
    if (!values) return false;
    // The set is made at the first member. A union whose members resolve to nothing thus gives an
    // empty set, which callers can tell from the None for "not a union".
    if (result.get() == Py_None) {
      result = Ref::steal(PySet_New(nullptr));
      if (!result) return false;
    }
    return AddAll(result.get(), values.get());
  });
  return walked ? result.release() : nullptr;
}

// Answers -1 for an error, 0 when nothing around the term binds the variable, 1 when its binder is
// known but gives it no value, and 2 with the value in `binding`. The other answers leave
// `binding` as it was.
int KnownTypeVarBindingTerm(Self* self, PyObject* type_var_term, PyObject* ctx, Ref& binding) {
  if (!IsTerm(type_var_term)) return -1;
  Ref term = Ref::steal(Table(self)->UnwrapTermAndPopPrefixes(self, type_var_term));
  if (!term || !kit::ExpectType(term.get(), gNamefacts.fullyScopedName.type, "CFullyScopedName")) return -1;
  namefacts::ScopeObject* scope = AsScope(AsTerm(term.get())->scope);
  const int top = namefacts::Imports::Call<&namefacts::ScopeVTable::IsTopLevelModule>(scope);
  if (top < 0) return -1;
  // A variable at module level has no class or def around it that could bind it.
  if (top) return 0;
  const int inst = namefacts::Imports::Call<&namefacts::ScopeVTable::IsInstance>(scope);
  if (inst < 0) return -1;
  if (inst) {
    Ref cls = Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::ClassForInstance>(scope));
    if (!cls || !kit::ConvertType(cls.get(), gNamefacts.scope.type)) return -1;
    // Type variables belong to the class, so a term in an instance's scope is rebuilt under the
    // same name in the scope of its class.
    term = Ref::steal(gNamefacts.ExprIn(AsScope(cls.get()), AsTerm(term.get())->name));
    if (!term) return -1;
  }
  Term* t = AsTerm(term.get());
  Ref details = Ref::steal(AskDetailsStore(self, "GetDetails", t->scope, ctx));
  // The enclosing scope's own details come first, and the specialised def is tried when there are
  // none. A null from the first question skips this line and is caught by the next.
  if (details && details.get() == Py_None) details = Ref::steal(SpecializedDefBinder(self, t, ctx));
  if (!details) return -1;
  if (details.get() == Py_None) return 0;
  Ref uses = kit::CallMethod<"UsesTypeVar">(details.get(), t->name, t->loc);
  const int used = uses ? PyObject_IsTrue(uses.get()) : -1;
  // 0 and -1 already have the meaning this function's own answers give them, so they are passed on
  // unchanged.
  if (used <= 0) return used;
  Ref bindings = kit::CallMethod<"GetTypeVarSubstitionDict">(details.get(), t->loc, Py_None);
  if (!bindings) return -1;
  if (bindings.get() == Py_None) {
    kit::NoneHasNo("get");
    return -1;
  }
  Ref bound = Ref::steal(PyObject_GetItem(bindings.get(), t->name));
  // A missing key means that the variable has no value yet, which is answer 1; other errors are
  // passed on.
  if (!bound) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyErr_Clear();
    return 1;
  }
  const int itself = PyObject_RichCompareBool(bound.get(), term.get(), Py_EQ);
  if (itself < 0) return -1;
  // A variable bound to itself brings no information, and resolving it would lead back to the same
  // term. It counts as unbound, like None.
  if (bound.get() == Py_None || itself) return 1;
  binding = std::move(bound);
  return 2;
}

PyObject* ResolveKnownTypeVarBinding(Self* self, PyObject* type_var_term, PyObject* type_hint_context, PyObject* ctx) {
  if (!IsTerm(type_var_term)) return nullptr;
  const int as_hint = PyObject_IsTrue(type_hint_context);
  if (as_hint < 0) return nullptr;
  Ref binding;
  const int known = KnownTypeVarBindingTerm(self, type_var_term, ctx, binding);
  if (known < 0) return nullptr;
  if (known == 0) Py_RETURN_NONE;
  // The empty set differs from the None above: the variable has a known binder but no value, so
  // the caller need not look for another meaning.
  if (known == 1) return PySet_New(nullptr);
  // The binding is read in the way the variable was used: as a hint, int stands for a value of
  // that type; as an expression, it stands for the class itself.
  if (as_hint) return CheckedSet(Table(self)->ResolveHint(self, binding.get(), ctx, nullptr));
  return CheckedSet(ResolveTerm(self, binding.get(), ctx));
}

}  // namespace deducer::engine
