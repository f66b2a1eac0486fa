// The argument and parameter nodes and the module functions that read
// argument lists into CArgInfo records.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodeparts.h"

namespace treeprobe {
namespace {

PyMethodDef kSingleUsedArgumentMethods[] = {
    kit::Def<"GetPrefix", &OwnCall<&SingleUsedArgumentVTable::GetPrefix>::Call>::Method(),
    kit::Def<"GetName", &OwnCall<&SingleUsedArgumentVTable::GetName>::Call>::Method(),
    kit::Def<"GetValue", &OwnCall<&SingleUsedArgumentVTable::GetValue>::Call>::Method(),
    kit::Def<"IsUnparenthesizedGenExpr", &OwnCall<&SingleUsedArgumentVTable::IsUnparenthesizedGenExpr>::Call>::Method(),
    kit::Def<"GetNameAssigned", &OwnCall<&SingleUsedArgumentVTable::GetNameAssigned>::Call>::Method(),
    kit::Def<"GetNamedRightHandExpression",
             &OwnCall<&SingleUsedArgumentVTable::GetNamedRightHandExpression>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kFunctionParameterDefMethods[] = {
    kit::Def<"GetNestedListNode", &OwnCall<&FunctionParameterDefVTable::GetNestedListNode>::Call>::Method(),
    kit::Def<"GetName", &OwnCall<&FunctionParameterDefVTable::GetName>::Call>::Method(),
    kit::Def<"GetTypeExpr", &OwnCall<&FunctionParameterDefVTable::GetTypeExpr>::Call>::Method(),
    kit::kEnd,
};

}  // namespace

PyMethodDef kArgumentFunctions[] = {
    kit::Def<"_GetMatchingChildToken", GetMatchingChildTokenFunction, "node", "text">::Function(),
    kit::Def<"GetTokenEndIndex", GetTokenEndIndexFunction, "node">::Function(),
    kit::Def<"GetDefiningArgInfoList", GetDefiningArgInfoListFunction, "node">::Function(),
    kit::Def<"GetUsedArgInfoList", GetUsedArgInfoListFunction, "node">::Function(),
    kit::kEnd,
};

bool MakeSingleUsedArgumentClass(PyObject* m) {
  kit::Inherit(gSingleUsedArgumentVTable, gNodeVTable);
  gSingleUsedArgumentVTable.GetPrefix =
      NodeOp<"GetPrefix", &SingleUsedArgumentVTable::GetPrefix, Returns::Str>(UsedArgGetPrefix);
  gSingleUsedArgumentVTable.GetName =
      NodeOp<"GetName", &SingleUsedArgumentVTable::GetName, Returns::Node>(UsedArgGetName);
  gSingleUsedArgumentVTable.GetValue =
      NodeOp<"GetValue", &SingleUsedArgumentVTable::GetValue, Returns::Node>(UsedArgGetValue);
  gSingleUsedArgumentVTable.IsUnparenthesizedGenExpr =
      NodeOp<"IsUnparenthesizedGenExpr", &SingleUsedArgumentVTable::IsUnparenthesizedGenExpr>(
          UsedArgIsUnparenthesizedGenExpr);
  gSingleUsedArgumentVTable.GetNameAssigned =
      NodeOp<"GetNameAssigned", &SingleUsedArgumentVTable::GetNameAssigned, Returns::Node>(UsedArgGetNameAssigned);
  gSingleUsedArgumentVTable.GetNamedRightHandExpression =
      NodeOp<"GetNamedRightHandExpression", &SingleUsedArgumentVTable::GetNamedRightHandExpression, Returns::Node>(
          UsedArgGetNamedRightHandExpression);
  return MakeNode<&gSingleUsedArgumentVTable>(m,
                                              {.name = "duderuro.treeprobe.CSingleUsedArgumentNode",
                                               .base = gNodeType,
                                               .final = true,
                                               .methods = kSingleUsedArgumentMethods},
                                              &gSingleUsedArgumentType);
}

bool MakeFunctionParameterDefClass(PyObject* m) {
  kit::Inherit(gFunctionParameterDefVTable, gNodeVTable);
  gFunctionParameterDefVTable.GetNestedListNode =
      NodeOp<"GetNestedListNode", &FunctionParameterDefVTable::GetNestedListNode, Returns::Node>(
          ParamGetNestedListNode);
  gFunctionParameterDefVTable.GetName =
      NodeOp<"GetName", &FunctionParameterDefVTable::GetName, Returns::Node>(ParamGetName);
  gFunctionParameterDefVTable.GetTypeExpr =
      NodeOp<"GetTypeExpr", &FunctionParameterDefVTable::GetTypeExpr, Returns::Node>(ParamGetTypeExpr);
  return MakeNode<&gFunctionParameterDefVTable>(m,
                                                {.name = "duderuro.treeprobe.CFunctionParameterDef",
                                                 .base = gNodeType,
                                                 .final = true,
                                                 .methods = kFunctionParameterDefMethods},
                                                &gFunctionParameterDefType);
}

bool MakeDefiningArglistClass(PyObject* m) {
  kit::Inherit(gDefiningArglistVTable, gNodeVTable);
  return MakeNode<&gDefiningArglistVTable>(m, {.name = "duderuro.treeprobe.CDefiningArglistNode", .base = gNodeType},
                                           &gDefiningArglistType);
}

bool MakeUsedArglistClass(PyObject* m) {
  kit::Inherit(gUsedArglistVTable, gNodeVTable);
  return MakeNode<&gUsedArglistVTable>(m, {.name = "duderuro.treeprobe.CUsedArglistNode", .base = gNodeType},
                                       &gUsedArglistType);
}

bool MakeParametersClass(PyObject* m) {
  kit::Inherit(gParametersVTable, gNodeVTable);
  return MakeNode<&gParametersVTable>(m, {.name = "duderuro.treeprobe.CParametersNode", .base = gNodeType},
                                      &gParametersType);
}

}  // namespace treeprobe
