// The memo's prebuilt records of the builtins module: the string, bytes and
// None records built once and read in place by the deduction modules, the
// per-name records of builtin type instances, the class scopes that count as
// property decorators, and whether a scope lies in the builtins module under
// a given name. All records lie in the module scope of the builtins module's
// primary location and are kept until the memo is cleared.
#include "duderuro/sitememo/internal.h"
#include "duderuro/textkit/textkit.h"

namespace sitememo {

using kit::Ref;

namespace memo {

namespace {

const namefacts::Api& Names() { return gNamefacts.api; }

// The typed-literal info of an instance of `name` (UTF-8 bytes).
PyObject* TypedLiteralInfo(const char* name) {
  Ref middle = Ref::steal(PyBytes_FromString(name));
  Ref head = middle ? Ref::steal(PyNumber_Add(*Names().kTypedLiteralPrefix, middle.get())) : Ref();
  return head ? PyNumber_Add(head.get(), *Names().kClassInstanceSuffix) : nullptr;
}

// The typed-literal record of `name` at the builtins location, module scope.
PyObject* LiteralRecord(PyObject* builtins, const char* name) {
  Ref info = Ref::steal(TypedLiteralInfo(name));
  return info ? reinterpret_cast<PyObject*>(
                    Names().SingleResolvedInfo(info.get(), builtins, *Names().kModuleScopeName, Py_None, nullptr))
              : nullptr;
}

// Builds `*field` with `make` unless it is there already; false with an
// error set when building fails (the field stays None).
template <class Make>
bool Ensure(Memo* self, PyObject* Memo::*field, Make make) {
  if (self->*field != Py_None) return true;
  PyObject* record = make();
  if (!record) return false;
  kit::Assign(self->*field, record);
  return true;
}

// A record factory of namefacts called with a location and a class name.
PyObject* ForClassName(PyObject* (*factory)(PyObject*, const namefacts::ObjectOption*), PyObject* loc,
                       const char* class_name) {
  Ref name = Ref::steal(PyUnicode_FromString(class_name));
  if (!name) return nullptr;
  const namefacts::ObjectOption opt{1, {name.get()}};
  return factory(loc, &opt);
}

PyObject* ScopeOf(PyObject* loc, PyObject* name) {
  return reinterpret_cast<PyObject*>(Names().Scope(loc, name, nullptr));
}

}  // namespace

int FetchSingleResolveds(Memo* self) {
  if (!HasFactory(self)) return 0;
  const SiteMemoVTable* v = VTableOf(self);
  Ref builtins = Ref::steal(v->GetBuiltinLoc(self));
  if (!builtins) return -2;
  Ref typing = Ref::steal(v->GetTypingLoc(self));
  if (!typing) return -2;
  if (builtins.get() == Py_None || typing.get() == Py_None) return 0;
  PyObject* loc = builtins.get();
  for (auto [field, name] : {std::pair{&Memo::fBytesSingleResolved, "bytes|0|"},
                             {&Memo::fStrSingleResolved, "str|0|"},
                             {&Memo::fUnicodeSingleResolved, "unicode|0|"}}) {
    if (self->*field != Py_None) continue;
    if (!Ensure(self, field, [&] { return LiteralRecord(loc, name); })) return -2;
    if (!kit::ExpectType(self->fAllStringSingleResolveds, &PySet_Type, false) ||
        PySet_Add(self->fAllStringSingleResolveds, self->*field) < 0)
      return -2;
  }
  if (self->fBaseStringSingleResolved == Py_None) {
    const long long major = v->GetPythonMajorVersion(self);
    if (major == -1 && PyErr_Occurred()) return -2;
    if (major == 2 && !Ensure(self, &Memo::fBaseStringSingleResolved, [&] {
          return ForClassName(Names().CreateSingleResolvedForInstance, loc, "basestring|0|");
        }))
      return -2;
  }
  const bool built = Ensure(self, &Memo::fNoneTypedLiteralSingle, [&] { return LiteralRecord(loc, "None|0|"); }) &&
                     Ensure(self, &Memo::fNoneInstanceSingle,
                            [&] { return ForClassName(Names().CreateSingleResolvedForInstance, loc, "None|0|"); }) &&
                     Ensure(self, &Memo::fNoneClassSingle,
                            [&] { return ForClassName(Names().CreateSingleResolvedForClass, loc, "None|0|"); });
  return built ? 1 : -2;
}

PyObject* GetBuiltinTypeInstanceSingleResolved(Memo* self, PyObject* name) {
  Ref builtins = Ref::steal(VTableOf(self)->GetBuiltinLoc(self));
  if (!builtins || builtins.get() == Py_None) return builtins.release();
  Ref text = Ref::steal(textkit::gApi.AsStr(name, nullptr));
  Ref normalised = text ? Ref::steal(Names().EnsureScopeNameIndicies(text.get())) : Ref();
  if (!normalised) return nullptr;
  PyObject* cache = self->_fBuiltinTypeInstanceSingleResolvedCache;
  if (!kit::ExpectType(cache, &PyDict_Type, false)) return nullptr;
  if (PyObject* kept = PyDict_GetItemWithError(cache, normalised.get())) return Py_NewRef(kept);
  if (PyErr_Occurred()) return nullptr;
  Ref info = Ref::steal(Names().BuildLiteralInfo(normalised.get(), Py_None));
  Ref record = info ? Ref::steal(reinterpret_cast<PyObject*>(Names().SingleResolvedInfo(
                          info.get(), builtins.get(), *Names().kModuleScopeName, Py_None, nullptr)))
                    : Ref();
  if (!record || PyDict_SetItem(cache, normalised.get(), record.get()) < 0) return nullptr;
  return record.release();
}

PyObject* GetKnownPropertyClassScopes(Memo* self) {
  if (self->_fPropertyClassScopes != Py_None) return Py_NewRef(self->_fPropertyClassScopes);
  const SiteMemoVTable* v = VTableOf(self);
  Ref builtins = Ref::steal(v->GetBuiltinLoc(self));
  if (!builtins) return nullptr;
  if (builtins.get() == Py_None) return PySet_New(nullptr);
  Ref property = Ref::steal(ScopeOf(builtins.get(), kit::Interned<"property">()));
  Ref scopes = property ? Ref::steal(PySet_New(nullptr)) : Ref();
  if (!scopes || PySet_Add(scopes.get(), property.get()) < 0) return nullptr;
  kit::Assign(self->_fPropertyClassScopes, Py_NewRef(scopes.get()));
  for (auto [module, cls] : {std::pair{kit::Interned<"types">(), kit::Interned<"DynamicClassAttribute">()},
                             {kit::Interned<"functools">(), kit::Interned<"cached_property">()}}) {
    Ref loc = Ref::steal(v->GetPrimaryLocForImportName(self, module));
    if (!loc) return nullptr;
    if (loc.get() == Py_None) continue;
    Ref scope = Ref::steal(ScopeOf(loc.get(), cls));
    if (!scope || PySet_Add(scopes.get(), scope.get()) < 0) return nullptr;
  }
  return scopes.release();
}

int IsBuiltinScope(Memo* self, PyObject* scope, PyObject* name) {
  if (scope == Py_None) {
    kit::NoneHasNo("loc");
    return -2;
  }
  if (!kit::ArgType(scope, gNamefacts.scope.type, "scope", false, kit::Match::Subclass) ||
      !kit::ArgType(name, &PyUnicode_Type, "name"))
    return -2;
  auto* s = reinterpret_cast<namefacts::ScopeObject*>(scope);
  const int builtin = VTableOf(self)->IsBuiltinLoc(self, s->loc);
  if (builtin <= 0) return builtin;
  if (name == Py_None) return 1;
  const Py_ssize_t index = gNamefacts.Find(name, kit::Interned<"|">());
  const Py_ssize_t subscripts = index == -2 ? -2 : gNamefacts.Find(name, kit::Interned<"[">());
  if (subscripts == -2 && PyErr_Occurred()) return -2;
  return namefacts::Imports::Call<&namefacts::ScopeVTable::NameMatches>(s, name, index == -1, subscripts == -1);
}

}  // namespace memo

}  // namespace sitememo
