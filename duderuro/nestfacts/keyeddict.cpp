// _CKeyedUsageDictByLocScope: values by CNestFactsKey, grouped by the
// (location, scope) a key describes, groups in order of use, and the index of
// the scope names each location holds with a count of the keys stored under
// each. Counts move only when a key gains or loses its value, so the index
// lists exactly the groups that hold values and `loc-removed` fires when a
// location's last value leaves.
#include "duderuro/nestfacts/keyeddict.h"
#include "duderuro/nestfacts/internal.h"

#include <unordered_set>
#include <vector>

namespace nestfacts {
namespace {

using kit::Ref;
using Self = KeyedUsageDictObject;
using Map = recencymap::Imports;

const KeyedUsageDictVTable* VT(Self* self) { return VTableOf(self); }
recencymap::MapObject* AsMap(PyObject* o) { return reinterpret_cast<recencymap::MapObject*>(o); }

bool CheckMap(PyObject* map) { return kit::ExpectType(map, gRecencymap.map.type, false, kit::Match::Subclass); }

bool CheckState(Self* self) {
  return CheckMap(self->_fRecencyMap) && kit::ExpectType(self->_fScopesForLoc, &PyDict_Type, false);
}

// The (for_loc, for_scope) a key describes, as new references.
bool LocAndScope(PyObject* key, Ref& loc, Ref& scope) {
  if (IsKey(key)) {
    loc = Ref::borrow(AsKey(key)->for_loc);
    scope = Ref::borrow(AsKey(key)->for_scope);
    return true;
  }
  loc = Ref::steal(PyObject_GetAttrString(key, "for_loc"));
  scope = loc ? Ref::steal(PyObject_GetAttrString(key, "for_scope")) : Ref();
  return static_cast<bool>(scope);
}

PyObject* GroupOf(PyObject* loc, PyObject* scope) { return PyTuple_Pack(2, loc, scope); }

// The group pair of a key; null with the error set.
Ref PairOf(PyObject* key) {
  Ref loc, scope;
  if (!LocAndScope(key, loc, scope)) return Ref();
  return Ref::steal(GroupOf(loc.get(), scope.get()));
}

// The pair again for the group update: a key's fields never change, so its
// pair serves twice; any other object is asked for its attributes again.
Ref PairAgain(PyObject* key, const Ref& pair) { return IsKey(key) ? pair : PairOf(key); }

// 1 when the key holds a value in its group (`pair`), 0 when not, -1 on error.
int HoldsValue(PyObject* map, PyObject* key, PyObject* pair) {
  Ref group = Ref::steal(Map::Get(AsMap(map), pair, Py_None, false));
  if (!group) return -1;
  if (!PyDict_Check(group.get())) return 0;
  PyObject* v = PyDict_GetItemWithError(group.get(), key);
  if (!v) return PyErr_Occurred() ? -1 : 0;
  return v != Py_None;
}

template <kit::FixedString Signal>
PyObject* EmitLoc(Self* self, PyObject* loc) {
  if (!gDestroyable.EmitSignal(reinterpret_cast<PyObject*>(self), kit::Interned<Signal>(),
                               reinterpret_cast<PyObject*>(self), loc))
    return nullptr;
  return kit::NewNone();
}

// --- Operations ----------------------------------------------------------------------

PyObject* Clear(Self* self) {
  if (!CheckState(self)) return nullptr;
  Ref cleared = Ref::steal(PyObject_CallMethod(self->_fRecencyMap, "clear", nullptr));
  if (!cleared) return nullptr;
  PyDict_Clear(self->_fScopesForLoc);
  return kit::NewNone();
}

// The index count of (loc, scope) one up; `emitted` tells whether the
// location was new, so "loc-added" went out (and its handlers ran).
PyObject* CountInIndex(Self* self, PyObject* loc_obj, PyObject* scope_obj, bool& emitted) {
  emitted = false;
  Ref loc = Ref::borrow(loc_obj);
  Ref scope = Ref::borrow(scope_obj);
  Ref index = Ref::borrow(self->_fScopesForLoc);
  Ref scopes = Ref::borrow(PyDict_GetItemWithError(index.get(), loc.get()));
  const bool new_loc = !scopes;
  if (new_loc) {
    if (PyErr_Occurred()) return nullptr;
    scopes = Ref::steal(PyDict_New());
    if (!scopes || PyDict_SetItem(index.get(), loc.get(), scopes.get()) < 0) return nullptr;
  }
  PyObject* count = PyDict_GetItemWithError(scopes.get(), scope.get());
  if (!count && PyErr_Occurred()) return nullptr;
  const Py_ssize_t n = count ? PyNumber_AsSsize_t(count, PyExc_OverflowError) : 0;
  if (n == -1 && PyErr_Occurred()) return nullptr;
  Ref next = Ref::steal(PyLong_FromSsize_t(n + 1));
  if (!next || PyDict_SetItem(scopes.get(), scope.get(), next.get()) < 0) return nullptr;
  emitted = new_loc;
  return new_loc ? EmitLoc<"loc-added">(self, loc.get()) : kit::NewNone();
}

PyObject* AddToScopesForLoc(Self* self, PyObject* key) {
  if (!CheckState(self)) return nullptr;
  Ref loc, scope;
  if (!LocAndScope(key, loc, scope)) return nullptr;
  bool emitted = false;
  return CountInIndex(self, loc.get(), scope.get(), emitted);
}

// The index count of (loc, scope) one down, the location dropped (and
// "loc-removed" sent) with its last scope.
PyObject* UncountInIndex(Self* self, PyObject* loc_obj, PyObject* scope_obj) {
  Ref loc = Ref::borrow(loc_obj);
  Ref scope = Ref::borrow(scope_obj);
  Ref index = Ref::borrow(self->_fScopesForLoc);
  Ref scopes = Ref::borrow(PyDict_GetItemWithError(index.get(), loc.get()));
  if (!scopes) return PyErr_Occurred() ? nullptr : kit::NewNone();
  PyObject* count = PyDict_GetItemWithError(scopes.get(), scope.get());
  if (count) {
    const Py_ssize_t n = PyNumber_AsSsize_t(count, PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n <= 1) {
      if (PyDict_DelItem(scopes.get(), scope.get()) < 0) return nullptr;
    } else {
      Ref lower = Ref::steal(PyLong_FromSsize_t(n - 1));
      if (!lower || PyDict_SetItem(scopes.get(), scope.get(), lower.get()) < 0) return nullptr;
    }
  } else if (PyErr_Occurred()) {
    return nullptr;
  }
  if (PyDict_GET_SIZE(scopes.get()) > 0) return kit::NewNone();
  if (!DictDiscard(index.get(), loc.get())) return nullptr;
  return EmitLoc<"loc-removed">(self, loc.get());
}

PyObject* DiscardFromScopesForLoc(Self* self, PyObject* key) {
  if (!CheckState(self)) return nullptr;
  Ref loc, scope;
  if (!LocAndScope(key, loc, scope)) return nullptr;
  return UncountInIndex(self, loc.get(), scope.get());
}

PyObject* DiscardValueForKey(Self* self, PyObject* key);

}  // namespace

// The group update of `key` whose group pair (for_loc, for_scope) is `pair`.
PyObject* SetInGroup(PyObject* map, PyObject* key, PyObject* pair, PyObject* value);
// SettleGroup of the group an item of the container's map holds. `quiet`:
// the map's dict was out of the collector's lists before the operation that
// settles (a new item put it back in); null: as it is now.
int SettleItem(KeyedUsageDictObject* d, recencymap::ItemObject* item, const bool* quiet = nullptr);
// Whether the map's dict of a container of the exact class is out of the collector's lists.
bool QuietMap(KeyedUsageDictObject* d);

namespace {

// SetValue in a container and map of the exact classes, for a key of the
// exact class whose location is of the base class and whose scope is an
// exact text: the pair hashes by identity and text and compares without side
// effects, so the group's item is looked up once for the test, the update
// and the settling. Only a new location's "loc-added" runs code in between;
// the item is looked up again after it. Null with an error set.
PyObject* SetValueOfExactKey(Self* self, recencymap::MapObject* map, PyObject* key, PyObject* value) {
  PyObject* loc = AsKey(key)->for_loc;
  PyObject* scope = AsKey(key)->for_scope;
  Ref pair = Ref::steal(GroupOf(loc, scope));
  if (!pair) return nullptr;
  const auto item_of = [&](Ref& item) {
    item = Ref::borrow(reinterpret_cast<PyObject*>(Map::ItemOf(map, pair.get())));
    return item || !PyErr_Occurred();
  };
  // The value the key holds in the group of `item` (None for none), borrowed.
  const auto held_in = [&](const Ref& item, PyObject*& held) {
    held = Py_None;
    if (!item) return true;
    PyObject* group = reinterpret_cast<recencymap::ItemObject*>(item.get())->val;
    if (!PyDict_Check(group)) return true;
    PyObject* v = PyDict_GetItemWithError(group, key);
    if (v) held = v;
    return v || !PyErr_Occurred();
  };
  Ref item;
  PyObject* held = nullptr;
  if (!item_of(item) || !held_in(item, held)) return nullptr;
  if (held == Py_None) {
    bool emitted = false;
    if (!Ref::steal(CountInIndex(self, loc, scope, emitted))) return nullptr;
    if (emitted && (!item_of(item) || !held_in(item, held))) return nullptr;
  }
  // Taken after the index ran its code, before a new item enters the map.
  const bool quiet = QuietMap(self);
  auto* entry = reinterpret_cast<recencymap::ItemObject*>(item.get());
  if (entry && !kit::ExpectType(entry->val, &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
  // The value replaced is the result: held here, its release runs no code
  // before the group is settled.
  Ref result = Ref::borrow(held);
  if (!entry) {
    // The group's (location, scope) stays as long as the group: out of the collector's way.
    if (UntrackAcyclic(pair.get()) < 0) return nullptr;
    Ref group = Ref::steal(PyDict_New());
    Ref stored = group ? Ref::steal(Map::Set(map, pair.get(), group.get(), false)) : Ref();
    if (!stored) return nullptr;
    // A new item goes last; anything else is found by its pair.
    if (map->fLast && map->fLast->key == pair.get() && map->fLast->val == group.get()) {
      item = Ref::borrow(reinterpret_cast<PyObject*>(map->fLast));
    } else if (!item_of(item)) {
      return nullptr;
    }
    if (PyDict_SetItem(group.get(), key, value) < 0) return nullptr;
  } else if (PyDict_SetItem(entry->val, key, value) < 0) {
    return nullptr;
  }
  if (item && SettleItem(self, reinterpret_cast<recencymap::ItemObject*>(item.get()), &quiet) < 0) return nullptr;
  return result.release();
}

// None is no value: with the assertion off, storing it discards the key's
// value, so the index never counts a key that holds nothing.
PyObject* SetValue(Self* self, PyObject* key, PyObject* value) {
  if (!kit::Check(value != Py_None) || !CheckState(self)) return nullptr;
  if (value == Py_None) return DiscardValueForKey(self, key);
  if (Py_IS_TYPE(self, gKeyedUsageDictType) && Py_IS_TYPE(self->_fRecencyMap, gRecencymap.map.type) &&
      Py_IS_TYPE(key, gKeyType) && IsBaseLocation(AsKey(key)->for_loc) && PyUnicode_CheckExact(AsKey(key)->for_scope))
    return SetValueOfExactKey(self, AsMap(self->_fRecencyMap), key, value);
  Ref map = Ref::borrow(self->_fRecencyMap);
  Ref pair = PairOf(key);
  const int held = pair ? HoldsValue(map.get(), key, pair.get()) : -1;
  if (held < 0) return nullptr;
  if (!held) {
    Ref added = Ref::steal(VT(self)->AddToScopesForLoc(self, key));
    if (!added) return nullptr;
  }
  Ref again = PairAgain(key, pair);
  Ref old = again ? Ref::steal(SetInGroup(map.get(), key, again.get(), value)) : Ref();
  if (!old || SettleGroup(self, again.get()) < 0) return nullptr;
  return old.release();
}

// DiscardValueForKey in a container and map of the exact classes, for a key
// of the exact class whose location is of the base class and whose scope is
// an exact text (as for SetValueOfExactKey): the group's item is looked up
// for the test and again for the update, each without making the pair
// again. Null with an error set.
PyObject* DiscardValueOfExactKey(Self* self, recencymap::MapObject* map, PyObject* key) {
  PyObject* loc = AsKey(key)->for_loc;
  PyObject* scope = AsKey(key)->for_scope;
  Ref pair = Ref::steal(GroupOf(loc, scope));
  if (!pair) return nullptr;
  recencymap::ItemObject* item = Map::ItemOf(map, pair.get());
  if (!item) return PyErr_Occurred() ? nullptr : kit::NewNone();
  Ref group = Ref::borrow(item->val);
  if (!PyDict_Check(group.get())) return kit::NewNone();
  PyObject* held = PyDict_GetItemWithError(group.get(), key);
  if (!held) return PyErr_Occurred() ? nullptr : kit::NewNone();
  if (held == Py_None) return kit::NewNone();
  if (!Ref::steal(UncountInIndex(self, loc, scope))) return nullptr;
  // The comparisons and "loc-removed" may have run code.
  item = Map::ItemOf(map, pair.get());
  if (!item) return PyErr_Occurred() ? nullptr : kit::NewNone();
  group = Ref::borrow(item->val);
  if (!kit::ExpectType(group.get(), &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
  PyObject* old = PyDict_GetItemWithError(group.get(), key);
  if (!old) return PyErr_Occurred() ? nullptr : kit::NewNone();
  Ref result = Ref::borrow(old);
  if (PyDict_DelItem(group.get(), key) < 0) return nullptr;
  if (PyDict_GET_SIZE(group.get()) == 0) {
    Ref dropped = Ref::steal(Map::Pop(map, pair.get(), Py_None));
    if (!dropped) return nullptr;
  }
  return result.release();
}

PyObject* DiscardValueForKey(Self* self, PyObject* key) {
  if (!CheckState(self)) return nullptr;
  if (Py_IS_TYPE(self, gKeyedUsageDictType) && Py_IS_TYPE(self->_fRecencyMap, gRecencymap.map.type) &&
      Py_IS_TYPE(key, gKeyType) && IsBaseLocation(AsKey(key)->for_loc) && PyUnicode_CheckExact(AsKey(key)->for_scope))
    return DiscardValueOfExactKey(self, AsMap(self->_fRecencyMap), key);
  Ref map = Ref::borrow(self->_fRecencyMap);
  Ref pair = PairOf(key);
  const int held = pair ? HoldsValue(map.get(), key, pair.get()) : -1;
  if (held < 0) return nullptr;
  if (!held) return kit::NewNone();
  Ref discarded = Ref::steal(VT(self)->DiscardFromScopesForLoc(self, key));
  if (!discarded) return nullptr;
  Ref again = PairAgain(key, pair);
  return again ? SetInGroup(map.get(), key, again.get(), Py_None) : nullptr;
}

PyObject* GetValueForKey(Self* self, PyObject* key, const FlagOption* move_to_first) {
  if (!CheckState(self)) return nullptr;
  Ref loc, scope;
  if (!LocAndScope(key, loc, scope)) return nullptr;
  Ref pair = Ref::steal(GroupOf(loc.get(), scope.get()));
  Ref group = pair ? Ref::steal(Map::Get(AsMap(self->_fRecencyMap), pair.get(), Py_None,
                                         kit::OptionalOr<0>(move_to_first, true)))
                   : Ref();
  if (!group || group.get() == Py_None) return group.release();
  if (!kit::ExpectType(group.get(), &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
  PyObject* v = PyDict_GetItemWithError(group.get(), key);
  if (!v) return PyErr_Occurred() ? nullptr : kit::NewNone();
  return Py_NewRef(v);
}

PyObject* GetValueDictForScope(Self* self, PyObject* loc, PyObject* scope) {
  if (!CheckState(self)) return nullptr;
  // Without groups none is found: a pair that hashes without running code
  // need not be made.
  if (IsBaseLocation(loc) && PyUnicode_CheckExact(scope) && HoldsNoGroup(reinterpret_cast<PyObject*>(self)))
    return kit::NewNone();
  Ref pair = Ref::steal(GroupOf(loc, scope));
  return pair ? Map::Get(AsMap(self->_fRecencyMap), pair.get(), Py_None, true) : nullptr;
}

// The number of keys of one group, read without moving it: the map's item
// looked up as `get` looks it up (the map's class has no subclasses).
Py_ssize_t GroupCount(Self* self, PyObject* loc, PyObject* scope) {
  Ref pair = Ref::steal(GroupOf(loc, scope));
  if (!pair) return -1;
  recencymap::ItemObject* item = Map::ItemOf(AsMap(self->_fRecencyMap), pair.get());
  if (!item) return PyErr_Occurred() ? -1 : 0;
  Ref group = Ref::borrow(item->val);
  if (PyDict_CheckExact(group.get())) return PyDict_GET_SIZE(group.get());
  return group.get() == Py_None ? 0 : PyObject_Length(group.get());
}

Py_ssize_t GetValueCount(Self* self, PyObject* loc, const ScopeOption* scope_opt) {
  if (!CheckState(self)) return -1;
  PyObject* scope = kit::OptionalOr<0>(scope_opt, Py_None);
  if (scope != Py_None) return GroupCount(self, loc, scope);
  PyObject* scopes = PyDict_GetItemWithError(self->_fScopesForLoc, loc);
  if (!scopes) return PyErr_Occurred() ? -1 : 0;
  Ref names = Ref::steal(PyDict_Keys(scopes));
  if (!names) return -1;
  Py_ssize_t total = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* name = PyList_GET_ITEM(names.get(), i);
    if (name == Py_None) continue;
    const Py_ssize_t n = GroupCount(self, loc, name);
    if (n < 0) return -1;
    total += n;
  }
  return total;
}

PyObject* PopValueDictForScope(Self* self, PyObject* loc, PyObject* scope) {
  if (!CheckState(self)) return nullptr;
  Ref index = Ref::borrow(self->_fScopesForLoc);
  Ref scopes = Ref::borrow(PyDict_GetItemWithError(index.get(), loc));
  if (scopes) {
    if (!DictDiscard(scopes.get(), scope)) return nullptr;
    if (PyDict_GET_SIZE(scopes.get()) == 0 && !DictDiscard(index.get(), loc)) return nullptr;
  } else if (PyErr_Occurred()) {
    return nullptr;
  }
  Ref pair = Ref::steal(GroupOf(loc, scope));
  return pair ? Map::Pop(AsMap(self->_fRecencyMap), pair.get(), Py_None) : nullptr;
}

PyObject* GetScopesForLoc(Self* self, PyObject* loc, const FlagOption*) {
  if (!CheckState(self)) return nullptr;
  PyObject* scopes = PyDict_GetItemWithError(self->_fScopesForLoc, loc);
  if (!scopes && PyErr_Occurred()) return nullptr;
  return PySet_New(scopes);
}

PyObject* GetScopeDictForLoc(Self* self, PyObject* loc) {
  if (!CheckState(self)) return nullptr;
  PyObject* scopes = PyDict_GetItemWithError(self->_fScopesForLoc, loc);
  if (!scopes) return PyErr_Occurred() ? nullptr : kit::NewNone();
  return Py_NewRef(scopes);
}

PyObject* RemoveValuesForLoc(Self* self, PyObject* loc) {
  if (!CheckState(self)) return nullptr;
  Ref index = Ref::borrow(self->_fScopesForLoc);
  Ref map = Ref::borrow(self->_fRecencyMap);
  PyObject* scopes = PyDict_GetItemWithError(index.get(), loc);
  if (!scopes && PyErr_Occurred()) return nullptr;
  Ref names = Ref::steal(scopes ? PyDict_Keys(scopes) : PyList_New(0));
  if (!names) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    Ref pair = Ref::steal(GroupOf(loc, PyList_GET_ITEM(names.get(), i)));
    Ref dropped = pair ? Ref::steal(Map::Pop(AsMap(map.get()), pair.get(), Py_None)) : Ref();
    if (!dropped) return nullptr;
  }
  const int listed = PyDict_Contains(index.get(), loc);
  if (listed < 0) return nullptr;
  if (!listed) return kit::NewNone();
  if (PyDict_DelItem(index.get(), loc) < 0) return nullptr;
  return EmitLoc<"loc-removed">(self, loc);
}

Py_ssize_t Length(Self* self) { return CheckState(self) ? Map::Length(AsMap(self->_fRecencyMap)) : -1; }

// The least recently used group out of the map and the index: 1 with its
// pair and dict in `pair` and `group`, 0 when there is none, -1 on error.
int PopLastGroup(Self* self, Ref& pair, Ref& group) {
  if (!CheckState(self) || !Map::PopLast(AsMap(self->_fRecencyMap), pair, group)) return -1;
  if (!pair) return 0;
  PyObject *loc, *scope;
  if (!kit::UnpackTuple(pair.get(), loc, scope)) return -1;
  Ref index = Ref::borrow(self->_fScopesForLoc);
  Ref scopes = Ref::borrow(PyDict_GetItemWithError(index.get(), loc));
  if (!scopes) return PyErr_Occurred() ? -1 : 1;
  if (!DictDiscard(scopes.get(), scope)) return -1;
  if (PyDict_GET_SIZE(scopes.get()) == 0) {
    if (!DictDiscard(index.get(), loc)) return -1;
    Ref emitted = Ref::steal(EmitLoc<"loc-removed">(self, loc));
    if (!emitted) return -1;
  }
  return 1;
}

PyObject* PopLastItem(Self* self) {
  Ref pair, group;
  const int popped = PopLastGroup(self, pair, group);
  if (popped <= 0) return popped < 0 ? nullptr : kit::NewNone();
  return PyTuple_Pack(2, pair.get(), group.get());
}

int Init(Self* self) {
  Ref signals = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(self), "kSignals"));
  Ref args = signals ? Ref::steal(PyTuple_Pack(1, signals.get())) : Ref();
  if (!args || gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), args.get(), nullptr) < 0)
    return -1;
  PyObject* map = reinterpret_cast<PyObject*>(gRecencymap.NewMap());
  if (!map) return -1;
  kit::Assign(self->_fRecencyMap, map);
  PyObject* index = PyDict_New();
  if (!index) return -1;
  kit::Assign(self->_fScopesForLoc, index);
  return 0;
}

PyObject* SetInLocScopeKeyedDictFunction(PyObject* loc_scope_dict, PyObject* key, PyObject* value) {
  if (!kit::ArgType(loc_scope_dict, gRecencymap.map.type, "loc_scope_dict", false, kit::Match::Subclass))
    return nullptr;
  return SetInLocScopeKeyedDict(loc_scope_dict, key, value);
}

PyMethodDef kFunctions[] = {
    kit::Def<"_SetInLocScopeKeyedDict", SetInLocScopeKeyedDictFunction, "loc_scope_dict", "key", "value">::Function(
        "Stores value (None: removes) under key in its (for_loc, for_scope) group; the previous value."),
    kit::kEnd,
};

}  // namespace

int PopLastGroup(PyObject* keyed_dict, Ref& pair, Ref& group) {
  if (Py_IS_TYPE(keyed_dict, gKeyedUsageDictType)) return PopLastGroup(usage::Of(keyed_dict), pair, group);
  pair = Ref();
  group = Ref();
  Ref item = Ref::steal(usage::PopLastItem(keyed_dict));
  if (!item) return -1;
  if (item.get() == Py_None) return 0;
  PyObject *p, *g;
  if (!kit::UnpackTuple(item.get(), p, g)) return -1;
  pair = Ref::borrow(p);
  group = Ref::borrow(g);
  return 1;
}

PyObject* GetValueDictForPair(PyObject* keyed_dict, PyObject* loc, PyObject* scope, PyObject* pair) {
  if (!Py_IS_TYPE(keyed_dict, gKeyedUsageDictType)) return usage::GetValueDictForScope(keyed_dict, loc, scope);
  Self* self = usage::Of(keyed_dict);
  return CheckState(self) ? Map::Get(AsMap(self->_fRecencyMap), pair, Py_None, true) : nullptr;
}

PyObject* SetInLocScopeKeyedDict(PyObject* map, PyObject* key, PyObject* value) {
  if (!CheckMap(map)) return nullptr;
  Ref pair = PairOf(key);
  return pair ? SetInGroup(map, key, pair.get(), value) : nullptr;
}

PyObject* SetInGroup(PyObject* map, PyObject* key, PyObject* pair_obj, PyObject* value) {
  Ref pair = Ref::borrow(pair_obj);
  Ref group = Ref::steal(Map::Get(AsMap(map), pair.get(), Py_None, false));
  if (!group) return nullptr;
  if (group.get() != Py_None && !kit::ExpectType(group.get(), &PyDict_Type, false, kit::Match::Subclass))
    return nullptr;
  if (value == Py_None) {
    if (group.get() == Py_None) return kit::NewNone();
    PyObject* old = PyDict_GetItemWithError(group.get(), key);
    if (!old) return PyErr_Occurred() ? nullptr : kit::NewNone();
    Ref result = Ref::borrow(old);
    if (PyDict_DelItem(group.get(), key) < 0) return nullptr;
    if (PyDict_GET_SIZE(group.get()) == 0) {
      Ref dropped = Ref::steal(Map::Pop(AsMap(map), pair.get(), Py_None));
      if (!dropped) return nullptr;
    }
    return result.release();
  }
  Ref result = Ref::borrow(Py_None);
  if (group.get() == Py_None) {
    // The group's (location, scope) stays as long as the group: out of the collector's way.
    if (UntrackAcyclic(pair.get()) < 0) return nullptr;
    group = Ref::steal(PyDict_New());
    Ref stored = group ? Ref::steal(Map::Set(AsMap(map), pair.get(), group.get(), false)) : Ref();
    if (!stored) return nullptr;
  } else {
    PyObject* old = PyDict_GetItemWithError(group.get(), key);
    if (!old && PyErr_Occurred()) return nullptr;
    if (old) result = Ref::borrow(old);
  }
  if (PyDict_SetItem(group.get(), key, value) < 0) return nullptr;
  return result.release();
}

namespace {

// An entry of a group that can lead back to nothing: no container, a location
// of the base class, or a record, key, tuple or frozenset of the exact class
// already out of the collector's lists.
bool Settled(PyObject* o) {
  if (!PyObject_IS_GC(o)) return true;
  if (PyObject_GC_IsTracked(o)) return HoldsNoCycle(o);
  return Py_IS_TYPE(o, gNestFactsType) || Py_IS_TYPE(o, gKeyType) || PyTuple_CheckExact(o) || PyFrozenSet_CheckExact(o);
}

// The containers of the exact class whose groups may be out of the
// collector's lists; each leaves the set when it is released.
std::unordered_set<KeyedUsageDictObject*>& Settling() {
  static std::unordered_set<KeyedUsageDictObject*> dicts;
  return dicts;
}

// The containers that came to hold a group whose entries may be in a
// cycle: an item out of the lists would hide the cycle's links from the
// collector, so none of theirs leaves again.
std::unordered_set<KeyedUsageDictObject*>& Unsettled() {
  static std::unordered_set<KeyedUsageDictObject*> dicts;
  return dicts;
}

// A group (an exact dict) and the item holding it back in the collector's
// lists, and the map's dict with them: it stays out of the lists only while
// every item it holds is.
void RetrackGroup(recencymap::MapObject* map, recencymap::ItemObject* item) {
  if (PyDict_CheckExact(item->val)) kit::Track(item->val);
  Map::RetrackItem(item);
  kit::Track(map->fDict);
}

// Every group of `map` and its item back in the collector's lists.
void RetrackAllGroups(recencymap::MapObject* map) {
  kit::Track(map->fDict);
  Py_ssize_t pos = 0;
  PyObject *pair, *item;
  while (PyDict_Next(map->fDict, &pos, &pair, &item))
    RetrackGroup(map, reinterpret_cast<recencymap::ItemObject*>(item));
}

// The map of a container of the exact class, or null.
recencymap::MapObject* SettlingMap(KeyedUsageDictObject* d) {
  return Py_IS_TYPE(d->_fRecencyMap, gRecencymap.map.type) ? AsMap(d->_fRecencyMap) : nullptr;
}

}  // namespace

int SettleGroup(KeyedUsageDictObject* d, PyObject* pair) {
  recencymap::MapObject* map = SettlingMap(d);
  if (!map || !Py_IS_TYPE(d, gKeyedUsageDictType)) return 0;
  recencymap::ItemObject* item = Map::ItemOf(map, pair);
  if (!item) return PyErr_Occurred() ? -1 : 0;
  return SettleItem(d, item);
}

bool QuietMap(KeyedUsageDictObject* d) {
  recencymap::MapObject* map = SettlingMap(d);
  return map && Py_IS_TYPE(d, gKeyedUsageDictType) && PyDict_CheckExact(map->fDict) &&
         !PyObject_GC_IsTracked(map->fDict);
}

int SettleItem(KeyedUsageDictObject* d, recencymap::ItemObject* item, const bool* quiet) {
  PyObject* group = item->val;
  if (!PyDict_CheckExact(group)) return 0;
  recencymap::MapObject* map = SettlingMap(d);
  if (!map || Unsettled().contains(d)) return 0;
  const bool was_quiet = quiet ? *quiet : QuietMap(d);
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  bool settled = Settled(item->key);
  while (settled && PyDict_Next(group, &pos, &k, &v)) settled = Settled(k) && Settled(v);
  if (!settled) {
    // Its neighbours' links must be seen for a cycle through it to go.
    Unsettled().insert(d);
    RetrackAllGroups(map);
    return 0;
  }
  Settling().insert(d);
  kit::Untrack(group);
  Map::UntrackItem(item);
  // Every other item was out of the lists with the dict: full collections
  // then walk no entry per group.
  if (was_quiet && PyDict_CheckExact(map->fDict)) kit::Untrack(map->fDict);
  return 1;
}

int MoveGroupInto(PyObject* keyed_dict, PyObject* pair, PyObject* group) {
  if (!Py_IS_TYPE(keyed_dict, gKeyedUsageDictType) || !PyDict_CheckExact(group) || Py_REFCNT(group) != 1 ||
      PyDict_GET_SIZE(group) == 0 || !PyTuple_CheckExact(pair) || PyTuple_GET_SIZE(pair) != 2)
    return 0;
  KeyedUsageDictObject* d = usage::Of(keyed_dict);
  recencymap::MapObject* map = SettlingMap(d);
  PyObject* loc = PyTuple_GET_ITEM(pair, 0);
  PyObject* scope = PyTuple_GET_ITEM(pair, 1);
  // The pair then hashes and compares without running code.
  if (!map || !PyDict_CheckExact(d->_fScopesForLoc) || !IsBaseLocation(loc) || !PyUnicode_CheckExact(scope)) return 0;
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(group, &pos, &k, &v)) {
    if (v == Py_None || !Py_IS_TYPE(k, gKeyType) || AsKey(k)->for_loc != loc) return 0;
    PyObject* key_scope = AsKey(k)->for_scope;
    if (key_scope != scope && (!PyUnicode_CheckExact(key_scope) || PyUnicode_Compare(key_scope, scope) != 0)) return 0;
  }
  PyObject* scopes = PyDict_GetItemWithError(d->_fScopesForLoc, loc);
  if (!scopes) return PyErr_Occurred() ? -1 : 0;
  if (!PyDict_CheckExact(scopes)) return 0;
  PyObject* count = PyDict_GetItemWithError(scopes, scope);
  if (!count && PyErr_Occurred()) return -1;
  if (count && !PyLong_CheckExact(count)) return 0;
  recencymap::ItemObject* item = Map::ItemOf(map, pair);
  if (item || PyErr_Occurred()) return item ? 0 : -1;
  const bool quiet = QuietMap(d);
  const Py_ssize_t n = count ? PyLong_AsSsize_t(count) : 0;
  if (n == -1 && PyErr_Occurred()) return -1;
  Ref next = Ref::steal(PyLong_FromSsize_t(n + PyDict_GET_SIZE(group)));
  if (!next || PyDict_SetItem(scopes, scope, next.get()) < 0 || UntrackAcyclic(pair) < 0) return -1;
  Ref stored = Ref::steal(Map::Set(map, pair, group, false));
  if (!stored) return -1;
  // A new item goes last.
  item = map->fLast && map->fLast->key == pair && map->fLast->val == group ? map->fLast : Map::ItemOf(map, pair);
  if (!item) return PyErr_Occurred() ? -1 : 1;
  return SettleItem(d, item, &quiet) < 0 ? -1 : 1;
}

