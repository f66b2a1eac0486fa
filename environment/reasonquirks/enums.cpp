// Enum members: a name assigned in an enum class's body is an instance of
// the class, and a member's value one of the values the members are given.
#include "environment/reasonquirks/internal.h"

namespace reasonquirks {
namespace {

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

}  // namespace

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

}  // namespace reasonquirks
