// CValueFinderImpl, operators and result tuples: operator chains folded left
// to right over one value per term, the unary and binary operators the
// finder applies, and the bounded tuples of distinct values.
#include "duderuro/constfold/valueops.h"

namespace constfold::values {

namespace {

using kit::Ref;

bool IsOp(PyObject* op, const char* text) {
  return PyUnicode_Check(op) && PyUnicode_CompareWithASCIIString(op, text) == 0;
}

// An int, a bool or the long type's value: 1, 0, -1.
int IsInteger(PyObject* v) {
  // bool is a subclass of int, so True passes here and takes part in arithmetic as 1. While
  // gLongType is null, other objects simply answer 0.
  if (PyLong_Check(v)) return 1;
  return gLongType ? PyObject_IsInstance(v, gLongType) : 0;
}

// The marker, a new reference.
PyObject* NoValue(Self* self) { return Py_NewRef(self->kNoValue); }

// The marker in place of a result outside the bounds.
PyObject* Bounded(Self* self, PyObject* result) {
  // Takes over the reference to the result: it is either passed on or released here. A null result
  // passes through with its error still set, so a call that may fail can be wrapped directly.
  if (!result) return nullptr;
  const int within = WithinBounds(result);
  if (within > 0) return result;
  Py_DECREF(result);
  return within < 0 ? nullptr : NoValue(self);
}

// The length `first` + `second` would have, within the bounds: 1, 0, -1.
int SumWithinBounds(PyObject* first, PyObject* second) {
  // An int has no length to ask for; the size of its sum is tested afterwards by Bounded.
  if (PyLong_Check(first)) return 1;
  const Py_ssize_t a = PyObject_Length(first);
  const Py_ssize_t b = a < 0 ? -1 : PyObject_Length(second);
  if (b < 0) return -1;
  // Tested before the addition so that an oversized sequence is never built: lengths 600000 and
  // 500000 give 1100000, above kMaxItems, hence 0.
  return a + b <= kMaxItems;
}

}  // namespace

// Tuples are not changed in place: the caller gets a new reference either to the tuple it passed
// in or to a copy one item longer.
Obj AddToResultTuple(Self* self, Obj value, Obj existing_results) {
  if (!CheckTuple(existing_results, "existing_results")) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(existing_results);
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Equality decides, not type, so True is not added to a tuple that already holds 1.
    const int same = PyObject_RichCompareBool(PyTuple_GET_ITEM(existing_results, i), value, Py_EQ);
    if (same < 0) return nullptr;
    if (same) return Py_NewRef(existing_results);
  }
  // The size after adding is what counts: with kMaxValueCount at 4, a tuple of three comes back
  // unchanged and the new value is dropped.
  if (n + 1 >= self->kMaxValueCount) return Py_NewRef(existing_results);
  PyObject* grown = PyTuple_New(n + 1);
  if (!grown) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(grown, i, Py_NewRef(PyTuple_GET_ITEM(existing_results, i)));
  PyTuple_SET_ITEM(grown, n, Py_NewRef(value));
  return grown;
}

Obj ApplyUnaryOperator(Self* self, Obj op_str, Obj value) {
  if (!CheckStr(op_str, "op_str")) return nullptr;
  const int integer = IsInteger(value);
  if (integer < 0) return nullptr;
  if (IsOp(op_str, "not")) {
    // Truth is taken only from these types; another value, such as a dict or a float, yields the
    // marker rather than an error.
    if (!integer && !PyTuple_Check(value) && !PyList_Check(value) && !PySet_Check(value) && !PyBytes_Check(value) &&
        !PyUnicode_Check(value))
      return NoValue(self);
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return nullptr;
    return PyBool_FromLong(!truth);
  }
  if (IsOp(op_str, "-")) return integer ? Bounded(self, PyNumber_Negative(value)) : NoValue(self);
  return NoValue(self);
}

