// CDestroyable: explicit destroy() with per-class teardown, the per-class
// signal registry, the finaliser that hands destruction to the main thread,
// and the Python-visible signal methods.
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"

namespace destroyable {
namespace {

using kit::Ref;
using Self = DestroyableObject;

DestroyableObject* AsDestroyable(PyObject* self) { return reinterpret_cast<DestroyableObject*>(self); }
PyObject* AsObject(DestroyableObject* self) { return reinterpret_cast<PyObject*>(self); }

// --- Declaring methods -----------------------------------------------------------

// A private method: Python knows it by its name mangled with the class's,
// its messages by the name it was written with.
PyMethodDef Mangled(PyMethodDef def) {
  // A deque keeps earlier strings in place as it grows, so `name` and the c_str pointers stored in
  // the method table stay valid. A vector could move them.
  static std::deque<std::string> texts;  // kept for the process
  const std::string written = def.ml_name;
  const std::string& name = texts.emplace_back("_CDestroyable" + written);
  def.ml_name = name.c_str();
  // The doc text must begin with the written name, which is cut off and replaced: "__x(other)"
  // becomes "_CDestroyable__x(other)".
  def.ml_doc = texts.emplace_back(name + std::string(def.ml_doc).substr(written.size())).c_str();
  return def;
}

// --- Virtual operations ----------------------------------------------------------

int DestroyedImpl(DestroyableObject* self) { return self->fDestroyed ? 1 : 0; }

// The _destroy_impl functions of the class dicts along the object's class's
// method resolution order, most derived first.
// The lists found for plain classes, by the class and its version tag: the
// runtime gives a class a new tag whenever its dict or a base's changes, and
// never gives a tag twice. Direct-mapped; made once, never destroyed.
class ImplLists {
 public:
  // A new list of the kept functions of `cls`, or null (no error) when none
  // is kept for it as it is now.
  PyObject* Find(PyTypeObject* cls) {
    PyObject* impls = Kept(cls);
    return impls ? PySequence_List(impls) : nullptr;
  }

  // The tuple of the kept functions of `cls` (borrowed), or null (no error).
  PyObject* Kept(PyTypeObject* cls) {
    // The address alone is not proof of a hit, because a class may have changed, or been freed and
    // its address reused. The tag must match as well. Tagged may give a changed class a fresh tag
    // here, which then differs from the stored one.
    const Slot& slot = slots_[SlotOf(cls)];
    if (slot.cls != cls || !Tagged(cls) || slot.tag != cls->tp_version_tag) return nullptr;
    return slot.impls.get();
  }

  // Keeping is optional: a class without a tag is skipped and a failed copy is swallowed, so the
  // caller's result stands either way. A tuple is stored so that callers who modify their list
  // can't alter the kept one.
  void Keep(PyTypeObject* cls, PyObject* list) {
    if (!Tagged(cls)) return;
    Ref impls = Ref::steal(PyList_AsTuple(list));
    if (!impls) {
      PyErr_Clear();
      return;
    }
    Slot& slot = slots_[SlotOf(cls)];
    // Overwrites whatever class held the slot and releases its tuple. This is why KeptImpls takes
    // its own reference before any teardown code runs.
    slot = {cls, cls->tp_version_tag, std::move(impls)};
  }

