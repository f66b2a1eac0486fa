// duderuro.reasonquirks: the engine's special-case support for trailers.
// This stand-in knows two special cases: a tuple of known items indexed by
// an integer gives that item's type, and an attribute that an instance or a
// module lacks gives what its __getattr__ returns for the name. Every other
// question answers None.
#include "environment/reasonquirks/reasonquirks.h"

#include "duderuro/namefacts/namefacts.h"
#include "kit/kit.hpp"

namespace reasonquirks {
namespace {

using Self = SpecialCasedTypesSupportObject;

using kit::Ref;

destroyable::Imports gBase;
namefacts::Imports gNamefacts;
SpecialCasedTypesSupportVTable gVTable;

using NamefactsFunctions =
    namefacts::FunctionsTable::Pick<&namefacts::Api::RemoveAllScopeNameSubscripts, &namefacts::Api::LeafScopeName,
                                    &namefacts::Api::SplitScopeNameFromSuffixes, &namefacts::Api::SplitSubscripts>;
using NamefactsRecords = namefacts::RecordsTable::Pick<&namefacts::Api::FullyScopedName>;

PyObject* DestroyImpl(Self* self) {
  kit::Assign(self->fEngine, Py_NewRef(Py_None));
  kit::Assign(self->fTypingSupport, Py_NewRef(Py_None));
  Py_RETURN_NONE;
}

PyObject* NoSpecialCase(Self*, PyObject*, PyObject*, PyObject*) { Py_RETURN_NONE; }

// The text of a trailer, or empty for one that is no str or has no UTF-8
// form.
std::string_view TrailerText(PyObject* trailer) {
  if (!PyUnicode_Check(trailer)) return {};
  Py_ssize_t n = 0;
  const char* text = PyUnicode_AsUTF8AndSize(trailer, &n);
  if (!text) {
    PyErr_Clear();
    return {};
  }
  return std::string_view(text, static_cast<size_t>(n));
}

// The integer of a trailer "[N]" (N an integer literal, maybe negative), or
// false.
bool IndexOfTrailer(PyObject* trailer, long long& index) {
  const std::string_view t = TrailerText(trailer);
  if (t.size() < 3 || t.front() != '[' || t.back() != ']') return false;
  std::string_view digits = t.substr(1, t.size() - 2);
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 9) return false;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  index = negative ? -value : value;
  return true;
}

// The item texts of a builtin tuple instance or typed literal of known
// length (tuple|0|[int,str]), or None.
PyObject* TupleItems(PyObject* o) {
  if (!PyObject_TypeCheck(o, gNamefacts.singleResolvedInfo.type)) Py_RETURN_NONE;
  auto* s = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o);
  if (s->kind != 'i' && s->kind != 't') Py_RETURN_NONE;
  Ref cls = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassNameOfInstance>(s));
  if (!cls) return nullptr;
  if (!PyUnicode_Check(cls.get())) Py_RETURN_NONE;
  Ref plain = Ref::steal(gNamefacts.api.RemoveAllScopeNameSubscripts(cls.get()));
  if (!plain) return nullptr;
  if (!PyUnicode_Check(plain.get()) || PyUnicode_CompareWithASCIIString(plain.get(), "tuple|0|") != 0) Py_RETURN_NONE;
  Ref leaf = Ref::steal(gNamefacts.api.LeafScopeName(cls.get()));
  Ref parts = leaf ? Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(leaf.get())) : Ref();
  if (!parts) return nullptr;
  if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 3 ||
      !PyUnicode_Check(PyTuple_GET_ITEM(parts.get(), 2)))
    Py_RETURN_NONE;
  Ref items = Ref::steal(gNamefacts.api.SplitSubscripts(PyTuple_GET_ITEM(parts.get(), 2), nullptr));
  if (!items) return nullptr;
  if (!PyList_Check(items.get())) Py_RETURN_NONE;
  // tuple[int, ...] has no known length.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    Ref stripped = Ref::steal(PyObject_CallMethod(PyList_GET_ITEM(items.get(), i), "strip", nullptr));
    if (!stripped) return nullptr;
    if (!PyUnicode_Check(stripped.get()) || PyUnicode_CompareWithASCIIString(stripped.get(), "...") == 0 ||
        PyUnicode_GET_LENGTH(stripped.get()) == 0)
      Py_RETURN_NONE;
  }
  return items.release();
}

// t[N] of the tuples of known length in the set: what item N of each is as
// a hint read in the module scope of the tuple's file (the items carry the
// location and scope terms of their own names). None without such a tuple.
PyObject* TupleGetItem(Self* self, PyObject* running_set, PyObject* trailer, PyObject* ctx) {
  long long index = 0;
  if (!IndexOfTrailer(trailer, index) || self->fEngine == Py_None || !PyAnySet_Check(running_set)) Py_RETURN_NONE;
  Ref result = Ref::borrow(Py_None);
  const bool ok = kit::ForEach(running_set, [&](PyObject* o) {
    Ref items = Ref::steal(TupleItems(o));
    if (!items) return false;
    if (items.get() == Py_None) return true;
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    const long long at = index < 0 ? index + n : index;
    if (at < 0 || at >= n) return true;
    const namefacts::FlagOption hint{1, {1}};
    auto* s = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o);
    Ref term = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedName(
        s->loc, kit::Interned<"">(), PyList_GET_ITEM(items.get(), static_cast<Py_ssize_t>(at)), &hint)));
    Ref values = term ? kit::CallMethod<"Resolve">(self->fEngine, term.get(), ctx) : Ref();
    if (!values) return false;
    if (result.get() == Py_None && !(result = Ref::steal(PySet_New(nullptr)))) return false;
    return kit::ForEach(values.get(), [&](PyObject* v) { return PySet_Add(result.get(), v) == 0; });
  });
  return ok ? result.release() : nullptr;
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

