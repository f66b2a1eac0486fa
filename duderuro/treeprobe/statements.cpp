// The statement and clause nodes with their operation lists: CStmt and its
// subclasses (class and function headers, if, match and case headers, del,
// global, nonlocal, for and with statements), decorators, dotted names,
// lambdas, with items and except clauses.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

namespace {

// A new list of the children from `first` on that are nodes of `cls` (their
// token texts when `texts`); on a token, the runtime's error `none_error`
// (the children read by slicing or by iterating).
PyObject* ChildrenOfClass(Node* self, Py_ssize_t first, PyTypeObject* cls, bool texts,
                          bool (*none_error)(PyObject*) noexcept) {
  // PyList_GET_SIZE and PyList_GET_ITEM below do no type check, so a token, whose fChildren is
  // None, has to leave here before the loop.
  if (self->fChildren == Py_None) {
    none_error(Py_None);
    return nullptr;
  }
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  Ref children = Ref::borrow(self->fChildren);
  // The size is read again on each pass, so a list that shrinks meanwhile is not read past its
  // end. A `first` at or beyond the end gives an empty list, not an error.
  for (Py_ssize_t k = first; k < PyList_GET_SIZE(children.get()); ++k) {
    PyObject* child = PyList_GET_ITEM(children.get(), k);
    // Children of other classes are skipped without an error, which is how keywords, commas and
    // colons drop out. PyList_Append takes its own reference, so the borrowed child or text needs
    // no release.
    if (IsA(child, cls) && PyList_Append(out.get(), texts ? AsNode(child)->fText : child) < 0) return nullptr;
  }
  return out.release();
}

// The text of child i is `s`: 1 or 0, -1 with an error.
int TextAt(Node* self, Py_ssize_t i, std::string_view s) { return ChildTextIs(self, i, s); }

}  // namespace

// --- CClassdefStmt ---------------------------------------------------------------------

PyObject* ClassdefGetClassName(Node* self) { return ChildTextOf(self, 1); }

// Decides by position. In `class A(B): ...` child 2 is "(" and child 3 the arguments. `class A:
// ...` has ":" at 2 and `class A(): ...` has ")" at 3; both give an empty list rather than None,
// so callers can loop over the result directly.
PyObject* ClassdefGetBaseClassList(Node* self) {
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return nullptr;
  // Children 2 and 3 are both read below, which needs at least four children.
  if (n < 4) return PyList_New(0);
  const int open = TextAt(self, 2, "(");
  if (open < 0) return nullptr;
  if (!open) return PyList_New(0);
  const int empty = TextAt(self, 3, ")");
  if (empty < 0) return nullptr;
  if (empty) return PyList_New(0);
  Ref args = Ref::steal(ChildOf(self, 3));
  if (!args) return nullptr;
  return GetUsedArgInfoList(args.get());
}

// --- CFuncdefStmt ----------------------------------------------------------------------

PyObject* FuncdefGetFunctionName(Node* self) { return ChildTextOf(self, 1); }

// In `def f(x): ...` the parameters node follows the keyword and the name, so it sits at 2.
PyObject* FuncdefGetParameters(Node* self) { return NodeItem(self, 2, gParametersType); }

// `def f() -> int: ...` has "->" at 3 and the type at 4. `def f(): ...` has ":" at 3 and gives
// None, although it too has five children, so the count alone cannot decide.
PyObject* FuncdefGetReturnType(Node* self) {
  const int arrow = TextAt(self, 3, "->");
  if (arrow < 0) return nullptr;
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return nullptr;
  // An arrow at 3 does not prove that child 4 exists, so a node that ends at the arrow also
  // answers None.
  if (!arrow || n < 5) return kit::NewNone();
  return NodeItem(self, 4, gExpressionType);
}

// Counts from the end because a return type shifts the suite: it is child 4 in `def f(): ...` and
// child 6 in `def f() -> int: ...`.
PyObject* FuncdefGetSuite(Node* self) {
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return nullptr;
  // Index -1 needs at least one child, so an empty node is answered before NodeItem is reached.
  if (n == 0) return kit::NewNone();
  return NodeItem(self, -1);
}

