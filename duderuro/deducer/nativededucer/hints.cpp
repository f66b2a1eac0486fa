// Type hints to the values they admit: the None hint, unions, Type[X],
// aliases and special forms in front of a subscript, classes made
// instances, type variables through their binding or their fallback (in a
// hint's subscripts, the bound ones put in their place), and a hint record
// whose text carries its own location and scope.
#include <string>
#include <string_view>

#include "duderuro/deducer/nativededucer/recordcasts.h"
#include "quickpath/token_types.hpp"

namespace deducer::engine {

using kit::Ref;
using namespace casts;

namespace {

PyObject* Typing(Self* self, const char* op) {
  if (!FieldOf(self->_fTypingGenericSupport, gHintreason.typingGenericSupport.type, "CTypingGenericSupport", op))
    return nullptr;
  return self->_fTypingGenericSupport;
}

// `text` (a str) in the scope of `term` as a plain expression.
PyObject* TextInScopeOf(PyObject* term, PyObject* text, int type_hint = 0) {
  return gNamefacts.ExprIn(AsScope(AsTerm(term)->scope), text, type_hint);
}

// The class name test of a single against one name.
int NameMatches(PyObject* single, const char* name) {
  Ref n = Ref::steal(PyUnicode_FromString(name));
  return n ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ClassNameMatches>(AsSingle(single), n.get(),
                                                                                              0)
           : -1;
}

// A set of one instance of the class `scope_name` of the module at `loc`
// (a new reference, None when the module is not known: an empty set).
PyObject* InstanceSetAt(Ref loc, const char* scope_name) {
  if (!loc) return nullptr;
  if (loc.get() == Py_None) return PySet_New(nullptr);
  Ref text = Ref::steal(PyUnicode_FromString(scope_name));
  const namefacts::ObjectOption name{1, {text.get()}};
  return text ? SetOf(NF().CreateSingleResolvedForInstance(loc.get(), &name)) : nullptr;
}

// An instance of typing.Any, or an empty set when the typing module is not known.
PyObject* AnyInstanceSet(Self* self) { return InstanceSetAt(Ref::steal(TypingLoc(self)), "Any"); }

// Type[...]: the classes of the instances the subscript admits; the None
// literal stays, anything else is dropped.
PyObject* ClassesOfTypeSubscript(Self* self, PyObject* subscripts, PyObject* hint_term, PyObject* ctx) {
  PyObject* support = Typing(self, "_ResolveEachSubscript");
  if (!support) return nullptr;
  const hintreason::MaxCountOption one{1, {1}};
  Ref sets =
      Ref::steal(HR::Call<&HT::ResolveEachSubscript>(support, subscripts, AsTerm(hint_term)->scope, true, ctx, &one));
  if (!sets || !kit::ExpectType(sets.get(), &PyList_Type, "list")) return nullptr;
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result || PyList_GET_SIZE(sets.get()) == 0) return result.release();
  Ref none = Ref::steal(PyUnicode_FromString("None"));
  if (!none) return nullptr;
  const bool walked = kit::ForEach(PyList_GET_ITEM(sets.get(), 0), [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    Single* s = AsSingle(o);
    const int is_none = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsLiteral>(s, none.get());
    if (is_none < 0) return false;
    if (is_none) return PySet_Add(result.get(), o) == 0;
    const int inst = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(s, 1, Py_None);
    if (inst <= 0) return inst == 0;
    Ref cls = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s));
    if (!cls) return false;
    const namefacts::ObjectOption name{1, {cls.get()}};
    Ref c = Ref::steal(NF().CreateSingleResolvedForClass(s->loc, &name));
    return c && PySet_Add(result.get(), c.get()) == 0;
  });
  return walked ? result.release() : nullptr;
}

// The names of an alias's type parameters in order: those it declares, else
// the type variables its definition uses, in the order they first appear.
PyObject* AliasParameterNames(Self* self, reasonnotes::TypeAliasDetailsObject* alias, PyObject* scope, PyObject* ctx) {
  Ref names = Ref::steal(PyList_New(0));
  if (!names) return nullptr;
  if (PyList_Check(alias->fTypeParams)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(alias->fTypeParams); ++i) {
      PyObject* p = PyList_GET_ITEM(alias->fTypeParams, i);
      if (!PyObject_TypeCheck(p, gNamefacts.declTypeParam)) return kit::NewNone();
      PyObject* name = reinterpret_cast<namefacts::UnpackedDeclTypeParamObject*>(p)->name;
      if (!PyUnicode_Check(name) || PyList_Append(names.get(), name) < 0)
        return PyErr_Occurred() ? nullptr : kit::NewNone();
    }
    return names.release();
  }
  PyObject* support = Typing(self, "_AddTypeVarNamesFromTypeExpr");
  Ref seen = support ? Ref::steal(PySet_New(nullptr)) : Ref();
  Ref collected = seen ? Ref::steal(HR::Call<&HT::AddTypeVarNamesFromTypeExpr>(support, alias->fDefinition, scope,
                                                                               names.get(), seen.get(), ctx))
                       : Ref();
  return collected ? names.release() : nullptr;
}

