// _CScanQueue: every pending scan of one scan scheduler. Construction, the
// field table and the 37 operations of its table; the operations live in the
// facets beside this file.
#include "duderuro/walkplanner/internal.h"
#include "trelbase/destroyable/overrides.h"

namespace walkplanner {

// Builds the Python type of the scan queue and brings each new instance to a usable state.
// MakeScanQueue fills one operation table for the whole class and registers the type;
// gScanQueueType is set only after that succeeds, so it stays null on failure. Init runs for each
// object: first the base initialiser, then the containers, then the signal connections through
// which the location data cache and the singletons object call back into the queue. Made tells
// whether those containers are in place and is the test to pass before they are used as dicts,
// lists or sets.
PyTypeObject* gScanQueueType = nullptr;

namespace {

using VT = ScanQueueVTable;

// Has static storage because the type is given its address, not a copy. Its entries are empty
// until MakeScanQueue has run.
ScanQueueVTable gVTable{};

// Flags for the fields that hold a Python object: no assignment from Python, and visited. The bool
// fAnyAsyncInspectLocation takes kReadOnly alone because it holds no reference.
constexpr unsigned kObjectField = kit::kReadOnly | kit::kVisited;

using DestroyImplOp = kit::Op<"_destroy_impl", &VT::DestroyImpl, DestroyImpl>;
using UpdateForVisibleDocumentsOp = kit::Op<"UpdateForVisibleDocuments", &VT::UpdateForVisibleDocuments,
                                            Checked<UpdateForVisibleDocuments>, "active_loc", "visible_locs">;
using MoveScansBetweenQueuesOp = kit::TypedParam<
    kit::TypedParam<kit::Op<"_MoveScansBetweenQueues", &VT::MoveScansBetweenQueues, Checked<MoveScansBetweenQueues>,
                            "loc", "names_to_move", "from_queue", "to_queue">,
                    2, &gSingleScanQueueType, true>,
    3, &gSingleScanQueueType, true>;
using CbActiveDocChangedOp = kit::Op<"_CB_ActiveDocChanged", &VT::CbActiveDocChanged, Checked<CbActiveDocChanged>>;
using CbSingletonChangedOp = kit::Op<"_CB_SingletonChanged", &VT::CbSingletonChanged, Checked<CbSingletonChanged>>;
using EmptyOp = kit::Op<"Empty", &VT::Empty, Checked<Empty>, "include_waiting=True">;
using LocationInQueueOp =
    kit::Op<"LocationInQueue", &VT::LocationInQueue, Checked<LocationInQueue>, "loc", "scan_name=None">;
using GetPendingDictForLocOp =
    kit::Op<"GetPendingDictForLoc", &VT::GetPendingDictForLoc, Checked<GetPendingDictForLoc>, "loc">;
using MoveScansForLocToWaitingForInspectOp =
    kit::Op<"_MoveScansForLocToWaitingForInspect", &VT::MoveScansForLocToWaitingForInspect,
            Checked<MoveScansForLocToWaitingForInspect>, "loc", "check_whole_file_priority=None">;
using GetFileCountOp = kit::Op<"GetFileCount", &VT::GetFileCount, Checked<GetFileCount>, "scan_name", "priority">;
using GetWaitingCountOp = kit::Op<"GetWaitingCount", &VT::GetWaitingCount, Checked<GetWaitingCount>>;
using AddScanToPerLocationMapOp =
    kit::Op<"_AddScanToPerLocationMap", &VT::AddScanToPerLocationMap, Checked<AddScanToPerLocationMap>, "loc",
            "scope_name", "scan_name", "priority">;
using RemoveScanFromPerLocationMapOp =
    kit::Op<"_RemoveScanFromPerLocationMap", &VT::RemoveScanFromPerLocationMap, Checked<RemoveScanFromPerLocationMap>,
            "loc", "scope_name", "scan_name", "priority">;
using FindScanPriorityOp =
    kit::Op<"_FindScanPriority", &VT::FindScanPriority, Checked<FindScanPriority>, "loc", "scope_name", "scan_name">;
using SetScansToOrderOp = kit::Op<"SetScansToOrder", &VT::SetScansToOrder, Checked<SetScansToOrder>, "scans_to_order">;
using GetSingleQueueOp =
    kit::Op<"_GetSingleQueue", &VT::GetSingleQueue, Checked<GetSingleQueue>, "scan_name", "priority">;
using AddScanPairsOp = kit::Op<"AddScanPairs", &VT::AddScanPairs, Checked<AddScanPairs>, "pair_seq", "scan_name",
                               "priority=None", "add_to_check=False">;
using PopWholeFilesToCheckOp =
    kit::Op<"PopWholeFilesToCheck", &VT::PopWholeFilesToCheck, Checked<PopWholeFilesToCheck>, "max_files=25">;
using AddItemsWaitingForInspectOp = kit::Op<"_AddItemsWaitingForInspect", &VT::AddItemsWaitingForInspect,
                                            Checked<AddItemsWaitingForInspect>, "loc", "item_seq">;
using SetWholeFileCheckWaitingForInspectOp =
    kit::Op<"_SetWholeFileCheckWaitingForInspect", &VT::SetWholeFileCheckWaitingForInspect,
            Checked<SetWholeFileCheckWaitingForInspect>, "loc", "check_whole_file_priority">;
using AddReadyScanPairsOp = kit::Op<"_AddReadyScanPairs", &VT::AddReadyScanPairs, Checked<AddReadyScanPairs>,
                                    "ready_pair_list", "scan_name", "priority", "add_to_check">;
using FirstOrNoneOp = kit::Op<"_FirstOrNone", &VT::FirstOrNone, Checked<FirstOrNone>>;
using FirstOp = kit::Op<"First", &VT::First, Checked<First>>;
using GetScanCountOp = kit::Op<"GetScanCount", &VT::GetScanCount, Checked<GetScanCount>, "scan_item">;
using ScanCompletedOp = kit::Op<"ScanCompleted", &VT::ScanCompleted, Checked<ScanCompleted>, "scan_item">;
using RemoveScanTripleOp = kit::Op<"RemoveScanTriple", &VT::RemoveScanTriple, Checked<RemoveScanTriple>, "scan_triple",
                                   "priority=None", "remove_waiting=True">;
using RemoveAllForLocationsOp =
    kit::Op<"RemoveAllForLocations", &VT::RemoveAllForLocations, Checked<RemoveAllForLocations>, "loc_seq",
            "scan_name_set=None", "remove_waiting=True">;
using ClearOp = kit::Op<"Clear", &VT::Clear, Checked<Clear>>;
using CbTreeBranchesNowReadyOp = kit::Op<"_CB_TreeBranchesNowReady", &VT::CbTreeBranchesNowReady,
                                         Checked<CbTreeBranchesNowReady>, "data", "ready_set">;
using CbInspectFailedOp =
    kit::Op<"_CB_InspectFailed", &VT::CbInspectFailed, Checked<CbInspectFailed>, "loc_data_cache", "loc_set">;
using CbLocReadyClearedOp =
    kit::Op<"_CB_LocReadyCleared", &VT::CbLocReadyCleared, Checked<CbLocReadyCleared>, "loc_data_cache">;
using StartWaitingForDataOp =
    kit::Op<"StartWaitingForData", &VT::StartWaitingForData, Checked<StartWaitingForData>, "scan_item">;
using FinishedWaitingForDataOp =
    kit::Op<"FinishedWaitingForData", &VT::FinishedWaitingForData, Checked<FinishedWaitingForData>, "scan_item">;
using UpdatePendingSetsOp =
    kit::Op<"_UpdatePendingSets", &VT::UpdatePendingSets, Checked<UpdatePendingSets>, "added_set", "removed_set">;
using SignalEmitIdleOp = kit::Op<"_SignalEmitIdle", &VT::SignalEmitIdle, Checked<SignalEmitIdle>>;
using IsTreeBranchReadyOp =
    kit::Op<"IsTreeBranchReady", &VT::IsTreeBranchReady, Checked<IsTreeBranchReady>, "leaf_loc">;
using GetAllLocationsOp = kit::Op<"GetAllLocations", &VT::GetAllLocations, Checked<GetAllLocations>>;

using QueueOps =
    kit::Operations<destroyable::Lookup<&gScanQueueType>, DestroyImplOp, UpdateForVisibleDocumentsOp,
                    MoveScansBetweenQueuesOp, CbActiveDocChangedOp, CbSingletonChangedOp, EmptyOp, LocationInQueueOp,
                    GetPendingDictForLocOp, MoveScansForLocToWaitingForInspectOp, GetFileCountOp, GetWaitingCountOp,
                    AddScanToPerLocationMapOp, RemoveScanFromPerLocationMapOp, FindScanPriorityOp, SetScansToOrderOp,
                    GetSingleQueueOp, AddScanPairsOp, PopWholeFilesToCheckOp, AddItemsWaitingForInspectOp,
                    SetWholeFileCheckWaitingForInspectOp, AddReadyScanPairsOp, FirstOrNoneOp, FirstOp, GetScanCountOp,
                    ScanCompletedOp, RemoveScanTripleOp, RemoveAllForLocationsOp, ClearOp, CbTreeBranchesNowReadyOp,
                    CbInspectFailedOp, CbLocReadyClearedOp, StartWaitingForDataOp, FinishedWaitingForDataOp,
                    UpdatePendingSetsOp, SignalEmitIdleOp, IsTreeBranchReadyOp, GetAllLocationsOp>;
// Counts the operations in the list; the Lookup argument in front of them is not one of them. A
// new operation needs a slot in ScanQueueVTable, an Op alias and an entry in QueueOps, and this
// number then goes up by one. The assertion does not compare the list with the slots of the table,
// so a slot without an Op would pass unnoticed.
static_assert(QueueOps::size() == 37);

// Puts a newly created object into a field and hands its reference over to the field. The null
// test lets a creating call stand directly in the argument: when PyDict_New fails, its exception
// is already set and the field is left as it was. Shared objects such as Py_None have to go
// through Py_NewRef first, since the field keeps the reference it is given.
bool Store(PyObject*& field, PyObject* value) {
  if (!value) return false;
  kit::Assign(field, value);
  return true;
}

// Connects handler name of the queue to signal of source, tied to the queue.
bool ConnectWhileAlive(Queue* q, PyObject* source, const char* signal, PyObject* handler) {
  // The queue itself is passed as the last argument of connect_while_alive, the object whose life
  // bounds the connection.
  auto* self = reinterpret_cast<PyObject*>(q);
  // When the string can't be made, the && below skips the call and the exception from
  // PyUnicode_FromString stands.
  Ref name = Ref::steal(PyUnicode_FromString(signal));
  return name && kit::CallMethod<"connect_while_alive">(source, name.get(), handler, self);
}

// Finds the handler by attribute lookup on the instance, so the connected callable is bound to
// this queue, and a method overridden in a Python subclass is the one that gets connected.
bool ConnectOwn(Queue* q, PyObject* source, const char* signal, const char* method) {
  Ref handler = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(q), method));
  return handler && ConnectWhileAlive(q, source, signal, handler.get());
}

