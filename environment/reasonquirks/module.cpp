// duderuro.reasonquirks: the engine's special-case support for trailers.
// This stand-in knows three special cases: a tuple of known items indexed
// by an integer gives that item's type; a member of an enum class, reached
// through the class or one of its instances, is an instance of the class;
// and an attribute that an instance or a module lacks gives what its
// __getattr__ returns for the name. Every other question answers None.
#include "environment/reasonquirks/internal.h"

namespace reasonquirks {

namefacts::Imports gNamefacts;

// The text of a trailer, or empty for one that is no str or has no UTF-8
// form.
std::string_view TrailerText(PyObject* trailer) {
  if (!PyUnicode_Check(trailer)) return {};
  const std::optional<std::string_view> text = kit::Utf8View(trailer);
  if (!text) {
    PyErr_Clear();
    return {};
  }
  return *text;
}

// The attribute name of a trailer ".name", or empty for a dunder name (the
// runtime looks those up on the type, never through __getattr__) and for
// any other text.
std::string_view PlainAttribute(PyObject* trailer) {
  const std::string_view t = TrailerText(trailer);
  if (t.size() < 2 || t.front() != '.') return {};
  const std::string_view name = t.substr(1);
  if (name.size() >= 4 && name.starts_with("__") && name.ends_with("__")) return {};
  for (char c : name)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c & 0x80)))
      return {};
  return name;
}

// The name `what` in the single's own scope (its instance scope for an
// instance, the module scope for a module).
Ref TermInScopeOf(namefacts::SingleResolvedInfoObject* s, PyObject* what) {
  Ref scope = s->kind == 'i'
                  ? Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetInstanceName>(s))
                  : Ref::borrow(s->scope_name);
  if (!scope) return {};
  return Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedName(s->loc, scope.get(), what, nullptr)));
}

// That name resolved by the engine.
PyObject* ResolveInScopeOf(Self* self, namefacts::SingleResolvedInfoObject* s, PyObject* what, PyObject* ctx) {
  Ref term = TermInScopeOf(s, what);
  return term ? kit::CallMethod<"Resolve">(self->fEngine, term.get(), ctx).release() : nullptr;
}

namespace {

destroyable::Imports gBase;
SpecialCasedTypesSupportVTable gVTable;

using NamefactsFunctions =
    namefacts::FunctionsTable::Pick<&namefacts::Api::RemoveAllScopeNameSubscripts, &namefacts::Api::LeafScopeName,
                                    &namefacts::Api::SplitScopeNameFromSuffixes, &namefacts::Api::SplitSubscripts,
                                    &namefacts::Api::GetClassForInstanceName, &namefacts::Api::NonNestedSplitBytes>;
using NamefactsRecords = namefacts::RecordsTable::Pick<&namefacts::Api::FullyScopedName>;
using NamefactsResolved = namefacts::ResolvedTable::Pick<&namefacts::Api::CreateSingleResolvedForInstance>;
using NamefactsVariables =
    namefacts::VariablesTable::Pick<&namefacts::Api::kSetPrefix, &namefacts::Api::kClassPrefix,
                                    &namefacts::Api::kFunctionPrefix, &namefacts::Api::kMethodPrefix,
                                    &namefacts::Api::kUnboundMethodPrefix, &namefacts::Api::kClassKind,
                                    &namefacts::Api::kInstanceKind, &namefacts::Api::kFunctionKind,
                                    &namefacts::Api::kMethodKind, &namefacts::Api::kUnboundMethodKind>;

PyObject* DestroyImpl(Self* self) {
  kit::Assign(self->fEngine, Py_NewRef(Py_None));
  kit::Assign(self->fTypingSupport, Py_NewRef(Py_None));
  Py_RETURN_NONE;
}

PyObject* NoSpecialCase(Self*, PyObject*, PyObject*, PyObject*) { Py_RETURN_NONE; }

// obj.name for a set of which some singles are special cases (enum
// members, names made by __getattr__): their answers, and the engine's own
// lookup of the other singles. None when no single is a special case.
PyObject* SpecialAttribute(Self* self, PyObject* running_set, PyObject* trailer, PyObject* ctx) {
  const std::string_view name = PlainAttribute(trailer);
  if (name.empty() || self->fEngine == Py_None || !PyAnySet_Check(running_set)) Py_RETURN_NONE;
  Ref result = Ref::borrow(Py_None);
  Ref others = Ref::steal(PySet_New(nullptr));
  if (!others) return nullptr;
  const bool ok = kit::ForEach(running_set, [&](PyObject* o) {
    if (!PyObject_TypeCheck(o, gNamefacts.singleResolvedInfo.type)) return PySet_Add(others.get(), o) == 0;
    auto* s = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o);
    Ref found = Ref::steal(EnumMember(self, s, name, ctx));
    if (found && found.get() == Py_None) found = Ref::steal(EnumValue(self, s, name, ctx));
    if (found && found.get() == Py_None) found = Ref::steal(GetAttrFallback(self, s, name, trailer, ctx));
    if (!found) return false;
    if (found.get() == Py_None) return PySet_Add(others.get(), o) == 0;
    if (result.get() == Py_None && !(result = Ref::steal(PySet_New(nullptr)))) return false;
    return kit::ForEach(found.get(), [&](PyObject* v) { return PySet_Add(result.get(), v) == 0; });
  });
  if (!ok) return nullptr;
  if (result.get() == Py_None || PySet_GET_SIZE(others.get()) == 0) return result.release();
  // The set shrinks at each turn, so this ends.
  Ref rest = kit::CallMethod<"_ResolveGetAttr">(self->fEngine, others.get(), trailer, ctx);
  if (!rest) return nullptr;
  const bool added = kit::ForEach(rest.get(), [&](PyObject* v) { return PySet_Add(result.get(), v) == 0; });
  return added ? result.release() : nullptr;
}