// A subscripted generic alias's definition with each type parameter
// replaced by its subscript (`subscripts` already made to resolve from the
// alias's own scope), placed where the alias is defined; None when the
// subscripts do not give every parameter.
PyObject* AliasWithArguments(Self* self, reasonnotes::TypeAliasDetailsObject* alias, PyObject* subscripts,
                             PyObject* ctx) {
  if (!PyUnicode_Check(alias->fDefinition)) return kit::NewNone();
  PyObject* scope = AsSingle(alias->fPrimarySingle)->scope;
  if (!kit::ConvertType(scope, gNamefacts.scope.type)) return nullptr;
  Ref names = Ref::steal(AliasParameterNames(self, alias, scope, ctx));
  Ref items = names ? Ref::steal(NF().SplitSubscripts(subscripts, nullptr)) : Ref();
  if (!items) return nullptr;
  if (!PyList_Check(names.get()) || !PyList_Check(items.get()) || PyList_GET_SIZE(names.get()) == 0 ||
      PyList_GET_SIZE(names.get()) != PyList_GET_SIZE(items.get()))
    return kit::NewNone();
  Ref bindings = Ref::steal(PyDict_New());
  if (!bindings) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    Ref bound = Ref::steal(gNamefacts.ExprIn(AsScope(scope), PyList_GET_ITEM(items.get(), i)));
    if (!bound || PyDict_SetItem(bindings.get(), PyList_GET_ITEM(names.get(), i), bound.get()) < 0) return nullptr;
  }
  Ref definition = Ref::steal(gNamefacts.ExprIn(AsScope(scope), alias->fDefinition));
  PyObject* support = definition ? Typing(self, "SubstituteBoundTypeVars") : nullptr;
  if (!support) return nullptr;
  return HR::Call<&HT::SubstituteBoundTypeVars>(support, definition.get(), bindings.get(), ctx);
}

// The subscripted forms: an alias or special form in front of the first
// "[" at nesting level 0. Null with an error; `handled` tells whether the
// answer is final (Type[...] and aliases), else `working` may be set.
bool ResolveSubscriptedHint(Self* self, PyObject* hint_term, PyObject* ctx, Ref& answer, Ref& working) {
  PyObject* name = AsTerm(hint_term)->name;
  Ref bracket = Ref::steal(PyUnicode_FromString("["));
  if (!bracket) return false;
  const int has = PySequence_Contains(name, bracket.get());
  if (has <= 0) return has == 0;
  const Py_ssize_t pos = gNamefacts.Find(name, bracket.get());
  if (pos < -1) return false;
  if (pos <= 0) return true;  // none at level 0, or a display with nothing in front
  Ref prefix_text = Ref::steal(PyUnicode_Substring(name, 0, pos));
  Ref subscripts = Ref::steal(PyUnicode_Substring(name, pos, PY_SSIZE_T_MAX));
  Ref prefix = prefix_text && subscripts ? Ref::steal(TextInScopeOf(hint_term, prefix_text.get())) : Ref();
  if (!prefix) return false;
  Ref details = Ref::steal(Table(self)->GetDetailsForSubscriptableHintTerm(self, prefix.get(), ctx));
  if (!details) return false;
  PyObject* support = Typing(self, "_PrefixSubscripts");
  if (!support) return false;
  if (PyObject_TypeCheck(details.get(), gReasonnotes.typeAliasDetails.type)) {
    auto* alias = reinterpret_cast<reasonnotes::TypeAliasDetailsObject*>(details.get());
    if (!IsSingle(alias->fPrimarySingle)) return false;
    const hintreason::PrefixSubscriptsOptions from{1, {AsTerm(hint_term)->scope, false}};
    Ref moved = Ref::steal(
        HR::Call<&HT::PrefixSubscripts>(support, subscripts.get(), AsSingle(alias->fPrimarySingle)->scope, ctx, &from));
    if (!moved || !kit::ExpectType(moved.get(), &PyUnicode_Type, "str")) return false;
    if (!kit::ConvertType(alias->fDefinedScope, gNamefacts.scope.type)) return false;
    namefacts::ScopeObject* defined = AsScope(alias->fDefinedScope);
    Ref specialised =
        Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::SpecializedScope>(defined, moved.get()));
    if (!specialised || !kit::ConvertType(specialised.get(), gNamefacts.scope.type)) return false;
    Ref def_term = Ref::steal(AliasWithArguments(self, alias, moved.get(), ctx));
    if (def_term && def_term.get() == Py_None)
      def_term = Ref::steal(gNamefacts.ExprIn(AsScope(specialised.get()), alias->fDefinition));
    if (!def_term) return false;
    answer = Ref::steal(CheckedSet(Table(self)->ResolveHint(self, def_term.get(), ctx, nullptr)));
    return static_cast<bool>(answer);
  }
  Ref form = kit::CallMethod<"GetSpecialFormCanonicalName">(support, prefix.get(), ctx);
  if (!form) return false;
  if (form.get() == Py_None) return true;
  if (!kit::ExpectType(form.get(), &PyUnicode_Type, "str")) return false;
  if (PyUnicode_CompareWithASCIIString(form.get(), "Type") == 0) {
    answer = Ref::steal(ClassesOfTypeSubscript(self, subscripts.get(), hint_term, ctx));
    return static_cast<bool>(answer);
  }
  working = Ref::steal(CheckedSet(
      HR::Call<&HT::ResolveGetItemForSpecialForm>(support, form.get(), subscripts.get(), AsTerm(hint_term)->scope, ctx),
      true));
  if (!working) return false;
  if (working.get() == Py_None) working = Ref();
  return true;
}

