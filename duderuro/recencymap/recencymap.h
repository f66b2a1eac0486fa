// Public declarations of duderuro.recencymap (its ABI): the layouts and
// tables of virtual operations of CRecencyMap, _CRecencyMapItem and
// _CRecencyMapIter, and the binder with which other modules import the three
// classes (the module publishes no native table).
//
// Importers declare a recencymap::Imports, call its Import(b) in their bind
// phase, and call the operations through its typed calls (the instance's
// vtab). Layouts here are shared with other modules: never change them.
#pragma once

#include <Python.h>

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "kit/runtime.hpp"
#include "kit/signature.hpp"

namespace recencymap {

inline constexpr const char kModuleName[] = "duderuro.recencymap";

// One entry. `key` and `val` are never null (None at the least); a null link
// is None from Python.
struct ItemObject {
  static constexpr const char* kTypeName = "_CRecencyMapItem";
  PyObject_HEAD PyObject* key;
  PyObject* val;
  ItemObject* next;  // towards the back (less recently used)
  ItemObject* prev;  // towards the front
};

struct MapObject;

// Optional (default, move_to_first) of get, and (first) of Set.
using GetArgs = kit::Optional<PyObject*, bool>;
using SetArgs = kit::Optional<bool>;

// Object results are new references (None where nothing else is meant), null
// with the error set.
struct MapVTable {
  PyObject* (*get)(MapObject* self, PyObject* key, const GetArgs* opt);
  PyObject* (*Set)(MapObject* self, PyObject* key, PyObject* value, const SetArgs* opt);
  PyObject* (*pop)(MapObject* self, PyObject* key, PyObject* dflt);
  PyObject* (*Trim)(MapObject* self, Py_ssize_t count);
  PyObject* (*Unlink)(MapObject* self, ItemObject* item);
  PyObject* (*MoveToFirst)(MapObject* self, ItemObject* item, bool new_item);
  PyObject* (*MoveToLast)(MapObject* self, ItemObject* item, bool new_item);
  PyObject* (*PopLastItem)(MapObject* self);
  Py_ssize_t (*length)(MapObject* self);
  int (*DbgValidate)(MapObject* self);  // 1 when valid
};

struct MapObject {
  static constexpr const char* kTypeName = "CRecencyMap";
  PyObject_HEAD const MapVTable* vtab;
  PyObject* fDict;        // key -> ItemObject
  ItemObject* fFirst;     // most recently used, null when empty
  ItemObject* fLast;      // least recently used, null when empty
  Py_ssize_t fMaxLength;  // -1 without a limit; only above 0 limits
};

struct IterObject;

struct IterVTable {
  // The next key, value or pair; null with StopIteration at the end.
  PyObject* (*nextimpl)(IterObject* self);
};

inline constexpr int kKeyIterKind = 1;
inline constexpr int kValueIterKind = 2;
inline constexpr int kItemIterKind = 3;

struct IterObject {
  static constexpr const char* kTypeName = "_CRecencyMapIter";
  PyObject_HEAD const IterVTable* vtab;
  PyObject* fODict;   // the map walked (any object with _fFirst and _fLast)
  ItemObject* fNext;  // null at the end
  int fKind;
  bool fReverse;
};

// --- The binder ---------------------------------------------------------------------

// The three classes, instance sizes compared (the map and the iterator with
// their tables), kept for the process.
struct Imports {
  kit::ImportedClass<MapObject, MapVTable> map;
  PyTypeObject* item = nullptr;
  kit::ImportedClass<IterObject, IterVTable> iter;

  bool Import(const kit::Binder& b) {
    if (!b.Class(map, kModuleName, "CRecencyMap")) return false;
    item = b.Class(kModuleName, "_CRecencyMapItem", sizeof(ItemObject));
    return item && b.Class(iter, kModuleName, "_CRecencyMapIter");
  }

  // A new empty map (a max_length of 0 or below sets no limit); null with the
  // error set.
  MapObject* NewMap(Py_ssize_t max_length = -1) const {
    PyObject* m = PyObject_CallFunction(reinterpret_cast<PyObject*>(map.type), "n", max_length);
    return reinterpret_cast<MapObject*>(m);
  }

  // The map's operations through its table: new references, null with the
  // error set.
  static PyObject* Get(MapObject* m, PyObject* key, PyObject* dflt = Py_None, bool move_to_first = true) {
    const GetArgs opt{2, {dflt, move_to_first}};
    return m->vtab->get(m, key, &opt);
  }
  static PyObject* Set(MapObject* m, PyObject* key, PyObject* value, bool first = true) {
    const SetArgs opt{1, {first}};
    return m->vtab->Set(m, key, value, &opt);
  }
  static PyObject* Pop(MapObject* m, PyObject* key, PyObject* dflt) { return m->vtab->pop(m, key, dflt); }
  static PyObject* Trim(MapObject* m, Py_ssize_t count) { return m->vtab->Trim(m, count); }
  static PyObject* PopLastItem(MapObject* m) { return m->vtab->PopLastItem(m); }
  // PopLastItem without the pair: the back item's key and value leave the map
  // (through `pop`, which removes the same item the same way) and go to `key`
  // and `val`, both null when the map is empty; false with the error set (and
  // both null).
  static bool PopLast(MapObject* m, kit::Ref& key, kit::Ref& val) {
    key = kit::Ref();
    val = kit::Ref();
    ItemObject* last = m->fLast;
    if (!last) return true;
    const kit::Ref held = kit::Ref::borrow(reinterpret_cast<PyObject*>(last));
    key = kit::Ref::borrow(last->key);
    // The item itself as the default: it is never its own value, so getting it
    // back means the key is missing from the dict.
    val = kit::Ref::steal(m->vtab->pop(m, key.get(), held.get()));
    if (val && val.get() != held.get()) return true;
    if (val) {
      const kit::Ref args = kit::Ref::steal(PyTuple_Pack(1, key.get()));
      if (args) PyErr_SetObject(PyExc_KeyError, args.get());
    }
    key = kit::Ref();
    val = kit::Ref();
    return false;
  }
  static Py_ssize_t Length(MapObject* m) { return m->vtab->length(m); }

  // The iterator's next key, value or pair; null with StopIteration at the end.
  static PyObject* Next(IterObject* it) { return it->vtab->nextimpl(it); }

  // The item holding `key`, borrowed; null when absent (with an error set only
  // when the lookup failed).
  static ItemObject* ItemOf(MapObject* m, PyObject* key) {
    return reinterpret_cast<ItemObject*>(PyDict_GetItemWithError(m->fDict, key));
  }

  // An owner whose key and value can lead back to nothing may keep the item out
  // of the collector's lists while it is in the map: the map takes an item back
  // into the lists when it leaves the map (keeping its links), gets a new value
  // or is touched from Python, and every item when the map is cleared or
  // released.
  static void UntrackItem(ItemObject* item) { kit::Untrack(reinterpret_cast<PyObject*>(item)); }
  static void RetrackItem(ItemObject* item) { kit::Track(reinterpret_cast<PyObject*>(item)); }
};

}  // namespace recencymap
