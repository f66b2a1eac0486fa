// The statement and clause nodes: CStmt and its subclasses, decorators,
// dotted names, lambdas, with items and except clauses.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodeparts.h"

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
  gClassdefStmtVTable.GetClassName =
      NodeOp<"GetClassName", &ClassdefStmtVTable::GetClassName, Returns::Str>(ClassdefGetClassName);
  gClassdefStmtVTable.GetBaseClassList =
      NodeOp<"GetBaseClassList", &ClassdefStmtVTable::GetBaseClassList, Returns::List>(ClassdefGetBaseClassList);
  return MakeNode<&gClassdefStmtVTable>(
      m,
      {.name = "duderuro.treeprobe.CClassdefStmt", .base = gStmtType, .final = true, .methods = kClassdefStmtMethods},
      &gClassdefStmtType);
}

bool MakeFuncdefStmtClass(PyObject* m) {
  kit::Inherit(gFuncdefStmtVTable, gStmtVTable);
  gFuncdefStmtVTable.GetFunctionName = FuncdefGetFunctionName;
  gFuncdefStmtVTable.GetParameters =
      NodeOp<"GetParameters", &FuncdefStmtVTable::GetParameters, Returns::Node>(FuncdefGetParameters);
  gFuncdefStmtVTable.GetReturnType =
      NodeOp<"GetReturnType", &FuncdefStmtVTable::GetReturnType, Returns::Node>(FuncdefGetReturnType);
  gFuncdefStmtVTable.GetSuite = NodeOp<"GetSuite", &FuncdefStmtVTable::GetSuite, Returns::Node>(FuncdefGetSuite);
  return MakeNode<&gFuncdefStmtVTable>(
      m, {.name = "duderuro.treeprobe.CFuncdefStmt", .base = gStmtType, .final = true, .methods = kFuncdefStmtMethods},
      &gFuncdefStmtType);
}

bool MakeIfStmtClass(PyObject* m) {
  kit::Inherit(gIfStmtVTable, gStmtVTable);
  gIfStmtVTable.GetTestExpression =
      NodeOp<"GetTestExpression", &TestExpressionVTable::GetTestExpression, Returns::Node>(GetTestExpression);
  return MakeNode<&gIfStmtVTable>(
      m, {.name = "duderuro.treeprobe.CIfStmt", .base = gStmtType, .final = true, .methods = kIfStmtMethods},
      &gIfStmtType);
}

bool MakeMatchStmtClass(PyObject* m) {
  kit::Inherit(gMatchStmtVTable, gStmtVTable);
  gMatchStmtVTable.GetTestExpression =
      NodeOp<"GetTestExpression", &TestExpressionVTable::GetTestExpression, Returns::Node>(GetTestExpression);
  return MakeNode<&gMatchStmtVTable>(
      m, {.name = "duderuro.treeprobe.CMatchStmt", .base = gStmtType, .final = true, .methods = kMatchStmtMethods},
      &gMatchStmtType);
}

bool MakeCaseStmtClass(PyObject* m) {
  kit::Inherit(gCaseStmtVTable, gStmtVTable);
  gCaseStmtVTable.GetPattern = NodeOp<"GetPattern", &CaseStmtVTable::GetPattern, Returns::Node>(CaseGetPattern);
  gCaseStmtVTable.GetGuard = NodeOp<"GetGuard", &CaseStmtVTable::GetGuard, Returns::Node>(CaseGetGuard);
  gCaseStmtVTable.GetBody = NodeOp<"GetBody", &CaseStmtVTable::GetBody, Returns::Node>(CaseGetBody);
  return MakeNode<&gCaseStmtVTable>(
      m, {.name = "duderuro.treeprobe.CCaseStmt", .base = gStmtType, .final = true, .methods = kCaseStmtMethods},
      &gCaseStmtType);
}

bool MakeDelStmtClass(PyObject* m) {
  kit::Inherit(gDelStmtVTable, gStmtVTable);
  gDelStmtVTable.GetExpressions =
      NodeOp<"GetExpressions", &DelStmtVTable::GetExpressions, Returns::List>(DelGetExpressions);
  return MakeNode<&gDelStmtVTable>(
      m, {.name = "duderuro.treeprobe.CDelStmt", .base = gStmtType, .final = true, .methods = kDelStmtMethods},
      &gDelStmtType);
}

bool MakeSingleDecoratorClass(PyObject* m) {
  kit::Inherit(gSingleDecoratorVTable, gNodeVTable);
  gSingleDecoratorVTable.GetDottedName = DecoratorGetDottedName;
  gSingleDecoratorVTable.GetUsedArgList = DecoratorGetUsedArgList;
  return MakeNode<&gSingleDecoratorVTable>(m, {.name = "duderuro.treeprobe.CSingleDecorator", .base = gNodeType},
                                           &gSingleDecoratorType);
}

