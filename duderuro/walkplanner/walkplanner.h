// Public declarations of duderuro.walkplanner (its ABI): the layouts and
// tables of virtual operations of the scan queue (_CScanQueue), its single
// queues (_CSingleScanQueue) and the scan scheduler (CWalkPlanner). The
// module publishes no native table: other modules reach its classes by name.
#pragma once

#include <Python.h>

#include "kit/signature.hpp"
#include "kit/virtual.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace walkplanner {

inline constexpr const char kModuleName[] = "duderuro.walkplanner";

inline constexpr long long kTypingModulePriority = 0;
inline constexpr long long kInteractivePriority = 1;
inline constexpr long long kBackgroundPriority = 2;
inline constexpr long long kDefaultWholeFilesToCheckCount = 25;
inline constexpr double kMinSecondsBetweenScans = 5.0;

// The ready scans of one (priority, order, scan name): location -> ascending
// list of scope names, in the queue order of the locations.
struct SingleScanQueueObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "_CSingleScanQueue";
  PyObject* fScanName;
  long long fPriority;
  long long fOrder;
  PyObject* fOrderedDict;  // CRecencyMap
};

struct SingleScanQueueVTable : destroyable::DestroyableVTable {};

struct ScanQueueObject;

// Optional blocks of the operations with defaults.
using OneOpt = kit::Optional<PyObject*>;
using TwoOpts = kit::Optional<PyObject*, PyObject*>;

struct ScanQueueVTable : destroyable::DestroyableVTable {
  using Self = ScanQueueObject;
  kit::Virtual<PyObject*(Self*)> DestroyImpl;  // _destroy_impl
  kit::Virtual<PyObject*(Self*, PyObject* active_loc, PyObject* visible_locs)> UpdateForVisibleDocuments;
  kit::Virtual<PyObject*(Self*, PyObject* loc, PyObject* names_to_move, PyObject* from_queue, PyObject* to_queue)>
      MoveScansBetweenQueues;                         // _MoveScansBetweenQueues
  kit::Virtual<PyObject*(Self*)> CbActiveDocChanged;  // _CB_ActiveDocChanged
  kit::Virtual<PyObject*(Self*)> CbSingletonChanged;  // _CB_SingletonChanged
  kit::Virtual<int(Self*, const OneOpt* include_waiting)> Empty;
  kit::Virtual<int(Self*, PyObject* loc, const OneOpt* scan_name)> LocationInQueue;
  kit::Virtual<PyObject*(Self*, PyObject* loc)> GetPendingDictForLoc;
  kit::Virtual<PyObject*(Self*, PyObject* loc, const OneOpt* check_whole_file_priority)>
      MoveScansForLocToWaitingForInspect;  // _MoveScansForLocToWaitingForInspect
  kit::Virtual<PyObject*(Self*, PyObject* scan_name, PyObject* priority)> GetFileCount;
  kit::Virtual<PyObject*(Self*)> GetWaitingCount;
  kit::Virtual<PyObject*(Self*, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority)>
      AddScanToPerLocationMap;  // _AddScanToPerLocationMap
  kit::Virtual<int(Self*, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority)>
      RemoveScanFromPerLocationMap;  // _RemoveScanFromPerLocationMap
  kit::Virtual<PyObject*(Self*, PyObject* loc, PyObject* scope_name, PyObject* scan_name)>
      FindScanPriority;  // _FindScanPriority
  kit::Virtual<PyObject*(Self*, PyObject* scans_to_order)> SetScansToOrder;
  kit::Virtual<PyObject*(Self*, PyObject* scan_name, PyObject* priority)> GetSingleQueue;  // _GetSingleQueue
  kit::Virtual<PyObject*(Self*, PyObject* pair_seq, PyObject* scan_name, const TwoOpts* opt)> AddScanPairs;
  kit::Virtual<PyObject*(Self*, const OneOpt* max_files)> PopWholeFilesToCheck;
  kit::Virtual<PyObject*(Self*, PyObject* loc, PyObject* item_seq)> AddItemsWaitingForInspect;
  kit::Virtual<PyObject*(Self*, PyObject* loc, PyObject* check_whole_file_priority)>
      SetWholeFileCheckWaitingForInspect;  // _SetWholeFileCheckWaitingForInspect
  kit::Virtual<PyObject*(Self*, PyObject* ready_pair_list, PyObject* scan_name, PyObject* priority,
                         PyObject* add_to_check)>
      AddReadyScanPairs;                       // _AddReadyScanPairs
  kit::Virtual<PyObject*(Self*)> FirstOrNone;  // _FirstOrNone
  kit::Virtual<PyObject*(Self*)> First;
  kit::Virtual<PyObject*(Self*, PyObject* scan_item)> GetScanCount;
  kit::Virtual<PyObject*(Self*, PyObject* scan_item)> ScanCompleted;
  kit::Virtual<int(Self*, PyObject* scan_triple, const TwoOpts* opt)> RemoveScanTriple;
  kit::Virtual<PyObject*(Self*, PyObject* loc_seq, const TwoOpts* opt)> RemoveAllForLocations;
  kit::Virtual<PyObject*(Self*)> Clear;
  kit::Virtual<PyObject*(Self*, PyObject* data, PyObject* ready_set)> CbTreeBranchesNowReady;
  kit::Virtual<PyObject*(Self*, PyObject* loc_data_cache, PyObject* loc_set)> CbInspectFailed;
  kit::Virtual<PyObject*(Self*, PyObject* loc_data_cache)> CbLocReadyCleared;
  kit::Virtual<PyObject*(Self*, PyObject* scan_item)> StartWaitingForData;
  kit::Virtual<PyObject*(Self*, PyObject* scan_item)> FinishedWaitingForData;
  kit::Virtual<PyObject*(Self*, PyObject* added_set, PyObject* removed_set)> UpdatePendingSets;
  kit::Virtual<PyObject*(Self*)> SignalEmitIdle;  // _SignalEmitIdle
  kit::Virtual<int(Self*, PyObject* leaf_loc)> IsTreeBranchReady;
  kit::Virtual<PyObject*(Self*)> GetAllLocations;
};

