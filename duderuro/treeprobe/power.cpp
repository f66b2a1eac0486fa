// Powers, unary operations and named expressions: CPower, CFactorExpr,
// CNamedExpr.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {
namespace {

PyMethodDef kPowerMethods[] = {
    kit::Def<"GetExponentNode", &OwnCall<&PowerVTable::GetExponentNode>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kFactorExprMethods[] = {
    kit::Def<"GetUnaryOperator", &OwnCall<&FactorExprVTable::GetUnaryOperator>::Call>::Method(kUnaryOperatorDoc),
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
  gPowerVTable.GetAtom.impl = PowerGetAtom;
  gPowerVTable.GetTrailers.impl = PowerGetTrailers;
  gPowerVTable.GetExponentNode =
      NodeOp<"GetExponentNode", &PowerVTable::GetExponentNode, Returns::Node>(PowerGetExponentNode);
  return MakeNode<&gPowerVTable>(
      m, {.name = "duderuro.treeprobe.CPower", .base = gAtomWithTrailersType, .final = true, .methods = kPowerMethods},
      &gPowerType);
}

bool MakeFactorExprClass(PyObject* m) {
  kit::Inherit(gFactorExprVTable, gExpressionVTable);
  gFactorExprVTable.GetUnaryOperator =
      NodeOp<"GetUnaryOperator", &FactorExprVTable::GetUnaryOperator, Returns::Str>(FactorGetUnaryOperator);
  return MakeNode<&gFactorExprVTable>(
      m, {.name = "duderuro.treeprobe.CFactorExpr", .base = gExpressionType, .methods = kFactorExprMethods},
      &gFactorExprType);
}

bool MakeNamedExprClass(PyObject* m) {
  kit::Inherit(gNamedExprVTable, gExpressionVTable);
  gNamedExprVTable.GetAssignedName =
      NodeOp<"GetAssignedName", &NamedExprVTable::GetAssignedName, Returns::Node>(NamedGetAssignedName);
  gNamedExprVTable.GetRightHandExpression =
      NodeOp<"GetRightHandExpression", &NamedExprVTable::GetRightHandExpression, Returns::Node>(
          NamedGetRightHandExpression);
  return MakeNode<&gNamedExprVTable>(
      m,
      {.name = "duderuro.treeprobe.CNamedExpr", .base = gExpressionType, .final = true, .methods = kNamedExprMethods},
      &gNamedExprType);
}

}  // namespace treeprobe
