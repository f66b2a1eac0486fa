// A generic class called without subscripts: the instance it makes,
// specialised by the first constructor overload (__init__, else __new__)
// the call matches. That overload's `self` hint naming the class
// specialised decides; else a __new__'s return hint naming it; else the
// class's type variables as the match bound them.
#include <string>
#include <utility>
#include <vector>

#include "duderuro/deducer/nativededucer/recordcasts.h"

namespace deducer::engine {

using kit::Ref;
using namespace casts;

namespace {

applyreason::CallableSupportObject* Support(Self* self) {
  return reinterpret_cast<applyreason::CallableSupportObject*>(self->_fCallableSupport);
}

// The class scope name of a class single, or of an instance single's class,
// with its leaf subscripts and the class they specialise (bare). Empty
// `name` for any other single.
bool ClassNames(Single* s, Ref& name, Ref& bare) {
  if (s->kind == *NF().kInstanceKind) {
    name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s));
  } else {
    const int is_class = namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(s, Py_None, 0);
    if (is_class < 0) return false;
    if (!is_class) return true;
    name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(s));
  }
  if (!name) return false;
  bare = Ref::steal(NF().StripSubscriptsFromLeafScopeName(name.get()));
  return static_cast<bool>(bare);
}

// Whether `made` is not empty and each member is a class single (`classes`)
// or an instance (else) of the class named `bare` with subscripts.
int SpecialisesClass(PyObject* made, PyObject* bare, bool classes) {
  if (PySet_Check(made) && PySet_GET_SIZE(made) == 0) return 0;
  int all = 1;
  const bool walked = kit::ForEach(made, [&](PyObject* o) {
    if (!IsSingle(o)) return false;
    Single* c = AsSingle(o);
    if (classes == (c->kind == *NF().kInstanceKind)) {
      all = 0;
      return false;
    }
    Ref name, stripped;
    if (!ClassNames(c, name, stripped)) return false;
    const int same = name ? PyObject_RichCompareBool(stripped.get(), bare, Py_EQ) : 0;
    const int plain = same > 0 ? PyObject_RichCompareBool(name.get(), bare, Py_EQ) : 0;
    if (same < 0 || plain < 0) return false;
    all = same && !plain;
    return all != 0;
  });
  if (!walked && PyErr_Occurred()) return -1;
  return all;
}

// The hint record of an overload's `self` when that hint denotes the class
// `bare` specialised; None otherwise.
PyObject* SpecialisingSelfHint(PyObject* overload, PyObject* bare) {
  Ref bound = kit::Attr<"bound_self_arg">(overload);
  if (!bound) return nullptr;
  if (bound.get() == Py_None) return kit::NewNone();
  Ref hint = kit::Attr<"hint_info">(bound.get());
  if (!hint) return nullptr;
  if (hint.get() == Py_None) return kit::NewNone();
  Ref hinted = kit::Attr<"resolved">(hint.get());
  if (!hinted) return nullptr;
  if (hinted.get() == Py_None) return kit::NewNone();
  const int specialises = SpecialisesClass(hinted.get(), bare, true);
  if (specialises < 0) return nullptr;
  return specialises ? hint.release() : kit::NewNone();
}

// A definition of object itself, which binds nothing of a subclass.
int IsObjectDef(Self* self, PyObject* o) {
  if (!IsSingle(o)) return -1;
  Single* d = AsSingle(o);
  auto* memo = LocCache(self, "IsBuiltinLoc");
  if (!memo) return -1;
  const int builtin = sitememo::VTableOf(memo)->IsBuiltinLoc(memo, d->loc);
  if (builtin <= 0) return builtin;
  return StartsWith(d->scope_name, "object|") ? 1 : 0;
}

// The class's type-variable names in declaration order (a sequence, empty
// when the class is not generic or its details are not a class's).
PyObject* ClassTypeVars(Self* self, Single* cls, PyObject* ctx) {
  Ref alone = Ref::steal(SetOf(Py_NewRef(reinterpret_cast<PyObject*>(cls))));
  Ref details = alone ? Ref::steal(AskDetailsStore(self, "GetDetails", alone.get(), ctx)) : Ref();
  if (!details) return nullptr;
  if (details.get() == Py_None) return PyTuple_New(0);
  Ref names = kit::CallMethod<"GetOrderedTypeVars">(details.get(), cls->loc);
  if (names || !PyErr_ExceptionMatches(PyExc_AttributeError)) return names.release();
  PyErr_Clear();
  return PyTuple_New(0);
}

