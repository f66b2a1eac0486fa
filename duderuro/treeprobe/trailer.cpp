// CTrailer and the atoms with trailers: CAtomWithTrailers and CAtomExpr.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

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
  gTrailerVTable.GetDotName = NodeOp<"GetDotName", &TrailerVTable::GetDotName, Returns::Str>(TrailerGetDotName);
  gTrailerVTable.GetNestedNode =
      NodeOp<"GetNestedNode", &TrailerVTable::GetNestedNode, Returns::Node>(TrailerGetNestedNode);
  gTrailerVTable.GetInitialToken =
      NodeOp<"GetInitialToken", &TrailerVTable::GetInitialToken, Returns::Str>(TrailerGetInitialToken);
  return MakeNode<&gTrailerVTable>(m,
                                   {.name = "duderuro.treeprobe.CTrailer",
                                    .base = gNodeType,
                                    .final = true,
                                    .methods = kTrailerMethods,
                                    .slots = kTrailerSlots},
                                   &gTrailerType);
}

bool MakeAtomWithTrailersClass(PyObject* m) {
  kit::Inherit(gAtomWithTrailersVTable, gExpressionVTable);
  gAtomWithTrailersVTable.GetAtom =
      NodeOp<"GetAtom", &AtomWithTrailersVTable::GetAtom, Returns::Node>(AtomWithTrailersGetAtom);
  gAtomWithTrailersVTable.GetTrailers =
      NodeOp<"GetTrailers", &AtomWithTrailersVTable::GetTrailers, Returns::List>(AtomWithTrailersGetTrailers);
  return MakeNode<&gAtomWithTrailersVTable>(m,
                                            {.name = "duderuro.treeprobe.CAtomWithTrailers",
                                             .base = gExpressionType,
                                             .methods = kAtomWithTrailersMethods,
                                             .slots = kAtomWithTrailersSlots},
                                            &gAtomWithTrailersType);
}

bool MakeAtomExprClass(PyObject* m) {
  kit::Inherit(gAtomExprVTable, gAtomWithTrailersVTable);
  gAtomExprVTable.GetAtom.impl = AtomExprGetAtom;
  gAtomExprVTable.GetTrailers.impl = AtomExprGetTrailers;
  gAtomExprVTable.GetPrefix = NodeOp<"GetPrefix", &AtomExprVTable::GetPrefix, Returns::Node>(AtomExprGetPrefix);
  return MakeNode<&gAtomExprVTable>(
      m, {.name = "duderuro.treeprobe.CAtomExpr", .base = gAtomWithTrailersType, .methods = kAtomExprMethods},
      &gAtomExprType);
}

}  // namespace treeprobe
