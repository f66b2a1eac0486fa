// The small callables: NoObjCallback, NoArgCallback and the hook tied to a Qt
// object's destroyed signal. Their classes are not module attributes: they
// are reached only through their makers.
#include "internal.h"

namespace destroyable {
namespace {

using kit::Ref;

// One layout serves all three classes. NewCallable stores a different function in `vectorcall` for
// each kind, and that pointer, not the class, decides what a call does. The fields marked hook
// only stay null in the other two kinds.
struct CallableObject {
  PyObject_HEAD vectorcallfunc vectorcall;
  PyObject* target;  // the wrapped callable (hook: the owner of the method)
  PyObject* method;  // hook only: the method's name
  PyObject* a;       // hook only: its two arguments
  PyObject* b;
};

using Fields = kit::Fields<CallableObject,  //
                           kit::Field<"target", &CallableObject::target, kit::kHidden | kit::kVisited>,
                           kit::Field<"method", &CallableObject::method, kit::kHidden | kit::kVisited>,
                           kit::Field<"a", &CallableObject::a, kit::kHidden | kit::kVisited>,
                           kit::Field<"b", &CallableObject::b, kit::kHidden | kit::kVisited>>;

CallableObject* AsCallable(PyObject* self) { return reinterpret_cast<CallableObject*>(self); }

// Calls the callback with every argument after the first (the emitter, which
// may also come as the keyword `_obj`).
PyObject* NoObjCall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  // The count may carry a flag bit in its top position, so it must be unmasked before it is
  // compared or subtracted from.
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  PyObject* callback = AsCallable(self)->target;
  // The common case forwards the caller's array without building a tuple: (emitter, 1, 2) becomes
  // callback(1, 2). With no positional argument, or with keywords, the parser below finds the
  // emitter or raises.
  if (!kwnames && nargs >= 1) return PyObject_Vectorcall(callback, args + 1, nargs - 1, nullptr);
  static const kit::Params<1> p{"NoObjCallback", {"_obj"}};
  std::array<PyObject*, 1> a;
  Ref rest;
  if (!kit::ParseArgsWithRest(p, args, nargs, kwnames, a, rest)) return nullptr;
  return PyObject_Call(callback, rest.get(), nullptr);
}

// Ignores its positional arguments and calls the callback with none.
PyObject* NoArgCall(PyObject* self, PyObject* const*, size_t, PyObject* kwnames) {
  // Passes 0 in place of the real count, so positional arguments are never rejected, while the
  // keywords are still checked.
  if (!kit::NoArgs("NoArgCallback", 0, kwnames)) return nullptr;
  return PyObject_CallNoArgs(AsCallable(self)->target);
}

// getattr(target, method)(a, b), looked up at call time.
PyObject* HookCall(PyObject* self, PyObject* const*, size_t, PyObject* kwnames) {
  if (!kit::NoArgs("destroyed_hook", 0, kwnames)) return nullptr;
  CallableObject* c = AsCallable(self);
  // Holds the three objects for the length of the call, since the method may end the tie and
  // release this hook along with its fields.
  Ref target = Ref::borrow(c->target);
  Ref a = Ref::borrow(c->a);
  Ref b = Ref::borrow(c->b);
  PyObject* argv[] = {target.get(), a.get(), b.get()};
  // The first element is the object whose method is called, so the count of 3 stands for two real
  // arguments.
  return PyObject_VectorcallMethod(c->method, argv, 3, nullptr);
}

int Traverse(PyObject* self, visitproc visit, void* arg) {
  // Instances of heap types own a reference to their type. Without this visit the collector could
  // not account for it and would miss cycles through the class.
  Py_VISIT(Py_TYPE(self));
  return Fields::Traverse(AsCallable(self), visit, arg);
}

int Clear(PyObject* self) {
  Fields::Clear(AsCallable(self));
  return 0;
}

void Dealloc(PyObject* self) {
  // Untracking comes first so that a collection started by the releases below can't visit a
  // half-emptied object. The type is read before tp_free destroys the memory that holds it, and
  // its reference is dropped last.
  PyObject_GC_UnTrack(self);
  PyTypeObject* type = Py_TYPE(self);
  Fields::Release(AsCallable(self));
  type->tp_free(self);
  Py_DECREF(type);
}

// This member tells the type machinery where in the object the vectorcall pointer lies; it takes
// effect together with the vectorcall flag in kFlags.
PyMemberDef kMembers[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(CallableObject, vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// PyVectorcall_Call makes an ordinary tp_call go through the same per-object pointer, so both ways
// of calling behave alike.
PyType_Slot kSlots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_traverse, reinterpret_cast<void*>(Traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_members, kMembers},
    {0, nullptr},
};

constexpr unsigned kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL;
PyType_Spec kNoObjSpec = {"trelbase.destroyable.NoObjCallback", sizeof(CallableObject), 0, kFlags, kSlots};
PyType_Spec kNoArgSpec = {"trelbase.destroyable.NoArgCallback", sizeof(CallableObject), 0, kFlags, kSlots};
PyType_Spec kHookSpec = {"trelbase.destroyable.destroyed_hook", sizeof(CallableObject), 0, kFlags, kSlots};

// Filled by MakeCallbackClasses, which must succeed before any of the three makers is called.
PyTypeObject* gNoObjType = nullptr;
PyTypeObject* gNoArgType = nullptr;
PyTypeObject* gHookType = nullptr;

PyObject* NewCallable(PyTypeObject* type, vectorcallfunc call, PyObject* target, PyObject* method = nullptr,
                      PyObject* a = nullptr, PyObject* b = nullptr) {
  // The allocation is zero-filled, so traversal sees null fields until they are set. The new
  // references taken below belong to the object and are given up in Clear or Dealloc.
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

// Made without being published.
PyTypeObject* MakeHiddenClass(PyObject* module, PyType_Spec& spec) {
  return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &spec, nullptr));
}

}  // namespace

PyObject* NewNoObjCallback(PyObject* callback) { return NewCallable(gNoObjType, NoObjCall, callback); }

PyObject* NewNoArgCallback(PyObject* callback) { return NewCallable(gNoArgType, NoArgCall, callback); }

PyObject* NewDestroyedHook(PyObject* target, PyObject* method, PyObject* a, PyObject* b) {
  return NewCallable(gHookType, HookCall, target, method, a, b);
}

// Each class is made only if the one before it was, so testing the last pointer covers all three,
// and the first failure leaves its exception pending.
bool MakeCallbackClasses(PyObject* module) {
  gNoObjType = MakeHiddenClass(module, kNoObjSpec);
  gNoArgType = gNoObjType ? MakeHiddenClass(module, kNoArgSpec) : nullptr;
  gHookType = gNoArgType ? MakeHiddenClass(module, kHookSpec) : nullptr;
  return gHookType != nullptr;
}

}  // namespace destroyable
