// What recencymap's own sources share: the classes, the free lists of items
// and iterators, and the link helpers.
#pragma once

#include <Python.h>

#include <array>
#include <cstring>

#include "duderuro/recencymap/recencymap.h"
#include "kit/kit.hpp"

namespace recencymap {

// Released items and iterators kept for reuse, per class.
inline constexpr int kFreeListSize = 200;

inline PyTypeObject* gMapType = nullptr;
inline PyTypeObject* gItemType = nullptr;
inline PyTypeObject* gIterType = nullptr;

// Makes the three classes in `module` (their names are those of the package
// module, so instances pickle by them): item.cpp, map.cpp, iter.cpp.
bool MakeItemClass(PyObject* module);
bool MakeMapClass(PyObject* module);
bool MakeIterClass(PyObject* module);
inline bool MakeClasses(PyObject* module) {
  return MakeItemClass(module) && MakeMapClass(module) && MakeIterClass(module);
}

// A new item holding `key` and `val`, without links.
ItemObject* NewItem(PyObject* key, PyObject* val);
// A new empty map; a max_length of 0 or below sets no limit.
MapObject* NewMap(Py_ssize_t max_length);
// A new iterator over `odict` (read through its _fFirst or _fLast).
IterObject* NewIter(PyObject* odict, bool reverse, int kind);

// How many released objects wait in each free list.
int FreeItemCount();
int FreeIterCount();

// --- Links ------------------------------------------------------------------------

inline PyObject* OrNone(ItemObject* item) { return item ? reinterpret_cast<PyObject*>(item) : Py_None; }

// Stores a new reference to `value` (may be null) in a link, releasing the old
// one last.
inline void SetLink(ItemObject*& slot, ItemObject* value) {
  Py_XINCREF(value);
  ItemObject* old = slot;
  slot = value;
  Py_XDECREF(old);
}

// A link read from Python: the item, or None.
template <class Owner, ItemObject* Owner::*Link>
PyObject* GetLink(PyObject* o, void*) {
  return Py_NewRef(OrNone(reinterpret_cast<Owner*>(o)->*Link));
}

// A link set from Python: None or an item ("Cannot convert %.200s to %.200s"
// otherwise).
inline bool SetLinkFrom(ItemObject*& slot, PyObject* value) {
  if (!value || value == Py_None) {
    SetLink(slot, nullptr);
    return true;
  }
  if (!kit::ConvertType(value, gItemType)) return false;
  SetLink(slot, reinterpret_cast<ItemObject*>(value));
  return true;
}

// --- Free lists ---------------------------------------------------------------------

// Released objects of one class, reused before new memory is taken: the
// class's allocation and release (tp_alloc, tp_free). Objects wait untracked,
// with their fields cleared.
template <class T>
struct FreeList {
  std::array<T*, kFreeListSize> objects{};
  int count = 0;

  // A new object of `type`, its fields zeroed and tracked by the collector;
  // null with MemoryError.
  static PyObject* Alloc(PyTypeObject* type, Py_ssize_t) {
    FreeList& list = Of();
    T* o;
    if (list.count > 0) {
      o = list.objects[--list.count];
      PyObject_Init(reinterpret_cast<PyObject*>(o), type);
    } else {
      o = PyObject_GC_New(T, type);
      if (!o) return nullptr;
    }
    std::memset(reinterpret_cast<char*>(o) + sizeof(PyObject), 0, sizeof(T) - sizeof(PyObject));
    PyObject_GC_Track(o);
    return reinterpret_cast<PyObject*>(o);
  }

  // Keeps or frees an untracked object whose fields are cleared.
  static void Free(void* p) {
    FreeList& list = Of();
    if (list.count < kFreeListSize) {
      list.objects[list.count++] = static_cast<T*>(p);
    } else {
      PyObject_GC_Del(p);
    }
  }

  static FreeList& Of() {
    static FreeList list;
    return list;
  }
};

}  // namespace recencymap
