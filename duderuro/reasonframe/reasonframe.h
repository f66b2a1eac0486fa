// Public declarations of duderuro.reasonframe: the layouts and tables of
// CInferContext (the state of one inference) and CContextAwareCache (results
// kept with the scopes they depended on), the native table of the module's
// four variables, the inline __Isolated, and the binder with which other
// modules import all of it.
//
// Layouts are frozen: modules built against this header import the classes
// with their instance sizes compared.
#pragma once

#include <Python.h>

#include <cstdint>
#include <utility>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "kit/table.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace reasonframe {

inline constexpr const char kModuleName[] = "duderuro.reasonframe";

// --- CInferContext ------------------------------------------------------------------

struct InferContextObject;

// The class is final: its table is called directly, without looking for
// overrides. Operations that give nothing return 0, or -1 with an exception
// set; truth values are 1, 0 or -1; objects are new references or null.
struct InferContextVTable {
  using Self = InferContextObject;
  int (*Init)(Self* self, double end_time, PyObject* terms_looked_for, PyObject* parent_ctx, PyObject* logger,
              int ignore_cache, int dont_scan, int max_terms_to_look_for, int isolated, PyObject* whole_expr);
  int (*Done)(Self* self);
  Self* (*SubContext)(Self* self, int isolated);
  int (*SetWholeExpr)(Self* self, PyObject* whole_expr, int add_to_terms_looked_for);
  int (*IsolatedIgnoringTermLookedFor)(Self* self, PyObject* term);
  int (*Isolated)(Self* self, PyObject* reason);
  int (*MarkIncompleteForRecursiveInference)(Self* self, PyObject* term);
  int (*MarkIncompleteForTooManyTerms)(Self* self);
  int (*MarkIncompleteForUnresolvedBaseClass)(Self* self);
  int (*ClearIncomplete)(Self* self);
  int (*StartIsolating)(Self* self, PyObject* reason);
  int (*EndIsolating)(Self* self, PyObject* reason, int propagate_incomplete_up);
  PyObject* (*FindTopExpr)(Self* self, int isolated_only);  // a new reference to the term or None
  int (*OutOfTime)(Self* self);
  Py_ssize_t (*PrintCtxStack)(Self* self);  // the depth, -1 with an exception set
  int (*Abandon)(Self* self);
  int (*MarkAsIncomplete)(Self* self, PyObject* reason, int stop_at_isolated);
  int (*AddScopeSeen)(Self* self, PyObject* loc, PyObject* scope_name);
  int (*AddScopeToScopesSeen)(Self* self, PyObject* scope);
  int (*UpdateScopesSeen)(Self* self, PyObject* scopes_seen);
  int (*AddToNeedsScan)(Self* self, PyObject* to_add_set);
  int (*AddResolutionStep)(Self* self, PyObject* fully_scoped, PyObject* resolved, PyObject* sub_steps);
  int (*IncreaseLogIndent)(Self* self);
  int (*DecreaseLogIndent)(Self* self);
  int (*BeginSubStep)(Self* self, PyObject* fully_scoped_part);
  int (*EndSubStep)(Self* self, PyObject* resolved);
  int (*Log)(Self* self, PyObject* text, PyObject* args);  // args: a sequence, or null for none
  PyObject* (*GetResolutionStepList)(Self* self);
  PyObject* (*GetLastResolutionStep)(Self* self);
  PyObject* (*GetCurrentPartStepList)(Self* self);
  int (*DbgDisableTimeChecks)(Self* self);
};

struct InferContextObject {
  static constexpr const char* kTypeName = "CInferContext";
  PyObject_HEAD const InferContextVTable* vtab;
  bool fIncomplete;
  double end_time;
  PyObject* fScopesSeen;      // set of (loc, scope name)
  PyObject* fTermsLookedFor;  // set of terms: the recursion guard
  std::int32_t fMaxTermsToLookFor;
  bool abandoned;
  PyObject* fParentCtx;         // CInferContext or None
  PyObject* fScopeStack;        // list kept for callers
  PyObject* fWholeExpr;         // CFullyScopedName or None
  PyObject* fReasonIncomplete;  // one of the reasons, or None
  bool fIgnoreCache;
  bool fDontScan;
  PyObject* fNeedsScan;  // set or None
  PyObject* fLog;        // CLogger or None
  bool fLoggingEnabled;
  PyObject* fLoggingPrefix;           // str
  PyObject* fCurrentSubTerm;          // _fCurrentSubTerm
  PyObject* fCurrentSubTermStepList;  // _fCurrentSubTermStepList
  PyObject* fResolutionStepList;      // _fResolutionStepList
  double fStartTime;                  // _fStartTime
  std::int64_t fIsolatedCount;        // _fIsolatedCount
  PyObject* fIsolatedFromReasons;     // _fIsolatedFromReasons: dict reason -> count, or None
  bool fActive;                       // initialised and not finished (no Python attribute)
  // Containers Done emptied when no one else held them, kept for the next
  // _Init (None when there is none; no Python attribute).
  PyObject* fSpareScopesSeen;
  PyObject* fSpareTerms;
  PyObject* fSpareScopeStack;
  PyObject* fSpareSteps;
};

