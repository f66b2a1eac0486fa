// CDestroyable: explicit destroy() with per-class teardown, the per-class
// signal registry, the finaliser that hands destruction to the main thread,
// and the Python-visible signal methods.
#include <vector>

#include "internal.h"

namespace destroyable {
namespace {

using kit::Ref;

DestroyableObject* AsDestroyable(PyObject* self) { return reinterpret_cast<DestroyableObject*>(self); }
PyObject* AsObject(DestroyableObject* self) { return reinterpret_cast<PyObject*>(self); }

PyObject* Py_destroy(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* Py_destroyed(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
PyObject* Py_get_impl_list(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

int DestroyedImpl(DestroyableObject* self) { return self->fDestroyed ? 1 : 0; }

// The _destroy_impl functions of the class dicts along the object's class's
// method resolution order, most derived first.
PyObject* GetImplListImpl(DestroyableObject* self) {
  Ref cls = Ref::steal(PyObject_GetAttr(AsObject(self), kit::Interned<"__class__">()));
  if (!cls) return nullptr;
  Ref mro;
  if (PyType_Check(cls.get()) && Py_IS_TYPE(cls.get(), &PyType_Type)) {
    // A plain class: its stored MRO is what type.mro computes.
    mro = Ref::borrow(reinterpret_cast<PyTypeObject*>(cls.get())->tp_mro);
  } else {
    mro = Ref::steal(
        PyObject_CallMethodOneArg(reinterpret_cast<PyObject*>(&PyType_Type), kit::Interned<"mro">(), cls.get()));
  }
  if (!mro) return nullptr;
  Ref seq = Ref::steal(PySequence_Fast(mro.get(), "mro() returned a non-sequence"));
  if (!seq) return nullptr;
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
    PyObject* klass = PySequence_Fast_GET_ITEM(seq.get(), i);
    if (!PyType_Check(klass)) continue;
    Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(klass)));
    if (!dict) return nullptr;
    Ref impl = Ref::borrow(PyDict_GetItemWithError(dict.get(), kit::Interned<"_destroy_impl">()));
    if (!impl && PyErr_Occurred()) return nullptr;
    if (impl && impl.get() != Py_None && PyList_Append(out.get(), impl.get()) < 0) return nullptr;
  }
  return out.release();
}

// Empties the attribute dictionary, when the object has one.
bool ClearInstanceDict(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_dictoffset == 0 && !(type->tp_flags & Py_TPFLAGS_MANAGED_DICT)) return true;
  Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
  if (!dict) return false;
  if (PyDict_Check(dict.get())) {
    PyDict_Clear(dict.get());
    return true;
  }
  return Ref::steal(PyObject_CallMethodNoArgs(dict.get(), kit::Interned<"clear">())) ? true : false;
}

// Clears the while-alive ties of every instance record.
bool ClearTies(PyObject* catchers) {
  Ref lists = Ref::steal(PyDict_Values(catchers));
  if (!lists) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lists.get()); ++i) {
    PyObject* list = PyList_GET_ITEM(lists.get(), i);
    if (!PyList_Check(list)) continue;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list); ++j) {
      Ref record = Ref::borrow(PyList_GET_ITEM(list, j));
      if (!IsHandlerRecord(record.get())) continue;
      Ref done = Ref::steal(ClearWhileAlive(reinterpret_cast<HandlerRecordObject*>(record.get())));
      if (!done) return false;
    }
  }
  return true;
}

