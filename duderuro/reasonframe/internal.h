// What the sources of duderuro.reasonframe share: the bound neighbours, the
// module's values, the reasons of incompleteness and the set-up entry of each
// class file.
#pragma once

#include <Python.h>

#include <cstdint>
#include <ctime>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/reasonframe/reasonframe.h"
#include "duderuro/srctools/helpers.h"
#include "kit/kit.hpp"
#include "quickpath/quickpath.h"
#include "trelbase/destroyable/destroyable.h"

namespace reasonframe {

// --- Bound neighbours (the clock and CLogger are srctools' helpers') ---------------

inline destroyable::Imports gDestroyable;
inline namefacts::Imports gNamefacts;
inline nestfacts::Imports gNestfacts;

// --- The module's values, published by address -------------------------------------

inline double gMaxInferenceTime = 0.0;
inline SsizeVariable gMaxTriplesToLookFor{0};
inline PyObject* gLogIndent = nullptr;       // "  "
inline PyObject* gUnusedContexts = nullptr;  // the reuse list

// The term budget the module body sets (the default of the constructor and
// of _Init).
inline constexpr int kDefaultMaxTerms = 16;

// The six reasons of incompleteness (interned str).
struct Reasons {
  PyObject* outOfTime = nullptr;
  PyObject* recursiveInference = nullptr;
  PyObject* cannotScan = nullptr;
  PyObject* tooManyTerms = nullptr;
  PyObject* missingImportStar = nullptr;
  PyObject* unresolvedBaseClass = nullptr;
};
inline Reasons gReasons;

inline PyTypeObject* gInferContextType = nullptr;
inline PyTypeObject* gContextAwareCacheType = nullptr;
inline PyTypeObject* gLoggerType = nullptr;  // CLogger, once bound
inline PyTypeObject* gTermType = nullptr;    // CFullyScopedName, once bound

using Ctx = InferContextObject;
inline Ctx* AsCtx(PyObject* o) { return reinterpret_cast<Ctx*>(o); }
inline PyObject* AsObj(Ctx* c) { return reinterpret_cast<PyObject*>(c); }
// The parent of a context, or null at the top (the field holds a context or None).
inline Ctx* ParentOf(Ctx* c) { return c->fParentCtx == Py_None ? nullptr : AsCtx(c->fParentCtx); }

// The clock: srctools' GetNowTime, read straight from the system clock while
// the clock callable is the runtime's time.time (the same value it gives).
inline PyObject* gTimeTime = nullptr;  // time.time, found by the module body
inline double NowTime() {
  PyObject* func = srctools::gQuickpath.TimeFunc ? *srctools::gQuickpath.TimeFunc : nullptr;
  timespec ts;
  if (func && func == gTimeTime && clock_gettime(CLOCK_REALTIME, &ts) == 0) {
    constexpr std::int64_t kSecond = 1000000000;
    const std::int64_t ns = static_cast<std::int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
    return ns % kSecond == 0 ? static_cast<double>(ns / kSecond) : static_cast<double>(ns) / 1e9;
  }
  return srctools::GetNowTime();
}

// Writes `text` and a line break to sys.stdout; false with the exception set.
bool PrintLine(PyObject* text);

// --- Set-up entries ---------------------------------------------------------------------

bool MakeReasons();
bool MakeInferContextClass(PyObject* module);       // infercontext.cpp
bool SetContextClassAttributes();                   // infercontext.cpp
bool MakeContextAwareCacheClass(PyObject* module);  // contextcache.cpp

// The operations of one context, by file: the life cycle (infercontext.cpp),
// incompleteness and isolation (incomplete.cpp), time, logging and steps
// (steps.cpp).
namespace ops {
int Init(Ctx* self, double end_time, PyObject* terms, PyObject* parent_ctx, PyObject* logger, int ignore_cache,
         int dont_scan, int max_terms, int isolated, PyObject* whole_expr);
int Done(Ctx* self);
Ctx* SubContext(Ctx* self, int isolated);
int SetWholeExpr(Ctx* self, PyObject* whole_expr, int add_to_terms_looked_for);

int IsolatedIgnoringTermLookedFor(Ctx* self, PyObject* term);
int MarkIncompleteForRecursiveInference(Ctx* self, PyObject* term);
int MarkIncompleteForTooManyTerms(Ctx* self);
int MarkIncompleteForUnresolvedBaseClass(Ctx* self);
int ClearIncomplete(Ctx* self);
int StartIsolating(Ctx* self, PyObject* reason);
int EndIsolating(Ctx* self, PyObject* reason, int propagate_incomplete_up);
PyObject* FindTopExpr(Ctx* self, int isolated_only);
int MarkAsIncomplete(Ctx* self, PyObject* reason, int stop_at_isolated);
int AddScopeSeen(Ctx* self, PyObject* loc, PyObject* scope_name);
int AddScopeToScopesSeen(Ctx* self, PyObject* scope);
int UpdateScopesSeen(Ctx* self, PyObject* scopes_seen);
int AddToNeedsScan(Ctx* self, PyObject* to_add_set);

int OutOfTime(Ctx* self);
Py_ssize_t PrintCtxStack(Ctx* self);
int Abandon(Ctx* self);
int AddResolutionStep(Ctx* self, PyObject* fully_scoped, PyObject* resolved, PyObject* sub_steps);
int IncreaseLogIndent(Ctx* self);
int DecreaseLogIndent(Ctx* self);
int BeginSubStep(Ctx* self, PyObject* part);
int EndSubStep(Ctx* self, PyObject* resolved);
int Log(Ctx* self, PyObject* text, PyObject* args);
PyObject* GetResolutionStepList(Ctx* self);
PyObject* GetLastResolutionStep(Ctx* self);
PyObject* GetCurrentPartStepList(Ctx* self);
int DbgDisableTimeChecks(Ctx* self);
}  // namespace ops

}  // namespace reasonframe
