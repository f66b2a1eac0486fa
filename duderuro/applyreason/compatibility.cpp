// CCallableSupport, type compatibility: whether a value's types fit a hint,
// decided on the details store's records (a type-variable hint binds; a
// class fits through itself or its bases; Any and Literal have rules of
// their own), and the type variables a hint uses.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "duderuro/applyreason/matchops.h"

namespace applyreason {

namespace {

using kit::Ref;
using DetailsT = reasonnotes::ReasonNotesObject;
using FormT = reasonnotes::SpecialFormDetailsObject;

DetailsT* AsDetails(PyObject* o, const char* member) {
  return AsRecord<DetailsT>(o, gReasonnotes.reasonNotes.type, member);
}

HintInfoObject* AsHint(PyObject* o, const char* member) { return AsRecord<HintInfoObject>(o, gHintInfoType, member); }

FormT* AsForm(PyObject* o) {
  return PyObject_TypeCheck(o, gReasonnotes.specialFormDetails.type) ? reinterpret_cast<FormT*>(o) : nullptr;
}

bool IsNamed(PyObject* name, const char* text) {
  return PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, text) == 0;
}

// Whether `test` holds for some item of `items` (1, 0, -1); `after` runs
// after each item that did not fit and may end the walk with 0.
template <class Test, class After>
int AnyOf(PyObject* items, Test test, After after) {
  int r = 0;
  const bool ok = kit::ForEach(items, [&](PyObject* item) {
    if (item == Py_None) return true;
    r = test(item);
    if (r != 0) return false;
    r = after();
    return r == 0;
  });
  if (!ok && PyErr_Occurred()) return -1;
  return r > 0 && r != 2 ? 1 : 0;
}

}  // namespace

PyObject* FindTypeVars(Self* self, PyObject* hint_term, PyObject* ctx) {
  if (hint_term == Py_None) {
    kit::NoneHasNo("name");
    return nullptr;
  }
  if (!kit::ConvertType(hint_term, gFullyScopedNameType, false)) return nullptr;
  auto* term = reinterpret_cast<namefacts::FullyScopedNameObject*>(hint_term);
  PyObject* typing = TypingFor(self, "_AddTypeVarNamesFromTypeExpr");
  Ref names = Ref::steal(PyList_New(0));
  Ref seen = Ref::steal(PySet_New(nullptr));
  if (!typing || !names || !seen) return nullptr;
  const Ref hold = Ref::borrow(hint_term);
  Ref done = Ref::steal(hintreason::Imports::Call<&TGS::AddTypeVarNamesFromTypeExpr>(typing, term->name, term->scope,
                                                                                     names.get(), seen.get(), ctx));
  if (!done) return nullptr;
  return PyList_GET_SIZE(names.get()) == 0 ? kit::NewNone() : names.release();
}

namespace {

// A union hint (a type alias such as `str | PathLike[str]` resolves to the
// form with its members as subscripts): the value fits when it fits one of
// the members, through its class, its bases or a member's protocol. Members
// that use type variables are passed over.
PyObject* FitsAUnionMember(Self* self, PyObject* val_details, FormT* form, PyObject* bindings, PyObject* ctx) {
  if (form->fDefinedScope == Py_None || form->fSubscripts == Py_None) Py_RETURN_FALSE;
  ScopeT* scope = AsScope(form->fDefinedScope, "LeafSubTermList");
  Ref terms = scope ? Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::LeafSubTermList>(scope)) : Ref();
  if (!terms || !kit::ConvertType(terms.get(), &PyList_Type, false)) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(terms.get()); ++i) {
    Ref member = Ref::steal(Op<&VT::CreateHintInfo>(self, PyList_GET_ITEM(terms.get(), i), false, ctx));
    if (!member) return nullptr;
    if (member.get() == Py_None) continue;
    const int fits = Op<&VT::IsDetailsCompatible>(self, val_details, member.get(), bindings, ctx);
    if (fits != 0) return fits < 0 ? nullptr : Py_NewRef(Py_True);
  }
  Py_RETURN_FALSE;
}

}  // namespace