PyObject* DestroyImpl(DestroyableObject* self) {
  int gone = self->vtab->destroyed(self);
  if (gone < 0) return nullptr;
  if (gone) return kit::NewNone();
  Ref keep = Ref::borrow(AsObject(self));  // alive until we return
  self->fDestroyed = 1;

  Ref emit = Ref::steal(PyObject_GetAttr(AsObject(self), kit::Interned<"emit">()));
  if (!emit) return nullptr;
  PyObject* argv[] = {kit::Interned<"destroy">(), AsObject(self)};
  if (!Ref::steal(PyObject_Vectorcall(emit.get(), argv, 2, nullptr))) return nullptr;

  Ref impls = Ref::steal(self->vtab->get_impl_list(self));
  Ref it = impls ? Ref::steal(PyObject_GetIter(impls.get())) : Ref();
  if (!it) return nullptr;
  while (Ref impl = Ref::steal(PyIter_Next(it.get()))) {
    if (Ref::steal(PyObject_CallOneArg(impl.get(), AsObject(self)))) continue;
    bool logged = LogRaised([&] { return PyUnicode_FromFormat("Exception raised while calling: %R", impl.get()); });
    if (!logged) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;

  if (self->fSignalCatchers != Py_None) {
    Ref catchers = Ref::borrow(self->fSignalCatchers);
    if (PyDict_Check(catchers.get()) && !ClearTies(catchers.get())) return nullptr;
  }
  kit::Assign(self->fSignalCatchers, Py_NewRef(Py_None));
  if (!ClearInstanceDict(AsObject(self))) return nullptr;
  return kit::NewNone();
}

const DestroyableVTable kVTable = {
    .destroy = Overridable<"destroy", DestroyImpl, Py_destroy, &gDestroyableType>(),
    .destroyed = Overridable<"destroyed", DestroyedImpl, Py_destroyed, &gDestroyableType>(),
    .get_impl_list = Overridable<"_get_impl_list", GetImplListImpl, Py_get_impl_list, &gDestroyableType>(),
};

// --- Finaliser ----------------------------------------------------------------

bool FinalizeBody(DestroyableObject* self) {
  int gone = self->vtab->destroyed(self);
  if (gone) return gone > 0;
  if (self->fAlwaysDestroyOnMainThread) {
    Ref mainloop = Ref::steal(GetQtMainloopMod());
    if (!mainloop) return false;
    if (mainloop.get() != Py_None) {
      Ref on_main = Ref::steal(PyObject_CallMethodNoArgs(mainloop.get(), kit::Interned<"OnMainThread">()));
      int is_main = on_main ? PyObject_IsTrue(on_main.get()) : -1;
      if (is_main < 0) return false;
      if (!is_main) {
        Ref bound = Ref::steal(PyObject_GetAttr(AsObject(self), kit::Interned<"destroy">()));
        return bound && Ref::steal(PyObject_CallMethodOneArg(mainloop.get(), kit::Interned<"RunLaterOnMainThread">(),
                                                             bound.get()));
      }
    }
  }
  return static_cast<bool>(Ref::steal(self->vtab->destroy(self)));
}

void Destroyable_finalize(PyObject* obj) {
  DestroyableObject* self = AsDestroyable(obj);
  if (!self->fSignalCatchers || self->fSignalCatchers == Py_None) return;
  PyObject* pending = PyErr_GetRaisedException();
  if (!FinalizeBody(self)) {
    if (kit::gAssertions) {
      Ref exc = Ref::steal(PyErr_GetRaisedException());
      PyObject* handled = PyErr_GetHandledException();
      PyErr_SetHandledException(exc.get());
      Ref r = Ref::steal(PyObject_CallMethodNoArgs(gOddtoolsModule, kit::Interned<"LogException">()));
      PyErr_SetHandledException(handled);
      Py_XDECREF(handled);
      if (!r) PyErr_WriteUnraisable(obj);
    } else {
      PyErr_WriteUnraisable(obj);
    }
  }
  PyErr_SetRaisedException(pending);
}

// --- Object protocol -------------------------------------------------------------

PyObject* Destroyable_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  DestroyableObject* self = AsDestroyable(obj);
  self->vtab = &kVTable;
  self->fSignalCatchers = Py_NewRef(Py_None);
  self->fDestroyed = 0;
  self->fAlwaysDestroyOnMainThread = 0;
  return obj;
}