// One special form met while converting: true when the row handled it.
bool ConvertSpecialForm(Self* self, PyObject* o, PyObject* hint_term, PyObject* ctx, PyObject* result, bool& done) {
  PyObject* support = Typing(self, "IsSpecialFormReturnsName");
  if (!support) return false;
  Ref form = Ref::steal(HR::Call<&HT::IsSpecialFormReturnsName>(support, o, nullptr));
  if (!form) return false;
  done = false;
  if (form.get() == Py_None) return true;
  const int is_type = NameMatches(o, "Type");
  if (is_type < 0) return false;
  if (is_type) {
    done = true;
    Ref expanded = Ref::steal(CheckedSet(HR::Call<&HT::ExpandSpecialForm>(support, o, ctx), true));
    return expanded && (expanded.get() == Py_None || AddAll(result, expanded.get()));
  }
  const int is_self = NameMatches(o, "Self");
  if (is_self < 0) return false;
  if (is_self) {
    done = true;
    if (hint_term == Py_None) return true;
    Ref details = Ref::steal(AskDetailsStore(self, "GetDetails", AsTerm(hint_term)->scope, ctx));
    // In a def or its def line, the details of the def (as bound) know it.
    if (details && details.get() == Py_None)
      details = Ref::steal(DefDetailsOfScope(self, AsTerm(hint_term), ctx, true));
    if (!details) return false;
    if (!PyObject_TypeCheck(details.get(), gReasonnotes.detailsWithSelfVar.type)) return true;
    Ref value = kit::CallMethod<"GetSelfTypeVarValue">(details.get());
    if (!value) return false;
    if (value.get() == Py_None) return true;
    Ref values = Ref::steal(CheckedSet(Table(self)->ResolveHint(self, value.get(), ctx, nullptr)));
    // Self is an instance: the Type[C] of a class method bound to a subclass
    // admits the class C, whose instance it means.
    return values && kit::ForEach(values.get(), [&](PyObject* v) {
             if (!IsSingle(v)) return false;
             const int added = AddInstanceOfClass(AsSingle(v), result);
             return added != 0 ? added > 0 : PySet_Add(result, v) == 0;
           });
  }
  const int is_union = NameMatches(o, "Union");
  const int is_optional = is_union == 0 ? NameMatches(o, "Optional") : 0;
  if (is_union < 0 || is_optional < 0) return false;
  if (is_union || is_optional) {
    done = true;
    Ref expanded = Ref::steal(CheckedSet(HR::Call<&HT::ExpandSpecialForm>(support, o, ctx), true));
    if (!expanded) return false;
    if (expanded.get() == Py_None) return true;
    Ref again =
        Ref::steal(CheckedSet(Table(self)->ConvertNonHintResolvedToHintResult(self, expanded.get(), Py_None, ctx)));
    return again && AddAll(result, again.get());
  }
  const int is_class_var = NameMatches(o, "ClassVar");
  if (is_class_var < 0) return false;
  if (!is_class_var) return true;
  done = true;
  Ref parts = Ref::steal(NF().SplitScopeNameFromSuffixes(form.get()));
  if (!parts || !PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) < 3) {
    if (parts) PyErr_SetString(PyExc_TypeError, "Expected a triple from SplitScopeNameFromSuffixes");
    return false;
  }
  PyObject* subscripts = PyTuple_GET_ITEM(parts.get(), 2);
  if (subscripts == Py_None) return true;
  const hintreason::MaxCountOption one{1, {1}};
  Ref sets = Ref::steal(HR::Call<&HT::ResolveEachSubscript>(support, subscripts, AsSingle(o)->scope, true, ctx, &one));
  if (!sets || !kit::ExpectType(sets.get(), &PyList_Type, "list")) return false;
  return PyList_GET_SIZE(sets.get()) != 1 || AddAll(result, PyList_GET_ITEM(sets.get(), 0));
}

