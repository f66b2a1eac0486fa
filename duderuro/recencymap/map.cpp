// CRecencyMap: a dict whose items also form a doubly linked list in order of
// use (front: most recent).
#include "duderuro/recencymap/internal.h"

#include <utility>

namespace recencymap {
namespace {

using kit::Def;
using kit::Opt;
using kit::Ref;

using MapFields = kit::Fields<MapObject,  //
                              kit::Field<"fDict", &MapObject::fDict, kit::kHidden | kit::kVisited>,
                              kit::Field<"_fMaxLength", &MapObject::fMaxLength, kit::kReadOnly>>;
using Map = kit::Class<MapObject, MapFields>;

MapObject* Of(PyObject* o) { return reinterpret_cast<MapObject*>(o); }

PyObject* Done() { return Py_NewRef(Py_None); }

// --- The operations ----------------------------------------------------------------------

// The hook the operations assert at their start and end.
int DbgValidate(MapObject*) { return 1; }
bool Validated(MapObject* self) { return !kit::gAssertions || kit::Check(DbgValidate(self) == 1); }

PyObject* Unlink(MapObject* self, ItemObject* item) {
  if (!Validated(self)) return nullptr;
  if (!item->next) {
    SetLink(self->fLast, item->prev);
  } else {
    SetLink(item->next->prev, item->prev);
  }
  if (!item->prev) {
    SetLink(self->fFirst, item->next);
  } else {
    SetLink(item->prev->next, item->next);
  }
  if (!Validated(self)) return nullptr;
  return Done();
}

// The checks on an item about to be entered: no links, key not present.
// `absent`: the caller has just found the key absent, with nothing run since.
bool EnterNew(MapObject* self, ItemObject* item, Py_hash_t hash, bool absent) {
  if (kit::gAssertions && !absent) {
    if (!kit::Check(!item->next && !item->prev)) return false;
    PyObject* found = _PyDict_GetItem_KnownHash(self->fDict, item->key, hash);
    if (!found && PyErr_Occurred()) return false;
    if (!kit::Check(found == nullptr)) return false;
  }
  return _PyDict_SetItem_KnownHash(self->fDict, item->key, reinterpret_cast<PyObject*>(item), hash) == 0;
}

bool Unlinked(MapObject* self, ItemObject* item) {
  PyObject* r = Unlink(self, item);
  Py_XDECREF(r);
  return r != nullptr;
}

bool ToFirst(MapObject* self, ItemObject* item, bool new_item, Py_hash_t hash, bool absent = false) {
  if (new_item) {
    if (!EnterNew(self, item, hash, absent)) return false;
  } else {
    if (item == self->fFirst) return true;
    if (!Unlinked(self, item)) return false;
  }
  SetLink(item->prev, nullptr);
  SetLink(item->next, self->fFirst);
  if (!self->fFirst) {
    if (!kit::Check(!self->fLast)) return false;
    SetLink(self->fLast, item);
  } else {
    if (!kit::Check(self->fLast != nullptr)) return false;
    SetLink(self->fFirst->prev, item);
  }
  SetLink(self->fFirst, item);
  return true;
}

bool ToLast(MapObject* self, ItemObject* item, bool new_item, Py_hash_t hash, bool absent = false) {
  if (new_item) {
    if (!EnterNew(self, item, hash, absent)) return false;
  } else {
    if (item == self->fLast) return true;
    if (!Unlinked(self, item)) return false;
  }
  if (self->fLast) SetLink(self->fLast->next, item);
  SetLink(item->prev, self->fLast);
  SetLink(item->next, nullptr);
  SetLink(self->fLast, item);
  if (!self->fFirst) SetLink(self->fFirst, item);
  return true;
}

// The hash of an item's key (only needed when the item is new).
bool HashFor(ItemObject* item, bool new_item, Py_hash_t& hash) {
  hash = new_item ? PyObject_Hash(item->key) : 0;
  return hash != -1;
}

PyObject* MoveToFirst(MapObject* self, ItemObject* item, bool new_item) {
  Py_hash_t hash;
  if (!HashFor(item, new_item, hash) || !ToFirst(self, item, new_item, hash)) return nullptr;
  return Done();
}

PyObject* MoveToLast(MapObject* self, ItemObject* item, bool new_item) {
  Py_hash_t hash;
  if (!HashFor(item, new_item, hash) || !ToLast(self, item, new_item, hash)) return nullptr;
  return Done();
}

// Takes `item` (a reference the caller holds) out of the dict and the list.
bool Remove(MapObject* self, ItemObject* item) {
  if (PyDict_DelItem(self->fDict, item->key) < 0) return false;
  Imports::RetrackItem(item);
  return Unlinked(self, item);
}

PyObject* Trim(MapObject* self, Py_ssize_t count) {
  if (count < 0) {
    PyErr_Format(PyExc_ValueError, "Count cannot be negative: count=%zd", count);
    return nullptr;
  }
  if (!Validated(self)) return nullptr;
  while (PyDict_GET_SIZE(self->fDict) > count && self->fLast) {
    Ref last = Ref::borrow(reinterpret_cast<PyObject*>(self->fLast));
    if (!Remove(self, self->fLast)) return nullptr;
  }
  if (!Validated(self)) return nullptr;
  return Done();
}

PyObject* Get(MapObject* self, PyObject* key, const GetArgs* opt) {
  PyObject* found = PyDict_GetItemWithError(self->fDict, key);
  if (!found) {
    if (PyErr_Occurred()) return nullptr;
    return Py_NewRef(kit::OptionalOr<0>(opt, Py_None));
  }
  if (!kit::Check(self->fFirst != nullptr)) return nullptr;
  auto* item = reinterpret_cast<ItemObject*>(found);
  Ref hold = Ref::borrow(found);
  if (kit::OptionalOr<1>(opt, true) && item != self->fFirst && !ToFirst(self, item, false, 0)) return nullptr;
  return Py_NewRef(item->val);
}

PyObject* Set(MapObject* self, PyObject* key, PyObject* value, const SetArgs* opt) {
  bool first = kit::OptionalOr<0>(opt, true);
  Py_hash_t hash = PyObject_Hash(key);
  if (hash == -1) return nullptr;
  PyObject* found = _PyDict_GetItem_KnownHash(self->fDict, key, hash);
  if (found) {
    auto* item = reinterpret_cast<ItemObject*>(found);
    Ref hold = Ref::borrow(found);
    // The old value goes last: its release may run Python code.
    Ref old = Ref::steal(std::exchange(item->val, Py_NewRef(value)));
    Imports::RetrackItem(item);
    if (first && !ToFirst(self, item, false, hash)) return nullptr;
    return Done();
  }
  if (PyErr_Occurred()) return nullptr;
  Ref item = Ref::steal(reinterpret_cast<PyObject*>(NewItem(key, value)));
  if (!item) return nullptr;
  if (self->fMaxLength > 0) {
    Ref r = Ref::steal(Trim(self, self->fMaxLength - 1));
    if (!r) return nullptr;
  }
  auto* raw = reinterpret_cast<ItemObject*>(item.get());
  // Without a trim nothing ran since the look-up: making the item only takes
  // references (the collector runs between bytecodes, not at an allocation).
  const bool absent = self->fMaxLength <= 0;
  if (!(first ? ToFirst(self, raw, true, hash, absent) : ToLast(self, raw, true, hash, absent))) return nullptr;
  return Done();
}

// Removes `key` when present: 1 removed (its value in *val when asked), 0
// absent, -1 error.
int Discard(MapObject* self, PyObject* key, PyObject** val = nullptr) {
  // Values of the dict are items, never None: None marks an absent key.
  Ref found = Ref::steal(_PyDict_Pop(self->fDict, key, Py_None));
  if (!found) return -1;
  if (found.get() == Py_None) return 0;
  auto* item = reinterpret_cast<ItemObject*>(found.get());
  Imports::RetrackItem(item);
  if (!Unlinked(self, item)) return -1;
  if (val) *val = Py_NewRef(item->val);
  return 1;
}

PyObject* Pop(MapObject* self, PyObject* key, PyObject* dflt) {
  PyObject* val = nullptr;
  int r = Discard(self, key, &val);
  if (r < 0) return nullptr;
  return r ? val : Py_NewRef(dflt);
}

PyObject* PopLastItem(MapObject* self) {
  if (!Validated(self)) return nullptr;
  if (!self->fLast) return Done();
  Ref last = Ref::borrow(reinterpret_cast<PyObject*>(self->fLast));
  auto* item = reinterpret_cast<ItemObject*>(last.get());
  if (!Remove(self, item)) return nullptr;
  if (!Validated(self)) return nullptr;
  return PyTuple_Pack(2, item->key, item->val);
}

Py_ssize_t Length(MapObject* self) { return PyDict_GET_SIZE(self->fDict); }

// Every item of the map back in the collector's lists: the items leave the
// map keeping their links, which hold them to each other.
void RetrackItems(MapObject* self) {
  if (!self->fDict || !PyDict_Check(self->fDict)) return;
  Py_ssize_t pos = 0;
  PyObject *key, *item;
  while (PyDict_Next(self->fDict, &pos, &key, &item)) Imports::RetrackItem(reinterpret_cast<ItemObject*>(item));
}

void Clear(MapObject* self) {
  RetrackItems(self);
  PyDict_Clear(self->fDict);
  SetLink(self->fFirst, nullptr);
  SetLink(self->fLast, nullptr);
}

int DeleteKey(MapObject* self, PyObject* key) {
  if (!Validated(self)) return -1;
  if (Discard(self, key) < 0) return -1;
  return Validated(self) ? 0 : -1;
}

const MapVTable kMapVTable = {
    .get = Get,
    .Set = Set,
    .pop = Pop,
    .Trim = Trim,
    .Unlink = Unlink,
    .MoveToFirst = MoveToFirst,
    .MoveToLast = MoveToLast,
    .PopLastItem = PopLastItem,
    .length = Length,
    .DbgValidate = DbgValidate,
};

// --- The object protocol ---------------------------------------------------------------
//
// The kit's, plus the dict every map holds from the start (also when restored
// or made by __new__ alone) and the links to the ends.

PyObject* New(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  Ref o = Ref::steal(Map::New(type, args, kwds));
  if (!o) return nullptr;
  Of(o.get())->fMaxLength = -1;
  kit::Assign(Of(o.get())->fDict, PyDict_New());
  return Of(o.get())->fDict ? o.release() : nullptr;
}

int Traverse(PyObject* o, visitproc visit, void* arg) {
  if (int r = Map::Traverse(o, visit, arg)) return r;
  Py_VISIT(Of(o)->fFirst);
  Py_VISIT(Of(o)->fLast);
  return 0;
}

// Breaking cycles empties the map; it stays usable.
int ClearForCollector(PyObject* o) {
  if (PyDict_Check(Of(o)->fDict)) Clear(Of(o));
  return 0;
}

void Dealloc(PyObject* o) {
  PyObject_GC_UnTrack(o);
  RetrackItems(Of(o));
  Py_CLEAR(Of(o)->fFirst);
  Py_CLEAR(Of(o)->fLast);
  Map::Dealloc(o);
}

// CRecencyMap(max_length=None): None is no limit (-1).
int Init(MapObject* self, Opt<PyObject*> max_length) {
  Py_ssize_t n = -1;
  if (max_length.given && max_length.value != Py_None && !kit::Convert<Py_ssize_t>::FromPy(max_length.value, n))
    return -1;
  self->fMaxLength = n;
  return 0;
}

// --- The Python-visible methods -----------------------------------------------------------

PyObject* GetMethod(MapObject* self, PyObject* key, Opt<PyObject*> dflt, Opt<bool> move_to_first) {
  const GetArgs opt{2, {dflt.or_(Py_None), move_to_first.or_(true)}};
  return Get(self, key, &opt);
}

PyObject* SetMethod(MapObject* self, PyObject* key, PyObject* value, Opt<bool> first) {
  const SetArgs opt{1, {first.or_(true)}};
  return Set(self, key, value, &opt);
}

// clear() goes through the ordinary lookup of Clear.
PyObject* ClearByName(PyObject* self) { return PyObject_CallMethod(self, "Clear", nullptr); }

PyObject* DifferenceUpdate(MapObject* self, PyObject* key_seq) {
  if (PyList_Check(key_seq) || PyTuple_Check(key_seq)) {
    // Keys' __eq__ may change a list: its size is read on every step.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(key_seq); ++i) {
      Ref key = Ref::borrow(PySequence_Fast_GET_ITEM(key_seq, i));
      if (DeleteKey(self, key.get()) < 0) return nullptr;
    }
    return Done();
  }
  Ref it = Ref::steal(PyObject_GetIter(key_seq));
  if (!it) return nullptr;
  while (Ref key = Ref::steal(PyIter_Next(it.get()))) {
    if (DeleteKey(self, key.get()) < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : Done();
}

template <bool Reverse, int Kind>
PyObject* Iterate(PyObject* self) {
  return reinterpret_cast<PyObject*>(NewIter(self, Reverse, Kind));
}

// The keys, or the pairs (key, value), from front to back.
template <int Kind>
PyObject* ListOf(MapObject* self) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (ItemObject* item = self->fFirst; item; item = item->next) {
    Ref entry = Kind == kKeyIterKind ? Ref::borrow(item->key) : Ref::steal(PyTuple_Pack(2, item->key, item->val));
    if (!entry || PyList_Append(list.get(), entry.get()) < 0) return nullptr;
  }
  return list.release();
}

Py_ssize_t Len(PyObject* o) { return Length(Of(o)); }

int Contains(PyObject* o, PyObject* key) { return PyDict_Contains(Of(o)->fDict, key); }

int AssignSubscript(PyObject* o, PyObject* key, PyObject* value) {
  if (!value) return DeleteKey(Of(o), key);
  Ref r = Ref::steal(Set(Of(o), key, value, nullptr));
  return r ? 0 : -1;
}

// --- The state: the maximum length and the pairs from front to back ------------------------

PyObject* GetState(PyObject* o) { return Py_BuildValue("(nN)", Of(o)->fMaxLength, ListOf<kItemIterKind>(Of(o))); }

// A pair goes in at the back; the pair (a tuple) holds its key and value
// while a key's __hash__ or __eq__, or a released value, runs Python code.
PyObject* InsertPair(MapObject* self, PyObject* key, PyObject* value) {
  const SetArgs at_back{1, {false}};
  return Set(self, key, value, &at_back);
}

int Place(MapObject* self, Py_ssize_t max_length, kit::Typed<&PyList_Type, false, kit::Match::Subclass> pairs) {
  Clear(self);
  self->fMaxLength = max_length;
  // The list may change under the inserts: its size is read on every step
  // and each pair is held while it goes in.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
    const Ref pair = Ref::borrow(PyList_GET_ITEM(pairs.get(), i));
    if (!kit::ExpectType(pair.get(), &PyTuple_Type, false, kit::Match::Subclass) ||
        Def<"__setstate__", InsertPair, "key", "value">::Init()(reinterpret_cast<PyObject*>(self), pair.get(),
                                                                nullptr) < 0)
      return -1;
  }
  return 0;
}

bool SetState(PyObject* o, PyObject* state) {
  return Def<"__setstate__", Place, "max_length", "pairs">::Init()(o, state, nullptr) == 0;
}

PyMethodDef kMethods[] = {
    Def<"get", GetMethod, "key", "default", "move_to_first">::Method(),
    Def<"Set", SetMethod, "key", "value", "first">::Method(),
    Def<"pop", Pop, "key", "default">::Method(),
    Def<"Trim", Trim, "count">::Method(),
    Def<"PopLastItem", PopLastItem>::Method(),
    Def<"length", Length>::Method(),
    Def<"Clear", Clear>::Method(),
    Def<"clear", ClearByName>::Method(),
    Def<"_DifferenceUpdate", DifferenceUpdate, "key_seq">::Method(),
    Def<"iterkeys", Iterate<false, kKeyIterKind>>::Method(),
    Def<"iteritems", Iterate<false, kItemIterKind>>::Method(),
    Def<"keys", ListOf<kKeyIterKind>>::Method(),
    Def<"items", ListOf<kItemIterKind>>::Method(),
    Def<"__reversed__", Iterate<true, kKeyIterKind>>::Method(),
    kit::kEnd,
};

// An end read from Python: the item is in the collector's lists again first,
// and the dict with it (an owner keeps the dict out of them only while every
// item it holds is).
template <ItemObject* MapObject::*End>
PyObject* GetEnd(PyObject* o, void* closure) {
  if (ItemObject* item = Of(o)->*End) {
    Imports::RetrackItem(item);
    if (Of(o)->fDict) kit::Track(Of(o)->fDict);
  }
  return GetLink<MapObject, End>(o, closure);
}

PyGetSetDef kGetSets[] = {
    {"_fFirst", GetEnd<&MapObject::fFirst>, nullptr, nullptr, nullptr},
    {"_fLast", GetEnd<&MapObject::fLast>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(New)},
    {Py_tp_traverse, reinterpret_cast<void*>(Traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(ClearForCollector)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(Iterate<false, kKeyIterKind>)},
    {Py_mp_length, reinterpret_cast<void*>(Len)},
    {Py_sq_length, reinterpret_cast<void*>(Len)},
    {Py_sq_contains, reinterpret_cast<void*>(Contains)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(AssignSubscript)},
    {0, nullptr},
};

}  // namespace

MapObject* NewMap(Py_ssize_t max_length) {
  MapObject* self = Of(New(gMapType, nullptr, nullptr));
  if (self) self->fMaxLength = max_length;
  return self;
}

bool MakeMapClass(PyObject* module) {
  if (!Map::Make(module, {.name = "duderuro.recencymap.CRecencyMap",
                          .methods = kMethods,
                          .getsets = kGetSets,
                          .init = Def<"CRecencyMap", Init, "max_length">::Init(),
                          .vtable = &kMapVTable,
                          .slots = kSlots,
                          .pickled = true,
                          .state_after_new = true,
                          .state = {GetState, SetState}}))
    return false;
  gMapType = Map::type;
  return true;
}

}  // namespace recencymap
