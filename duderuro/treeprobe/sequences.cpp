// Yield expressions, expression lists and comprehension clauses with their
// operation lists: CYieldExpr, CYieldArg, CTestListStarExpr, CCompForNode
// and CListmakerNode (the 2.7 list display).
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {
namespace {

// None is excluded first, and an instance of a subclass of t counts as well.
bool IsNodeOf(PyObject* o, PyTypeObject* t) { return o != Py_None && PyObject_TypeCheck(o, t); }

// Whether child i (in place) is a node of class t: 1 or 0, -1 with an error.
int ChildIsA(Node* n, Py_ssize_t i, PyTypeObject* t) {
  Ref child = Ref::steal(NodeItem(n, i));
  if (!child) return -1;
  return IsNodeOf(child.get(), t);
}

using YieldArgTable = YieldArgVTable;

}  // namespace

// --- CYieldExpr ---------------------------------------------------------------------------

PyObject* YieldExprGetValue(Node* self) {
  // Three shapes are told apart: a bare yield has one child and gives None, yield x holds x itself
  // as child 1, and yield from x holds a yield argument there, which is asked for its own value.
  const Py_ssize_t count = ChildLen(self);
  if (count < 0) return nullptr;
  if (count < 2) return kit::NewNone();
  Ref child = Ref::steal(NodeItem(self, 1));
  // One exit for two cases: release() passes on the null of a failed read, or hands over the child
  // when it is an ordinary expression.
  if (!child || !IsNodeOf(child.get(), gYieldArgType)) return child.release();
  Node* arg = AsNode(child.get());
  return TableOf<YieldArgTable>(arg)->GetValue(arg);
}

// Answers 1 or 0, and -2 with an error set. Only a yield argument can say yes, so yield x is
// answered here and yield from x is passed on to the argument node.
int YieldExprIsYieldFrom(Node* self) {
  const Py_ssize_t count = ChildLen(self);
  if (count < 0) return -2;
  if (count < 2) return 0;
  Ref child = Ref::steal(NodeItem(self, 1));
  if (!child) return -2;
  if (!IsNodeOf(child.get(), gYieldArgType)) return 0;
  Node* arg = AsNode(child.get());
  return TableOf<YieldArgTable>(arg)->IsYieldFrom(arg);
}

// --- CYieldArg --------------------------------------------------------------------------

PyObject* YieldArgGetValue(Node* self) {
  const Py_ssize_t count = ChildLen(self);
  if (count < 0) return nullptr;
  // With the keyword in front, as in from x, the value is child 1; a lone child is the value
  // itself.
  return NodeItem(self, count >= 2 ? 1 : 0);
}

int YieldArgIsYieldFrom(Node* self) {
  const Py_ssize_t count = ChildLen(self);
  if (count < 0) return -2;
  // A single child leaves no room for both a keyword and a value.
  if (count < 2) return 0;
  Ref first = Ref::steal(NodeItem(self, 0));
  if (!first) return -2;
  // The class is tested before the text, so fText is read only from a keyword node and another
  // kind of node that reads "from" does not count.
  return IsNodeOf(first.get(), gKeywordLiteralType) && TextIs(AsNode(first.get())->fText, "from");
}

// --- CTestListStarExpr -------------------------------------------------------------------

int TestListIsGenExpr(Node* self) {
  // A generator has its for-clause right after the element: x for x in y holds x and the clause.
  // Child 1 is read only when there are two children, so a single expression gives 0 and no index
  // error.
  const Py_ssize_t count = ChildLen(self);
  if (count < 0) return -2;
  if (count < 2) return 0;
  const int r = ChildIsA(self, 1, gCompForType);
  // ChildIsA reports failure as -1, while the operations here that answer yes or no use -2.
  return r < 0 ? -2 : r;
}

// The generator test comes first and settles the answer as 0. After that a single comma among the
// children is enough, so both "a, b" and "a," are tuples.
int TestListIsTuple(Node* self) {
  const int gen = TableOf<TestListStarExprVTable>(self)->IsGenExpr(self);
  if (gen != 0) return gen < 0 ? -2 : 0;
  static PyObject* comma = PyUnicode_InternFromString(",");
  if (!comma) return -2;
  return self->vtab->DoesChildTextMatch(self, comma);
}

// Children alternate between expressions and commas, so the count is half of n + 1, rounded down.
// For "a, b" n is 3 and the result 2; for "a, b," n is 4 and the result is still 2. A generator
// counts as 0.
Py_ssize_t TestListGetSubExprCount(Node* self) {
  const int gen = TableOf<TestListStarExprVTable>(self)->IsGenExpr(self);
  if (gen < 0) return -1;
  if (gen) return 0;
  const Py_ssize_t n = CountOf(self);
  // -1 alone does not prove a failure, so the pending error decides.
  if (n == -1 && PyErr_Occurred()) return -1;
  return FloorHalf(n + 1);
}

// Expression i sits at child 2 * i because of the commas between: in "a, b" index 1 reads child 2.
// A generator gives None, in step with its count of 0.
PyObject* TestListGetSubExpr(Node* self, Py_ssize_t i) {
  const int gen = TableOf<TestListStarExprVTable>(self)->IsGenExpr(self);
  if (gen < 0) return nullptr;
  if (gen) return kit::NewNone();
  const Py_ssize_t count = ChildLen(self);
  if (count < 0) return nullptr;
  Py_ssize_t p;
  // A product that does not fit is clamped to the end of the range on its own side, so a huge
  // positive i still runs into the "Not enough expressions" error below.
  if (__builtin_mul_overflow(i, Py_ssize_t{2}, &p)) p = i > 0 ? PY_SSIZE_T_MAX : PY_SSIZE_T_MIN;
  if (p >= count) {
    PyErr_SetString(PyExc_ValueError, "Not enough expressions in list");
    return nullptr;
  }
  Ref child = Ref::steal(ChildItem(self, p));
  if (!child) return nullptr;
  // A child of another class, or None, becomes a ValueError that shows the position and the
  // children.
  if (!IsNodeOf(child.get(), gExpressionType)) {
    Ref position = Ref::steal(PyLong_FromSsize_t(p));
    // Holds the child list for the length of the call, since %R runs repr code that could replace
    // fChildren on the node.
    Ref children = Ref::borrow(self->fChildren);
    if (!position) return nullptr;
    PyErr_Format(PyExc_ValueError, "Elenment %S of %R needs to be a CExpression; fChildren = %R", position.get(),
                 AsObject(self), children.get());
    return nullptr;
  }
  return child.release();
}

// --- CCompForNode -----------------------------------------------------------------------

int CompForIsAsync(Node* self) {
  // The keyword, when present, is child 0. This answer shifts the positions in ClausePart by one.
  const int r = ChildTextIs(self, 0, "async");
  return r < 0 ? -2 : r;
}

namespace {

// The clause's child at the position of the plain form (`plain`), one further
// on in the async form; the inner clause's answer in the split async form.
// With `optional_last`, the child only when it is the last one.
PyObject* ClausePart(Node* self, Py_ssize_t plain, PyObject* (*inner)(Node*), bool optional_last) {
  // IsAsync is asked through the table, so a replaced version also steers the positions used
  // below.
  const int async = TableOf<CompForVTable>(self)->IsAsync(self);
  if (async < 0) return nullptr;
  if (async) {
    const Py_ssize_t count = ChildLen(self);
    if (count < 0) return nullptr;
    // The split async form has exactly two children, the keyword and a complete for-clause. The
    // inner clause then answers with its own positions. Two children of another kind fall through
    // to the flat form.
    if (count == 2) {
      Ref clause = Ref::steal(NodeItem(self, 1));
      if (!clause) return nullptr;
      if (IsNodeOf(clause.get(), gCompForType)) {
        // Nested clauses come back into this function. A successful enter must be paired with the
        // leave below, and a failed one must not be, so the error return comes before it.
        if (Py_EnterRecursiveCall(" in a for-clause")) return nullptr;  // a clause that holds itself
        PyObject* r = inner(AsNode(clause.get()));
        Py_LeaveRecursiveCall();
        return r;
      }
    }
  }
  // The leading keyword moves each part by one: the iterated expression is child 3 in "for x in y"
  // and child 4 in "async for x in y".
  const Py_ssize_t pos = plain + (async ? 1 : 0);
  if (optional_last) {
    const Py_ssize_t count = ChildLen(self);
    if (count < 0) return nullptr;
    // "for x in y" has 4 children, so with pos 4 the test 4 != 5 gives None. "for x in y if z" has
    // 5, and child 4 is returned.
    if (count != pos + 1) return kit::NewNone();
  }
  return NodeItem(self, pos);
}

// These three go through the inner node's own table instead of calling the functions below
// directly, so an overriding clause is respected.
PyObject* InnerTarget(Node* n) { return TableOf<CompForVTable>(n)->GetTargetNode(n); }
PyObject* InnerIn(Node* n) { return TableOf<CompForVTable>(n)->GetInNode(n); }
PyObject* InnerCompIter(Node* n) { return TableOf<CompForVTable>(n)->GetCompIterNode(n); }

}  // namespace

// Positions count from the keyword "for" at 0: the target is 1, "in" is 2, the iterated expression
// is 3 and a further clause is 4.
PyObject* CompForGetTargetNode(Node* self) { return ClausePart(self, 1, InnerTarget, false); }
// Returns the expression after "in", not the keyword itself.
PyObject* CompForGetInNode(Node* self) { return ClausePart(self, 3, InnerIn, false); }
PyObject* CompForGetCompIterNode(Node* self) { return ClausePart(self, 4, InnerCompIter, true); }

// --- CListmakerNode -----------------------------------------------------------------------

Py_ssize_t ListmakerGetSubExprCount(Node* self) {
  // As in the expression list, a for-clause at child 1 makes the count 0.
  const int comp = ChildIsA(self, 1, gCompForType);
  if (comp < 0) return -1;
  if (comp) return 0;
  const Py_ssize_t n = CountOf(self);
  if (n == -1 && PyErr_Occurred()) return -1;
  // Gives the same numbers as the expression list: 3 children make 1 + 1 = 2, and 4 children, with
  // a trailing comma, also make 2. No children give -1 + 1 = 0.
  return FloorHalf(n - 1) + 1;
}

// Uses the same doubling to step over commas, but has no length check of its own: the read of the
// child and the check against the expression class produce the errors.
PyObject* ListmakerGetSubExpr(Node* self, Py_ssize_t i) {
  const int comp = ChildIsA(self, 1, gCompForType);
  if (comp < 0) return nullptr;
  if (comp) return kit::NewNone();
  Py_ssize_t p;
  if (__builtin_mul_overflow(i, Py_ssize_t{2}, &p)) p = i > 0 ? PY_SSIZE_T_MAX : PY_SSIZE_T_MIN;
  Ref item = Ref::steal(NodeChild(self, p));
  if (!item || !kit::ConvertType(item.get(), gExpressionType)) return nullptr;
  return item.release();
}

using YieldExprOps = NodeOps<NodeOp<"GetValue", &YieldExprVTable::GetValue, YieldExprGetValue>,
                             kit::Op<"IsYieldFrom", &YieldExprVTable::IsYieldFrom, YieldExprIsYieldFrom>>;

bool MakeYieldExprClass(PyObject* m) {
  return MakeNode<YieldExprOps, &gYieldExprVTable>(
      m, {.name = "duderuro.treeprobe.CYieldExpr", .base = gExpressionType}, gExpressionVTable, &gYieldExprType);
}

using YieldArgOps = NodeOps<NodeOp<"GetValue", &YieldArgVTable::GetValue, YieldArgGetValue>,
                            kit::Op<"IsYieldFrom", &YieldArgVTable::IsYieldFrom, YieldArgIsYieldFrom>>;

bool MakeYieldArgClass(PyObject* m) {
  return MakeNode<YieldArgOps, &gYieldArgVTable>(m, {.name = "duderuro.treeprobe.CYieldArg", .base = gNodeType},
                                                 gNodeVTable, &gYieldArgType);
}

using TestListStarExprOps =
    NodeOps<kit::Override<GetSubExprOp, TestListGetSubExpr>, kit::Override<GetSubExprCountOp, TestListGetSubExprCount>,
            kit::Op<"IsTuple", &TestListStarExprVTable::IsTuple, TestListIsTuple>,
            kit::Op<"IsGenExpr", &TestListStarExprVTable::IsGenExpr, TestListIsGenExpr>>;

// The two sub-expression operations override entries of the expression table, so code that knows
// only CExpression gets the list's answers. IsTuple and IsGenExpr are new to this table.
bool MakeTestListStarExprClass(PyObject* m) {
  return MakeNode<TestListStarExprOps, &gTestListStarExprVTable>(
      m, {.name = "duderuro.treeprobe.CTestListStarExpr", .base = gExpressionType}, gExpressionVTable,
      &gTestListStarExprType);
}

using CompForOps = NodeOps<kit::Op<"IsAsync", &CompForVTable::IsAsync, CompForIsAsync>,
                           NodeOp<"GetTargetNode", &CompForVTable::GetTargetNode, CompForGetTargetNode>,
                           NodeOp<"GetInNode", &CompForVTable::GetInNode, CompForGetInNode>,
                           NodeOp<"GetCompIterNode", &CompForVTable::GetCompIterNode, CompForGetCompIterNode>>;

// The ops list includes the getters that the Inner helpers call on nested clauses.
bool MakeCompForClass(PyObject* m) {
  return MakeNode<CompForOps, &gCompForVTable>(m, {.name = "duderuro.treeprobe.CCompForNode", .base = gNodeType},
                                               gNodeVTable, &gCompForType);
}

using ListmakerOps = NodeOps<kit::Op<"GetSubExprCount", &ListmakerVTable::GetSubExprCount, ListmakerGetSubExprCount>,
                             ExpressionOp<"GetSubExpr", &ListmakerVTable::GetSubExpr, ListmakerGetSubExpr, "i">>;

// Derives from the plain node class, so its sub-expression operations are entries of its own table
// and not overrides as in the expression list.
bool MakeListmakerClass(PyObject* m) {
  return MakeNode<ListmakerOps, &gListmakerVTable>(m, {.name = "duderuro.treeprobe.CListmakerNode", .base = gNodeType},
                                                   gNodeVTable, &gListmakerType);
}

}  // namespace treeprobe
