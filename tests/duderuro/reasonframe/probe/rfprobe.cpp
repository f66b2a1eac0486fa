// Binds duderuro.reasonframe the way the inference modules do (its public
// header only) and gives the tests its variables and the C-level calls of its
// classes' tables.
#include "duderuro/reasonframe/reasonframe.h"
#include "kit/kit.hpp"

namespace rfprobe {
namespace {

// Gives Python tests the C-level side of reasonframe: its module variables, the factory for
// contexts and the calls on contexts and caches. gFrame is filled once at binding and everything
// else reads from it, including the argument types, which point at the type fields inside it. The
// wrappers mostly translate results, turning negative integers into a raised exception and the
// rest into None or a bool.
reasonframe::Imports gFrame;

using Ctx = reasonframe::InferContextObject;
using ContextArg = kit::Typed<&gFrame.inferContext.type, false>;
using CacheArg = kit::Typed<&gFrame.contextAwareCache.type, false>;

Ctx* AsCtx(PyObject* o) { return reinterpret_cast<Ctx*>(o); }
// For operations that only report success: a negative result means an exception is pending and
// must become null, as returning None with it set would break the call protocol.
PyObject* NoneOr(int r) { return r < 0 ? nullptr : kit::NewNone(); }

// (kMaxInferenceTime, kMaxTriplesToLookFor, kLogIndent, the reuse list), read now.
PyObject* Values() {
  // The "O" items gain a reference of their own in the tuple, so borrowed ones can be passed. The
  // reuse list is the live object, not a copy, and later changes to it show.
  return Py_BuildValue("(dnOO)", gFrame.MaxInferenceTime(), gFrame.MaxTriplesToLookFor(), gFrame.LogIndent(),
                       gFrame.UnusedContexts());
}

// The inline __Isolated, compiled here.
PyObject* Isolated(ContextArg ctx, PyObject* reason) {
  const int r = reasonframe::Isolated(AsCtx(ctx), reason);
  // The sign is tested first because PyBool_FromLong would turn a -1 into True.
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject* NewContext(double end_time, PyObject* terms, PyObject* logger) {
  // The last argument is fixed at 0 and cannot be chosen from Python.
  return reinterpret_cast<PyObject*>(gFrame.NewContext(end_time, terms, logger, 0));
}

PyObject* SubContext(ContextArg ctx, bool isolated) {
  return reinterpret_cast<PyObject*>(reasonframe::Imports::SubContext(AsCtx(ctx), isolated));
}
PyObject* Done(ContextArg ctx) { return NoneOr(reasonframe::Imports::Done(AsCtx(ctx))); }
PyObject* OutOfTime(ContextArg ctx) {
  const int r = reasonframe::Imports::OutOfTime(AsCtx(ctx));
  return r < 0 ? nullptr : PyBool_FromLong(r);
}
PyObject* MarkAsIncomplete(ContextArg ctx, PyObject* reason, bool stop_at_isolated) {
  return NoneOr(reasonframe::Imports::MarkAsIncomplete(AsCtx(ctx), reason, stop_at_isolated));
}

PyObject* Store(CacheArg cache, PyObject* key, PyObject* result, ContextArg ctx) {
  auto* c = reinterpret_cast<reasonframe::ContextAwareCacheObject*>(cache.get());
  return NoneOr(reasonframe::Imports::StoreCachedResult(c, key, result, AsCtx(ctx)));
}
// Unlike in Store, ctx is a plain object here and reaches FindCachedResult unchecked.
PyObject* Find(CacheArg cache, PyObject* key, PyObject* ctx) {
  auto* c = reinterpret_cast<reasonframe::ContextAwareCacheObject*>(cache.get());
  return reasonframe::Imports::FindCachedResult(c, key, ctx);
}

PyMethodDef kFunctions[] = {
    kit::Def<"Values", Values>::Function(),
    kit::Def<"Isolated", Isolated, "ctx", "reason">::Function(),
    kit::Def<"NewContext", NewContext, "end_time", "terms", "logger">::Function(),
    kit::Def<"SubContext", SubContext, "ctx", "isolated">::Function(),
    kit::Def<"Done", Done, "ctx">::Function(),
    kit::Def<"OutOfTime", OutOfTime, "ctx">::Function(),
    kit::Def<"MarkAsIncomplete", MarkAsIncomplete, "ctx", "reason", "stop_at_isolated">::Function(),
    kit::Def<"Store", Store, "cache", "key", "result", "ctx">::Function(),
    kit::Def<"Find", Find, "cache", "key", "ctx">::Function(),
    kit::kEnd,
};

struct SetUp {
  // One import is enough, since ContextArg and CacheArg read their types from gFrame itself.
  static bool Bind(kit::Binder& b) { return gFrame.Import(b); }
  static bool Body(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }
};

}  // namespace

using ThisModule = kit::Module<"rfprobe", SetUp>;

}  // namespace rfprobe

// The suffix has to match the module name "rfprobe" for the import to find it.
PyMODINIT_FUNC PyInit_rfprobe() { return rfprobe::ThisModule::Init(); }
