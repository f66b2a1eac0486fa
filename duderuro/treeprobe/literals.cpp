// The literal nodes: names, keywords, numbers and strings.
#include "duderuro/treeprobe/internal.h"

namespace treeprobe {
namespace {

PyMethodDef kNumberLiteralMethods[] = {
    kit::Def<"IsFloat", &OwnCall<&NumberLiteralVTable::IsFloat>::Call>::Method(),
    kit::Def<"GetNumericValue", &OwnCall<&NumberLiteralVTable::GetNumericValue>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kStringLiteralMethods[] = {
    kit::Def<"GetNonRawPrefixChar", &OwnCall<&StringLiteralVTable::GetNonRawPrefixChar>::Call>::Method(),
    kit::Def<"GetStringPrefix", &OwnCall<&StringLiteralVTable::GetStringPrefix>::Call>::Method(),
    kit::Def<"GetStringContents", &OwnCall<&StringLiteralVTable::GetStringContents>::Call>::Method(),
    kit::Def<"GetStringValue", &OwnCall<&StringLiteralVTable::GetStringValue>::Call>::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeNameLiteralClass(PyObject* m) {
  kit::Inherit(gNameLiteralVTable, gExpressionVTable);
  return MakeNode<&gNameLiteralVTable>(m, {.name = "duderuro.treeprobe.CNameLiteral", .base = gExpressionType}, &gNameLiteralType);
}

bool MakeKeywordLiteralClass(PyObject* m) {
  kit::Inherit(gKeywordLiteralVTable, gExpressionVTable);
  return MakeNode<&gKeywordLiteralVTable>(m, {.name = "duderuro.treeprobe.CKeywordLiteral", .base = gExpressionType}, &gKeywordLiteralType);
}

bool MakeNumberLiteralClass(PyObject* m) {
  kit::Inherit(gNumberLiteralVTable, gExpressionVTable);
  gNumberLiteralVTable.IsFloat = NodeOp<"IsFloat", &NumberLiteralVTable::IsFloat>(Pending<"CNumberLiteral.IsFloat", &NumberLiteralVTable::IsFloat>());
  gNumberLiteralVTable.GetNumericValue = NodeOp<"GetNumericValue", &NumberLiteralVTable::GetNumericValue>(Pending<"CNumberLiteral.GetNumericValue", &NumberLiteralVTable::GetNumericValue>());
  return MakeNode<&gNumberLiteralVTable>(m, {.name = "duderuro.treeprobe.CNumberLiteral", .base = gExpressionType, .methods = kNumberLiteralMethods}, &gNumberLiteralType);
}

bool MakeStringLiteralClass(PyObject* m) {
  kit::Inherit(gStringLiteralVTable, gExpressionVTable);
  gStringLiteralVTable.GetNonRawPrefixChar = NodeOp<"GetNonRawPrefixChar", &StringLiteralVTable::GetNonRawPrefixChar>(Pending<"CStringLiteral.GetNonRawPrefixChar", &StringLiteralVTable::GetNonRawPrefixChar>());
  gStringLiteralVTable.GetStringPrefix = NodeOp<"GetStringPrefix", &StringLiteralVTable::GetStringPrefix, Returns::Str>(Pending<"CStringLiteral.GetStringPrefix", &StringLiteralVTable::GetStringPrefix>());
  gStringLiteralVTable.GetStringContents = NodeOp<"GetStringContents", &StringLiteralVTable::GetStringContents, Returns::Str>(Pending<"CStringLiteral.GetStringContents", &StringLiteralVTable::GetStringContents>());
  gStringLiteralVTable.GetStringValue = NodeOp<"GetStringValue", &StringLiteralVTable::GetStringValue>(Pending<"CStringLiteral.GetStringValue", &StringLiteralVTable::GetStringValue>());
  return MakeNode<&gStringLiteralVTable>(m, {.name = "duderuro.treeprobe.CStringLiteral", .base = gExpressionType, .methods = kStringLiteralMethods}, &gStringLiteralType);
}

}  // namespace treeprobe
