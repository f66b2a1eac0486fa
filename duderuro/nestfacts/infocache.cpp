// CInfoCache: the abstract info cache (its eight operations raise
// NotImplementedError unless a subclass gives them; a Python subclass's
// method answers the table calls), its initialiser and signals, and the
// module functions of change dicts, needs-scan sets and critical messages.
#include "duderuro/nestfacts/internal.h"

namespace nestfacts {
namespace {

using kit::Ref;
using Self = InfoCacheObject;
using VT = InfoCacheVTable;

// Marks failure in a double result, which has no null to return; an exception is set along with
// it.
constexpr double kTimeError = -2.0;

// The base operations: each raises NotImplementedError without a message.
template <class R>
R Abstract() {
  PyErr_SetNone(PyExc_NotImplementedError);
  // The branch is chosen at compile time by the result type: double yields kTimeError, while
  // pointer results yield null. An operation returning int would not compile here, since nullptr
  // does not convert to it, and would need its own branch.
  if constexpr (std::is_same_v<R, double>) {
    return kTimeError;
  } else {
    return nullptr;
  }
}

double GetDiskMTime(Self*, PyObject*) { return Abstract<double>(); }
PyObject* AddNestFacts(Self*, PyObject*, const FlagOption*) { return Abstract<PyObject*>(); }
PyObject* AddNestFactsListForSingleScan(Self*, PyObject*, PyObject*, PyObject*, PyObject*, const FlagOption*) {
  return Abstract<PyObject*>();
}
PyObject* GetDiskModTimeUsed(Self*, PyObject*, const FlagOption*) { return Abstract<PyObject*>(); }
PyObject* GetNestFacts(Self*, PyObject*, PyObject*, const GetNestFactsOptions*) { return Abstract<PyObject*>(); }
PyObject* WriteToDatabase(Self*, const ObjectOption*) { return Abstract<PyObject*>(); }
PyObject* FinishedWithScans(Self*, PyObject*, PyObject*, PyObject*) { return Abstract<PyObject*>(); }
PyObject* Trim(Self*) { return Abstract<PyObject*>(); }

// --- The operation rows: a Python subclass's method answers the table calls ----------------------

struct GetDiskMTimeOp : kit::Op<"GetDiskMTime", &VT::GetDiskMTime, GetDiskMTime, "loc"> {
  // Must stay the value that Abstract<double> returns, so that the base operation and the row
  // agree on what signals an exception.
  static constexpr double kError = kTimeError;
};
using AddNestFactsOp =
    kit::TypedParam<kit::Op<"AddNestFacts", &VT::AddNestFacts, AddNestFacts, "scope_info", "allow_write=False">, 0,
                    &gNestFactsType, true>;
// ArgClass positions count from 0 and leave out self: scanned_loc is 0, so 3 is scope_info_list,
// which is tied to the list type.
struct AddListOp
    : kit::Op<"AddNestFactsListForSingleScan", &VT::AddNestFactsListForSingleScan, AddNestFactsListForSingleScan,
              "scanned_loc", "scanned_scope", "scan_name", "scope_info_list", "allow_write=False">,
      kit::ArgClasses<kit::ArgClass<3, &kListType>> {};
using GetDiskModTimeUsedOp =
    kit::Op<"GetDiskModTimeUsed", &VT::GetDiskModTimeUsed, GetDiskModTimeUsed, "loc", "read_if_needed=True">;
// Position 3 is needs_scan_set, tied to the set type although its default is None. Both defaulted
// parameters reach the operation together in one GetNestFactsOptions.
struct GetNestFactsOp : kit::Op<"GetNestFacts", &VT::GetNestFacts, GetNestFacts, "loc", "scope_name",
                                "merge_secondary=True", "needs_scan_set=None">,
                        kit::ArgClasses<kit::ArgClass<3, &kSetType>> {};
using WriteToDatabaseOp = kit::Op<"WriteToDatabase", &VT::WriteToDatabase, WriteToDatabase, "loc_seq=None">;
// Positions 1 and 2 tie scope_name and scan_name to str; loc, at 0, has no class given.
struct FinishedWithScansOp
    : kit::Op<"FinishedWithScans", &VT::FinishedWithScans, FinishedWithScans, "loc", "scope_name", "scan_name">,
      kit::ArgClasses<kit::ArgClass<1, &kStrType>, kit::ArgClass<2, &kStrType>> {};
using TrimOp = kit::Op<"Trim", &VT::Trim, Trim>;

using InfoCacheOps =
    kit::Operations<kit::ByClass<&gInfoCacheType>, GetDiskMTimeOp, AddNestFactsOp, AddListOp, GetDiskModTimeUsedOp,
                    GetNestFactsOp, WriteToDatabaseOp, FinishedWithScansOp, TrimOp>;

// CInfoCache(): CDestroyable's initialiser with the most derived kSignals.
int Init(Self* self) {
  // The lookup goes through the instance, not gInfoCacheType, so a subclass that defines its own
  // kSignals has that list used.
  Ref signals = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(self), "kSignals"));
  // A failed lookup gives an empty Ref here, so the one test below covers both the lookup and the
  // tuple, with the exception still set.
  Ref args = signals ? Ref::steal(PyTuple_Pack(1, signals.get())) : Ref();
  if (!args) return -1;
  return gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), args.get(), nullptr);
}

// --- Module functions ------------------------------------------------------------------------------

