// Module set-up of trelbase.destroyable: the published tables, the emission
// trace switch, the callback adapters, the cached Qt look-ups and logging.
#include "internal.h"

namespace destroyable {
namespace {

using kit::Ref;

// --- Small callables: NoObjCallback, NoArgCallback and the Qt destroyed hook ----

struct CallableObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyObject* target;  // the wrapped callable (hook: the owner of the method)
  PyObject* method;  // hook only: the method's name
  PyObject* a;       // hook only: its two arguments
  PyObject* b;
};

CallableObject* AsCallable(PyObject* self) { return reinterpret_cast<CallableObject*>(self); }

bool NoKeywords(const char* func, PyObject* kwnames) {
  if (!kwnames || PyTuple_GET_SIZE(kwnames) == 0) return true;
  PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", func, PyTuple_GET_ITEM(kwnames, 0));
  return false;
}

// Calls the callback with every argument after the first (the emitter, which
// may also come as the keyword `_obj`).
PyObject* NoObj_call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  PyObject* callback = AsCallable(self)->target;
  if (!kwnames && nargs >= 1) return PyObject_Vectorcall(callback, args + 1, nargs - 1, nullptr);
  static const kit::Params<1> p{"NoObjCallback", {"_obj"}};
  std::array<PyObject*, 1> a;
  Ref rest;
  if (!kit::ParseArgsWithRest(p, args, nargs, kwnames, a, rest)) return nullptr;
  return PyObject_Call(callback, rest.get(), nullptr);
}

// Ignores its positional arguments and calls the callback with none.
PyObject* NoArg_call(PyObject* self, PyObject* const*, size_t, PyObject* kwnames) {
  if (!NoKeywords("NoArgCallback", kwnames)) return nullptr;
  return PyObject_CallNoArgs(AsCallable(self)->target);
}

// getattr(target, method)(a, b), looked up at call time.
PyObject* Hook_call(PyObject* self, PyObject* const*, size_t, PyObject* kwnames) {
  if (!NoKeywords("destroyed_hook", kwnames)) return nullptr;
  CallableObject* c = AsCallable(self);
  Ref target = Ref::borrow(c->target);
  Ref a = Ref::borrow(c->a);
  Ref b = Ref::borrow(c->b);
  PyObject* argv[] = {target.get(), a.get(), b.get()};
  return PyObject_VectorcallMethod(c->method, argv, 3, nullptr);
}

int Callable_traverse(PyObject* self, visitproc visit, void* arg) {
  CallableObject* c = AsCallable(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(c->target);
  Py_VISIT(c->method);
  Py_VISIT(c->a);
  Py_VISIT(c->b);
  return 0;
}

int Callable_clear(PyObject* self) {
  CallableObject* c = AsCallable(self);
  Py_CLEAR(c->target);
  Py_CLEAR(c->method);
  Py_CLEAR(c->a);
  Py_CLEAR(c->b);
  return 0;
}

void Callable_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  PyTypeObject* type = Py_TYPE(self);
  Callable_clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyMemberDef kCallableMembers[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(CallableObject, vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot kCallableSlots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_traverse, reinterpret_cast<void*>(Callable_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Callable_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Callable_dealloc)},
    {Py_tp_members, kCallableMembers},
    {0, nullptr},
};

constexpr unsigned kCallableFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL;
PyType_Spec kNoObjSpec = {"trelbase.destroyable.NoObjCallback", sizeof(CallableObject), 0, kCallableFlags,
                          kCallableSlots};
PyType_Spec kNoArgSpec = {"trelbase.destroyable.NoArgCallback", sizeof(CallableObject), 0, kCallableFlags,
                          kCallableSlots};
PyType_Spec kHookSpec = {"trelbase.destroyable.destroyed_hook", sizeof(CallableObject), 0, kCallableFlags,
                         kCallableSlots};

PyTypeObject* gNoObjType = nullptr;
PyTypeObject* gNoArgType = nullptr;
PyTypeObject* gHookType = nullptr;

PyObject* NewCallable(PyTypeObject* type, vectorcallfunc call, PyObject* target, PyObject* method = nullptr,
                      PyObject* a = nullptr, PyObject* b = nullptr) {
  PyObject* self = PyType_GenericAlloc(type, 0);
  if (!self) return nullptr;
  CallableObject* c = AsCallable(self);
  c->vectorcall = call;
  c->target = Py_XNewRef(target);
  c->method = Py_XNewRef(method);
  c->a = Py_XNewRef(a);
  c->b = Py_XNewRef(b);
  return self;
}

// Made without being published: they are only reached through their makers.
PyTypeObject* MakeHiddenClass(PyObject* module, PyType_Spec& spec) {
  return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &spec, nullptr));
}

// --- Cached look-ups -------------------------------------------------------------

// `from <module> import <name>`, cached in `cache` once it succeeded or
// failed with an ordinary error (None then); anything else propagates and
// leaves the look-up to be tried again.
PyObject* CachedFromImport(const char* module, const char* name, PyObject*& cache, int& tried) {
  if (!tried) {
    Ref fromlist = Ref::steal(Py_BuildValue("(s)", name));
    Ref mod = fromlist ? Ref::steal(PyImport_ImportModuleLevel(module, nullptr, nullptr, fromlist.get(), 0)) : Ref();
    Ref found = mod ? Ref::steal(PyObject_GetAttrString(mod.get(), name)) : Ref();
    if (!found) {
      if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
      PyErr_Clear();
      found = Ref::borrow(Py_None);
    }
    kit::Assign(cache, found.release());
    tried = 1;
  }
  return Py_NewRef(cache ? cache : Py_None);
}