 private:
  static constexpr std::size_t kSlots = 256;
  struct Slot {
    // Not an owned reference: it is only compared, never dereferenced, so the cache doesn't keep
    // classes alive.
    PyTypeObject* cls = nullptr;
    unsigned int tag = 0;
    Ref impls;
  };
  // Drops the low four bits, which alignment makes nearly constant. Address 0x1230 gives 0x123 =
  // 291 and slot 291 % 256 = 35; 0x2230 gives 547 and also slot 35, so those two classes evict
  // each other.
  static std::size_t SlotOf(PyTypeObject* cls) { return (reinterpret_cast<std::uintptr_t>(cls) >> 4) % kSlots; }
  // Reports whether the class has a valid version tag, assigning one if needed. False means no tag
  // could be given, and such a class is never cached.
  static bool Tagged(PyTypeObject* cls) {
    return PyType_HasFeature(cls, Py_TPFLAGS_VALID_VERSION_TAG) || PyUnstable_Type_AssignVersionTag(cls);
  }
  Slot slots_[kSlots];
};

ImplLists& KeptImplLists() {
  static ImplLists* lists = new ImplLists;
  return *lists;
}

// Reads __class__ as an attribute, so an object that reports another class gets that class's list.
// Only each class's own dict is consulted, so an inherited function appears once, at the class
// that defines it. The result is a fresh list on every call, free for the caller to change.
PyObject* GetImplListImpl(DestroyableObject* self) {
  Ref cls = Ref::steal(PyObject_GetAttr(AsObject(self), kit::Interned<"__class__">()));
  if (!cls) return nullptr;
  // Plain means that the metaclass is exactly `type`. A custom metaclass could override how the
  // order is computed, so those classes are neither cached nor read through tp_mro.
  const bool plain = PyType_Check(cls.get()) && Py_IS_TYPE(cls.get(), &PyType_Type);
  if (plain) {
    if (PyObject* kept = KeptImplLists().Find(reinterpret_cast<PyTypeObject*>(cls.get()))) return kept;
    // Find returns null both for a miss and for a failed copy of a hit; only the second leaves an
    // error.
    if (PyErr_Occurred()) return nullptr;
  }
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
    // A class may set _destroy_impl to None to contribute nothing; such entries are skipped
    // without ending the walk.
    if (impl && impl.get() != Py_None && PyList_Append(out.get(), impl.get()) < 0) return nullptr;
  }
  if (plain) KeptImplLists().Keep(reinterpret_cast<PyTypeObject*>(cls.get()), out.get());
  return out.release();
}

// The teardown functions get_impl_list would list, as the kept tuple of the
// object's class (a new reference), when the list is the class's own
// operation and the object's __class__ is its type; else null (no error).
// The operation is the class's own when instances have no dict and the
// class finds CDestroyable's method (no subclass or assignment replaced it).
PyObject* KeptImpls(DestroyableObject* self) {
  // Both lookups run once, on the first call, so gDestroyableType must already be set by then.
  // Comparing against these saved objects shows whether a subclass has replaced either attribute.
  static PyObject* const own = Py_XNewRef(_PyType_Lookup(gDestroyableType, kit::Interned<"_get_impl_list">()));
  static PyObject* const object_class = Py_XNewRef(_PyType_Lookup(&PyBaseObject_Type, kit::Interned<"__class__">()));
  PyTypeObject* type = Py_TYPE(AsObject(self));
  // Each condition rules out one way in which calling _get_impl_list could give another answer: a
  // replaced operation, an instance dict that could shadow it, a custom metaclass, or an
  // overridden method or __class__. If any fails, DestroyImpl goes through the virtual operation.
  if (!own || !object_class || self->vtab->get_impl_list.impl != GetImplListImpl || type->tp_dictoffset != 0 ||
      PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) || !Py_IS_TYPE(type, &PyType_Type) ||
      _PyType_Lookup(type, kit::Interned<"_get_impl_list">()) != own ||
      _PyType_Lookup(type, kit::Interned<"__class__">()) != object_class)
    return nullptr;
  // Null here may simply mean a cold cache. The first destroy of a class then runs
  // GetImplListImpl, which fills the cache for later ones.
  return Py_XNewRef(KeptImplLists().Kept(type));
}