// The bindings of `bindings` that name no type variable: a type variable of
// an unspecialised class's bases stays bound to the class's own.
PyObject* ValueBindings(Self* self, PyObject* bindings, PyObject* ctx) {
  if (!kit::ExpectType(bindings, &PyDict_Type, "dict", kit::Match::Subclass)) return nullptr;
  Ref out = Ref::steal(PyDict_New());
  if (!out) return nullptr;
  PyObject *name, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(bindings, &pos, &name, &value)) {
    if (value == Py_None) continue;
    if (!IsTerm(value)) return nullptr;
    Ref plain =
        Ref::steal(namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceTypeHint>(AsTerm(value), 0));
    Ref names = plain ? Ref::steal(AR::Call<&AT::FindTypeVars>(Support(self), plain.get(), ctx)) : Ref();
    const int free = !names ? -1 : names.get() == Py_None ? 0 : PyObject_IsTrue(names.get());
    if (free < 0) return nullptr;
    if (!free && PyDict_SetItem(out.get(), name, value) < 0) return nullptr;
  }
  return out.release();
}

// Each binding of `bindings` as text that reads the same from `to_scope` (a
// dict name -> str; a binding of None is left out).
PyObject* PrefixedBindings(Self* self, PyObject* bindings, PyObject* to_scope, PyObject* ctx) {
  if (!kit::ExpectType(bindings, &PyDict_Type, "dict", kit::Match::Subclass)) return nullptr;
  if (!FieldOf(self->_fTypingSupportImpl, gHintreason.typingGenericSupport.type, "CTypingGenericSupport",
               "_PrefixSingleExpr"))
    return nullptr;
  Ref out = Ref::steal(PyDict_New());
  if (!out) return nullptr;
  PyObject *name, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(bindings, &pos, &name, &value)) {
    if (value == Py_None) continue;
    const hintreason::InLiteralOption plain{1, {false}};
    Ref text = Ref::steal(HR::Call<&HT::PrefixSingleExpr>(self->_fTypingSupportImpl, value, to_scope, ctx, &plain));
    if (!text || !kit::ExpectType(text.get(), &PyUnicode_Type, "str")) return nullptr;
    if (PyDict_SetItem(out.get(), name, text.get()) < 0) return nullptr;
  }
  return out.release();
}

// What the hint `term` (a self or return hint naming type variables)
// denotes with the bound ones in place of their names; None when it names
// none that is bound.
PyObject* BoundHint(Self* self, PyObject* term, PyObject* typevar_names, PyObject* bindings, PyObject* ctx) {
  bool any = false;
  const bool walked = kit::ForEach(typevar_names, [&](PyObject* name) {
    const int has = PyDict_Contains(bindings, name);
    any = any || has > 0;
    return has >= 0;
  });
  if (!walked) return nullptr;
  if (!any) return kit::NewNone();
  if (!IsTerm(term)) return nullptr;
  Term* t = AsTerm(term);
  Ref texts = Ref::steal(PrefixedBindings(self, bindings, t->scope, ctx));
  Ref substitute = texts ? kit::ImportedAttr<"namefacts", "SubstituteTypeHints">(gModule) : Ref();
  Ref text =
      substitute ? Ref::steal(PyObject_CallFunctionObjArgs(substitute.get(), t->name, texts.get(), nullptr)) : Ref();
  Ref bound = text ? Ref::steal(gNamefacts.ExprIn(AsScope(t->scope), text.get(), 1)) : Ref();
  return bound ? CheckedSet(Table(self)->ResolveHint(self, bound.get(), ctx, nullptr)) : nullptr;
}

// `made` when it holds instances of the class `bare` specialised, else None.
PyObject* IfSpecialised(PyObject* made, PyObject* bare) {
  if (made == Py_None) return Py_NewRef(made);
  const int specialises = SpecialisesClass(made, bare, false);
  if (specialises < 0) return nullptr;
  return specialises ? Py_NewRef(made) : kit::NewNone();
}

// The term of a def's return hint, read in its def-line scope; None when
// the def has none.
PyObject* ReturnHintTerm(Self* self, PyObject* def_single) {
  Ref info = Ref::steal(AR::Call<&AT::GetUnpackedDefInfo>(Support(self), def_single));
  if (!info || info.get() == Py_None) return info.release();
  Ref hint = kit::Attr<"return_hint">(info.get());
  if (!hint || hint.get() == Py_None) return hint.release();
  if (!IsSingle(def_single)) return nullptr;
  Single* d = AsSingle(def_single);
  Ref defined = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(d));
  Ref def_line = defined ? kit::ImportedAttr<"namefacts", "DefLineScope">(gModule) : Ref();
  Ref line_scope = def_line ? Ref::steal(PyObject_CallOneArg(def_line.get(), defined.get())) : Ref();
  return line_scope ? reinterpret_cast<PyObject*>(NF().FullyScopedName(d->loc, line_scope.get(), hint.get(), nullptr))
                    : nullptr;
}

