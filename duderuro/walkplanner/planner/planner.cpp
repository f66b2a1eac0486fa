// CWalkPlanner: the scan scheduler's class, its 36 fields and table of 40
// operations, its construction with every connection it makes, and the
// lifetime operations.
#include "duderuro/walkplanner/internal.h"
#include "trelbase/destroyable/overrides.h"

namespace walkplanner {

// Null until MakeWalkPlanner has made the class. The operations refer to it by address, so it can
// be named in PlannerOps before it has a value.
PyTypeObject* gWalkPlannerType = nullptr;

namespace {

using VT = WalkPlannerVTable;
using Self = Planner;

// Filled in by MakeWalkPlanner, with the base class's entries first and the planner's on top;
// calls through Table(self) reach the operations by way of such a table.
WalkPlannerVTable gVTable{};

// --- Lifetime --------------------------------------------------------------------

PyObject* Quitting(Self* self) {
  // Only the flag changes here: an idle run already scheduled is not cancelled.
  self->fQuitting = true;
  return kit::NewNone();
}

// Stops what could still call into the planner before giving up what it works on: the idle run
// first, then the status timer, and the scan queue last. A failure at one step ends the call and
// leaves the later steps undone.
PyObject* DestroyImpl(Self* self) {
  if (!Ref::steal(Table(self)->CancelIdle(self))) return nullptr;
  if (self->fStatusTimeout != Py_None) {
    Ref args = Ref::steal(PyTuple_Pack(1, self->fStatusTimeout));
    if (!args || !CallPanelkit(kit::Interned<"timeout_remove">(), args.get())) return nullptr;
  }
  // A reference is held for the length of the call, so the queue survives even if destroying it
  // leads to the field being changed.
  Ref queue = Ref::borrow(self->fScanQueue);
  if (queue.get() == Py_None) return kit::NewNone();
  return destroyable::Imports::Destroy(queue.get());
}

PyObject* SuspendIdleScans(Self* self) {
  // Suspensions nest by counting: two calls need two of ResumeIdleScans before scanning starts
  // again. The idle run is cancelled at each call, not just at the first.
  ++self->fIdleScanSuspendCount;
  return Table(self)->CancelIdle(self);
}

PyObject* ResumeIdleScans(Self* self) {
  // Only the call that brings the count to zero goes on. From 2 the first resume leaves 1 and
  // returns, and the second reaches 0 and looks at the queues.
  if (--self->fIdleScanSuspendCount != 0) return kit::NewNone();
  // Passes include_waiting as false, so items parked for data do not restart the idle run;
  // OnScanStateChanged schedules it once their data has come.
  const kit::Optional<PyObject*> ready_only{1, {Py_False}};
  const int empty = Table(self)->QueuesEmpty(self, &ready_only);
  if (empty < 0) return nullptr;
  return empty ? kit::NewNone() : Table(self)->ScheduleIdle(self);
}

using PlannerOps = kit::Operations<
    destroyable::Lookup<&gWalkPlannerType>, kit::Op<"Quitting", &VT::Quitting, Quitting>,
    kit::Op<"_destroy_impl", &VT::DestroyImpl, DestroyImpl>,
    kit::Op<"SuspendIdleScans", &VT::SuspendIdleScans, SuspendIdleScans>,
    kit::Op<"ResumeIdleScans", &VT::ResumeIdleScans, ResumeIdleScans>, kit::Op<"GetStatus", &VT::GetStatus, GetStatus>,
    kit::Op<"_CB_ActiveEditLinenoChanged", &VT::CbActiveEditLinenoChanged, CbActiveEditLinenoChanged, "ana",
            "new_lineno">,
    kit::Op<"_CB_NeedsScanAdded", &VT::CbNeedsScanAdded, CbNeedsScanAdded, "info_cache", "needs_scan_added",
            "priority">,
    kit::Op<"AddNeedsScanSetToQueues", &VT::AddNeedsScanSetToQueues, AddNeedsScanSetToQueues, "needs_scan_set">,
    kit::Op<"TryToScanDictNow", &VT::TryToScanDictNow, TryToScanDictNow, "for_loc", "for_scope", "needs_scan_set",
            "end_time">,
    kit::Op<"TryToScanNow", &VT::TryToScanNow, TryToScanNow, "loc", "scope_name", "scan_name_list", "end_time",
            "do_secondary=True">,
    kit::Op<"_TryToScanInstanceScopeNow", &VT::TryToScanInstanceScopeNow, TryToScanInstanceScopeNow, "loc",
            "scope_name", "end_time">,
    kit::Op<"BuildInstanceScopeNoScanning", &VT::BuildInstanceScopeNoScanning, BuildInstanceScopeNoScanning, "loc",
            "scope_name", "end_time">,
    kit::Op<"_QueueBasicModules", &VT::QueueBasicModules, QueueBasicModules>,
    kit::Op<"QueuesEmpty", &VT::QueuesEmpty, QueuesEmpty, "include_waiting=True">,
    kit::Op<"AddParseablesToQueue", &VT::AddParseablesToQueue, AddParseablesToQueue, "loc_seq", "priority=2">,
    kit::Op<"_CanSendToHelperProcess", &VT::CanSendToHelperProcess, CanSendToHelperProcess, "loc", "scope_name">,
    kit::Op<"AddPairsToPrimaryQueue", &VT::AddPairsToPrimaryQueue, AddPairsToPrimaryQueue, "pairs", "first=True",
            "priority=None">,
    kit::Op<"AddPairsToSecondaryQueue", &VT::AddPairsToSecondaryQueue, AddPairsToSecondaryQueue, "pairs", "first=True",
            "priority=None">,
    kit::Op<"_CB_QueueLocationsAdded", &VT::CbQueueLocationsAdded, CbQueueLocationsAdded, "queue", "added">,
    kit::Op<"_ScheduleIdle", &VT::ScheduleIdle, ScheduleIdle>, kit::Op<"_CancelIdle", &VT::CancelIdle, CancelIdle>,
    kit::Op<"LocationInPrimaryScanQueue", &VT::LocationInPrimaryScanQueue, LocationInPrimaryScanQueue, "loc">,
    kit::Op<"LocationInSecondaryScanQueue", &VT::LocationInSecondaryScanQueue, LocationInSecondaryScanQueue, "loc">,
    kit::Op<"LocationInScanQueues", &VT::LocationInScanQueues, LocationInScanQueues, "loc">,
    kit::Op<"RemoveLocationsFromQueue", &VT::RemoveLocationsFromQueue, RemoveLocationsFromQueue, "to_remove">,
    kit::Op<"FlushQueue", &VT::FlushQueue, FlushQueue>,
    kit::Op<"_CB_DoIdleAnalysis", &VT::CbDoIdleAnalysis, CbDoIdleAnalysis>,
    kit::Op<"_CWalkPlanner__GetAnalysis", &VT::GetAnalysis, GetAnalysis, "loc", "create">,
    kit::Op<"_CWalkPlanner__CheckWholeFiles", &VT::CheckWholeFiles, CheckWholeFiles, "end_time">,
    kit::Op<"_CWalkPlanner__DoScans", &VT::DoScans, DoScans, "end_time">,
    kit::Op<"_DoSingleScan", &VT::DoSingleScan, DoSingleScan, "scan_item", "end_time">,
    kit::Op<"_CWalkPlanner__GetModtimeDict", &VT::GetModtimeDict, GetModtimeDict, "loc_seq">,
    kit::Op<"_CWalkPlanner__DoPrimarySingleScopeScan", &VT::DoPrimarySingleScopeScan, DoPrimarySingleScopeScan,
            "scan_item", "end_time">,
    kit::Op<"_CWalkPlanner__DoPrimaryWholeFileScan", &VT::DoPrimaryWholeFileScan, DoPrimaryWholeFileScan, "scan_item",
            "end_time">,
    kit::Op<"_CWalkPlanner__DoSecondaryWholeFileScan", &VT::DoSecondaryWholeFileScan, DoSecondaryWholeFileScan,
            "scan_item", "end_time">,
    kit::Op<"_CWalkPlanner__DoSecondarySingleScopeScan", &VT::DoSecondarySingleScopeScan, DoSecondarySingleScopeScan,
            "loc", "scope_name", "end_time">,
    kit::Op<"_CB_UpdateStatus", &VT::CbUpdateStatus, CbUpdateStatus>,
    kit::Op<"_CWalkPlanner__EnsureStatusTimeout", &VT::EnsureStatusTimeout, EnsureStatusTimeout>,
    kit::Op<"_ScheduleWriteToDatabaseIdle", &VT::ScheduleWriteToDatabaseIdle, ScheduleWriteToDatabaseIdle>,
    kit::Op<"_CB_WriteToDatabase", &VT::CbWriteToDatabase, CbWriteToDatabase>>;
// Must change together with the list above. Methods without a table entry, such as
// ClearLastScanInfo, are not counted; MakeWalkPlanner adds them separately.
static_assert(PlannerOps::size() == 40);

// --- The handlers the constructor connects -----------------------------------------
//
// Functions holding the planner. Once it is destroyed they return at once:
// the plain connections outlive it, and a destroyed planner does no work.

bool Gone(Self* self) { return self->fDestroyed != 0; }

// The wait is a flag and not a count, so a single unsuspend clears it however many suspends came
// before.
PyObject* OnModCacheSuspend(Self* self, PyObject*) {
  if (!Gone(self)) self->fWaitingForRemote = true;
  return kit::NewNone();
}

PyObject* OnModCacheUnsuspend(Self* self, PyObject*) {
  if (!Gone(self)) self->fWaitingForRemote = false;
  return kit::NewNone();
}

PyObject* OnModified(Self* self, PyObject* ana) {
  if (Gone(self)) return kit::NewNone();
  Ref loc = kit::Attr<"fLocation">(ana);
  // ClearLastScanInfo takes an iterable of locations, hence the list of one. The list takes over
  // the reference, which is why `loc` is released into it.
  Ref locs = loc ? Ref::steal(PyList_New(1)) : Ref();
  if (!locs) return nullptr;
  PyList_SET_ITEM(locs.get(), 0, loc.release());
  return ClearLastScanInfo(self, locs.get());
}

PyObject* OnExternalMod(Self* self, PyObject* /*savable_mgr*/, PyObject* mod_dict) {
  if (Gone(self)) return kit::NewNone();
  // Listing a mapping gives its keys, here the changed locations; the values are not used. The
  // copy also keeps the loop independent of changes to the mapping.
  Ref keys = Ref::steal(PySequence_List(mod_dict));
  if (!keys) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    if (!DiscardKey(self->fLastScanCompleted, PyList_GET_ITEM(keys.get(), i))) return nullptr;
  }
  return kit::NewNone();
}

// Forgets just the last-completed entry of the changed text's location, where OnModified goes
// through ClearLastScanInfo instead.
PyObject* OnBufferChange(Self* self, PyObject* text_cache, PyObject* /*args*/) {
  if (Gone(self)) return kit::NewNone();
  Ref loc = kit::Attr<"fLocation">(text_cache);
  return loc && DiscardKey(self->fLastScanCompleted, loc.get()) ? kit::NewNone() : nullptr;
}

PyObject* OnServerChanged(Self* self, PyObject*) {
  // The set is emptied in place, so other holders of the same object see the change. The type test
  // comes first because PySet_Clear raises an error for anything but a set.
  if (!Gone(self) && PySet_Check(self->fRemoteLocationsReady) && PySet_Clear(self->fRemoteLocationsReady) < 0)
    return nullptr;
  return kit::NewNone();
}

// An empty search path stops the idle run, since there is nothing to resolve imports against; with
// a path, scanning is scheduled again if the queue holds anything.
PyObject* OnImportResolutionChanged(Self* self, PyObject*) {
  if (Gone(self)) return kit::NewNone();
  Ref path = SearchPath(self);
  const int has_path = path ? PyObject_IsTrue(path.get()) : -1;
  if (has_path < 0) return nullptr;
  if (!has_path) {
    // With no idle run scheduled there is nothing to stop, and no "end" signal is sent.
    if (self->fIdleProcId == Py_None) return kit::NewNone();
    Ref args = Ref::steal(PyTuple_Pack(1, self->fIdleProcId));
    if (!args || !CallPanelkit(kit::Interned<"idle_remove">(), args.get())) return nullptr;
    // Reset before the signal goes out, so a listener sees no idle run pending and the removed id
    // is not handed to idle_remove a second time.
    kit::Assign(self->fIdleProcId, kit::NewNone());
    return EmitSignal(self, kit::Interned<"end">()) ? kit::NewNone() : nullptr;
  }
  // Asks the scan queue itself with its default options, whereas ResumeIdleScans goes through
  // QueuesEmpty and leaves out the waiting items.
  const int empty = Checked<Empty>(ScanQueueOf(self), nullptr);
  if (empty < 0) return nullptr;
  return empty ? kit::NewNone() : Table(self)->ScheduleIdle(self);
}

template <kit::FixedString Name, auto Impl, kit::FixedString... Params>
PyObject* NewHandler(Self* self) {
  // Each instantiation gets its own static definition, which has to outlive the function objects
  // that point to it. The planner is bound as the function's self, so a handler keeps the planner
  // alive as long as it lives.
  static PyMethodDef def = kit::Def<Name, Impl, Params...>::Method();
  return PyCFunction_NewEx(&def, AsObject(self), nullptr);
}

Ref NoArg(PyObject* handler) {
  // A null handler is passed through as a null result, so the calls in ConnectAll can nest
  // creation and wrapping in one expression with the exception still pending.
  Ref args = handler ? Ref::steal(PyTuple_Pack(1, handler)) : Ref();
  return args ? CallPanelkit(kit::Interned<"NoArgCallback">(), args.get()) : Ref();
}

// emitter.<how>(signal, handler[, planner]) for the three kinds of connection.
bool Connect(PyObject* emitter, PyObject* signal, PyObject* handler) {
  // Nothing here ties the connection to the planner's life, so a handler connected this way can be
  // called after the planner is destroyed and has to test Gone itself.
  return handler && kit::CallMethod<"connect">(emitter, signal, handler);
}
bool ConnectTied(Self* self, PyObject* emitter, PyObject* signal, PyObject* handler) {
  // Passes the planner as a further argument, the object whose life bounds the connection.
  return handler && kit::CallMethod<"connect_while_alive">(emitter, signal, handler, AsObject(self));
}
bool ConnectClassWide(Self* self, PyObject* cls, PyObject* signal, PyObject* handler) {
  // Connects on the class rather than on one object, so the handler hears the signal from its
  // instances. Testing both `cls` and `handler` for null lets callers pass the results of failed
  // lookups straight in.
  return cls && handler && kit::CallMethod<"class_connect_while_alive">(cls, signal, handler, AsObject(self));
}

// The class `name` of the module attribute `module`.
Ref ClassOf(const char* module, const char* name) {
  // The module is borrowed from the module dict and must not be released here, unlike the new
  // reference PyImport_ImportModule returns in ClassOfImported.
  PyObject* mod = ModuleGlobal(module);
  return mod ? Ref::steal(PyObject_GetAttrString(mod, name)) : Ref();
}

Ref ClassOfImported(const char* module, const char* name) {
  Ref mod = Ref::steal(PyImport_ImportModule(module));
  return mod ? Ref::steal(PyObject_GetAttrString(mod.get(), name)) : Ref();
}

// Makes the connections one after another and stops at the first failure; those already made are
// not undone here. Init calls it once the fields the handlers above touch have been set.
bool ConnectAll(Self* self) {
  PyObject* me = AsObject(self);
  Ref factory = kit::Attr<"fAnalysisFactory">(self->fAnaMgr);
  Ref mod_cache = factory ? kit::Attr<"_fModFileCache">(factory.get()) : Ref();
  // The temporary Refs live until the whole condition has been evaluated, so the raw pointers
  // taken from them stay valid through each connect call.
  if (!mod_cache ||
      !ConnectTied(
          self, mod_cache.get(), kit::Interned<"suspend">(),
          NoArg(Ref::steal(NewHandler<"on_mod_cache_suspend", OnModCacheSuspend, "*args">(self)).get()).get()) ||
      !ConnectTied(
          self, mod_cache.get(), kit::Interned<"unsuspend">(),
          NoArg(Ref::steal(NewHandler<"on_mod_cache_unsuspend", OnModCacheUnsuspend, "*args">(self)).get()).get()))
    return false;
  // Not tested here, since ConnectClassWide fails on a null class with the lookup's exception
  // pending. The same reference serves the active-edit signal further down.
  Ref analysis_cls = ClassOf("analysis", "CDuDeruroAnalysis");
  if (!ConnectClassWide(self, analysis_cls.get(), kit::Interned<"modified">(),
                        Ref::steal(NewHandler<"on_modified", OnModified, "ana">(self)).get()))
    return false;
  Ref savable_mgr = kit::Attr<"fSavableMgr">(self->fSingletons);
  if (!savable_mgr ||
      !Connect(savable_mgr.get(), kit::Interned<"external-files-changed">(),
               Ref::steal(NewHandler<"on_external_mod", OnExternalMod, "savable_mgr", "mod_dict">(self)).get()))
    return false;
  if (!ConnectClassWide(self, ClassOf("textvault", "CTextVault").get(), kit::Interned<"text-modified">(),
                        Ref::steal(NewHandler<"on_buffer_change", OnBufferChange, "text_cache", "*args">(self)).get()))
    return false;
  // Looked up as an attribute of the planner, so a subclass's override is what gets connected,
  // unlike the handlers made from fixed functions.
  if (!ConnectClassWide(self, analysis_cls.get(), kit::Interned<"active-edit-lineno-changed">(),
                        kit::Attr<"_CB_ActiveEditLinenoChanged">(me).get()))
    return false;
  PyObject* config = ModuleGlobal("config");
  Ref remote = config ? kit::Attr<"kAvailRemoteSupport">(config) : Ref();
  const int with_remote = remote ? PyObject_IsTrue(remote.get()) : -1;
  if (with_remote < 0) return false;
  // The remote modules are imported only inside this branch, so a setup without remote support
  // does not need them. One handler serves both managers, each through its own NoArg wrapper.
  if (with_remote) {
    Ref handler = Ref::steal(NewHandler<"on_server_changed", OnServerChanged, "*args">(self));
    if (!ConnectClassWide(self, ClassOfImported("trelbase.farlink", "CRemoteServerManager").get(),
                          kit::Interned<"server-stopped">(), NoArg(handler.get()).get()) ||
        !ConnectClassWide(self, ClassOfImported("trelbase.containers", "CContainerInspectorManager").get(),
                          kit::Interned<"server-stopped">(), NoArg(handler.get()).get()))
      return false;
  }
  if (!Connect(self->fInfoCache, kit::Interned<"needs-scan-added">(), kit::Attr<"_CB_NeedsScanAdded">(me).get()))
    return false;
  Ref on_import = Ref::steal(NewHandler<"on_import_resolution_changed", OnImportResolutionChanged, "*args">(self));
  // `factory` cannot be null at this point, because the mod cache tested at the top was read from
  // it.
  return factory && Connect(factory.get(), kit::Interned<"import-resolution-changed">(), NoArg(on_import.get()).get());
}

// --- Construction ------------------------------------------------------------------

bool Store(PyObject*& field, PyObject* value) {
  // A null value leaves the field as it was and the exception pending, so Init can join its stores
  // with || and stop at the first failure. Otherwise the field takes over the reference.
  if (!value) return false;
  kit::Assign(field, value);
  return true;
}

// collections.defaultdict(factory).
PyObject* NewDefaultDict(PyTypeObject* factory) {
  PyObject* collections = ModuleGlobal("collections");
  Ref cls = collections ? kit::Attr<"defaultdict">(collections) : Ref();
  return cls ? PyObject_CallOneArg(cls.get(), reinterpret_cast<PyObject*>(factory)) : nullptr;
}

PyObject* SingletonAttr(PyObject* name) {
  Ref registry = Ref::steal(Singletons());
  // The registry is let go on return; the attribute handed back is a new reference that the caller
  // owns.
  return registry ? PyObject_GetAttr(registry.get(), name) : nullptr;
}

// Sets up the base, the managers, the scan queue and the bookkeeping fields, then connects the
// handlers. On failure it returns -1 with an exception and leaves the fields set so far to the
// object's own teardown.
int Init(Self* self, PyObject* ana_mgr, int idle_priority) {
  // Built once and shared by each planner. The double brackets make an argument tuple whose single
  // item is the tuple of four signal names, which is what the base initialiser receives.
  static PyObject* const signals =
      Py_BuildValue("((ssss))", "scheduled", "end", "scan-status-update", "modtimes-updated");
  if (!signals || gDestroyable.destroyable.type->tp_init(AsObject(self), signals, nullptr) < 0) return -1;
  kit::Assign(self->fAnaMgr, Py_NewRef(ana_mgr));
  Ref info_cache = kit::Attr<"fInfoCache">(ana_mgr);
  if (!info_cache || !kit::ConvertType(info_cache.get(), gNestfacts.infoCache.type)) return -1;
  kit::Assign(self->fInfoCache, info_cache.release());
  if (!Store(self->fDeducer, kit::Attr<"fDeducer">(ana_mgr).release()) ||
      !Store(self->fPrefMgr, SingletonAttr(kit::Interned<"fPrefMgr">())) ||
      !Store(self->fCacheMgr, SingletonAttr(kit::Interned<"fCacheMgr">())) || !Store(self->fSingletons, Singletons()))
    return -1;
  self->fIdleScanSuspendCount = 0;
  Ref data_cache = kit::Attr<"fLocationDataCache">(ana_mgr);
  // The queue has to be stored before the connection is made, because ConnectTied reads it from
  // the field; || keeps that order and stops if the queue could not be made.
  if (!data_cache ||
      !Store(self->fScanQueue, PyObject_CallOneArg(reinterpret_cast<PyObject*>(gScanQueueType), data_cache.get())) ||
      !ConnectTied(self, self->fScanQueue, kit::Interned<"locations-added">(),
                   kit::Attr<"_CB_QueueLocationsAdded">(AsObject(self)).get()))
    return -1;
  kit::Assign(self->fActiveLoc, kit::NewNone());
  // Most of these are plain dicts, but fIncompleteScansByLoc makes an empty set for a location it
  // has not seen, and IncompleteSetFor depends on that.
  if (!Store(self->fActivePrimaryWholeFileScanners, PyDict_New()) ||
      !Store(self->fActivePrimarySingleNestWalkers, PyDict_New()) ||
      !Store(self->fActiveSecondaryWholeFileScanners, PyDict_New()) ||
      !Store(self->fActiveSecondarySingleNestWalkers, PyDict_New()) ||
      !Store(self->fIncompleteScansByLoc, NewDefaultDict(&PySet_Type)) ||
      !Store(self->fCompletedScanCount, PyDict_New()))
    return -1;
  // None stands for no idle run scheduled, the state OnImportResolutionChanged tests for.
  kit::Assign(self->fIdleProcId, kit::NewNone());
  if (!Store(self->fMTimeAtLastWholeFileCheck, PyDict_New())) return -1;
  self->fIdlePriority = idle_priority;
  if (!Store(self->fCompletedLocs, PySet_New(nullptr))) return -1;
  kit::Assign(self->fStatusTimeout, kit::NewNone());
  if (!Store(self->fLastScanCompleted, PyDict_New())) return -1;
  self->fQuitting = false;
  self->fAllBasicModuleQueued = false;
  self->fAnalyzeFoundImports = true;
  if (!Store(self->fRemoteLocationsReady, PySet_New(nullptr)) ||
      !Store(self->fActiveScanNowTriples, PySet_New(nullptr)) ||
      !Store(self->fPendingScanNowTriples, PySet_New(nullptr)))
    return -1;
  kit::Assign(self->fActiveScanItem, kit::NewNone());
  // A defaultdict of int starts each triple's count at 0, so it can be raised without first
  // testing for the key.
  if (!Store(self->fScanTripleCompletedCount, NewDefaultDict(&PyLong_Type)) ||
      !Store(self->fLog,
             PyObject_CallFunction(reinterpret_cast<PyObject*>(gQuickpath.logger.type), "s", "IdleAnalysis")))
    return -1;
  self->fActiveIdleStart = -1.0;
  self->fLastLogQueue = -1.0;
  self->fWaitingForRemote = false;
  kit::Assign(self->fIdleToWriteToDatabase, kit::NewNone());
  // Has to come after the scan queue, fLastScanCompleted and fRemoteLocationsReady are in place,
  // since a signal may reach a handler as soon as it is connected.
  if (!ConnectAll(self)) return -1;
  if (!Store(self->fLocsQueuedInHelper, PySet_New(nullptr))) return -1;
  kit::Assign(self->fHelperCallbackObjConnected, kit::NewNone());
  return 0;
}

// --- Python-visible attributes ---------------------------------------------------

PyObject* GetAnalyzeFoundImports(PyObject* obj, void*) {
  return PyBool_FromLong(reinterpret_cast<Self*>(obj)->fAnalyzeFoundImports);
}

int SetAnalyzeFoundImports(PyObject* obj, PyObject* value, void*) {
  // Python reports `del planner._fAnalyzeFoundImports` as a null value, which must be refused
  // before it reaches PyObject_IsTrue.
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "can't delete numeric/char attribute");
    return -1;
  }
  // Any object is accepted by its truth value: 0, None or an empty list switch the flag off. If
  // the test itself fails, the old value is kept.
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) return -1;
  reinterpret_cast<Self*>(obj)->fAnalyzeFoundImports = truth != 0;
  return 0;
}