struct ScanQueueObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "_CScanQueue";
  bool fAnyAsyncInspectLocation;
  PyObject* fScansToOrder;           // dict or None
  PyObject* fOrderedQueues;          // list of _CSingleScanQueue
  PyObject* fPerLocationInfo;        // loc -> (scan_name_counts, scans)
  PyObject* fPerScanNameCounts;      // scan name -> (scan_count, file_count)
  PyObject* fCompletedCount;         // CScanItem(loc, scope, scan, None) -> count
  PyObject* fPendingLocationsAdded;  // set
  PyObject* fPendingLocationsRemoved;
  PyObject* fSignalEmitIdle;  // idle id or None
  PyObject* fLocationDataCache;
  PyObject* fWaitingForInspectByLoc;  // loc -> (item_set, whole_file_priority)
  PyObject* fScanItemsWaitingForData;
  PyObject* fActiveDocLoc;
  PyObject* fVisibleDocLocs;
  PyObject* fGuiMgr;
  PyObject* fWholeFilesToCheck;  // insertion-ordered loc -> priority
};

struct WalkPlannerObject;

// The scheduler's table in slot order.
struct WalkPlannerVTable : destroyable::DestroyableVTable {
  using Self = WalkPlannerObject;
  using Action = kit::Virtual<PyObject*(Self*)>;
  using LocQuery = kit::Virtual<int(Self*, PyObject* loc)>;
  Action Quitting, DestroyImpl, SuspendIdleScans, ResumeIdleScans, GetStatus;
  using PairsToQueue = kit::Virtual<PyObject*(Self*, PyObject* pairs, const TwoOpts* opt)>;  // first, priority
  kit::Virtual<PyObject*(Self*, PyObject* ana, PyObject* new_lineno)> CbActiveEditLinenoChanged;
  kit::Virtual<PyObject*(Self*, PyObject* info_cache, PyObject* needs_scan_added, PyObject* priority)>
      CbNeedsScanAdded;  // _CB_NeedsScanAdded
  kit::Virtual<PyObject*(Self*, PyObject* needs_scan_set)> AddNeedsScanSetToQueues;
  kit::Virtual<int(Self*, PyObject* for_loc, PyObject* for_scope, PyObject* needs_scan_set, double end_time)>
      TryToScanDictNow;
  kit::Virtual<PyObject*(Self*, PyObject* loc, PyObject* scope_name, PyObject* scan_name_list, double end_time,
                         const OneOpt* do_secondary)>
      TryToScanNow;
  kit::Virtual<PyObject*(Self*, PyObject* loc, PyObject* scope_name, double end_time)>
      TryToScanInstanceScopeNow;  // _TryToScanInstanceScopeNow
  kit::Virtual<PyObject*(Self*, PyObject* loc, PyObject* scope_name, PyObject* end_time)> BuildInstanceScopeNoScanning;
  Action QueueBasicModules;  // _QueueBasicModules
  kit::Virtual<int(Self*, const OneOpt* include_waiting)> QueuesEmpty;
  kit::Virtual<PyObject*(Self*, PyObject* loc_seq, const OneOpt* priority)> AddParseablesToQueue;
  kit::Virtual<int(Self*, PyObject* loc, PyObject* scope_name)> CanSendToHelperProcess;  // _CanSendToHelperProcess
  PairsToQueue AddPairsToPrimaryQueue, AddPairsToSecondaryQueue;
  kit::Virtual<PyObject*(Self*, PyObject* queue, PyObject* added)> CbQueueLocationsAdded;  // _CB_QueueLocationsAdded
  Action ScheduleIdle, CancelIdle;
  LocQuery LocationInPrimaryScanQueue, LocationInSecondaryScanQueue, LocationInScanQueues;
  kit::Virtual<PyObject*(Self*, PyObject* to_remove)> RemoveLocationsFromQueue;
  Action FlushQueue;
  Action CbDoIdleAnalysis;                                                         // _CB_DoIdleAnalysis
  kit::Virtual<PyObject*(Self*, PyObject* loc, PyObject* create)> GetAnalysis;     // __GetAnalysis
  kit::Virtual<int(Self*, double end_time)> CheckWholeFiles;                       // __CheckWholeFiles
  kit::Virtual<PyObject*(Self*, double end_time)> DoScans;                         // __DoScans
  using RunItem = kit::Virtual<int(Self*, PyObject* scan_item, double end_time)>;  // true: run it again
  RunItem DoSingleScan;
  kit::Virtual<PyObject*(Self*, PyObject* loc_seq)> GetModtimeDict;  // __GetModtimeDict
  RunItem DoPrimarySingleScopeScan, DoPrimaryWholeFileScan, DoSecondaryWholeFileScan;
  kit::Virtual<int(Self*, PyObject* loc, PyObject* scope_name, double end_time)> DoSecondarySingleScopeScan;
  kit::Virtual<int(Self*)> CbUpdateStatus;  // _CB_UpdateStatus
  Action EnsureStatusTimeout, ScheduleWriteToDatabaseIdle, CbWriteToDatabase;
};

