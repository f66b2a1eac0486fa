// CScanner, the abstract scanner; _CScannerBase, the fields every scanner
// shares, its logged state changes and `scan-state-changed`; and the five
// scan states made of CNamedConstant.
#include "duderuro/nestwalker/internal.h"
#include "embedded/kNamedConstantSource.h"
#include "trelbase/destroyable/overrides.h"

namespace nestwalker {

// Two classes are stacked on the destroyable type: MakeScanner builds the abstract scanner from
// that type's vtable, and MakeScannerBase builds on the table and type MakeScanner leaves behind,
// so the calls must come in that order. AddScanStates has to run before the first scanner is
// constructed, because BaseInit reads gReadyToScan at call time. After that a scanner's state
// moves through SetScanState, which logs, stores and then signals.
PyTypeObject* gScannerType = nullptr;
PyTypeObject* gScannerBaseType = nullptr;
ScannerBaseVTable gScannerBaseVTable{};

// These start as None without a counted reference, so AddScanStates can overwrite them without
// releasing anything.
PyObject* gReadyToScan = Py_None;
PyObject* gWaitingForData = Py_None;
PyObject* gFinishedScanning = Py_None;
PyObject* gTimedOut = Py_None;
PyObject* gScanAbandoned = Py_None;

PyObject* AbstractScan(ScannerObject*, double) {
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

namespace {

ScannerVTable gScannerVTable{};

// The four placeholders take the state, fLocation, fScopeName and fScanName, in the order LogState
// passes them after the format.
constexpr const char kStateChangedFormat[] = "Scan state changed to %s for %r scope: %r scan: %r";

using ScannerOps = kit::Operations<destroyable::Lookup<&gScannerType>, ScanOp>;

using ScannerFields = kit::Fields<ScannerObject>;
using Scanner = kit::Class<ScannerObject, ScannerFields>;

// --- _CScannerBase --------------------------------------------------------------------------

using Base = ScannerBaseObject;

// Writes "Scan state changed to ..." for `state` to the scanner's logger.
bool LogState(Base* self, PyObject* state) {
  // A logger of the class itself that writes nothing at detail 1 is not called.
  PyObject* log = self->_fLog;
  // The type test is exact: an instance of a subclass skips this shortcut and is called whatever
  // its level. A skipped message counts as success.
  if (Py_IS_TYPE(log, gQuickpath.logger.type)) {
    if (!quickpath::IsEnabled(reinterpret_cast<quickpath::LoggerObject*>(log), 1)) return true;
  }
  // If interning fails the pointer stays null, and the next call tries again.
  static PyObject* format = nullptr;  // kept for the process
  if (!format) format = PyUnicode_InternFromString(kStateChangedFormat);
  if (!format) return false;
  PyObject* args[] = {format, state, self->fLocation, self->fScopeName, self->fScanName};
  return static_cast<bool>(Ref::steal(PyObject_Vectorcall(self->_fLog, args, std::size(args), nullptr)));
}

PyObject* SetScanState(Base* self, PyObject* state) {
  // States are compared by identity, so setting the current one again neither logs nor signals.
  if (state == self->fScanState) return kit::NewNone();
  // Logging comes before the store: if the logger raises, the old state stays and no signal goes
  // out.
  if (!LogState(self, state)) return nullptr;
  kit::Assign(self->fScanState, Py_NewRef(state));
  PyObject* obj = reinterpret_cast<PyObject*>(self);
  // Handlers already see the new fScanState. If the emission fails the caller gets the error, but
  // the state stays changed.
  if (!gDestroyable.EmitSignal(obj, kit::Interned<"scan-state-changed">(), obj)) return nullptr;
  return kit::NewNone();
}

using SetScanStateOp = kit::Op<"_SetScanState", &ScannerBaseVTable::SetScanState, SetScanState, "state">;
using BaseOps = kit::Operations<destroyable::Lookup<&gScannerBaseType>, SetScanStateOp>;

bool IsTextOrNone(PyObject* value) { return value == Py_None || PyUnicode_Check(value); }

// All arguments are checked and converted before the first field is assigned, so a bad one leaves
// this class's fields as they were, though the base's __init__ has run by then.
int BaseInit(Base* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* log) {
  // The arguments of the base's __init__, (["scan-state-changed"],) as a
  // tuple, made once: the base copies the names it is given.
  static PyObject* signals = nullptr;  // kept for the process
  // The outer tuple is the argument list and the inner one its single argument:
  // (("scan-state-changed",),).
  if (!signals) signals = Py_BuildValue("((s))", "scan-state-changed");
  if (!signals || gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), signals, nullptr) < 0)
    return -1;
  PyTypeObject* logger_type = gQuickpath.logger.type;
  if (log != Py_None && !PyObject_TypeCheck(log, logger_type)) {
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(log)->tp_name, logger_type->tp_name);
    return -1;
  }
  Ref name;
  // "*" is kept as it stands; any other scope name goes through the conversion below. The str
  // check comes first because the comparison needs a str.
  if (PyUnicode_Check(scope_name) && PyUnicode_CompareWithASCIIString(scope_name, "*") == 0) {
    name = Ref::borrow(scope_name);
  } else {
    name = Ref::steal(gNamefacts.api.EnsureScopeNameIndicies(scope_name));
    if (!name) return -1;
  }
  // This looks at the converted name, not the argument. When both values are wrong, the scope name
  // is the one reported.
  if (!IsTextOrNone(name.get()) || !IsTextOrNone(scan_name)) {
    kit::UnexpectedType(IsTextOrNone(name.get()) ? scan_name : name.get(), "str");
    return -1;
  }
  // Either way the Ref ends up owning a reference, which release() hands to the field below.
  Ref logger =
      log == Py_None ? Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(logger_type))) : Ref::borrow(log);
  if (!logger) return -1;
  kit::Assign(self->fScanState, Py_NewRef(gReadyToScan));
  self->_fScanCalled = false;
  kit::Assign(self->_fLog, logger.release());
  kit::Assign(self->fLocation, Py_NewRef(loc));
  kit::Assign(self->fScopeName, name.release());
  kit::Assign(self->fScanName, Py_NewRef(scan_name));
  // LogState reads the fields set above, so it comes last. The first state is logged but not
  // signalled; SetScanState would return early here, the state being stored already.
  return LogState(self, gReadyToScan) ? 0 : -1;
}

