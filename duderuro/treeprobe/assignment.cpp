// The assignment and return statement nodes: CExprStmt, CAnnotatedAssignNode,
// CReturnStmt.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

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
  gExprStmtVTable.GetEqualCount = NodeOp<"GetEqualCount", &ExprStmtVTable::GetEqualCount>(ExprStmtGetEqualCount);
  gExprStmtVTable.GetAugAssignOp =
      NodeOp<"GetAugAssignOp", &ExprStmtVTable::GetAugAssignOp, Returns::Str>(ExprStmtGetAugAssignOp);
  gExprStmtVTable.GetAnnotatedAssignNode =
      NodeOp<"GetAnnotatedAssignNode", &ExprStmtVTable::GetAnnotatedAssignNode, Returns::Node>(
          ExprStmtGetAnnotatedAssignNode);
  gExprStmtVTable.GetInitialTestExpr =
      NodeOp<"GetInitialTestExpr", &ExprStmtVTable::GetInitialTestExpr, Returns::Node>(ExprStmtGetInitialTestExpr);
  gExprStmtVTable.GetPostEqualsTestExpr =
      NodeOp<"GetPostEqualsTestExpr", &ExprStmtVTable::GetPostEqualsTestExpr, Returns::Node>(
          ExprStmtGetPostEqualsTestExpr);
  return MakeNode<&gExprStmtVTable>(
      m, {.name = "duderuro.treeprobe.CExprStmt", .base = gStmtType, .methods = kExprStmtMethods}, &gExprStmtType);
}

bool MakeAnnotatedAssignClass(PyObject* m) {
  kit::Inherit(gAnnotatedAssignVTable, gNodeVTable);
  gAnnotatedAssignVTable.GetTypeHintNode =
      NodeOp<"GetTypeHintNode", &AnnotatedAssignVTable::GetTypeHintNode, Returns::Node>(AnnAssignGetTypeHintNode);
  gAnnotatedAssignVTable.GetPostEqualsTestExpr =
      NodeOp<"GetPostEqualsTestExpr", &AnnotatedAssignVTable::GetPostEqualsTestExpr, Returns::Node>(
          AnnAssignGetPostEqualsTestExpr);
  return MakeNode<&gAnnotatedAssignVTable>(
      m, {.name = "duderuro.treeprobe.CAnnotatedAssignNode", .base = gNodeType, .methods = kAnnotatedAssignMethods},
      &gAnnotatedAssignType);
}

bool MakeReturnStmtClass(PyObject* m) {
  kit::Inherit(gReturnStmtVTable, gStmtVTable);
  gReturnStmtVTable.GetValue = NodeOp<"GetValue", &ReturnStmtVTable::GetValue, Returns::Node>(ReturnGetValue);
  return MakeNode<&gReturnStmtVTable>(
      m, {.name = "duderuro.treeprobe.CReturnStmt", .base = gStmtType, .methods = kReturnStmtMethods},
      &gReturnStmtType);
}

}  // namespace treeprobe
