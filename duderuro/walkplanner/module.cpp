// duderuro.walkplanner set-up: no native table; CDestroyable, CRecencyMap,
// the whole-file scope name, CScanner and the scan states are bound, the
// three classes are made on CDestroyable, and the body makes the records and
// priorities.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

// The import tables hold nothing usable until Bind has filled them, and gGlobals is filled in
// stages by Body, so no static initialiser may read any of these.
destroyable::Imports gDestroyable;
recencymap::Imports gRecency;
namefacts::Imports gNamefacts;
nestwalker::Imports gNestwalker;
nestfacts::Imports gNestfacts;
quickpath::Imports gQuickpath;
Globals gGlobals;

namespace {

using NamefactsUsed = namefacts::VariablesTable::Pick<&namefacts::Api::kWildcardScope>;
using NamefactsFunctionsUsed =
    namefacts::FunctionsTable::Pick<&namefacts::Api::NonNestedSplitBytes, &namefacts::Api::ParentScopeName,
                                    &namefacts::Api::AllDotsInSlice, &namefacts::Api::GetInstanceNameForClass>;
using NamefactsRecordsUsed = namefacts::RecordsTable::Pick<&namefacts::Api::IsInstanceScope>;
// What the scans on request use besides: method and class terms, class
// and instance scope names.
using NamefactsOnRequestVariables =
    namefacts::VariablesTable::Pick<&namefacts::Api::kMethodPrefix, &namefacts::Api::kUnboundMethodPrefix,
                                    &namefacts::Api::kClassPrefix>;
using NamefactsOnRequestRecords = namefacts::RecordsTable::Pick<&namefacts::Api::UnpackDefInfoStr>;
using NamefactsOnRequestResolved = namefacts::ResolvedTable::Pick<&namefacts::Api::InfoContains>;
using NamefactsOnRequestFunctions =
    namefacts::FunctionsTable::Pick<&namefacts::Api::GetClassForInstanceName, &namefacts::Api::ParentAndLeafScopeNames,
                                    &namefacts::Api::SplitScopeNameFromSuffixes>;

// A named record made by the runtime's factory.
Ref NamedTuple(PyObject* collections, const char* name, const char* fields) {
  // The fields travel as one space-separated string, which namedtuple splits itself. Both
  // temporary strings live until the call has returned.
  return kit::CallMethod<"namedtuple">(collections, Ref::steal(PyUnicode_FromString(name)).get(),
                                       Ref::steal(PyUnicode_FromString(fields)).get());
}

// Makes a record and publishes it as a module attribute. namedtuple takes __module__ from the
// Python frame that calls it, and native code has no such frame, so own_module writes this
// module's name instead; pickling looks the class up through that name. Without own_module the
// value namedtuple chose is left alone.
bool AddRecord(PyObject* m, PyObject* collections, const char* name, const char* fields, bool own_module) {
  Ref record = NamedTuple(collections, name, fields);
  if (!record) return false;
  if (own_module) {
    Ref module_name = Ref::steal(PyUnicode_FromString(kModuleName));
    if (!module_name || !kit::SetAttr<"__module__">(record.get(), module_name.get())) return false;
  }
  // The module takes its own reference, so the local one can be dropped on return.
  return PyModule_AddObjectRef(m, name, record.get()) == 0;
}

using NestfactsUsed = nestfacts::ApiTable::Pick<&nestfacts::Api::BeginSliceWrites, &nestfacts::Api::EndSliceWrites>;

struct SetUp {
  // The chain stops at the first import that fails. Namefacts and nestfacts are bound only for the
  // entries named in the Pick lists above, so code that starts to use another entry has to add it
  // to one of them.
  static bool Bind(kit::Binder& b) {
    return gDestroyable.Import(b) && gRecency.Import(b) &&
           gNamefacts.Import<NamefactsUsed, NamefactsFunctionsUsed, NamefactsRecordsUsed, NamefactsOnRequestVariables,
                             NamefactsOnRequestRecords, NamefactsOnRequestResolved, NamefactsOnRequestFunctions>(b) &&
           gNestwalker.Import(b) && gNestfacts.Import<NestfactsUsed>(b) && gQuickpath.Import(b) &&
           srctools::BindHelpers(b);
  }

