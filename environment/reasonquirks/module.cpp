// duderuro.reasonquirks: the engine's special-case support for trailers.
// This stand-in knows three special cases: a tuple of known items indexed
// by an integer gives that item's type; a member of an enum class, reached
// through the class or one of its instances, is an instance of the class;
// and an attribute that an instance or a module lacks gives what its
// __getattr__ returns for the name. Every other question answers None.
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

// Whether the plain name could be an enum member by its spelling: no
// _sunder_ name (the enum's own settings) and no private __name.
bool MemberSpelling(std::string_view name) {
  if (name.starts_with("__")) return false;
  return !(name.size() >= 3 && name.front() == '_' && name.back() == '_');
}

bool StartsWith(PyObject* item, PyObject* prefix) {
  return PyBytes_Check(item) && PyBytes_Check(prefix) &&
         std::string_view(PyBytes_AS_STRING(item), static_cast<size_t>(PyBytes_GET_SIZE(item)))
             .starts_with(std::string_view(PyBytes_AS_STRING(prefix), static_cast<size_t>(PyBytes_GET_SIZE(prefix))));
}

// 1 when the class body of `cls_scope` assigns `name` as a plain value: its
// own record holds a set of the name, no definition (a method, a property,
// a nested class) and no listing in _ignore_; 0 when not, -1 on an error.
int AssignedInBody(Self* self, PyObject* loc, PyObject* cls_scope, PyObject* name, PyObject* ctx) {
  Ref facts = kit::CallMethod<"GetNestFacts">(self->fEngine, loc, cls_scope, ctx);
  if (!facts) return -1;
  if (facts.get() == Py_None) return 0;
  Ref equivs = kit::Attr<"type_equivs">(facts.get());
  if (!equivs) return -1;
  if (!PyDict_Check(equivs.get())) return 0;
  PyObject* ibytes = PyDict_GetItemWithError(equivs.get(), name);
  if (!ibytes) return PyErr_Occurred() ? -1 : 0;
  if (!PyBytes_Check(ibytes)) return 0;
  const auto& nf = gNamefacts.api;
  Ref sep = Ref::steal(PyBytes_FromStringAndSize(";", 1));
  Ref items = sep ? Ref::steal(nf.NonNestedSplitBytes(ibytes, sep.get(), 0, PyBytes_GET_SIZE(ibytes), 0)) : Ref();
  if (!items) return -1;
  bool set = false;
  const bool walked = kit::ForEach(items.get(), [&](PyObject* item) {
    for (PyObject* const* def : {nf.kClassPrefix, nf.kFunctionPrefix, nf.kMethodPrefix, nf.kUnboundMethodPrefix})
      if (StartsWith(item, *def)) return set = false, false;
    set = set || StartsWith(item, *nf.kSetPrefix);
    return true;
  });
  if (!walked) return PyErr_Occurred() ? -1 : 0;
  if (!set) return 0;
  PyObject* ignored = PyDict_GetItemString(equivs.get(), "_ignore_");
  if (!ignored || !PyBytes_Check(ignored)) return 1;
  // _ignore_ = ['a', 'b'] or 'a b': its literal's text names the name.
  const std::string_view text(PyBytes_AS_STRING(ignored), static_cast<size_t>(PyBytes_GET_SIZE(ignored)));
  const std::string_view plain = TrailerText(name);
  for (size_t at = text.find(plain); at != std::string_view::npos; at = text.find(plain, at + 1)) {
    const char before = at ? text[at - 1] : ' ';
    const char after = at + plain.size() < text.size() ? text[at + plain.size()] : ' ';
    if ((before == '\'' || before == '"' || before == ' ') && (after == '\'' || after == '"' || after == ' ')) return 0;
  }
  return 1;
}

// 1 when a value of the name is a descriptor (a function, or an instance of
// a class with __get__): the enum keeps those as plain attributes.
int IsDescriptor(Self* self, PyObject* values, PyObject* ctx) {
  const auto& nf = gNamefacts.api;
  int found = 0;
  const bool ok = kit::ForEach(values, [&](PyObject* v) {
    if (!PyObject_TypeCheck(v, gNamefacts.singleResolvedInfo.type)) return true;
    const signed char kind = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(v)->kind;
    if (kind == *nf.kFunctionKind || kind == *nf.kMethodKind || kind == *nf.kUnboundMethodKind) return found = 1, false;
    if (kind != *nf.kInstanceKind) return true;
    Ref one = Ref::steal(PySet_New(nullptr));
    if (!one || PySet_Add(one.get(), v) < 0) return false;
    Ref get = kit::CallMethod<"_ResolveGetAttr">(self->fEngine, one.get(), kit::Interned<".__get__">(), ctx);
    if (!get) return false;
    const Py_ssize_t n = PyObject_Length(get.get());
    if (n < 0) return false;
    return n > 0 ? (found = 1, false) : true;
  });
  return ok || found ? found : -1;
}