// The scheduler of one analysis manager, its 36 fields in declared order.
// Flags are booleans; a name that Python sees under the private form keeps
// its leading part here (fActiveLoc is `_CWalkPlanner__fActiveLoc`).
struct WalkPlannerObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "CWalkPlanner";
  PyObject* fAnaMgr;
  PyObject* fInfoCache;  // CInfoCache
  PyObject* fDeducer;
  PyObject* fPrefMgr;
  PyObject* fCacheMgr;
  PyObject* fSingletons;
  PyObject* fScanQueue;  // _CScanQueue
  PyObject* fActiveLoc;
  PyObject* fActivePrimaryWholeFileScanners;    // loc -> scanner
  PyObject* fActivePrimarySingleNestWalkers;    // (loc, scope name) -> scanner
  PyObject* fActiveSecondaryWholeFileScanners;  // loc -> scanner
  PyObject* fActiveSecondarySingleNestWalkers;  // (loc, scope name) -> scanner
  PyObject* fIncompleteScansByLoc;              // defaultdict(set)
  PyObject* fCompletedScanCount;
  PyObject* fIdleProcId;
  PyObject* fMTimeAtLastWholeFileCheck;
  int fIdlePriority;
  PyObject* fCompletedLocs;
  PyObject* fStatusTimeout;
  PyObject* fLastScanCompleted;  // loc -> {(scope name, scan name): seconds}
  bool fQuitting;
  bool fAllBasicModuleQueued;
  bool fAnalyzeFoundImports;
  PyObject* fRemoteLocationsReady;
  PyObject* fActiveScanNowTriples;
  PyObject* fPendingScanNowTriples;
  PyObject* fActiveScanItem;
  PyObject* fScanTripleCompletedCount;  // defaultdict(int)
  PyObject* fLog;                       // CLogger
  double fActiveIdleStart;
  double fLastLogQueue;
  bool fWaitingForRemote;
  PyObject* fLocsQueuedInHelper;
  PyObject* fIdleToWriteToDatabase;
  PyObject* fHelperCallbackObjConnected;
  long long fIdleScanSuspendCount;
};

}  // namespace walkplanner