int Destroyable_init(PyObject* obj, PyObject* args, PyObject* kwds) {
  static const kit::Params<1> p{"__init__", {"signals"}, 0};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, kwds, a)) return -1;
  Ref signals = a[0] ? Ref::borrow(a[0]) : Ref::steal(PyTuple_New(0));
  if (!signals || !kit::ExpectType(gSignalsForCls, &PyDict_Type, false)) return -1;
  PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  PyObject* destroy_name = kit::Interned<"destroy">();

  Ref entry = Ref::borrow(PyDict_GetItemWithError(gSignalsForCls, cls));
  if (!entry) {
    if (PyErr_Occurred()) return -1;
    Ref names = Ref::steal(PySet_New(signals.get()));
    if (!names || PySet_Add(names.get(), destroy_name) < 0 || PyDict_SetItem(gSignalsForCls, cls, names.get()) < 0)
      return -1;
  } else if (kit::gAssertions) {
    Ref it = Ref::steal(PyObject_GetIter(signals.get()));
    if (!it) return -1;
    while (Ref name = Ref::steal(PyIter_Next(it.get()))) {
      int has = PySequence_Contains(entry.get(), name.get());
      if (has < 0 || !kit::Check(has)) return -1;
    }
    if (PyErr_Occurred()) return -1;
    int has = PySequence_Contains(entry.get(), destroy_name);
    if (has < 0 || !kit::Check(has)) return -1;
  }

  DestroyableObject* self = AsDestroyable(obj);
  PyObject* catchers = PyDict_New();
  if (!catchers) return -1;
  kit::Assign(self->fSignalCatchers, catchers);
  self->fDestroyed = 0;
  self->fAlwaysDestroyOnMainThread = 0;

  Ref mainloop = Ref::steal(GetQtMainloopMod());
  if (!mainloop) return -1;
  if (mainloop.get() != Py_None) {
    Ref on_main = Ref::steal(PyObject_CallMethodNoArgs(mainloop.get(), kit::Interned<"OnMainThread">()));
    int is_main = on_main ? PyObject_IsTrue(on_main.get()) : -1;
    if (is_main < 0) return -1;
    self->fAlwaysDestroyOnMainThread = is_main;
  }
  return 0;
}

int Destroyable_traverse(PyObject* obj, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(obj));
  Py_VISIT(AsDestroyable(obj)->fSignalCatchers);
  return 0;
}

int Destroyable_clear(PyObject* obj) {
  kit::Assign(AsDestroyable(obj)->fSignalCatchers, Py_NewRef(Py_None));
  return 0;
}

void Destroyable_dealloc(PyObject* obj) {
  if (PyObject_CallFinalizerFromDealloc(obj) < 0) return;  // resurrected
  PyObject_GC_UnTrack(obj);
  PyTypeObject* type = Py_TYPE(obj);
  Py_CLEAR(AsDestroyable(obj)->fSignalCatchers);
  type->tp_free(obj);
  Py_DECREF(type);
}

// --- Python-visible methods ------------------------------------------------------

PyObject* Py_destroy(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("destroy", nargs, kwnames)) return nullptr;
  return DestroyImpl(AsDestroyable(self));
}

PyObject* Py_destroyed(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("destroyed", nargs, kwnames)) return nullptr;
  return PyBool_FromLong(DestroyedImpl(AsDestroyable(self)));
}

PyObject* Py_get_impl_list(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("_get_impl_list", nargs, kwnames)) return nullptr;
  return GetImplListImpl(AsDestroyable(self));
}

PyObject* Py_signals(PyObject* cls, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("signals", nargs, kwnames) || !kit::ExpectType(gSignalsForCls, &PyDict_Type, false))
    return nullptr;
  PyObject* entry = PyDict_GetItemWithError(gSignalsForCls, cls);
  if (!entry && PyErr_Occurred()) return nullptr;
  return Py_NewRef(entry ? entry : kEmptyFrozenset);
}

PyObject* Py_add_signal(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"add_signal", {"signal_name"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "signal_name"))
    return nullptr;
  Ref current = Ref::steal(PyObject_CallMethodNoArgs(cls, kit::Interned<"signals">()));
  if (!current) return nullptr;
  Ref one = Ref::steal(PyTuple_Pack(1, a[0]));
  Ref added = one ? Ref::steal(PyFrozenSet_New(one.get())) : Ref();
  Ref merged = added ? Ref::steal(PyNumber_Or(current.get(), added.get())) : Ref();
  if (!merged || !kit::ExpectType(gSignalsForCls, &PyDict_Type, false) ||
      PyDict_SetItem(gSignalsForCls, cls, merged.get()) < 0)
    return nullptr;
  return kit::NewNone();
}

// Appends a new record to table[signal_name], making the list on first use.
bool AppendRecord(PyObject* table, PyObject* signal_name, PyObject* record) {
  PyObject* list = PyDict_GetItemWithError(table, signal_name);
  if (list) return kit::ExpectType(list, &PyList_Type, false) && PyList_Append(list, record) == 0;
  if (PyErr_Occurred()) return false;
  Ref fresh = Ref::steal(PyList_New(0));
  return fresh && PyList_Append(fresh.get(), record) == 0 && PyDict_SetItem(table, signal_name, fresh.get()) == 0;
}