// Returns 0 on success and -1 with an exception set, as tp_init requires. The steps depend on
// their order: the base must know the signals first, and fWholeFilesToCheck is stored last.
int Init(Queue* q, PyObject* location_data_cache) {
  // Built on the first call and kept for later ones. The format gives a tuple of one argument,
  // itself a pair: (("locations-added", "locations-removed"),), so the base initialiser receives
  // both names as a single positional argument.
  static PyObject* const signals = Py_BuildValue("((ss))", "locations-added", "locations-removed");
  if (!signals) return -1;
  auto* self = reinterpret_cast<PyObject*>(q);
  // The base's tp_init is called directly with the queue's signal names, because
  // location_data_cache is an argument of this class alone.
  if (gDestroyable.destroyable.type->tp_init(self, signals, nullptr) < 0) return -1;
  // While this is false, IsTreeBranchReady answers 1 for every location without asking the cache.
  q->fAnyAsyncInspectLocation = false;
  // The || chain stops at the first Store that fails, so the exception of that failure is the one
  // reported and no later object is created.
  if (!Store(q->fScansToOrder, PyDict_New()) || !Store(q->fOrderedQueues, PyList_New(0)) ||
      !Store(q->fPerLocationInfo, PyDict_New()) || !Store(q->fPerScanNameCounts, PyDict_New()) ||
      !Store(q->fCompletedCount, PyDict_New()) || !Store(q->fPendingLocationsAdded, PySet_New(nullptr)) ||
      !Store(q->fPendingLocationsRemoved, PySet_New(nullptr)) || !Store(q->fSignalEmitIdle, Py_NewRef(Py_None)) ||
      !Store(q->fLocationDataCache, Py_NewRef(location_data_cache)))
    return -1;
  // The three handlers are table operations looked up by their Python names, so these strings must
  // match the names given in the Op aliases. Any failed connection ends Init before the remaining
  // containers exist.
  if (!ConnectOwn(q, location_data_cache, "now-tree-branch-ready", "_CB_TreeBranchesNowReady") ||
      !ConnectOwn(q, location_data_cache, "inspect-failed", "_CB_InspectFailed") ||
      !ConnectOwn(q, location_data_cache, "cleared", "_CB_LocReadyCleared"))
    return -1;
  // fVisibleDocLocs, fWaitingForInspectByLoc and fScanItemsWaitingForData are among the containers
  // that Made tests, so on a first initialisation an error before this point leaves Made false.
  if (!Store(q->fActiveDocLoc, Py_NewRef(Py_None)) || !Store(q->fVisibleDocLocs, PySet_New(nullptr)) ||
      !Store(q->fWaitingForInspectByLoc, PyDict_New()) || !Store(q->fScanItemsWaitingForData, PySet_New(nullptr)) ||
      !Store(q->fGuiMgr, Py_NewRef(Py_None)))
    return -1;
  // Each step runs only if the one before gave an object, and otherwise passes an empty Ref on. A
  // failure anywhere in the chain therefore shows up as an empty wrapper.
  Ref singletons = kit::CallMethod<"GetSingletons">(gGlobals.singleton);
  Ref handler = singletons ? kit::Attr<"_CB_SingletonChanged">(self) : Ref();
  // CbSingletonChanged takes nothing but the queue, so its handler goes through NoArgCallback and
  // is not connected directly as the cache handlers are.
  Ref wrapper = handler ? kit::CallMethod<"NoArgCallback">(gGlobals.panelkit, handler.get()) : Ref();
  // A non-empty wrapper implies a non-empty singletons, so testing the wrapper alone is enough
  // before singletons.get() is used.
  if (!wrapper || !ConnectWhileAlive(q, singletons.get(), "changed", wrapper.get())) return -1;
  // As the last field stored, this dict marks the end of Init: on a first initialisation it exists
  // only if every connection above succeeded.
  return Store(q->fWholeFilesToCheck, PyDict_New()) ? 0 : -1;
}

