// What the sources of duderuro.reasondefs share: the bound neighbours and the
// class maker.
#pragma once

#include <Python.h>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/sitememo/sitememo.h"
#include "environment/reasondefs/reasondefs.h"
#include "kit/kit.hpp"

namespace reasondefs {

inline namefacts::Imports gNamefacts;
inline nestfacts::Imports gNestfacts;
inline sitememo::Imports gSiteMemo;

// The bound classes the Python face checks its arguments against.
inline PyTypeObject* gFullyScopedNameType = nullptr;
inline PyTypeObject* gNestFactsType = nullptr;

// support.cpp
bool MakeIsDefinedSupportClass(PyObject* module);

}  // namespace reasondefs