bool HoldsNoGroup(PyObject* keyed_dict) {
  // A half-made container (or none) answers for itself.
  if (!keyed_dict || !Py_IS_TYPE(keyed_dict, gKeyedUsageDictType)) return false;
  KeyedUsageDictObject* d = usage::Of(keyed_dict);
  if (!d->_fRecencyMap || !d->_fScopesForLoc) return false;
  recencymap::MapObject* map = SettlingMap(d);
  return map && map->fDict && PyDict_CheckExact(map->fDict) && PyDict_GET_SIZE(map->fDict) == 0 &&
         PyDict_CheckExact(d->_fScopesForLoc) && PyDict_GET_SIZE(d->_fScopesForLoc) == 0;
}

int SettleGroupOfKey(PyObject* keyed_dict, PyObject* key) {
  if (!Py_IS_TYPE(keyed_dict, gKeyedUsageDictType) || !IsKey(key)) return 0;
  Ref pair = PairOf(key);
  return pair ? SettleGroup(usage::Of(keyed_dict), pair.get()) : -1;
}

void RetrackGroupsHolding(PyObject* record) {
  if (Settling().empty()) return;
  PyObject* key = AsNestFacts(record)->key;
  Ref pair = IsKey(key) ? PairOf(key) : Ref();
  if (!pair) PyErr_Clear();
  // Another container may be released while a key's comparison runs code.
  std::vector<KeyedUsageDictObject*> dicts(Settling().begin(), Settling().end());
  for (KeyedUsageDictObject* d : dicts) {
    if (!Settling().contains(d)) continue;
    recencymap::MapObject* map = SettlingMap(d);
    if (!map) continue;
    recencymap::ItemObject* item = pair ? Map::ItemOf(map, pair.get()) : nullptr;
    if (!item && PyErr_Occurred()) PyErr_Clear();
    if (!pair || PyErr_Occurred()) {
      RetrackAllGroups(map);
    } else if (item) {
      RetrackGroup(map, item);
    }
  }
}