// Empties the attribute dictionary, when the object has one.
bool ClearInstanceDict(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // An instance dict is marked either by an offset or by the managed-dict flag, so both must be
  // absent before the object counts as having none.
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
  // Works on a snapshot of the lists, since ending a tie can run code that changes the table. The
  // inner loop rereads the size on each pass and holds the record for the same reason.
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

// self.emit("destroy", self): straight into the emission when emit is the
// class's own, and nothing made when no handler would hear it.
bool EmitDestroy(DestroyableObject* self) {
  PyObject* name = kit::Interned<"destroy">();
  // A replaced emit, in a subclass for instance, must still be called, so that case takes the
  // ordinary attribute route with the same two arguments.
  if (!FindsOwnEmit(gDestroyableType, AsObject(self))) {
    Ref emit = Ref::steal(PyObject_GetAttr(AsObject(self), kit::Interned<"emit">()));
    PyObject* argv[] = {name, AsObject(self)};
    return emit && Ref::steal(PyObject_Vectorcall(emit.get(), argv, 2, nullptr));
  }
  Ref catchers = Ref::borrow(self->fSignalCatchers);
  // With no table or no listener, it returns before the argument tuple is built. This is success,
  // not failure.
  if (!catchers || catchers.get() == Py_None || ReachesNobody(catchers.get(), name)) return true;
  Ref args = Ref::steal(PyTuple_Pack(1, AsObject(self)));
  return args && EmitToHandlers(AsObject(self), catchers.get(), name, args.get()) >= 0;
}

// Runs the teardown in a fixed order: the destroy signal, the _destroy_impl functions from most
// derived to base, the while-alive ties, the handler table, and finally the instance dict.
// Handlers and teardown functions therefore still see the object's attributes.
PyObject* DestroyImpl(DestroyableObject* self) {
  int gone = self->vtab->destroyed(self);
  if (gone < 0) return nullptr;
  if (gone) return kit::NewNone();
  Ref keep = Ref::borrow(AsObject(self));  // alive until we return
  // Set before any outside code runs, so a handler or teardown function that calls destroy() again
  // gets None at once instead of recursing.
  self->fDestroyed = 1;

  if (!EmitDestroy(self)) return nullptr;

  Ref impls = Ref::steal(KeptImpls(self));
  if (!impls) impls = Ref::steal(self->vtab->get_impl_list(self));
  Ref it = impls ? Ref::steal(PyObject_GetIter(impls.get())) : Ref();
  if (!it) return nullptr;
  while (Ref impl = Ref::steal(PyIter_Next(it.get()))) {
    // An exception in one teardown function is logged and the loop goes on, so the remaining
    // classes still release what they hold. Only a failure of the logging itself ends the
    // destruction early.
    if (Ref::steal(PyObject_CallOneArg(impl.get(), AsObject(self)))) continue;
    bool logged = LogRaised([&] { return PyUnicode_FromFormat("Exception raised while calling: %R", impl.get()); });
    if (!logged) return nullptr;
  }
  // PyIter_Next returns null both at the end and on error, so a failed iteration is recognised
  // only here.
  if (PyErr_Occurred()) return nullptr;

  if (self->fSignalCatchers != Py_None) {
    Ref catchers = Ref::borrow(self->fSignalCatchers);
    if (PyDict_Check(catchers.get()) && !ClearTies(catchers.get())) return nullptr;
  }
  // None in this field is the lasting mark of a destroyed object: Finalize, EmitMethod and
  // ConnectMethod all test for it. The ties must be cleared first, because they are reached
  // through this table.
  kit::Assign(self->fSignalCatchers, Py_NewRef(Py_None));
  if (!ClearInstanceDict(AsObject(self))) return nullptr;
  return kit::NewNone();
}

using Ops = kit::Operations<Lookup<&gDestroyableType>,  //
                            kit::Op<"destroy", &DestroyableVTable::destroy, DestroyImpl>,
                            kit::Op<"destroyed", &DestroyableVTable::destroyed, DestroyedImpl>,
                            kit::Op<"_get_impl_list", &DestroyableVTable::get_impl_list, GetImplListImpl>>;

// Zeroed until MakeDestroyableClass fills it, which has to happen before the class is created with
// it.
DestroyableVTable gVTable{};

// --- Finaliser ----------------------------------------------------------------

bool FinalizeBody(DestroyableObject* self) {
  int gone = self->vtab->destroyed(self);
  // Already destroyed counts as success; a negative answer is an error and returns false with the
  // exception pending.
  if (gone) return gone > 0;
  if (self->fAlwaysDestroyOnMainThread) {
    Ref mainloop = Ref::steal(GetQtMainloopMod());
    if (!mainloop) return false;
    if (mainloop.get() != Py_None) {
      Ref on_main = Ref::steal(PyObject_CallMethodNoArgs(mainloop.get(), kit::Interned<"OnMainThread">()));
      int is_main = on_main ? PyObject_IsTrue(on_main.get()) : -1;
      if (is_main < 0) return false;
      if (!is_main) {
        // The bound method owns a reference to the object, so the object survives its finaliser
        // for as long as the main loop holds the queued call. The destruction itself then happens
        // on the main thread.
        Ref bound = Ref::steal(PyObject_GetAttr(AsObject(self), kit::Interned<"destroy">()));
        return bound && Ref::steal(PyObject_CallMethodOneArg(mainloop.get(), kit::Interned<"RunLaterOnMainThread">(),
                                                             bound.get()));
      }
    }
  }
  return static_cast<bool>(Ref::steal(self->vtab->destroy(self)));
}

void Finalize(PyObject* obj) {
  DestroyableObject* self = AsDestroyable(obj);
  // Null means that __init__ never got as far as making the table, and None that destroy() has
  // completed. Neither leaves anything to tear down.
  if (!self->fSignalCatchers || self->fSignalCatchers == Py_None) return;
  // A finaliser can run while an exception is in flight. It is set aside here and put back at the
  // end, so that the code called in between starts clean and the original error isn't lost.
  PyObject* pending = PyErr_GetRaisedException();
  if (!FinalizeBody(self)) {
    if (kit::gAssertions) {
      Ref exc = Ref::steal(PyErr_GetRaisedException());
      PyObject* handled = PyErr_GetHandledException();
      // LogException takes no argument, so the error is made the currently handled exception for
      // the length of the call. The previous one is restored straight after, and `handled` is
      // released because setting it takes a separate reference.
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

// --- Construction -------------------------------------------------------------------

int Init(Self* self, kit::Opt<PyObject*> signals_arg) {
  Ref signals = signals_arg.given ? Ref::borrow(signals_arg.value) : Ref::steal(PyTuple_New(0));
  if (!signals || !kit::ExpectType(gSignalsForCls, &PyDict_Type, false)) return -1;
  // The key is the exact type of the instance, so a subclass gets an entry of its own and doesn't
  // share its base's.
  PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(self));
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
    // Remembers whether the object was created on the main thread. If so, FinalizeBody sends its
    // destruction back there; objects made on other threads are destroyed wherever they are
    // finalised.
    self->fAlwaysDestroyOnMainThread = is_main;
  }
  return 0;
}

// --- Python-visible methods ------------------------------------------------------

PyObject* SignalsMethod(PyObject* cls) {
  // Looks up only the class itself, not its bases; a class without an entry gives the shared empty
  // frozenset. The entry is returned as it is, not copied.
  if (!kit::ExpectType(gSignalsForCls, &PyDict_Type, false)) return nullptr;
  PyObject* entry = PyDict_GetItemWithError(gSignalsForCls, cls);
  if (!entry && PyErr_Occurred()) return nullptr;
  return Py_NewRef(entry ? entry : kEmptyFrozenset);
}

PyObject* AddSignal(PyObject* cls, kit::Typed<&PyUnicode_Type> signal_name) {
  // Goes through the class's signals() method, so an override is honoured. The union is a new
  // object that replaces the entry: {"destroy"} plus "x" is stored as {"destroy", "x"}, and sets
  // handed out earlier don't change.
  Ref current = Ref::steal(PyObject_CallMethodNoArgs(cls, kit::Interned<"signals">()));
  if (!current) return nullptr;
  Ref one = Ref::steal(PyTuple_Pack(1, signal_name.get()));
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
  // The list enters the table only after the record is in it, so a failed append leaves no empty
  // list behind.
  return fresh && PyList_Append(fresh.get(), record) == 0 && PyDict_SetItem(table, signal_name, fresh.get()) == 0;
}

// The name is checked against signals() before a record is made, and an unknown one raises
// TypeError. The table is read only after that Python call, since the call could itself destroy
// the object. The returned record is what disconnect() takes.
PyObject* ConnectMethod(PyObject* self, PyObject* name, PyObject* proc, PyObject* extra) {
  Ref names = Ref::steal(PyObject_CallMethodNoArgs(self, kit::Interned<"signals">()));
  int known = names ? PySequence_Contains(names.get(), name) : -1;
  if (known < 0) return nullptr;
  if (!known) {
    Ref format = Ref::steal(PyUnicode_FromString("Bad signal %s passed to connect"));
    Ref message = format ? Ref::steal(PyUnicode_Format(format.get(), name)) : Ref();
    if (message) PyErr_SetObject(PyExc_TypeError, message.get());
    return nullptr;
  }
  Ref record = Ref::steal(reinterpret_cast<PyObject*>(NewHandlerRecord(name, proc, extra, Py_None)));
  if (!record) return nullptr;
  PyObject* catchers = AsDestroyable(self)->fSignalCatchers;
  if (!catchers || catchers == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "connect() on a destroyed object: it has no handler table");
    return nullptr;
  }
  if (!kit::ExpectType(catchers, &PyDict_Type, false) || !AppendRecord(catchers, name, record.get())) return nullptr;
  return record.release();
}

// Unlike connect(), this doesn't check the name against signals(). The table is keyed by signal
// name alone and shared by all classes, so the class is kept in the record.
PyObject* ClassConnect(PyObject* cls, PyObject* name, PyObject* proc, PyObject* extra) {
  Ref record = Ref::steal(reinterpret_cast<PyObject*>(NewHandlerRecord(name, proc, extra, cls)));
  if (!record || !kit::ExpectType(gClassSignalHandlers, &PyDict_Type, false) ||
      !AppendRecord(gClassSignalHandlers, name, record.get()))
    return nullptr;
  return record.release();
}

// Calls getattr(target, method)(signal_name, proc, *extra): the record.
PyObject* ConnectThrough(PyObject* target, PyObject* method, PyObject* signal_name, PyObject* proc, PyObject* extra) {
  // Looked up as an attribute so that an overridden connect or class_connect is used. The array
  // holds borrowed pointers, which the caller's arguments and the `extra` tuple keep alive during
  // the call.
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
  // When there is no QObject class, nothing counts as a Qt object and the destroy-signal branch is
  // taken.
  int is_qt = qobject.get() == Py_None ? 0 : PyObject_IsInstance(alive, qobject.get());
  if (is_qt < 0) return false;
  if (is_qt) {
    hook = Ref::steal(NewDestroyedHook(owner, hook_name, alive, record));
    Ref signal = hook ? Ref::steal(PyObject_GetAttrString(alive, "destroyed")) : Ref();
    return signal && Ref::steal(PyObject_CallMethodOneArg(signal.get(), kit::Interned<"connect">(), hook.get()));
  }
  Ref bound = Ref::steal(PyObject_GetAttr(owner, hook_name));
  if (!bound) return false;
  // The first element is the receiver, so this is alive.connect("destroy", bound, record). The
  // record travels as an extra argument, and `alive` must therefore offer a connect() that accepts
  // a destroy signal.
  PyObject* argv[] = {alive, kit::Interned<"destroy">(), bound.get(), record};
  hook = Ref::steal(PyObject_VectorcallMethod(kit::Interned<"connect">(), argv, 4, nullptr));
  return static_cast<bool>(hook);
}

// Connects first, because the tie needs the finished record as its argument. The pair (alive,
// hook) is then stored on the record as while_alive, the tie that ClearTies ends when this object
// is destroyed first.
PyObject* ConnectWhileAlive(PyObject* self, PyObject* name, PyObject* proc, PyObject* alive, PyObject* extra) {
  Ref record = Ref::steal(ConnectThrough(self, kit::Interned<"connect">(), name, proc, extra));
  Ref hook;
  // The hook is found by its mangled name, which must match what Mangled makes of
  // "__disconnect_on_destroy" in the method table.
  if (!record || !TieToLife(self, kit::Interned<"_CDestroyable__disconnect_on_destroy">(), alive, record.get(), hook))
    return nullptr;
  Ref tie = Ref::steal(PyTuple_Pack(2, alive, hook.get()));
  if (!tie || PyObject_SetAttr(record.get(), kit::Interned<"while_alive">(), tie.get()) < 0) return nullptr;
  return record.release();
}

PyObject* ClassConnectWhileAlive(PyObject* cls, PyObject* name, PyObject* proc, PyObject* alive, PyObject* extra) {
  Ref record = Ref::steal(ConnectThrough(cls, kit::Interned<"class_connect">(), name, proc, extra));
  Ref hook;  // not kept: a class-wide record has no tie
  if (!record ||
      !TieToLife(cls, kit::Interned<"_CDestroyable__class_disconnect_on_destroy">(), alive, record.get(), hook))
    return nullptr;
  return record.release();
}

HandlerRecordObject* AsRecord(PyObject* record) { return reinterpret_cast<HandlerRecordObject*>(record); }

PyObject* DisconnectMethod(Self* self, kit::Typed<&gHandlerRecordType, true, kit::Match::Subclass> record) {
  // None passes the type check but is refused by this assertion, so it gives None back only if the
  // check lets it through.
  if (record.get() == Py_None) return kit::Check(false) ? kit::NewNone() : nullptr;
  int gone = self->vtab->destroyed(self);
  if (gone < 0) return nullptr;
  // Once destroyed the instance table is gone, but a class-wide record is
  // still taken out of the class-wide table: left there cleared, it would
  // break every later emission of its signal.
  Ref catchers = Ref::borrow(gone ? Py_None : self->fSignalCatchers);
  if (!catchers) catchers = Ref::borrow(Py_None);
  // None in place of the instance table leaves only the class-wide table to search.
  return Disconnect(catchers.get(), gClassSignalHandlers, AsRecord(record)) < 0 ? nullptr : kit::NewNone();
}

using RecordArg = kit::Typed<&gHandlerRecordType, false, kit::Match::Subclass>;

PyObject* ClassDisconnect(PyObject*, RecordArg handler) {
  return Disconnect(Py_None, gClassSignalHandlers, AsRecord(handler)) < 0 ? nullptr : kit::NewNone();
}

// The hooks that end a while-alive tie when the alive object is destroyed.
PyObject* ClassDisconnectOnDestroy(PyObject* cls, PyObject*, RecordArg handler) {
  return ClassDisconnect(cls, handler);
}

// Goes through the public disconnect by name, so a subclass that overrides it also sees records
// removed by the end of a tie.
PyObject* DisconnectOnDestroy(PyObject* self, PyObject*, PyObject* handler) {
  return PyObject_CallMethodOneArg(self, kit::Interned<"disconnect">(), handler);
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
      // Comparing runs Python code that may change the list, so the record and its proc are both
      // held across it.
      Ref record = Ref::borrow(PyList_GET_ITEM(list, j));
      if (!IsHandlerRecord(record.get())) continue;
      HandlerRecordObject* r = AsRecord(record.get());
      int same = PyObject_RichCompareBool(Ref::borrow(r->proc).get(), func, Py_EQ);
      if (same < 0) return -1;
      if (!same) continue;
      // The record leaves its list before it is cleared, so the table never holds a cleared
      // record. Returning right away also avoids walking on through a list that has just shifted.
      if (RemoveFromList(table, key, record.get()) < 0) return -1;
      return Ref::steal(ClearHandler(r)) ? 1 : -1;
    }
  }
  return 0;
}

