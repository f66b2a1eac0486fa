// CValueFinderImpl's operations, one facet per source: the entry points and
// the constructor (valuefinderimpl.cpp), the values of a name's definitions
// (valueterms.cpp), calls and the operation table (valuecalls.cpp), node
// dispatch, displays, trailers and subscripts (valuenodes.cpp), operators
// and result tuples (valueoperators.cpp). Calls between the operations go
// through the object's table, so a Python subclass's redefinition is used.
#pragma once

#include <Python.h>

#include <initializer_list>

#include "duderuro/constfold/internal.h"

namespace constfold::values {

using Self = ValueFinderImplObject;
using VT = ValueFinderImplVTable;
using Obj = PyObject*;

// The operations, in table order.
Obj FindValues(Self* self, Obj fully_scoped, Obj ctx);
Obj FindValuesFromNode(Self* self, Obj node, Obj scope, Obj ctx);
Obj FindSortedSingles(Self* self, Obj term, Obj ctx);
Obj FromTerm(Self* self, Obj term, Obj ctx);
Obj TryGetBuiltin(Self* self, Obj term, Obj single_list, Obj ctx);
Obj FromAugAssignSingle(Self* self, Obj term, Obj single_r, Obj ctx);
Obj FromDiscardCallResultStatementSingle(Self* self, Obj term, Obj single, Obj ctx);
Obj AfterSetTrailersSingle(Self* self, Obj term, Obj single, Obj ctx);
Obj GetValueTupleListFromAllArgsText(Self* self, Obj all_args_text, Obj scope, Obj ctx);
Obj AfterListMethodCallSingleValues(Self* self, Obj existing_list, Obj method_name, Obj single_arg_list);
Obj GetSeqOfSingleValueArgLists(Self* self, Obj value_tuple_list);
Obj EvaluateCall(Self* self, Obj obj_value_tuple, Obj arg_value_tuple_list, Obj scope, Obj ctx);
Obj DoMethodCall(Self* self, Obj obj_value_tuple, Obj method_name, Obj arg_value_tuple_list, Obj scope, Obj ctx);
Obj AfterMutatingMethodCall(Self* self, Obj obj_value_tuple, Obj method_name, Obj all_args_text, Obj scope, Obj ctx);
Obj DeepCopyValuesTuple(Self* self, Obj obj_value_tuple);
Obj ProcessTypedLiteralSingle(Self* self, Obj term, Obj single_r, Obj ctx);
Obj FromSingleResolved(Self* self, Obj single_r, Obj ctx);
Obj FromExprText(Self* self, Obj expr_text, Obj scope, Obj ctx);
Obj FromNode(Self* self, Obj node, Obj scope, Obj ctx);
Obj FromAtomNode(Self* self, Obj node, Obj scope, Obj ctx);
Obj GetArgValueTupleListForSubscriptText(Self* self, Obj trailer_text, Obj scope, Obj ctx);
Obj GetArgValueTupleListForSubscriptTrailer(Self* self, Obj trailer, Obj scope, Obj ctx);
Obj DoGetItem(Self* self, Obj obj_value_tuple, Obj trailer, Obj scope, Obj ctx);
Obj FromAtomExprNode(Self* self, Obj atom_expr, Obj scope, Obj ctx);
Obj EvaluateSingleTrailer(Self* self, Obj value_tuple, Obj trailer, Obj scope, Obj ctx);
Obj FromOperatorExpressionNode(Self* self, Obj node, Obj scope, Obj ctx);
Obj AddToResultTuple(Self* self, Obj value, Obj existing_results);
Obj ApplyUnaryOperator(Self* self, Obj op_str, Obj value);
Obj ApplyBinaryOperator(Self* self, Obj first_value, Obj op, Obj second_value);

// --- Shared by the facets

// An operation of this finder through its table.
template <auto Slot, class... A>
Obj Call(Self* self, A... args) {
  return (VTableOf(self)->*Slot)(self, args...);
}

// The empty tuple, a new reference.
inline Obj Empty() { return PyTuple_New(0); }

// A new list of the items (borrowed).
inline Obj ListOf(std::initializer_list<PyObject*> items) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (PyObject* item : items) PyList_SET_ITEM(list, i++, Py_NewRef(item));
  return list;
}

// Whether the finder's logger writes at detail 1: 1, 0, -1 with an error.
int LogEnabled(Self* self);
// One line through the finder's logger: `text` formatted by the logger with
// `args` (borrowed). False with an error set.
bool LogLine(Self* self, PyObject* text, std::initializer_list<PyObject*> args);
template <kit::FixedString Text>
bool Log(Self* self, std::initializer_list<PyObject*> args = {}) {
  const int on = LogEnabled(self);
  if (on <= 0) return on == 0;
  return LogLine(self, kit::Interned<Text>(), args);
}

// Whether the finder has its engine (one made without its constructor has
// none): false with the runtime's AttributeError for `member`.
inline bool HasEngine(Self* self, const char* member) {
  if (PyObject_TypeCheck(self->fEngine, gDeducer.deducer.type)) return true;
  kit::NoneHasNo(member);
  return false;
}

// The deadline of a context (None has none): 1 past it, 0, -1 with an error.
int OutOfTime(PyObject* ctx);

// The argument checks of the operations (None passes where it may): false
// with the runtime's TypeError.
bool CheckTerm(PyObject* term);
bool CheckScope(PyObject* scope);
bool CheckContext(PyObject* ctx);
bool CheckSingle(PyObject* single, bool none_ok = true);
bool CheckNode(PyObject* node);
bool CheckTuple(PyObject* o, const char* name);
bool CheckList(PyObject* o, const char* name);
bool CheckStr(PyObject* o, const char* name);

// deducer.ParseTextToNode of a text (str or UTF-8 bytes): a tree, None when
// it gives none or the bytes do not decode; null with an error set.
PyObject* ParseText(PyObject* text);
// Done of a pooled iterator, run after `ok` and whatever it was.
bool HandBackIterator(PyObject* it, bool ok);
// FinishedWithNode, run after `ok` and whatever it was: ok && handed back.
bool HandBack(PyObject* node, bool ok);

// The value tuple of a tree parsed from text, the tree handed back.
PyObject* FromParsedText(Self* self, PyObject* text, PyObject* scope, PyObject* ctx);

// Whether an error is a failed application of the analysed language's
// builtin (cleared then); memory and recursion errors are not.
bool ClearFailedApplication();

// The bounds of the values folding may build: a str, bytes, list, tuple,
// dict or set of more items, or an int of more decimal digits, counts as no
// value.
inline constexpr Py_ssize_t kMaxItems = 1000000;
inline constexpr Py_ssize_t kMaxIntDigits = 4300;
// 1 when a value lies within the bounds, 0 when not, -1 with an error.
int WithinBounds(PyObject* value);

// --- The operation table (valuecalls.cpp)

// Whether `name` (str) names an entry that offers itself to `receiver`
// (through an attribute trailer when `from_attribute`): 1, 0, -1.
int OffersOperation(PyObject* name, PyObject* receiver, bool from_attribute);
// The entry `name` applied to `receiver` with the argument list `args`: the
// result (a new reference), null without an error when it does not apply,
// null with an error for an error that is no failed application.
PyObject* ApplyOperation(Self* self, PyObject* name, PyObject* receiver, PyObject* args);
// A bound operation: `receiver` with the entry `name`.
PyObject* NewBoundOperation(PyObject* receiver, PyObject* name);
bool MakeBoundOperationClass(PyObject* m);

}  // namespace constfold::values