// An instance of the class `cls` (its scope name `bare`) specialised with
// the bindings of its type variables `typevars`; an unbound one is Any, a
// tuple's one item type is of every item. None when none is bound.
PyObject* FromClassTypeVars(Self* self, Single* cls, PyObject* bare, PyObject* typevars, PyObject* bindings,
                            PyObject* ctx) {
  Ref defined = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScope>(cls));
  Ref parent = defined
                   ? Ref::steal(namefacts::Imports::Call<&namefacts::ScopeVTable::Parent>(AsScope(defined.get()), 0))
                   : Ref();
  Ref texts = parent ? Ref::steal(PrefixedBindings(self, bindings, parent.get(), ctx)) : Ref();
  Ref names = texts ? Ref::steal(PySequence_List(typevars)) : Ref();
  if (!names) return nullptr;
  std::string subscripts;
  bool any = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* text = PyDict_GetItemWithError(texts.get(), PyList_GET_ITEM(names.get(), i));
    if (!text && PyErr_Occurred()) return nullptr;
    if (i > 0) subscripts += ",";
    any = any || text;
    subscripts += text ? Utf8(text) : std::string(Utf8(*NF().kTypingModuleSymbolDotStr)) + "Any";
  }
  if (!any) return kit::NewNone();
  auto* memo = LocCache(self, "IsBuiltinLoc");
  if (!memo) return nullptr;
  const int builtin = sitememo::VTableOf(memo)->IsBuiltinLoc(memo, cls->loc);
  if (builtin < 0) return nullptr;
  if (builtin) {
    Ref tuple = Ref::steal(PyUnicode_FromString("tuple"));
    const int is_tuple = tuple ? namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::DefinedNameMatches>(
                                     cls, tuple.get(), 1, 1)
                               : -1;
    if (is_tuple < 0) return nullptr;
    if (is_tuple) subscripts += ",...";
  }
  Ref name = Ref::steal(PyUnicode_FromFormat("%U[%s]", bare, subscripts.c_str()));
  const namefacts::ObjectOption named{1, {name.get()}};
  Ref inst = name ? Ref::steal(NF().CreateSingleResolvedForInstance(cls->loc, &named)) : Ref();
  return inst ? SetOf(inst.release()) : nullptr;
}

// The instances the matched constructor overload makes (see the top of the
// file; `is_new` for a __new__), None when it leaves the class plain.
PyObject* MadeByOverload(Self* self, Single* cls, PyObject* bare, PyObject* overload, bool is_new, PyObject* self_hint,
                         PyObject* matched, PyObject* typevars, PyObject* ctx) {
  Ref values = Ref::steal(ValueBindings(self, matched, ctx));
  if (!values) return nullptr;
  PyObject* bindings = values.get();
  if (self_hint != Py_None) {
    Ref names = kit::Attr<"typevar_names">(self_hint);
    if (!names) return nullptr;
    const int free = names.get() == Py_None ? 0 : PyObject_IsTrue(names.get());
    if (free < 0) return nullptr;
    Ref hint_term = kit::Attr<"term">(self_hint);
    if (!hint_term) return nullptr;
    if (!free) return CheckedSet(Table(self)->ResolveHint(self, hint_term.get(), ctx, nullptr));
    Ref made = Ref::steal(BoundHint(self, hint_term.get(), names.get(), bindings, ctx));
    Ref kept = made ? Ref::steal(IfSpecialised(made.get(), bare)) : Ref();
    if (!kept || kept.get() != Py_None) return kept.release();
  }
  Ref def_single = is_new ? kit::Attr<"def_single">(overload) : Ref::borrow(Py_None);
  Ref returns = def_single && is_new ? Ref::steal(ReturnHintTerm(self, def_single.get())) : def_single;
  if (!returns) return nullptr;
  if (returns.get() != Py_None) {
    Ref names = Ref::steal(PyDict_Keys(bindings));
    Ref made = names ? Ref::steal(BoundHint(self, returns.get(), names.get(), bindings, ctx)) : Ref();
    Ref kept = made ? Ref::steal(IfSpecialised(made.get(), bare)) : Ref();
    if (!kept || kept.get() != Py_None) return kept.release();
  }
  return FromClassTypeVars(self, cls, bare, typevars, bindings, ctx);
}

