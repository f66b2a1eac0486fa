// The C++ core of recencymap: the three classes and their operations. The
// module (module.cpp) only makes the classes; tests drive the core directly.
#pragma once

#include <Python.h>

#include "duderuro/recencymap/recencymap.h"

namespace recencymap {

// Released items and iterators kept for reuse, per class.
inline constexpr int kFreeListSize = 200;

inline PyTypeObject* gMapType = nullptr;
inline PyTypeObject* gItemType = nullptr;
inline PyTypeObject* gIterType = nullptr;

extern const MapVTable kMapVTable;
extern const IterVTable kIterVTable;

// Makes the three classes in `module` (their names are those of the package
// module, so instances pickle by them).
bool MakeClasses(PyObject* module);

// A new empty map; a max_length of 0 or below sets no limit.
MapObject* NewMap(Py_ssize_t max_length);
// A new iterator over `odict` (read through its _fFirst or _fLast).
IterObject* NewIter(PyObject* odict, bool reverse, int kind);

// How many released objects wait in each free list.
int FreeItemCount();
int FreeIterCount();

}  // namespace recencymap