// 1 when the class of `cls_scope` derives from enum's Enum: a scope of its
// instance scope list after its own is the instance scope of Enum in a
// module named enum.
int IsEnumClass(Self* self, PyObject* loc, PyObject* cls_scope, PyObject* ctx) {
  Ref inst = Ref::steal(PyUnicode_FromFormat("%U:", cls_scope));
  Ref scopes = inst ? kit::CallMethod<"_GetInstanceScopeList">(self->fEngine, loc, inst.get(), Py_None, ctx) : Ref();
  if (!scopes) return -1;
  if (!PyList_Check(scopes.get())) return 0;
  for (Py_ssize_t i = 1; i < PyList_GET_SIZE(scopes.get()); ++i) {
    PyObject* facts = PyList_GET_ITEM(scopes.get(), i);
    if (facts == Py_None) continue;
    Ref scope = kit::Attr<"for_scope">(facts);
    if (!scope) return -1;
    const std::string_view text = TrailerText(scope.get());
    if (!text.starts_with("Enum|") || !text.ends_with("|:") || text.size() < 8) continue;
    const std::string_view index = text.substr(5, text.size() - 7);
    if (index.find_first_not_of("0123456789") != std::string_view::npos) continue;
    Ref at = kit::Attr<"loc">(facts);
    Ref std = at ? kit::CallMethod<"IsStdlibModule">(self->fEngine, at.get(), kit::Interned<"enum">()) : Ref();
    if (!std) return -1;
    const int yes = PyObject_IsTrue(std.get());
    if (yes != 0) return yes;
  }
  return 0;
}

// The class scope name of a class or instance single, or None.
PyObject* ClassScopeOf(namefacts::SingleResolvedInfoObject* s) {
  const auto& nf = gNamefacts.api;
  Ref cls_scope;
  if (s->kind == *nf.kClassKind) {
    cls_scope = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(s));
  } else if (s->kind == *nf.kInstanceKind) {
    Ref inst = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetInstanceName>(s));
    if (inst && !PyUnicode_Check(inst.get())) Py_RETURN_NONE;
    cls_scope = inst ? Ref::steal(nf.GetClassForInstanceName(inst.get())) : Ref();
  } else {
    Py_RETURN_NONE;
  }
  if (!cls_scope) return nullptr;
  if (!PyUnicode_Check(cls_scope.get()) || PyUnicode_GET_LENGTH(cls_scope.get()) == 0) Py_RETURN_NONE;
  return cls_scope.release();
}

// What `name` is assigned in the class body of `cls_scope`, or None when
// that is a descriptor.
PyObject* ValuesUnlessDescriptor(Self* self, PyObject* loc, PyObject* cls_scope, PyObject* name, PyObject* ctx) {
  Ref trailer = Ref::steal(PyUnicode_FromFormat(".%U", name));
  Ref term = trailer ? Ref::steal(reinterpret_cast<PyObject*>(
                           gNamefacts.api.FullyScopedName(loc, cls_scope, trailer.get(), nullptr)))
                     : Ref();
  Ref values = term ? kit::CallMethod<"Resolve">(self->fEngine, term.get(), ctx) : Ref();
  const int descriptor = values ? IsDescriptor(self, values.get(), ctx) : -1;
  if (descriptor < 0) return nullptr;
  return descriptor ? Py_NewRef(Py_None) : values.release();
}

