// Resolve: the entry of every inference and of every sub-term. Around the
// uncached resolution it keeps the counters, the builtins and context
// checks, the recursion guard, the result cache, the deadline and the term
// budget, and records the step in the caller's context.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

using RF = reasonframe::Imports;

bool InSet(PyObject* set, PyObject* item, int& found) {
  found = PySequence_Contains(set, item);
  return found >= 0;
}

// Steps 6.2: a new set of the cached result, logged through the caller.
PyObject* CachedAnswer(PyObject* term, PyObject* cached, Ctx* ctx) {
  if (ctx && !(Log(ctx, "  Resolving: %r", {term}) && Log(ctx, "  Returning cached resolved: %r", {cached})))
    return nullptr;
  return PySet_New(cached);
}

// Steps 8 to 18 in the child context.
PyObject* ResolveInChild(Self* self, PyObject* term, Ctx* parent, Ctx* child) {
  PyObject* child_obj = reinterpret_cast<PyObject*>(child);
  if (RF::SetWholeExpr(child, term, true) < 0) return nullptr;
  if (!Log(child, "Resolving: %r", {term}) ||
      reasonframe::Imports::Call<&reasonframe::InferContextVTable::IncreaseLogIndent>(child) < 0)
    return nullptr;
  Ref result;
  Ref flag = Ref::steal(PyObject_GetAttrString(term, "type_hint"));
  const int is_hint = flag ? PyObject_IsTrue(flag.get()) : -1;
  if (is_hint < 0) return nullptr;
  if (is_hint) {
    result = Ref::steal(Table(self)->ResolveHintImpl(self, term, child_obj, nullptr));
  } else {
    result = Ref::steal(Table(self)->ResolveImpl(self, term, child_obj));
  }
  // A chain of sub-terms deeper than the interpreter's recursion limit (a
  // long chain of base classes) answers nothing here, marked incomplete: the
  // terms above it still answer.
  if (!result && PyErr_ExceptionMatches(PyExc_RecursionError)) {
    PyErr_Clear();
    if (reasonframe::Imports::Call<&reasonframe::InferContextVTable::MarkIncompleteForTooManyTerms>(child) < 0)
      return nullptr;
    result = Ref::steal(PySet_New(nullptr));
  }
  if (!result || reasonframe::Imports::Call<&reasonframe::InferContextVTable::DecreaseLogIndent>(child) < 0)
    return nullptr;
  Ref steps = Ref::steal(PySequence_Tuple(child->fResolutionStepList));
  if (!steps) return nullptr;
  if (parent && reasonframe::Imports::Call<&reasonframe::InferContextVTable::AddResolutionStep>(
                    parent, term, result.get(), steps.get()) < 0)
    return nullptr;
  if (child->fIncomplete) {
    ++self->_fIncompleteResolveCount;
    Ref line = Ref::steal(PyUnicode_FromFormat("Resolve incomplete: %R: %R", child->fReasonIncomplete, term));
    if (!line) return nullptr;
    if (self->_fDbgLogCacheMisses && !PrintLine(line.get())) return nullptr;
    if (child->fLoggingEnabled && RF::Log(child, line.get(), nullptr) < 0) return nullptr;
  }
  if (!FieldOf(self->_fResolvedCache, gReasonframe.contextAwareCache.type, "CContextAwareCache", "StoreCachedResult"))
    return nullptr;
  Ref frozen = Ref::steal(PyFrozenSet_New(result.get()));
  if (!frozen || RF::StoreCachedResult(reinterpret_cast<reasonframe::ContextAwareCacheObject*>(self->_fResolvedCache),
                                       term, frozen.get(), child) < 0)
    return nullptr;
  if ((self->_fDbgSaveAllTermsResolved || self->_fDbgLogCacheMisses) && PySet_Add(self->_fDbgTermsResolved, term) < 0)
    return nullptr;
  if (!Log(child, "Returning resolved: %r for %r", {result.get(), term})) return nullptr;
  if (RF::Done(child) < 0) return nullptr;
  return result.release();
}

}  // namespace

PyObject* Resolve(DeducerObject* base, PyObject* term, const CtxArg* opt) {
  Self* self = Engine(base);
  PyObject* ctx_obj = kit::OptionalOr<0>(opt, Py_None);
  ++self->_fResolveCount;

  Ref builtins = Ref::steal(BuiltinLoc(self));
  if (!builtins) return nullptr;
  if (builtins.get() == Py_None) {
    Ref line = Ref::steal(PyUnicode_FromString("Resolve() called when builtins loc is None"));
    if (!line || !PrintLine(line.get())) return nullptr;
    return PySet_New(nullptr);
  }
  Ctx* ctx = nullptr;
  if (ctx_obj != Py_None) {
    if (!IsContext(ctx_obj)) {
      PyErr_Format(PyExc_TypeError, "ctx must be a reasonframe.CInferContext, not %R", ctx_obj);
      return nullptr;
    }
    ctx = AsContext(ctx_obj);
    if (ctx->abandoned) return PySet_New(nullptr);
    int looked_for = 0;
    if (!InSet(ctx->fTermsLookedFor, term, looked_for)) return nullptr;
    if (looked_for) {
      if (reasonframe::Imports::Call<&reasonframe::InferContextVTable::MarkIncompleteForRecursiveInference>(ctx, term) <
          0)
        return nullptr;
      return PySet_New(nullptr);
    }
  }

  if (!ctx || !ctx->fIgnoreCache) {
    if (!FieldOf(self->_fResolvedCache, gReasonframe.contextAwareCache.type, "CContextAwareCache", "FindCachedResult"))
      return nullptr;
    Ref cached = Ref::steal(RF::FindCachedResult(
        reinterpret_cast<reasonframe::ContextAwareCacheObject*>(self->_fResolvedCache), term, ctx_obj));
    if (!cached) return nullptr;
    if (cached.get() == Py_None && self->_fDbgLogCacheMisses) {
      int seen = 0;
      if (!InSet(self->_fDbgTermsResolved, term, seen)) return nullptr;
      if (seen && !PrintLine("Cache miss: ", term)) return nullptr;
    }
    if (cached.get() != Py_None) return CachedAnswer(term, cached.get(), ctx);
  }

  Ref child;
  if (!ctx) {
    child = Ref::steal(NewContext(self));
  } else {
    const int late = RF::OutOfTime(ctx);
    if (late < 0) return nullptr;
    if (late) return PySet_New(nullptr);
    const Py_ssize_t terms = PySet_Size(ctx->fTermsLookedFor);
    if (terms < 0) return nullptr;
    if (terms >= ctx->fMaxTermsToLookFor) {
      if (reasonframe::Imports::Call<&reasonframe::InferContextVTable::MarkIncompleteForTooManyTerms>(ctx) < 0)
        return nullptr;
      return PySet_New(nullptr);
    }
    child = Ref::steal(reinterpret_cast<PyObject*>(RF::SubContext(ctx)));
  }
  if (!child) return nullptr;
  return ResolveInChild(self, term, ctx, AsContext(child.get()));
}

}  // namespace deducer::engine