PyObject* IsLeafDetailsCompatibleWithSpecialForm(Self* self, PyObject* val_details, PyObject* sp_form_details,
                                                 PyObject*, PyObject* typevar_binding_dict, PyObject* ctx) {
  auto* form = AsRecord<FormT>(sp_form_details, gReasonnotes.specialFormDetails.type, "fSpecialFormName");
  if (!form) return nullptr;
  if (IsNamed(form->fSpecialFormName, "Any")) Py_RETURN_TRUE;
  if (IsNamed(form->fSpecialFormName, "Union")) {
    const Ref hold = Ref::borrow(sp_form_details);
    return FitsAUnionMember(self, val_details, form, typevar_binding_dict, ctx);
  }
  if (!IsNamed(form->fSpecialFormName, "Literal")) return kit::NewNone();
  const Ref hold = Ref::borrow(sp_form_details);
  const int contains = static_cast<const reasonnotes::SpecialFormDetailsVTable*>(form->vtab)
                           ->ContainsLiteralValueFromTypeOfValue(form, val_details);
  if (contains < 0) return nullptr;
  return PyBool_FromLong(contains);
}

namespace {

// Whether the scope's name is the class `cls` (its first part, no index
// or subscripts looked at).
bool NamedClass(PyObject* scope, std::string_view cls) {
  if (!PyObject_TypeCheck(scope, gNamefacts.scope.type)) return false;
  PyObject* name = reinterpret_cast<ScopeT*>(scope)->name;
  const std::optional<std::string_view> text = PyUnicode_Check(name) ? kit::Utf8View(name) : std::nullopt;
  if (!text) {
    PyErr_Clear();
    return false;
  }
  const std::string_view t = *text;
  return t.size() > cls.size() && t.substr(0, cls.size()) == cls && t[cls.size()] == '|';
}

// The builtins' int is accepted where float or complex is, and float where
// complex is, as the stubs are written (1, 0, -1).
int IsNumericPromotion(Self* self, PyObject* value_scope, PyObject* hint_scope) {
  const bool to_float = NamedClass(hint_scope, "float");
  if (!to_float && !NamedClass(hint_scope, "complex")) return 0;
  const bool from_int = NamedClass(value_scope, "int");
  if (!from_int && (to_float || !NamedClass(value_scope, "float"))) return 0;
  MemoT* memo = MemoFor(self, "IsBuiltinScope");
  if (!memo) return -1;
  const Ref hold = Ref::borrow(self->fLocCache);
  PyObject* const value_class = from_int ? kit::Interned<"int">() : kit::Interned<"float">();
  const int value = sitememo::VTableOf(memo)->IsBuiltinScope(memo, value_scope, value_class);
  if (value <= 0) return value;
  PyObject* const hint_class = to_float ? kit::Interned<"float">() : kit::Interned<"complex">();
  return sitememo::VTableOf(memo)->IsBuiltinScope(memo, hint_scope, hint_class);
}

// Whether a hint's class is the builtins' object, which every value fits
// (1, 0, -1).
int IsObjectClass(Self* self, PyObject* hint_scope) {
  if (!NamedClass(hint_scope, "object")) return 0;
  MemoT* memo = MemoFor(self, "IsBuiltinScope");
  if (!memo) return -1;
  const Ref hold = Ref::borrow(self->fLocCache);
  return sitememo::VTableOf(memo)->IsBuiltinScope(memo, hint_scope, kit::Interned<"object">());
}

}  // namespace

