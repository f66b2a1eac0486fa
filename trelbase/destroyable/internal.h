// Declarations shared by the sources of trelbase.destroyable (not public).
#pragma once

#include <initializer_list>
#include <vector>

#include "destroyable.h"
#include "kit/kit.hpp"
#include "overrides.h"

namespace destroyable {

// Module variables (published by address).
inline PyObject* gEmissionStack = nullptr;
inline PyObject* gClassSignalHandlers = nullptr;
inline PyObject* gSignalsForCls = nullptr;
inline PyObject* kEmptyFrozenset = nullptr;
inline int gLogAllEmissions = 0;
inline PyObject* gQObjectClass = nullptr;
inline int gTriedToImportQObject = 0;
inline PyObject* gQtMainloopMod = nullptr;
inline int gTriedToImportQtMainloopMod = 0;

// Classes of the module, and the outside modules it keeps.
inline PyTypeObject* gDestroyableType = nullptr;
inline PyTypeObject* gHandlerRecordType = nullptr;
inline PyTypeObject* gEmissionStackItemType = nullptr;
inline PyObject* gLoggingModule = nullptr;
inline PyObject* gOddtoolsModule = nullptr;
inline PyObject* gBuiltinsModule = nullptr;

// --- signals.cpp: the signal functions of the native table ---------------------
int Emit(PyObject* obj, PyObject* catchers, PyObject* signal_name, PyObject* args);
// Whether an emission of the signal would find no handler to call, told
// without running code or making objects: no list, or an empty one, under the
// name in the instance table (a dict, or None) and in the class-wide table.
// False also when it cannot be told so (the emission then decides).
bool ReachesNobody(PyObject* catchers, PyObject* signal_name);
// Emit past its first steps, for `args` a tuple and an emission that
// ReachesNobody did not rule out.
int EmitToHandlers(PyObject* obj, PyObject* catchers, PyObject* signal_name, PyObject* args);
int EmitStopByName(PyObject* obj, PyObject* signal_name);
PyObject* GetHandlers(PyObject* obj, PyObject* catchers, PyObject* signal_name);
PyObject* EmitToSingleHandler(HandlerRecordObject* record, PyObject* args);
int Disconnect(PyObject* catchers, PyObject* class_handlers, HandlerRecordObject* record);
PyObject* ClearWhileAlive(HandlerRecordObject* record);
PyObject* ClearHandler(HandlerRecordObject* record);
int RemoveFromDict(PyObject* table, HandlerRecordObject* record);
// Removes `record` (by identity) from table[key]; drops the key when its list
// becomes empty. 1 removed, 0 not found, -2 error.
int RemoveFromList(PyObject* table, PyObject* key, PyObject* record);

// --- services.cpp: the rest of the native table, logging, the module functions ---
PyObject* GetLogAllEmissions();
PyObject* SetLogAllEmissions(int flag);
PyObject* GetQObjectClass();
PyObject* GetQtMainloopMod();
// Logs `exc` (already taken out of the error state) through
// logging.exception(message), with `exc` as the exception being handled.
// False, with the logging call's own error set, when logging failed.
bool LogException(PyObject* exc, PyObject* message);
// Takes the raised exception out of the error state and logs it with the
// message made by `make_message` (called with no error set). False with an
// error set when the message or the logging failed.
template <class MakeMessage>
bool LogRaised(MakeMessage&& make_message) {
  kit::Ref exc = kit::Ref::steal(PyErr_GetRaisedException());
  kit::Ref message = kit::Ref::steal(make_message());
  return message && LogException(exc.get(), message.get());
}
// Calls `print(text)` of the runtime's builtins.
bool Print(PyObject* text);
bool AddFunctions(PyObject* module);

// --- handler_record.cpp, emission_stack_item.cpp ------------------------------------
bool MakeHandlerRecordClass(PyObject* module);
bool MakeEmissionStackItemClass(PyObject* module);
// A new record; `extra` must be a tuple or None.
HandlerRecordObject* NewHandlerRecord(PyObject* signal_name, PyObject* proc, PyObject* extra, PyObject* cls);
// A new item, or the spare one kept by ReleaseEmissionStackItem.
EmissionStackItemObject* NewEmissionStackItem(PyObject* obj, PyObject* signal_name, PyObject* handlers);
// Drops a reference to `item`; the last one keeps it as the spare, its
// fields None.
void ReleaseEmissionStackItem(EmissionStackItemObject* item);
inline bool IsHandlerRecord(PyObject* obj) { return obj && PyObject_TypeCheck(obj, gHandlerRecordType); }

// The Python attributes of the records' object fields (kit::Field entries of
// `FieldsT`): reading gives None for an empty field, deleting sets None, and
// a field declared with a class takes that exact class or None (else
// kit::ExpectType's TypeError). `more` follows them.
template <class FieldsT>
struct RecordAttributes;

template <class Owner, class... F>
struct RecordAttributes<kit::Fields<Owner, F...>> {
  static PyGetSetDef* GetSets(std::initializer_list<PyGetSetDef> more = {}) {
    static std::vector<PyGetSetDef> defs;
    if (defs.empty()) {
      (
          [] {
            if constexpr (F::kObject) defs.push_back({F::name(), &Get<F>, &Set<F>, nullptr, nullptr});
          }(),
          ...);
      defs.insert(defs.end(), more);
      defs.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    }
    return defs.data();
  }

 private:
  template <class Fd>
  static PyObject* Get(PyObject* self, void*) {
    PyObject* v = Fd::of(self);
    return Py_NewRef(v ? v : Py_None);
  }
  template <class Fd>
  static int Set(PyObject* self, PyObject* value, void*) {
    if (value && Fd::cls() && !kit::ExpectType(value, Fd::cls())) return -1;
    kit::Assign(Fd::of(self), Py_NewRef(value ? value : Py_None));
    return 0;
  }
};

// --- cdestroyable.cpp -------------------------------------------------------------------
bool MakeDestroyableClass(PyObject* module);
inline bool IsDestroyable(PyObject* obj) { return PyObject_TypeCheck(obj, gDestroyableType); }

// --- callbacks.cpp ---------------------------------------------------------------------
bool MakeCallbackClasses(PyObject* module);
// NoObjCallback(callback): calls it with every argument but the first.
PyObject* NewNoObjCallback(PyObject* callback);
// NoArgCallback(callback): calls it with no arguments.
PyObject* NewNoArgCallback(PyObject* callback);
// A callable taking any positional arguments (no keywords) that calls
// getattr(target, method)(a, b): the hook tied to a Qt object's destroyed.
PyObject* NewDestroyedHook(PyObject* target, PyObject* method, PyObject* a, PyObject* b);

}  // namespace destroyable