  static bool MakeDerived(PyObject* m) { return MakeSingleScanQueue(m) && MakeScanQueue(m) && MakeWalkPlanner(m); }

  static bool Body(PyObject* m) {
    // Each pair is a module path and the attribute it is bound to here. The second name is the one
    // that keep and ModuleGlobal look up, for example panelkit for viewtools.panelkit.
    if (!kit::ImportModules(m, {{"bisect", "bisect"},
                                {"collections", "collections"},
                                {"itertools", "itertools"},
                                {"sys", "sys"},
                                {"time", "time"},
                                {"cache.textvault", "textvault"},
                                {"viewtools.panelkit", "panelkit"},
                                {"duderuro.stmtspan", "stmtspan"},
                                {"trelbase.location", "location"},
                                {"trelbase.mime", "mime"},
                                {"trelutils.reflect", "reflect"},
                                {"config", "config"},
                                {"singleton", "singleton"},
                                {"duderuro.analysis", "analysis"},
                                {"duderuro.deducer", "deducer"},
                                {"duderuro.nestwalker", "nestwalker"},
                                {"duderuro.utils", "utils"}}))
      return false;
    PyObject* globals = PyModule_GetDict(m);
    // PyModule_GetDict returns a borrowed reference, so the slot gets one of its own.
    kit::Assign(gGlobals.moduleDict, Py_NewRef(globals));
    // Copies a module attribute into a slot that owns its reference, so the slot still holds the
    // original object if the attribute is replaced later. The dict lookup sets no error for a
    // missing name, hence the explicit ImportError.
    auto keep = [&](const char* name, PyObject*& slot) {
      PyObject* v = PyDict_GetItemString(globals, name);
      if (!v) return PyErr_Format(PyExc_ImportError, "%s not imported", name), false;
      kit::Assign(slot, Py_NewRef(v));
      return true;
    };
    if (!keep("panelkit", gGlobals.panelkit) || !keep("singleton", gGlobals.singleton) ||
        !keep("location", gGlobals.location))
      return false;
    PyObject* collections = PyDict_GetItemString(globals, "collections");
    // AddRecord must come first, because keep reads the class back from the module dict.
    if (!AddRecord(m, collections, "CScanItem", "loc scope_name scan_name priority", false) ||
        !keep("CScanItem", gGlobals.scanItemType))
      return false;
    // Records are made in place: a tuple subclass without a dict.
    auto* item_type = reinterpret_cast<PyTypeObject*>(gGlobals.scanItemType);
    // Building items directly relies on the plain tuple layout. A namedtuple class passes because
    // it derives straight from tuple and declares empty __slots__; any other shape stops the
    // import here.
    if (item_type->tp_base != &PyTuple_Type || item_type->tp_dictoffset != 0) {
      PyErr_SetString(PyExc_TypeError, "CScanItem must be a tuple subclass without a dict");
      return false;
    }
    const char* names[] = {"kTypingModulePriority", "kInteractivePriority", "kBackgroundPriority"};
    // The priority value is also the index into names and gGlobals.priorities, so the constants
    // must stay within 0 to 2 and in the order of the names.
    for (long long p = kTypingModulePriority; p <= kBackgroundPriority; ++p) {
      PyObject* value = PyLong_FromLongLong(p);
      if (!value) return false;
      // The slot takes over the new reference, which keeps value alive for the next call; the
      // module then adds its own.
      kit::Assign(gGlobals.priorities[p], value);
      if (PyModule_AddObjectRef(m, names[p], value) < 0) return false;
    }
    // Both records are added before either is kept, since keep finds them only in the module dict.
    return AddRecord(m, collections, "CSingleQueueStatus", "scan_name priority file_count", true) &&
           AddRecord(m, collections, "CScanStatus", "queue_status_list waiting_count", true) &&
           keep("CSingleQueueStatus", gGlobals.singleQueueStatusType) && keep("CScanStatus", gGlobals.scanStatusType);
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace walkplanner

// The interpreter finds this function by its name, PyInit_ plus the last part of the module name,
// so the two must be renamed together.
PyMODINIT_FUNC PyInit_walkplanner() { return walkplanner::ThisModule::Init(); }