int IsLeafDetailsCompatible(Self* self, PyObject* val_details, PyObject* hint_info, PyObject* typevar_binding_dict,
                            PyObject* ctx) {
  DetailsT* value = AsDetails(val_details, "fNoSubscriptsDefinedScope");
  HintInfoObject* hint = value ? AsHint(hint_info, "GetDetailsSet") : nullptr;
  if (!hint) return -1;
  const Ref hold_value = Ref::borrow(val_details), hold_hint = Ref::borrow(hint_info);
  Ref hint_details = Ref::steal(Imports::Call<&HintInfoVTable::GetDetailsSet>(hint, self->fDetailsStore, ctx));
  if (!hint_details) return -1;
  return AnyOf(
      hint_details.get(),
      [&](PyObject* item) -> int {
        DetailsT* h = AsDetails(item, "fNoSubscriptsDefinedScope");
        if (!h) return -1;
        if (AsForm(item)) {
          Ref fits = Ref::steal(Op<&VT::IsLeafDetailsCompatibleWithSpecialForm>(self, val_details, item, hint_info,
                                                                                typevar_binding_dict, ctx));
          if (!fits) return -1;
          if (fits.get() == Py_True) return 1;
        }
        const int same =
            PyObject_RichCompareBool(value->fNoSubscriptsDefinedScope, h->fNoSubscriptsDefinedScope, Py_EQ);
        if (same == 0) {
          const int object = IsObjectClass(self, h->fNoSubscriptsDefinedScope);
          if (object != 0) return object;
          return IsNumericPromotion(self, value->fNoSubscriptsDefinedScope, h->fNoSubscriptsDefinedScope);
        }
        if (same < 0) return same;
        if (h->fSubscripts == Py_None || value->fSubscripts == Py_None) return 1;
        return Op<&VT::AreNonNoneSubscriptsCompatible>(self, val_details, item, typevar_binding_dict, ctx);
      },
      [] { return 0; });
}

int IsDetailsCompatible(Self* self, PyObject* value_details, PyObject* hint_info, PyObject* binding_dict,
                        PyObject* ctx) {
  const int leaf = Op<&VT::IsLeafDetailsCompatible>(self, value_details, hint_info, binding_dict, ctx);
  if (leaf != 0) return leaf;
  if (FormT* form = AsForm(value_details);
      form && IsNamed(form->fSpecialFormName, "Literal") && form->fTypeOfDetailsList != Py_None) {
    const Ref hold = Ref::borrow(form->fTypeOfDetailsList);
    const int r = AnyOf(
        hold.get(), [&](PyObject* d) { return Op<&VT::IsDetailsCompatible>(self, d, hint_info, binding_dict, ctx); },
        [] { return 0; });
    if (r != 0) return r;
  }
  if (!PyObject_TypeCheck(value_details, gReasonnotes.classDetails.type)) return 0;
  const Ref bases = Ref::borrow(reinterpret_cast<reasonnotes::ClassDetailsObject*>(value_details)->fAllBaseDetailsList);
  if (bases.get() != Py_None) {
    bool late = false;
    const int base = AnyOf(
        bases.get(),
        [&](PyObject* base) { return Op<&VT::IsLeafDetailsCompatible>(self, base, hint_info, binding_dict, ctx); },
        [&] {
          const int out = OutOfTime(ctx);
          late = out > 0;
          return out < 0 ? -1 : (out ? 2 : 0);
        });
    if (base != 0 || late) return base;
  }
  // A Protocol hint the class does not derive from: by the methods it has.
  return FitsAProtocol(self, value_details, hint_info, binding_dict, ctx);
}

