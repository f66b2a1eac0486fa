// What the sources of duderuro.walkplanner share: the bound modules, the
// classes and records, and the scan queue's operations as its facets call
// one another.
#pragma once

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/nestwalker/nestwalker.h"
#include "duderuro/recencymap/recencymap.h"
#include "duderuro/srctools/helpers.h"
#include "duderuro/walkplanner/walkplanner.h"
#include "kit/kit.hpp"
#include "quickpath/quickpath.h"

namespace walkplanner {

using kit::Ref;
using Queue = ScanQueueObject;
using SingleQueue = SingleScanQueueObject;
using Planner = WalkPlannerObject;

extern destroyable::Imports gDestroyable;
extern recencymap::Imports gRecency;
extern namefacts::Imports gNamefacts;
extern nestwalker::Imports gNestwalker;  // CScanner and the five scan states, for the scheduler
extern nestfacts::Imports gNestfacts;    // CInfoCache, the class of the scheduler's info cache
extern quickpath::Imports gQuickpath;    // CLogger, the class of the scheduler's log

extern PyTypeObject* gSingleScanQueueType;
extern PyTypeObject* gScanQueueType;
extern PyTypeObject* gWalkPlannerType;

// Set by the module body.
struct Globals {
  PyObject* scanItemType = nullptr;  // CScanItem
  PyObject* panelkit = nullptr;
  PyObject* singleton = nullptr;
  PyObject* location = nullptr;
  PyObject* priorities[3] = {};  // the three priorities as ints
  PyObject* moduleDict = nullptr;
  PyObject* scanStatusType = nullptr;         // CScanStatus
  PyObject* singleQueueStatusType = nullptr;  // CSingleQueueStatus
};
extern Globals gGlobals;

inline PyObject* WildcardScope() { return *gNamefacts.api.kWildcardScope; }

// a < b; -1 with an error.
inline int Less(PyObject* a, PyObject* b) {
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return PyUnicode_Compare(a, b) < 0;
  return PyObject_RichCompareBool(a, b, Py_LT);
}

// A new CScanItem; null with the error set.
PyObject* NewScanItem(PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority);
// The four fields of a scan item read by attribute (new references).
bool ReadScanItem(PyObject* item, Ref& loc, Ref& scope_name, Ref& scan_name);

// The leftmost place of name in an ascending list of scope names; -1 with an
// error.
Py_ssize_t BisectLeft(PyObject* list, PyObject* name);
// A list of names holds exactly the whole-file scope; -1 with an error.
int IsWholeFileList(PyObject* names);

// Checked reads of the queue's maps, whose values Python code can reach:
// a value of another shape raises TypeError instead of being trusted.
// The (scan_name_counts, scans) pair of loc's ready scans, borrowed: 1
// found, 0 none, -1 with an error.
int ReadyInfo(Queue* q, PyObject* loc, PyObject*& counts, PyObject*& scans);
// The (item_set, whole_file_priority) pair of a location waiting for
// inspection, borrowed: 1 found, 0 none, -1 with an error.
int WaitingEntry(Queue* q, PyObject* loc, PyObject*& items, PyObject*& whole_file_priority);
// The (scope name, scan name) of a key of a location's scans.
bool ScanKey(PyObject* key, PyObject*& scope_name, PyObject*& scan_name);
// The i-th single queue of _fOrderedQueues, borrowed.
SingleQueue* QueueAt(PyObject* queues, Py_ssize_t i);

// Whether __init__ made the queue's containers: false with RuntimeError "the
// scan queue is not initialised" when it never ran or raised (q null: the
// error is already set).
bool Made(Queue* q);

// An operation of the queue that first checks Made(q): what the table and
// the scheduler call.
template <auto Impl>
struct Guarded;
template <class R, class... A, R (*Impl)(Queue*, A...)>
struct Guarded<Impl> {
  static R Call(Queue* q, A... a) {
    if (!Made(q)) {
      if constexpr (std::is_pointer_v<R>) {
        return nullptr;
      } else {
        return -1;
      }
    }
    return Impl(q, a...);
  }
};
template <auto Impl>
inline constexpr auto Checked = &Guarded<Impl>::Call;

bool MakeSingleScanQueue(PyObject* m);
bool MakeScanQueue(PyObject* m);
bool MakeWalkPlanner(PyObject* m);

// --- Ordering and the per-location map ---------------------------------------
PyObject* AddScanToPerLocationMap(Queue* q, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                                  PyObject* priority);
int RemoveScanFromPerLocationMap(Queue* q, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                                 PyObject* priority);
PyObject* FindScanPriority(Queue* q, PyObject* loc, PyObject* scope_name, PyObject* scan_name);
PyObject* SetScansToOrder(Queue* q, PyObject* scans_to_order);
// Borrowed: the single queue of (priority, order of scan_name, scan_name),
// made in sorted place when missing.
SingleQueue* SingleQueueFor(Queue* q, PyObject* scan_name, long long priority);
// Borrowed: an existing single queue of priority and scan_name whose list
// for loc holds scope_name, whatever its order; else SingleQueueFor.
SingleQueue* QueueHolding(Queue* q, PyObject* scan_name, long long priority, PyObject* loc, PyObject* scope_name);
PyObject* GetSingleQueue(Queue* q, PyObject* scan_name, PyObject* priority);
PyObject* DestroyImpl(Queue* q);

// --- Queries, counts, clearing, signals --------------------------------------
int Empty(Queue* q, const OneOpt* include_waiting);
int LocationInQueue(Queue* q, PyObject* loc, const OneOpt* scan_name);
PyObject* GetPendingDictForLoc(Queue* q, PyObject* loc);
PyObject* GetFileCount(Queue* q, PyObject* scan_name, PyObject* priority);
PyObject* GetWaitingCount(Queue* q);
PyObject* GetScanCount(Queue* q, PyObject* scan_item);
PyObject* ScanCompleted(Queue* q, PyObject* scan_item);
PyObject* Clear(Queue* q);
PyObject* GetAllLocations(Queue* q);
PyObject* UpdatePendingSets(Queue* q, PyObject* added_set, PyObject* removed_set);
PyObject* SignalEmitIdle(Queue* q);
// One location entering or leaving the ready scans.
bool NoteLocationAdded(Queue* q, PyObject* loc);
bool NoteLocationRemoved(Queue* q, PyObject* loc);

// --- Adding, taking and removing ---------------------------------------------
PyObject* AddScanPairs(Queue* q, PyObject* pair_seq, PyObject* scan_name, const TwoOpts* opt);
PyObject* AddReadyScanPairs(Queue* q, PyObject* ready_pair_list, PyObject* scan_name, PyObject* priority,
                            PyObject* add_to_check);
PyObject* PopWholeFilesToCheck(Queue* q, const OneOpt* max_files);
PyObject* FirstOrNone(Queue* q);
PyObject* First(Queue* q);
int RemoveScanTriple(Queue* q, PyObject* scan_triple, const TwoOpts* opt);
int RemoveScan(Queue* q, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority,
               bool remove_waiting);
PyObject* RemoveAllForLocations(Queue* q, PyObject* loc_seq, const TwoOpts* opt);
bool RemoveAllForLocation(Queue* q, PyObject* loc, PyObject* scan_name_set, bool remove_waiting);

// --- Waiting for inspection and for data -------------------------------------
PyObject* MoveScansForLocToWaitingForInspect(Queue* q, PyObject* loc, const OneOpt* check_whole_file_priority);
PyObject* AddItemsWaitingForInspect(Queue* q, PyObject* loc, PyObject* item_seq);
PyObject* SetWholeFileCheckWaitingForInspect(Queue* q, PyObject* loc, PyObject* check_whole_file_priority);
PyObject* CbTreeBranchesNowReady(Queue* q, PyObject* data, PyObject* ready_set);
PyObject* CbInspectFailed(Queue* q, PyObject* loc_data_cache, PyObject* loc_set);
PyObject* CbLocReadyCleared(Queue* q, PyObject* loc_data_cache);
PyObject* StartWaitingForData(Queue* q, PyObject* scan_item);
PyObject* FinishedWaitingForData(Queue* q, PyObject* scan_item);
int IsTreeBranchReady(Queue* q, PyObject* leaf_loc);

// --- Active and visible documents --------------------------------------------
PyObject* UpdateForVisibleDocuments(Queue* q, PyObject* active_loc, PyObject* visible_locs);
PyObject* MoveScansBetweenQueues(Queue* q, PyObject* loc, PyObject* names_to_move, PyObject* from_queue,
                                 PyObject* to_queue);
PyObject* CbActiveDocChanged(Queue* q);
PyObject* CbSingletonChanged(Queue* q);

// --- The scheduler ----------------------------------------------------------
// The module attribute `name` as it is now (tests may replace the
// environment's modules), borrowed; null with NameError.
PyObject* ModuleGlobal(const char* name);
// GetSingletons() of the module attribute singleton (a new reference).
PyObject* Singletons();
// The scheduler's own table: operations call each other through it.
inline const WalkPlannerVTable* Table(Planner* p) { return static_cast<const WalkPlannerVTable*>(p->vtab); }
inline PyObject* AsObject(Planner* p) { return reinterpret_cast<PyObject*>(p); }
// The scheduler's scan queue; null with RuntimeError "the scan scheduler is
// not initialised" when __init__ never made it.
inline Queue* ScanQueueOf(Planner* p) {
  if (PyObject_TypeCheck(p->fScanQueue, gScanQueueType)) return reinterpret_cast<Queue*>(p->fScanQueue);
  PyErr_SetString(PyExc_RuntimeError, "the scan scheduler is not initialised");
  return nullptr;
}
// Emits `signal` of the planner with `args` (a tuple or null for none).
bool EmitSignal(Planner* p, PyObject* signal, PyObject* args = nullptr);
// Calls panelkit.<name>(*args, **kwargs) on the module attribute panelkit.
kit::Ref CallPanelkit(PyObject* name, PyObject* args, PyObject* kwargs = nullptr);

PyObject* CbNeedsScanAdded(Planner* p, PyObject* info_cache, PyObject* needs_scan_added, PyObject* priority);
PyObject* AddNeedsScanSetToQueues(Planner* p, PyObject* needs_scan_set);
PyObject* AddPairsToPrimaryQueue(Planner* p, PyObject* pairs, const TwoOpts* opt);
PyObject* AddPairsToSecondaryQueue(Planner* p, PyObject* pairs, const TwoOpts* opt);
PyObject* GetStatus(Planner* p);
int QueuesEmpty(Planner* p, const OneOpt* include_waiting);
PyObject* CbQueueLocationsAdded(Planner* p, PyObject* queue, PyObject* added);
PyObject* ScheduleIdle(Planner* p);
PyObject* CancelIdle(Planner* p);
int LocationInPrimaryScanQueue(Planner* p, PyObject* loc);
int LocationInSecondaryScanQueue(Planner* p, PyObject* loc);
int LocationInScanQueues(Planner* p, PyObject* loc);
PyObject* RemoveLocationsFromQueue(Planner* p, PyObject* to_remove);
PyObject* FlushQueue(Planner* p);
PyObject* ClearLastScanInfo(Planner* p, PyObject* loc_iterable);
int CbUpdateStatus(Planner* p);
PyObject* EnsureStatusTimeout(Planner* p);
PyObject* ScheduleWriteToDatabaseIdle(Planner* p);
PyObject* CbWriteToDatabase(Planner* p);
// The analysed interpreter's search path,
// fAnaMgr.fAnalysisFactory.fPyConfig.python_path_locs.
kit::Ref SearchPath(Planner* p);
PyObject* GetModtimeDict(Planner* p, PyObject* loc_seq);
int CheckWholeFiles(Planner* p, double end_time);
PyObject* GetModtimes(Planner* p, PyObject* loc_seq, PyObject* completion_cb, PyObject* force);
PyObject* AddImportEquivsToQueue(Planner* p, PyObject* imported_equivs, PyObject* dirloc, PyObject* priority);
int CanSendToHelperProcess(Planner* p, PyObject* loc, PyObject* scope_name);
PyObject* UpdateForHelperProcess(Planner* p);
PyObject* QueueBasicModules(Planner* p);
PyObject* AddParseablesToQueue(Planner* p, PyObject* loc_seq, const OneOpt* priority);
// [(loc, "*") for loc in locs]
kit::Ref WholeFilePairs(PyObject* locs);
// AddPairsToPrimaryQueue(pairs, first, priority) through the table.
bool QueueWholeFiles(Planner* p, PyObject* pairs, PyObject* priority, bool first = true);
// Whether the info cache's location memo wants derived information for
// loc: 1, 0, -1 with an error.
int WantsDerivedInfo(Planner* p, PyObject* loc);
// Removes key from dict when present.
bool DiscardKey(PyObject* dict, PyObject* key);

// --- Scans on request -------------------------------------------------------
PyObject* CbActiveEditLinenoChanged(Planner* p, PyObject* ana, PyObject* new_lineno);
int TryToScanDictNow(Planner* p, PyObject* for_loc, PyObject* for_scope, PyObject* needs_scan_set, double end_time);
PyObject* TryToScanNow(Planner* p, PyObject* loc, PyObject* scope_name, PyObject* scan_name_list, double end_time,
                       const OneOpt* do_secondary);
PyObject* TryToScanInstanceScopeNow(Planner* p, PyObject* loc, PyObject* scope_name, double end_time);
PyObject* BuildInstanceScopeNoScanning(Planner* p, PyObject* loc, PyObject* scope_name, PyObject* end_time);
PyObject* WaitForScannerToBeReady(Planner* p, PyObject* scanner, PyObject* scan_item);
// --- Running scans and the idle loop -----------------------------------------
PyObject* CbDoIdleAnalysis(Planner* p);
PyObject* GetAnalysis(Planner* p, PyObject* loc, PyObject* create);
PyObject* DoScans(Planner* p, double end_time);
int DoSingleScan(Planner* p, PyObject* scan_item, double end_time);
int DoPrimarySingleScopeScan(Planner* p, PyObject* scan_item, double end_time);
int DoPrimaryWholeFileScan(Planner* p, PyObject* scan_item, double end_time);
int DoSecondaryWholeFileScan(Planner* p, PyObject* scan_item, double end_time);
int DoSecondarySingleScopeScan(Planner* p, PyObject* loc, PyObject* scope_name, double end_time);

// [(loc, scope_name)]
kit::Ref OnePair(PyObject* loc, PyObject* scope_name);

// The planner's info cache for its table; null with TypeError when it holds
// none.
inline nestfacts::InfoCacheObject* InfoCacheOf(Planner* p) {
  if (!kit::ExpectType(p->fInfoCache, gNestfacts.infoCache.type, false, kit::Match::Subclass)) return nullptr;
  return reinterpret_cast<nestfacts::InfoCacheObject*>(p->fInfoCache);
}

// fLog(format, *args): one line of the planner's log.
template <kit::FixedString Format, class... Args>
bool LogLine(Planner* p, Args*... args) {
  return static_cast<bool>(Ref::steal(
      PyObject_CallFunctionObjArgs(p->fLog, kit::Interned<Format>(), static_cast<PyObject*>(args)..., nullptr)));
}

// --- The dump ----------------------------------------------------------------
PyObject* PrintScanQueues(Queue* q, kit::Opt<PyObject*> write, kit::Opt<PyObject*> limit);

}  // namespace walkplanner