// __Isolated: whether `ctx` stops the propagation of `reason`; -1 with an
// exception set when the reason cannot be looked up.
inline int Isolated(InferContextObject* ctx, PyObject* reason) {
  if (ctx->fIsolatedCount == 0) return 0;
  if (ctx->fIsolatedFromReasons == Py_None || reason == Py_None) return 1;
  return PyDict_Contains(ctx->fIsolatedFromReasons, reason);
}

// --- CContextAwareCache ------------------------------------------------------------

struct ContextAwareCacheObject;

// CDestroyable's three operations, then the cache's own four (final: called
// directly).
struct ContextAwareCacheVTable : destroyable::DestroyableVTable {
  using Self = ContextAwareCacheObject;
  PyObject* (*DestroyImpl)(Self* self);  // _destroy_impl; a new reference to None
  int (*Clear)(Self* self);
  // The stored result, or `dflt` (borrowed, returned as a new reference) on a miss.
  PyObject* (*FindCachedResult)(Self* self, PyObject* key, PyObject* parent_ctx, PyObject* dflt);
  int (*StoreCachedResult)(Self* self, PyObject* key, PyObject* result, InferContextObject* sub_ctx,
                           int ignore_scopes_seen);
};

struct ContextAwareCacheObject : destroyable::DestroyableObject {
  PyObject* fScopeDependentCache;  // _fScopeDependentCache: CScopeDependantCache, or None
};

// --- The native table -----------------------------------------------------------------

// A variable whose signature string is "Py_ssize_t".
struct SsizeVariable {
  static constexpr const char* kTypeName = "Py_ssize_t";
  Py_ssize_t value;
};

// Variables, by address: read them at the time of use.
struct Api {
  double* kMaxInferenceTime;
  SsizeVariable* kMaxTriplesToLookFor;
  PyObject** kLogIndent;
  PyObject** gUnusedInferContextImpl;  // the reuse list of finished contexts
};

using ApiTable = kit::Table<Api,  //
                            kit::Entry<"kMaxInferenceTime", &Api::kMaxInferenceTime>,
                            kit::Entry<"kMaxTriplesToLookFor", &Api::kMaxTriplesToLookFor>,
                            kit::Entry<"kLogIndent", &Api::kLogIndent>,
                            kit::Entry<"_gUnusedInferContextImpl", &Api::gUnusedInferContextImpl>>;

// --- The binder --------------------------------------------------------------------------
//
// What a module that uses reasonframe binds at import: both classes (sizes
// compared, each with its table) and the four variables.
struct Imports {
  kit::ImportedClass<InferContextObject, InferContextVTable> inferContext;
  kit::ImportedClass<ContextAwareCacheObject, ContextAwareCacheVTable> contextAwareCache;
  Api api{};

  bool Import(const kit::Binder& b) {
    return b.Class(inferContext, kModuleName, "CInferContext") &&
           b.Class(contextAwareCache, kModuleName, "CContextAwareCache") && b.Table<ApiTable>(kModuleName, api);
  }

  double MaxInferenceTime() const { return *api.kMaxInferenceTime; }
  Py_ssize_t MaxTriplesToLookFor() const { return api.kMaxTriplesToLookFor->value; }
  PyObject* LogIndent() const { return *api.kLogIndent; }
  PyObject* UnusedContexts() const { return *api.gUnusedInferContextImpl; }

  static InferContextObject* AsContext(PyObject* o) { return reinterpret_cast<InferContextObject*>(o); }