namespace {

// Whether a type is the builtins' None class (1, 0, -1).
int IsNoneType(Self* self, PyObject* type) {
  SingleT* s = AsSingle(type, "IsClass");
  if (!s) return -1;
  const int is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(s, Py_None, 0);
  const int named = is_class <= 0 ? is_class
                                  : namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::DefinedNameMatches>(
                                        s, kit::Interned<"None">(), 1, 1);
  if (named <= 0) return named;
  MemoT* memo = MemoFor(self, "IsBuiltinLoc");
  if (!memo) return -1;
  const Ref hold = Ref::borrow(self->fLocCache);
  return sitememo::VTableOf(memo)->IsBuiltinLoc(memo, s->loc);
}

// The types but the None class (a new set), or null.
Ref WithoutNone(Self* self, PyObject* types) {
  Ref kept = Ref::steal(PySet_New(nullptr));
  if (!kept) return {};
  const bool ok = kit::ForEach(types, [&](PyObject* t) {
    const int none = IsNoneType(self, t);
    return none == 0 ? PySet_Add(kept.get(), t) == 0 : none > 0;
  });
  return ok ? kept : Ref();
}

// The members of a hint text `A|B` split at the bar outside brackets, or
// an empty list for a text without one.
Ref UnionMembers(PyObject* text) {
  if (!PyUnicode_Check(text) || PyUnicode_FindChar(text, '|', 0, PyUnicode_GET_LENGTH(text), 1) < 0)
    return Ref::steal(PyList_New(0));
  Ref members = Ref::steal(gNamefacts.api.NonNestedSplit(text, kit::Interned<"|">(), nullptr));
  if (members && !kit::ExpectType(members.get(), &PyList_Type, false)) return {};
  return members;
}

bool IsNoneText(PyObject* text) { return IsNamed(text, "None"); }

// Whether a hint text admits None: None, object, a union with a None
// member, or Optional[...] (1, 0, -1).
int AdmitsNone(PyObject* text) {
  if (IsNoneText(text) || IsNamed(text, "object")) return 1;
  if (!PyUnicode_Check(text)) return 0;
  for (PyObject* head : {kit::Interned<"Optional[">(), kit::Interned<"typing.Optional[">()}) {
    const Py_ssize_t starts = head ? PyUnicode_Tailmatch(text, head, 0, PY_SSIZE_T_MAX, -1) : -1;
    if (starts != 0) return static_cast<int>(starts);
  }
  Ref members = UnionMembers(text);
  if (!members) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i)
    if (IsNoneText(PyList_GET_ITEM(members.get(), i))) return 1;
  return 0;
}

// What FitsAUnionOfVariables answers for a union none of whose members is a
// bare type variable.
inline constexpr int kNoVariableMember = 2;

// A union hint whose members include bare type variables, as a type checker
// solves it: the value but None fits when it fits a member that is no
// variable, or a bound variable's binding; the one variable left unbound is
// bound to the value's types but None (so `_VT_co|_T` of a str mapping's
// get with a str default reads str, and with None str or None), under the
// variable's own bound or constraints. 1, 0, -1, or kNoVariableMember.
int FitsAUnionOfVariables(Self* self, PyObject* types_of_value, namefacts::FullyScopedNameObject* hint_term,
                          PyObject* binding_dict, PyObject* ctx) {
  Ref members = UnionMembers(hint_term->name);
  if (!members) return -1;
  if (PyList_GET_SIZE(members.get()) < 2) return kNoVariableMember;
  std::vector<std::pair<Ref, Ref>> variables;  // (name, description)
  std::vector<Ref> others;
  bool admits_none = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
    PyObject* member = PyList_GET_ITEM(members.get(), i);
    if (IsNoneText(member)) {
      admits_none = true;
      continue;
    }
    if (PyUnicode_Check(member) && PyUnicode_IsIdentifier(member)) {
      Ref info = TypeVarInfoIn(self, hint_term->scope, member, ctx);
      if (!info) return -1;
      if (info.get() != Py_None) {
        variables.emplace_back(Ref::borrow(member), std::move(info));
        continue;
      }
    }
    Ref term = Ref::steal(ExprInScope(hint_term->scope, member));
    if (!term) return -1;
    others.push_back(std::move(term));
  }
  if (variables.empty()) return kNoVariableMember;
  // A variable the hint's scope binds (a specialised mapping's value type)
  // is known already: with one variable left open, that one takes the
  // value. Two left open (the mapping's values unknown as well as the
  // method's variable) are not told apart: neither binds here.
  PyObject* engine = EngineFor(self, "_ResolveKnownTypeVarBinding");
  if (!engine) return -1;
  const Ref hold_engine = Ref::borrow(engine);
  std::vector<bool> known(variables.size(), false);
  size_t open = 0;
  for (size_t k = 0; k < variables.size(); ++k) {
    const int bound = PyDict_Contains(binding_dict, variables[k].first.get());
    if (bound < 0) return -1;
    if (bound) continue;
    Ref term = Ref::steal(ExprInScope(hint_term->scope, variables[k].first.get()));
    Ref binding = term ? kit::CallMethod<"_ResolveKnownTypeVarBinding">(engine, term.get(), Py_True, ctx) : Ref();
    if (!binding) return -1;
    const int has = binding.get() == Py_None ? 0 : PyObject_IsTrue(binding.get());
    if (has < 0) return -1;
    known[k] = has;
    open += !has;
  }
  if (open > 1) return kNoVariableMember;
  Ref types = admits_none ? WithoutNone(self, types_of_value) : Ref::borrow(types_of_value);
  if (!types) return -1;
  if (PySet_GET_SIZE(types.get()) == 0) return 1;
  int fits = 0;
  for (const Ref& term : others) {
    Ref hint = Ref::steal(Op<&VT::CreateHintInfo>(self, term.get(), true, ctx));
    if (!hint) return -1;
    if (hint.get() == Py_None) continue;
    const int one = Op<&VT::IsTypesOfCompatible>(self, types.get(), hint.get(), binding_dict, ctx);
    if (one < 0) return -1;
    if (one) {
      fits = 1;
      break;
    }
  }
  for (size_t k = 0; k < variables.size(); ++k) {
    if (open == 1 && known[k]) continue;
    const auto& [name, info] = variables[k];
    const int bound = BindTypeVar(self, name.get(), info.get(), types.get(), binding_dict, ctx);
    if (bound < 0) return -1;
    fits = fits || bound;
  }
  return fits;
}

}  // namespace

