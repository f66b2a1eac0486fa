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

constexpr double kTimeError = -2.0;

// The base operations: each raises NotImplementedError without a message.
template <class R>
R Abstract() {
  PyErr_SetNone(PyExc_NotImplementedError);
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

template <kit::FixedString Name, auto Impl, auto Error = nullptr>
constexpr auto Entry() {
  return kit::Overridable<Name, Impl, &gInfoCacheType, Error>();
}

// --- Python faces: the arguments checked, then the base operation ---------------------------

using RecordArg = kit::Typed<&gNestFactsType, true, kit::Match::Subclass>;
using ListArg = kit::Typed<&PyList_Type, true>;
using SetArg = kit::Typed<&PySet_Type, true>;
using TextArg = kit::Typed<&PyUnicode_Type, true>;

FlagOption Flag(kit::Opt<bool> flag, bool dflt) { return FlagOption{1, {flag.or_(dflt)}}; }

PyObject* PyGetDiskMTime(Self* self, PyObject* loc) {
  const double t = GetDiskMTime(self, loc);
  if (t == kTimeError && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(t);
}
PyObject* PyAddNestFacts(Self* self, RecordArg scope_info, kit::Opt<bool> allow_write) {
  const FlagOption opt = Flag(allow_write, false);
  return AddNestFacts(self, scope_info, &opt);
}
PyObject* PyAddNestFactsListForSingleScan(Self* self, PyObject* scanned_loc, PyObject* scanned_scope,
                                          PyObject* scan_name, ListArg scope_info_list, kit::Opt<bool> allow_write) {
  const FlagOption opt = Flag(allow_write, false);
  return AddNestFactsListForSingleScan(self, scanned_loc, scanned_scope, scan_name, scope_info_list, &opt);
}
PyObject* PyGetDiskModTimeUsed(Self* self, PyObject* loc, kit::Opt<bool> read_if_needed) {
  const FlagOption opt = Flag(read_if_needed, true);
  return GetDiskModTimeUsed(self, loc, &opt);
}
PyObject* PyGetNestFacts(Self* self, PyObject* loc, PyObject* scope_name, kit::Opt<bool> merge_secondary,
                         kit::Opt<SetArg> needs_scan_set) {
  const GetNestFactsOptions opt{2,
                                {merge_secondary.or_(true), needs_scan_set.given ? needs_scan_set.value.obj : Py_None}};
  return GetNestFacts(self, loc, scope_name, &opt);
}
PyObject* PyWriteToDatabase(Self* self, kit::Opt<PyObject*> loc_seq) {
  const ObjectOption opt{1, {loc_seq.or_(Py_None)}};
  return WriteToDatabase(self, &opt);
}
PyObject* PyFinishedWithScans(Self* self, PyObject* loc, TextArg scope_name, TextArg scan_name) {
  return FinishedWithScans(self, loc, scope_name, scan_name);
}

// CInfoCache(): CDestroyable's initialiser with the most derived kSignals.
int Init(Self* self) {
  Ref signals = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(self), "kSignals"));
  Ref args = signals ? Ref::steal(PyTuple_Pack(1, signals.get())) : Ref();
  if (!args) return -1;
  return gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), args.get(), nullptr);
}

// --- Module functions ------------------------------------------------------------------------------

void AddToChangedDict(kit::Typed<&PyDict_Type, true> changed_dict, PyObject* loc, PyObject* scope) {
  if (!kit::Check(PyUnicode_Check(scope))) return;
  if (changed_dict.obj == Py_None) {
    kit::NoneHasNo("get");
    return;
  }
  PyObject* scopes = PyDict_GetItemWithError(changed_dict, loc);
  if (!scopes && PyErr_Occurred()) return;
  Ref set = Ref::borrow(scopes);
  if (set && set.get() != Py_None) {
    if (!kit::ExpectType(set.get(), &PySet_Type, false, kit::Match::Subclass)) return;
  } else {
    set = Ref::steal(PySet_New(nullptr));
    if (!set || PyDict_SetItem(changed_dict, loc, set.get()) < 0) return;
  }
  PySet_Add(set.get(), scope);
}

// set.add(item) for a set, the runtime's AttributeError for None.
bool AddTo(PyObject* set, PyObject* item) {
  if (set == Py_None) return kit::NoneHasNo("add");
  return PySet_Add(set, item) == 0;
}

void AddToNeedsScan(SetArg needs_scan_set, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                    SetArg all_scopes_seen) {
  Ref triple = Ref::steal(PyTuple_Pack(3, loc, scope_name, scan_name));
  if (!triple || !AddTo(needs_scan_set, triple.get())) return;
  Ref pair = Ref::steal(PyTuple_Pack(2, loc, scope_name));
  if (pair) AddTo(all_scopes_seen, pair.get());
}

