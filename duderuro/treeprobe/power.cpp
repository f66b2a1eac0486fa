// Powers, unary operations and named expressions: CPower, CFactorExpr,
// CNamedExpr.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyMethodDef kPowerMethods[] = {
    kit::Def<"GetExponentNode", &OwnCall<&PowerVTable::GetExponentNode>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kFactorExprMethods[] = {
    kit::Def<"GetUnaryOperator", &OwnCall<&FactorExprVTable::GetUnaryOperator>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kNamedExprMethods[] = {
    kit::Def<"GetAssignedName", &OwnCall<&NamedExprVTable::GetAssignedName>::Call>::Method(),
    kit::Def<"GetRightHandExpression", &OwnCall<&NamedExprVTable::GetRightHandExpression>::Call>::Method(),
    kit::kEnd,
};

}  // namespace

bool MakePowerClass(PyObject* m) {
  kit::Inherit(gPowerVTable, gAtomWithTrailersVTable);
  gPowerVTable.GetAtom.impl = Pending<"CPower.GetAtom", &AtomWithTrailersVTable::GetAtom>();
  gPowerVTable.GetTrailers.impl = Pending<"CPower.GetTrailers", &AtomWithTrailersVTable::GetTrailers>();
  gPowerVTable.GetExponentNode = NodeOp<"GetExponentNode", &PowerVTable::GetExponentNode, Returns::Node>(Pending<"CPower.GetExponentNode", &PowerVTable::GetExponentNode>());
  return MakeNode<&gPowerVTable>(m, {.name = "duderuro.treeprobe.CPower", .base = gAtomWithTrailersType, .final = true, .methods = kPowerMethods}, &gPowerType);
}

bool MakeFactorExprClass(PyObject* m) {
  kit::Inherit(gFactorExprVTable, gExpressionVTable);
  gFactorExprVTable.GetUnaryOperator = NodeOp<"GetUnaryOperator", &FactorExprVTable::GetUnaryOperator, Returns::Str>(Pending<"CFactorExpr.GetUnaryOperator", &FactorExprVTable::GetUnaryOperator>());
  return MakeNode<&gFactorExprVTable>(m, {.name = "duderuro.treeprobe.CFactorExpr", .base = gExpressionType, .methods = kFactorExprMethods}, &gFactorExprType);
}

bool MakeNamedExprClass(PyObject* m) {
  kit::Inherit(gNamedExprVTable, gExpressionVTable);
  gNamedExprVTable.GetAssignedName = NodeOp<"GetAssignedName", &NamedExprVTable::GetAssignedName, Returns::Node>(Pending<"CNamedExpr.GetAssignedName", &NamedExprVTable::GetAssignedName>());
  gNamedExprVTable.GetRightHandExpression = NodeOp<"GetRightHandExpression", &NamedExprVTable::GetRightHandExpression, Returns::Node>(Pending<"CNamedExpr.GetRightHandExpression", &NamedExprVTable::GetRightHandExpression>());
  return MakeNode<&gNamedExprVTable>(m, {.name = "duderuro.treeprobe.CNamedExpr", .base = gExpressionType, .final = true, .methods = kNamedExprMethods}, &gNamedExprType);
}

}  // namespace treeprobe
