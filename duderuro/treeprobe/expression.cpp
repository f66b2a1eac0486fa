// The expression node classes: CExpression, COperatorExpression, CIfElseExpression,
// CStarExpression, and CBinaryOp and CTestExpr, which no tree holds.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodeparts.h"

namespace treeprobe {
namespace {
PyObject* ExpressionGetSubExpr(Node*, Py_ssize_t) { return kit::NewNone(); }
Py_ssize_t ExpressionGetSubExprCount(Node*) { return 0; }

PyMethodDef kExpressionMethods[] = {
    kit::Def<"GetSubExpr", &OwnCall<&ExpressionVTable::GetSubExpr>::Call, "i">::Method(),
    kit::Def<"GetSubExprCount", &OwnCall<&ExpressionVTable::GetSubExprCount>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kOperatorExpressionMethods[] = {
    kit::Def<"GetOperatorStr", &OwnCall<&OperatorExpressionVTable::GetOperatorStr>::Call, "operator_i">::Method(),
    kit::Def<"GetTermCount", &OwnCall<&OperatorExpressionVTable::GetTermCount>::Call>::Method(),
    kit::Def<"GetTerm", &OwnCall<&OperatorExpressionVTable::GetTerm>::Call, "term_index">::Method(),
    kit::kEnd,
};

PyMethodDef kStarExpressionMethods[] = {
    kit::Def<"GetStarredExpression", &OwnCall<&StarExpressionVTable::GetStarredExpression>::Call>::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeExpressionClass(PyObject* m) {
  kit::Inherit(gExpressionVTable, gNodeVTable);
  gExpressionVTable.GetSubExpr =
      NodeOp<"GetSubExpr", &ExpressionVTable::GetSubExpr, Returns::Expression>(ExpressionGetSubExpr);
  gExpressionVTable.GetSubExprCount =
      NodeOp<"GetSubExprCount", &ExpressionVTable::GetSubExprCount>(ExpressionGetSubExprCount);
  return MakeNode<&gExpressionVTable>(
      m, {.name = "duderuro.treeprobe.CExpression", .base = gNodeType, .methods = kExpressionMethods},
      &gExpressionType);
}

bool MakeOperatorExpressionClass(PyObject* m) {
  kit::Inherit(gOperatorExpressionVTable, gExpressionVTable);
  gOperatorExpressionVTable.GetOperatorStr =
      NodeOp<"GetOperatorStr", &OperatorExpressionVTable::GetOperatorStr, Returns::Str>(OperatorGetOperatorStr);
  gOperatorExpressionVTable.GetTermCount =
      NodeOp<"GetTermCount", &OperatorExpressionVTable::GetTermCount>(OperatorGetTermCount);
  gOperatorExpressionVTable.GetTerm =
      NodeOp<"GetTerm", &OperatorExpressionVTable::GetTerm, Returns::Node>(OperatorGetTerm);
  return MakeNode<&gOperatorExpressionVTable>(m,
                                              {.name = "duderuro.treeprobe.COperatorExpression",
                                               .base = gExpressionType,
                                               .methods = kOperatorExpressionMethods},
                                              &gOperatorExpressionType);
}

bool MakeIfElseExpressionClass(PyObject* m) {
  kit::Inherit(gIfElseExpressionVTable, gExpressionVTable);
  return MakeNode<&gIfElseExpressionVTable>(
      m, {.name = "duderuro.treeprobe.CIfElseExpression", .base = gExpressionType}, &gIfElseExpressionType);
}

bool MakeStarExpressionClass(PyObject* m) {
  kit::Inherit(gStarExpressionVTable, gExpressionVTable);
  gStarExpressionVTable.GetStarredExpression =
      NodeOp<"GetStarredExpression", &StarExpressionVTable::GetStarredExpression, Returns::Expression>(
          StarGetStarredExpression);
  return MakeNode<&gStarExpressionVTable>(
      m, {.name = "duderuro.treeprobe.CStarExpression", .base = gExpressionType, .methods = kStarExpressionMethods},
      &gStarExpressionType);
}

bool MakeBinaryOpClass(PyObject* m) {
  kit::Inherit(gBinaryOpVTable, gNodeVTable);
  return MakeNode<&gBinaryOpVTable>(m, {.name = "duderuro.treeprobe.CBinaryOp", .base = gNodeType}, &gBinaryOpType);
}

bool MakeTestExprClass(PyObject* m) {
  kit::Inherit(gTestExprVTable, gExpressionVTable);
  return MakeNode<&gTestExprVTable>(m, {.name = "duderuro.treeprobe.CTestExpr", .base = gExpressionType},
                                    &gTestExprType);
}

}  // namespace treeprobe
