// nfcalls: calls through the tables of virtual operations of CInfoCache and
// CScopeDependantCache, as the scanners, the scan scheduler and the engine
// make them from C. Optional values are passed in the table's option block
// only when the caller gives them.
#include <Python.h>

#include "duderuro/nestfacts/nestfacts.h"
#include "kit/kit.hpp"

namespace nfcalls {
namespace {

using kit::Ref;
using namespace nestfacts;

// Gives Python functions that reach the operations of the two caches through their C tables
// instead of through Python attribute lookup. Binding fills gNestfacts and then the two type
// pointers, against which InfoCacheArg and CacheArg check their objects. After that check a
// wrapper casts the object, packs any optional argument into an option struct on its own stack and
// calls the slot. A null result passes straight back to Python with the exception that the slot
// has set.
Imports gNestfacts;
// InfoCacheArg takes the address of this pointer as a template argument, not its value, so the
// type can be filled in later by SetUp::Bind. No wrapper may run before that.
PyTypeObject* gInfoCacheType = nullptr;
PyTypeObject* gCacheType = nullptr;

using InfoCacheArg = kit::Typed<&gInfoCacheType, false, kit::Match::Subclass>;
using CacheArg = kit::Typed<&gCacheType, false, kit::Match::Subclass>;

// The cast checks nothing; it relies on InfoCacheArg having let through only gInfoCacheType and
// its subclasses.
InfoCacheObject* IC(InfoCacheArg o) { return reinterpret_cast<InfoCacheObject*>(o.get()); }
const InfoCacheVTable* Ops(InfoCacheArg o) { return VTableOf(IC(o)); }

// The first member counts the options given. An omitted flag has count 0, an explicit False has
// count 1 with a false value, so the two stay distinct for the operation called.
FlagOption Flag(kit::Opt<bool> f) { return FlagOption{f.given ? 1 : 0, {f.value}}; }

PyObject* GetDiskMTime(InfoCacheArg o, PyObject* loc) {
  const double t = Ops(o)->GetDiskMTime(IC(o), loc);
  // -2.0 alone does not prove failure, since a double result has no value set apart for errors;
  // only together with a pending exception does it become null.
  if (t == -2.0 && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(t);
}
PyObject* AddNestFacts(InfoCacheArg o, PyObject* scope_info, kit::Opt<bool> allow_write) {
  // The block lives in this frame and is passed by address, so it is valid only until the call
  // returns.
  const FlagOption opt = Flag(allow_write);
  return Ops(o)->AddNestFacts(IC(o), scope_info, &opt);
}
PyObject* AddNestFactsListForSingleScan(InfoCacheArg o, PyObject* scanned_loc, PyObject* scanned_scope,
                                        PyObject* scan_name, PyObject* scope_info_list, kit::Opt<bool> allow_write) {
  const FlagOption opt = Flag(allow_write);
  return Ops(o)->AddNestFactsListForSingleScan(IC(o), scanned_loc, scanned_scope, scan_name, scope_info_list, &opt);
}
PyObject* GetDiskModTimeUsed(InfoCacheArg o, PyObject* loc, kit::Opt<bool> read_if_needed) {
  const FlagOption opt = Flag(read_if_needed);
  return Ops(o)->GetDiskModTimeUsed(IC(o), loc, &opt);
}
PyObject* GetNestFacts(InfoCacheArg o, PyObject* loc, PyObject* scope_name, kit::Opt<bool> merge_secondary,
                       kit::Opt<PyObject*> needs_scan_set) {
  // The count covers leading options, so giving only needs_scan_set still makes it 2 and
  // merge_secondary must carry a usable value: {2, {true, set}}. With merge_secondary=False alone
  // the block is {1, {false, None}}, and with neither it is {0, {true, None}}.
  const int count = needs_scan_set.given ? 2 : merge_secondary.given ? 1 : 0;
  const GetNestFactsOptions opt{count, {merge_secondary.or_(true), needs_scan_set.or_(Py_None)}};
  return Ops(o)->GetNestFacts(IC(o), loc, scope_name, &opt);
}
PyObject* WriteToDatabase(InfoCacheArg o, kit::Opt<PyObject*> loc_seq) {
  // None only fills the place when loc_seq is omitted; the count of 0 is what marks the omission.
  const ObjectOption opt{loc_seq.given ? 1 : 0, {loc_seq.or_(Py_None)}};
  return Ops(o)->WriteToDatabase(IC(o), &opt);
}
PyObject* FinishedWithScans(InfoCacheArg o, PyObject* loc, PyObject* scope_name, PyObject* scan_name) {
  return Ops(o)->FinishedWithScans(IC(o), loc, scope_name, scan_name);
}
PyObject* Trim(InfoCacheArg o) { return Ops(o)->Trim(IC(o)); }

// The scope-dependent cache through its table (the header's typed calls).
PyObject* LookupInCache(CacheArg c, PyObject* key) {
  return Imports::LookupInCache(reinterpret_cast<ScopeDependantCacheObject*>(c.get()), key);
}
PyObject* AddToCache(CacheArg c, PyObject* key, PyObject* value, PyObject* scopes) {
  return Imports::AddToCache(reinterpret_cast<ScopeDependantCacheObject*>(c.get()), key, value, scopes);
}
PyObject* CacheTrim(CacheArg c, Py_ssize_t count) {
  auto* cache = reinterpret_cast<ScopeDependantCacheObject*>(c.get());
  // Calls the slot directly, where the two functions above go through the typed helpers of
  // Imports.
  return cache->vtab->Trim(cache, count);
}

// The strings after each function are its keyword names in parameter order. The function objects
// made from this table keep pointers into it, so it must have static storage, and kEnd stops the
// walk over it.
PyMethodDef kFunctions[] = {
    kit::Def<"GetDiskMTime", GetDiskMTime, "cache", "loc">::Function(),
    kit::Def<"AddNestFacts", AddNestFacts, "cache", "scope_info", "allow_write">::Function(),
    kit::Def<"AddNestFactsListForSingleScan", AddNestFactsListForSingleScan, "cache", "scanned_loc", "scanned_scope",
             "scan_name", "scope_info_list", "allow_write">::Function(),
    kit::Def<"GetDiskModTimeUsed", GetDiskModTimeUsed, "cache", "loc", "read_if_needed">::Function(),
    kit::Def<"GetNestFacts", GetNestFacts, "cache", "loc", "scope_name", "merge_secondary",
             "needs_scan_set">::Function(),
    kit::Def<"WriteToDatabase", WriteToDatabase, "cache", "loc_seq">::Function(),
    kit::Def<"FinishedWithScans", FinishedWithScans, "cache", "loc", "scope_name", "scan_name">::Function(),
    kit::Def<"Trim", Trim, "cache">::Function(),
    kit::Def<"LookupInCache", LookupInCache, "cache", "key">::Function(),
    kit::Def<"AddToCache", AddToCache, "cache", "key", "value", "scopes_seen">::Function(),
    kit::Def<"CacheTrim", CacheTrim, "cache", "count">::Function(),
    kit::kEnd,
};

struct SetUp {
  static bool Bind(kit::Binder& b) {
    // The types are read out of gNestfacts, so the import has to succeed first.
    if (!gNestfacts.Import(b)) return false;
    gInfoCacheType = gNestfacts.infoCache.type;
    gCacheType = gNestfacts.scopeDependantCache.type;
    return true;
  }
  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"nfcalls", SetUp>;

}  // namespace nfcalls

// Python finds this symbol by the module's name, so the suffix must match the name given to
// kit::Module.
PyMODINIT_FUNC PyInit_nfcalls() { return nfcalls::ThisModule::Init(); }