void ForgetSettling(KeyedUsageDictObject* d) {
  Settling().erase(d);
  Unsettled().erase(d);
}

// --- The operations ------------------------------------------------------------------------

using Slots = KeyedUsageDictVTable;
using DictOps = kit::Operations<
    kit::ByClass<&gKeyedUsageDictType>,
    kit::Doc<kit::Op<"Clear", &Slots::Clear, Clear>, "Empties the groups and the index; emits nothing.">,
    kit::Doc<kit::Op<"SetValue", &Slots::SetValue, SetValue, "key", "value">,
             "Stores value under key; the previous value or None.">,
    kit::Doc<kit::Op<"DiscardValueForKey", &Slots::DiscardValueForKey, DiscardValueForKey, "key">,
             "Removes key's value; it, or None.">,
    kit::Op<"GetValueForKey", &Slots::GetValueForKey, GetValueForKey, "key", "move_to_first=True">,
    kit::Op<"GetValueDictForScope", &Slots::GetValueDictForScope, GetValueDictForScope, "loc", "scope">,
    kit::Op<"GetValueCount", &Slots::GetValueCount, GetValueCount, "loc", "scope=None">,
    kit::Op<"PopValueDictForScope", &Slots::PopValueDictForScope, PopValueDictForScope, "loc", "scope">,
    kit::Op<"GetScopesForLoc", &Slots::GetScopesForLoc, GetScopesForLoc, "loc", "include_trimmed=False">,
    kit::Op<"GetScopeDictForLoc", &Slots::GetScopeDictForLoc, GetScopeDictForLoc, "loc">,
    kit::Op<"RemoveValuesForLoc", &Slots::RemoveValuesForLoc, RemoveValuesForLoc, "loc">,
    kit::Op<"Length", &Slots::Length, Length>, kit::Op<"PopLastItem", &Slots::PopLastItem, PopLastItem>,
    kit::Op<"_AddToScopesForLoc", &Slots::AddToScopesForLoc, AddToScopesForLoc, "key">,
    kit::Op<"_DiscardFromScopesForLoc", &Slots::DiscardFromScopesForLoc, DiscardFromScopesForLoc, "key">>;

