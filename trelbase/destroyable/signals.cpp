// Signal machinery: handler lists, emission through the module-wide stack,
// stopping, disconnection and the clearing of while-alive ties.
#include <iterator>
#include <utility>
#include <vector>

#include "internal.h"

namespace destroyable {
namespace {

using kit::Ref;

// "{}".format(...)-style trace line, printed with the runtime's print.
bool PrintTrace(const char* fmt, PyObject* a, PyObject* b) {
  Ref format = Ref::steal(PyUnicode_FromString(fmt));
  if (!format) return false;
  Ref text = Ref::steal(b ? PyObject_CallMethod(format.get(), "format", "OO", a, b)
                          : PyObject_CallMethod(format.get(), "format", "O", a));
  return text && Print(text.get());
}

// The list stored under `key`, borrowed, or null (error set or not).
PyObject* ListOf(PyObject* table, PyObject* key) {
  PyObject* list = PyDict_GetItemWithError(table, key);
  if (list && !kit::ExpectType(list, &PyList_Type, false)) return nullptr;
  return list;
}

bool ClassTableOk() { return kit::ExpectType(gClassSignalHandlers, &PyDict_Type, false); }

// C callers may pass a null record.
bool RecordGiven(const HandlerRecordObject* record) {
  if (record) return true;
  PyErr_SetString(PyExc_TypeError, "Expected _CHandlerRecord, got NULL");
  return false;
}

}  // namespace

namespace {

// What the look-up of a signal's lists tells without running code.
enum class Lists { kNobody, kFound, kUnknown };

// The list under `signal_name` in `table` (an exact dict), borrowed, in
// `out` (null when absent or empty); false when it is not an exact list or
// the look-up failed (error cleared: the emission's own look-up raises it
// again).
bool FindList(PyObject* table, PyObject* signal_name, PyObject*& out) {
  PyObject* list = PyDict_GetItemWithError(table, signal_name);
  out = list && PyList_CheckExact(list) && PyList_GET_SIZE(list) ? list : nullptr;
  if (list) return PyList_CheckExact(list);
  if (!PyErr_Occurred()) return true;
  PyErr_Clear();
  return false;
}

// The handler lists of an emission of `signal_name` (an exact str) from the
// instance table (a dict, or None) and the class-wide table, borrowed:
// kNobody when both are absent or empty; kFound when at most one has
// records, given in `own` or `classes` (null for the other), so that the
// snapshot needs no other look-up; kUnknown when it cannot be told so.
Lists FindLists(PyObject* catchers, PyObject* signal_name, PyObject*& own, PyObject*& classes) {
  own = classes = nullptr;
  // A name of another class than str could run code to hash or compare.
  if (!PyUnicode_CheckExact(signal_name)) return Lists::kUnknown;
  if (catchers != Py_None && (!PyDict_CheckExact(catchers) || !FindList(catchers, signal_name, own)))
    return Lists::kUnknown;
  PyObject* table = gClassSignalHandlers;
  if (!table || !PyDict_CheckExact(table)) return Lists::kUnknown;
  if (PyDict_GET_SIZE(table) == 0) return own ? Lists::kFound : Lists::kNobody;
  // The instance list is copied before the class-wide look-up.
  if (own) return Lists::kUnknown;
  if (!FindList(table, signal_name, classes)) return Lists::kUnknown;
  return classes ? Lists::kFound : Lists::kNobody;
}

// Appends to a list, into room already allocated when there is some.
bool AppendRecord(PyObject* list, PyObject* record) {
  auto* l = reinterpret_cast<PyListObject*>(list);
  const Py_ssize_t size = PyList_GET_SIZE(list);
  if (size >= l->allocated) return PyList_Append(list, record) == 0;
  l->ob_item[size] = Py_NewRef(record);
  Py_SET_SIZE(l, size + 1);
  return true;
}

// A copy of `own` (or an empty list when null) with room for `room` more.
PyObject* CopyList(PyObject* own, Py_ssize_t room) {
  const Py_ssize_t n = own ? PyList_GET_SIZE(own) : 0;
  PyObject* out = PyList_New(n + room);
  if (!out) return nullptr;
  Py_SET_SIZE(out, 0);  // filled within the room made
  for (Py_ssize_t i = 0; i < n; ++i) AppendRecord(out, PyList_GET_ITEM(own, i));
  return out;
}

// Appends to `out` the records of the class-wide list `classes` whose class
// `obj` is an instance of.
bool AddClassWide(PyObject* out, PyObject* obj, PyObject* classes) {
  Ref class_list = Ref::borrow(classes);
  // isinstance may run code that changes the list: index it afresh each time.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(class_list.get()); ++i) {
    Ref record = Ref::borrow(PyList_GET_ITEM(class_list.get(), i));
    if (!IsHandlerRecord(record.get())) continue;
    Ref cls = Ref::borrow(reinterpret_cast<HandlerRecordObject*>(record.get())->cls);
    // A cleared record has no class; it receives nothing.
    if (cls.get() == Py_None) continue;
    // What isinstance finds first for a class whose metaclass is type
    // (whose instance check is known), without its call.
    const bool known =
        PyType_CheckExact(cls.get()) && PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(cls.get()));
    const int is = known ? 1 : PyObject_IsInstance(obj, cls.get());
    if (is < 0) return false;
    if (is && !AppendRecord(out, record.get())) return false;
  }
  return true;
}