// This attribute can be written from Python, while the other fields are exposed read-only. It goes
// through these functions so that any truth value can be assigned; its entry in the field list is
// marked hidden.
PyGetSetDef kGetSets[] = {
    {"_fAnalyzeFoundImports", GetAnalyzeFoundImports, SetAnalyzeFoundImports,
     "Whether the modules imported by finished scans are queued.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Fields that hold Python objects are marked visited as well as read-only. `Value` leaves that
// mark out, as numbers and flags hold no references.
constexpr unsigned kObjectField = kit::kReadOnly | kit::kVisited;

template <kit::FixedString Name, auto Member>
using Obj = kit::Field<Name, Member, kObjectField>;
template <kit::FixedString Name, auto Member>
using Value = kit::Field<Name, Member, kit::kReadOnly>;

using PlannerFields = kit::Fields<
    Self, Obj<"fAnaMgr", &Self::fAnaMgr>, Obj<"_fInfoCache", &Self::fInfoCache>, Obj<"_fDeducer", &Self::fDeducer>,
    Obj<"fPrefMgr", &Self::fPrefMgr>, Obj<"fCacheMgr", &Self::fCacheMgr>, Obj<"fSingletons", &Self::fSingletons>,
    Obj<"_fScanQueue", &Self::fScanQueue>, Obj<"_CWalkPlanner__fActiveLoc", &Self::fActiveLoc>,
    Obj<"_CWalkPlanner__fActivePrimaryWholeFileScanners", &Self::fActivePrimaryWholeFileScanners>,
    Obj<"_CWalkPlanner__fActivePrimarySingleNestWalkers", &Self::fActivePrimarySingleNestWalkers>,
    Obj<"_CWalkPlanner__fActiveSecondaryWholeFileScanners", &Self::fActiveSecondaryWholeFileScanners>,
    Obj<"_CWalkPlanner__fActiveSecondarySingleNestWalkers", &Self::fActiveSecondarySingleNestWalkers>,
    Obj<"_fIncompleteScansByLoc", &Self::fIncompleteScansByLoc>,
    Obj<"_fCompletedScanCount", &Self::fCompletedScanCount>, Obj<"_fIdleProcId", &Self::fIdleProcId>,
    Obj<"_fMTimeAtLastWholeFileCheck", &Self::fMTimeAtLastWholeFileCheck>, Value<"fIdlePriority", &Self::fIdlePriority>,
    Obj<"_CWalkPlanner__fCompletedLocs", &Self::fCompletedLocs>,
    Obj<"_CWalkPlanner__fStatusTimeout", &Self::fStatusTimeout>, Obj<"_fLastScanCompleted", &Self::fLastScanCompleted>,
    Value<"_CWalkPlanner__fQuitting", &Self::fQuitting>, Value<"_fAllBasicModuleQueued", &Self::fAllBasicModuleQueued>,
    kit::Field<"_fAnalyzeFoundImports", &Self::fAnalyzeFoundImports, kit::kHidden>,
    Obj<"_fRemoteLocationsReady", &Self::fRemoteLocationsReady>,
    Obj<"_fActiveScanNowTriples", &Self::fActiveScanNowTriples>,
    Obj<"_fPendingScanNowTriples", &Self::fPendingScanNowTriples>, Obj<"fActiveScanItem", &Self::fActiveScanItem>,
    Obj<"_fScanTripleCompletedCount", &Self::fScanTripleCompletedCount>, Obj<"fLog", &Self::fLog>,
    Value<"_fActiveIdleStart", &Self::fActiveIdleStart>, Value<"_fLastLogQueue", &Self::fLastLogQueue>,
    Value<"fWaitingForRemote", &Self::fWaitingForRemote>, Obj<"_fLocsQueuedInHelper", &Self::fLocsQueuedInHelper>,
    Obj<"_fIdleToWriteToDatabase", &Self::fIdleToWriteToDatabase>,
    Obj<"_fHelperCallbackObjConnected", &Self::fHelperCallbackObjConnected>,
    Value<"_fIdleScanSuspendCount", &Self::fIdleScanSuspendCount>>;
// A field added to or dropped from the list must be matched here, or the build stops.
static_assert(PlannerFields::kCount == 36);

using PlannerClass = kit::Class<Self, PlannerFields>;

}  // namespace

PyObject* Singletons() {
  PyObject* singleton = ModuleGlobal("singleton");
  // Returns a new reference, or null with an exception, so callers wrap it with Ref::steal or hand
  // it to Store.
  return singleton ? kit::CallMethod<"GetSingletons">(singleton).release() : nullptr;
}

PyObject* ModuleGlobal(const char* name) {
  // The result is borrowed from the module dict and must not be released by the caller. The dict
  // is read at each call, so a global replaced later is picked up; a missing "config" raises
  // NameError with "name 'config' is not defined".
  PyObject* value = gGlobals.moduleDict ? PyDict_GetItemString(gGlobals.moduleDict, name) : nullptr;
  if (!value) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
  return value;
}

kit::Ref CallPanelkit(PyObject* name, PyObject* args, PyObject* kwargs) {
  PyObject* panelkit = ModuleGlobal("panelkit");
  Ref fn = panelkit ? Ref::steal(PyObject_GetAttr(panelkit, name)) : Ref();
  // `args` must be a tuple even for a single argument, which is why callers pack one first;
  // `kwargs` may be null.
  return fn ? Ref::steal(PyObject_Call(fn.get(), args, kwargs)) : Ref();
}

bool EmitSignal(Planner* p, PyObject* signal, PyObject* args) {
  Ref emit = kit::Attr<"emit">(AsObject(p));
  if (!emit) return false;
  // The signal goes in front of the arguments: (a, b) becomes (signal, a, b), and null becomes
  // (signal,).
  const Py_ssize_t n = args ? PyTuple_GET_SIZE(args) : 0;
  Ref all = Ref::steal(PyTuple_New(n + 1));
  if (!all) return false;
  // The tuple takes over each reference put into it, so borrowed items need one of their own
  // first.
  PyTuple_SET_ITEM(all.get(), 0, Py_NewRef(signal));
  for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(all.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
  return static_cast<bool>(Ref::steal(PyObject_Call(emit.get(), all.get(), nullptr)));
}

bool DiscardKey(PyObject* dict, PyObject* key) {
  if (!kit::ExpectType(dict, &PyDict_Type, false, kit::Match::Subclass)) return false;
  // Testing first makes an absent key a success, where PyDict_DelItem alone would raise KeyError.
  // A failed test gives -1 and returns false with its exception pending.
  const int present = PyDict_Contains(dict, key);
  return present == 0 || (present > 0 && PyDict_DelItem(dict, key) == 0);
}

bool MakeWalkPlanner(PyObject* m) {
  // The base table is copied in before the planner's operations are filled in. The other way
  // round, the base entries would overwrite overrides such as _destroy_impl.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  PlannerOps::Fill(gVTable);
  if (!PlannerClass::Make(
          m, {.name = "duderuro.walkplanner.CWalkPlanner",
              .flags = Py_TPFLAGS_BASETYPE,
              .methods = PlannerOps::Methods(
                  {kit::Def<"ClearLastScanInfo", ClearLastScanInfo, "loc_iterable">::Method(),
                   kit::Def<"_UpdateForHelperProcess", UpdateForHelperProcess>::Method(),
                   kit::Def<"_WaitForScannerToBeReady", WaitForScannerToBeReady, "scanner", "scan_item">::Method(),
                   kit::Def<"_CWalkPlanner__GetModtimes", GetModtimes, "loc_seq", "completion_cb", "force">::Method(),
                   kit::Def<"_CWalkPlanner__AddImportEquivsToQueue", AddImportEquivsToQueue, "imported_equivs",
                            "dirloc", "priority">::Method()}),
              .getsets = kGetSets,
              .init = kit::Def<"__init__", Init, "ana_mgr", "idle_priority">::Init(),
              .vtable = &gVTable,
              .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // Published only after the class has been made, so a failure above leaves the global null.
  gWalkPlannerType = PlannerClass::type;
  return true;
}

}  // namespace walkplanner
