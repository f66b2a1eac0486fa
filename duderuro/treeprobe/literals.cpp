// The literal nodes: names, keywords, numbers and strings.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {
namespace {

PyMethodDef kNumberLiteralMethods[] = {
    kit::Def<"IsFloat", &OwnCall<&NumberLiteralVTable::IsFloat>::Call>::Method(),
    kit::Def<"GetNumericValue", &OwnCall<&NumberLiteralVTable::GetNumericValue>::Call>::Method(),
    kit::kEnd,
};

PyMethodDef kStringLiteralMethods[] = {
    kit::Def<"GetNonRawPrefixChar", &OwnCall<&StringLiteralVTable::GetNonRawPrefixChar>::Call>::Method(),
    kit::Def<"GetStringPrefix", &OwnCall<&StringLiteralVTable::GetStringPrefix>::Call>::Method(kStringPrefixDoc),
    kit::Def<"GetStringContents", &OwnCall<&StringLiteralVTable::GetStringContents>::Call>::Method(kStringContentsDoc),
    kit::Def<"GetStringValue", &OwnCall<&StringLiteralVTable::GetStringValue>::Call>::Method(kStringValueDoc),
    kit::kEnd,
};

}  // namespace

bool MakeNameLiteralClass(PyObject* m) {
  kit::Inherit(gNameLiteralVTable, gExpressionVTable);
  return MakeNode<&gNameLiteralVTable>(m, {.name = "duderuro.treeprobe.CNameLiteral", .base = gExpressionType},
                                       &gNameLiteralType);
}

bool MakeKeywordLiteralClass(PyObject* m) {
  kit::Inherit(gKeywordLiteralVTable, gExpressionVTable);
  return MakeNode<&gKeywordLiteralVTable>(m, {.name = "duderuro.treeprobe.CKeywordLiteral", .base = gExpressionType},
                                          &gKeywordLiteralType);
}

bool MakeNumberLiteralClass(PyObject* m) {
  kit::Inherit(gNumberLiteralVTable, gExpressionVTable);
  gNumberLiteralVTable.IsFloat = NodeOp<"IsFloat", &NumberLiteralVTable::IsFloat>(NumberIsFloat);
  gNumberLiteralVTable.GetNumericValue =
      NodeOp<"GetNumericValue", &NumberLiteralVTable::GetNumericValue>(NumberGetNumericValue);
  return MakeNode<&gNumberLiteralVTable>(
      m, {.name = "duderuro.treeprobe.CNumberLiteral", .base = gExpressionType, .methods = kNumberLiteralMethods},
      &gNumberLiteralType);
}

bool MakeStringLiteralClass(PyObject* m) {
  kit::Inherit(gStringLiteralVTable, gExpressionVTable);
  gStringLiteralVTable.GetNonRawPrefixChar =
      NodeOp<"GetNonRawPrefixChar", &StringLiteralVTable::GetNonRawPrefixChar>(StringGetNonRawPrefixChar);
  gStringLiteralVTable.GetStringPrefix =
      NodeOp<"GetStringPrefix", &StringLiteralVTable::GetStringPrefix, Returns::Str>(StringGetStringPrefix);
  gStringLiteralVTable.GetStringContents =
      NodeOp<"GetStringContents", &StringLiteralVTable::GetStringContents, Returns::Str>(StringGetStringContents);
  gStringLiteralVTable.GetStringValue =
      NodeOp<"GetStringValue", &StringLiteralVTable::GetStringValue>(StringGetStringValue);
  return MakeNode<&gStringLiteralVTable>(
      m, {.name = "duderuro.treeprobe.CStringLiteral", .base = gExpressionType, .methods = kStringLiteralMethods},
      &gStringLiteralType);
}

}  // namespace treeprobe
