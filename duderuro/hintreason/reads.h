// Small reads the typing support's operations share: fields of scopes, fully
// scoped names and records (None raising the runtime's AttributeError for the
// member wanted), the engine's and the details store's calls, and text helpers.
#pragma once

#include <Python.h>

#include <string_view>

#include "duderuro/hintreason/internal.h"

namespace hintreason {

using ScopeT = namefacts::ScopeObject;
using NameT = namefacts::FullyScopedNameObject;
using SingleT = namefacts::SingleResolvedInfoObject;

using kit::AsRecord;

inline ScopeT* AsScope(PyObject* obj, const char* member) { return AsRecord<ScopeT>(obj, gScopeType, member); }
inline NameT* AsName(PyObject* obj, const char* member) { return AsRecord<NameT>(obj, gFullyScopedNameType, member); }
inline SingleT* AsSingle(PyObject* obj, const char* member) {
  return AsRecord<SingleT>(obj, gSingleResolvedType, member);
}

// A truth answer of another class's table (1, 0, or a negative error value)
// as 1, 0, or -1 with an exception set.
inline int Truth(int r) { return r < 0 ? -1 : (r ? 1 : 0); }

// scope.ExprIn(expr, type_hint): a new CFullyScopedName.
inline PyObject* ExprIn(PyObject* scope, PyObject* expr, int type_hint = 0) {
  ScopeT* s = AsScope(scope, "ExprIn");
  return s ? gNamefacts.ExprIn(s, expr, type_hint) : nullptr;
}

// The support's module location memo (`_fLocCache`), or null with the
// runtime's AttributeError naming `member` when it is None.
inline sitememo::SiteMemoObject* LocMemo(TypingGenericSupportObject* self, const char* member) {
  if (self->fLocCache == Py_None) {
    kit::NoneHasNo(member);
    return nullptr;
  }
  return reinterpret_cast<sitememo::SiteMemoObject*>(self->fLocCache);
}

// The memo's IsTypingLoc(loc): 1, 0, or -1 with an exception set.
inline int TypingLocTest(TypingGenericSupportObject* self, PyObject* loc) {
  sitememo::SiteMemoObject* memo = LocMemo(self, "IsTypingLoc");
  return memo ? Truth(sitememo::VTableOf(memo)->IsTypingLoc(memo, loc)) : -1;
}

// The default scope: that of the context's whole expression (the runtime's
// AttributeError for a context of None).
inline kit::Ref DefaultScope(PyObject* ctx) {
  if (ctx == Py_None) {
    kit::NoneHasNo("fWholeExpr");
    return {};
  }
  kit::Ref whole = kit::Attr<"fWholeExpr">(ctx);
  return whole ? kit::Attr<"scope">(whole.get()) : kit::Ref();
}

// A str result of a call that must be one, else kit::ExpectType's TypeError.
inline kit::Ref CheckedText(PyObject* result, bool none_ok = false) {
  kit::Ref r = kit::Ref::steal(result);
  if (r && !kit::ExpectType(r.get(), &PyUnicode_Type, none_ok)) return {};
  return r;
}

// The engine's Resolve(term, ctx) through its table, checked to be a set (or
// None).
inline kit::Ref EngineResolve(PyObject* engine, PyObject* term, PyObject* ctx) {
  if (engine == Py_None) {
    kit::NoneHasNo("Resolve");
    return {};
  }
  kit::Ref r = kit::Ref::steal(deducer::Imports::Resolve(engine, term, ctx));
  if (r && !kit::ExpectType(r.get(), &PySet_Type, true, kit::Match::Subclass)) return {};
  return r;
}

// The engine's IsNameBuiltin(term, ctx): 1, 0, or -1 with an exception set.
inline int EngineIsNameBuiltin(PyObject* engine, PyObject* term, PyObject* ctx) {
  if (engine == Py_None) {
    kit::NoneHasNo("IsNameBuiltin");
    return -1;
  }
  return deducer::Imports::IsNameBuiltin(engine, term, ctx);
}

// The engine's details store (its `_fDetailsStore`).
inline kit::Ref DetailsStoreOf(PyObject* engine) { return kit::Attr<"_fDetailsStore">(engine); }

// A details-store question asked by name, as the store's users do.
template <kit::FixedString Name>
kit::Ref AskStore(PyObject* engine, PyObject* x, PyObject* ctx) {
  kit::Ref store = DetailsStoreOf(engine);
  return store ? kit::CallMethod<Name>(store.get(), x, ctx) : kit::Ref();
}

// A function of namefacts' Python level, looked up on the module at the call.
template <kit::FixedString Name, class... A>
kit::Ref CallNamefacts(A... args) {
  PyObject* module = ModuleGlobal(kit::Interned<"namefacts">());
  return module ? kit::CallMethod<Name>(module, args...) : kit::Ref();
}

// Whether a str starts with `prefix` (ASCII).
inline bool StartsWith(PyObject* text, std::string_view prefix) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n < static_cast<Py_ssize_t>(prefix.size())) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (PyUnicode_READ_CHAR(text, static_cast<Py_ssize_t>(i)) != static_cast<Py_UCS4>(prefix[i])) return false;
  return true;
}

// The items joined with `sep` between "[" and "]".
inline PyObject* Bracketed(PyObject* items, const char* sep = ",") {
  kit::Ref s = kit::Ref::steal(PyUnicode_FromString(sep));
  kit::Ref joined = s ? kit::Ref::steal(PyUnicode_Join(s.get(), items)) : kit::Ref();
  return joined ? PyUnicode_FromFormat("[%U]", joined.get()) : nullptr;
}

}  // namespace hintreason