// Whether a hint term's text is a union (| or Union[...], Optional[...]) or
// Type[...]: 1, 0, or -1 with an error. Read as a plain expression, its
// members are values, so quoted class names among them give nothing.
int IsUnionOrTypeSubscript(Self* self, PyObject* term, PyObject* ctx) {
  PyObject* name = AsTerm(term)->name;
  PyObject* support = Typing(self, "SplitPossibleVbarUnion");
  Ref members = support ? Ref::steal(HR::Call<&HT::SplitPossibleVbarUnion>(support, name, nullptr)) : Ref();
  if (!members) return -1;
  if (members.get() != Py_None) return 1;
  const Py_ssize_t pos = gNamefacts.Find(name, kit::Interned<"[">());
  if (pos < -1) return -1;
  if (pos <= 0) return 0;
  Ref prefix_text = Ref::steal(PyUnicode_Substring(name, 0, pos));
  Ref prefix = prefix_text ? Ref::steal(TextInScopeOf(term, prefix_text.get())) : Ref();
  Ref form = prefix ? kit::CallMethod<"GetSpecialFormCanonicalName">(support, prefix.get(), ctx) : Ref();
  if (!form) return -1;
  if (!PyUnicode_Check(form.get())) return 0;
  for (const char* inner : {"Type", "Union", "Optional"})
    if (PyUnicode_CompareWithASCIIString(form.get(), inner) == 0) return 1;
  return 0;
}

// Whether a parameter's hint text is the type variable `name` or the class
// of it (type[T], typing.Type[T]).
bool HintsVariableOrItsClass(std::string_view hint, std::string_view name) {
  std::string text;
  for (char c : hint)
    if (c != ' ') text += c;
  if (text == name) return true;
  const size_t open = text.find('[');
  if (open == std::string::npos || text.size() != open + name.size() + 2 || text.back() != ']' ||
      text.compare(open + 1, name.size(), name) != 0)
    return false;
  const std::string_view base = std::string_view(text).substr(0, open);
  return base == "type" || base == "Type" || base.ends_with(".Type") || base.ends_with(".type");
}

// An unbound type variable that hints a method's self or cls parameter
// (self: T, cls: type[T]) stands for the class the method belongs to, and
// the values are instances of it. None when the variable hints no such
// parameter.
PyObject* SelfParameterValues(Self* self, PyObject* term, PyObject* ctx) {
  Ref unwrapped = Ref::steal(Table(self)->UnwrapTermAndPopPrefixes(self, term));
  if (!unwrapped || !kit::ExpectType(unwrapped.get(), gNamefacts.fullyScopedName.type, "CFullyScopedName"))
    return nullptr;
  Term* t = AsTerm(unwrapped.get());
  if (!PyUnicode_Check(t->name)) Py_RETURN_NONE;
  Ref details = Ref::steal(DefDetailsOfScope(self, t, ctx, true));
  if (!details) return nullptr;
  if (!PyObject_TypeCheck(details.get(), gReasonnotes.detailsWithSelfVar.type)) Py_RETURN_NONE;
  // A method other than a static one lists its self among the variables.
  Ref names = kit::Attr<"fTypeVarNames">(details.get());
  const int method = names ? PySequence_Contains(names.get(), *NF().kSelfTypeVarName) : -1;
  if (method <= 0) return method < 0 ? nullptr : kit::NewNone();
  Ref def = kit::Attr<"fPrimarySingle">(details.get());
  if (!def) return nullptr;
  if (!FieldOf(self->_fCallableSupport, gApplyreason.callableSupport.type, "CCallableSupport", "GetUnpackedDefInfo"))
    return nullptr;
  Ref def_info = Ref::steal(applyreason::Imports::Call<&applyreason::CallableSupportVTable::GetUnpackedDefInfo>(
      reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport), def.get()));
  if (!def_info) return nullptr;
  if (def_info.get() == Py_None) Py_RETURN_NONE;
  Ref params = kit::Attr<"arg_info_list">(def_info.get());
  if (!params) return nullptr;
  if (!PySequence_Check(params.get()) || PySequence_Size(params.get()) < 1) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  Ref first = Ref::steal(PySequence_GetItem(params.get(), 0));
  Ref hint = first ? kit::Attr<"type_hint">(first.get()) : Ref();
  if (!hint) return nullptr;
  if (!PyUnicode_Check(hint.get())) Py_RETURN_NONE;
  const bool hints_it = HintsVariableOrItsClass(Utf8(hint.get()), Utf8(t->name));
  if (PyErr_Occurred()) return nullptr;
  if (!hints_it) Py_RETURN_NONE;
  Ref value = kit::CallMethod<"GetSelfTypeVarValue">(details.get());
  if (!value) return nullptr;
  if (value.get() == Py_None) Py_RETURN_NONE;
  Ref values = Ref::steal(CheckedSet(Table(self)->ResolveHint(self, value.get(), ctx, nullptr)));
  Ref result = values ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!result) return nullptr;
  const bool walked = kit::ForEach(values.get(), [&](PyObject* v) {
    if (!IsSingle(v)) return false;
    const int added = AddInstanceOfClass(AsSingle(v), result.get());
    return added != 0 ? added > 0 : PySet_Add(result.get(), v) == 0;
  });
  return walked ? result.release() : nullptr;
}