// --- CIfStmt, CMatchStmt ---------------------------------------------------------------

PyObject* GetTestExpression(Node* self) {
  // CIfStmt and CMatchStmt share this reader, since both hold the tested expression right after
  // their keyword.
  Ref test = Ref::steal(ChildItem(self, 1));
  if (!test) return nullptr;
  if (IsA(test.get(), gExpressionType)) return test.release();
  // Acts like a Python assert: with assertions switched off, a child that is no expression gives
  // None instead of an AssertionError, so callers must be ready for either outcome.
  if (!kit::gAssertions) return kit::NewNone();
  Ref shown = Ref::steal(PyObject_Repr(test.get()));
  if (!shown) return nullptr;
  // The %U format takes a ready str object, so the repr is made first; if the repr fails, its own
  // error goes to the caller in place of the AssertionError.
  PyErr_Format(PyExc_AssertionError, "Not a CExpression: self.fChildren[1]=%U", shown.get());
  return nullptr;
}

// --- CCaseStmt -------------------------------------------------------------------------

PyObject* CaseGetPattern(Node* self) { return NodeItem(self, 1); }

// In `case p if g:` the guard is child 2 and the colon child 3. `case p:` has just three children,
// and with a body behind the colon it has four, but then child 2 is the colon. Both tests are
// therefore needed to recognize a case without a guard.
PyObject* CaseGetGuard(Node* self) {
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return nullptr;
  if (n < 4) return kit::NewNone();
  const int colon = TextAt(self, 2, ":");
  if (colon < 0) return nullptr;
  if (colon) return kit::NewNone();
  return ChildOf(self, 2);
}

// A bare header ends in ":" and has no body to give. Looking from the end makes it irrelevant
// whether a guard moved the colon from 2 to 3.
PyObject* CaseGetBody(Node* self) {
  const int colon = TextAt(self, -1, ":");
  if (colon < 0) return nullptr;
  if (colon) return kit::NewNone();
  return ChildOf(self, -1);
}

// --- CDelStmt --------------------------------------------------------------------------

PyObject* DelGetExpressions(Node* self) {
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return nullptr;
  // The keyword and one target node make two children; any other count gives an empty list, not an
  // error.
  if (n != 2) return PyList_New(0);
  Ref target = Ref::steal(ChildOf(self, 1));
  if (!target) return nullptr;
  // `del a` gives a list holding that one node, while `del a, b` has one list node as its target,
  // whose subexpressions are returned. Callers see a list in both cases. The "O" format adds a
  // reference, so the one held by `target` can be dropped.
  if (!IsA(target.get(), gTestListStarExprType)) return Py_BuildValue("[O]", target.get());
  return SubExprList(target.get());
}

// --- CSingleDecorator ------------------------------------------------------------------

PyObject* DecoratorGetDottedName(Node* self) { return NodeItem(self, 1); }

// `@f(x)` has the five children "@", f, "(", x and ")". `@f()` has its ")" at 3, so it fails the
// tests below and gives None just as a plain `@f` does; callers cannot tell those two apart from
// this result. The base class list differs here: it answers empty parentheses with an empty list.
PyObject* DecoratorGetUsedArgList(Node* self) {
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return nullptr;
  if (n <= 4) return kit::NewNone();
  const int open = TextAt(self, 2, "(");
  if (open < 0) return nullptr;
  // Without an opening parenthesis `close` becomes 0 and child 4 is not read, so both mismatches
  // end in the same None below.
  const int close = open ? TextAt(self, 4, ")") : 0;
  if (close < 0) return nullptr;
  if (!close) return kit::NewNone();
  Ref args = Ref::steal(ChildOf(self, 3));
  if (!args) return nullptr;
  return GetUsedArgInfoList(args.get());
}

// --- CLambdaExpr -----------------------------------------------------------------------

PyObject* LambdaGetArgumentsNode(Node* self) {
  // `lambda: 0` has the colon right after the keyword and so no arguments; in `lambda x: x` child
  // 1 is the arguments node.
  const int colon = TextAt(self, 1, ":");
  if (colon < 0) return nullptr;
  if (colon) return kit::NewNone();
  return ChildOf(self, 1);
}