// Has no slot in the table and is not one of the 37 operations; MakeScanQueue adds it as an extra
// method. For that reason it makes the Made test itself before it passes both optional arguments
// on unchanged.
PyObject* PrintScanQueuesMethod(Queue* q, kit::Opt<PyObject*> write, kit::Opt<PyObject*> limit) {
  return Made(q) ? PrintScanQueues(q, write, limit) : nullptr;
}

using QueueFields =
    kit::Fields<Queue, kit::Field<"fAnyAsyncInspectLocation", &Queue::fAnyAsyncInspectLocation, kit::kReadOnly>,
                kit::Field<"_fScansToOrder", &Queue::fScansToOrder, kObjectField>,
                kit::Field<"_fOrderedQueues", &Queue::fOrderedQueues, kObjectField>,
                kit::Field<"_fPerLocationInfo", &Queue::fPerLocationInfo, kObjectField>,
                kit::Field<"_fPerScanNameCounts", &Queue::fPerScanNameCounts, kObjectField>,
                kit::Field<"_fCompletedCount", &Queue::fCompletedCount, kObjectField>,
                kit::Field<"_fPendingLocationsAdded", &Queue::fPendingLocationsAdded, kObjectField>,
                kit::Field<"_fPendingLocationsRemoved", &Queue::fPendingLocationsRemoved, kObjectField>,
                kit::Field<"_fSignalEmitIdle", &Queue::fSignalEmitIdle, kObjectField>,
                kit::Field<"_fLocationDataCache", &Queue::fLocationDataCache, kObjectField>,
                kit::Field<"_fWaitingForInspectByLoc", &Queue::fWaitingForInspectByLoc, kObjectField>,
                kit::Field<"_fScanItemsWaitingForData", &Queue::fScanItemsWaitingForData, kObjectField>,
                kit::Field<"_fActiveDocLoc", &Queue::fActiveDocLoc, kObjectField>,
                kit::Field<"_fVisibleDocLocs", &Queue::fVisibleDocLocs, kObjectField>,
                kit::Field<"_fGuiMgr", &Queue::fGuiMgr, kObjectField>,
                kit::Field<"_fWholeFilesToCheck", &Queue::fWholeFilesToCheck, kObjectField>>;
