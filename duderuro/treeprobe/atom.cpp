// CAtom: parenthesized, list, dict and set displays and their tests, and the
// module functions on atoms.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyMethodDef kAtomMethods[] = {
    kit::Def<"GetInitialBracket", &OwnCall<&AtomVTable::GetInitialBracket>::Call>::Method(),
    kit::Def<"IsLiteral", &OwnCall<&AtomVTable::IsLiteral>::Call>::Method(),
    kit::Def<"IsComprehension", &OwnCall<&AtomVTable::IsComprehension>::Call>::Method(),
    kit::Def<"IsTwoPlusStringLiterals", &OwnCall<&AtomVTable::IsTwoPlusStringLiterals>::Call>::Method(),
    kit::Def<"IsSetLiteral", &OwnCall<&AtomVTable::IsSetLiteral>::Call>::Method(),
    kit::Def<"GetDictLiteralPairList", &OwnCall<&AtomVTable::GetDictLiteralPairList>::Call>::Method(),
    kit::Def<"GetSetLiteralMemberList", &OwnCall<&AtomVTable::GetSetLiteralMemberList>::Call>::Method(),
    kit::kEnd,
};

PyObject* IsSetLiteralFunction(kit::Typed<&gAtomType, true, kit::Match::Subclass>) { return NotYet("IsSetLiteral"); }
PyObject* IsGenExpressionFunction(kit::Typed<&gAtomType, true, kit::Match::Subclass>) {
  return NotYet("IsGenExpression");
}
PyObject* IsTupleLiteralNodeFunction(kit::Typed<&gNodeType, true, kit::Match::Subclass> node) {
  const int r = IsTupleLiteralNodeImpl(AsNode(node.get()));
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

}  // namespace

int IsTupleLiteralNodeImpl(Node*) { return NotYetAs<int>("IsTupleLiteralNode"); }

PyMethodDef kAtomFunctions[] = {
    kit::Def<"IsSetLiteral", IsSetLiteralFunction, "atom_node">::Function(),
    kit::Def<"IsGenExpression", IsGenExpressionFunction, "atom_node">::Function(),
    kit::Def<"IsTupleLiteralNode", IsTupleLiteralNodeFunction, "node">::Function(),
    kit::kEnd,
};

bool MakeAtomClass(PyObject* m) {
  kit::Inherit(gAtomVTable, gExpressionVTable);
  gAtomVTable.GetSubExpr.impl = Pending<"CAtom.GetSubExpr", &ExpressionVTable::GetSubExpr>();
  gAtomVTable.GetSubExprCount.impl = Pending<"CAtom.GetSubExprCount", &ExpressionVTable::GetSubExprCount>();
  gAtomVTable.GetInitialBracket = NodeOp<"GetInitialBracket", &AtomVTable::GetInitialBracket, Returns::Str>(Pending<"CAtom.GetInitialBracket", &AtomVTable::GetInitialBracket>());
  gAtomVTable.IsLiteral = NodeOp<"IsLiteral", &AtomVTable::IsLiteral>(Pending<"CAtom.IsLiteral", &AtomVTable::IsLiteral>());
  gAtomVTable.IsComprehension = NodeOp<"IsComprehension", &AtomVTable::IsComprehension>(Pending<"CAtom.IsComprehension", &AtomVTable::IsComprehension>());
  gAtomVTable.IsTwoPlusStringLiterals = NodeOp<"IsTwoPlusStringLiterals", &AtomVTable::IsTwoPlusStringLiterals>(Pending<"CAtom.IsTwoPlusStringLiterals", &AtomVTable::IsTwoPlusStringLiterals>());
  gAtomVTable.IsSetLiteral = NodeOp<"IsSetLiteral", &AtomVTable::IsSetLiteral>(Pending<"CAtom.IsSetLiteral", &AtomVTable::IsSetLiteral>());
  gAtomVTable.GetDictLiteralPairList = NodeOp<"GetDictLiteralPairList", &AtomVTable::GetDictLiteralPairList, Returns::List>(Pending<"CAtom.GetDictLiteralPairList", &AtomVTable::GetDictLiteralPairList>());
  gAtomVTable.GetSetLiteralMemberList = NodeOp<"GetSetLiteralMemberList", &AtomVTable::GetSetLiteralMemberList, Returns::List>(Pending<"CAtom.GetSetLiteralMemberList", &AtomVTable::GetSetLiteralMemberList>());
  return MakeNode<&gAtomVTable>(m, {.name = "duderuro.treeprobe.CAtom", .base = gExpressionType, .final = true, .methods = kAtomMethods}, &gAtomType);
}

}  // namespace treeprobe