// The hint with each type variable that its subscripts name replaced by
// what it is bound to where the hint stands (list[_T] in a method of
// list[str] reads list[str]); the hint itself when it has no subscripts or
// none of their variables is bound.
PyObject* WithBoundSubscripts(Self* self, PyObject* hint_term, PyObject* ctx) {
  Term* t = AsTerm(hint_term);
  if (!PyUnicode_Check(t->name)) return Py_NewRef(hint_term);
  const Py_ssize_t pos = gNamefacts.Find(t->name, kit::Interned<"[">());
  if (pos < -1) return nullptr;
  if (pos <= 0) return Py_NewRef(hint_term);
  // A module binds no type variable.
  const int top = namefacts::Imports::Call<&namefacts::ScopeVTable::IsTopLevelModule>(AsScope(t->scope));
  if (top != 0) return top < 0 ? nullptr : Py_NewRef(hint_term);
  PyObject* support = Typing(self, "SubstituteBoundTypeVars");
  Ref names = support ? Ref::steal(PyList_New(0)) : Ref();
  Ref seen = names ? Ref::steal(PySet_New(nullptr)) : Ref();
  Ref collected = seen ? Ref::steal(HR::Call<&HT::AddTypeVarNamesFromTypeExpr>(support, t->name, t->scope, names.get(),
                                                                               seen.get(), ctx))
                       : Ref();
  Ref bindings = collected ? Ref::steal(PyDict_New()) : Ref();
  if (!bindings) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* name = PyList_GET_ITEM(names.get(), i);
    Ref var = Ref::steal(TextInScopeOf(hint_term, name));
    Ref bound;
    const int known = var ? KnownTypeVarBindingTerm(self, var.get(), ctx, bound) : -1;
    if (known < 0) return nullptr;
    if (known == 2 && PyDict_SetItem(bindings.get(), name, bound.get()) < 0) return nullptr;
  }
  if (PyDict_GET_SIZE(bindings.get()) == 0) return Py_NewRef(hint_term);
  return HR::Call<&HT::SubstituteBoundTypeVars>(support, hint_term, bindings.get(), ctx);
}

}  // namespace

PyObject* ResolveHint(Self* self, PyObject* hint_term, PyObject* ctx, const HintArgs*) {
  if (!IsTerm(hint_term)) return nullptr;
  Ref term = Ref::borrow(hint_term);
  if (!AsTerm(hint_term)->type_hint) {
    term = Ref::steal(TextInScopeOf(hint_term, AsTerm(hint_term)->name, 1));
    if (!term) return nullptr;
  }
  return CheckedSet(ResolveTerm(self, term.get(), ctx));
}

namespace {

// A hint that is one plain string literal ('Node' inside Optional['Node'])
// as the hint its text spells, read in the same scope; None otherwise.
PyObject* ForwardReference(PyObject* hint_term) {
  PyObject* name = AsTerm(hint_term)->name;
  if (!PyUnicode_Check(name) || PyUnicode_GET_LENGTH(name) < 2) return kit::NewNone();
  const Py_UCS4 quote = PyUnicode_READ_CHAR(name, PyUnicode_GET_LENGTH(name) - 1);
  if (quote != '\'' && quote != '"') return kit::NewNone();
  Ref tokens = Ref::steal(gQuickpath.api.Tokenize(name, nullptr));
  if (!tokens) return nullptr;
  if (!PyList_Check(tokens.get()) || PyList_GET_SIZE(tokens.get()) != 1) return kit::NewNone();
  PyObject* token = PyList_GET_ITEM(tokens.get(), 0);
  const int type = gQuickpath.GetTokenType(token);
  if (type < 0 && PyErr_Occurred()) return nullptr;
  if (type != quickpath::kString) return kit::NewNone();
  Ref text = Ref::steal(gNamefacts.api.ObjectForStringLiteral(token));
  if (!text) return nullptr;
  if (!PyUnicode_Check(text.get())) return kit::NewNone();
  if (PyUnicode_GET_LENGTH(text.get()) == 0) return kit::NewNone();
  return TextInScopeOf(hint_term, text.get(), 1);
}

// Whether a name's text ends in the name LiteralString (a dotted name's
// last part, blanks around the dots allowed).
bool EndsInLiteralString(std::string_view t) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  constexpr std::string_view kName = "LiteralString";
  if (!t.ends_with(kName)) return false;
  t.remove_suffix(kName.size());
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t.empty() || t.back() == '.';
}

// Whether the text of a str or of bytes ends in the name LiteralString;
// false for any other object.
bool TextEndsInLiteralString(PyObject* text) {
  if (PyBytes_Check(text)) return EndsInLiteralString(kit::BytesView(text));
  return PyUnicode_Check(text) && EndsInLiteralString(Utf8(text));
}