int IsTypesOfCompatible(Self* self, PyObject* types_of_value, PyObject* hint_info, PyObject* binding_dict,
                        PyObject* ctx) {
  HintInfoObject* hint = AsHint(hint_info, "term");
  if (!hint || !kit::ConvertType(binding_dict, &PyDict_Type, false)) return -1;
  const Ref hold = Ref::borrow(hint_info);
  PyObject* typing = TypingFor(self, "GetTypeVarInfo");
  if (!typing) return -1;
  auto* hint_term = PyObject_TypeCheck(hint->term, gFullyScopedNameType)
                        ? reinterpret_cast<namefacts::FullyScopedNameObject*>(hint->term)
                        : nullptr;
  // None given for a hint that admits None.
  const int admits_none = hint_term ? AdmitsNone(hint_term->name) : 0;
  if (admits_none < 0) return -1;
  if (admits_none && PySet_Check(types_of_value) && PySet_GET_SIZE(types_of_value) > 0) {
    Ref others = WithoutNone(self, types_of_value);
    if (!others) return -1;
    if (PySet_GET_SIZE(others.get()) == 0) return 1;
  }
  Ref type_var = Ref::steal(hintreason::Imports::Call<&TGS::GetTypeVarInfo>(typing, hint->term, hint->resolved, ctx));
  if (!type_var) return -1;
  if (type_var.get() != Py_None) {
    if (!hint_term) return kit::NoneHasNo("name"), -1;
    // A union with type variables among its members (`T|None`,
    // `_VT_co|_T`): each variable is bound by its own name.
    const int union_fits = FitsAUnionOfVariables(self, types_of_value, hint_term, binding_dict, ctx);
    if (union_fits != kNoVariableMember) return union_fits;
    return BindTypeVar(self, hint_term->name, type_var.get(), types_of_value, binding_dict, ctx);
  }
  PyObject* store = StoreFor(self, "GetDetailsSet");
  Ref details = store ? StoreDetailsSet(store, types_of_value, ctx) : Ref();
  if (!details) return -1;
  const int late = OutOfTime(ctx);
  if (late != 0) return late < 0 ? -1 : 0;
  if (hint->typevar_names == Py_None || !PyAnySet_Check(details.get()) || PySet_GET_SIZE(details.get()) < 2)
    return AnyOf(
        details.get(), [&](PyObject* d) { return Op<&VT::IsDetailsCompatible>(self, d, hint_info, binding_dict, ctx); },
        [] { return 0; });
  // A value of several details (a class of the stubs and its runtime
  // twin) against a hint with type variables: a detail whose fit binds
  // them is taken before one that fits without binding, whatever order
  // the set is walked in.
  bool fits = false;
  int bound = 0;
  const bool walked = kit::ForEach(details.get(), [&](PyObject* d) {
    if (d == Py_None) return true;
    Ref trial = Ref::steal(PyDict_Copy(binding_dict));
    if (!trial) return false;
    const int r = Op<&VT::IsDetailsCompatible>(self, d, hint_info, trial.get(), ctx);
    if (r < 0) return false;
    if (r == 0) return true;
    fits = true;
    const int same = PyObject_RichCompareBool(trial.get(), binding_dict, Py_EQ);
    if (same < 0) return false;
    if (same) return true;
    bound = PyDict_Update(binding_dict, trial.get()) < 0 ? -1 : 1;
    return false;
  });
  if (bound < 0 || (!walked && PyErr_Occurred())) return -1;
  return fits ? 1 : 0;
}