bool MakeDottedNameClass(PyObject* m) {
  kit::Inherit(gDottedNameVTable, gExpressionVTable);
  return MakeNode<&gDottedNameVTable>(m, {.name = "duderuro.treeprobe.CDottedName", .base = gExpressionType},
                                      &gDottedNameType);
}

bool MakeMultipleDecoratorsClass(PyObject* m) {
  kit::Inherit(gMultipleDecoratorsVTable, gNodeVTable);
  return MakeNode<&gMultipleDecoratorsVTable>(m, {.name = "duderuro.treeprobe.CMultipleDecorators", .base = gNodeType},
                                              &gMultipleDecoratorsType);
}

bool MakeLambdaExprClass(PyObject* m) {
  kit::Inherit(gLambdaExprVTable, gExpressionVTable);
  gLambdaExprVTable.GetArgumentsNode = LambdaGetArgumentsNode;
  gLambdaExprVTable.GetBodyExpr = LambdaGetBodyExpr;
  return MakeNode<&gLambdaExprVTable>(m, {.name = "duderuro.treeprobe.CLambdaExpr", .base = gExpressionType},
                                      &gLambdaExprType);
}

bool MakeGlobalStmtClass(PyObject* m) {
  kit::Inherit(gGlobalStmtVTable, gStmtVTable);
  gGlobalStmtVTable.GetUtf8NameList =
      NodeOp<"GetUtf8NameList", &NameListStmtVTable::GetUtf8NameList, Returns::List>(GetUtf8NameList);
  return MakeNode<&gGlobalStmtVTable>(
      m, {.name = "duderuro.treeprobe.CGlobalStmt", .base = gStmtType, .methods = kGlobalStmtMethods},
      &gGlobalStmtType);
}

bool MakeNonlocalStmtClass(PyObject* m) {
  kit::Inherit(gNonlocalStmtVTable, gStmtVTable);
  gNonlocalStmtVTable.GetUtf8NameList =
      NodeOp<"GetUtf8NameList", &NameListStmtVTable::GetUtf8NameList, Returns::List>(GetUtf8NameList);
  return MakeNode<&gNonlocalStmtVTable>(
      m, {.name = "duderuro.treeprobe.CNonlocalStmt", .base = gStmtType, .methods = kNonlocalStmtMethods},
      &gNonlocalStmtType);
}

bool MakeForStmtClass(PyObject* m) {
  kit::Inherit(gForStmtVTable, gStmtVTable);
  gForStmtVTable.GetTarget = NodeOp<"GetTarget", &ForStmtVTable::GetTarget, Returns::Node>(ForGetTarget);
  gForStmtVTable.GetInExpression =
      NodeOp<"GetInExpression", &ForStmtVTable::GetInExpression, Returns::Node>(ForGetInExpression);
  gForStmtVTable.GetBody = NodeOp<"GetBody", &ForStmtVTable::GetBody, Returns::Node>(ForGetBody);
  gForStmtVTable.GetElseBody = NodeOp<"GetElseBody", &ForStmtVTable::GetElseBody, Returns::Node>(ForGetElseBody);
  return MakeNode<&gForStmtVTable>(
      m, {.name = "duderuro.treeprobe.CForStmt", .base = gStmtType, .methods = kForStmtMethods}, &gForStmtType);
}

bool MakeWithStmtClass(PyObject* m) {
  kit::Inherit(gWithStmtVTable, gStmtVTable);
  gWithStmtVTable.GetWithItems = WithGetWithItems;
  return MakeNode<&gWithStmtVTable>(m, {.name = "duderuro.treeprobe.CWithStmt", .base = gStmtType}, &gWithStmtType);
}

bool MakeWithItemClass(PyObject* m) {
  kit::Inherit(gWithItemVTable, gNodeVTable);
  gWithItemVTable.GetExpression = WithItemGetExpression;
  gWithItemVTable.GetTarget = WithItemGetTarget;
  return MakeNode<&gWithItemVTable>(m, {.name = "duderuro.treeprobe.CWithItem", .base = gNodeType}, &gWithItemType);
}

bool MakePassStmtClass(PyObject* m) {
  kit::Inherit(gPassStmtVTable, gStmtVTable);
  return MakeNode<&gPassStmtVTable>(m, {.name = "duderuro.treeprobe.CPassStmt", .base = gStmtType}, &gPassStmtType);
}

bool MakeExceptClauseClass(PyObject* m) {
  kit::Inherit(gExceptClauseVTable, gNodeVTable);
  gExceptClauseVTable.GetExceptionType = ExceptGetExceptionType;
  gExceptClauseVTable.GetTarget = ExceptGetTarget;
  return MakeNode<&gExceptClauseVTable>(m, {.name = "duderuro.treeprobe.CExceptClause", .base = gNodeType},
                                        &gExceptClauseType);
}

}  // namespace treeprobe