// The body is taken from the end because optional arguments shift it: child 2 in `lambda: 0`,
// child 3 in `lambda x: x`.
PyObject* LambdaGetBodyExpr(Node* self) { return NodeItem(self, -1); }

// --- CGlobalStmt, CNonlocalStmt --------------------------------------------------------

PyObject* GetUtf8NameList(Node* self) {
  // Starting at 1 passes over the keyword, and the class test drops the commas: `global a, b`
  // gives ["a", "b"]. Source order and repeated names are kept.
  return ChildrenOfClass(self, 1, gNameLiteralType, true, kit::NotSubscriptable);
}

// --- CForStmt --------------------------------------------------------------------------

PyObject* ForGetTarget(Node* self) { return NodeItem(self, 1); }
// The children of `for x in xs: ...` are for, x, in, xs, ":" and the body, so target, iterated
// expression and body sit at 1, 3 and 5. An else clause comes after them and does not move these
// positions.
PyObject* ForGetInExpression(Node* self) { return NodeItem(self, 3); }
PyObject* ForGetBody(Node* self) { return NodeItem(self, 5); }

// Only the eight-child form answers: a one-line for node has six children
// (header and body), the grammar's form with an else clause nine.
PyObject* ForGetElseBody(Node* self) {
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return nullptr;
  if (n != 8) return kit::NewNone();
  return NodeItem(self, -1);
}

// --- CWithStmt, CWithItem --------------------------------------------------------------

PyObject* WithGetWithItems(Node* self) { return ChildrenOfClass(self, 0, gWithItemType, false, kit::NotIterable); }

// In `open(p) as f` the expression is child 0, the word "as" child 1 and the target child 2.
PyObject* WithItemGetExpression(Node* self) { return NodeItem(self, 0); }
PyObject* WithItemGetTarget(Node* self) { return NodeItem(self, 2); }

// --- CExceptClause ---------------------------------------------------------------------

PyObject* ExceptGetExceptionType(Node* self) { return ChildOf(self, 1); }

// Works back from the end: a target is the last child, and the separator stands just before it.
// `except E as e` has four children, so child 2 is compared with "as" and child 3 is returned.
PyObject* ExceptGetTarget(Node* self) {
  if (self->fChildren == Py_None) return kit::NewNone();
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return nullptr;
  // Fewer than three children leave no room for a separator behind the keyword: `except E` has two
  // and gives None.
  if (n - 2 < 1) return kit::NewNone();
  const int comma = TextAt(self, n - 2, ",");
  if (comma < 0) return nullptr;
  // The comma is the Python 2 form `except E, e`. "as" is compared just when the comma did not
  // match, and an error from either comparison is passed on.
  const int as = comma ? 1 : TextAt(self, n - 2, "as");
  if (as < 0) return nullptr;
  if (!as) return kit::NewNone();
  return ChildOf(self, n - 1);
}

// The statement classes below read gStmtType as their base at the moment they are made, so this
// has to succeed before any of them runs.
bool MakeStmtClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gStmtVTable>(m, {.name = "duderuro.treeprobe.CStmt", .base = gNodeType}, gNodeVTable,
                                           &gStmtType);
}

using ClassdefStmtOps =
    NodeOps<StrOp<"GetClassName", &ClassdefStmtVTable::GetClassName, ClassdefGetClassName>,
            ListOp<"GetBaseClassList", &ClassdefStmtVTable::GetBaseClassList, ClassdefGetBaseClassList>>;

// A final class cannot be subclassed from Python, so its two operations cannot be overridden
// there.
bool MakeClassdefStmtClass(PyObject* m) {
  return MakeNode<ClassdefStmtOps, &gClassdefStmtVTable>(
      m, {.name = "duderuro.treeprobe.CClassdefStmt", .base = gStmtType, .final = true}, gStmtVTable,
      &gClassdefStmtType);
}

