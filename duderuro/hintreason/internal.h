// What the sources of duderuro.hintreason share: the bound neighbours, the
// classes made at set-up and the module's fixed values.
#pragma once

#include <Python.h>

#include <span>
#include <string_view>

#include "duderuro/deducer/deducer.h"
#include "duderuro/hintreason/hintreason.h"
#include "duderuro/namefacts/namefacts.h"
#include "duderuro/nestfacts/nestfacts.h"
#include "duderuro/reasonframe/reasonframe.h"
#include "duderuro/reasonloops/reasonloops.h"
#include "duderuro/sitememo/sitememo.h"
#include "duderuro/stmtspan/stmtspan.h"
#include "duderuro/textkit/textkit.h"
#include "kit/kit.hpp"
#include "quickpath/quickpath.h"
#include "trelbase/destroyable/destroyable.h"

namespace hintreason {

// Neighbours bound at import (module.cpp).
extern destroyable::Imports gDestroyable;
extern namefacts::Imports gNamefacts;
extern nestfacts::Imports gNestfacts;
extern sitememo::Imports gSiteMemo;
extern reasonframe::Imports gReasonframe;
extern reasonloops::Imports gReasonloops;
extern deducer::Imports gDeducer;
extern textkit::Imports gTextkit;
extern quickpath::Imports gQuickpath;
extern stmtspan::Imports gStmtspan;

// Bound classes the argument checks name (null until bound).
extern PyTypeObject* gScopeType;
extern PyTypeObject* gFullyScopedNameType;
extern PyTypeObject* gSingleResolvedType;
extern PyTypeObject* gInferContextType;

// The module itself once its body has run (null before).
extern PyObject* gModule;

// The value of `name` in the module's namespace (then the builtins) at the
// time of the call, borrowed; null with NameError "name '%U' is not
// defined" when it is in neither.
PyObject* ModuleGlobal(PyObject* name);

// A new set of the given texts.
PyObject* NewTextSet(std::span<const std::string_view> texts);

// The module's classes, kept for the process once made.
extern PyTypeObject* gTypeVarInfoType;
extern PyTypeObject* gTypingGenericSupportType;

// Module globals the operations read: None until the module body sets them.
extern PyObject* gClassOrDefInfoOnly;  // _kClassOrDefInfoOnly: CKindFilter of class and def terms
extern PyObject* gNeverPrefixNames;    // _kNeverPrefixNames: set of str

// Fixed values, each read by one operation.
inline constexpr const char kClassDetailsCacheName[] = "ClassDetailsCache";
inline constexpr Py_ssize_t kClassDetailsCacheSize = 20000;
inline constexpr std::string_view kSpecialFormNames[] = {
    "Optional", "Union",   "Literal", "Callable", "Tuple",   "Type",  "ClassVar",
    "Any",      "TypeVar", "Self",    "Protocol", "Generic", "Final", "Annotated",
};
inline constexpr std::string_view kNeverPrefixNames[] = {"None", "None|0|", "True", "False", "...", ""};

// Class set-up, one source per class.
bool MakeTypeVarInfo(PyObject* m);
bool MakeTypingGenericSupport(PyObject* m);  // once CDestroyable is bound

}  // namespace hintreason
