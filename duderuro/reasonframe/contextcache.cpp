// CContextAwareCache: inference results in a scope-dependent cache, stored
// with the scopes, the reason of incompleteness and the chain depth of the
// context that computed them, and handed on to the context that finds them.
#include "internal.h"

namespace reasonframe {
namespace {

using kit::Ref;
using Self = ContextAwareCacheObject;

// Static table, filled by MakeContextAwareCacheClass before its address goes to the class.
ContextAwareCacheVTable gVTable;

// The field is held as a plain object, so its class is checked before the cast. None, as before
// __init__ has run, fails the check, and callers pass the exception on.
nestfacts::ScopeDependantCacheObject* Underlying(Self* self) {
  if (!kit::ExpectType(self->fScopeDependentCache, gNestfacts.scopeDependantCache.type, false, kit::Match::Subclass))
    return nullptr;
  return reinterpret_cast<nestfacts::ScopeDependantCacheObject*>(self->fScopeDependentCache);
}

PyObject* DestroyImpl(Self* self) {
  return PyObject_CallMethodNoArgs(self->fScopeDependentCache, kit::Interned<"destroy">());
}

// The terms looked for along a context's chain (since its isolation): the
// term budget's measure. No context, none.
Py_ssize_t ChainDepth(PyObject* ctx) {
  if (ctx == Py_None) return 0;
  PyObject* terms = AsCtx(ctx)->fTermsLookedFor;
  // A missing or non-set field counts as 0 here and raises nothing, so the result needs no error
  // check.
  return terms && PyAnySet_Check(terms) ? PySet_GET_SIZE(terms) : 0;
}

int Clear(Self* self) {
  Ref r = Ref::steal(PyObject_CallMethodNoArgs(self->fScopeDependentCache, kit::Interned<"Clear">()));
  return r ? 0 : -1;
}

// Returns a new reference: the stored result, `dflt` on a miss, or null with an exception. A hit
// also changes the receiving context, which gets the entry's scopes and perhaps its reason.
PyObject* FindCachedResult(Self* self, PyObject* key, PyObject* parent_ctx, PyObject* dflt) {
  auto* cache = Underlying(self);
  if (!cache) return nullptr;
  Ref found = Ref::steal(nestfacts::Imports::LookupInCache(cache, key));
  if (!found) return nullptr;
  if (!PyTuple_Check(found.get()) || PyTuple_GET_SIZE(found.get()) != 2) {
    PyErr_SetString(PyExc_TypeError, "LookupInCache() gave no (value, scopes) pair");
    return nullptr;
  }
  // Borrowed from `found`, as are `result`, `reason` and the scopes, so `found` must live to the
  // end. A stored result of None is still a hit, because the value around it is a 4-tuple.
  PyObject* value = PyTuple_GET_ITEM(found.get(), 0);
  if (value == Py_None) return Py_NewRef(dflt);
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 4 || !PyLong_Check(PyTuple_GET_ITEM(value, 3))) {
    PyErr_SetString(PyExc_TypeError, "a cached value is not a (result, steps, reason, depth) tuple");
    return nullptr;
  }
  PyObject* result = PyTuple_GET_ITEM(value, 0);
  PyObject* reason = PyTuple_GET_ITEM(value, 2);
  if (reason != Py_None) {
    // A result cut by the term budget is only as good as the budget left
    // where it was computed: a receiver with more left computes it again.
    const int cut = PyObject_RichCompareBool(reason, gReasons.tooManyTerms, Py_EQ);
    if (cut < 0) return nullptr;
    const Py_ssize_t depth = PyLong_AsSsize_t(PyTuple_GET_ITEM(value, 3));
    if (depth == -1 && PyErr_Occurred()) return nullptr;
    // The 1 stands for the term a sub-context would add for itself. With a stored depth of 5, a
    // receiver with 3 terms gives 4 < 5 and is told of a miss; one with 4 terms gives 5 and takes
    // the cut result.
    if (cut && ChainDepth(parent_ctx) + 1 < depth) return Py_NewRef(dflt);
  }
  if (parent_ctx != Py_None) {
    Ctx* ctx = AsCtx(parent_ctx);
    // The receiver now depends on the scopes the entry was computed from, just as if it had done
    // the inference itself.
    if (ctx->vtab->UpdateScopesSeen(ctx, PyTuple_GET_ITEM(found.get(), 1)) < 0) return nullptr;
    // A reason the receiver already has is left in place. The mark climbs the chain but stops at a
    // context isolated from the reason.
    if (reason != Py_None && ctx->fReasonIncomplete == Py_None && ctx->vtab->MarkAsIncomplete(ctx, reason, 1) < 0)
      return nullptr;
  }
  return Py_NewRef(result);
}

// Decides from the sub-context's state whether its result may be kept, then packs the 4-tuple that
// FindCachedResult checks and unpacks. A change to that layout has to be made in both.
int StoreCachedResult(Self* self, PyObject* key, PyObject* result, Ctx* sub_ctx, int ignore_scopes_seen) {
  auto* cache = Underlying(self);
  if (!cache) return -1;
  // A tuple copy, because the context's list can still grow, and Done may empty it for reuse.
  Ref steps = Ref::steal(PySequence_Tuple(sub_ctx->fResolutionStepList));
  if (!steps) return -1;
  Ref reason = Ref::borrow(sub_ctx->fReasonIncomplete);
  if (sub_ctx->fIncomplete) {
    const int out_of_time = PyObject_RichCompareBool(reason.get(), gReasons.outOfTime, Py_EQ);
    if (out_of_time < 0) return -1;
    bool keep = true;
    if (out_of_time) {
      // Kept only when the sub-inference itself ran for half the budget or more.
      const double now = NowTime();
      if (now == -1.0 && PyErr_Occurred()) return -1;
      // With a maximum of 10, a sub-inference that ran for 5 is kept and one that ran for 4.9 is
      // not. The time counts from the sub-context's own start, not its parent's.
      keep = now - sub_ctx->fStartTime >= 0.5 * gMaxInferenceTime;
    } else {
      // Results cut for these two reasons are not stored. Other reasons pass, and are stored
      // beside the result.
      for (PyObject* dropped : {gReasons.recursiveInference, gReasons.cannotScan}) {
        const int same = PyObject_RichCompareBool(reason.get(), dropped, Py_EQ);
        if (same < 0) return -1;
        if (same) keep = false;
      }
    }
    if (!keep) {
      // An earlier entry under the key goes too, so a later lookup does not answer with it.
      // Refusing to keep a result is still a success, 0.
      Ref r = Ref::steal(nestfacts::Imports::Call<&nestfacts::ScopeDependantCacheVTable::RemoveFromCache>(cache, key));
      return r ? 0 : -1;
    }
  }
  // The sub-context's own depth, the number FindCachedResult weighs against a receiver's.
  Ref depth = Ref::steal(PyLong_FromSsize_t(ChainDepth(AsObj(sub_ctx))));
  if (!depth) return -1;
  Ref value = Ref::steal(PyTuple_Pack(4, result, steps.get(), reason.get(), depth.get()));
  // With the flag set the entry carries no scopes, so a later hit hands none to its receiver
  // either.
  Ref scopes = ignore_scopes_seen ? Ref::steal(PySet_New(nullptr)) : Ref::borrow(sub_ctx->fScopesSeen);
  if (!value || !scopes) return -1;
  Ref r = Ref::steal(nestfacts::Imports::AddToCache(cache, key, value.get(), scopes.get()));
  return r ? 0 : -1;
}

// --- Python faces ------------------------------------------------------------------------

int InitMethod(Self* self, PyObject* name, PyObject* cache_size) {
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals) return -1;
  auto* base = gDestroyable.destroyable.type;
  if (base->tp_init(reinterpret_cast<PyObject*>(self), no_signals, nullptr) < 0) return -1;
  PyObject* cache = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(gNestfacts.scopeDependantCache.type), name,
                                                 cache_size, nullptr);
  if (!cache) return -1;
  // Replaces and releases any previous cache, so a second __init__ starts with a new one.
  kit::Assign(self->fScopeDependentCache, cache);
  return 0;
}