using FuncdefStmtOps = NodeOps<NodeOp<"GetParameters", &FuncdefStmtVTable::GetParameters, FuncdefGetParameters>,
                               NodeOp<"GetReturnType", &FuncdefStmtVTable::GetReturnType, FuncdefGetReturnType>,
                               NodeOp<"GetSuite", &FuncdefStmtVTable::GetSuite, FuncdefGetSuite>>;

bool MakeFuncdefStmtClass(PyObject* m) {
  if (!MakeNode<FuncdefStmtOps, &gFuncdefStmtVTable>(
          m, {.name = "duderuro.treeprobe.CFuncdefStmt", .base = gStmtType, .final = true}, gStmtVTable,
          &gFuncdefStmtType))
    return false;
  // FuncdefStmtOps has no entry for this plain pointer slot, so it is filled by hand once the
  // class exists. A new plain slot needs the same step, or calls through the table find no
  // function.
  gFuncdefStmtVTable.GetFunctionName = FuncdefGetFunctionName;
  return true;
}

using IfStmtOps = NodeOps<NodeOp<"GetTestExpression", &TestExpressionVTable::GetTestExpression, GetTestExpression>>;

bool MakeIfStmtClass(PyObject* m) {
  return MakeNode<IfStmtOps, &gIfStmtVTable>(
      m, {.name = "duderuro.treeprobe.CIfStmt", .base = gStmtType, .final = true}, gStmtVTable, &gIfStmtType);
}

using MatchStmtOps = NodeOps<NodeOp<"GetTestExpression", &TestExpressionVTable::GetTestExpression, GetTestExpression>>;

// Same table type and same reader as CIfStmt, but a separate table and class object, so type tests
// still tell the two statements apart.
bool MakeMatchStmtClass(PyObject* m) {
  return MakeNode<MatchStmtOps, &gMatchStmtVTable>(
      m, {.name = "duderuro.treeprobe.CMatchStmt", .base = gStmtType, .final = true}, gStmtVTable, &gMatchStmtType);
}

using CaseStmtOps = NodeOps<NodeOp<"GetPattern", &CaseStmtVTable::GetPattern, CaseGetPattern>,
                            NodeOp<"GetGuard", &CaseStmtVTable::GetGuard, CaseGetGuard>,
                            NodeOp<"GetBody", &CaseStmtVTable::GetBody, CaseGetBody>>;

bool MakeCaseStmtClass(PyObject* m) {
  return MakeNode<CaseStmtOps, &gCaseStmtVTable>(
      m, {.name = "duderuro.treeprobe.CCaseStmt", .base = gStmtType, .final = true}, gStmtVTable, &gCaseStmtType);
}

using DelStmtOps = NodeOps<ListOp<"GetExpressions", &DelStmtVTable::GetExpressions, DelGetExpressions>>;

bool MakeDelStmtClass(PyObject* m) {
  return MakeNode<DelStmtOps, &gDelStmtVTable>(
      m, {.name = "duderuro.treeprobe.CDelStmt", .base = gStmtType, .final = true}, gStmtVTable, &gDelStmtType);
}

// Decorators derive from CNode and not from CStmt, so a test for statements does not match them.
// The base class and the base table passed to MakeNode have to belong together.
bool MakeSingleDecoratorClass(PyObject* m) {
  if (!MakeNode<NodeOps<>, &gSingleDecoratorVTable>(
          m, {.name = "duderuro.treeprobe.CSingleDecorator", .base = gNodeType}, gNodeVTable, &gSingleDecoratorType))
    return false;
  gSingleDecoratorVTable.GetDottedName = DecoratorGetDottedName;
  gSingleDecoratorVTable.GetUsedArgList = DecoratorGetUsedArgList;
  return true;
}

// Adds no operations but derives from CExpression, so a dotted name passes expression checks such
// as the one in GetTestExpression. gExpressionType must be made before this runs.
bool MakeDottedNameClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gDottedNameVTable>(m, {.name = "duderuro.treeprobe.CDottedName", .base = gExpressionType},
                                                 gExpressionVTable, &gDottedNameType);
}

bool MakeMultipleDecoratorsClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gMultipleDecoratorsVTable>(
      m, {.name = "duderuro.treeprobe.CMultipleDecorators", .base = gNodeType}, gNodeVTable, &gMultipleDecoratorsType);
}