PyObject* Py_connect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"connect", {"signal_name", "proc"}};
  std::array<PyObject*, 2> a;
  Ref extra;
  if (!kit::ParseArgsWithRest(p, args, nargs, kwnames, a, extra)) return nullptr;
  PyObject* name = a[0];
  Ref names = Ref::steal(PyObject_CallMethodNoArgs(self, kit::Interned<"signals">()));
  int known = names ? PySequence_Contains(names.get(), name) : -1;
  if (known < 0) return nullptr;
  if (!known) {
    Ref format = Ref::steal(PyUnicode_FromString("Bad signal %s passed to connect"));
    Ref message = format ? Ref::steal(PyUnicode_Format(format.get(), name)) : Ref();
    if (message) PyErr_SetObject(PyExc_TypeError, message.get());
    return nullptr;
  }
  Ref record = Ref::steal(reinterpret_cast<PyObject*>(NewHandlerRecord(name, a[1], extra.get(), Py_None)));
  if (!record) return nullptr;
  PyObject* catchers = AsDestroyable(self)->fSignalCatchers;
  if (!catchers || catchers == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "connect() on a destroyed object: it has no handler table");
    return nullptr;
  }
  if (!kit::ExpectType(catchers, &PyDict_Type, false) || !AppendRecord(catchers, name, record.get())) return nullptr;
  return record.release();
}

PyObject* Py_class_connect(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"class_connect", {"signal_name", "proc"}};
  std::array<PyObject*, 2> a;
  Ref extra;
  if (!kit::ParseArgsWithRest(p, args, nargs, kwnames, a, extra)) return nullptr;
  Ref record = Ref::steal(reinterpret_cast<PyObject*>(NewHandlerRecord(a[0], a[1], extra.get(), cls)));
  if (!record || !kit::ExpectType(gClassSignalHandlers, &PyDict_Type, false) ||
      !AppendRecord(gClassSignalHandlers, a[0], record.get()))
    return nullptr;
  return record.release();
}

// Calls getattr(target, method)(signal_name, proc, *extra): the record.
PyObject* ConnectThrough(PyObject* target, PyObject* method, PyObject* signal_name, PyObject* proc,
                         PyObject* extra) {
  Ref connect = Ref::steal(PyObject_GetAttr(target, method));
  if (!connect) return nullptr;
  const Py_ssize_t nextra = PyTuple_GET_SIZE(extra);
  std::vector<PyObject*> argv{signal_name, proc};
  for (Py_ssize_t i = 0; i < nextra; ++i) argv.push_back(PyTuple_GET_ITEM(extra, i));
  return PyObject_Vectorcall(connect.get(), argv.data(), static_cast<Py_ssize_t>(argv.size()), nullptr);
}

// Ties `record` to the life of `alive`: a Qt object's destroyed signal, or
// the destroy signal of anything else. `owner`.`hook_name`(alive, record)
// ends the tie. The hook's id (Qt: the callable) in `hook`.
bool TieToLife(PyObject* owner, PyObject* hook_name, PyObject* alive, PyObject* record, Ref& hook) {
  Ref qobject = Ref::steal(GetQObjectClass());
  if (!qobject) return false;
  int is_qt = qobject.get() == Py_None ? 0 : PyObject_IsInstance(alive, qobject.get());
  if (is_qt < 0) return false;
  if (is_qt) {
    hook = Ref::steal(NewDestroyedHook(owner, hook_name, alive, record));
    Ref signal = hook ? Ref::steal(PyObject_GetAttrString(alive, "destroyed")) : Ref();
    return signal && Ref::steal(PyObject_CallMethodOneArg(signal.get(), kit::Interned<"connect">(), hook.get()));
  }
  Ref bound = Ref::steal(PyObject_GetAttr(owner, hook_name));
  if (!bound) return false;
  PyObject* argv[] = {alive, kit::Interned<"destroy">(), bound.get(), record};
  hook = Ref::steal(PyObject_VectorcallMethod(kit::Interned<"connect">(), argv,
                                              4, nullptr));
  return static_cast<bool>(hook);
}

