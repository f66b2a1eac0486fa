// Public declarations of trelbase.destroyable: the native table (12
// functions, 9 variables) and the picks of it that importers bind, the frozen
// layouts of CDestroyable, _CHandlerRecord and _CEmissionStackItem,
// CDestroyable's table of virtual operations, and the binder with which other
// modules import all of it.
//
// Layouts are frozen: modules built against this header import the classes
// with their instance sizes compared.
#pragma once

#include <Python.h>

#include <cstddef>
#include <type_traits>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/runtime.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"

namespace destroyable {

inline constexpr const char kModuleName[] = "trelbase.destroyable";

// --- _CHandlerRecord: one connected handler, and its handler id ---------------

struct HandlerRecordObject {
  static constexpr const char* kTypeName = "_CHandlerRecord";

  PyObject_HEAD PyObject* signal_name;  // str; kept when the record is cleared
  PyObject* proc;                       // the handler, or None once disconnected
  PyObject* extra;                      // tuple or None: appended to the emission's arguments
  PyObject* cls;                        // class of a class-wide handler, else None
  PyObject* while_alive;                // None or (alive object, hook that ends the tie)
};

// --- _CEmissionStackItem: one emission under way --------------------------------

struct EmissionStackItemObject {
  static constexpr const char* kTypeName = "_CEmissionStackItem";

  PyObject_HEAD PyObject* obj;  // the emitting object
  PyObject* signal_name;        // the signal being emitted
  PyObject* handlers;           // list (snapshot of records) or None
  int stopped;                  // set by emit_stop_by_name
};

// --- CDestroyable ----------------------------------------------------------------

struct DestroyableObject;

// Every subclass's table starts with these three, in this order. `destroyed`
// answers 1 or 0, -1 with an exception set; the other two give a new
// reference, null with an exception set.
struct DestroyableVTable {
  kit::Virtual<PyObject*(DestroyableObject* self)> destroy;
  kit::Virtual<int(DestroyableObject* self)> destroyed;
  kit::Virtual<PyObject*(DestroyableObject* self)> get_impl_list;
};

struct DestroyableObject {
  static constexpr const char* kTypeName = "CDestroyable";

  PyObject_HEAD const DestroyableVTable* vtab;
  PyObject* fSignalCatchers;       // dict signal name -> [records], or None
  int fDestroyed;                  // true from the start of destroy() on
  int fAlwaysDestroyOnMainThread;  // constructed on the main thread
};

static_assert(offsetof(HandlerRecordObject, signal_name) == sizeof(PyObject));
static_assert(sizeof(HandlerRecordObject) == sizeof(PyObject) + 5 * sizeof(PyObject*));
static_assert(offsetof(EmissionStackItemObject, stopped) == sizeof(PyObject) + 3 * sizeof(PyObject*));
static_assert(offsetof(DestroyableObject, fSignalCatchers) == sizeof(PyObject) + sizeof(void*));
static_assert(offsetof(DestroyableObject, fAlwaysDestroyOnMainThread) ==
              offsetof(DestroyableObject, fDestroyed) + sizeof(int));

// --- The native table ----------------------------------------------------------
//
// Object results are new references, null with an exception set on failure;
// int results are -2 with an exception set on failure. Functions whose
// result is None return a new reference to None.

struct Api {
  PyObject* (*GetLogAllEmissions)();
  PyObject* (*SetLogAllEmissions)(int flag);
  // 1 when a handler stopped the emission, 0 otherwise.
  int (*Emit)(PyObject* obj, PyObject* catchers, PyObject* signal_name, PyObject* args);
  int (*EmitStopByName)(PyObject* obj, PyObject* signal_name);
  PyObject* (*GetHandlers)(PyObject* obj, PyObject* catchers, PyObject* signal_name);
  PyObject* (*EmitToSingleHandler)(HandlerRecordObject* record, PyObject* args);
  // 1 when the record was found and removed, 0 otherwise; cleared either way.
  int (*Disconnect)(PyObject* catchers, PyObject* class_handlers, HandlerRecordObject* record);
  PyObject* (*ClearWhileAlive)(HandlerRecordObject* record);
  PyObject* (*ClearHandler)(HandlerRecordObject* record);
  int (*RemoveFromDict)(PyObject* table, HandlerRecordObject* record);
  PyObject* (*GetQObjectClass)();
  PyObject* (*GetQtMainloopMod)();