namespace {

// Literal hints by their text. Parameter hints are resolved as expressions,
// where Literal[...] of a stub (typing_extensions' _SpecialForm) and unions
// of its aliases give no class; the text, followed through the names it is
// made of, gives the values.

// How deep a chain of aliases and from-imports is followed.
inline constexpr int kLiteralAliasDepth = 8;

std::string_view Stripped(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

// `t` split at `sep` outside brackets and string literals, by namefacts'
// NonNestedSplit; nullopt with an exception set.
std::optional<std::vector<std::string>> SplitOutside(std::string_view t, char sep) {
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "strict"));
  Ref separator = text ? Ref::steal(PyUnicode_FromStringAndSize(&sep, 1)) : Ref();
  Ref pieces = separator ? Ref::steal(gNamefacts.api.NonNestedSplit(text.get(), separator.get(), nullptr)) : Ref();
  if (!pieces || !kit::ExpectType(pieces.get(), &PyList_Type, "list")) return std::nullopt;
  std::vector<std::string> parts;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
    PyObject* piece = PyList_GET_ITEM(pieces.get(), i);
    if (!kit::ExpectType(piece, &PyUnicode_Type, "str")) return std::nullopt;
    const std::optional<std::string_view> utf8 = kit::Utf8View(piece);
    if (!utf8) return std::nullopt;
    parts.emplace_back(*utf8);
  }
  return parts;
}

bool IsIdentifier(std::string_view t) {
  if (t.empty() || (t[0] >= '0' && t[0] <= '9')) return false;
  for (const char c : t) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

// The value of a literal's text (the record's form: ':' and ';' escaped),
// or null with no exception when it is none.
Ref LiteralValue(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i, 4);
    if (rest == "\\x3a" || rest == "\\x3b") {
      plain.push_back(rest[3] == 'a' ? ':' : ';');
      i += 3;
    } else {
      plain.push_back(text[i]);
    }
  }
  Ref literal_eval = kit::ImportAttr<"ast", "literal_eval">();
  Ref source = literal_eval
                   ? Ref::steal(PyUnicode_FromStringAndSize(plain.data(), static_cast<Py_ssize_t>(plain.size())))
                   : Ref();
  Ref value = source ? Ref::steal(PyObject_CallOneArg(literal_eval.get(), source.get())) : Ref();
  if (!value) PyErr_Clear();
  return value;
}

// Whether the line records keep a string literal's text as written: they
// write '' for one with other characters than letters, digits, blanks,
// quotes, commas, full stops and underscores.
bool IsKeptText(std::string_view text) {
  for (const char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      static_cast<unsigned char>(c) >= 0x80 || c == ' ' || c == '"' || c == '\'' || c == ',' ||
                      c == '.' || c == '_';
    if (!kept) return false;
  }
  return true;
}

bool IsBlankString(std::string_view v) {
  if (!v.empty() && (v[0] == 'b' || v[0] == 'B' || v[0] == 'u' || v[0] == 'U')) v.remove_prefix(1);
  return v == "''" || v == "\"\"";
}

// The texts of the literal values; `blank` is set by a value written ''
// (a string whose text the line records did not keep).
struct LiteralMembers {
  std::vector<std::string> texts;
  bool blank = false;
};

int CollectLiterals(Self* self, PyObject* loc, PyObject* scope_name, std::string_view text, LiteralMembers& out,
                    int depth, bool follow, PyObject* ctx);