// Final: table calls reach the implementations; Clear gives None.
using VT = ContextAwareCacheVTable;
struct FindCachedResultOp
    : kit::Op<"FindCachedResult", &VT::FindCachedResult, FindCachedResult, "key", "parent_ctx", "default=...None">,
      kit::ArgClasses<kit::ArgClass<1, &gInferContextType>> {};
struct StoreCachedResultOp : kit::Op<"StoreCachedResult", &VT::StoreCachedResult, StoreCachedResult, "key", "result",
                                     "sub_ctx", "ignore_scopes_seen=...False">,
                             kit::FlagArgs<3>,
                             kit::ArgClasses<kit::ArgClass<2, &gInferContextType, kit::Match::Exact, false>> {};
using CacheOps =
    kit::Operations<kit::NoLookup<kit::StatusConversions>, kit::Op<"_destroy_impl", &VT::DestroyImpl, DestroyImpl>,
                    kit::Op<"Clear", &VT::Clear, Clear>, FindCachedResultOp, StoreCachedResultOp>;

using CacheFields =
    kit::Fields<Self, kit::Field<"_fScopeDependentCache", &Self::fScopeDependentCache, kit::kReadOnly | kit::kVisited>>;
using Cache = kit::Class<Self, CacheFields>;

}  // namespace

// Made once CDestroyable is bound: its table starts with a copy of
// CDestroyable's three operations.
bool MakeContextAwareCacheClass(PyObject* module) {
  // The inherited entries come first, then Fill writes this class's own, among them DestroyImpl.
  // In the other order the copy would overwrite them.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  CacheOps::Fill(gVTable);
  if (!Cache::Make(module, {.name = "duderuro.reasonframe.CContextAwareCache",
                            .methods = CacheOps::Methods(),
                            .init = kit::Def<"CContextAwareCache", InitMethod, "name", "cache_size">::Init(),
                            .vtable = &gVTable,
                            .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // Set only after the class was made, so a failure leaves the global as it was.
  gContextAwareCacheType = Cache::type;
  return true;
}

}  // namespace reasonframe
