// GetNestFacts: the record of one scope of one file during an inference.
// Pseudo scopes come from the details store, specialised names from the
// record of the unspecialised scope, missing scans are run now or queued,
// and typing special forms fall back to their synthetic records.
#include "duderuro/deducer/nativededucer/engineimpl.h"

namespace deducer::engine {

using kit::Ref;

namespace {

using RF = reasonframe::Imports;

const namefacts::Api& NF() { return gNamefacts.api; }

// A method of the scan planner (the analysis manager's fWalkPlanner), called by name.
template <kit::FixedString Name, class... A>
Ref CallPlanner(PyObject* planner, A... args) {
  return kit::CallMethod<Name>(planner, args...);
}

// A truth value the scope-name operations give (1, 0; -2 or -1 with an
// exception set).
bool Truth(int r, bool& out) {
  out = r == 1;
  return r == 0 || r == 1;
}

PyObject* FetchRecord(Self* self, PyObject* loc, PyObject* name, bool primary_only, PyObject* needs_scan) {
  if (!FieldOf(self->_fInfoCache, gNestfacts.infoCache.type, "CInfoCache", "GetNestFacts")) return nullptr;
  Ref record = Ref::steal(nestfacts::Imports::GetNestFacts(
      reinterpret_cast<nestfacts::InfoCacheObject*>(self->_fInfoCache), loc, name, !primary_only, needs_scan));
  if (!record || !kit::ExpectType(record.get(), gNestfacts.nestFacts.type, true, kit::Match::Subclass)) return nullptr;
  return record.release();
}

// The record again, with a set of scans needed that is not looked at.
bool Refetch(Self* self, PyObject* loc, PyObject* name, bool primary_only, Ref& record) {
  Ref ignored = Ref::steal(PySet_New(nullptr));
  if (!ignored) return false;
  record = Ref::steal(FetchRecord(self, loc, name, primary_only, ignored.get()));
  return static_cast<bool>(record);
}

bool DoesNotExist(PyObject* record, bool& out) {
  Ref flag = kit::Attr<"does_not_exist">(record);
  const int r = flag ? PyObject_IsTrue(flag.get()) : -1;
  out = r == 1;
  return r >= 0;
}

// Scanning allowed: the scheduler runs the scans now; true asks again.
// False may mean the scans used up the deadline: the context is asked, so
// that a chain out of time is abandoned and marked before its results are
// stored.
bool ScanNow(Self* self, PyObject* planner, PyObject* loc, PyObject* name, Ctx* ctx, bool primary_only,
             PyObject* needs_scan, Ref& record) {
  Ref end_time = Ref::steal(PyFloat_FromDouble(ctx->end_time));
  if (!end_time) return false;
  Ref again = CallPlanner<"TryToScanDictNow">(planner, loc, name, needs_scan, end_time.get());
  const int r = again ? PyObject_IsTrue(again.get()) : -1;
  if (r == 0) return RF::OutOfTime(ctx) >= 0;
  if (r < 0) return false;
  if (!Refetch(self, loc, name, primary_only, record)) return false;
  bool gone = false;
  if (record.get() != Py_None && !DoesNotExist(record.get(), gone)) return false;
  if (gone) record = Ref::borrow(Py_None);
  return true;
}

// triple[i], as the runtime subscripts it.
Ref Item(PyObject* o, long i) {
  Ref key = Ref::steal(PyLong_FromLong(i));
  return key ? Ref::steal(PyObject_GetItem(o, key.get())) : Ref();
}

// Scanning forbidden: instance scopes are built from what is known, the
// rest is recorded and queued; a missing primary scan marks "cannot-scan".
bool RecordMissing(Self* self, PyObject* planner, PyObject* loc, PyObject* name, Ctx* ctx, bool primary_only,
                   PyObject* needs_scan, Ref& record) {
  Ref end_time = Ref::steal(PyFloat_FromDouble(ctx->end_time));
  Ref triples = Ref::steal(PySequence_List(needs_scan));
  if (!end_time || !triples) return false;
  bool other_built = false;
  const bool walked = kit::ForEach(triples.get(), [&](PyObject* triple) {
    Ref t_loc = Item(triple, 0);
    Ref t_scope = t_loc ? Item(triple, 1) : Ref();
    if (!t_scope) return false;
    const int inst = NF().IsInstanceScope(t_scope.get());
    if (inst < 0 || inst == -2) return false;
    if (!inst) return true;
    Ref built = CallPlanner<"BuildInstanceScopeNoScanning">(planner, t_loc.get(), t_scope.get(), end_time.get());
    if (!built) return false;
    if (built.get() == Py_None) return true;
    if (PySet_Discard(needs_scan, triple) < 0) return false;
    bool gone = false;
    if (!DoesNotExist(built.get(), gone)) return false;
    if (gone) return true;
    const int same_loc = PyObject_RichCompareBool(t_loc.get(), loc, Py_EQ);
    const int same_scope = same_loc == 1 ? PyObject_RichCompareBool(t_scope.get(), name, Py_EQ) : same_loc;
    if (same_scope < 0) return false;
    if (same_scope) {
      record = std::move(built);
    } else {
      other_built = true;
    }
    return true;
  });
  if (!walked) return false;
  if (other_built && !Refetch(self, loc, name, primary_only, record)) return false;
  if (PySet_GET_SIZE(needs_scan) == 0) return true;
  if (self->_fDbgLogCacheMisses && !PrintLine("", needs_scan, false)) return false;
  if (RF::AddToNeedsScan(ctx, needs_scan) < 0) return false;
  Ref queued = CallPlanner<"AddNeedsScanSetToQueues">(planner, needs_scan);
  if (!queued) return false;
  if (ctx->fIncomplete) return true;
  Ref mgr = kit::Attr<"fAnaMgr">(planner);
  Ref primary = mgr ? kit::Attr<"fPrimaryScanName">(mgr.get()) : Ref();
  if (!primary) return false;
  bool marked = false;
  return kit::ForEach(needs_scan, [&](PyObject* triple) {
    if (marked) return true;
    Ref scan = Item(triple, 2);
    const int is_primary = scan ? PyObject_RichCompareBool(scan.get(), primary.get(), Py_EQ) : -1;
    if (is_primary <= 0) return is_primary == 0;
    marked = true;
    Ref reason = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(ctx)), "kCannotScan"));
    return reason && RF::MarkAsIncomplete(ctx, reason.get()) >= 0;
  });
}