// The snapshot last made of a class-wide list alone, for the next emission
// from an object of the same class: it holds while the list holds the same
// records with the same classes and the emitter's class keeps its version
// (so its bases). It is kept only when every record is of the record class
// itself and its class a plain class the emitter is an instance of, so that
// no isinstance call, which could run code, decided it. It is handed out
// again only while nothing else holds it (no emission running on it, no
// reference Python kept), so no two emissions share a snapshot.
class KeptSnapshot {
 public:
  // The kept snapshot (a new reference) when it holds for `obj` and `list`, else null.
  PyObject* Find(PyObject* obj, PyObject* list) const {
    PyTypeObject* type = Py_TYPE(obj);
    if (!snapshot_ || Py_REFCNT(snapshot_.get()) != 1 || list != list_.get() ||
        reinterpret_cast<PyObject*>(type) != type_.get() || !PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ||
        type->tp_version_tag != tag_ || PyList_GET_SIZE(list) != static_cast<Py_ssize_t>(records_.size()) ||
        PyList_GET_SIZE(snapshot_.get()) != PyList_GET_SIZE(list))
      return nullptr;
    // The snapshot too, which an emission's stack item lets Python reach.
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const auto at = static_cast<Py_ssize_t>(i);
      PyObject* record = PyList_GET_ITEM(list, at);
      if (record != records_[i].get() || PyList_GET_ITEM(snapshot_.get(), at) != record ||
          reinterpret_cast<HandlerRecordObject*>(record)->cls != classes_[i].get())
        return nullptr;
    }
    return Py_NewRef(snapshot_.get());
  }

  // Keeps `snapshot`, made from `list` for `obj`, when it qualifies; the
  // snapshot kept before is let go of last, once this one is in place.
  void Keep(PyObject* obj, PyObject* list, PyObject* snapshot) {
    KeptSnapshot fresh;
    PyTypeObject* type = Py_TYPE(obj);
    const bool tagged = PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) || PyUnstable_Type_AssignVersionTag(type);
    for (Py_ssize_t i = 0; tagged && i < PyList_GET_SIZE(list); ++i) {
      PyObject* record = PyList_GET_ITEM(list, i);
      PyObject* cls =
          Py_IS_TYPE(record, gHandlerRecordType) ? reinterpret_cast<HandlerRecordObject*>(record)->cls : nullptr;
      if (!cls || !PyType_CheckExact(cls) || !PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(cls))) {
        std::swap(*this, fresh);
        return;
      }
      fresh.records_.push_back(Ref::borrow(record));
      fresh.classes_.push_back(Ref::borrow(cls));
    }
    if (tagged && PyList_GET_SIZE(snapshot) == PyList_GET_SIZE(list)) {
      fresh.list_ = Ref::borrow(list);
      fresh.type_ = Ref::borrow(reinterpret_cast<PyObject*>(type));
      fresh.tag_ = type->tp_version_tag;
      fresh.snapshot_ = Ref::borrow(snapshot);
    }
    std::swap(*this, fresh);
  }

 private:
  Ref list_;
  Ref type_;
  unsigned int tag_ = 0;
  std::vector<Ref> records_;
  std::vector<Ref> classes_;
  Ref snapshot_;
};

