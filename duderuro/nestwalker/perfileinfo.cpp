// _CPerFileInfo: what the primary scans of one file share, taken from the
// analysis manager once per file: the info cache, the line analyzer, the
// body cache, the primary scan name, the stub-file and grammar flags, the
// disk time the lines were matched to and the line under edit.
#include "duderuro/nestwalker/internal.h"
#include "trelbase/destroyable/overrides.h"

namespace nestwalker {

// Sets up its object in two stages: Init eagerly reads what the analysis manager already holds,
// while the analysis object and the line under edit wait until first asked for.
// GetActiveEditLineno gets the analysis through GetAnalysis and connects a change handler to it;
// from then on the handler writes the cached line and the getter just returns it. MakePerFileInfo
// fills the operation table, creates the class and publishes its type here, which stays null until
// that succeeds.
PyTypeObject* gPerFileInfoType = nullptr;

namespace {

using Self = PerFileInfoObject;
using VT = PerFileInfoVTable;

VT gVTable{};

// The flag, not the value, records that the lookup was made, so a None answer is cached too and
// not looked up again. A failed lookup leaves the flag false, and the next call retries.
PyObject* GetAnalysis(Self* self) {
  if (!self->_fAttemptedToGetAnalysis) {
    Ref utils = kit::Attr<"utils">(gModule);
    Ref ana = utils ? kit::CallMethod<"GetAnalysisForLoc">(utils.get(), self->fLocation) : Ref();
    if (!ana) return nullptr;
    kit::Assign(self->_fAnalysis, ana.release());
    self->_fAttemptedToGetAnalysis = true;
  }
  return Py_NewRef(self->_fAnalysis);
}

// Answers -1 when the file has no analysis and -2 with an exception set. The -1 case connects
// nothing, so each later call comes back through GetAnalysis, which by then answers from its
// cache.
Py_ssize_t GetActiveEditLineno(Self* self) {
  if (self->_fConnectedToActiveLinenoSignal) return self->_fActiveEditLineno;
  // Called through the object's table, so a derived class's own GetAnalysis takes effect.
  Ref ana = Ref::steal(static_cast<const VT*>(self->vtab)->GetAnalysis(self));
  if (!ana) return -2;
  if (ana.get() == Py_None) return -1;
  PyObject* me = reinterpret_cast<PyObject*>(self);
  Ref handler = kit::Attr<"_CB_ActiveEditLinenoChanged">(me);
  Ref id = handler ? kit::CallMethod<"connect_while_alive">(ana.get(), kit::Interned<"active-edit-lineno-changed">(),
                                                            handler.get(), me)
                   : Ref();
  // Read after connecting, so a change arriving between the two steps is already in the value read
  // here.
  Ref lineno = id ? kit::Attr<"fActiveEditLineno">(ana.get()) : Ref();
  if (!lineno) return -2;
  const Py_ssize_t value = PyLong_AsSsize_t(lineno.get());
  // -1 is also a legitimate line value, so only a pending exception marks a failed conversion.
  if (value == -1 && PyErr_Occurred()) return -2;
  self->_fActiveEditLineno = value;
  // Set last, because once it is true the field is returned without any further check.
  self->_fConnectedToActiveLinenoSignal = true;
  return value;
}

// Accepts ints and objects with __index__; a float raises TypeError. The field is written only
// after both conversions succeed, so a bad argument keeps the previous line.
PyObject* CBActiveEditLinenoChanged(Self* self, PyObject*, PyObject* lineno) {
  Ref number = Ref::steal(PyNumber_Index(lineno));
  if (!number) return nullptr;
  const Py_ssize_t value = PyLong_AsSsize_t(number.get());
  if (value == -1 && PyErr_Occurred()) return nullptr;
  self->_fActiveEditLineno = value;
  return kit::NewNone();
}

// The error value is -2 because -1 is an ordinary answer here, meaning no line.
struct ActiveEditLinenoOp : kit::Op<"GetActiveEditLineno", &VT::GetActiveEditLineno, GetActiveEditLineno> {
  static constexpr Py_ssize_t kError = -2;
};

using Ops = kit::Operations<
    destroyable::Lookup<&gPerFileInfoType>, kit::Op<"GetAnalysis", &VT::GetAnalysis, GetAnalysis>, ActiveEditLinenoOp,
    kit::Op<"_CB_ActiveEditLinenoChanged", &VT::CBActiveEditLinenoChanged, CBActiveEditLinenoChanged, "ana", "lineno">>;

int Init(Self* self, PyObject* loc, kit::Opt<PyObject*> incomplete_scope_set) {
  PyObject* incomplete = incomplete_scope_set.or_(Py_None);
  // Checked before the base initializer runs, so a wrong argument type leaves the object
  // untouched. An omitted argument has already become None.
  if (!kit::ArgType(incomplete, &PySet_Type, "incomplete_scope_set", true, kit::Match::Subclass)) return -1;
  static PyObject* const no_signals = PyTuple_New(0);
  PyObject* me = reinterpret_cast<PyObject*>(self);
  if (!no_signals || gDestroyable.destroyable.type->tp_init(me, no_signals, nullptr) < 0) return -1;
  Ref singleton = kit::Attr<"singleton">(gModule);
  // Each step runs only if the one before it succeeded, so the single test of info_cache below
  // catches a failure anywhere in the chain.
  Ref singletons = singleton ? kit::CallMethod<"GetSingletons">(singleton.get()) : Ref();
  Ref mgr = singletons ? kit::Attr<"fAnalysisMgr">(singletons.get()) : Ref();
  Ref info_cache = mgr ? kit::Attr<"fInfoCache">(mgr.get()) : Ref();
  if (!info_cache || !kit::ConvertType(info_cache.get(), gNestfacts.infoCache.type)) return -1;
  kit::Assign(self->fLocation, Py_NewRef(loc));
  kit::Assign(self->fInfoCache, Py_NewRef(info_cache.get()));
  Ref loc_cache = kit::Attr<"fLocCache">(info_cache.get());
  Ref is_pyi = loc_cache ? kit::CallMethod<"IsPyiLocation">(loc_cache.get(), loc) : Ref();
  // Three outcomes: 1 for a stub file, 0 for any other, -1 when a lookup or the truth test failed.
  // Past the check below, loc_cache is therefore known to be non-null.
  const int pyi = is_pyi ? PyObject_IsTrue(is_pyi.get()) : -1;
  if (pyi < 0) return -1;
  Ref analyzer = pyi ? kit::Attr<"fPyiLogicalAnalyzer">(mgr.get()) : kit::Attr<"fLogicalAnalyzer">(mgr.get());
  if (!analyzer) return -1;
  // Exactly one of the two analyzer fields receives the analyzer and the other gets None, so
  // testing either for None tells which kind is in use.
  const bool pgen = PyObject_TypeCheck(analyzer.get(), gAnalyzer.type);
  kit::Assign(self->fAstAnalyzer, Py_NewRef(pgen ? Py_None : analyzer.get()));
  kit::Assign(self->fPGenAnalyzer, Py_NewRef(pgen ? analyzer.get() : Py_None));
  // Stub files count as Python 3 grammar without asking for the version. For other files a major
  // version of 3 gives true and 2 gives false.
  bool py3 = true;
  if (!pyi) {
    Ref version = kit::CallMethod<"GetPythonMajorVersion">(loc_cache.get());
    if (!version) return -1;
    const long major = PyLong_AsLong(version.get());
    if (major == -1 && PyErr_Occurred()) return -1;
    py3 = major == 3;
  }
  Ref scan_name = kit::Attr<"fPrimaryScanName">(mgr.get());
  Ref stash = scan_name ? kit::Attr<"fSuiteStash">(mgr.get()) : Ref();
  if (!stash || !kit::ConvertType(stash.get(), gSuiteStashType)) return -1;
  kit::Assign(self->fPrimaryScanName, scan_name.release());
  kit::Assign(self->fSuiteStash, stash.release());
  // None here means not fetched yet; the false flag below tells it apart from a None that
  // GetAnalysis found.
  kit::Assign(self->_fAnalysis, Py_NewRef(Py_None));
  self->_fAttemptedToGetAnalysis = false;
  self->_fConnectedToActiveLinenoSignal = false;
  self->_fActiveEditLineno = -1;
  kit::Assign(self->fMatchedDiskMTime, Py_NewRef(Py_None));
  // Keeps the caller's own set, not a copy, so later changes to it are seen on both sides.
  kit::Assign(self->fIncompleteScopeSet, Py_NewRef(incomplete));
  self->fPyiFile = pyi != 0;
  self->fPy3Grammar = py3;
  return 0;
}

using Fields =
    kit::Fields<Self, kit::Field<"fLocation", &Self::fLocation, kit::kHidden | kit::kVisited>,
                kit::Field<"fInfoCache", &Self::fInfoCache, kit::kHidden | kit::kVisited>,
                kit::Field<"fAstAnalyzer", &Self::fAstAnalyzer, kit::kHidden | kit::kVisited>,
                kit::Field<"fPGenAnalyzer", &Self::fPGenAnalyzer, kit::kHidden | kit::kVisited>,
                kit::Field<"fPrimaryScanName", &Self::fPrimaryScanName, kit::kHidden | kit::kVisited>,
                kit::Field<"fSuiteStash", &Self::fSuiteStash, kit::kHidden | kit::kVisited>,
                kit::Field<"_fAnalysis", &Self::_fAnalysis, kit::kHidden | kit::kVisited>,
                kit::Field<"_fAttemptedToGetAnalysis", &Self::_fAttemptedToGetAnalysis, kit::kHidden>,
                kit::Field<"_fConnectedToActiveLinenoSignal", &Self::_fConnectedToActiveLinenoSignal, kit::kHidden>,
                kit::Field<"_fActiveEditLineno", &Self::_fActiveEditLineno, kit::kHidden>,
                kit::Field<"fMatchedDiskMTime", &Self::fMatchedDiskMTime, kit::kHidden | kit::kVisited>,
                kit::Field<"fIncompleteScopeSet", &Self::fIncompleteScopeSet, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fPyiFile", &Self::fPyiFile, kit::kReadOnly>,
                kit::Field<"fPy3Grammar", &Self::fPy3Grammar, kit::kReadOnly>>;
using PerFileInfo = kit::Class<Self, Fields>;

}  // namespace

bool MakePerFileInfo(PyObject* m) {
  // The inherited entries go in first, then this class's own operations, and the table is complete
  // before its address is handed to the new type.
  kit::Inherit<DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  Ops::Fill(gVTable);
  if (!PerFileInfo::Make(m, {.name = "duderuro.nestwalker._CPerFileInfo",
                             .flags = Py_TPFLAGS_BASETYPE,
                             .methods = Ops::Methods(),
                             .init = kit::Def<"__init__", Init, "loc", "incomplete_scope_set">::Init(),
                             .vtable = &gVTable,
                             .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gPerFileInfoType = PerFileInfo::type;
  return true;
}

}  // namespace nestwalker