int Init(Self* self, PyObject* engine, PyObject* typing_support) {
  kit::Ref no_signals = kit::Ref::steal(PyTuple_New(0));
  if (!no_signals || gBase.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals.get(), nullptr) < 0)
    return -1;
  kit::Assign(self->fEngine, Py_NewRef(engine));
  kit::Assign(self->fTypingSupport, Py_NewRef(typing_support));
  return 0;
}

PyObject* DestroyMethod(Self* self) { return VTableOf(self)->_destroy_impl(self); }

PyObject* ResolveGetItemMethod(Self* self, PyObject* running_set, PyObject* trailer_text, PyObject* ctx) {
  return VTableOf(self)->ResolveGetItem(self, running_set, trailer_text, ctx);
}
PyObject* ResolveGetAttrMethod(Self* self, PyObject* running_set, PyObject* trailer_text, PyObject* ctx) {
  return VTableOf(self)->ResolveGetAttr(self, running_set, trailer_text, ctx);
}
PyObject* ResolveCallMethod(Self* self, PyObject* running_set, PyObject* trailer_text, PyObject* ctx) {
  return VTableOf(self)->ResolveCall(self, running_set, trailer_text, ctx);
}

PyMethodDef kMethods[] = {
    kit::Def<"_destroy_impl", DestroyMethod>::Method(),
    kit::Def<"ResolveGetItem", ResolveGetItemMethod, "running_set", "trailer_text", "ctx">::Method(),
    kit::Def<"ResolveGetAttr", ResolveGetAttrMethod, "running_set", "trailer_text", "ctx">::Method(),
    kit::Def<"ResolveCall", ResolveCallMethod, "running_set", "trailer_text", "ctx">::Method(),
    kit::kEnd,
};

using Fields = kit::Fields<Self,  //
                           kit::Field<"fEngine", &Self::fEngine, kit::kReadOnly | kit::kVisited>,
                           kit::Field<"fTypingSupport", &Self::fTypingSupport, kit::kReadOnly | kit::kVisited>>;
using Support = kit::Class<Self, Fields>;

struct SetUp {
  static bool Bind(kit::Binder& b) {
    return gBase.Import(b) &&
           gNamefacts.Import<NamefactsFunctions, NamefactsRecords, NamefactsResolved, NamefactsVariables>(b);
  }

  static bool MakeDerived(PyObject* m) {
    kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gBase.destroyable.vtable);
    gVTable._destroy_impl = DestroyImpl;
    gVTable.ResolveGetItem = TupleGetItem;
    gVTable.ResolveGetAttr = SpecialAttribute;
    gVTable.ResolveCall = NoSpecialCase;
    return Support::Make(m, {.name = "duderuro.reasonquirks.CSpecialCasedTypesSupport",
                             .methods = kMethods,
                             .init = kit::Def<"__init__", Init, "engine", "typing_support">::Init(),
                             .vtable = &gVTable,
                             .base = reinterpret_cast<PyObject*>(gBase.destroyable.type)});
  }
};

}  // namespace

using ThisModule = kit::Module<"duderuro.reasonquirks", SetUp>;

}  // namespace reasonquirks

PyMODINIT_FUNC PyInit_reasonquirks() { return reasonquirks::ThisModule::Init(); }