// Made once and never freed: what it holds outlives the interpreter's end.
KeptSnapshot& Kept() {
  static KeptSnapshot* kept = new KeptSnapshot();
  return *kept;
}

// The snapshot of the lists FindLists found.
PyObject* SnapshotOfFound(PyObject* obj, PyObject* own, PyObject* classes) {
  const bool class_wide_only = !own && classes;
  if (class_wide_only) {
    if (PyObject* kept = Kept().Find(obj, classes)) return kept;
  }
  Ref out = Ref::steal(CopyList(own, classes ? PyList_GET_SIZE(classes) : 0));
  if (!out || (classes && !AddClassWide(out.get(), obj, classes))) return nullptr;
  if (class_wide_only) Kept().Keep(obj, classes, out.get());
  return out.release();
}

}  // namespace

bool ReachesNobody(PyObject* catchers, PyObject* signal_name) {
  PyObject *own, *classes;
  return FindLists(catchers, signal_name, own, classes) == Lists::kNobody;
}

PyObject* GetHandlers(PyObject* obj, PyObject* catchers, PyObject* signal_name) {
  if (!kit::ExpectType(catchers, &PyDict_Type) || !ClassTableOk()) return nullptr;
  PyObject* list = catchers == Py_None ? nullptr : ListOf(catchers, signal_name);
  if (!list && PyErr_Occurred()) return nullptr;
  Ref out = Ref::steal(CopyList(list, 0));
  if (!out) return nullptr;
  if (PyDict_GET_SIZE(gClassSignalHandlers) == 0) return out.release();
  PyObject* class_list = ListOf(gClassSignalHandlers, signal_name);
  if (!class_list) return PyErr_Occurred() ? nullptr : out.release();
  return AddClassWide(out.get(), obj, class_list) ? out.release() : nullptr;
}

namespace {

// The call of one handler, for a record and a tuple of arguments: false with
// an error set when tracing or logging failed.
bool CallHandler(HandlerRecordObject* record, PyObject* args) {
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(record));
  Ref proc = Ref::borrow(record->proc);
  Ref extra = Ref::borrow(record->extra);
  Ref repr_text;
  if (gLogAllEmissions) {
    repr_text = Ref::steal(PyObject_Repr(proc.get()));
    if (!repr_text || !PrintTrace("Calling handler for signal {}: {}", record->signal_name, repr_text.get()))
      return false;
  }

  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t nextra = PyTuple_Check(extra.get()) ? PyTuple_GET_SIZE(extra.get()) : 0;
  Ref result;
  if (nextra == 0) {
    result = Ref::steal(PyObject_Vectorcall(proc.get(), &PyTuple_GET_ITEM(args, 0), nargs, nullptr));
  } else {
    // The arguments then the extra ones, after a free slot the callee may
    // use (a bound method puts its self there); on the stack when few.
    PyObject* few[8];
    std::vector<PyObject*> many;
    PyObject** argv = few;
    if (nargs + nextra + 1 > static_cast<Py_ssize_t>(std::size(few))) {
      many.resize(static_cast<std::size_t>(nargs + nextra + 1));
      argv = many.data();
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) argv[1 + i] = PyTuple_GET_ITEM(args, i);
    for (Py_ssize_t i = 0; i < nextra; ++i) argv[1 + nargs + i] = PyTuple_GET_ITEM(extra.get(), i);
    const auto n = static_cast<std::size_t>(nargs + nextra) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    result = Ref::steal(PyObject_Vectorcall(proc.get(), argv + 1, n, nullptr));
  }
  if (!result) {
    bool logged = LogRaised([&] {
      Ref text = Ref::steal(PyObject_Repr(proc.get()));
      return text ? PyUnicode_FromFormat("Error during emit(): %R", text.get()) : nullptr;
    });
    if (!logged) return false;
  }
  if (gLogAllEmissions && !PrintTrace("Handler finished: {}", repr_text ? repr_text.get() : Py_None, nullptr))
    return false;
  return true;
}

}  // namespace