// The record of a typing special form, when the pair names one.
bool SpecialForm(Self* self, PyObject* loc, PyObject* name, Ref& record) {
  PyObject* support = self->_fTypingSupportImpl;
  if (!FieldOf(support, gHintreason.typingGenericSupport.type, "CTypingGenericSupport", "IsSpecialFormName"))
    return false;
  const int is_form =
      hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::IsSpecialFormName>(support, loc, name);
  if (is_form < 0) return false;
  if (!is_form) return true;
  record = Ref::steal(
      hintreason::Imports::Call<&hintreason::TypingGenericSupportVTable::GetSpecialFormInfo>(support, loc, name));
  return static_cast<bool>(record);
}

// A pseudo scope's record: the details the store gives for the scope yield
// it for the context.
PyObject* PseudoScopeRecord(Self* self, const char* question, PyObject* scope, PyObject* ctx) {
  Ref details = Ref::steal(AskDetailsStore(self, question, scope, ctx));
  if (!details) return nullptr;
  if (details.get() == Py_None) Py_RETURN_NONE;
  return kit::CallMethod<"GetNestFacts">(details.get(), ctx).release();
}

}  // namespace

PyObject* GetTypeAliasNestFacts(Self* self, PyObject* scope, PyObject* ctx) {
  return PseudoScopeRecord(self, "GetTypeAliasDetails", scope, ctx);
}

PyObject* GetDefLineNestFacts(Self* self, PyObject* scope, PyObject* ctx, bool) {
  return PseudoScopeRecord(self, "GetDefLineDetails", scope, ctx);
}

