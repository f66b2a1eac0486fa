// The type-parameter nodes: CTypeParameter, CWithTypeParameters,
// CTypeAliasStmt.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyMethodDef kTypeParameterMethods[] = {
    kit::Def<"GetName", &OwnCall<&TypeParameterVTable::GetName>::Call>::Method(),
    kit::Def<"GetNameNode", &OwnCall<&TypeParameterVTable::GetNameNode>::Call>::Method(),
    kit::Def<"GetPrefix", &OwnCall<&TypeParameterVTable::GetPrefix>::Call>::Method(),
    kit::Def<"_GetNameIndex", &OwnCall<&TypeParameterVTable::_GetNameIndex>::Call>::Method(),
    kit::Def<"GetSpecNode", &OwnCall<&TypeParameterVTable::GetSpecNode>::Call>::Method(),
    kit::Def<"GetDefaultNode", &OwnCall<&TypeParameterVTable::GetDefaultNode>::Call>::Method(),
    kit::kEnd,
};

PyObject* WithTypeParametersGetTypeParameters(Node*) { return NotYet("CWithTypeParameters.GetTypeParameters"); }
PyObject* WithTypeParametersGetTypeParameterScopedStatement(Node*) { return NotYet("CWithTypeParameters.GetTypeParameterScopedStatement"); }

PyMethodDef kWithTypeParametersMethods[] = {
    kit::Def<"GetTypeParameters", WithTypeParametersGetTypeParameters>::Method(),
    kit::Def<"GetTypeParameterScopedStatement", WithTypeParametersGetTypeParameterScopedStatement>::Method(),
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
  gTypeParameterVTable.GetName = NodeOp<"GetName", &TypeParameterVTable::GetName, Returns::Str>(Pending<"CTypeParameter.GetName", &TypeParameterVTable::GetName>());
  gTypeParameterVTable.GetNameNode = NodeOp<"GetNameNode", &TypeParameterVTable::GetNameNode, Returns::Node>(Pending<"CTypeParameter.GetNameNode", &TypeParameterVTable::GetNameNode>());
  gTypeParameterVTable.GetPrefix = NodeOp<"GetPrefix", &TypeParameterVTable::GetPrefix, Returns::Str>(Pending<"CTypeParameter.GetPrefix", &TypeParameterVTable::GetPrefix>());
  gTypeParameterVTable._GetNameIndex = NodeOp<"_GetNameIndex", &TypeParameterVTable::_GetNameIndex, Returns::Object, -2>(Pending<"CTypeParameter._GetNameIndex", &TypeParameterVTable::_GetNameIndex>());
  gTypeParameterVTable.GetSpecNode = NodeOp<"GetSpecNode", &TypeParameterVTable::GetSpecNode, Returns::Node>(Pending<"CTypeParameter.GetSpecNode", &TypeParameterVTable::GetSpecNode>());
  gTypeParameterVTable.GetDefaultNode = NodeOp<"GetDefaultNode", &TypeParameterVTable::GetDefaultNode, Returns::Node>(Pending<"CTypeParameter.GetDefaultNode", &TypeParameterVTable::GetDefaultNode>());
  return MakeNode<&gTypeParameterVTable>(m, {.name = "duderuro.treeprobe.CTypeParameter", .base = gNodeType, .methods = kTypeParameterMethods}, &gTypeParameterType);
}

bool MakeWithTypeParametersClass(PyObject* m) {
  kit::Inherit(gWithTypeParametersVTable, gStmtVTable);
  return MakeNode<&gWithTypeParametersVTable>(m, {.name = "duderuro.treeprobe.CWithTypeParameters", .base = gStmtType, .methods = kWithTypeParametersMethods}, &gWithTypeParametersType);
}

bool MakeTypeAliasStmtClass(PyObject* m) {
  kit::Inherit(gTypeAliasStmtVTable, gStmtVTable);
  gTypeAliasStmtVTable.GetTypeParameters = NodeOp<"GetTypeParameters", &TypeAliasStmtVTable::GetTypeParameters, Returns::List>(Pending<"CTypeAliasStmt.GetTypeParameters", &TypeAliasStmtVTable::GetTypeParameters>());
  gTypeAliasStmtVTable.GetAliasName = NodeOp<"GetAliasName", &TypeAliasStmtVTable::GetAliasName, Returns::Node>(Pending<"CTypeAliasStmt.GetAliasName", &TypeAliasStmtVTable::GetAliasName>());
  gTypeAliasStmtVTable.GetAliasDefinition = NodeOp<"GetAliasDefinition", &TypeAliasStmtVTable::GetAliasDefinition, Returns::Node>(Pending<"CTypeAliasStmt.GetAliasDefinition", &TypeAliasStmtVTable::GetAliasDefinition>());
  return MakeNode<&gTypeAliasStmtVTable>(m, {.name = "duderuro.treeprobe.CTypeAliasStmt", .base = gStmtType, .methods = kTypeAliasStmtMethods}, &gTypeAliasStmtType);
}

}  // namespace treeprobe