  // Variables, by address: read them at the time of use.
  PyObject** gEmissionStack;        // list of _CEmissionStackItem, innermost last
  PyObject** gClassSignalHandlers;  // dict signal name -> [class-wide records]
  PyObject** gSignalsForCls;        // dict class -> set of signal names
  PyObject** kEmptyFrozenset;
  int* gLogAllEmissions;
  PyObject** gQObjectClass;
  int* gTriedToImportQObject;
  PyObject** gQtMainloopMod;
  int* gTriedToImportQtMainloopMod;
};

using ApiTable = kit::Table<
    Api,  //
    kit::Entry<"GetLogAllEmissions", &Api::GetLogAllEmissions>,
    kit::Entry<"SetLogAllEmissions", &Api::SetLogAllEmissions>, kit::Entry<"_Emit", &Api::Emit>,
    kit::Entry<"_EmitStopByName", &Api::EmitStopByName>, kit::Entry<"_GetHandlers", &Api::GetHandlers>,
    kit::Entry<"_EmitToSingleHandler", &Api::EmitToSingleHandler>, kit::Entry<"_Disconnect", &Api::Disconnect>,
    kit::Entry<"_ClearWhileAlive", &Api::ClearWhileAlive>, kit::Entry<"_ClearHandler", &Api::ClearHandler>,
    kit::Entry<"_RemoveFromDict", &Api::RemoveFromDict>, kit::Entry<"_GetQObjectClass", &Api::GetQObjectClass>,
    kit::Entry<"_GetQtMainloopMod", &Api::GetQtMainloopMod>, kit::Entry<"_gEmissionStack", &Api::gEmissionStack>,
    kit::Entry<"_gClassSignalHandlers", &Api::gClassSignalHandlers>,
    kit::Entry<"_gSignalsForCls", &Api::gSignalsForCls>, kit::Entry<"_kEmptyFrozenset", &Api::kEmptyFrozenset>,
    kit::Entry<"_gLogAllEmissions", &Api::gLogAllEmissions>, kit::Entry<"_gQObjectClass", &Api::gQObjectClass>,
    kit::Entry<"_gTriedToImportQObject", &Api::gTriedToImportQObject>,
    kit::Entry<"_gQtMainloopMod", &Api::gQtMainloopMod>,
    kit::Entry<"_gTriedToImportQtMainloopMod", &Api::gTriedToImportQtMainloopMod>>;

// The twelve functions.
using FunctionsTable =
    ApiTable::Pick<&Api::GetLogAllEmissions, &Api::SetLogAllEmissions, &Api::Emit, &Api::EmitStopByName,
                   &Api::GetHandlers, &Api::EmitToSingleHandler, &Api::Disconnect, &Api::ClearWhileAlive,
                   &Api::ClearHandler, &Api::RemoveFromDict, &Api::GetQObjectClass, &Api::GetQtMainloopMod>;

// All nine variables (bound by the modules whose declarations name all nine).
using VariablesTable =
    ApiTable::Pick<&Api::gEmissionStack, &Api::gClassSignalHandlers, &Api::gSignalsForCls, &Api::kEmptyFrozenset,
                   &Api::gLogAllEmissions, &Api::gQObjectClass, &Api::gTriedToImportQObject, &Api::gQtMainloopMod,
                   &Api::gTriedToImportQtMainloopMod>;

// The six object variables only (bound by the modules that name just these).
using ObjectVariablesTable = ApiTable::Pick<&Api::gEmissionStack, &Api::gClassSignalHandlers, &Api::gSignalsForCls,
                                            &Api::kEmptyFrozenset, &Api::gQObjectClass, &Api::gQtMainloopMod>;

// Whether obj.emit is CDestroyable's own method, for obj an instance of
// CDestroyable (`destroyable_type`) or of a subclass: its instances have no
// dict and its class finds CDestroyable's emit (no subclass or assignment
// replaced it).
inline bool FindsOwnEmit(PyTypeObject* destroyable_type, PyObject* obj) {
  // CDestroyable's emit, held: a replacement leaves it unequal to what the class finds.
  static PyObject* const own = Py_XNewRef(_PyType_Lookup(destroyable_type, kit::Interned<"emit">()));
  PyTypeObject* type = Py_TYPE(obj);
  return own && type->tp_dictoffset == 0 && !PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) &&
         _PyType_Lookup(type, kit::Interned<"emit">()) == own;
}

// Everything a module that derives from CDestroyable or holds such objects
// binds at import: the three classes (sizes compared, CDestroyable with its
// table) and the entries of `Picked` (VariablesTable, ObjectVariablesTable or
// another ApiTable::Pick). The classes are kept for the process.
struct Imports {
  kit::ImportedClass<DestroyableObject, DestroyableVTable> destroyable;
  PyTypeObject* handlerRecord = nullptr;
  PyTypeObject* emissionStackItem = nullptr;
  Api api{};

  template <class Picked = VariablesTable>
  bool Import(const kit::Binder& b) {
    return ImportClasses(b) && b.Table<Picked>(kModuleName, api);
  }

  // The three classes alone, in the order importers bind them.
  bool ImportClasses(const kit::Binder& b) {
    return (handlerRecord = b.Class(kModuleName, "_CHandlerRecord", sizeof(HandlerRecordObject))) &&
           (emissionStackItem = b.Class(kModuleName, "_CEmissionStackItem", sizeof(EmissionStackItemObject))) &&
           b.Class(destroyable, kModuleName, "CDestroyable");
  }

  // Calls the table's operations on a CDestroyable (or subclass) instance.
  static int Destroyed(PyObject* obj) {
    auto* d = reinterpret_cast<DestroyableObject*>(obj);
    return d->vtab->destroyed(d);
  }
  static PyObject* Destroy(PyObject* obj) {
    auto* d = reinterpret_cast<DestroyableObject*>(obj);
    return d->vtab->destroy(d);
  }

  // Whether obj.emit is CDestroyable's own method: obj is a CDestroyable
  // whose instances have no dict and whose class finds CDestroyable's emit
  // (no subclass or assignment replaced it). False until the table's Emit is
  // bound.
  bool OwnEmit(PyObject* obj) const {
    return api.Emit && PyObject_TypeCheck(obj, destroyable.type) && FindsOwnEmit(destroyable.type, obj);
  }

  // obj.emit(signal, *args): straight into the table's emission when emit is
  // CDestroyable's own (as the method does it, without its look-up and
  // call), through the method otherwise. False with an error set.
  template <class... Args>
  bool EmitSignal(PyObject* obj, PyObject* signal, Args... args) const {
    if (!OwnEmit(obj)) return static_cast<bool>(kit::CallMethod<"emit">(obj, signal, args...));
    PyObject* catchers = reinterpret_cast<DestroyableObject*>(obj)->fSignalCatchers;
    if (!catchers || catchers == Py_None) return true;
    kit::Ref held = kit::Ref::borrow(catchers);
    kit::Ref arguments = kit::Ref::steal(PyTuple_Pack(sizeof...(Args), args...));
    return arguments && api.Emit(obj, held.get(), signal, arguments.get()) >= 0;
  }
};

}  // namespace destroyable
