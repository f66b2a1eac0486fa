// CRecencyMap: a dict whose items also form a doubly linked list in order of
// use (front: most recent), with _CRecencyMapItem and _CRecencyMapIter.
#include "duderuro/recencymap/map.h"

#include <array>
#include <cstring>
#include <utility>

namespace recencymap {
namespace {

using Args = PyObject* const*;
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyObject* OrNone(ItemObject* item) { return item ? reinterpret_cast<PyObject*>(item) : Py_None; }

// Stores a new reference to `value` (may be null) in a link, releasing the old
// one last.
void SetLink(ItemObject*& slot, ItemObject* value) {
  Py_XINCREF(value);
  ItemObject* old = slot;
  slot = value;
  Py_XDECREF(old);
}

// --- Free lists ------------------------------------------------------------------

// Released objects of one class, reused before new memory is taken. Objects
// wait untracked, with their fields cleared and no reference to their type.
template <class T>
struct FreeList {
  std::array<T*, kFreeListSize> objects{};
  int count = 0;

  // A new object of `type` with zeroed fields, not yet tracked by the
  // collector; null with MemoryError.
  T* Take(PyTypeObject* type) {
    T* o;
    if (count > 0) {
      o = objects[--count];
      PyObject_Init(reinterpret_cast<PyObject*>(o), type);
    } else {
      o = PyObject_GC_New(T, type);
      if (!o) return nullptr;
    }
    std::memset(reinterpret_cast<char*>(o) + sizeof(PyObject), 0, sizeof(T) - sizeof(PyObject));
    return o;
  }

  // Keeps or frees an untracked object whose fields are cleared.
  void Release(T* o) {
    PyTypeObject* type = Py_TYPE(o);
    if (count < kFreeListSize) {
      objects[count++] = o;
    } else {
      PyObject_GC_Del(o);
    }
    Py_DECREF(type);
  }
};

FreeList<ItemObject> gFreeItems;
FreeList<IterObject> gFreeIters;

// --- _CRecencyMapItem ----------------------------------------------------------------

ItemObject* NewItem(PyObject* key, PyObject* val) {
  ItemObject* item = gFreeItems.Take(gItemType);
  if (!item) return nullptr;
  item->key = Py_NewRef(key);
  item->val = Py_NewRef(val);
  PyObject_GC_Track(item);
  return item;
}

int Item_traverse(PyObject* o, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<ItemObject*>(o);
  Py_VISIT(Py_TYPE(o));
  Py_VISIT(self->key);
  Py_VISIT(self->val);
  Py_VISIT(self->next);
  Py_VISIT(self->prev);
  return 0;
}

int Item_clear(PyObject* o) {
  auto* self = reinterpret_cast<ItemObject*>(o);
  kit::Assign(self->key, Py_NewRef(Py_None));
  kit::Assign(self->val, Py_NewRef(Py_None));
  SetLink(self->next, nullptr);
  SetLink(self->prev, nullptr);
  return 0;
}

void Item_dealloc(PyObject* o) {
  auto* self = reinterpret_cast<ItemObject*>(o);
  PyObject_GC_UnTrack(o);
  // Long chains of links are released without deep recursion.
  Py_TRASHCAN_BEGIN(o, Item_dealloc)
  Py_CLEAR(self->key);
  Py_CLEAR(self->val);
  Py_CLEAR(self->next);
  Py_CLEAR(self->prev);
  gFreeItems.Release(self);
  Py_TRASHCAN_END
}

PyObject* Item_new(PyTypeObject*, PyObject* args, PyObject* kwds) {
  static const kit::Params<2> p{"_CRecencyMapItem", {"key", "val"}, 2};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, kwds, a)) return nullptr;
  return reinterpret_cast<PyObject*>(NewItem(a[0], a[1]));
}

PyObject* Item_get_object(PyObject* o, void* offset) {
  return Py_NewRef(*reinterpret_cast<PyObject**>(reinterpret_cast<char*>(o) + reinterpret_cast<std::size_t>(offset)));
}

int Item_set_object(PyObject* o, PyObject* value, void* offset) {
  auto& slot = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(o) + reinterpret_cast<std::size_t>(offset));
  kit::Assign(slot, Py_NewRef(value ? value : Py_None));
  return 0;
}