PyObject* Py_connect_while_alive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"connect_while_alive", {"signal_name", "proc", "alive_obj"}};
  std::array<PyObject*, 3> a;
  Ref extra;
  if (!kit::ParseArgsWithRest(p, args, nargs, kwnames, a, extra)) return nullptr;
  Ref record = Ref::steal(ConnectThrough(self, kit::Interned<"connect">(), a[0], a[1], extra.get()));
  Ref hook;
  if (!record || !TieToLife(self, kit::Interned<"_CDestroyable__disconnect_on_destroy">(), a[2], record.get(), hook))
    return nullptr;
  Ref tie = Ref::steal(PyTuple_Pack(2, a[2], hook.get()));
  if (!tie || PyObject_SetAttr(record.get(), kit::Interned<"while_alive">(), tie.get()) < 0) return nullptr;
  return record.release();
}

PyObject* Py_class_connect_while_alive(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"class_connect_while_alive", {"signal_name", "proc", "alive_obj"}};
  std::array<PyObject*, 3> a;
  Ref extra;
  if (!kit::ParseArgsWithRest(p, args, nargs, kwnames, a, extra)) return nullptr;
  Ref record = Ref::steal(ConnectThrough(cls, kit::Interned<"class_connect">(), a[0], a[1], extra.get()));
  Ref hook;  // not kept: a class-wide record has no tie
  if (!record ||
      !TieToLife(cls, kit::Interned<"_CDestroyable__class_disconnect_on_destroy">(), a[2], record.get(), hook))
    return nullptr;
  return record.release();
}

PyObject* Py_disconnect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"disconnect", {"record"}};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  if (a[0] == Py_None) return kit::Check(false) ? kit::NewNone() : nullptr;
  if (!kit::ArgType(a[0], gHandlerRecordType, "record", false, kit::Match::Subclass)) return nullptr;
  auto* record = reinterpret_cast<HandlerRecordObject*>(a[0]);
  DestroyableObject* d = AsDestroyable(self);
  int gone = d->vtab->destroyed(d);
  if (gone < 0) return nullptr;
  // Once destroyed the instance table is gone, but a class-wide record is
  // still taken out of the class-wide table: left there cleared, it would
  // break every later emission of its signal.
  Ref catchers = Ref::borrow(gone ? Py_None : d->fSignalCatchers);
  if (!catchers) catchers = Ref::borrow(Py_None);
  return Disconnect(catchers.get(), gClassSignalHandlers, record) < 0 ? nullptr : kit::NewNone();
}

PyObject* ClassDisconnect(const char* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool other) {
  const kit::Params<2> p{func, {"other", "handler"}};
  const kit::Params<1> q{func, {"handler"}};
  std::array<PyObject*, 2> a{};
  std::array<PyObject*, 1> b{};
  bool ok = other ? kit::ParseArgs(p, args, nargs, kwnames, a) : kit::ParseArgs(q, args, nargs, kwnames, b);
  PyObject* handler = other ? a[1] : b[0];
  if (!ok || !kit::ArgType(handler, gHandlerRecordType, "handler", false, kit::Match::Subclass)) return nullptr;
  int r = Disconnect(Py_None, gClassSignalHandlers, reinterpret_cast<HandlerRecordObject*>(handler));
  return r < 0 ? nullptr : kit::NewNone();
}

PyObject* Py_class_disconnect(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return ClassDisconnect("class_disconnect", args, nargs, kwnames, false);
}

PyObject* Py_class_disconnect_on_destroy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return ClassDisconnect("__class_disconnect_on_destroy", args, nargs, kwnames, true);
}

PyObject* Py_disconnect_on_destroy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"__disconnect_on_destroy", {"other", "handler"}};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  return PyObject_CallMethodOneArg(self, kit::Interned<"disconnect">(), a[1]);
}

// Disconnects the first record of `table` whose proc == func: 1 done, 0 none.
int DisconnectFirstMatch(PyObject* table, PyObject* func) {
  Ref items = Ref::steal(PyDict_Items(table));
  if (!items) return -1;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* key = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 0);
    PyObject* list = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), i), 1);
    if (!PyList_Check(list)) continue;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list); ++j) {
      Ref record = Ref::borrow(PyList_GET_ITEM(list, j));
      if (!IsHandlerRecord(record.get())) continue;
      auto* r = reinterpret_cast<HandlerRecordObject*>(record.get());
      int same = PyObject_RichCompareBool(Ref::borrow(r->proc).get(), func, Py_EQ);
      if (same < 0) return -1;
      if (!same) continue;
      if (RemoveFromList(table, key, record.get()) < 0) return -1;
      return Ref::steal(ClearHandler(r)) ? 1 : -1;
    }
  }
  return 0;
}

