// Public declarations of duderuro.walkplanner (its ABI): the layouts and
// tables of virtual operations of the scan queue (_CScanQueue), its single
// queues (_CSingleScanQueue) and the scan scheduler (CWalkPlanner). The
// module publishes no native table: other modules reach its classes by name.
#pragma once

#include <Python.h>

#include "kit/kit.hpp"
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

// The scheduler's slots; their bodies come with the scheduler itself.
struct WalkPlannerVTable : destroyable::DestroyableVTable {
  using Self = WalkPlannerObject;
  using Slot = kit::Virtual<PyObject*(Self*, PyObject* args)>;
  Slot Quitting, DestroyImpl, SuspendIdleScans, ResumeIdleScans, GetStatus, CbActiveEditLinenoChanged, CbNeedsScanAdded,
      AddNeedsScanSetToQueues, TryToScanDictNow, TryToScanNow, TryToScanInstanceScopeNow, BuildInstanceScopeNoScanning,
      QueueBasicModules, QueuesEmpty, AddParseablesToQueue, CanSendToHelperProcess, AddPairsToPrimaryQueue,
      AddPairsToSecondaryQueue, CbQueueLocationsAdded, ScheduleIdle, CancelIdle, LocationInPrimaryScanQueue,
      LocationInSecondaryScanQueue, LocationInScanQueues, RemoveLocationsFromQueue, FlushQueue, CbDoIdleAnalysis,
      GetAnalysis, CheckWholeFiles, DoScans, DoSingleScan, GetModtimeDict, DoPrimarySingleScopeScan,
      DoPrimaryWholeFileScan, DoSecondaryWholeFileScan, DoSecondarySingleScopeScan, CbUpdateStatus, EnsureStatusTimeout,
      ScheduleWriteToDatabaseIdle, CbWriteToDatabase;
};

struct WalkPlannerObject : destroyable::DestroyableObject {
  static constexpr const char* kTypeName = "CWalkPlanner";
};

}  // namespace walkplanner