Obj ApplyBinaryOperator(Self* self, Obj first_value, Obj op, Obj second_value) {
  if (!CheckStr(op, "op")) return nullptr;
  // Exact types must match, so 1 + True folds to no value although Python itself would add them.
  if (Py_TYPE(first_value) != Py_TYPE(second_value)) {
    // Log returns true when logging is off, so a false here means an error is set and must be
    // propagated.
    if (!Log<"Could not apply {0!r} because types do not match">(self, {op}) ||
        !Log<"  first_value: {0!r}">(self, {first_value}) || !Log<"  second_value: {0!r}">(self, {second_value}))
      return nullptr;
    return NoValue(self);
  }
  const int integer = IsInteger(first_value);
  if (integer < 0) return nullptr;
  if (IsOp(op, "+")) {
    if (integer || PyTuple_Check(first_value) || PyList_Check(first_value) || PyBytes_Check(first_value) ||
        PyUnicode_Check(first_value)) {
      const int fits = SumWithinBounds(first_value, second_value);
      // Too long a sum is an ordinary "no value", while a negative answer carries an error.
      if (fits <= 0) return fits < 0 ? nullptr : NoValue(self);
      return Bounded(self, PyNumber_Add(first_value, second_value));
    }
    if (!Log<"Cannot apply + to first_value = {0!r} and second_value = {1!r}">(self, {first_value, second_value}))
      return nullptr;
    return NoValue(self);
  }
  if (IsOp(op, "|")) {
    if (!integer && !PySet_Check(first_value)) return NoValue(self);
    PyObject* r = PyNumber_Or(first_value, second_value);
    if (r) return Bounded(self, r);
    PyErr_Clear();
    return NoValue(self);
  }
  if (!Log<"Could not apply {0!r} because no clause executed">(self, {op}) ||
      !Log<"  first_value: {0!r}">(self, {first_value}) || !Log<"  second_value: {0!r}">(self, {second_value}))
    return nullptr;
  return NoValue(self);
}

// Each term must fold to exactly one value, which is then combined with the running value; for 1 +
// 2 + 3 that is 1, then 3, then 6, returned as (6,). A fold that cannot be completed gives the
// empty tuple, and null is kept for errors.
Obj FromOperatorExpressionNode(Self* self, Obj node, Obj scope, Obj ctx) {
  if (!kit::ArgType(node, gTree.probe.operatorExpression.type, "node", true, kit::Match::Subclass) ||
      !CheckScope(scope) || !CheckContext(ctx))
    return nullptr;
  // The type check above lets None through, so it has to be refused before the cast.
  if (node == Py_None) {
    kit::NoneHasNo("GetTermCount");
    return nullptr;
  }
  auto* op_node = reinterpret_cast<treeprobe::NodeObject*>(node);
  const auto* vt = static_cast<const treeprobe::OperatorExpressionVTable*>(op_node->vtab);
  const Py_ssize_t n = vt->GetTermCount(op_node);
  if (n < 0 && PyErr_Occurred()) return nullptr;
  // Starting from the marker makes a node without terms skip the loop and end as the empty tuple.
  Ref value = Ref::borrow(self->kNoValue);
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref term = Ref::steal(vt->GetTerm(op_node, i));
    Ref folded = term ? Ref::steal(Call<&VT::FromNode>(self, term.get(), scope, ctx)) : Ref();
    if (!folded || !kit::ExpectType(folded.get(), &PyTuple_Type, "tuple")) return nullptr;
    // Several candidates for a term end the fold just as none do; combinations are not tried.
    if (PyTuple_GET_SIZE(folded.get()) != 1) return Empty();
    PyObject* t = PyTuple_GET_ITEM(folded.get(), 0);
    if (i == 0) {
      // The item is borrowed from folded, which is released at the end of this iteration, so value
      // needs a reference of its own.
      value = Ref::borrow(t);
      // A single term means a unary expression, whose operator is at index 0; otherwise operator i
      // - 1 joins term i to what came before.
      if (n == 1) {
        Ref op = Ref::steal(vt->GetOperatorStr(op_node, 0));
        value = op ? Ref::steal(Call<&VT::ApplyUnaryOperator>(self, op.get(), t)) : Ref();
      }
    } else {
      Ref op = Ref::steal(vt->GetOperatorStr(op_node, i - 1));
      value = op ? Ref::steal(Call<&VT::ApplyBinaryOperator>(self, value.get(), op.get(), t)) : Ref();
    }
    if (!value) return nullptr;
    // The marker is recognised by identity and must stop the fold here, or it would become an
    // operand of the next operator.
    if (value.get() == self->kNoValue) return Empty();
  }
  if (value.get() == self->kNoValue) return Empty();
  Ref none = Ref::steal(Empty());
  return none ? Call<&VT::AddToResultTuple>(self, value.get(), none.get()) : nullptr;
}

}  // namespace constfold::values
