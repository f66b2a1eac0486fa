// CTrailer and the atoms with trailers: CAtomWithTrailers and CAtomExpr.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyMethodDef kTrailerMethods[] = {
    kit::Def<"GetDotName", &OwnCall<&TrailerVTable::GetDotName>::Call>::Method(),
    kit::Def<"GetNestedNode", &OwnCall<&TrailerVTable::GetNestedNode>::Call>::Method(),
    kit::Def<"GetInitialToken", &OwnCall<&TrailerVTable::GetInitialToken>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kAtomWithTrailersMethods[] = {
    kit::Def<"GetAtom", &OwnCall<&AtomWithTrailersVTable::GetAtom>::Call>::Method(),
    kit::Def<"GetTrailers", &OwnCall<&AtomWithTrailersVTable::GetTrailers>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kAtomExprMethods[] = {
    kit::Def<"GetPrefix", &OwnCall<&AtomExprVTable::GetPrefix>::Call>::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeTrailerClass(PyObject* m) {
  kit::Inherit(gTrailerVTable, gNodeVTable);
  gTrailerVTable.GetDotName = NodeOp<"GetDotName", &TrailerVTable::GetDotName, Returns::Str>(Pending<"CTrailer.GetDotName", &TrailerVTable::GetDotName>());
  gTrailerVTable.GetNestedNode = NodeOp<"GetNestedNode", &TrailerVTable::GetNestedNode, Returns::Node>(Pending<"CTrailer.GetNestedNode", &TrailerVTable::GetNestedNode>());
  gTrailerVTable.GetInitialToken = NodeOp<"GetInitialToken", &TrailerVTable::GetInitialToken, Returns::Str>(Pending<"CTrailer.GetInitialToken", &TrailerVTable::GetInitialToken>());
  return MakeNode<&gTrailerVTable>(m, {.name = "duderuro.treeprobe.CTrailer", .base = gNodeType, .final = true, .methods = kTrailerMethods}, &gTrailerType);
}

bool MakeAtomWithTrailersClass(PyObject* m) {
  kit::Inherit(gAtomWithTrailersVTable, gExpressionVTable);
  gAtomWithTrailersVTable.GetAtom = NodeOp<"GetAtom", &AtomWithTrailersVTable::GetAtom, Returns::Node>(Pending<"CAtomWithTrailers.GetAtom", &AtomWithTrailersVTable::GetAtom>());
  gAtomWithTrailersVTable.GetTrailers = NodeOp<"GetTrailers", &AtomWithTrailersVTable::GetTrailers, Returns::List>(Pending<"CAtomWithTrailers.GetTrailers", &AtomWithTrailersVTable::GetTrailers>());
  return MakeNode<&gAtomWithTrailersVTable>(m, {.name = "duderuro.treeprobe.CAtomWithTrailers", .base = gExpressionType, .methods = kAtomWithTrailersMethods}, &gAtomWithTrailersType);
}

bool MakeAtomExprClass(PyObject* m) {
  kit::Inherit(gAtomExprVTable, gAtomWithTrailersVTable);
  gAtomExprVTable.GetAtom.impl = Pending<"CAtomExpr.GetAtom", &AtomWithTrailersVTable::GetAtom>();
  gAtomExprVTable.GetTrailers.impl = Pending<"CAtomExpr.GetTrailers", &AtomWithTrailersVTable::GetTrailers>();
  gAtomExprVTable.GetPrefix = NodeOp<"GetPrefix", &AtomExprVTable::GetPrefix, Returns::Node>(Pending<"CAtomExpr.GetPrefix", &AtomExprVTable::GetPrefix>());
  return MakeNode<&gAtomExprVTable>(m, {.name = "duderuro.treeprobe.CAtomExpr", .base = gAtomWithTrailersType, .methods = kAtomExprMethods}, &gAtomExprType);
}

}  // namespace treeprobe
