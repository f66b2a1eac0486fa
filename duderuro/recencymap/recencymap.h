// Public declarations of duderuro.recencymap: the layouts and tables of
// virtual operations of CRecencyMap, _CRecencyMapItem and _CRecencyMapIter.
//
// Importers take the classes with kit::ImportedClass, e.g.
//   kit::ImportedClass<recencymap::MapObject, recencymap::MapVTable> gMap;
//   gMap.Import(recencymap::kModuleName, "CRecencyMap");
// and call the operations through the instance's vtab. _CRecencyMapItem has
// no table of operations: import it with kit::ImportClass(kModuleName,
// "_CRecencyMapItem", sizeof(recencymap::ItemObject)). Layouts here are shared
// with other modules: never change them.
#pragma once

#include <Python.h>

#include "kit/kit.hpp"

namespace recencymap {

inline constexpr const char kModuleName[] = "duderuro.recencymap";

// One entry. `key` and `val` are never null (None at the least); a null link
// is None from Python.
struct ItemObject {
  static constexpr const char* kTypeName = "_CRecencyMapItem";
  PyObject_HEAD
  PyObject* key;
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
  PyObject_HEAD
  const MapVTable* vtab;
  PyObject* fDict;       // key -> ItemObject
  ItemObject* fFirst;    // most recently used, null when empty
  ItemObject* fLast;     // least recently used, null when empty
  Py_ssize_t fMaxLength; // -1 without a limit; only above 0 limits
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
  PyObject_HEAD
  const IterVTable* vtab;
  PyObject* fODict;     // the map walked (any object with _fFirst and _fLast)
  ItemObject* fNext;    // null at the end
  int fKind;
  bool fReverse;
};

}  // namespace recencymap