void AddToChangedDict(kit::Typed<&PyDict_Type, true> changed_dict, PyObject* loc, PyObject* scope) {
  // Tested before the dict is touched, so a scope that is not a str leaves changed_dict as it was.
  if (!kit::Check(PyUnicode_Check(scope))) return;
  if (changed_dict.obj == Py_None) {
    kit::NoneHasNo("get");
    return;
  }
  PyObject* scopes = PyDict_GetItemWithError(changed_dict, loc);
  // A null result means either that loc is absent or that the lookup failed, for example on an
  // unhashable loc; only the pending exception tells them apart.
  if (!scopes && PyErr_Occurred()) return;
  Ref set = Ref::borrow(scopes);
  // A stored None counts as absent and is replaced by a new set. Starting from {}, adding scope
  // "s" for loc "a" gives {"a": {"s"}}; adding "t" then finds that set and makes it {"s", "t"}.
  if (set && set.get() != Py_None) {
    if (!kit::ExpectType(set.get(), &PySet_Type, false, kit::Match::Subclass)) return;
  } else {
    set = Ref::steal(PySet_New(nullptr));
    // The new set goes into the dict while still empty; the dict holds the same object, so the add
    // below shows up there.
    if (!set || PyDict_SetItem(changed_dict, loc, set.get()) < 0) return;
  }
  PySet_Add(set.get(), scope);
}

using SetArg = kit::Typed<&PySet_Type, true>;

// set.add(item) for a set, the runtime's AttributeError for None.
bool AddTo(PyObject* set, PyObject* item) {
  // True also covers an item that was already present; false means an exception is set.
  if (set == Py_None) return kit::NoneHasNo("add");
  return PySet_Add(set, item) == 0;
}

void AddToNeedsScan(SetArg needs_scan_set, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                    SetArg all_scopes_seen) {
  // The triple goes in first, and a failure there leaves all_scopes_seen untouched. For loc L and
  // scope "s", scans "x" and "y" add two triples but the single pair (L, "s").
  Ref triple = Ref::steal(PyTuple_Pack(3, loc, scope_name, scan_name));
  if (!triple || !AddTo(needs_scan_set, triple.get())) return;
  Ref pair = Ref::steal(PyTuple_Pack(2, loc, scope_name));
  if (pair) AddTo(all_scopes_seen, pair.get());
}

// CriticalLog(msg, *args): print(msg % args).
PyObject* CriticalLog(PyObject* msg, PyObject* args) {
  // Formatting runs even when no extra arguments are given, so a literal percent sign in msg must
  // be doubled. "%d of %d" with 1 and 2 prints "1 of 2".
  Ref text = Ref::steal(PyNumber_Remainder(msg, args));
  if (!text || !Print(text.get())) return nullptr;
  return kit::NewNone();
}

// Needs static lifetime: the function objects made from these entries keep pointing at them.
PyMethodDef kFunctions[] = {
    kit::Def<"_AddToChangedDict", AddToChangedDict, "changed_dict", "loc", "scope">::Function(
        "Adds scope to the set of loc in changed_dict."),
    kit::Def<"_AddToNeedsScan", AddToNeedsScan, "needs_scan_set", "loc", "scope_name", "scan_name",
             "all_scopes_seen">::Function(" Adds entry in set for given loc, scope_name, & scan_name. Also adds\n  "
                                          "loc, scope_name to all_scopes_seen "),
    kit::Def<"CriticalLog", CriticalLog, "msg", "*args">::Function(
        " Log function to make it easy to switch between printing and\n  sending to fLog "),
    kit::kEnd,
};

}  // namespace

const PyType_Slot kInfoCacheSlots[] = {
    {Py_tp_doc, const_cast<char*>(" Cache of source info instances.  Reads and writes to database as\n  needed. ")},
    {0, nullptr},
};

// Adapts Init to the tp_init signature. No parameter names are listed, because the signals come
// from the class and not from the caller.
int InfoCacheInit(PyObject* self, PyObject* args, PyObject* kwds) {
  return kit::Def<"CInfoCache", Init>::Init()(self, args, kwds);
}

// Needs gInfoCacheType, so MakeInfoCacheClass must have succeeded first. Init reads this attribute
// for each new instance whose class does not override it.
bool AddInfoCacheBody(PyObject*) {
  Ref signals = Ref::steal(Py_BuildValue("[ss]", "scopes-modified", "needs-scan-added"));
  return signals && PyObject_SetAttrString(reinterpret_cast<PyObject*>(gInfoCacheType), "kSignals", signals.get()) == 0;
}

bool AddInfoCacheFunctions(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }

namespace {

// Static because the class is given its address; it is filled in before the class is made.
VT gVTable{};

using InfoFields = kit::Fields<InfoCacheObject>;
using Info = kit::Class<InfoCacheObject, InfoFields>;

}  // namespace

bool MakeInfoCacheClass(PyObject* m) {
  // Reads CDestroyable's table and, below, its type, so gDestroyable must be filled before this
  // call.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  InfoCacheOps::Fill(gVTable);
  if (!Info::Make(m, {.name = "duderuro.nestfacts.CInfoCache",
                      .flags = Py_TPFLAGS_BASETYPE,
                      .methods = InfoCacheOps::Methods(),
                      .init = InfoCacheInit,
                      .vtable = &gVTable,
                      .slots = kInfoCacheSlots,
                      .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // Set only once the class exists; on failure the global is left unchanged.
  gInfoCacheType = Info::type;
  return true;
}

}  // namespace nestfacts
