// What the files of duderuro.reasonquirks share: the bound namefacts
// module, the readers of trailers and scopes the special cases use, and
// the special cases themselves, one file each.
#pragma once

#include <Python.h>

#include <string_view>

#include "duderuro/namefacts/namefacts.h"
#include "environment/reasonquirks/reasonquirks.h"
#include "kit/kit.hpp"

namespace reasonquirks {

using Self = SpecialCasedTypesSupportObject;
using kit::Ref;

extern namefacts::Imports gNamefacts;

// The text of a trailer, or empty for one that is no str or has no UTF-8
// form.
std::string_view TrailerText(PyObject* trailer);

// The attribute name of a trailer ".name", or empty for a dunder name and
// for any other text.
std::string_view PlainAttribute(PyObject* trailer);

// The name `what` in the single's own scope (its instance scope for an
// instance, the module scope for a module); empty with an error.
Ref TermInScopeOf(namefacts::SingleResolvedInfoObject* s, PyObject* what);

// That name resolved by the engine.
PyObject* ResolveInScopeOf(Self* self, namefacts::SingleResolvedInfoObject* s, PyObject* what, PyObject* ctx);

// t[N] of the tuples of known length in the set (tuples.cpp).
PyObject* TupleGetItem(Self* self, PyObject* running_set, PyObject* trailer, PyObject* ctx);

// A member of an enum class and an enum instance's value (enums.cpp): a
// set, None when the single or the name is no such, null with an error.
PyObject* EnumMember(Self* self, namefacts::SingleResolvedInfoObject* s, std::string_view name, PyObject* ctx);
PyObject* EnumValue(Self* self, namefacts::SingleResolvedInfoObject* s, std::string_view name, PyObject* ctx);

// What __getattr__ gives for a name the single lacks (getattr.cpp).
PyObject* GetAttrFallback(Self* self, namefacts::SingleResolvedInfoObject* s, std::string_view name, PyObject* trailer,
                          PyObject* ctx);

}  // namespace reasonquirks