// The literal values a name stands for: what its record in the scope
// assigns it (an alias), or what the module it is imported from does.
int NameLiterals(Self* self, PyObject* loc, PyObject* scope_name, std::string_view name, LiteralMembers& out, int depth,
                 PyObject* ctx) {
  constexpr bool follow = true;
  PyObject* engine = EngineFor(self, "GetNestFacts");
  if (!engine) return -1;
  const Ref hold = Ref::borrow(engine);
  Ref key = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  Ref module_scope = key ? Ref::steal(PyUnicode_FromString("")) : Ref();
  if (!module_scope) return -1;
  // The name in the scope's own record, else (a definition's line scope, a
  // function's) in the module's.
  Ref ibytes;
  for (PyObject* where : {scope_name, module_scope.get()}) {
    Ref record = Ref::steal(deducer::Imports::GetNestFacts(engine, loc, where, ctx));
    if (!record) return -1;
    if (record.get() == Py_None) continue;
    ibytes = kit::CallMethod<"GetInfoBytes">(record.get(), key.get());
    if (!ibytes) return -1;
    if (PyBytes_Check(ibytes.get())) {
      scope_name = where;
      break;
    }
  }
  if (!ibytes || !PyBytes_Check(ibytes.get())) return 0;
  const std::string_view all(PyBytes_AS_STRING(ibytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(ibytes.get())));
  const auto items = SplitOutside(all, ';');
  if (!items) return -1;
  for (std::string_view item : *items) {
    // The item without its line suffix (" :L12").
    if (const size_t at = item.rfind(" :L"); at != std::string_view::npos) item = item.substr(0, at);
    item = Stripped(item);
    if (item.size() >= 2 && item[0] == ':' && item[1] == 'O') {
      return CollectLiterals(self, loc, scope_name, item.substr(2), out, depth + 1, follow, ctx);
    }
    if (item.size() >= 2 && item[0] == ':' && item[1] == 'f') {
      // A from-import of an absolute module: `:fmodule name`.
      const size_t blank = item.find(' ');
      if (blank == std::string_view::npos || item[2] == '.') return 0;
      const std::string_view module = item.substr(2, blank - 2), imported = Stripped(item.substr(blank + 1));
      MemoT* memo = MemoFor(self, "fAnalysisFactory");
      if (!memo) return -1;
      if (memo->fAnalysisFactory == Py_None || !IsIdentifier(imported)) return 0;
      const Ref factory = Ref::borrow(memo->fAnalysisFactory);
      Ref module_name = Ref::steal(PyUnicode_FromStringAndSize(module.data(), static_cast<Py_ssize_t>(module.size())));
      Ref locs = module_name ? kit::CallMethod<"GetAllLocsForName">(factory.get(), module_name.get(), Py_None, Py_False,
                                                                    Py_True)
                             : Ref();
      if (!locs) return -1;
      if (!PySequence_Check(locs.get()) || PySequence_Size(locs.get()) <= 0) return PyErr_Occurred() ? -1 : 0;
      Ref first = Ref::steal(PySequence_GetItem(locs.get(), 0));
      if (!first) return -1;
      return NameLiterals(self, first.get(), module_scope.get(), imported, out, depth + 1, ctx);
    }
    if (!item.empty() && item[0] != ':')
      return CollectLiterals(self, loc, scope_name, item, out, depth + 1, follow, ctx);
  }
  return 0;
}