// Whether the single a name's lookup found stands for a name that ends in
// LiteralString: a from-import's imported name, a plain equivalent's text.
// Returns 1 when it does, 0 when it does not, -1 with an error set.
int NamesLiteralString(Single* s) {
  Ref name;
  if (s->kind == 'f') {
    name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetImportName>(s));
  } else if (s->kind == '!') {
    name = Ref::steal(
        namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackPlainEquiv>(gNamefacts.PackedOps(), s->ibytes));
  } else {
    return 0;
  }
  if (!name) return -1;
  const bool ends = TextEndsInLiteralString(name.get());
  return PyErr_Occurred() ? -1 : ends;
}

// Whether the hint's name (`plain`, the hint term as a plain name) was bound
// by a from-import of a name that ends in LiteralString (from typing import
// LiteralString as Plain), or assigned such a name (Plain = LiteralString).
// Returns 1 when it was, 0 when not, -1 with an error set.
int ImportsLiteralString(Self* self, PyObject* plain, PyObject* ctx) {
  const LookupArgs lookup{1, {ctx, false, true, false}};
  Ref results = Ref::steal(Table(self)->LookupName(self, plain, &lookup));
  const IterFromLookupArgs only{2, {gTables.filterForResolveInfoBytes, ctx, true}};
  Ref walk = results ? Ref::steal(Table(self)->SingleIterFromLookupResults(self, results.get(), &only)) : Ref();
  if (!walk) return -1;
  int found = 0;
  const bool walked = WalkThenHandBack(walk.get(), [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    if (found) return true;
    found = NamesLiteralString(AsSingle(o));
    return found >= 0;
  });
  return walked ? found : -1;
}

// typing's LiteralString, a special form of the typing module that no
// subscript follows, admits the instances of str. A hint that ends in that
// name, or a name it was imported or assigned as, and whose text is one of
// the typing module's _SpecialForm values answers an instance of the
// builtins str; anything else gives none.
PyObject* LiteralStringValues(Self* self, PyObject* hint_term, PyObject* plain, PyObject* working, PyObject* ctx) {
  PyObject* text = AsTerm(hint_term)->name;
  const bool named = TextEndsInLiteralString(text);
  if (PyErr_Occurred()) return nullptr;
  if (!named && !(PyUnicode_Check(text) && PyUnicode_IsIdentifier(text))) Py_RETURN_NONE;
  auto* memo = LocCache(self, "IsTypingLoc");
  PyObject* support = memo ? Typing(self, "IsSpecialFormHintSingle") : nullptr;
  if (!support) return nullptr;
  int form = 0;
  const bool walked = kit::ForEach(working, [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    if (form) return true;
    Single* s = AsSingle(o);
    const int typing = sitememo::VTableOf(memo)->IsTypingLoc(memo, s->loc);
    if (typing <= 0) return typing == 0;
    form = HR::Call<&HT::IsSpecialFormHintSingle>(support, o);
    if (form == 0 && s->kind == *NF().kInstanceKind) form = NameMatches(o, "_SpecialForm");
    return form >= 0;
  });
  if (!walked) return nullptr;
  if (!form) Py_RETURN_NONE;
  // Only a hint that is a typing form is looked up for the name it stands for.
  const int imported = named ? 1 : ImportsLiteralString(self, plain, ctx);
  if (imported < 0) return nullptr;
  if (!imported) Py_RETURN_NONE;
  return InstanceSetAt(Ref::steal(BuiltinLoc(self)), "str|0|");
}

}  // namespace

