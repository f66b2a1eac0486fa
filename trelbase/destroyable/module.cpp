// Module set-up of trelbase.destroyable.
#include "internal.h"

namespace destroyable {
namespace {

using kit::Ref;

// Imports `name` and keeps it as a module attribute; the module in `keep`.
bool ImportInto(PyObject* m, const char* attr, const char* name, PyObject** keep = nullptr) {
  Ref mod = Ref::steal(PyImport_ImportModule(name));
  // PyModule_AddObjectRef takes its own reference, so `mod` still owns one to hand to `keep` or
  // drop on return.
  if (!mod || PyModule_AddObjectRef(m, attr, mod.get()) < 0) return false;
  if (keep) kit::Assign(*keep, mod.release());
  return true;
}

// The set-up steps passed to kit::Module as a policy; each returns false on failure.
struct SetUp {
  static bool Publish(kit::Publisher& p) {
    kit::Assign(gEmissionStack, PyList_New(0));
    kit::Assign(gClassSignalHandlers, PyDict_New());
    kit::Assign(gSignalsForCls, PyDict_New());
    kit::Assign(kEmptyFrozenset, PyFrozenSet_New(nullptr));
    // GetSignalsForCls takes a reference to its table without a null check, so a failed allocation
    // has to end the set-up here.
    if (!gEmissionStack || !gClassSignalHandlers || !gSignalsForCls || !kEmptyFrozenset) return false;
    gLogAllEmissions = 0;
    kit::Assign(gQObjectClass, kit::NewNone());
    // The flag, not the None, marks a look-up still to be made: None with 0 makes CachedFromImport
    // import, None with 1 means the import failed and is not repeated.
    gTriedToImportQObject = 0;
    kit::Assign(gQtMainloopMod, kit::NewNone());
    gTriedToImportQtMainloopMod = 0;
    // The table carries the addresses of the globals, so a reader sees a later replacement, such
    // as the class GetQObjectClass caches on first use.
    return p.Table<ApiTable>({
        .GetLogAllEmissions = GetLogAllEmissions,
        .SetLogAllEmissions = SetLogAllEmissions,
        .Emit = Emit,
        .EmitStopByName = EmitStopByName,
        .GetHandlers = GetHandlers,
        .EmitToSingleHandler = EmitToSingleHandler,
        .Disconnect = Disconnect,
        .ClearWhileAlive = ClearWhileAlive,
        .ClearHandler = ClearHandler,
        .RemoveFromDict = RemoveFromDict,
        .GetQObjectClass = GetQObjectClass,
        .GetQtMainloopMod = GetQtMainloopMod,
        .gEmissionStack = &gEmissionStack,
        .gClassSignalHandlers = &gClassSignalHandlers,
        .gSignalsForCls = &gSignalsForCls,
        .kEmptyFrozenset = &kEmptyFrozenset,
        .gLogAllEmissions = &gLogAllEmissions,
        .gQObjectClass = &gQObjectClass,
        .gTriedToImportQObject = &gTriedToImportQObject,
        .gQtMainloopMod = &gQtMainloopMod,
        .gTriedToImportQtMainloopMod = &gTriedToImportQtMainloopMod,
    });
  }

  static bool MakeClasses(PyObject* m) {
    return MakeHandlerRecordClass(m) && MakeEmissionStackItemClass(m) && MakeDestroyableClass(m) &&
           MakeCallbackClasses(m);
  }

  static bool Body(PyObject* m) {
    // Only logging and oddtools are also kept in globals; LogException reads its module from
    // there.
    if (!ImportInto(m, "os", "os") || !ImportInto(m, "collections", "collections") ||
        !ImportInto(m, "types", "types") || !ImportInto(m, "logging", "logging", &gLoggingModule) ||
        !ImportInto(m, "sys", "sys") || !ImportInto(m, "oddtools", "trelbase.oddtools", &gOddtoolsModule))
      return false;
    // Kept in a global but not made a module attribute; Print looks up `print` on it at each call,
    // so a replaced builtin takes effect.
    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins) return false;
    kit::Assign(gBuiltinsModule, builtins.release());
    return AddFunctions(m);
  }
};

}  // namespace

using ThisModule = kit::Module<kModuleName, SetUp>;

}  // namespace destroyable

// The import system finds this by name: PyInit_ plus the last part of the module's dotted name.
PyMODINIT_FUNC PyInit_destroyable() { return destroyable::ThisModule::Init(); }
