// The statement and clause nodes: CStmt and its subclasses, decorators,
// dotted names, lambdas, with items and except clauses.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyMethodDef kClassdefStmtMethods[] = {
    kit::Def<"GetClassName", &OwnCall<&ClassdefStmtVTable::GetClassName>::Call>::Method(),
    kit::Def<"GetBaseClassList", &OwnCall<&ClassdefStmtVTable::GetBaseClassList>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kFuncdefStmtMethods[] = {
    kit::Def<"GetParameters", &OwnCall<&FuncdefStmtVTable::GetParameters>::Call>::Method(),
    kit::Def<"GetReturnType", &OwnCall<&FuncdefStmtVTable::GetReturnType>::Call>::Method(),
    kit::Def<"GetSuite", &OwnCall<&FuncdefStmtVTable::GetSuite>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kIfStmtMethods[] = {
    kit::Def<"GetTestExpression", &OwnCall<&TestExpressionVTable::GetTestExpression>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kMatchStmtMethods[] = {
    kit::Def<"GetTestExpression", &OwnCall<&TestExpressionVTable::GetTestExpression>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kCaseStmtMethods[] = {
    kit::Def<"GetPattern", &OwnCall<&CaseStmtVTable::GetPattern>::Call>::Method(),
    kit::Def<"GetGuard", &OwnCall<&CaseStmtVTable::GetGuard>::Call>::Method(),
    kit::Def<"GetBody", &OwnCall<&CaseStmtVTable::GetBody>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kDelStmtMethods[] = {
    kit::Def<"GetExpressions", &OwnCall<&DelStmtVTable::GetExpressions>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kGlobalStmtMethods[] = {
    kit::Def<"GetUtf8NameList", &OwnCall<&NameListStmtVTable::GetUtf8NameList>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kNonlocalStmtMethods[] = {
    kit::Def<"GetUtf8NameList", &OwnCall<&NameListStmtVTable::GetUtf8NameList>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kForStmtMethods[] = {
    kit::Def<"GetTarget", &OwnCall<&ForStmtVTable::GetTarget>::Call>::Method(),
    kit::Def<"GetInExpression", &OwnCall<&ForStmtVTable::GetInExpression>::Call>::Method(),
    kit::Def<"GetBody", &OwnCall<&ForStmtVTable::GetBody>::Call>::Method(),
    kit::Def<"GetElseBody", &OwnCall<&ForStmtVTable::GetElseBody>::Call>::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeStmtClass(PyObject* m) {
  kit::Inherit(gStmtVTable, gNodeVTable);
  return MakeNode<&gStmtVTable>(m, {.name = "duderuro.treeprobe.CStmt", .base = gNodeType}, &gStmtType);
}

bool MakeClassdefStmtClass(PyObject* m) {
  kit::Inherit(gClassdefStmtVTable, gStmtVTable);
  gClassdefStmtVTable.GetClassName = NodeOp<"GetClassName", &ClassdefStmtVTable::GetClassName, Returns::Str>(Pending<"CClassdefStmt.GetClassName", &ClassdefStmtVTable::GetClassName>());
  gClassdefStmtVTable.GetBaseClassList = NodeOp<"GetBaseClassList", &ClassdefStmtVTable::GetBaseClassList, Returns::List>(Pending<"CClassdefStmt.GetBaseClassList", &ClassdefStmtVTable::GetBaseClassList>());
  return MakeNode<&gClassdefStmtVTable>(m, {.name = "duderuro.treeprobe.CClassdefStmt", .base = gStmtType, .final = true, .methods = kClassdefStmtMethods}, &gClassdefStmtType);
}

bool MakeFuncdefStmtClass(PyObject* m) {
  kit::Inherit(gFuncdefStmtVTable, gStmtVTable);
  gFuncdefStmtVTable.GetFunctionName = Pending<"CFuncdefStmt.GetFunctionName", &FuncdefStmtVTable::GetFunctionName>();
  gFuncdefStmtVTable.GetParameters = NodeOp<"GetParameters", &FuncdefStmtVTable::GetParameters, Returns::Node>(Pending<"CFuncdefStmt.GetParameters", &FuncdefStmtVTable::GetParameters>());
  gFuncdefStmtVTable.GetReturnType = NodeOp<"GetReturnType", &FuncdefStmtVTable::GetReturnType, Returns::Node>(Pending<"CFuncdefStmt.GetReturnType", &FuncdefStmtVTable::GetReturnType>());
  gFuncdefStmtVTable.GetSuite = NodeOp<"GetSuite", &FuncdefStmtVTable::GetSuite, Returns::Node>(Pending<"CFuncdefStmt.GetSuite", &FuncdefStmtVTable::GetSuite>());
  return MakeNode<&gFuncdefStmtVTable>(m, {.name = "duderuro.treeprobe.CFuncdefStmt", .base = gStmtType, .final = true, .methods = kFuncdefStmtMethods}, &gFuncdefStmtType);
}

bool MakeIfStmtClass(PyObject* m) {
  kit::Inherit(gIfStmtVTable, gStmtVTable);
  gIfStmtVTable.GetTestExpression = NodeOp<"GetTestExpression", &TestExpressionVTable::GetTestExpression, Returns::Node>(Pending<"CIfStmt.GetTestExpression", &TestExpressionVTable::GetTestExpression>());
  return MakeNode<&gIfStmtVTable>(m, {.name = "duderuro.treeprobe.CIfStmt", .base = gStmtType, .final = true, .methods = kIfStmtMethods}, &gIfStmtType);
}

bool MakeMatchStmtClass(PyObject* m) {
  kit::Inherit(gMatchStmtVTable, gStmtVTable);
  gMatchStmtVTable.GetTestExpression = NodeOp<"GetTestExpression", &TestExpressionVTable::GetTestExpression, Returns::Node>(Pending<"CMatchStmt.GetTestExpression", &TestExpressionVTable::GetTestExpression>());
  return MakeNode<&gMatchStmtVTable>(m, {.name = "duderuro.treeprobe.CMatchStmt", .base = gStmtType, .final = true, .methods = kMatchStmtMethods}, &gMatchStmtType);
}

bool MakeCaseStmtClass(PyObject* m) {
  kit::Inherit(gCaseStmtVTable, gStmtVTable);
  gCaseStmtVTable.GetPattern = NodeOp<"GetPattern", &CaseStmtVTable::GetPattern, Returns::Node>(Pending<"CCaseStmt.GetPattern", &CaseStmtVTable::GetPattern>());
  gCaseStmtVTable.GetGuard = NodeOp<"GetGuard", &CaseStmtVTable::GetGuard, Returns::Node>(Pending<"CCaseStmt.GetGuard", &CaseStmtVTable::GetGuard>());
  gCaseStmtVTable.GetBody = NodeOp<"GetBody", &CaseStmtVTable::GetBody, Returns::Node>(Pending<"CCaseStmt.GetBody", &CaseStmtVTable::GetBody>());
  return MakeNode<&gCaseStmtVTable>(m, {.name = "duderuro.treeprobe.CCaseStmt", .base = gStmtType, .final = true, .methods = kCaseStmtMethods}, &gCaseStmtType);
}

bool MakeDelStmtClass(PyObject* m) {
  kit::Inherit(gDelStmtVTable, gStmtVTable);
  gDelStmtVTable.GetExpressions = NodeOp<"GetExpressions", &DelStmtVTable::GetExpressions, Returns::List>(Pending<"CDelStmt.GetExpressions", &DelStmtVTable::GetExpressions>());
  return MakeNode<&gDelStmtVTable>(m, {.name = "duderuro.treeprobe.CDelStmt", .base = gStmtType, .final = true, .methods = kDelStmtMethods}, &gDelStmtType);
}

bool MakeSingleDecoratorClass(PyObject* m) {
  kit::Inherit(gSingleDecoratorVTable, gNodeVTable);
  gSingleDecoratorVTable.GetDottedName = Pending<"CSingleDecorator.GetDottedName", &SingleDecoratorVTable::GetDottedName>();
  gSingleDecoratorVTable.GetUsedArgList = Pending<"CSingleDecorator.GetUsedArgList", &SingleDecoratorVTable::GetUsedArgList>();
  return MakeNode<&gSingleDecoratorVTable>(m, {.name = "duderuro.treeprobe.CSingleDecorator", .base = gNodeType}, &gSingleDecoratorType);
}

bool MakeDottedNameClass(PyObject* m) {
  kit::Inherit(gDottedNameVTable, gExpressionVTable);
  return MakeNode<&gDottedNameVTable>(m, {.name = "duderuro.treeprobe.CDottedName", .base = gExpressionType}, &gDottedNameType);
}

bool MakeMultipleDecoratorsClass(PyObject* m) {
  kit::Inherit(gMultipleDecoratorsVTable, gNodeVTable);
  return MakeNode<&gMultipleDecoratorsVTable>(m, {.name = "duderuro.treeprobe.CMultipleDecorators", .base = gNodeType}, &gMultipleDecoratorsType);
}

bool MakeLambdaExprClass(PyObject* m) {
  kit::Inherit(gLambdaExprVTable, gExpressionVTable);
  gLambdaExprVTable.GetArgumentsNode = Pending<"CLambdaExpr.GetArgumentsNode", &LambdaExprVTable::GetArgumentsNode>();
  gLambdaExprVTable.GetBodyExpr = Pending<"CLambdaExpr.GetBodyExpr", &LambdaExprVTable::GetBodyExpr>();
  return MakeNode<&gLambdaExprVTable>(m, {.name = "duderuro.treeprobe.CLambdaExpr", .base = gExpressionType}, &gLambdaExprType);
}

bool MakeGlobalStmtClass(PyObject* m) {
  kit::Inherit(gGlobalStmtVTable, gStmtVTable);
  gGlobalStmtVTable.GetUtf8NameList = NodeOp<"GetUtf8NameList", &NameListStmtVTable::GetUtf8NameList, Returns::List>(Pending<"CGlobalStmt.GetUtf8NameList", &NameListStmtVTable::GetUtf8NameList>());
  return MakeNode<&gGlobalStmtVTable>(m, {.name = "duderuro.treeprobe.CGlobalStmt", .base = gStmtType, .methods = kGlobalStmtMethods}, &gGlobalStmtType);
}

bool MakeNonlocalStmtClass(PyObject* m) {
  kit::Inherit(gNonlocalStmtVTable, gStmtVTable);
  gNonlocalStmtVTable.GetUtf8NameList = NodeOp<"GetUtf8NameList", &NameListStmtVTable::GetUtf8NameList, Returns::List>(Pending<"CNonlocalStmt.GetUtf8NameList", &NameListStmtVTable::GetUtf8NameList>());
  return MakeNode<&gNonlocalStmtVTable>(m, {.name = "duderuro.treeprobe.CNonlocalStmt", .base = gStmtType, .methods = kNonlocalStmtMethods}, &gNonlocalStmtType);
}

bool MakeForStmtClass(PyObject* m) {
  kit::Inherit(gForStmtVTable, gStmtVTable);
  gForStmtVTable.GetTarget = NodeOp<"GetTarget", &ForStmtVTable::GetTarget, Returns::Node>(Pending<"CForStmt.GetTarget", &ForStmtVTable::GetTarget>());
  gForStmtVTable.GetInExpression = NodeOp<"GetInExpression", &ForStmtVTable::GetInExpression, Returns::Node>(Pending<"CForStmt.GetInExpression", &ForStmtVTable::GetInExpression>());
  gForStmtVTable.GetBody = NodeOp<"GetBody", &ForStmtVTable::GetBody, Returns::Node>(Pending<"CForStmt.GetBody", &ForStmtVTable::GetBody>());
  gForStmtVTable.GetElseBody = NodeOp<"GetElseBody", &ForStmtVTable::GetElseBody, Returns::Node>(Pending<"CForStmt.GetElseBody", &ForStmtVTable::GetElseBody>());
  return MakeNode<&gForStmtVTable>(m, {.name = "duderuro.treeprobe.CForStmt", .base = gStmtType, .methods = kForStmtMethods}, &gForStmtType);
}

bool MakeWithStmtClass(PyObject* m) {
  kit::Inherit(gWithStmtVTable, gStmtVTable);
  gWithStmtVTable.GetWithItems = Pending<"CWithStmt.GetWithItems", &WithStmtVTable::GetWithItems>();
  return MakeNode<&gWithStmtVTable>(m, {.name = "duderuro.treeprobe.CWithStmt", .base = gStmtType}, &gWithStmtType);
}

bool MakeWithItemClass(PyObject* m) {
  kit::Inherit(gWithItemVTable, gNodeVTable);
  gWithItemVTable.GetExpression = Pending<"CWithItem.GetExpression", &WithItemVTable::GetExpression>();
  gWithItemVTable.GetTarget = Pending<"CWithItem.GetTarget", &WithItemVTable::GetTarget>();
  return MakeNode<&gWithItemVTable>(m, {.name = "duderuro.treeprobe.CWithItem", .base = gNodeType}, &gWithItemType);
}

bool MakePassStmtClass(PyObject* m) {
  kit::Inherit(gPassStmtVTable, gStmtVTable);
  return MakeNode<&gPassStmtVTable>(m, {.name = "duderuro.treeprobe.CPassStmt", .base = gStmtType}, &gPassStmtType);
}

bool MakeExceptClauseClass(PyObject* m) {
  kit::Inherit(gExceptClauseVTable, gNodeVTable);
  gExceptClauseVTable.GetExceptionType = Pending<"CExceptClause.GetExceptionType", &ExceptClauseVTable::GetExceptionType>();
  gExceptClauseVTable.GetTarget = Pending<"CExceptClause.GetTarget", &ExceptClauseVTable::GetTarget>();
  return MakeNode<&gExceptClauseVTable>(m, {.name = "duderuro.treeprobe.CExceptClause", .base = gNodeType}, &gExceptClauseType);
}

}  // namespace treeprobe
