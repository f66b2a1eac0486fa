// The argument and parameter nodes and the module functions that read
// argument lists into CArgInfo records.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyMethodDef kSingleUsedArgumentMethods[] = {
    kit::Def<"GetPrefix", &OwnCall<&SingleUsedArgumentVTable::GetPrefix>::Call>::Method(),
    kit::Def<"GetName", &OwnCall<&SingleUsedArgumentVTable::GetName>::Call>::Method(),
    kit::Def<"GetValue", &OwnCall<&SingleUsedArgumentVTable::GetValue>::Call>::Method(),
    kit::Def<"IsUnparenthesizedGenExpr", &OwnCall<&SingleUsedArgumentVTable::IsUnparenthesizedGenExpr>::Call>::Method(),
    kit::Def<"GetNameAssigned", &OwnCall<&SingleUsedArgumentVTable::GetNameAssigned>::Call>::Method(),
    kit::Def<"GetNamedRightHandExpression", &OwnCall<&SingleUsedArgumentVTable::GetNamedRightHandExpression>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kFunctionParameterDefMethods[] = {
    kit::Def<"GetNestedListNode", &OwnCall<&FunctionParameterDefVTable::GetNestedListNode>::Call>::Method(),
    kit::Def<"GetName", &OwnCall<&FunctionParameterDefVTable::GetName>::Call>::Method(),
    kit::Def<"GetTypeExpr", &OwnCall<&FunctionParameterDefVTable::GetTypeExpr>::Call>::Method(),
    kit::kEnd,
};

PyObject* GetMatchingChildToken(PyObject*, PyObject*) { return NotYet("_GetMatchingChildToken"); }
PyObject* GetTokenEndIndex(PyObject*) { return NotYet("GetTokenEndIndex"); }
PyObject* GetDefiningArgInfoList(PyObject*) { return NotYet("GetDefiningArgInfoList"); }
PyObject* GetUsedArgInfoList(PyObject*) { return NotYet("GetUsedArgInfoList"); }

}  // namespace

PyMethodDef kArgumentFunctions[] = {
    kit::Def<"_GetMatchingChildToken", GetMatchingChildToken, "node", "text">::Function(),
    kit::Def<"GetTokenEndIndex", GetTokenEndIndex, "node">::Function(),
    kit::Def<"GetDefiningArgInfoList", GetDefiningArgInfoList, "node">::Function(),
    kit::Def<"GetUsedArgInfoList", GetUsedArgInfoList, "node">::Function(),
    kit::kEnd,
};

bool MakeSingleUsedArgumentClass(PyObject* m) {
  kit::Inherit(gSingleUsedArgumentVTable, gNodeVTable);
  gSingleUsedArgumentVTable.GetPrefix = NodeOp<"GetPrefix", &SingleUsedArgumentVTable::GetPrefix, Returns::Str>(Pending<"CSingleUsedArgumentNode.GetPrefix", &SingleUsedArgumentVTable::GetPrefix>());
  gSingleUsedArgumentVTable.GetName = NodeOp<"GetName", &SingleUsedArgumentVTable::GetName, Returns::Node>(Pending<"CSingleUsedArgumentNode.GetName", &SingleUsedArgumentVTable::GetName>());
  gSingleUsedArgumentVTable.GetValue = NodeOp<"GetValue", &SingleUsedArgumentVTable::GetValue, Returns::Node>(Pending<"CSingleUsedArgumentNode.GetValue", &SingleUsedArgumentVTable::GetValue>());
  gSingleUsedArgumentVTable.IsUnparenthesizedGenExpr = NodeOp<"IsUnparenthesizedGenExpr", &SingleUsedArgumentVTable::IsUnparenthesizedGenExpr>(Pending<"CSingleUsedArgumentNode.IsUnparenthesizedGenExpr", &SingleUsedArgumentVTable::IsUnparenthesizedGenExpr>());
  gSingleUsedArgumentVTable.GetNameAssigned = NodeOp<"GetNameAssigned", &SingleUsedArgumentVTable::GetNameAssigned, Returns::Node>(Pending<"CSingleUsedArgumentNode.GetNameAssigned", &SingleUsedArgumentVTable::GetNameAssigned>());
  gSingleUsedArgumentVTable.GetNamedRightHandExpression = NodeOp<"GetNamedRightHandExpression", &SingleUsedArgumentVTable::GetNamedRightHandExpression, Returns::Node>(Pending<"CSingleUsedArgumentNode.GetNamedRightHandExpression", &SingleUsedArgumentVTable::GetNamedRightHandExpression>());
  return MakeNode<&gSingleUsedArgumentVTable>(m, {.name = "duderuro.treeprobe.CSingleUsedArgumentNode", .base = gNodeType, .final = true, .methods = kSingleUsedArgumentMethods}, &gSingleUsedArgumentType);
}

bool MakeFunctionParameterDefClass(PyObject* m) {
  kit::Inherit(gFunctionParameterDefVTable, gNodeVTable);
  gFunctionParameterDefVTable.GetNestedListNode = NodeOp<"GetNestedListNode", &FunctionParameterDefVTable::GetNestedListNode, Returns::Node>(Pending<"CFunctionParameterDef.GetNestedListNode", &FunctionParameterDefVTable::GetNestedListNode>());
  gFunctionParameterDefVTable.GetName = NodeOp<"GetName", &FunctionParameterDefVTable::GetName, Returns::Node>(Pending<"CFunctionParameterDef.GetName", &FunctionParameterDefVTable::GetName>());
  gFunctionParameterDefVTable.GetTypeExpr = NodeOp<"GetTypeExpr", &FunctionParameterDefVTable::GetTypeExpr, Returns::Node>(Pending<"CFunctionParameterDef.GetTypeExpr", &FunctionParameterDefVTable::GetTypeExpr>());
  return MakeNode<&gFunctionParameterDefVTable>(m, {.name = "duderuro.treeprobe.CFunctionParameterDef", .base = gNodeType, .final = true, .methods = kFunctionParameterDefMethods}, &gFunctionParameterDefType);
}

bool MakeDefiningArglistClass(PyObject* m) {
  kit::Inherit(gDefiningArglistVTable, gNodeVTable);
  return MakeNode<&gDefiningArglistVTable>(m, {.name = "duderuro.treeprobe.CDefiningArglistNode", .base = gNodeType}, &gDefiningArglistType);
}

bool MakeUsedArglistClass(PyObject* m) {
  kit::Inherit(gUsedArglistVTable, gNodeVTable);
  return MakeNode<&gUsedArglistVTable>(m, {.name = "duderuro.treeprobe.CUsedArglistNode", .base = gNodeType}, &gUsedArglistType);
}

bool MakeParametersClass(PyObject* m) {
  kit::Inherit(gParametersVTable, gNodeVTable);
  return MakeNode<&gParametersVTable>(m, {.name = "duderuro.treeprobe.CParametersNode", .base = gNodeType}, &gParametersType);
}

}  // namespace treeprobe