PyObject* EmitToSingleHandler(HandlerRecordObject* record, PyObject* args) {
  if (!RecordGiven(record)) return nullptr;
  if (!kit::ExpectType(args, &PyTuple_Type, false)) return nullptr;
  return CallHandler(record, args) ? kit::NewNone() : nullptr;
}

namespace {

// The emission to the handlers of the snapshot `handlers` (null with an
// error set when it could not be made), inline in its callers.
[[gnu::always_inline]] inline int EmitHeard(PyObject* obj, PyObject* signal_name, PyObject* snapshot, PyObject* args) {
  Ref handlers = Ref::steal(snapshot);
  if (!handlers) return -2;
  if (PyList_GET_SIZE(handlers.get()) == 0) return 0;
  if (!kit::ExpectType(gEmissionStack, &PyList_Type, false)) return -2;
  Ref stack = Ref::borrow(gEmissionStack);
  EmissionStackItemObject* state = NewEmissionStackItem(obj, signal_name, handlers.get());
  if (!state) return -2;
  if (PyList_Append(stack.get(), reinterpret_cast<PyObject*>(state)) < 0) {
    ReleaseEmissionStackItem(state);
    return -2;
  }

  int result = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(handlers.get()); ++i) {
    PyObject* record = PyList_GET_ITEM(handlers.get(), i);
    if (!kit::ExpectType(record, gHandlerRecordType, false, kit::Match::Subclass)) {
      result = -2;
      break;
    }
    auto* r = reinterpret_cast<HandlerRecordObject*>(record);
    if (r->proc == Py_None) continue;  // disconnected after the snapshot
    if (!CallHandler(r, args)) {       // holds the record while it runs
      result = -2;
      break;
    }
    if (state->stopped) {
      result = 1;
      break;
    }
  }

  // Pop the last item (ours unless a handler changed the stack), also when
  // a failure propagates.
  PyObject* exc = result < 0 ? PyErr_GetRaisedException() : nullptr;
  if (const Py_ssize_t depth = PyList_GET_SIZE(stack.get()); depth > 0) {
    PyObject* last = PyList_GET_ITEM(stack.get(), depth - 1);
    Py_SET_SIZE(stack.get(), depth - 1);
    Py_DECREF(last);
  }
  ReleaseEmissionStackItem(state);
  if (exc) PyErr_SetRaisedException(exc);
  return result;
}

}  // namespace

int Emit(PyObject* obj, PyObject* catchers, PyObject* signal_name, PyObject* args) {
  if (!kit::ExpectType(args, &PyTuple_Type, false)) return -2;
  PyObject *own, *classes;
  const Lists found = FindLists(catchers, signal_name, own, classes);
  if (found == Lists::kNobody) return 0;
  return EmitHeard(
      obj, signal_name,
      found == Lists::kFound ? SnapshotOfFound(obj, own, classes) : GetHandlers(obj, catchers, signal_name), args);
}

int EmitToHandlers(PyObject* obj, PyObject* catchers, PyObject* signal_name, PyObject* args) {
  return EmitHeard(obj, signal_name, GetHandlers(obj, catchers, signal_name), args);
}

int EmitStopByName(PyObject* obj, PyObject* signal_name) {
  if (!kit::ExpectType(gEmissionStack, &PyList_Type, false)) return -2;
  Ref stack = Ref::borrow(gEmissionStack);
  for (Py_ssize_t i = PyList_GET_SIZE(stack.get()) - 1; i >= 0; --i) {
    if (i >= PyList_GET_SIZE(stack.get())) continue;  // shrunk by a comparison
    Ref item = Ref::borrow(PyList_GET_ITEM(stack.get(), i));
    if (!PyObject_TypeCheck(item.get(), gEmissionStackItemType)) continue;
    auto* it = reinterpret_cast<EmissionStackItemObject*>(item.get());
    int same = PyObject_RichCompareBool(Ref::borrow(it->obj).get(), obj, Py_EQ);
    if (same > 0) same = PyObject_RichCompareBool(Ref::borrow(it->signal_name).get(), signal_name, Py_EQ);
    if (same < 0) return -2;
    if (same) {
      it->stopped = 1;
      break;
    }
  }
  return 0;
}