bool AddKeyedUsageDictBody(PyObject* m) {
  Ref signals = Ref::steal(Py_BuildValue("[ss]", "loc-added", "loc-removed"));
  if (!signals ||
      PyObject_SetAttrString(reinterpret_cast<PyObject*>(gKeyedUsageDictType), "kSignals", signals.get()) < 0)
    return false;
  return PyModule_AddFunctions(m, kFunctions) == 0;
}

PyObject* NewKeyedUsageDict() { return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gKeyedUsageDictType)); }

}  // namespace nestfacts

// --- The class ---------------------------------------------------------------------------

namespace nestfacts {
namespace {

using Self = KeyedUsageDictObject;
KeyedUsageDictVTable gVTable{};

constexpr unsigned kRead = kit::kReadOnly | kit::kVisited;
using DictFields = kit::Fields<Self,  //
                               kit::Field<"_fRecencyMap", &Self::_fRecencyMap, kRead>,
                               kit::Field<"_fScopesForLoc", &Self::_fScopesForLoc, kRead>>;
using Dict = kit::Class<Self, DictFields>;

void Dealloc(PyObject* o) {
  ForgetSettling(reinterpret_cast<Self*>(o));
  Dict::Dealloc(o);
}

const PyType_Slot kSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},
    {0, nullptr},
};

}  // namespace

bool MakeKeyedUsageDictClass(PyObject* m) {
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  DictOps::Fill(gVTable);
  if (!Dict::Make(m, {.name = "duderuro.nestfacts._CKeyedUsageDictByLocScope",
                      .flags = Py_TPFLAGS_BASETYPE,
                      .methods = DictOps::Methods(),
                      .init = kit::Def<"_CKeyedUsageDictByLocScope", Init>::Init(),
                      .vtable = &gVTable,
                      .slots = kSlots,
                      .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gKeyedUsageDictType = Dict::type;
  return true;
}

}  // namespace nestfacts