PyObject* ResolveHintImpl(Self* self, PyObject* hint_term, PyObject* ctx, const HintArgs* opt) {
  if (!IsTerm(hint_term)) return nullptr;
  PyObject* ignore_set = kit::OptionalOr<0>(opt, Py_None);
  // A union or a Type[...] wholly inside its own location and scope
  // prefixes is the inner hint read where they point, so that the union
  // splits and its type variables take the bindings of that scope, and the
  // Type[C] of a class method bound to a subclass admits the class C.
  Ref unwrapped = Ref::steal(Table(self)->UnwrapTermAndPopPrefixes(self, hint_term));
  if (!unwrapped) return nullptr;
  if (unwrapped.get() != hint_term) {
    const int inner_hint = IsUnionOrTypeSubscript(self, unwrapped.get(), ctx);
    if (inner_hint < 0) return nullptr;
    if (inner_hint) {
      Ref inner = Ref::steal(TextInScopeOf(unwrapped.get(), AsTerm(unwrapped.get())->name, 1));
      return inner ? Table(self)->ResolveHintImpl(self, inner.get(), ctx, opt) : nullptr;
    }
  }
  Ref quoted = Ref::steal(ForwardReference(unwrapped.get()));
  if (!quoted) return nullptr;
  if (quoted.get() != Py_None) return Table(self)->ResolveHintImpl(self, quoted.get(), ctx, opt);
  PyObject* name = AsTerm(hint_term)->name;
  // The hint of a None instance is its class's leaf with its index
  // ("None|0|"), as the hint of a resolved set writes it.
  if (PyUnicode_Check(name) &&
      (PyUnicode_CompareWithASCIIString(name, "None") == 0 || PyUnicode_CompareWithASCIIString(name, "None|0|") == 0)) {
    auto* memo = LocCache(self, "FetchSingleResolveds");
    if (!memo || sitememo::VTableOf(memo)->FetchSingleResolveds(memo) < 0) return nullptr;
    if (memo->fNoneInstanceSingle == Py_None) return PySet_New(nullptr);
    return SetOf(Py_NewRef(memo->fNoneInstanceSingle));
  }
  const UnionHintArgs optional{2, {Py_None, true}};
  Ref as_union =
      Ref::steal(CheckedSet(Table(self)->ResolvePossibleUnionTypeHint(self, hint_term, true, ctx, &optional), true));
  if (!as_union) return nullptr;
  if (as_union.get() != Py_None) return as_union.release();
  Ref bound = Ref::steal(WithBoundSubscripts(self, hint_term, ctx));
  if (!bound || !IsTerm(bound.get())) return nullptr;
  hint_term = bound.get();
  Ref answer, working;
  if (!ResolveSubscriptedHint(self, hint_term, ctx, answer, working)) return nullptr;
  if (answer) return answer.release();
  if (!working) {
    Term* t = AsTerm(hint_term);
    Ref plain = Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(t, 0));
    working = plain ? Ref::steal(CheckedSet(ResolveTerm(self, plain.get(), ctx))) : Ref();
    if (!working) return nullptr;
    Ref literal_string = Ref::steal(LiteralStringValues(self, hint_term, plain.get(), working.get(), ctx));
    if (!literal_string) return nullptr;
    if (literal_string.get() != Py_None) return literal_string.release();
  }
  if (ignore_set != Py_None) {
    const bool removed = kit::ForEach(ignore_set, [&](PyObject* o) { return PySet_Discard(working.get(), o) >= 0; });
    if (!removed) return nullptr;
  }
  return Table(self)->ConvertNonHintResolvedToHintResult(self, working.get(), hint_term, ctx);
}

PyObject* GetDetailsForSubscriptableHintTerm(Self* self, PyObject* term, PyObject* ctx) {
  Ref resolved = Ref::steal(CheckedSet(ResolveTerm(self, term, ctx)));
  if (!resolved) return nullptr;
  if (PySet_GET_SIZE(resolved.get()) == 1) {
    Ref it = Ref::steal(PyObject_GetIter(resolved.get()));
    Ref only = it ? Ref::steal(PyIter_Next(it.get())) : Ref();
    if (!only || !IsSingle(only.get())) return nullptr;
    Single* s = AsSingle(only.get());
    const int is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(s, Py_None, 0);
    if (is_class < 0) return nullptr;
    if (is_class) {
      PyObject* support = Typing(self, "IsSpecialForm");
      const int form = support ? HR::Call<&HT::IsSpecialForm>(support, only.get(), nullptr) : -1;
      if (form < 0) return nullptr;
      if (!form) return AskDetailsStore(self, "GetDetails", only.get(), ctx);
    }
  }
  return AskDetailsStore(self, "GetTypeAliasDetailsForName", term, ctx);
}

PyObject* ConvertNonHintResolvedToHintResult(Self* self, PyObject* non_hint_resolved, PyObject* hint_term,
                                             PyObject* ctx) {
  Ref result = Ref::steal(PySet_New(nullptr));
  Ref none = Ref::steal(PyUnicode_FromString("None"));
  if (!result || !none) return nullptr;
  const bool walked = kit::ForEach(non_hint_resolved, [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    Single* s = AsSingle(o);
    bool done = false;
    if (!ConvertSpecialForm(self, o, hint_term, ctx, result.get(), done)) return false;
    if (done) return true;
    const int added = AddInstanceOfClass(s, result.get());
    if (added) return added > 0;
    const int is_none = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsLiteral>(s, none.get());
    if (is_none < 0) return false;
    if (is_none) return PySet_Add(result.get(), o) == 0;
    PyObject* support = Typing(self, "IsTypeVar");
    const int type_var = support ? HR::Call<&HT::IsTypeVar>(support, o, ctx, nullptr) : -1;
    if (type_var < 0) return false;
    if (type_var) {
      Ref values = Ref::steal(CheckedSet(Table(self)->ResolveHintTypeVar(self, o, hint_term, ctx)));
      return values && AddAll(result.get(), values.get());
    }
    if (s->kind != *NF().kGenericTypeAliasKind) return true;
    Ref details = Ref::steal(AskDetailsStore(self, "GetTypeAliasDetails", o, ctx));
    if (!details) return false;
    if (details.get() == Py_None) return true;
    if (!kit::ConvertType(details.get(), gReasonnotes.reasonNotes.type)) return false;
    auto* alias = reinterpret_cast<reasonnotes::ReasonNotesObject*>(details.get());
    Ref definition = Ref::steal(PyObject_GetAttrString(details.get(), "fDefinition"));
    if (!definition || !kit::ConvertType(alias->fDefinedScope, gNamefacts.scope.type)) return false;
    const namefacts::FlagOption hint{1, {1}};
    Ref term = Ref::steal(reinterpret_cast<PyObject*>(
        NF().FullyScopedNameWithScope(AsScope(alias->fDefinedScope), definition.get(), &hint)));
    Ref values = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx))) : Ref();
    if (!values) return false;
    // An alias made by a plain assignment has no record of its own scope:
    // its definition reads where it is assigned.
    if (PySet_GET_SIZE(values.get()) == 0 && IsSingle(alias->fPrimarySingle) &&
        kit::ConvertType(AsSingle(alias->fPrimarySingle)->scope, gNamefacts.scope.type, false)) {
      Ref assigned = Ref::steal(reinterpret_cast<PyObject*>(
          NF().FullyScopedNameWithScope(AsScope(AsSingle(alias->fPrimarySingle)->scope), definition.get(), &hint)));
      values = assigned ? Ref::steal(CheckedSet(ResolveTerm(self, assigned.get(), ctx))) : Ref();
      if (!values) return false;
    }
    return AddAll(result.get(), values.get());
  });
  return walked ? result.release() : nullptr;
}

