// CAtom: parenthesized, list, dict and set displays and their tests, and the
// module functions on atoms.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {
namespace {

PyMethodDef kAtomMethods[] = {
    kit::Def<"GetInitialBracket", &OwnCall<&AtomVTable::GetInitialBracket>::Call>::Method(kInitialBracketDoc),
    kit::Def<"IsLiteral", &OwnCall<&AtomVTable::IsLiteral>::Call>::Method(kIsLiteralDoc),
    kit::Def<"IsComprehension", &OwnCall<&AtomVTable::IsComprehension>::Call>::Method(kIsComprehensionDoc),
    kit::Def<"IsTwoPlusStringLiterals", &OwnCall<&AtomVTable::IsTwoPlusStringLiterals>::Call>::Method(),
    kit::Def<"IsSetLiteral", &OwnCall<&AtomVTable::IsSetLiteral>::Call>::Method(),
    kit::Def<"GetDictLiteralPairList", &OwnCall<&AtomVTable::GetDictLiteralPairList>::Call>::Method(),
    kit::Def<"GetSetLiteralMemberList", &OwnCall<&AtomVTable::GetSetLiteralMemberList>::Call>::Method(),
    kit::kEnd,
};

PyObject* IsSetLiteralFunction(kit::Typed<&gAtomType, true, kit::Match::Subclass> atom_node) {
  const int r = IsSetLiteralOf(atom_node.get());
  return r < 0 ? nullptr : PyBool_FromLong(r);
}
PyObject* IsGenExpressionFunction(kit::Typed<&gAtomType, true, kit::Match::Subclass> atom_node) {
  const int r = IsGenExpressionOf(atom_node.get());
  return r < 0 ? nullptr : PyBool_FromLong(r);
}
PyObject* IsTupleLiteralNodeFunction(kit::Typed<&gNodeType, true, kit::Match::Subclass> node) {
  const int r = IsTupleLiteralNodeImpl(AsNode(node.get()));
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

}  // namespace

PyMethodDef kAtomFunctions[] = {
    kit::Def<"IsSetLiteral", IsSetLiteralFunction, "atom_node">::Function(kIsSetLiteralDoc),
    kit::Def<"IsGenExpression", IsGenExpressionFunction, "atom_node">::Function(),
    kit::Def<"IsTupleLiteralNode", IsTupleLiteralNodeFunction, "node">::Function(),
    kit::kEnd,
};

bool MakeAtomClass(PyObject* m) {
  kit::Inherit(gAtomVTable, gExpressionVTable);
  gAtomVTable.GetSubExpr.impl = AtomGetSubExpr;
  gAtomVTable.GetSubExprCount.impl = AtomGetSubExprCount;
  gAtomVTable.GetInitialBracket =
      NodeOp<"GetInitialBracket", &AtomVTable::GetInitialBracket, Returns::Str>(AtomGetInitialBracket);
  gAtomVTable.IsLiteral = NodeOp<"IsLiteral", &AtomVTable::IsLiteral>(AtomIsLiteral);
  gAtomVTable.IsComprehension = NodeOp<"IsComprehension", &AtomVTable::IsComprehension>(AtomIsComprehension);
  gAtomVTable.IsTwoPlusStringLiterals =
      NodeOp<"IsTwoPlusStringLiterals", &AtomVTable::IsTwoPlusStringLiterals>(AtomIsTwoPlusStringLiterals);
  gAtomVTable.IsSetLiteral = NodeOp<"IsSetLiteral", &AtomVTable::IsSetLiteral>(AtomIsSetLiteral);
  gAtomVTable.GetDictLiteralPairList =
      NodeOp<"GetDictLiteralPairList", &AtomVTable::GetDictLiteralPairList, Returns::List>(AtomGetDictLiteralPairList);
  gAtomVTable.GetSetLiteralMemberList =
      NodeOp<"GetSetLiteralMemberList", &AtomVTable::GetSetLiteralMemberList, Returns::List>(
          AtomGetSetLiteralMemberList);
  return MakeNode<&gAtomVTable>(
      m, {.name = "duderuro.treeprobe.CAtom", .base = gExpressionType, .final = true, .methods = kAtomMethods},
      &gAtomType);
}

}  // namespace treeprobe