using BaseFields = kit::Fields<Base, kit::Field<"fScanState", &Base::fScanState, kit::kReadOnly | kit::kVisited>,
                               kit::Field<"_fScanCalled", &Base::_fScanCalled, kit::kReadOnly>,
                               kit::Field<"_fLog", &Base::_fLog, kit::kReadOnly | kit::kVisited>,
                               kit::Field<"fLocation", &Base::fLocation, kit::kReadOnly | kit::kVisited>,
                               kit::Field<"fScopeName", &Base::fScopeName, kit::kReadOnly | kit::kVisited>,
                               kit::Field<"fScanName", &Base::fScanName, kit::kReadOnly | kit::kVisited>>;
using ScannerBase = kit::Class<Base, BaseFields>;

}  // namespace

bool MakeScanner(PyObject* m) {
  // The inherited entries go in first, so that Fill can put the scanner's own over them.
  kit::Inherit<DestroyableVTable>(gScannerVTable, *gDestroyable.destroyable.vtable);
  ScannerOps::Fill(gScannerVTable);
  if (!Scanner::Make(m, {.name = "duderuro.nestwalker.CScanner",
                         .flags = Py_TPFLAGS_BASETYPE,
                         .methods = ScannerOps::Methods(),
                         .vtable = &gScannerVTable,
                         .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  // Set only once the class exists; MakeScannerBase uses it as its base.
  gScannerType = Scanner::type;
  return true;
}

bool MakeScannerBase(PyObject* m) {
  kit::Inherit<ScannerVTable>(gScannerBaseVTable, gScannerVTable);
  BaseOps::Fill(gScannerBaseVTable);
  if (!ScannerBase::Make(m, {.name = "duderuro.nestwalker._CScannerBase",
                             .flags = Py_TPFLAGS_BASETYPE,
                             .methods = BaseOps::Methods(),
                             .init = kit::Def<"__init__", BaseInit, "loc", "scope_name", "scan_name", "log">::Init(),
                             .vtable = &gScannerBaseVTable,
                             .base = reinterpret_cast<PyObject*>(gScannerType)}))
    return false;
  gScannerBaseType = ScannerBase::type;
  return true;
}

// CNamedConstant and the five states, stored in the published variables
// and then copied into the module namespace.
bool AddScanStates(PyObject* m) {
  // Running the source defines CNamedConstant in the module, where the next line fetches it.
  if (!kit::RunSource(m, kNamedConstantSource, kNamedConstantSourceFile)) return false;
  Ref cls = Ref::steal(PyObject_GetAttrString(m, "CNamedConstant"));
  if (!cls) return false;
  const std::pair<const char*, PyObject**> states[] = {
      {"ready-to-scan", &gReadyToScan}, {"waiting-for-data", &gWaitingForData}, {"finished", &gFinishedScanning},
      {"timed-out", &gTimedOut},        {"scan-abandoned", &gScanAbandoned},
  };
  for (auto [text, slot] : states) {
    PyObject* state = PyObject_CallFunction(cls.get(), "s", text);
    // A failure midway leaves the earlier variables set and the later ones None: if the third
    // state fails, only the first two are replaced, and no state has reached the module yet.
    if (!state) return false;
    *slot = state;  // kept for the process
  }
  // PyModule_AddObjectRef takes a reference of its own, so the variables keep theirs. The chain
  // stops at the first failure with its exception set.
  return PyModule_AddObjectRef(m, "kReadyToScan", gReadyToScan) == 0 &&
         PyModule_AddObjectRef(m, "kWaitingForData", gWaitingForData) == 0 &&
         PyModule_AddObjectRef(m, "kFinishedScanning", gFinishedScanning) == 0 &&
         PyModule_AddObjectRef(m, "kTimedOut", gTimedOut) == 0 &&
         PyModule_AddObjectRef(m, "kScanAbandoned", gScanAbandoned) == 0;
}

}  // namespace nestwalker