PyObject* ResolveHintTypeVar(Self* self, PyObject* single, PyObject* term, PyObject* ctx) {
  // Met inside an expansion there is no hint to find a binding through:
  // the fallback answers.
  if (term == Py_None) return AnyInstanceSet(self);
  if (!IsTerm(term)) return nullptr;
  Ref bound = Ref::steal(CheckedSet(Table(self)->ResolveKnownTypeVarBinding(self, term, Py_True, ctx), true));
  if (!bound) return nullptr;
  if (bound.get() != Py_None && PySet_GET_SIZE(bound.get()) > 0) {
    if (PySet_Discard(bound.get(), single) < 0) return nullptr;
    return bound.release();
  }
  Ref own_class = Ref::steal(SelfParameterValues(self, term, ctx));
  if (!own_class) return nullptr;
  if (own_class.get() != Py_None && PySet_GET_SIZE(own_class.get()) > 0) return own_class.release();
  PyObject* support = Typing(self, "ResolveUnboundTypeVar");
  if (!support) return nullptr;
  Ref fallback = Ref::steal(CheckedSet(HR::Call<&HT::ResolveUnboundTypeVar>(support, term, single, ctx)));
  if (!fallback) return nullptr;
  if (PySet_GET_SIZE(fallback.get()) > 0)
    return Table(self)->ConvertNonHintResolvedToHintResult(self, fallback.get(), Py_None, ctx);
  return AnyInstanceSet(self);
}

PyObject* PopPrefixesFromWithinTypeHint(DeducerObject* base, PyObject* single, PyObject*) {
  Self* self = Engine(base);
  if (!IsSingle(single)) return nullptr;
  Single* s = AsSingle(single);
  if (s->kind != *NF().kTypeHintKind && s->kind != *NF().kInferredTypeHintKind) return Py_NewRef(single);
  if (!kit::ExpectType(s->ibytes, &PyBytes_Type, "bytes")) return nullptr;
  const char* b = PyBytes_AS_STRING(s->ibytes);
  Py_ssize_t start = *NF().kPrefixLen;
  Py_ssize_t end = PyBytes_GET_SIZE(s->ibytes);
  if (start >= end) return Py_NewRef(single);
  Ref close = Ref::steal(PyBytes_FromString(")"));
  if (!close) return nullptr;
  while (start < end && b[start] == '(') {
    ++start;
    const namefacts::FindOptions from{2, {start, end, 0}};
    const Py_ssize_t pos = NF().NonNestedFindBytes(s->ibytes, close.get(), &from);
    if (pos < -1) return nullptr;
    if (pos != end - 1) return Py_NewRef(single);
    end = pos;
  }
  if (start >= end || b[start] != ':') return Py_NewRef(single);
  Ref inner = Ref::steal(PyBytes_FromStringAndSize(b + start, end - start));
  const OwnSingleResolvedInfoArgs cond{1, {s->conditional, true, Py_True}};
  Ref popped =
      inner ? Ref::steal(Table(self)->OwnSingleResolvedInfo(self, inner.get(), s->loc, s->scope_name, &cond)) : Ref();
  if (!popped || !IsSingle(popped.get())) return nullptr;
  Single* p = AsSingle(popped.get());
  Ref joined = Ref::steal(PySequence_Concat(*NF().kTypeHintPrefix, p->ibytes));
  if (!joined) return nullptr;
  const OwnSingleResolvedInfoArgs keep{2, {p->conditional, false, Py_True}};
  return Table(self)->OwnSingleResolvedInfo(self, joined.get(), p->loc, p->scope_name, &keep);
}

}  // namespace deducer::engine