// --- Python-visible module functions ------------------------------------------------

PyObject* Py_GetLogAllEmissions(PyObject*, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("GetLogAllEmissions", nargs, kwnames)) return nullptr;
  return GetLogAllEmissions();
}

PyObject* Py_SetLogAllEmissions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"SetLogAllEmissions", {"log_all"}};
  std::array<PyObject*, 1> a;
  bool flag;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToBool(a[0], flag)) return nullptr;
  return SetLogAllEmissions(flag);
}

PyObject* Py_NoObjCallback(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"NoObjCallback", {"callback"}};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  return NewCallable(gNoObjType, NoObj_call, a[0]);
}

PyObject* Py_NoArgCallback(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"NoArgCallback", {"callback"}};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  return NewCallable(gNoArgType, NoArg_call, a[0]);
}

PyObject* Py_GetSignalsForCls(PyObject*, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("_GetSignalsForCls", nargs, kwnames)) return nullptr;
  return Py_NewRef(gSignalsForCls);
}

constexpr int kFunc = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kFunctions[] = {
    {"GetLogAllEmissions", kit::CFunc(Py_GetLogAllEmissions), kFunc, nullptr},
    {"SetLogAllEmissions", kit::CFunc(Py_SetLogAllEmissions), kFunc, nullptr},
    {"NoObjCallback", kit::CFunc(Py_NoObjCallback), kFunc, nullptr},
    {"NoArgCallback", kit::CFunc(Py_NoArgCallback), kFunc, nullptr},
    {"_GetSignalsForCls", kit::CFunc(Py_GetSignalsForCls), kFunc, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Imports `name` and keeps it as a module attribute; the module in `keep`.
bool ImportInto(PyObject* m, const char* attr, const char* name, PyObject** keep = nullptr) {
  Ref mod = Ref::steal(PyImport_ImportModule(name));
  if (!mod || PyModule_AddObjectRef(m, attr, mod.get()) < 0) return false;
  if (keep) kit::Assign(*keep, mod.release());
  return true;
}

int Body(PyObject* m) {
  kit::Assign(gEmissionStack, PyList_New(0));
  kit::Assign(gClassSignalHandlers, PyDict_New());
  kit::Assign(gSignalsForCls, PyDict_New());
  kit::Assign(kEmptyFrozenset, PyFrozenSet_New(nullptr));
  if (!gEmissionStack || !gClassSignalHandlers || !gSignalsForCls || !kEmptyFrozenset) return -1;
  gLogAllEmissions = 0;
  kit::Assign(gQObjectClass, kit::NewNone());
  gTriedToImportQObject = 0;
  kit::Assign(gQtMainloopMod, kit::NewNone());
  gTriedToImportQtMainloopMod = 0;

  const Api api{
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
  };
  if (!kit::Publish<FunctionsTable>(m, api) || !kit::Publish<VariablesTable>(m, api)) return -1;

  if (!SetUpRecordClasses(m) || !SetUpDestroyable(m) || !SetUpCallbacks(m)) return -1;

  if (!ImportInto(m, "os", "os") || !ImportInto(m, "collections", "collections") ||
      !ImportInto(m, "types", "types") || !ImportInto(m, "logging", "logging", &gLoggingModule) ||
      !ImportInto(m, "sys", "sys") || !ImportInto(m, "oddtools", "trelbase.oddtools", &gOddtoolsModule))
    return -1;
  Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
  if (!builtins) return -1;
  kit::Assign(gBuiltinsModule, builtins.release());

  return PyModule_AddFunctions(m, kFunctions);
}

}  // namespace

PyObject* GetLogAllEmissions() { return PyBool_FromLong(gLogAllEmissions != 0); }

PyObject* SetLogAllEmissions(int flag) {
  gLogAllEmissions = flag;
  return kit::NewNone();
}

PyObject* GetQObjectClass() {
  return CachedFromImport("viewtools.qt_base", "QObject", gQObjectClass, gTriedToImportQObject);
}

PyObject* GetQtMainloopMod() {
  return CachedFromImport("viewtools", "qt_mainloop", gQtMainloopMod, gTriedToImportQtMainloopMod);
}

PyObject* NewDestroyedHook(PyObject* target, PyObject* method, PyObject* a, PyObject* b) {
  return NewCallable(gHookType, Hook_call, target, method, a, b);
}

bool SetUpCallbacks(PyObject* module) {
  gNoObjType = MakeHiddenClass(module, kNoObjSpec);
  gNoArgType = gNoObjType ? MakeHiddenClass(module, kNoArgSpec) : nullptr;
  gHookType = gNoArgType ? MakeHiddenClass(module, kHookSpec) : nullptr;
  return gHookType != nullptr;
}

bool LogException(PyObject* exc, PyObject* message) {
  Ref log = Ref::steal(PyObject_GetAttrString(gLoggingModule, "exception"));
  if (!log) return false;
  PyObject* handled = PyErr_GetHandledException();
  PyErr_SetHandledException(exc);
  Ref r = Ref::steal(PyObject_CallOneArg(log.get(), message));
  PyErr_SetHandledException(handled);
  Py_XDECREF(handled);
  return static_cast<bool>(r);
}

bool Print(PyObject* text) {
  Ref print = Ref::steal(PyObject_GetAttrString(gBuiltinsModule, "print"));
  return print && Ref::steal(PyObject_CallOneArg(print.get(), text));
}

using ThisModule = kit::LegacyModule<"trelbase.destroyable", Body>;

}  // namespace destroyable

PyMODINIT_FUNC PyInit_destroyable() { return destroyable::ThisModule::Init(); }