PyObject* GetNestFacts(DeducerObject* base, PyObject* loc, PyObject* scope_name, const GetNestFactsArgs* opt) {
  Self* self = Engine(base);
  PyObject* ctx_obj = kit::OptionalOr<0>(opt, Py_None);
  const bool primary_only = kit::OptionalOr<1>(opt, false);
  Ref scope = Ref::steal(reinterpret_cast<PyObject*>(NF().Scope(loc, scope_name, nullptr)));
  if (!scope) return nullptr;
  Ref name = Ref::borrow(reinterpret_cast<namefacts::ScopeObject*>(scope.get())->name);
  if (!kit::ExpectType(name.get(), &PyUnicode_Type)) return nullptr;
  if (name.get() == Py_None) {
    kit::NoneHasNo("endswith");
    return nullptr;
  }
  bool flag = false;
  if (!Truth(namefacts::IsDefLineScope(name.get()), flag)) return nullptr;
  if (flag) {
    if (kit::gAssertions && !PrintLine("<def> scope name passed to GetNestFacts(): ", name.get(), false))
      return nullptr;
    Py_RETURN_NONE;
  }
  auto* ops = gNamefacts.ScopeNameOps();
  if (!Truth(namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::IsTypeAliasPseudoName>(ops, name.get()), flag))
    return nullptr;
  if (flag) return Table(self)->GetTypeAliasNestFacts(self, scope.get(), ctx_obj);
  if (!Truth(namefacts::Imports::Call<&namefacts::ScopeNameOpsVTable::IsDefLinePseudoName>(ops, name.get()), flag))
    return nullptr;
  if (flag) return Table(self)->GetDefLineNestFacts(self, scope.get(), ctx_obj, primary_only);

  Ref specialized;
  Ref is_specialized_fn = kit::ImportedAttr<"namefacts", "IsSpecializedScope">(gModule);
  Ref is_specialized = is_specialized_fn ? Ref::steal(PyObject_CallOneArg(is_specialized_fn.get(), name.get())) : Ref();
  const int spec = is_specialized ? PyObject_IsTrue(is_specialized.get()) : -1;
  if (spec < 0) return nullptr;
  if (spec) {
    specialized = name;
    name = Ref::steal(NF().RemoveAllScopeNameSubscripts(specialized.get()));
    if (!name) return nullptr;
    const int inst = NF().IsInstanceScope(specialized.get());
    if (inst < 0 || inst == -2) return nullptr;
    if (inst) {
      name = Ref::steal(NF().GetInstanceNameForClass(name.get()));
      if (!name) return nullptr;
    }
  }

  Ref ctx_hold;
  ctx_obj = ContextOrNew(self, ctx_obj, ctx_hold);
  Ctx* ctx = ctx_obj ? RequireContext(ctx_obj, "AddScopeSeen") : nullptr;
  if (!ctx || RF::AddScopeSeen(ctx, loc, name.get()) < 0) return nullptr;

  Ref is_async_fn = kit::ImportedAttr<"location", "IsAsyncInspectLocation">(gModule);
  Ref is_async = is_async_fn ? Ref::steal(PyObject_CallOneArg(is_async_fn.get(), loc)) : Ref();
  const int async = is_async ? PyObject_IsTrue(is_async.get()) : -1;
  if (async < 0) return nullptr;
  if (async) {
    Ref inspected = kit::Attr<"fInspectTime">(loc);
    Ref zero = Ref::steal(PyLong_FromLong(0));
    const int above = inspected && zero ? PyObject_RichCompareBool(inspected.get(), zero.get(), Py_GT) : -1;
    if (above < 0) return nullptr;
    if (!above) Py_RETURN_NONE;
  }

  Ref needs_scan = Ref::steal(PySet_New(nullptr));
  if (!needs_scan) return nullptr;
  Ref record = Ref::steal(FetchRecord(self, loc, name.get(), primary_only, needs_scan.get()));
  if (!record) return nullptr;
  if (PySet_GET_SIZE(needs_scan.get()) > 0) {
    Ref mgr = AnalysisManager();
    Ref planner = mgr ? kit::Attr<"fWalkPlanner">(mgr.get()) : Ref();
    if (!planner) return nullptr;
    const bool ok =
        ctx->fDontScan
            ? RecordMissing(self, planner.get(), loc, name.get(), ctx, primary_only, needs_scan.get(), record)
            : ScanNow(self, planner.get(), loc, name.get(), ctx, primary_only, needs_scan.get(), record);
    if (!ok) return nullptr;
  }
  if (record.get() == Py_None && !SpecialForm(self, loc, name.get(), record)) return nullptr;
  if (record.get() == Py_None || !specialized) return record.release();
  Ref copy = Ref::steal(PyObject_GetAttrString(record.get(), "Copy"));
  Ref no_args = Ref::steal(PyTuple_New(0));
  Ref kwargs = Ref::steal(PyDict_New());
  if (!copy || !no_args || !kwargs ||
      PyDict_SetItemString(kwargs.get(), "specialized_scope_name", specialized.get()) < 0)
    return nullptr;
  return PyObject_Call(copy.get(), no_args.get(), kwargs.get());
}

}  // namespace deducer::engine
