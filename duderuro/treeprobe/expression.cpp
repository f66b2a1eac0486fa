// The expression node classes with their operation lists: CExpression,
// COperatorExpression, CIfElseExpression, CStarExpression, and CBinaryOp and
// CTestExpr, which no tree holds.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

// --- COperatorExpression ---------------------------------------------------------------

Py_ssize_t OperatorGetTermCount(Node* self) {
  if (self->fChildren == Py_None) return 0;
  const Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
  // An operator needs at least one operand beside it, so an empty list or a lone child counts as
  // no terms.
  if (n < 2) return 0;
  // Two children are the unary form, the operator first and its single operand after it.
  if (n == 2) return 1;
  // From three children on, terms and operators alternate: 3 children give 3 / 2 + 1 = 2 terms, 5
  // give 3.
  return n / 2 + 1;
}

// Maps an operator index to a child position and returns that child's text as a new reference, or
// None when there is no such operator. The term count comes through the vtable, so a replaced
// GetTermCount also decides which layout is assumed here.
PyObject* OperatorGetOperatorStr(Node* self, Py_ssize_t operator_i) {
  const Py_ssize_t terms = static_cast<const OperatorExpressionVTable*>(self->vtab)->GetTermCount(self);
  // -1 alone does not prove failure; only together with a pending exception is it treated as one.
  if (terms == -1 && PyErr_Occurred()) return nullptr;
  Py_ssize_t pos;
  if (terms == 1) {
    if (operator_i != 0) return kit::NewNone();
    pos = 0;
  } else {
    if (operator_i < 0) return kit::NewNone();
    // Operators sit at the odd positions: operator 1 is child 3. A count of zero also comes here,
    // and the bounds check below then answers None.
    pos = 2 * operator_i + 1;
  }
  const Py_ssize_t n = ChildLen(self);
  if (n < 0) return nullptr;
  if (pos >= n) return kit::NewNone();
  // The reference is borrowed from the list, and the unchecked read relies on pos having been
  // tested against both ends.
  PyObject* op = PyList_GET_ITEM(self->fChildren, pos);
  if (!kit::ConvertType(op, gNodeType, false)) return nullptr;
  Node* node = AsNode(op);
  if (node->fText != Py_None) return Py_NewRef(node->fText);
  // "not in", "is not": a composite of two tokens.
  const Py_ssize_t parts = CountOf(node);
  if (parts < 0) return nullptr;
  if (parts != 2) return kit::NewNone();
  Ref first = Ref::steal(ChildTextOf(node, 0));
  if (!first) return nullptr;
  Ref second = Ref::steal(ChildTextOf(node, 1));
  if (!second) return nullptr;
  // %U accepts only a str object, so a part without text has to be turned away before formatting.
  if (first.get() == Py_None || second.get() == Py_None) return kit::NewNone();
  return PyUnicode_FromFormat("%U %U", first.get(), second.get());
}

// Uses the same two layouts as OperatorGetOperatorStr, so the position formulas of both must
// change together.
PyObject* OperatorGetTerm(Node* self, Py_ssize_t term_index) {
  const Py_ssize_t terms = static_cast<const OperatorExpressionVTable*>(self->vtab)->GetTermCount(self);
  if (terms == -1 && PyErr_Occurred()) return nullptr;
  if (terms == 1) {
    // In the unary form the operand is child 1, whatever term_index says.
    Ref child = Ref::steal(ChildItem(self, 1));
    if (!child || !kit::ConvertType(child.get(), gNodeType)) return nullptr;
    return child.release();
  }
  // Terms sit at the even positions: term 2 is child 4.
  return ChildOf(self, 2 * term_index);
}

// --- CStarExpression -------------------------------------------------------------------

PyObject* StarGetStarredExpression(Node* self) {
  // The starred expression is the second child, and it must convert to the expression type, not
  // merely to a node.
  Ref child = Ref::steal(ChildItem(self, 1));
  if (!child || !kit::ConvertType(child.get(), gExpressionType)) return nullptr;
  return child.release();
}

// The defaults agree with each other: a count of zero, and None for every index.
PyObject* ExpressionGetSubExpr(Node*, Py_ssize_t) { return kit::NewNone(); }
Py_ssize_t ExpressionGetSubExprCount(Node*) { return 0; }

using ExpressionOps = NodeOps<GetSubExprOp, GetSubExprCountOp>;

// Fills gExpressionType, which the classes derived from it below read as their base, so this has
// to run before their Make functions.
bool MakeExpressionClass(PyObject* m) {
  return MakeNode<ExpressionOps, &gExpressionVTable>(m, {.name = "duderuro.treeprobe.CExpression", .base = gNodeType},
                                                     gNodeVTable, &gExpressionType);
}

using OperatorExpressionOps =
    NodeOps<StrOp<"GetOperatorStr", &OperatorExpressionVTable::GetOperatorStr, OperatorGetOperatorStr, "operator_i">,
            kit::Op<"GetTermCount", &OperatorExpressionVTable::GetTermCount, OperatorGetTermCount>,
            NodeOp<"GetTerm", &OperatorExpressionVTable::GetTerm, OperatorGetTerm, "term_index">>;

bool MakeOperatorExpressionClass(PyObject* m) {
  return MakeNode<OperatorExpressionOps, &gOperatorExpressionVTable>(
      m, {.name = "duderuro.treeprobe.COperatorExpression", .base = gExpressionType}, gExpressionVTable,
      &gOperatorExpressionType);
}

// The empty NodeOps list adds no operations of its own to those of the expression base.
bool MakeIfElseExpressionClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gIfElseExpressionVTable>(
      m, {.name = "duderuro.treeprobe.CIfElseExpression", .base = gExpressionType}, gExpressionVTable,
      &gIfElseExpressionType);
}

using StarExpressionOps = NodeOps<
    ExpressionOp<"GetStarredExpression", &StarExpressionVTable::GetStarredExpression, StarGetStarredExpression>>;

bool MakeStarExpressionClass(PyObject* m) {
  return MakeNode<StarExpressionOps, &gStarExpressionVTable>(
      m, {.name = "duderuro.treeprobe.CStarExpression", .base = gExpressionType}, gExpressionVTable,
      &gStarExpressionType);
}

// Derives from the plain node, not from CExpression; the base type and the base vtable passed must
// name the same class.
bool MakeBinaryOpClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gBinaryOpVTable>(m, {.name = "duderuro.treeprobe.CBinaryOp", .base = gNodeType},
                                               gNodeVTable, &gBinaryOpType);
}

bool MakeTestExprClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gTestExprVTable>(m, {.name = "duderuro.treeprobe.CTestExpr", .base = gExpressionType},
                                               gExpressionVTable, &gTestExprType);
}

}  // namespace treeprobe
