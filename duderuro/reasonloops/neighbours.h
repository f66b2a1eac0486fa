// The calls the iterators make to the engine, its location memo, its
// condition evaluator and the records they hand back. The engine's module
// binds this one while it loads, so the engine's classes are bound here the
// first time an iterator meets an engine. A memo or evaluator of the bound
// class is called through its table, any other object by Python method name
// (a None field then gives the runtime's "'NoneType' object has no
// attribute ..."). Object results are new references, null with an
// exception set; truth results 1 or 0, -1 with an exception set.
#pragma once

#include "duderuro/deducer/deducer.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/reasonloops/internal.h"

namespace reasonloops {

// `o` is None or a CDeducer: TypeError "Cannot convert ..." otherwise.
bool CheckEngine(PyObject* o);
// The engine class, bound on first use; null with an exception set.
PyTypeObject* EngineType();

// A Python method's parameter I that takes a CDeducer or None: "Argument
// '%.200s' has incorrect type ..." otherwise.
template <std::size_t I>
struct EngineParam {
  static bool CheckArgs(PyObject* const* vals, const kit::CallSignature& sig) {
    PyObject* v = vals[I];
    if (!v || v == Py_None) return true;
    PyTypeObject* type = EngineType();
    return type && kit::ArgType(v, type, sig.names[I].c_str(), true, kit::Match::Subclass);
  }
};

// Records handed back by the engine: a CNestFacts (or None when `none_ok`).
bool CheckNestFacts(PyObject* o, bool none_ok = true);
bool IsNestFacts(PyObject* o);
bool CheckSingle(PyObject* o);
nestfacts::NestFactsObject* AsRecord(PyObject* o);
nestfacts::NestFactsKeyObject* KeyOf(PyObject* record);

namespace engine {

// A field of the engine's layout (borrowed); AttributeError naming it when
// `engine` is None.
PyObject* LocCache(PyObject* engine);
PyObject* ConditionEvaluator(PyObject* engine);
PyObject* DetailsStore(PyObject* engine);
PyObject* TypingSupport(PyObject* engine);

PyObject* GetNestFacts(PyObject* engine, PyObject* loc, PyObject* scope_name, PyObject* ctx);
PyObject* GetLocForNameInImportNamespace(PyObject* engine, PyObject* mod_name, PyObject* from_loc, PyObject* ctx);
PyObject* GetInstanceScopeList(PyObject* engine, PyObject* loc, PyObject* scope_name, PyObject* fallback,
                               PyObject* ctx);
// _SingleResolvedInfo(ibytes, loc, scope_name, condition=None, pop_leading=False)
PyObject* SingleResolvedInfoAsIs(PyObject* engine, PyObject* ibytes, PyObject* loc, PyObject* scope_name);
PyObject* PopPrefixesFromWithinTypeHint(PyObject* engine, PyObject* single, PyObject* ctx);
// GetIsDef(loc, scope_name, ctx), by name.
int GetIsDef(PyObject* engine, PyObject* loc, PyObject* scope_name, PyObject* ctx);
// EvaluateSimpleCondition(loc, scope_name, condition, ctx) of the evaluator.
int EvaluateCondition(PyObject* evaluator, PyObject* loc, PyObject* scope_name, PyObject* condition, PyObject* ctx);

}  // namespace engine

namespace memo {

PyObject* GetBuiltinLoc(PyObject* memo);
PyObject* GetTypingLoc(PyObject* memo);
PyObject* GetTypesLoc(PyObject* memo);
int IsBuiltinLoc(PyObject* memo, PyObject* loc);
int IsPyiLocation(PyObject* memo, PyObject* loc);
int IsStdlibModule(PyObject* memo, PyObject* loc);
// -1 with an exception set.
long long GetPythonMajorVersion(PyObject* memo);
PyObject* GetImplicitImportPairs(PyObject* memo, PyObject* loc);
PyObject* GetImplicitPackageInfo(PyObject* memo, PyObject* loc);

}  // namespace memo

}  // namespace reasonloops