int RemoveFromList(PyObject* table, PyObject* key, PyObject* record) {
  if (!kit::ExpectType(table, &PyDict_Type, false)) return -2;
  Ref keep = Ref::borrow(record);
  Ref list = Ref::borrow(ListOf(table, key));
  if (!list) return PyErr_Occurred() ? -2 : 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    if (PyList_GET_ITEM(list.get(), i) != record) continue;
    if (PyList_SetSlice(list.get(), i, i + 1, nullptr) < 0) return -2;
    if (PyList_GET_SIZE(list.get()) == 0 && PyDict_GetItemWithError(table, key) == list.get() &&
        PyDict_DelItem(table, key) < 0)
      return -2;
    return PyErr_Occurred() ? -2 : 1;
  }
  return 0;
}

int RemoveFromDict(PyObject* table, HandlerRecordObject* record) {
  if (!RecordGiven(record)) return -2;
  Ref name = Ref::borrow(record->signal_name);
  return RemoveFromList(table, name.get(), reinterpret_cast<PyObject*>(record));
}

int Disconnect(PyObject* catchers, PyObject* class_handlers, HandlerRecordObject* record) {
  if (!RecordGiven(record)) return -2;
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(record));
  int found = 0;
  if (catchers != Py_None) found = RemoveFromDict(catchers, record);
  if (found == 0) found = RemoveFromDict(class_handlers, record);
  if (found < 0) return -2;
  Ref cleared = Ref::steal(ClearHandler(record));
  return cleared ? found : -2;
}

PyObject* ClearHandler(HandlerRecordObject* record) {
  if (!RecordGiven(record)) return nullptr;
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(record));
  Ref done = Ref::steal(ClearWhileAlive(record));
  if (!done) return nullptr;
  kit::Assign(record->proc, Py_NewRef(Py_None));
  kit::Assign(record->extra, PyTuple_New(0));
  kit::Assign(record->cls, Py_NewRef(Py_None));
  return kit::NewNone();
}

PyObject* ClearWhileAlive(HandlerRecordObject* record) {
  if (!RecordGiven(record)) return nullptr;
  if (!record->while_alive || record->while_alive == Py_None) return kit::NewNone();
  Ref tie = Ref::steal(record->while_alive);
  record->while_alive = Py_NewRef(Py_None);  // before anything else

  Ref alive = Ref::steal(PySequence_GetItem(tie.get(), 0));
  Ref hook = alive ? Ref::steal(PySequence_GetItem(tie.get(), 1)) : Ref();
  if (!hook) return nullptr;

  if (IsDestroyable(alive.get())) {
    int gone = Imports::Destroyed(alive.get());
    if (gone < 0) return nullptr;
    if (!gone) {
      Ref r = Ref::steal(PyObject_CallMethodOneArg(alive.get(), kit::Interned<"disconnect">(), hook.get()));
      if (!r) return nullptr;
    }
    return kit::NewNone();
  }
  Ref qobject = Ref::steal(GetQObjectClass());
  if (!qobject) return nullptr;
  if (qobject.get() == Py_None) return kit::NewNone();
  int is_qt = PyObject_IsInstance(alive.get(), qobject.get());
  if (is_qt < 0) return nullptr;
  if (is_qt) {
    Ref signal = Ref::steal(PyObject_GetAttrString(alive.get(), "destroyed"));
    Ref r =
        signal ? Ref::steal(PyObject_CallMethodOneArg(signal.get(), kit::Interned<"disconnect">(), hook.get())) : Ref();
    if (!r) {
      // The Qt object is already gone, or the hook was not connected.
      if (!signal || !PyErr_ExceptionMatches(PyExc_RuntimeError)) return nullptr;
      PyErr_Clear();
    }
  }
  return kit::NewNone();
}

}  // namespace destroyable
