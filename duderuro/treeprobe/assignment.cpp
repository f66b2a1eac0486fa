// The assignment and return statement nodes with their operation lists:
// CExprStmt (plain, chained, augmented and annotated assignments),
// CAnnotatedAssignNode and CReturnStmt.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

// Finds the parts of assignment and return statements by fixed child position. Operands stand at
// even positions and operators at odd ones, so "a = b = c" has the children a, =, b, =, c. An
// annotation is a node of its own at child 1, and its type and value are read from that node, not
// by counting equals signs in the statement. None stands for a part that is absent, while null, or
// -1 for a count, means a Python exception is set.
Py_ssize_t ExprStmtGetEqualCount(Node* self) {
  if (self->fChildren == Py_None) {
    kit::NotIterable(Py_None);
    return -1;
  }
  // Holds the list during the walk in case the node's own field is replaced.
  Ref children = Ref::borrow(self->fChildren);
  Py_ssize_t count = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children.get()); ++i) {
    PyObject* child = PyList_GET_ITEM(children.get(), i);
    if (child == Py_None) {
      kit::NoneHasNo("fText");
      return -1;
    }
    if (!kit::ConvertType(child, gNodeType, false)) return -1;
    // Only direct children count: "a = b = c" gives 2, and an "=" inside an annotation node is not
    // seen.
    if (TextIs(AsNode(child)->fText, "=")) ++count;
  }
  return count;
}

// The twelve augmented operators ("@=" is not among them).
PyObject* ExprStmtGetAugAssignOp(Node* self) {
  Ref text = Ref::steal(ChildTextOf(self, 1));
  return TextAmong(text.get(), {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "**=", "//="});
}

PyObject* ExprStmtGetAnnotatedAssignNode(Node* self) {
  Ref child = Ref::steal(NodeItem(self, 1));
  if (!child) return nullptr;
  // Child 1 is an operator in other assignments, so its type decides whether there is an
  // annotation.
  if (child.get() != Py_None && PyObject_TypeCheck(child.get(), gAnnotatedAssignType)) return child.release();
  return kit::NewNone();
}

PyObject* ExprStmtGetInitialTestExpr(Node* self) { return NodeItem(self, 0); }

PyObject* ExprStmtGetPostEqualsTestExpr(Node* self, Py_ssize_t equal_num) {
  const Py_ssize_t count = ChildLen(self);
  if (count < 0) return nullptr;
  Py_ssize_t pos;
  // The operand after equals sign n is at 2n + 2. In "a = b = c", 0 gives child 2 (b), 1 gives
  // child 4 (c), and 2 gives 6, beyond the five children.
  if (__builtin_mul_overflow(equal_num, Py_ssize_t{2}, &pos) || __builtin_add_overflow(pos, Py_ssize_t{2}, &pos)) {
    // Beyond any child list: too many as a count, too few as an index from the end.
    if (equal_num > 0) {
      PyErr_SetString(PyExc_ValueError, "Not enough ='s");
    } else {
      kit::IndexOutOfRange("list");
    }
    return nullptr;
  }
  // Only positions too far right are refused here; a negative one goes on to NodeItem.
  if (pos >= count) {
    PyErr_SetString(PyExc_ValueError, "Not enough ='s");
    return nullptr;
  }
  return NodeItem(self, pos);
}

PyObject* AnnAssignGetTypeHintNode(Node* self) { return NodeItem(self, 1); }

PyObject* AnnAssignGetPostEqualsTestExpr(Node* self) {
  const Py_ssize_t count = ChildLen(self);
  if (count < 0) return nullptr;
  // The children are ":", the type, "=" and the value, so fewer than four means an annotation
  // without a value, as in "x: int".
  if (count < 4) return kit::NewNone();
  return NodeItem(self, 3);
}

PyObject* ReturnGetValue(Node* self) {
  const Py_ssize_t count = ChildLen(self);
  if (count < 0) return nullptr;
  // A bare "return" has no second child, and its value is None rather than an error.
  if (count < 2) return kit::NewNone();
  return NodeItem(self, 1);
}

using ExprStmtOps =
    NodeOps<kit::Op<"GetEqualCount", &ExprStmtVTable::GetEqualCount, ExprStmtGetEqualCount>,
            StrOp<"GetAugAssignOp", &ExprStmtVTable::GetAugAssignOp, ExprStmtGetAugAssignOp>,
            NodeOp<"GetAnnotatedAssignNode", &ExprStmtVTable::GetAnnotatedAssignNode, ExprStmtGetAnnotatedAssignNode>,
            NodeOp<"GetInitialTestExpr", &ExprStmtVTable::GetInitialTestExpr, ExprStmtGetInitialTestExpr>,
            NodeOp<"GetPostEqualsTestExpr", &ExprStmtVTable::GetPostEqualsTestExpr, ExprStmtGetPostEqualsTestExpr,
                   "equal_num">>;

// Built on the statement table, unlike the annotation node below, which is part of a statement and
// extends the plain node table.
bool MakeExprStmtClass(PyObject* m) {
  return MakeNode<ExprStmtOps, &gExprStmtVTable>(m, {.name = "duderuro.treeprobe.CExprStmt", .base = gStmtType},
                                                 gStmtVTable, &gExprStmtType);
}

using AnnotatedAssignOps = NodeOps<
    NodeOp<"GetTypeHintNode", &AnnotatedAssignVTable::GetTypeHintNode, AnnAssignGetTypeHintNode>,
    NodeOp<"GetPostEqualsTestExpr", &AnnotatedAssignVTable::GetPostEqualsTestExpr, AnnAssignGetPostEqualsTestExpr>>;

bool MakeAnnotatedAssignClass(PyObject* m) {
  return MakeNode<AnnotatedAssignOps, &gAnnotatedAssignVTable>(
      m, {.name = "duderuro.treeprobe.CAnnotatedAssignNode", .base = gNodeType}, gNodeVTable, &gAnnotatedAssignType);
}

using ReturnStmtOps = NodeOps<NodeOp<"GetValue", &ReturnStmtVTable::GetValue, ReturnGetValue>>;

bool MakeReturnStmtClass(PyObject* m) {
  return MakeNode<ReturnStmtOps, &gReturnStmtVTable>(m, {.name = "duderuro.treeprobe.CReturnStmt", .base = gStmtType},
                                                     gStmtVTable, &gReturnStmtType);
}

}  // namespace treeprobe