// CriticalLog(msg, *args): print(msg % args).
PyObject* CriticalLog(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> params{"CriticalLog", {"msg"}, 1};
  std::array<PyObject*, 1> msg{};
  Ref rest;
  if (!kit::ParseArgsWithRest(params, args, nargs, kwnames, msg, rest)) return nullptr;
  Ref text = Ref::steal(PyNumber_Remainder(msg[0], rest.get()));
  if (!text || !Print(text.get())) return nullptr;
  return kit::NewNone();
}

PyMethodDef kFunctions[] = {
    kit::Def<"_AddToChangedDict", AddToChangedDict, "changed_dict", "loc", "scope">::Function(
        "Adds scope to the set of loc in changed_dict."),
    kit::Def<"_AddToNeedsScan", AddToNeedsScan, "needs_scan_set", "loc", "scope_name", "scan_name",
             "all_scopes_seen">::Function(" Adds entry in set for given loc, scope_name, & scan_name. Also adds\n  "
                                          "loc, scope_name to all_scopes_seen "),
    {"CriticalLog", kit::CFunc(&CriticalLog), METH_FASTCALL | METH_KEYWORDS,
     "CriticalLog(msg, *args)\n--\n\n"
     " Log function to make it easy to switch between printing and\n  sending to fLog "},
    kit::kEnd,
};

}  // namespace

void FillInfoCacheOperations(InfoCacheVTable& v) {
  v.GetDiskMTime = Entry<"GetDiskMTime", GetDiskMTime, kTimeError>();
  v.AddNestFacts = Entry<"AddNestFacts", AddNestFacts>();
  v.AddNestFactsListForSingleScan = Entry<"AddNestFactsListForSingleScan", AddNestFactsListForSingleScan>();
  v.GetDiskModTimeUsed = Entry<"GetDiskModTimeUsed", GetDiskModTimeUsed>();
  v.GetNestFacts = Entry<"GetNestFacts", GetNestFacts>();
  v.WriteToDatabase = Entry<"WriteToDatabase", WriteToDatabase>();
  v.FinishedWithScans = Entry<"FinishedWithScans", FinishedWithScans>();
  v.Trim = Entry<"Trim", Trim>();
}

PyMethodDef kInfoCacheMethods[] = {
    kit::Def<"GetDiskMTime", PyGetDiskMTime, "loc">::Method(),
    kit::Def<"AddNestFacts", PyAddNestFacts, "scope_info", "allow_write">::Method(),
    kit::Def<"AddNestFactsListForSingleScan", PyAddNestFactsListForSingleScan, "scanned_loc", "scanned_scope",
             "scan_name", "scope_info_list", "allow_write">::Method(),
    kit::Def<"GetDiskModTimeUsed", PyGetDiskModTimeUsed, "loc", "read_if_needed">::Method(),
    kit::Def<"GetNestFacts", PyGetNestFacts, "loc", "scope_name", "merge_secondary", "needs_scan_set">::Method(),
    kit::Def<"WriteToDatabase", PyWriteToDatabase, "loc_seq">::Method(),
    kit::Def<"FinishedWithScans", PyFinishedWithScans, "loc", "scope_name", "scan_name">::Method(),
    kit::Def<"Trim", Trim>::Method(),
    kit::kEnd,
};

const PyType_Slot kInfoCacheSlots[] = {
    {Py_tp_doc, const_cast<char*>(" Cache of source info instances.  Reads and writes to database as\n  needed. ")},
    {0, nullptr},
};

int InfoCacheInit(PyObject* self, PyObject* args, PyObject* kwds) {
  return kit::Def<"CInfoCache", Init>::Init()(self, args, kwds);
}

bool AddInfoCacheBody(PyObject*) {
  Ref signals = Ref::steal(Py_BuildValue("[ss]", "scopes-modified", "needs-scan-added"));
  return signals && PyObject_SetAttrString(reinterpret_cast<PyObject*>(gInfoCacheType), "kSignals", signals.get()) == 0;
}

bool AddInfoCacheFunctions(PyObject* m) { return PyModule_AddFunctions(m, kFunctions) == 0; }

}  // namespace nestfacts

// --- The class ---------------------------------------------------------------------------

namespace nestfacts {
namespace {

using VT = InfoCacheVTable;

VT gVTable{};

using InfoFields = kit::Fields<InfoCacheObject>;
using Info = kit::Class<InfoCacheObject, InfoFields>;

}  // namespace

bool MakeInfoCacheClass(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  FillInfoCacheOperations(gVTable);
  if (!Info::Make(m, {.name = "duderuro.nestfacts.CInfoCache",
                      .flags = Py_TPFLAGS_BASETYPE,
                      .methods = kInfoCacheMethods,
                      .init = InfoCacheInit,
                      .vtable = &gVTable,
                      .slots = kInfoCacheSlots,
                      .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gInfoCacheType = Info::type;
  return true;
}

}  // namespace nestfacts
