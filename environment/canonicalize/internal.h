// What the sources of duderuro.canonicalize share: the bound neighbours and
// the class maker.
#pragma once

#include <Python.h>

#include "duderuro/namefacts/namefacts.h"
#include "duderuro/sitememo/sitememo.h"
#include "environment/canonicalize/canonicalize.h"
#include "kit/kit.hpp"

namespace canonicalizer {

using NamefactsRecords = namefacts::RecordsTable::Pick<&namefacts::Api::FullyScopedNameWithScope>;
using NamefactsResolved = namefacts::ResolvedTable::Pick<&namefacts::Api::CreateSingleResolvedForInstance,
                                                         &namefacts::Api::CreateSingleResolvedForClass>;

// Being inline, this is one object across the sources: SetUp::Bind in module.cpp fills it at
// import, and reducer.cpp then reads its types and functions.
inline namefacts::Imports gNamefacts;
inline sitememo::Imports gSiteMemo;

// reducer.cpp
bool MakeResolvedReducerClass(PyObject* module);
PyObject* ResolvedReducer(PyObject* engine, bool keep_hints, bool keep_any);
// The extern type carries no length, so PyModule_AddFunctions relies on the closing kit::kEnd
// entry to stop.
extern PyMethodDef kReducerFunctions[];

}  // namespace canonicalizer