// cls.name or instance.name for a member `name` of an enum class: an
// instance of the class (a set of one). None when the single is no class
// or instance of an enum, or the name no member of it.
PyObject* EnumMember(Self* self, namefacts::SingleResolvedInfoObject* s, std::string_view name, PyObject* ctx) {
  if (!MemberSpelling(name)) Py_RETURN_NONE;
  Ref cls_scope = Ref::steal(ClassScopeOf(s));
  if (!cls_scope || cls_scope.get() == Py_None) return cls_scope.release();
  Ref plain = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
  if (!plain) return nullptr;
  // The class is asked only of names its body assigns.
  int yes = AssignedInBody(self, s->loc, cls_scope.get(), plain.get(), ctx);
  if (yes > 0) yes = IsEnumClass(self, s->loc, cls_scope.get(), ctx);
  if (yes <= 0) return yes < 0 ? nullptr : Py_NewRef(Py_None);
  Ref values = Ref::steal(ValuesUnlessDescriptor(self, s->loc, cls_scope.get(), plain.get(), ctx));
  if (!values || values.get() == Py_None) return values.release();
  const namefacts::ObjectOption scope{1, {cls_scope.get()}};
  Ref member = Ref::steal(gNamefacts.api.CreateSingleResolvedForInstance(s->loc, &scope));
  Ref result = member ? Ref::steal(PySet_New(nullptr)) : Ref();
  return result && PySet_Add(result.get(), member.get()) == 0 ? result.release() : nullptr;
}

// member.value (or ._value_) of an instance of an enum class: the values
// its members are assigned, those of auto() left out (the enum numbers
// them). None for any other single or name, or when no value is known.
PyObject* EnumValue(Self* self, namefacts::SingleResolvedInfoObject* s, std::string_view name, PyObject* ctx) {
  if ((name != "value" && name != "_value_") || s->kind != *gNamefacts.api.kInstanceKind) Py_RETURN_NONE;
  Ref cls_scope = Ref::steal(ClassScopeOf(s));
  if (!cls_scope || cls_scope.get() == Py_None) return cls_scope.release();
  const int is_enum = IsEnumClass(self, s->loc, cls_scope.get(), ctx);
  if (is_enum <= 0) return is_enum < 0 ? nullptr : Py_NewRef(Py_None);
  Ref facts = kit::CallMethod<"GetNestFacts">(self->fEngine, s->loc, cls_scope.get(), ctx);
  Ref equivs = facts && facts.get() != Py_None ? kit::Attr<"type_equivs">(facts.get()) : Ref();
  if (!equivs) return facts && facts.get() == Py_None ? Py_NewRef(Py_None) : nullptr;
  Ref names = PyDict_Check(equivs.get()) ? Ref::steal(PyDict_Keys(equivs.get())) : Ref::steal(PyList_New(0));
  Ref result = names ? Ref::steal(PySet_New(nullptr)) : Ref();
  Ref auto_name = Ref::steal(PyUnicode_FromString("auto"));
  if (!result || !auto_name) return nullptr;
  const bool ok = kit::ForEach(names.get(), [&](PyObject* key) {
    if (!PyUnicode_Check(key) || !MemberSpelling(TrailerText(key))) return true;
    const int assigned = AssignedInBody(self, s->loc, cls_scope.get(), key, ctx);
    if (assigned <= 0) return assigned == 0;
    Ref values = Ref::steal(ValuesUnlessDescriptor(self, s->loc, cls_scope.get(), key, ctx));
    if (!values) return false;
    if (values.get() == Py_None) return true;
    return kit::ForEach(values.get(), [&](PyObject* v) {
      if (PyObject_TypeCheck(v, gNamefacts.singleResolvedInfo.type)) {
        auto* value = reinterpret_cast<namefacts::SingleResolvedInfoObject*>(v);
        const int numbered =
            namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::ClassNameMatches>(value, auto_name.get(), 0);
        if (numbered < 0) return false;
        if (numbered) return true;
      }
      return PySet_Add(result.get(), v) == 0;
    });
  });
  if (!ok) return nullptr;
  return PySet_GET_SIZE(result.get()) ? result.release() : Py_NewRef(Py_None);
}

// obj.name for an instance or a module that does not define the name but
// has a __getattr__: what that returns when called with the name as a
// string, Any left out. None when the single is no such.
PyObject* GetAttrFallback(Self* self, namefacts::SingleResolvedInfoObject* s, std::string_view name, PyObject* trailer,
                          PyObject* ctx) {
  if (s->kind != 'i' && s->kind != 'M') Py_RETURN_NONE;
  Ref result = Ref::borrow(Py_None);
  const bool ok = [&] {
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
    Ref hooks = Ref::steal(ResolveInScopeOf(self, s, kit::Interned<".__getattr__">(), ctx));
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
    Ref call = Ref::steal(PyUnicode_FromFormat("('%.*s')", static_cast<int>(name.size()), name.data()));
    if (!call) return false;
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
  }();
  return ok ? result.release() : nullptr;
}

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
