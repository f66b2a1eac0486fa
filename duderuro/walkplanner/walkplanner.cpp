// CWalkPlanner: the scan scheduler's class with its signals and its table
// of 40 operations; each raises NotImplementedError until the scheduler's
// bodies are written.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

// Registers the scheduler's type with a full operation table in which one shared function,
// Pending, stands behind every entry. MakeWalkPlanner copies the base entries, lets PlannerOps
// fill in the rest and then creates the class. Callers can already look up each operation by name
// or slot, but a call ends in an exception.
PyTypeObject* gWalkPlannerType = nullptr;

namespace {

using VT = WalkPlannerVTable;
using Self = WalkPlannerObject;

// Static, since the type keeps working with this address after MakeWalkPlanner returns.
WalkPlannerVTable gVTable{};

// Reads neither argument, which is what lets it serve operations of quite different signatures.
// The null return tells Python that the exception is set.
PyObject* Pending(Self*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "CWalkPlanner operation not implemented yet");
  return nullptr;
}

// Ties a Python name and a slot to Pending. "*args" accepts any positional arguments, so a call
// reaches the NotImplementedError instead of failing on its argument count. Names such as
// "_CWalkPlanner__DoScans" are the form Python gives to __DoScans inside a class called
// CWalkPlanner, so they must be spelt out in full here.
template <kit::FixedString Name, auto Slot>
using PendingOp = kit::Op<Name, Slot, Pending, "*args">;

using PlannerOps = kit::Operations<
    destroyable::Lookup<&gWalkPlannerType>, PendingOp<"Quitting", &VT::Quitting>,
    PendingOp<"_destroy_impl", &VT::DestroyImpl>, PendingOp<"SuspendIdleScans", &VT::SuspendIdleScans>,
    PendingOp<"ResumeIdleScans", &VT::ResumeIdleScans>, PendingOp<"GetStatus", &VT::GetStatus>,
    PendingOp<"_CB_ActiveEditLinenoChanged", &VT::CbActiveEditLinenoChanged>,
    PendingOp<"_CB_NeedsScanAdded", &VT::CbNeedsScanAdded>,
    PendingOp<"AddNeedsScanSetToQueues", &VT::AddNeedsScanSetToQueues>,
    PendingOp<"TryToScanDictNow", &VT::TryToScanDictNow>, PendingOp<"TryToScanNow", &VT::TryToScanNow>,
    PendingOp<"_TryToScanInstanceScopeNow", &VT::TryToScanInstanceScopeNow>,
    PendingOp<"BuildInstanceScopeNoScanning", &VT::BuildInstanceScopeNoScanning>,
    PendingOp<"_QueueBasicModules", &VT::QueueBasicModules>, PendingOp<"QueuesEmpty", &VT::QueuesEmpty>,
    PendingOp<"AddParseablesToQueue", &VT::AddParseablesToQueue>,
    PendingOp<"_CanSendToHelperProcess", &VT::CanSendToHelperProcess>,
    PendingOp<"AddPairsToPrimaryQueue", &VT::AddPairsToPrimaryQueue>,
    PendingOp<"AddPairsToSecondaryQueue", &VT::AddPairsToSecondaryQueue>,
    PendingOp<"_CB_QueueLocationsAdded", &VT::CbQueueLocationsAdded>, PendingOp<"_ScheduleIdle", &VT::ScheduleIdle>,
    PendingOp<"_CancelIdle", &VT::CancelIdle>, PendingOp<"LocationInPrimaryScanQueue", &VT::LocationInPrimaryScanQueue>,
    PendingOp<"LocationInSecondaryScanQueue", &VT::LocationInSecondaryScanQueue>,
    PendingOp<"LocationInScanQueues", &VT::LocationInScanQueues>,
    PendingOp<"RemoveLocationsFromQueue", &VT::RemoveLocationsFromQueue>, PendingOp<"FlushQueue", &VT::FlushQueue>,
    PendingOp<"_CB_DoIdleAnalysis", &VT::CbDoIdleAnalysis>, PendingOp<"_CWalkPlanner__GetAnalysis", &VT::GetAnalysis>,
    PendingOp<"_CWalkPlanner__CheckWholeFiles", &VT::CheckWholeFiles>,
    PendingOp<"_CWalkPlanner__DoScans", &VT::DoScans>, PendingOp<"_DoSingleScan", &VT::DoSingleScan>,
    PendingOp<"_CWalkPlanner__GetModtimeDict", &VT::GetModtimeDict>,
    PendingOp<"_CWalkPlanner__DoPrimarySingleScopeScan", &VT::DoPrimarySingleScopeScan>,
    PendingOp<"_CWalkPlanner__DoPrimaryWholeFileScan", &VT::DoPrimaryWholeFileScan>,
    PendingOp<"_CWalkPlanner__DoSecondaryWholeFileScan", &VT::DoSecondaryWholeFileScan>,
    PendingOp<"_CWalkPlanner__DoSecondarySingleScopeScan", &VT::DoSecondarySingleScopeScan>,
    PendingOp<"_CB_UpdateStatus", &VT::CbUpdateStatus>,
    PendingOp<"_CWalkPlanner__EnsureStatusTimeout", &VT::EnsureStatusTimeout>,
    PendingOp<"_ScheduleWriteToDatabaseIdle", &VT::ScheduleWriteToDatabaseIdle>,
    PendingOp<"_CB_WriteToDatabase", &VT::CbWriteToDatabase>>;
// Guards against an entry lost from the long list above; it counts list entries and does not check
// them against the slots of WalkPlannerVTable.
static_assert(PlannerOps::size() == 40);

using PlannerClass = kit::Class<Self, kit::Fields<Self>>;

}  // namespace

bool MakeWalkPlanner(PyObject* m) {
  // Reads the base's table through gDestroyable, so that has to be bound before this function
  // runs.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  PlannerOps::Fill(gVTable);
  // Neither an initialiser nor fields are passed: PlannerClass has an empty field list, so the
  // members of WalkPlannerObject are not visible from Python through it.
  if (!PlannerClass::Make(m, {.name = "duderuro.walkplanner.CWalkPlanner",
                              .methods = PlannerOps::Methods(),
                              .vtable = &gVTable,
                              .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // PlannerOps looks the type up through this variable's address, so it is set as soon as the
  // class exists and stays null if Make fails.
  gWalkPlannerType = PlannerClass::type;
  return true;
}

}  // namespace walkplanner