PyObject* Py_disconnect_by_func(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"disconnect_by_func", {"func"}};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  DestroyableObject* d = AsDestroyable(self);
  int gone = d->vtab->destroyed(d);
  if (gone) return gone < 0 ? nullptr : kit::NewNone();
  Ref catchers = Ref::borrow(d->fSignalCatchers);
  int r = 0;
  if (catchers && PyDict_Check(catchers.get())) r = DisconnectFirstMatch(catchers.get(), a[0]);
  if (r == 0) {
    if (!kit::ExpectType(gClassSignalHandlers, &PyDict_Type, false)) return nullptr;
    r = DisconnectFirstMatch(Ref::borrow(gClassSignalHandlers).get(), a[0]);
  }
  return r < 0 ? nullptr : kit::NewNone();
}

PyObject* Py_emit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"emit", {"signal_name"}};
  Ref catchers = Ref::borrow(AsDestroyable(self)->fSignalCatchers);
  Ref rest;
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgsWithRest(p, args, nargs, kwnames, a, rest)) return nullptr;
  PyObject* name = a[0];
  if (!catchers || catchers.get() == Py_None) return kit::NewNone();
  int r = Emit(self, catchers.get(), name, rest.get());
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject* Py_emit_stop_by_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"emit_stop_by_name", {"name"}};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  return EmitStopByName(self, a[0]) < 0 ? nullptr : kit::NewNone();
}

PyObject* Py_num_catchers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"num_catchers", {"signal_name"}};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  PyObject* catchers = AsDestroyable(self)->fSignalCatchers;
  if (!catchers || !PyDict_Check(catchers)) return PyLong_FromLong(0);
  PyObject* list = PyDict_GetItemWithError(catchers, a[0]);
  if (!list) return PyErr_Occurred() ? nullptr : PyLong_FromLong(0);
  return PyLong_FromSsize_t(PyObject_Length(list));
}

constexpr int kMethod = METH_FASTCALL | METH_KEYWORDS;
constexpr int kClassMethod = kMethod | METH_CLASS;

PyMethodDef kMethods[] = {
    {"destroy", kit::CFunc(Py_destroy), kMethod, nullptr},
    {"destroyed", kit::CFunc(Py_destroyed), kMethod, nullptr},
    {"_get_impl_list", kit::CFunc(Py_get_impl_list), kMethod, nullptr},
    {"signals", kit::CFunc(Py_signals), kClassMethod, nullptr},
    {"add_signal", kit::CFunc(Py_add_signal), kClassMethod, nullptr},
    {"connect", kit::CFunc(Py_connect), kMethod, nullptr},
    {"connect_while_alive", kit::CFunc(Py_connect_while_alive), kMethod, nullptr},
    {"class_connect", kit::CFunc(Py_class_connect), kClassMethod, nullptr},
    {"class_connect_while_alive", kit::CFunc(Py_class_connect_while_alive), kClassMethod, nullptr},
    {"disconnect", kit::CFunc(Py_disconnect), kMethod, nullptr},
    {"class_disconnect", kit::CFunc(Py_class_disconnect), kClassMethod, nullptr},
    {"disconnect_by_func", kit::CFunc(Py_disconnect_by_func), kMethod, nullptr},
    {"emit", kit::CFunc(Py_emit), kMethod, nullptr},
    {"emit_stop_by_name", kit::CFunc(Py_emit_stop_by_name), kMethod, nullptr},
    {"num_catchers", kit::CFunc(Py_num_catchers), kMethod, nullptr},
    {"_CDestroyable__disconnect_on_destroy", kit::CFunc(Py_disconnect_on_destroy), kMethod, nullptr},
    {"_CDestroyable__class_disconnect_on_destroy", kit::CFunc(Py_class_disconnect_on_destroy), kClassMethod,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Destroyable_new)},
    {Py_tp_init, reinterpret_cast<void*>(Destroyable_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Destroyable_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Destroyable_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Destroyable_clear)},
    {Py_tp_finalize, reinterpret_cast<void*>(Destroyable_finalize)},
    {Py_tp_methods, kMethods},
    {0, nullptr},
};

PyType_Spec kSpec = {"trelbase.destroyable.CDestroyable", sizeof(DestroyableObject), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, kSlots};

}  // namespace

bool SetUpDestroyable(PyObject* module) {
  gDestroyableType = kit::MakeClass(module, kSpec, nullptr, &kVTable);
  return gDestroyableType != nullptr;
}

}  // namespace destroyable
