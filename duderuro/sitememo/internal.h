// What the sources of duderuro.sitememo share: the bound neighbours, module
// state and the entry points each file gives the others.
#pragma once

#include <Python.h>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/sitememo/sitememo.h"
#include "kit/kit.hpp"
#include "trelbase/destroyable/destroyable.h"

namespace sitememo {

// --- Bound neighbours --------------------------------------------------------------

inline destroyable::Imports gDestroyable;
inline namefacts::Imports gNamefacts;

// --- Module state ----------------------------------------------------------------------

inline PyObject* gModule = nullptr;           // this module (borrowed; it lives for the process)
inline PyTypeObject* gSiteMemoType = nullptr;
inline PyObject* gLocCache = nullptr;         // _gLocCache: the live memo, or None

inline SiteMemoObject* AsMemo(PyObject* o) { return reinterpret_cast<SiteMemoObject*>(o); }

// --- Entry points of the files ---------------------------------------------------------

// memo.cpp: makes CSiteMemo over the bound CDestroyable.
bool MakeSiteMemo(PyObject* m);

// loccache.cpp
PyObject* GetLocCache();
extern PyMethodDef kLocCacheFunctions[];

}  // namespace sitememo
