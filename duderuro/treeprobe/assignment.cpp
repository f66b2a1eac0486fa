// The assignment and return statement nodes: CExprStmt, CAnnotatedAssignNode,
// CReturnStmt.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyMethodDef kExprStmtMethods[] = {
    kit::Def<"GetEqualCount", &OwnCall<&ExprStmtVTable::GetEqualCount>::Call>::Method(),
    kit::Def<"GetAugAssignOp", &OwnCall<&ExprStmtVTable::GetAugAssignOp>::Call>::Method(),
    kit::Def<"GetAnnotatedAssignNode", &OwnCall<&ExprStmtVTable::GetAnnotatedAssignNode>::Call>::Method(),
    kit::Def<"GetInitialTestExpr", &OwnCall<&ExprStmtVTable::GetInitialTestExpr>::Call>::Method(),
    kit::Def<"GetPostEqualsTestExpr", &OwnCall<&ExprStmtVTable::GetPostEqualsTestExpr>::Call, "equal_num">::Method(),
    kit::kEnd,
};

PyMethodDef kAnnotatedAssignMethods[] = {
    kit::Def<"GetTypeHintNode", &OwnCall<&AnnotatedAssignVTable::GetTypeHintNode>::Call>::Method(),
    kit::Def<"GetPostEqualsTestExpr", &OwnCall<&AnnotatedAssignVTable::GetPostEqualsTestExpr>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kReturnStmtMethods[] = {
    kit::Def<"GetValue", &OwnCall<&ReturnStmtVTable::GetValue>::Call>::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeExprStmtClass(PyObject* m) {
  kit::Inherit(gExprStmtVTable, gStmtVTable);
  gExprStmtVTable.GetEqualCount = NodeOp<"GetEqualCount", &ExprStmtVTable::GetEqualCount>(Pending<"CExprStmt.GetEqualCount", &ExprStmtVTable::GetEqualCount>());
  gExprStmtVTable.GetAugAssignOp = NodeOp<"GetAugAssignOp", &ExprStmtVTable::GetAugAssignOp, Returns::Str>(Pending<"CExprStmt.GetAugAssignOp", &ExprStmtVTable::GetAugAssignOp>());
  gExprStmtVTable.GetAnnotatedAssignNode = NodeOp<"GetAnnotatedAssignNode", &ExprStmtVTable::GetAnnotatedAssignNode, Returns::Node>(Pending<"CExprStmt.GetAnnotatedAssignNode", &ExprStmtVTable::GetAnnotatedAssignNode>());
  gExprStmtVTable.GetInitialTestExpr = NodeOp<"GetInitialTestExpr", &ExprStmtVTable::GetInitialTestExpr, Returns::Node>(Pending<"CExprStmt.GetInitialTestExpr", &ExprStmtVTable::GetInitialTestExpr>());
  gExprStmtVTable.GetPostEqualsTestExpr = NodeOp<"GetPostEqualsTestExpr", &ExprStmtVTable::GetPostEqualsTestExpr, Returns::Node>(Pending<"CExprStmt.GetPostEqualsTestExpr", &ExprStmtVTable::GetPostEqualsTestExpr>());
  return MakeNode<&gExprStmtVTable>(m, {.name = "duderuro.treeprobe.CExprStmt", .base = gStmtType, .methods = kExprStmtMethods}, &gExprStmtType);
}

bool MakeAnnotatedAssignClass(PyObject* m) {
  kit::Inherit(gAnnotatedAssignVTable, gNodeVTable);
  gAnnotatedAssignVTable.GetTypeHintNode = NodeOp<"GetTypeHintNode", &AnnotatedAssignVTable::GetTypeHintNode, Returns::Node>(Pending<"CAnnotatedAssignNode.GetTypeHintNode", &AnnotatedAssignVTable::GetTypeHintNode>());
  gAnnotatedAssignVTable.GetPostEqualsTestExpr = NodeOp<"GetPostEqualsTestExpr", &AnnotatedAssignVTable::GetPostEqualsTestExpr, Returns::Node>(Pending<"CAnnotatedAssignNode.GetPostEqualsTestExpr", &AnnotatedAssignVTable::GetPostEqualsTestExpr>());
  return MakeNode<&gAnnotatedAssignVTable>(m, {.name = "duderuro.treeprobe.CAnnotatedAssignNode", .base = gNodeType, .methods = kAnnotatedAssignMethods}, &gAnnotatedAssignType);
}

bool MakeReturnStmtClass(PyObject* m) {
  kit::Inherit(gReturnStmtVTable, gStmtVTable);
  gReturnStmtVTable.GetValue = NodeOp<"GetValue", &ReturnStmtVTable::GetValue, Returns::Node>(Pending<"CReturnStmt.GetValue", &ReturnStmtVTable::GetValue>());
  return MakeNode<&gReturnStmtVTable>(m, {.name = "duderuro.treeprobe.CReturnStmt", .base = gStmtType, .methods = kReturnStmtMethods}, &gReturnStmtType);
}

}  // namespace treeprobe