using QueueClass = kit::Class<Queue, QueueFields>;

}  // namespace

// Guards against an object whose Init never ran or stopped part way. On false the caller must
// return its own error value at once.
bool Made(Queue* q) {
  // No exception is set here for a null queue; only the uninitialised case below raises one.
  if (!q) return false;
  // Covers the eleven container fields. fSignalEmitIdle, fActiveDocLoc and fGuiMgr are left out
  // because None is a valid value for them, and fLocationDataCache because it is whatever object
  // the caller supplied.
  const bool made = PyDict_Check(q->fScansToOrder) && PyList_Check(q->fOrderedQueues) &&
                    PyDict_Check(q->fPerLocationInfo) && PyDict_Check(q->fPerScanNameCounts) &&
                    PyDict_Check(q->fCompletedCount) && PySet_Check(q->fPendingLocationsAdded) &&
                    PySet_Check(q->fPendingLocationsRemoved) && PySet_Check(q->fVisibleDocLocs) &&
                    PyDict_Check(q->fWaitingForInspectByLoc) && PySet_Check(q->fScanItemsWaitingForData) &&
                    PyDict_Check(q->fWholeFilesToCheck);
  if (!made) PyErr_SetString(PyExc_RuntimeError, "the scan queue is not initialised");
  return made;
}

// Made once CDestroyable is bound: its table starts with a copy of
// CDestroyable's three operations.
bool MakeScanQueue(PyObject* m) {
  // The inherited entries go in first and the queue's own operations follow, so both parts are
  // filled before the type is registered with this table.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  QueueOps::Fill(gVTable);
  if (!QueueClass::Make(m, {.name = "duderuro.walkplanner._CScanQueue",
                            .methods = QueueOps::Methods(
                                {kit::Def<"PrintScanQueues", PrintScanQueuesMethod, "write", "limit">::Method()}),
                            .init = kit::Def<"__init__", Init, "location_data_cache">::Init(),
                            .vtable = &gVTable,
                            .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // QueueOps refers to this variable by address, since the type does not exist yet when the
  // operation list is compiled. It must therefore be set before anything relies on the lookup.
  gScanQueueType = QueueClass::type;
  return true;
}

}  // namespace walkplanner