PyObject* Item_get_link(PyObject* o, void* offset) {
  auto& slot = *reinterpret_cast<ItemObject**>(reinterpret_cast<char*>(o) + reinterpret_cast<std::size_t>(offset));
  return Py_NewRef(OrNone(slot));
}

int Item_set_link(PyObject* o, PyObject* value, void* offset) {
  auto& slot = *reinterpret_cast<ItemObject**>(reinterpret_cast<char*>(o) + reinterpret_cast<std::size_t>(offset));
  if (!value || value == Py_None) {
    SetLink(slot, nullptr);
    return 0;
  }
  if (!kit::ConvertType(value, gItemType)) return -1;
  SetLink(slot, reinterpret_cast<ItemObject*>(value));
  return 0;
}

void* Offset(std::size_t offset) { return reinterpret_cast<void*>(offset); }

PyGetSetDef kItemGetSet[] = {
    {"key", Item_get_object, Item_set_object, nullptr, Offset(offsetof(ItemObject, key))},
    {"val", Item_get_object, Item_set_object, nullptr, Offset(offsetof(ItemObject, val))},
    {"next", Item_get_link, Item_set_link, nullptr, Offset(offsetof(ItemObject, next))},
    {"prev", Item_get_link, Item_set_link, nullptr, Offset(offsetof(ItemObject, prev))},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* Item_reduce(PyObject* o, PyObject*) {
  auto* self = reinterpret_cast<ItemObject*>(o);
  return Py_BuildValue("(O(OO)(OO))", Py_TYPE(o), self->key, self->val, OrNone(self->next), OrNone(self->prev));
}

// A state (or a pair inside one) must be a tuple: TypeError, not the
// SystemError of the tuple parser, for anything else.
bool IsTuple(PyObject* state) { return kit::ExpectType(state, &PyTuple_Type, false, kit::Match::Subclass); }

PyObject* Item_setstate(PyObject* o, PyObject* state) {
  PyObject *next, *prev;
  if (!IsTuple(state) || !PyArg_ParseTuple(state, "OO:__setstate__", &next, &prev)) return nullptr;
  // Releasing the old links may run Python code.
  const kit::Ref hold_next = kit::Ref::borrow(next), hold_prev = kit::Ref::borrow(prev);
  if (Item_set_link(o, next, Offset(offsetof(ItemObject, next))) < 0 ||
      Item_set_link(o, prev, Offset(offsetof(ItemObject, prev))) < 0)
    return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef kItemMethods[] = {
    {"__reduce__", Item_reduce, METH_NOARGS, nullptr},
    {"__setstate__", Item_setstate, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kItemSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Item_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Item_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Item_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Item_clear)},
    {Py_tp_getset, kItemGetSet},
    {Py_tp_methods, kItemMethods},
    {0, nullptr},
};

PyType_Spec kItemSpec = {"duderuro.recencymap._CRecencyMapItem", sizeof(ItemObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kItemSlots};

// --- CRecencyMap: the operations ---------------------------------------------------------

PyObject* Done() { return Py_NewRef(Py_None); }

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
bool EnterNew(MapObject* self, ItemObject* item, Py_hash_t hash) {
  if (kit::gAssertions) {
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

bool ToFirst(MapObject* self, ItemObject* item, bool new_item, Py_hash_t hash) {
  if (new_item) {
    if (!EnterNew(self, item, hash)) return false;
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

bool ToLast(MapObject* self, ItemObject* item, bool new_item, Py_hash_t hash) {
  if (new_item) {
    if (!EnterNew(self, item, hash)) return false;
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
  return Unlinked(self, item);
}

PyObject* Trim(MapObject* self, Py_ssize_t count) {
  if (count < 0) {
    PyErr_Format(PyExc_ValueError, "Count cannot be negative: count=%zd", count);
    return nullptr;
  }
  if (!Validated(self)) return nullptr;
  while (PyDict_GET_SIZE(self->fDict) > count && self->fLast) {
    kit::Ref last = kit::Ref::borrow(reinterpret_cast<PyObject*>(self->fLast));
    if (!Remove(self, self->fLast)) return nullptr;
  }
  if (!Validated(self)) return nullptr;
  return Done();
}

PyObject* get(MapObject* self, PyObject* key, const GetArgs* opt) {
  PyObject* found = PyDict_GetItemWithError(self->fDict, key);
  if (!found) {
    if (PyErr_Occurred()) return nullptr;
    return Py_NewRef(kit::OptionalOr<0>(opt, Py_None));
  }
  if (!kit::Check(self->fFirst != nullptr)) return nullptr;
  auto* item = reinterpret_cast<ItemObject*>(found);
  kit::Ref hold = kit::Ref::borrow(found);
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
    kit::Ref hold = kit::Ref::borrow(found);
    // The old value goes last: its release may run Python code.
    kit::Ref old = kit::Ref::steal(std::exchange(item->val, Py_NewRef(value)));
    if (first && !ToFirst(self, item, false, hash)) return nullptr;
    return Done();
  }
  if (PyErr_Occurred()) return nullptr;
  kit::Ref item = kit::Ref::steal(reinterpret_cast<PyObject*>(NewItem(key, value)));
  if (!item) return nullptr;
  if (self->fMaxLength > 0) {
    kit::Ref r = kit::Ref::steal(Trim(self, self->fMaxLength - 1));
    if (!r) return nullptr;
  }
  auto* raw = reinterpret_cast<ItemObject*>(item.get());
  if (!(first ? ToFirst(self, raw, true, hash) : ToLast(self, raw, true, hash))) return nullptr;
  return Done();
}

// Removes `key` when present: 1 removed (its value in *val when asked), 0
// absent, -1 error.
int Discard(MapObject* self, PyObject* key, PyObject** val = nullptr) {
  // Values of the dict are items, never None: None marks an absent key.
  kit::Ref found = kit::Ref::steal(_PyDict_Pop(self->fDict, key, Py_None));
  if (!found) return -1;
  if (found.get() == Py_None) return 0;
  auto* item = reinterpret_cast<ItemObject*>(found.get());
  if (!Unlinked(self, item)) return -1;
  if (val) *val = Py_NewRef(item->val);
  return 1;
}

PyObject* pop(MapObject* self, PyObject* key, PyObject* dflt) {
  PyObject* val = nullptr;
  int r = Discard(self, key, &val);
  if (r < 0) return nullptr;
  return r ? val : Py_NewRef(dflt);
}

PyObject* PopLastItem(MapObject* self) {
  if (!Validated(self)) return nullptr;
  if (!self->fLast) return Done();
  kit::Ref last = kit::Ref::borrow(reinterpret_cast<PyObject*>(self->fLast));
  auto* item = reinterpret_cast<ItemObject*>(last.get());
  if (!Remove(self, item)) return nullptr;
  if (!Validated(self)) return nullptr;
  return PyTuple_Pack(2, item->key, item->val);
}

Py_ssize_t length(MapObject* self) { return PyDict_GET_SIZE(self->fDict); }

void Clear(MapObject* self) {
  PyDict_Clear(self->fDict);
  SetLink(self->fFirst, nullptr);
  SetLink(self->fLast, nullptr);
}

int DeleteKey(MapObject* self, PyObject* key) {
  if (!Validated(self)) return -1;
  if (Discard(self, key) < 0) return -1;
  return Validated(self) ? 0 : -1;
}

}  // namespace

const MapVTable kMapVTable = {
    .get = get,
    .Set = Set,
    .pop = pop,
    .Trim = Trim,
    .Unlink = Unlink,
    .MoveToFirst = MoveToFirst,
    .MoveToLast = MoveToLast,
    .PopLastItem = PopLastItem,
    .length = length,
    .DbgValidate = DbgValidate,
};

MapObject* NewMap(Py_ssize_t max_length) {
  auto* self = PyObject_GC_New(MapObject, gMapType);
  if (!self) return nullptr;
  self->vtab = &kMapVTable;
  self->fFirst = self->fLast = nullptr;
  self->fMaxLength = max_length;
  self->fDict = PyDict_New();
  if (!self->fDict) {
    Py_DECREF(self);
    return nullptr;
  }
  PyObject_GC_Track(self);
  return self;
}

namespace {

// --- CRecencyMap: the class ----------------------------------------------------------------

MapObject* AsMap(PyObject* o) { return reinterpret_cast<MapObject*>(o); }

PyObject* Map_new(PyTypeObject*, PyObject* args, PyObject* kwds) {
  static const kit::Params<1> p{"CRecencyMap", {"max_length"}, 0};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, kwds, a)) return nullptr;
  Py_ssize_t max_length = -1;
  if (a[0] && a[0] != Py_None && !kit::ToSsize(a[0], max_length)) return nullptr;
  return reinterpret_cast<PyObject*>(NewMap(max_length));
}

int Map_traverse(PyObject* o, visitproc visit, void* arg) {
  MapObject* self = AsMap(o);
  Py_VISIT(Py_TYPE(o));
  Py_VISIT(self->fDict);
  Py_VISIT(self->fFirst);
  Py_VISIT(self->fLast);
  return 0;
}

// Breaking cycles empties the map; it stays usable.
int Map_clear(PyObject* o) {
  MapObject* self = AsMap(o);
  if (self->fDict) PyDict_Clear(self->fDict);
  SetLink(self->fFirst, nullptr);
  SetLink(self->fLast, nullptr);
  return 0;
}

void Map_dealloc(PyObject* o) {
  MapObject* self = AsMap(o);
  PyTypeObject* type = Py_TYPE(o);
  PyObject_GC_UnTrack(o);
  Py_CLEAR(self->fDict);
  Py_CLEAR(self->fFirst);
  Py_CLEAR(self->fLast);
  PyObject_GC_Del(o);
  Py_DECREF(type);
}

PyObject* Map_get(PyObject* o, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"get", {"key", "default", "move_to_first"}, 1};
  std::array<PyObject*, 3> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  GetArgs opt{2, {a[1] ? a[1] : Py_None, true}};
  if (a[2] && !kit::ToBool(a[2], std::get<1>(opt.values))) return nullptr;
  return get(AsMap(o), a[0], &opt);
}

PyObject* Map_Set(PyObject* o, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"Set", {"key", "value", "first"}, 2};
  std::array<PyObject*, 3> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  SetArgs opt{1, {true}};
  if (a[2] && !kit::ToBool(a[2], std::get<0>(opt.values))) return nullptr;
  return Set(AsMap(o), a[0], a[1], &opt);
}

PyObject* Map_pop(PyObject* o, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"pop", {"key", "default"}, 2};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  return pop(AsMap(o), a[0], a[1]);
}

PyObject* Map_Trim(PyObject* o, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"Trim", {"count"}, 1};
  std::array<PyObject*, 1> a;
  Py_ssize_t count;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToSsize(a[0], count)) return nullptr;
  return Trim(AsMap(o), count);
}