// Tries the object's own table first and the class-wide one only when nothing matched there, so at
// most one record goes per call. Finding no match is not an error, and neither is calling this on
// a destroyed object: both return None.
PyObject* DisconnectByFunc(Self* self, PyObject* func) {
  int gone = self->vtab->destroyed(self);
  if (gone) return gone < 0 ? nullptr : kit::NewNone();
  Ref catchers = Ref::borrow(self->fSignalCatchers);
  int r = 0;
  if (catchers && PyDict_Check(catchers.get())) r = DisconnectFirstMatch(catchers.get(), func);
  // Only 0 leads on to the class-wide table; 1 means done and -1 carries an error to the end.
  if (r == 0) {
    if (!kit::ExpectType(gClassSignalHandlers, &PyDict_Type, false)) return nullptr;
    r = DisconnectFirstMatch(Ref::borrow(gClassSignalHandlers).get(), func);
  }
  return r < 0 ? nullptr : kit::NewNone();
}

// Tests the table and not fDestroyed, so handlers and teardown functions can still emit during
// destroy(). Afterwards the result is None, where a live object gives True or False.
PyObject* EmitMethod(PyObject* self, PyObject* name, PyObject* args) {
  Ref catchers = Ref::borrow(AsDestroyable(self)->fSignalCatchers);
  if (!catchers || catchers.get() == Py_None) return kit::NewNone();
  int r = Emit(self, catchers.get(), name, args);
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject* EmitStopByNameMethod(PyObject* self, PyObject* name) {
  return EmitStopByName(self, name) < 0 ? nullptr : kit::NewNone();
}

// Counts the object's own records only; class-wide handlers are not included. A destroyed object
// or an unused signal name gives 0.
PyObject* NumCatchers(Self* self, PyObject* signal_name) {
  PyObject* catchers = self->fSignalCatchers;
  if (!catchers || !PyDict_Check(catchers)) return PyLong_FromLong(0);
  PyObject* list = PyDict_GetItemWithError(catchers, signal_name);
  if (!list) return PyErr_Occurred() ? nullptr : PyLong_FromLong(0);
  return PyLong_FromSsize_t(PyObject_Length(list));
}

// The two mangled entries at the end are the targets of the ties made by TieToLife, which finds
// them by attribute name. Renaming one means changing the string in the matching connect function
// too.
const PyMethodDef kMethods[] = {
    kit::ClassMethod(kit::Def<"signals", SignalsMethod>::Method()),
    kit::ClassMethod(kit::Def<"add_signal", AddSignal, "signal_name">::Method()),
    kit::Def<"connect", ConnectMethod, "signal_name", "proc", "*extra">::Method(),
    kit::Def<"connect_while_alive", ConnectWhileAlive, "signal_name", "proc", "alive_obj", "*extra">::Method(),
    kit::ClassMethod(kit::Def<"class_connect", ClassConnect, "signal_name", "proc", "*extra">::Method()),
    kit::ClassMethod(kit::Def<"class_connect_while_alive", ClassConnectWhileAlive, "signal_name", "proc", "alive_obj",
                              "*extra">::Method()),
    kit::Def<"disconnect", DisconnectMethod, "record">::Method(),
    kit::ClassMethod(kit::Def<"class_disconnect", ClassDisconnect, "handler">::Method()),
    kit::Def<"disconnect_by_func", DisconnectByFunc, "func">::Method(),
    kit::Def<"emit", EmitMethod, "signal_name", "*args">::Method(),
    kit::Def<"emit_stop_by_name", EmitStopByNameMethod, "name">::Method(),
    kit::Def<"num_catchers", NumCatchers, "signal_name">::Method(),
    Mangled(kit::Def<"__disconnect_on_destroy", DisconnectOnDestroy, "other", "handler">::Method()),
    kit::ClassMethod(
        Mangled(kit::Def<"__class_disconnect_on_destroy", ClassDisconnectOnDestroy, "other", "handler">::Method())),
    kit::kEnd,
};

// The fields are not Python attributes.
using Fields = kit::Fields<Self,  //
                           kit::Field<"fSignalCatchers", &Self::fSignalCatchers, kit::kHidden | kit::kVisited>,
                           kit::Field<"fDestroyed", &Self::fDestroyed, kit::kHidden>,
                           kit::Field<"fAlwaysDestroyOnMainThread", &Self::fAlwaysDestroyOnMainThread, kit::kHidden>>;
using Destroyable = kit::Class<Self, Fields>;

// tp_finalize runs while the object is still whole, so destroy() can use its fields and may even
// keep it alive.
const PyType_Slot kSlots[] = {
    {Py_tp_finalize, reinterpret_cast<void*>(Finalize)},
    {0, nullptr},
};

}  // namespace

// The vtable is filled before the class is made with it, and gDestroyableType is published only
// once the class exists. KeptImpls and EmitDestroy rely on that pointer, so no instance may be
// destroyed before this returns true.
bool MakeDestroyableClass(PyObject* module) {
  Ops::Fill(gVTable);
  if (!Destroyable::Make(module, {.name = "trelbase.destroyable.CDestroyable",
                                  .flags = Py_TPFLAGS_BASETYPE,
                                  .methods = Ops::Methods(kMethods),
                                  .init = kit::Def<"__init__", Init, "signals">::Init(),
                                  .vtable = &gVTable,
                                  .slots = kSlots}))
    return false;
  gDestroyableType = Destroyable::type;
  return true;
}

}  // namespace destroyable