  // A top-level context as the engine makes one: the last finished context,
  // or a new one without the constructor, initialised with no parent.
  InferContextObject* NewContext(double end_time, PyObject* terms_looked_for, PyObject* logger, int dont_scan) const {
    bool reused = false;
    kit::Ref ctx = kit::Ref::steal(TakeUnused(UnusedContexts(), inferContext.type, reused));
    if (!ctx) return nullptr;
    auto* c = AsContext(ctx.get());
    if (c->vtab->Init(c, end_time, terms_looked_for, Py_None, logger, 0, dont_scan,
                      static_cast<int>(MaxTriplesToLookFor()), 0, Py_None) < 0) {
      if (reused) GiveBack(UnusedContexts(), ctx.get());
      return nullptr;
    }
    return AsContext(ctx.release());
  }

  // The last context of the reuse list `unused` (`reused` set), or a new one
  // of `type` made without the constructor; null with an exception set.
  static PyObject* TakeUnused(PyObject* unused, PyTypeObject* type, bool& reused) {
    const Py_ssize_t n = PyList_Check(unused) ? PyList_GET_SIZE(unused) : 0;
    reused = n > 0 && Py_IS_TYPE(PyList_GET_ITEM(unused, n - 1), type);
    if (reused) {
      PyObject* ctx = PyList_GET_ITEM(unused, n - 1);  // the list's reference, now ours
      Py_SET_SIZE(unused, n - 1);
      return ctx;
    }
    static PyObject* const no_args = PyTuple_New(0);
    return no_args ? type->tp_new(type, no_args, nullptr) : nullptr;
  }

  // Puts a context taken from the reuse list back when its _Init failed,
  // keeping the pending exception.
  static void GiveBack(PyObject* unused, PyObject* ctx) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (PyList_Check(unused) && PyList_Append(unused, ctx) < 0) PyErr_Clear();
    PyErr_Restore(type, value, tb);
  }

  // The table's operations, typed.
  static int Done(InferContextObject* c) { return c->vtab->Done(c); }
  static InferContextObject* SubContext(InferContextObject* c, bool isolated = false) {
    return c->vtab->SubContext(c, isolated);
  }
  static int SetWholeExpr(InferContextObject* c, PyObject* e, bool add) { return c->vtab->SetWholeExpr(c, e, add); }
  static int OutOfTime(InferContextObject* c) { return c->vtab->OutOfTime(c); }
  static int MarkAsIncomplete(InferContextObject* c, PyObject* reason, bool stop_at_isolated = true) {
    return c->vtab->MarkAsIncomplete(c, reason, stop_at_isolated);
  }
  static int AddScopeSeen(InferContextObject* c, PyObject* loc, PyObject* scope_name) {
    return c->vtab->AddScopeSeen(c, loc, scope_name);
  }
  static int UpdateScopesSeen(InferContextObject* c, PyObject* scopes) { return c->vtab->UpdateScopesSeen(c, scopes); }
  static int AddToNeedsScan(InferContextObject* c, PyObject* to_add_set) {
    return c->vtab->AddToNeedsScan(c, to_add_set);
  }
  static int Log(InferContextObject* c, PyObject* text, PyObject* args = nullptr) {
    return c->fLoggingEnabled ? c->vtab->Log(c, text, args) : 0;
  }
  static PyObject* FindCachedResult(ContextAwareCacheObject* cache, PyObject* key, PyObject* parent_ctx,
                                    PyObject* dflt = Py_None) {
    return VTableOf(cache)->FindCachedResult(cache, key, parent_ctx, dflt);
  }
  static int StoreCachedResult(ContextAwareCacheObject* cache, PyObject* key, PyObject* result,
                               InferContextObject* sub_ctx, bool ignore_scopes_seen = false) {
    return VTableOf(cache)->StoreCachedResult(cache, key, result, sub_ctx, ignore_scopes_seen);
  }
  static const ContextAwareCacheVTable* VTableOf(ContextAwareCacheObject* cache) {
    return static_cast<const ContextAwareCacheVTable*>(cache->vtab);
  }

  // Any other operation of either class through its table:
  //   reasonframe::Imports::Call<&reasonframe::InferContextVTable::ClearIncomplete>(ctx)
  template <auto Slot, class Self, class... A>
  static decltype(auto) Call(Self* self, A&&... args) {
    return kit::CallSlot<Slot>(self, std::forward<A>(args)...);
  }
};

}  // namespace reasonframe
