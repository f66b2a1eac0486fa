// The type-parameter nodes: CTypeParameter, CWithTypeParameters,
// CTypeAliasStmt.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {
namespace {

PyMethodDef kTypeParameterMethods[] = {
    kit::Def<"GetName", &OwnCall<&TypeParameterVTable::GetName>::Call>::Method(),
    kit::Def<"GetNameNode", &OwnCall<&TypeParameterVTable::GetNameNode>::Call>::Method(),
    kit::Def<"GetPrefix", &OwnCall<&TypeParameterVTable::GetPrefix>::Call>::Method(),
    kit::Def<"_GetNameIndex", &OwnCall<&TypeParameterVTable::_GetNameIndex>::Call>::Method(kNameIndexDoc),
    kit::Def<"GetSpecNode", &OwnCall<&TypeParameterVTable::GetSpecNode>::Call>::Method(),
    kit::Def<"GetDefaultNode", &OwnCall<&TypeParameterVTable::GetDefaultNode>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kWithTypeParametersMethods[] = {
    kit::Def<"GetTypeParameters", WithTypeParamsGetTypeParameters>::Method(),
    kit::Def<"GetTypeParameterScopedStatement", WithTypeParamsGetScopedStatement>::Method(),
    kit::kEnd,
};

PyMethodDef kTypeAliasStmtMethods[] = {
    kit::Def<"GetTypeParameters", &OwnCall<&TypeAliasStmtVTable::GetTypeParameters>::Call>::Method(),
    kit::Def<"GetAliasName", &OwnCall<&TypeAliasStmtVTable::GetAliasName>::Call>::Method(),
    kit::Def<"GetAliasDefinition", &OwnCall<&TypeAliasStmtVTable::GetAliasDefinition>::Call>::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeTypeParameterClass(PyObject* m) {
  kit::Inherit(gTypeParameterVTable, gNodeVTable);
  gTypeParameterVTable.GetName = NodeOp<"GetName", &TypeParameterVTable::GetName, Returns::Str>(TypeParamGetName);
  gTypeParameterVTable.GetNameNode =
      NodeOp<"GetNameNode", &TypeParameterVTable::GetNameNode, Returns::Node>(TypeParamGetNameNode);
  gTypeParameterVTable.GetPrefix =
      NodeOp<"GetPrefix", &TypeParameterVTable::GetPrefix, Returns::Str>(TypeParamGetPrefix);
  gTypeParameterVTable._GetNameIndex =
      NodeOp<"_GetNameIndex", &TypeParameterVTable::_GetNameIndex, Returns::Object, -2>(TypeParamGetNameIndex);
  gTypeParameterVTable.GetSpecNode =
      NodeOp<"GetSpecNode", &TypeParameterVTable::GetSpecNode, Returns::Node>(TypeParamGetSpecNode);
  gTypeParameterVTable.GetDefaultNode =
      NodeOp<"GetDefaultNode", &TypeParameterVTable::GetDefaultNode, Returns::Node>(TypeParamGetDefaultNode);
  return MakeNode<&gTypeParameterVTable>(
      m, {.name = "duderuro.treeprobe.CTypeParameter", .base = gNodeType, .methods = kTypeParameterMethods},
      &gTypeParameterType);
}

bool MakeWithTypeParametersClass(PyObject* m) {
  kit::Inherit(gWithTypeParametersVTable, gStmtVTable);
  return MakeNode<&gWithTypeParametersVTable>(
      m, {.name = "duderuro.treeprobe.CWithTypeParameters", .base = gStmtType, .methods = kWithTypeParametersMethods},
      &gWithTypeParametersType);
}

bool MakeTypeAliasStmtClass(PyObject* m) {
  kit::Inherit(gTypeAliasStmtVTable, gStmtVTable);
  gTypeAliasStmtVTable.GetTypeParameters =
      NodeOp<"GetTypeParameters", &TypeAliasStmtVTable::GetTypeParameters, Returns::List>(TypeAliasGetTypeParameters);
  gTypeAliasStmtVTable.GetAliasName =
      NodeOp<"GetAliasName", &TypeAliasStmtVTable::GetAliasName, Returns::Node>(TypeAliasGetAliasName);
  gTypeAliasStmtVTable.GetAliasDefinition =
      NodeOp<"GetAliasDefinition", &TypeAliasStmtVTable::GetAliasDefinition, Returns::Node>(
          TypeAliasGetAliasDefinition);
  return MakeNode<&gTypeAliasStmtVTable>(
      m, {.name = "duderuro.treeprobe.CTypeAliasStmt", .base = gStmtType, .methods = kTypeAliasStmtMethods},
      &gTypeAliasStmtType);
}

}  // namespace treeprobe