// The instances of the class `cls` (its scope name `bare`, not specialised)
// that a call with `trailer` makes; None when the first constructor
// overload the call matches leaves it plain, or none matches.
PyObject* ConstructedInstances(Self* self, Single* cls, PyObject* bare, PyObject* trailer, PyObject* ctx) {
  Ref inst = Ref::steal(NF().GetInstanceNameForClass(bare));
  if (!inst) return nullptr;
  if (!FieldOf(self->_fCallableSupport, gApplyreason.callableSupport.type, "CCallableSupport", "FindOverloadGroups"))
    return nullptr;
  Ref typevars = Ref::steal(ClassTypeVars(self, cls, ctx));
  const Py_ssize_t generic = typevars ? PyObject_Length(typevars.get()) : -1;
  if (generic < 0) return nullptr;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(gTables.constructorTerms); ++i) {
    Ref term = Ref::steal(reinterpret_cast<PyObject*>(
        NF().FullyScopedName(cls->loc, inst.get(), PyTuple_GET_ITEM(gTables.constructorTerms, i), nullptr)));
    Ref found = term ? Ref::steal(CheckedSet(ResolveTerm(self, term.get(), ctx))) : Ref();
    Ref defs = found ? Ref::steal(PySet_New(nullptr)) : Ref();
    if (!defs) return nullptr;
    const bool kept = kit::ForEach(found.get(), [&](PyObject* o) {
      const int object = IsObjectDef(self, o);
      return object == 0 ? PySet_Add(defs.get(), o) == 0 : object > 0;
    });
    if (!kept) return nullptr;
    if (PySet_GET_SIZE(defs.get()) == 0) continue;
    Ref groups = Ref::steal(AR::Call<&AT::FindOverloadGroups>(Support(self), defs.get(), ctx));
    if (!groups) return nullptr;
    // (overload, its specialising self hint or None), in order.
    std::vector<std::pair<Ref, Ref>> overloads;
    bool any_hint = false;
    const bool listed = kit::ForEach(groups.get(), [&](PyObject* group) {
      Ref list = kit::Attr<"overload_list">(group);
      if (!list) return false;
      if (list.get() == Py_None) return true;
      return kit::ForEach(list.get(), [&](PyObject* overload) {
        Ref hint = Ref::steal(SpecialisingSelfHint(overload, bare));
        if (!hint) return false;
        any_hint = any_hint || hint.get() != Py_None;
        overloads.emplace_back(Ref::borrow(overload), std::move(hint));
        return true;
      });
    });
    if (!listed) return nullptr;
    if (!any_hint && generic == 0) continue;
    Ref data = Ref::borrow(Py_None);
    // With no overload matching, the first that might match (surplus
    // arguments a * or ** parameter takes, values not found) and bound
    // something decides.
    const std::pair<Ref, Ref>* might = nullptr;
    Ref might_bindings;
    for (auto& entry : overloads) {
      auto& [overload, hint] = entry;
      Ref parsed = Ref::steal(AR::Call<&AT::ParseInvokeArgs>(Support(self), trailer, data.get(), ctx));
      if (!parsed) return nullptr;
      data = parsed;
      Ref per = Ref::steal(AR::Call<&AT::GetMatchForInvocation>(Support(self), overload.get(), data.get(), ctx, true));
      Ref code = per ? kit::Attr<"match_code">(per.get()) : Ref();
      if (!code) return nullptr;
      const Py_ssize_t verdict = PyNumber_AsSsize_t(code.get(), PyExc_OverflowError);
      if (verdict == -1 && PyErr_Occurred()) return nullptr;
      if (verdict != applyreason::kMatches && (verdict != applyreason::kCouldMatches || might)) continue;
      Ref bindings = kit::Attr<"typevar_binding_dict">(per.get());
      if (!bindings) return nullptr;
      if (verdict == applyreason::kMatches)
        return MadeByOverload(self, cls, bare, overload.get(), i > 0, hint.get(), bindings.get(), typevars.get(), ctx);
      const int bound = PyObject_IsTrue(bindings.get());
      if (bound < 0) return nullptr;
      if (bound) might = &entry, might_bindings = std::move(bindings);
    }
    if (!might) return kit::NewNone();
    return MadeByOverload(self, cls, bare, might->first.get(), i > 0, might->second.get(), might_bindings.get(),
                          typevars.get(), ctx);
  }
  return kit::NewNone();
}

}  // namespace

bool SpecialiseConstructed(Self* self, Single* s, PyObject* scope_name, PyObject* trailer, PyObject* ctx,
                           PyObject* result) {
  Ref bare = Ref::steal(NF().StripSubscriptsFromLeafScopeName(scope_name));
  const int plain = bare ? PyObject_RichCompareBool(bare.get(), scope_name, Py_EQ) : -1;
  if (plain <= 0) return plain == 0;
  Ref made = Ref::steal(ConstructedInstances(self, s, scope_name, trailer, ctx));
  if (!made) return false;
  if (made.get() == Py_None) return true;
  Ref items = Ref::steal(PySequence_List(result));
  if (!items) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* o = PyList_GET_ITEM(items.get(), i);
    if (!IsSingle(o)) return false;
    Single* r = AsSingle(o);
    if (r->kind != *NF().kInstanceKind) continue;
    Ref name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(r));
    const int same = name ? PyObject_RichCompareBool(name.get(), scope_name, Py_EQ) : -1;
    if (same < 0 || (same && PySet_Discard(result, o) < 0)) return false;
  }
  return AddAll(result, made.get());
}

}  // namespace deducer::engine