PyObject* Map_PopLastItem(PyObject* o, Args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("PopLastItem", nargs, kwnames)) return nullptr;
  return PopLastItem(AsMap(o));
}

PyObject* Map_length(PyObject* o, Args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("length", nargs, kwnames)) return nullptr;
  return PyLong_FromSsize_t(length(AsMap(o)));
}

PyObject* Map_Clear(PyObject* o, Args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Clear", nargs, kwnames)) return nullptr;
  Clear(AsMap(o));
  return Done();
}

// clear() goes through the ordinary lookup of Clear.
PyObject* Map_clear_method(PyObject* o, Args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("clear", nargs, kwnames)) return nullptr;
  return PyObject_CallMethod(o, "Clear", nullptr);
}

PyObject* Map_DifferenceUpdate(PyObject* o, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"_DifferenceUpdate", {"key_seq"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  MapObject* self = AsMap(o);
  PyObject* seq = a[0];
  if (PyList_Check(seq) || PyTuple_Check(seq)) {
    // Keys' __eq__ may change a list: its size is read on every step.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
      kit::Ref key = kit::Ref::borrow(PySequence_Fast_GET_ITEM(seq, i));
      if (DeleteKey(self, key.get()) < 0) return nullptr;
    }
    return Done();
  }
  kit::Ref it = kit::Ref::steal(PyObject_GetIter(seq));
  if (!it) return nullptr;
  while (kit::Ref key = kit::Ref::steal(PyIter_Next(it.get()))) {
    if (DeleteKey(self, key.get()) < 0) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : Done();
}

PyObject* MakeIter(PyObject* o, bool reverse, int kind) { return reinterpret_cast<PyObject*>(NewIter(o, reverse, kind)); }

PyObject* Map_iter(PyObject* o) { return MakeIter(o, false, kKeyIterKind); }

PyObject* Map_iterkeys(PyObject* o, Args, Py_ssize_t nargs, PyObject* kwnames) {
  return kit::NoArgs("iterkeys", nargs, kwnames) ? MakeIter(o, false, kKeyIterKind) : nullptr;
}
PyObject* Map_iteritems(PyObject* o, Args, Py_ssize_t nargs, PyObject* kwnames) {
  return kit::NoArgs("iteritems", nargs, kwnames) ? MakeIter(o, false, kItemIterKind) : nullptr;
}
PyObject* Map_reversed(PyObject* o, PyObject*) { return MakeIter(o, true, kKeyIterKind); }

template <int Kind>
PyObject* ListOf(PyObject* o, const char* name, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs(name, nargs, kwnames)) return nullptr;
  MapObject* self = AsMap(o);
  kit::Ref list = kit::Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (ItemObject* item = self->fFirst; item; item = item->next) {
    kit::Ref entry = Kind == kKeyIterKind ? kit::Ref::borrow(item->key)
                                          : kit::Ref::steal(PyTuple_Pack(2, item->key, item->val));
    if (!entry || PyList_Append(list.get(), entry.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* Map_keys(PyObject* o, Args, Py_ssize_t nargs, PyObject* kwnames) {
  return ListOf<kKeyIterKind>(o, "keys", nargs, kwnames);
}
PyObject* Map_items(PyObject* o, Args, Py_ssize_t nargs, PyObject* kwnames) {
  return ListOf<kItemIterKind>(o, "items", nargs, kwnames);
}

Py_ssize_t Map_len(PyObject* o) { return length(AsMap(o)); }

int Map_contains(PyObject* o, PyObject* key) { return PyDict_Contains(AsMap(o)->fDict, key); }

int Map_ass_subscript(PyObject* o, PyObject* key, PyObject* value) {
  if (!value) return DeleteKey(AsMap(o), key);
  kit::Ref r = kit::Ref::steal(Set(AsMap(o), key, value, nullptr));
  return r ? 0 : -1;
}

// A map pickles as its maximum length and its pairs from front to back.
PyObject* Map_reduce(PyObject* o, PyObject*) {
  kit::Ref pairs = kit::Ref::steal(ListOf<kItemIterKind>(o, "__reduce__", 0, nullptr));
  if (!pairs) return nullptr;
  return Py_BuildValue("(O()(nO))", Py_TYPE(o), AsMap(o)->fMaxLength, pairs.get());
}

PyObject* Map_setstate(PyObject* o, PyObject* state) {
  Py_ssize_t max_length;
  PyObject* pairs;
  if (!IsTuple(state) || !PyArg_ParseTuple(state, "nO!:__setstate__", &max_length, &PyList_Type, &pairs))
    return nullptr;
  MapObject* self = AsMap(o);
  // A key's __hash__ or __eq__, or a released value, may change the list:
  // everything taken from it is held while it is inserted.
  const kit::Ref hold_pairs = kit::Ref::borrow(pairs);
  Clear(self);
  self->fMaxLength = max_length;
  const SetArgs at_back{1, {false}};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs); ++i) {
    const kit::Ref pair = kit::Ref::borrow(PyList_GET_ITEM(pairs, i));
    PyObject *key, *val;
    if (!IsTuple(pair.get()) || !PyArg_ParseTuple(pair.get(), "OO:__setstate__", &key, &val)) return nullptr;
    const kit::Ref hold_key = kit::Ref::borrow(key), hold_val = kit::Ref::borrow(val);
    kit::Ref r = kit::Ref::steal(Set(self, key, val, &at_back));
    if (!r) return nullptr;
  }
  return Done();
}

PyObject* Map_get_item(PyObject* o, void* offset) {
  return Item_get_link(o, offset);
}

PyGetSetDef kMapGetSet[] = {
    {"_fFirst", Map_get_item, nullptr, nullptr, Offset(offsetof(MapObject, fFirst))},
    {"_fLast", Map_get_item, nullptr, nullptr, Offset(offsetof(MapObject, fLast))},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef kMapMembers[] = {
    {"_fMaxLength", Py_T_PYSSIZET, offsetof(MapObject, fMaxLength), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef kMapMethods[] = {
    {"get", kit::CFunc(Map_get), kFast, nullptr},
    {"Set", kit::CFunc(Map_Set), kFast, nullptr},
    {"pop", kit::CFunc(Map_pop), kFast, nullptr},
    {"Trim", kit::CFunc(Map_Trim), kFast, nullptr},
    {"PopLastItem", kit::CFunc(Map_PopLastItem), kFast, nullptr},
    {"length", kit::CFunc(Map_length), kFast, nullptr},
    {"Clear", kit::CFunc(Map_Clear), kFast, nullptr},
    {"clear", kit::CFunc(Map_clear_method), kFast, nullptr},
    {"_DifferenceUpdate", kit::CFunc(Map_DifferenceUpdate), kFast, nullptr},
    {"iterkeys", kit::CFunc(Map_iterkeys), kFast, nullptr},
    {"iteritems", kit::CFunc(Map_iteritems), kFast, nullptr},
    {"keys", kit::CFunc(Map_keys), kFast, nullptr},
    {"items", kit::CFunc(Map_items), kFast, nullptr},
    {"__reversed__", Map_reversed, METH_NOARGS, nullptr},
    {"__reduce__", Map_reduce, METH_NOARGS, nullptr},
    {"__setstate__", Map_setstate, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kMapSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Map_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Map_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Map_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Map_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(Map_iter)},
    {Py_tp_methods, kMapMethods},
    {Py_tp_members, kMapMembers},
    {Py_tp_getset, kMapGetSet},
    {Py_mp_length, reinterpret_cast<void*>(Map_len)},
    {Py_sq_length, reinterpret_cast<void*>(Map_len)},
    {Py_sq_contains, reinterpret_cast<void*>(Map_contains)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(Map_ass_subscript)},
    {0, nullptr},
};

PyType_Spec kMapSpec = {"duderuro.recencymap.CRecencyMap", sizeof(MapObject), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kMapSlots};

// --- _CRecencyMapIter -------------------------------------------------------------------------

// The next item's key, value or pair; null without an error at the end.
PyObject* Step(IterObject* self) {
  ItemObject* item = self->fNext;
  if (!item) return nullptr;
  kit::Ref hold = kit::Ref::borrow(reinterpret_cast<PyObject*>(item));
  SetLink(self->fNext, self->fReverse ? item->prev : item->next);
  switch (self->fKind) {
    case kKeyIterKind:
      return Py_NewRef(item->key);
    case kValueIterKind:
      return Py_NewRef(item->val);
    default:
      if (!kit::Check(self->fKind == kItemIterKind)) return nullptr;
      return PyTuple_Pack(2, item->key, item->val);
  }
}

PyObject* nextimpl(IterObject* self) {
  PyObject* r = Step(self);
  if (!r && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
  return r;
}

IterObject* AsIter(PyObject* o) { return reinterpret_cast<IterObject*>(o); }

// An item or None read from an attribute of the walked object.
bool ReadStart(PyObject* odict, bool reverse, ItemObject*& out) {
  if (Py_IS_TYPE(odict, gMapType)) {
    out = reverse ? AsMap(odict)->fLast : AsMap(odict)->fFirst;
    Py_XINCREF(out);
    return true;
  }
  kit::Ref v = kit::Ref::steal(PyObject_GetAttrString(odict, reverse ? "_fLast" : "_fFirst"));
  if (!v || !kit::ConvertType(v.get(), gItemType)) return false;
  out = v.get() == Py_None ? nullptr : reinterpret_cast<ItemObject*>(v.release());
  return true;
}

PyObject* Iter_new(PyTypeObject*, PyObject* args, PyObject* kwds) {
  static const kit::Params<3> p{"_CRecencyMapIter", {"odict", "reverse", "kind"}, 3};
  std::array<PyObject*, 3> a;
  bool reverse;
  long kind;
  if (!kit::ParseArgs(p, args, kwds, a) || !kit::ToBool(a[1], reverse)) return nullptr;
  kind = PyLong_AsLong(a[2]);
  if (kind == -1 && PyErr_Occurred()) return nullptr;
  return reinterpret_cast<PyObject*>(NewIter(a[0], reverse, static_cast<int>(kind)));
}

int Iter_traverse(PyObject* o, visitproc visit, void* arg) {
  IterObject* self = AsIter(o);
  Py_VISIT(Py_TYPE(o));
  Py_VISIT(self->fODict);
  Py_VISIT(self->fNext);
  return 0;
}

int Iter_clear(PyObject* o) {
  IterObject* self = AsIter(o);
  kit::Assign(self->fODict, Py_NewRef(Py_None));
  SetLink(self->fNext, nullptr);
  return 0;
}

void Iter_dealloc(PyObject* o) {
  IterObject* self = AsIter(o);
  PyObject_GC_UnTrack(o);
  Py_CLEAR(self->fODict);
  Py_CLEAR(self->fNext);
  gFreeIters.Release(self);
}

PyObject* Iter_iternext(PyObject* o) { return Step(AsIter(o)); }

PyObject* Iter_next_method(PyObject* o, Args, Py_ssize_t nargs, PyObject* kwnames) {
  return kit::NoArgs("next", nargs, kwnames) ? nextimpl(AsIter(o)) : nullptr;
}

PyObject* Iter_length_hint(PyObject* o, PyObject*) {
  Py_ssize_t n = PyObject_Length(AsIter(o)->fODict);
  return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

PyObject* Iter_reduce(PyObject* o, PyObject*) {
  IterObject* self = AsIter(o);
  return Py_BuildValue("(O(OOi)(O))", Py_TYPE(o), self->fODict, self->fReverse ? Py_True : Py_False, self->fKind,
                       OrNone(self->fNext));
}

PyObject* Iter_setstate(PyObject* o, PyObject* state) {
  PyObject* next;
  if (!IsTuple(state) || !PyArg_ParseTuple(state, "O:__setstate__", &next)) return nullptr;
  if (next != Py_None && !kit::ConvertType(next, gItemType)) return nullptr;
  SetLink(AsIter(o)->fNext, next == Py_None ? nullptr : reinterpret_cast<ItemObject*>(next));
  return Done();
}

PyObject* Iter_get_odict(PyObject* o, void*) { return Py_NewRef(AsIter(o)->fODict); }
PyObject* Iter_get_next(PyObject* o, void*) { return Py_NewRef(OrNone(AsIter(o)->fNext)); }
PyObject* Iter_get_kind(PyObject* o, void*) { return PyLong_FromLong(AsIter(o)->fKind); }
PyObject* Iter_get_reverse(PyObject* o, void*) { return PyBool_FromLong(AsIter(o)->fReverse); }

PyGetSetDef kIterGetSet[] = {
    {"_fODict", Iter_get_odict, nullptr, nullptr, nullptr},
    {"_fNext", Iter_get_next, nullptr, nullptr, nullptr},
    {"_fKind", Iter_get_kind, nullptr, nullptr, nullptr},
    {"_fReverse", Iter_get_reverse, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kIterMethods[] = {
    {"next", kit::CFunc(Iter_next_method), kFast, nullptr},
    {"__length_hint__", Iter_length_hint, METH_NOARGS, nullptr},
    {"__reduce__", Iter_reduce, METH_NOARGS, nullptr},
    {"__setstate__", Iter_setstate, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kIterSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Iter_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Iter_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Iter_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Iter_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(Iter_iternext)},
    {Py_tp_getset, kIterGetSet},
    {Py_tp_methods, kIterMethods},
    {0, nullptr},
};

PyType_Spec kIterSpec = {"duderuro.recencymap._CRecencyMapIter", sizeof(IterObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, kIterSlots};

}  // namespace

const IterVTable kIterVTable = {.nextimpl = nextimpl};

IterObject* NewIter(PyObject* odict, bool reverse, int kind) {
  ItemObject* start;
  if (!ReadStart(odict, reverse, start)) return nullptr;
  IterObject* self = gFreeIters.Take(gIterType);
  if (!self) {
    Py_XDECREF(start);
    return nullptr;
  }
  self->vtab = &kIterVTable;
  self->fODict = Py_NewRef(odict);
  self->fNext = start;
  self->fKind = kind;
  self->fReverse = reverse;
  PyObject_GC_Track(self);
  return self;
}

int FreeItemCount() { return gFreeItems.count; }
int FreeIterCount() { return gFreeIters.count; }

bool MakeClasses(PyObject* module) {
  gItemType = kit::MakeClass(module, kItemSpec);
  if (!gItemType) return false;
  gMapType = kit::MakeClass(module, kMapSpec, nullptr, &kMapVTable);
  if (!gMapType) return false;
  gIterType = kit::MakeClass(module, kIterSpec, nullptr, &kIterVTable);
  if (!gIterType) return false;
  const std::pair<const char*, int> kinds[] = {
      {"kKeyIterKind", kKeyIterKind}, {"kValueIterKind", kValueIterKind}, {"kItemIterKind", kItemIterKind}};
  for (auto [name, value] : kinds) {
    kit::Ref v = kit::Ref::steal(PyLong_FromLong(value));
    if (!v || PyObject_SetAttrString(reinterpret_cast<PyObject*>(gIterType), name, v.get()) < 0) return false;
  }
  return true;
}

}  // namespace recencymap