// 1 with the values added to `out` when `text` is Literal[...] or a | of
// such, reached through names; 0 for any other text.
int CollectLiterals(Self* self, PyObject* loc, PyObject* scope_name, std::string_view text, LiteralMembers& out,
                    int depth, bool follow, PyObject* ctx) {
  if (depth > kLiteralAliasDepth) return 0;
  text = Stripped(text);
  const auto members = SplitOutside(text, '|');
  if (!members) return -1;
  if (members->size() > 1) {
    for (const std::string_view member : *members) {
      // `Literal[...] | None`: None is one more value.
      if (Stripped(member) == "None") {
        out.texts.emplace_back("None");
        continue;
      }
      const int r = CollectLiterals(self, loc, scope_name, member, out, depth + 1, follow, ctx);
      if (r <= 0) return r;
    }
    return 1;
  }
  for (const std::string_view head : {"Literal[", "typing.Literal[", "typing_extensions.Literal["}) {
    if (text.size() > head.size() && text.substr(0, head.size()) == head && text.back() == ']') {
      const auto values = SplitOutside(text.substr(head.size(), text.size() - head.size() - 1), ',');
      if (!values) return -1;
      for (const std::string_view value : *values) {
        const std::string_view v = Stripped(value);
        if (v.empty()) continue;
        if (IsBlankString(v))
          out.blank = true;
        else
          out.texts.emplace_back(v);
      }
      return 1;
    }
  }
  if (!follow || !IsIdentifier(text)) return 0;
  return NameLiterals(self, loc, scope_name, text, out, depth, ctx);
}

}  // namespace

Py_ssize_t MatchLiteralHint(Self* self, PyObject* hint_term, PyObject* value, bool follow_names, PyObject* ctx) {
  if (hint_term == Py_None || !PyObject_TypeCheck(hint_term, gFullyScopedNameType)) return kNotALiteralHint;
  auto* term = reinterpret_cast<namefacts::FullyScopedNameObject*>(hint_term);
  if (!PyUnicode_Check(term->name)) return kNotALiteralHint;
  const std::optional<std::string_view> name = kit::Utf8View(term->name);
  if (!name) return kFailed;
  const Ref hold = Ref::borrow(hint_term);
  LiteralMembers members;
  const int literal = CollectLiterals(self, term->loc, term->scope_name, *name, members, 0, follow_names, ctx);
  if (literal < 0) return kFailed;
  if (literal == 0) return kNotALiteralHint;
  Ref values = Ref::steal(PyList_New(0));
  if (!values) return kFailed;
  bool unknown = false;
  for (const std::string& text : members.texts) {
    Ref v = LiteralValue(text);
    if (!v)
      unknown = true;
    else if (PyList_Append(values.get(), v.get()) < 0)
      return kFailed;
  }
  // The argument: literals of known value fit when one of them is a member
  // and not when none is; any other value might be one. A member whose text
  // was not kept can only be a value whose text would not be either.
  bool other = false, found = false;
  const bool ok = kit::ForEach(value, [&](PyObject* item) {
    if (!PyObject_TypeCheck(item, gSingleResolvedInfoType) || KindOf(reinterpret_cast<SingleT*>(item)) != 't') {
      other = true;
      return true;
    }
    auto* packed = gNamefacts.PackedOps();
    Ref parts = Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypedLiteral>(
        packed, reinterpret_cast<SingleT*>(item)->ibytes, nullptr));
    if (!parts) return false;
    Ref v;
    if (PyTuple_Check(parts.get()) && PyTuple_GET_SIZE(parts.get()) >= 2) {
      if (PyObject* text = PyTuple_GET_ITEM(parts.get(), 1); PyUnicode_Check(text) && PyUnicode_GET_LENGTH(text) > 0) {
        const std::optional<std::string_view> t = kit::Utf8View(text);
        if (!t) return false;
        const std::string_view written = *t;
        if (members.blank && !IsKeptText(written)) unknown = true;
        if (!IsBlankString(written)) v = LiteralValue(written);
      }
    }
    if (!v) {
      other = true;
      return true;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()) && !found; ++i) {
      PyObject* member = PyList_GET_ITEM(values.get(), i);
      // 1 == True and b'a' != 'a': the classes must agree as well.
      if (Py_TYPE(member) != Py_TYPE(v.get())) continue;
      const int same = PyObject_RichCompareBool(member, v.get(), Py_EQ);
      if (same < 0) return false;
      found = same > 0;
    }
    return true;
  });
  if (!ok) return kFailed;
  if (found) return kArgFits;
  if (other || unknown || PySet_GET_SIZE(value) == 0) return kArgUndecided;
  return kArgMismatch;
}

}  // namespace applyreason