bool MakeLambdaExprClass(PyObject* m) {
  if (!MakeNode<NodeOps<>, &gLambdaExprVTable>(m, {.name = "duderuro.treeprobe.CLambdaExpr", .base = gExpressionType},
                                               gExpressionVTable, &gLambdaExprType))
    return false;
  // Both slots are plain pointers outside the empty operation list, and are set after MakeNode has
  // succeeded.
  gLambdaExprVTable.GetArgumentsNode = LambdaGetArgumentsNode;
  gLambdaExprVTable.GetBodyExpr = LambdaGetBodyExpr;
  return true;
}

using GlobalStmtOps = NodeOps<ListOp<"GetUtf8NameList", &NameListStmtVTable::GetUtf8NameList, GetUtf8NameList>>;

bool MakeGlobalStmtClass(PyObject* m) {
  return MakeNode<GlobalStmtOps, &gGlobalStmtVTable>(m, {.name = "duderuro.treeprobe.CGlobalStmt", .base = gStmtType},
                                                     gStmtVTable, &gGlobalStmtType);
}

using NonlocalStmtOps = NodeOps<ListOp<"GetUtf8NameList", &NameListStmtVTable::GetUtf8NameList, GetUtf8NameList>>;

// Reuses the reader of CGlobalStmt, since both statements are a keyword followed by names and
// commas.
bool MakeNonlocalStmtClass(PyObject* m) {
  return MakeNode<NonlocalStmtOps, &gNonlocalStmtVTable>(
      m, {.name = "duderuro.treeprobe.CNonlocalStmt", .base = gStmtType}, gStmtVTable, &gNonlocalStmtType);
}

using ForStmtOps = NodeOps<NodeOp<"GetTarget", &ForStmtVTable::GetTarget, ForGetTarget>,
                           NodeOp<"GetInExpression", &ForStmtVTable::GetInExpression, ForGetInExpression>,
                           NodeOp<"GetBody", &ForStmtVTable::GetBody, ForGetBody>,
                           NodeOp<"GetElseBody", &ForStmtVTable::GetElseBody, ForGetElseBody>>;

// Not final, so a Python subclass may override these four operations. Callers that should honour
// this have to go through the table rather than call the ForGet functions directly.
bool MakeForStmtClass(PyObject* m) {
  return MakeNode<ForStmtOps, &gForStmtVTable>(m, {.name = "duderuro.treeprobe.CForStmt", .base = gStmtType},
                                               gStmtVTable, &gForStmtType);
}

bool MakeWithStmtClass(PyObject* m) {
  if (!MakeNode<NodeOps<>, &gWithStmtVTable>(m, {.name = "duderuro.treeprobe.CWithStmt", .base = gStmtType},
                                             gStmtVTable, &gWithStmtType))
    return false;
  gWithStmtVTable.GetWithItems = WithGetWithItems;
  return true;
}

bool MakeWithItemClass(PyObject* m) {
  if (!MakeNode<NodeOps<>, &gWithItemVTable>(m, {.name = "duderuro.treeprobe.CWithItem", .base = gNodeType},
                                             gNodeVTable, &gWithItemType))
    return false;
  gWithItemVTable.GetExpression = WithItemGetExpression;
  gWithItemVTable.GetTarget = WithItemGetTarget;
  return true;
}

bool MakePassStmtClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gPassStmtVTable>(m, {.name = "duderuro.treeprobe.CPassStmt", .base = gStmtType},
                                               gStmtVTable, &gPassStmtType);
}

// An except clause is a plain node, not a statement, so it takes its first slots from gNodeVTable.
bool MakeExceptClauseClass(PyObject* m) {
  if (!MakeNode<NodeOps<>, &gExceptClauseVTable>(m, {.name = "duderuro.treeprobe.CExceptClause", .base = gNodeType},
                                                 gNodeVTable, &gExceptClauseType))
    return false;
  gExceptClauseVTable.GetExceptionType = ExceptGetExceptionType;
  gExceptClauseVTable.GetTarget = ExceptGetTarget;
  return true;
}

}  // namespace treeprobe
