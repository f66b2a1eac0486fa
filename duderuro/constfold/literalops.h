// CLiteralSupport's operations, one facet per source: the builtin class of a
// literal and the records it adds to resolved sets (literalclasses.cpp), the
// hints of tuple and dict displays (literalhints.cpp). Calls between the
// operations go through the object's table, so a Python subclass's
// redefinition is used.
#pragma once

#include <Python.h>

#include "duderuro/constfold/internal.h"

namespace constfold::literals {

using Self = LiteralSupportObject;
using VT = LiteralSupportVTable;

PyObject* TextForNodeWithoutNested(Self* self, PyObject* node, bool dotted_name_only);
PyObject* AddResolvedsForLiteral(Self* self, PyObject* resolved, PyObject* cls_name, PyObject* literal, PyObject* scope,
                                 PyObject* ctx);
PyObject* GetLiteralTupleSubscripts(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx);
PyObject* SpecializedTupleSingle(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx);
PyObject* HintForToks(Self* self, PyObject* tok_list, PyObject* tok_type_list, Py_ssize_t start_i, Py_ssize_t end_i,
                      PyObject* scope, PyObject* ctx);
PyObject* InferredHintForDict(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx);
PyObject* HintSetToSingleHint(Self* self, PyObject* hint_set);
PyObject* AddResolvedsForLiteralSingle(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx);
PyObject* GetInstanceSingleForTypedLiteralSingle(Self* self, PyObject* typed_literal, PyObject* ctx);
PyObject* ReplaceTypedLiteralSingles(Self* self, PyObject* resolved, PyObject* ctx);
PyObject* ClassNameForLiteral(Self* self, PyObject* literal, int initial_tok_type);

// Shared reads of the two facets.

// An operation of this object through its table.
template <auto Slot, class... A>
PyObject* Call(Self* self, A... args) {
  return (VTableOf(self)->*Slot)(self, args...);
}

// The builtins module's location from the memo (None while it has none);
// null with an exception set.
PyObject* BuiltinLoc(Self* self);

// The argument checks of the operations (None passes): false with the
// runtime's TypeError.
bool CheckScope(PyObject* scope);
bool CheckContext(PyObject* ctx);
bool CheckResolvedSet(PyObject* resolved);

}  // namespace constfold::literals