// Whether the engine's lookup finds the name in the single's scope or its
// bases, whatever its value: the runtime calls __getattr__ only for names
// it does not find. -1 on an error.
int DefinedInScopeOf(Self* self, namefacts::SingleResolvedInfoObject* s, PyObject* what, PyObject* ctx) {
  Ref term = TermInScopeOf(s, what);
  Ref found = term ? kit::CallMethod<"LookupName">(self->fEngine, term.get(), ctx, Py_True) : Ref();
  if (!found) return -1;
  const Py_ssize_t n = PyObject_Length(found.get());
  return n < 0 ? -1 : n > 0;
}

// obj.name for the instances and modules of the set that do not define the
// name but have a __getattr__: what that returns when called with the name
// as a string, Any left out. None when no single of the set is such.
PyObject* GetAttrFallback(Self* self, PyObject* running_set, PyObject* trailer, PyObject* ctx) {
  const std::string_view name = PlainAttribute(trailer);
  if (name.empty() || self->fEngine == Py_None || !PyAnySet_Check(running_set)) Py_RETURN_NONE;
  Ref result = Ref::borrow(Py_None);
  Ref getattr;
  Ref call;
  const bool ok = kit::ForEach(running_set, [&](PyObject* o) {
    if (!PyObject_TypeCheck(o, gNamefacts.singleResolvedInfo.type)) return true;
    auto* s = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(o);
    if (s->kind != 'i' && s->kind != 'M') return true;
    // The own lookup runs in a child context: when it is left incomplete for
    // a reason that leaves the name possibly defined (out of time, a scope
    // not scanned, a base class or a star import unknown), __getattr__ is
    // not asked. A spent term budget or a recursion says nothing of that.
    Ref child = ctx == Py_None ? Ref::borrow(Py_None) : kit::CallMethod<"SubContext">(ctx, Py_False);
    if (!child) return false;
    Ref own = Ref::steal(ResolveInScopeOf(self, s, trailer, child.get()));
    if (!own) return false;
    Ref reason = child.get() == Py_None ? Ref::borrow(Py_None) : kit::Attr<"fReasonIncomplete">(child.get());
    if (!reason || (child.get() != Py_None && !kit::CallMethod<"Done">(child.get()))) return false;
    const bool may_be_defined = PyUnicode_Check(reason.get()) &&
                                PyUnicode_CompareWithASCIIString(reason.get(), "too-many-terms") != 0 &&
                                PyUnicode_CompareWithASCIIString(reason.get(), "recursive-inference") != 0;
    if (may_be_defined || !PyAnySet_Check(own.get()) || PySet_GET_SIZE(own.get()) != 0) return true;
    if (!getattr && !(getattr = Ref::steal(PyUnicode_FromString(".__getattr__")))) return false;
    Ref hooks = Ref::steal(ResolveInScopeOf(self, s, getattr.get(), ctx));
    if (!hooks) return false;
    if (!PyAnySet_Check(hooks.get()) || PySet_GET_SIZE(hooks.get()) == 0) return true;
    // A name defined with a value the engine cannot tell is no missing name.
    // A lookup cut short by a recursion or the budget tells nothing of that:
    // the record merges what every instance is given (`Token.Number = ...`),
    // and another instance may lack it.
    if (reason.get() == Py_None) {
      const int defined = DefinedInScopeOf(self, s, trailer, ctx);
      if (defined != 0) return defined > 0;
    }
    if (!call && !(call = Ref::steal(PyUnicode_FromFormat("('%.*s')", static_cast<int>(name.size()), name.data()))))
      return false;
    Ref values = kit::CallMethod<"_ResolveCall">(self->fEngine, hooks.get(), call.get(), ctx);
    if (!values) return false;
    if (result.get() == Py_None && !(result = Ref::steal(PySet_New(nullptr)))) return false;
    return kit::ForEach(values.get(), [&](PyObject* v) {
      // An Any (a __getattr__ that forwards to getattr(), as typing's
      // aliases do) says nothing of the attribute.
      Ref any = kit::CallMethod<"IsSingleResolvedAny">(self->fTypingSupport, v, Py_False, ctx);
      if (!any) return false;
      const int is_any = PyObject_IsTrue(any.get());
      return is_any >= 0 && (is_any || PySet_Add(result.get(), v) == 0);
    });
  });
  return ok ? result.release() : nullptr;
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
    return gBase.Import(b) && gNamefacts.Import<NamefactsFunctions, NamefactsRecords>(b);
  }

  static bool MakeDerived(PyObject* m) {
    kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gBase.destroyable.vtable);
    gVTable._destroy_impl = DestroyImpl;
    gVTable.ResolveGetItem = TupleGetItem;
    gVTable.ResolveGetAttr = GetAttrFallback;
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
