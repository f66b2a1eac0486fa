// The engine, memo and evaluator calls of the iterators.
#include "duderuro/reasonloops/neighbours.h"

#include "duderuro/sitememo/sitememo.h"

namespace reasonloops {

namespace {

using kit::Ref;

// Filled by BindEngine on first need, so its types may be read only after BindEngine has returned
// true.
deducer::Imports gDeducer;

// Binds the engine's classes once; false with an exception set when they
// cannot be bound.
bool BindEngine() {
  // Both types must be set before the binding counts as done; if one import failed earlier, the
  // next call runs the imports again.
  if (gDeducer.deducer.type && gDeducer.conditionEvaluator.type) return true;
  return gDeducer.conditionEvaluator.Import(deducer::kModuleName, "CSimpleConditionEvaluator") &&
         gDeducer.deducer.Import(deducer::kModuleName, "CDeducer");
}

// Null here is no failure: the callers below take it as the cue to call the object by Python
// method name instead.
sitememo::SiteMemoObject* AsMemo(PyObject* o) {
  return gSiteMemo.IsMemo(o) ? reinterpret_cast<sitememo::SiteMemoObject*>(o) : nullptr;
}

// 1 or 0 from a table's truth result (-2 with an exception) or from a
// Python result; -1 with an exception set.
int TableTruth(int r) { return r < 0 ? -1 : (r != 0); }
// A null Ref means the call raised, so it maps to -1 without touching the object. Otherwise
// PyObject_IsTrue gives 1, 0 or -1, and the Ref drops the result on return.
int ObjectTruth(Ref r) { return r ? PyObject_IsTrue(r.get()) : -1; }

// Reads straight from the object's memory through a member pointer, so `engine` must be None or
// have passed CheckEngine beforehand. `name` serves just the error message.
PyObject* Field(PyObject* engine, PyObject* deducer::DeducerObject::*member, const char* name) {
  if (engine == Py_None) {
    kit::NoneHasNo(name);
    return nullptr;
  }
  return reinterpret_cast<deducer::DeducerObject*>(engine)->*member;
}

}  // namespace

PyTypeObject* EngineType() { return BindEngine() ? gDeducer.deducer.type : nullptr; }

bool CheckEngine(PyObject* o) {
  // None is accepted before any binding, so clearing an iterator with a None engine does not
  // import the engine's module.
  if (o == Py_None) return true;
  return BindEngine() && kit::ConvertType(o, gDeducer.deducer.type);
}

bool IsNestFacts(PyObject* o) { return gNestfacts.IsNestFacts(o); }
bool CheckNestFacts(PyObject* o, bool none_ok) { return kit::ConvertType(o, gNestfacts.nestFacts.type, none_ok); }
bool CheckSingle(PyObject* o) { return kit::ConvertType(o, gNamefacts.singleResolvedInfo.type, false); }
// A plain cast without a check: run CheckNestFacts with `none_ok` false first, since None passes
// the default check but has no record fields.
nestfacts::NestFactsObject* AsRecord(PyObject* o) { return reinterpret_cast<nestfacts::NestFactsObject*>(o); }

// The key is borrowed from the record, so it stays valid while the record holds it. A None key is
// refused like any other wrong type.
nestfacts::NestFactsKeyObject* KeyOf(PyObject* record) {
  PyObject* key = AsRecord(record)->key;
  if (!kit::ConvertType(key, gNestfacts.key.type, false)) return nullptr;
  return reinterpret_cast<nestfacts::NestFactsKeyObject*>(key);
}

namespace engine {

using deducer::DeducerObject;

PyObject* LocCache(PyObject* e) { return Field(e, &DeducerObject::_fLocCache, "_fLocCache"); }
PyObject* ConditionEvaluator(PyObject* e) {
  return Field(e, &DeducerObject::_fSimpleConditionEvaluator, "_fSimpleConditionEvaluator");
}
PyObject* DetailsStore(PyObject* e) { return Field(e, &DeducerObject::_fDetailsStore, "_fDetailsStore"); }
PyObject* TypingSupport(PyObject* e) {
  return Field(e, &DeducerObject::_fTypingGenericSupport, "_fTypingGenericSupport");
}

PyObject* GetNestFacts(PyObject* e, PyObject* loc, PyObject* scope_name, PyObject* ctx) {
  // The comma expression sets the exception first and then yields null as the return value; the
  // other engine calls below guard against None the same way.
  if (e == Py_None) return kit::NoneHasNo("GetNestFacts"), nullptr;
  Ref r = Ref::steal(deducer::Imports::GetNestFacts(e, loc, scope_name, ctx));
  // None passes this check and reaches the caller, which reads it as "no record for this scope".
  // On a wrong type the Ref releases the result.
  if (!r || !CheckNestFacts(r.get())) return nullptr;
  return r.release();
}

PyObject* GetLocForNameInImportNamespace(PyObject* e, PyObject* mod_name, PyObject* from_loc, PyObject* ctx) {
  if (e == Py_None) return kit::NoneHasNo("GetLocForNameInImportNamespace"), nullptr;
  // The result goes out without a type check; AddStarImport reads None as a module that was not
  // found.
  return deducer::Imports::GetLocForNameInImportNamespace(e, mod_name, from_loc, ctx);
}

PyObject* GetInstanceScopeList(PyObject* e, PyObject* loc, PyObject* scope_name, PyObject* fallback, PyObject* ctx) {
  if (e == Py_None) return kit::NoneHasNo("_GetInstanceScopeList"), nullptr;
  Ref r = Ref::steal(deducer::Imports::GetInstanceScopeList(e, loc, scope_name, fallback, ctx));
  // AddInstanceScopesToExtraList reads the result with PyList_GET_SIZE, which makes no check of
  // its own, so the type has to be settled here.
  if (!r || !kit::ExpectType(r.get(), &PyList_Type)) return nullptr;
  return r.release();
}

PyObject* SingleResolvedInfoAsIs(PyObject* e, PyObject* ibytes, PyObject* loc, PyObject* scope_name) {
  if (e == Py_None) return kit::NoneHasNo("_SingleResolvedInfo"), nullptr;
  // The 2 matches the two values that follow: condition None and pop_leading false, the defaults
  // of the signature in the header.
  const deducer::SingleResolvedInfoArgs opt{2, {Py_None, false}};
  Ref r = Ref::steal(deducer::Imports::SingleResolvedInfo(e, ibytes, loc, scope_name, &opt));
  // Unlike GetNestFacts, a None result is an error here, because CheckSingle refuses None.
  if (!r || !CheckSingle(r.get())) return nullptr;
  return r.release();
}

PyObject* PopPrefixesFromWithinTypeHint(PyObject* e, PyObject* single, PyObject* ctx) {
  if (e == Py_None) return kit::NoneHasNo("_PopPrefixesFromWithinTypeHint"), nullptr;
  Ref r = Ref::steal(deducer::Imports::PopPrefixesFromWithinTypeHint(e, single, ctx));
  if (!r || !CheckSingle(r.get())) return nullptr;
  return r.release();
}

int GetIsDef(PyObject* e, PyObject* loc, PyObject* scope_name, PyObject* ctx) {
  return ObjectTruth(kit::CallMethod<"GetIsDef">(e, loc, scope_name, ctx));
}

int EvaluateCondition(PyObject* evaluator, PyObject* loc, PyObject* scope_name, PyObject* condition, PyObject* ctx) {
  // Two things make this false: an evaluator of another class, or a failed binding.
  if (BindEngine() && PyObject_TypeCheck(evaluator, gDeducer.conditionEvaluator.type))
    return TableTruth(deducer::Imports::EvaluateSimpleCondition(evaluator, loc, scope_name, condition, ctx));
  // Only a failed binding leaves an exception set. It must be returned now, before a Python call
  // runs with an error pending and hides it.
  if (PyErr_Occurred()) return -1;
  return ObjectTruth(kit::CallMethod<"EvaluateSimpleCondition">(evaluator, loc, scope_name, condition, ctx));
}

}  // namespace engine

namespace memo {

PyObject* GetBuiltinLoc(PyObject* m) {
  if (auto* s = AsMemo(m)) return sitememo::Imports::GetBuiltinLoc(s);
  // release() hands over the reference, or null when the call raised, so both routes leave the
  // caller with the same contract.
  return kit::CallMethod<"GetBuiltinLoc">(m).release();
}

PyObject* GetTypingLoc(PyObject* m) {
  if (auto* s = AsMemo(m)) return sitememo::VTableOf(s)->GetTypingLoc(s);
  return kit::CallMethod<"GetTypingLoc">(m).release();
}

PyObject* GetTypesLoc(PyObject* m) {
  if (auto* s = AsMemo(m)) return sitememo::VTableOf(s)->GetTypesLoc(s);
  return kit::CallMethod<"GetTypesLoc">(m).release();
}

int IsBuiltinLoc(PyObject* m, PyObject* loc) {
  // TableTruth folds the table's -2 into -1, so callers test one error value whichever route was
  // taken.
  if (auto* s = AsMemo(m)) return TableTruth(sitememo::VTableOf(s)->IsBuiltinLoc(s, loc));
  return ObjectTruth(kit::CallMethod<"IsBuiltinLoc">(m, loc));
}

int IsPyiLocation(PyObject* m, PyObject* loc) {
  if (auto* s = AsMemo(m)) return TableTruth(sitememo::VTableOf(s)->IsPyiLocation(s, loc));
  return ObjectTruth(kit::CallMethod<"IsPyiLocation">(m, loc));
}

int IsStdlibModule(PyObject* m, PyObject* loc) {
  if (auto* s = AsMemo(m)) return TableTruth(sitememo::VTableOf(s)->IsStdlibModule(s, loc));
  return ObjectTruth(kit::CallMethod<"IsStdlibModule">(m, loc));
}

// Callers have to check PyErr_Occurred when they get -1, as AddNonInstanceScopeBasesToExtraList
// does before it compares versions.
long long GetPythonMajorVersion(PyObject* m) {
  if (auto* s = AsMemo(m)) return sitememo::VTableOf(s)->GetPythonMajorVersion(s);
  Ref r = kit::CallMethod<"GetPythonMajorVersion">(m);
  if (!r) return -1;
  long long v = 0;
  // A result that does not convert to an integer ends as -1, like a call that raised.
  return kit::Convert<long long>::FromPy(r.get(), v) ? v : -1;
}

PyObject* GetImplicitImportPairs(PyObject* m, PyObject* loc) {
  if (auto* s = AsMemo(m)) return sitememo::VTableOf(s)->GetImplicitImportPairs(s, loc);
  return kit::CallMethod<"GetImplicitImportPairs">(m, loc).release();
}

PyObject* GetImplicitPackageInfo(PyObject* m, PyObject* loc) {
  if (auto* s = AsMemo(m)) return sitememo::VTableOf(s)->GetImplicitPackageInfo(s, loc);
  return kit::CallMethod<"GetImplicitPackageInfo">(m, loc).release();
}

}  // namespace memo

}  // namespace reasonloops
