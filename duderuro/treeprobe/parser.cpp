// CPGenParserImpl: the parser front, on CPGenAnalyzer. It builds the grammar
// and its grammar parser, the class table and the node factory, and turns the
// tokens of one logical line into a tree.
#include "duderuro/treeprobe/frontops.h"
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/specialforms.h"

namespace treeprobe {
namespace {

using Self = ParserImplObject;
using ParserFields = kit::Fields<
    Self, kit::Field<"_fGrammar", &Self::_fGrammar, kit::kHidden | kit::kVisited>,
    kit::Field<"_fFileInputNumber", &Self::_fFileInputNumber, kit::kHidden>,
    kit::Field<"_fKeywords", &Self::_fKeywords, kit::kHidden | kit::kVisited>,
    kit::Field<"_fParser", &Self::_fParser, kit::kHidden | kit::kVisited>,
    kit::Field<"_fNodeFactory", &Self::_fNodeFactory, kit::kHidden | kit::kVisited>,
    kit::Field<"_fClsForStateList", &Self::_fClsForStateList, kit::kHidden | kit::kVisited>,
    kit::Field<"_fVersionTriple", &Self::_fVersionTriple, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fAsyncAlwaysKeyword", &Self::_fAsyncAlwaysKeyword, kit::kHidden>,
    kit::Field<"_fMatchCaseStatementParser", &Self::_fMatchCaseStatementParser, kit::kReadOnly | kit::kVisited>>;
using ParserClass = kit::Class<Self, ParserFields>;

ParserImplVTable gParserImplVTable{};

PyObject* GetAsyncAlwaysKeyword(PyObject* self, void*) {
  return PyBool_FromLong(reinterpret_cast<Self*>(self)->_fAsyncAlwaysKeyword);
}

PyGetSetDef kGetSets[] = {
    {"_fAsyncAlwaysKeyword", &GetAsyncAlwaysKeyword, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* BuildClsForStateListMethod(Self* self) { return self->vtab->BuildClsForStateList.impl(self); }

PyObject* DiscardNodeMethod(Self* self, kit::Typed<&gNodeType, true, kit::Match::Subclass> node) {
  return self->vtab->DiscardNode.impl(self, node);
}

PyObject* ShouldSkipSlashMethod(Self* self, std::int32_t tok_i, PyObject* positions) {
  const int r = self->vtab->ShouldSkipSlash.impl(self, tok_i, positions);
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyMethodDef kMethods[] = {
    kit::Def<"_BuildClsForStateList", BuildClsForStateListMethod>::Method(),
    kit::Def<"DiscardNode", DiscardNodeMethod, "node">::Method(),
    kit::Def<"_ShouldSkipSlash", ShouldSkipSlashMethod, "tok_i", "positions">::Method(),
    kit::kEnd,
};

}  // namespace

bool MakeParserImplClass(PyObject* m) {
  kit::Inherit(gParserImplVTable, *kit::GetVTable<AnalyzerVTable>(gAnalyzerType));
  gParserImplVTable.convert = kit::Overridable<"convert", FrontConvert, &gParserImplType, nullptr>();
  gParserImplVTable.BuildClsForStateList =
      kit::Overridable<"_BuildClsForStateList", FrontBuildClsForStateList, &gParserImplType, nullptr>();
  gParserImplVTable.DiscardNode = kit::Overridable<"DiscardNode", FrontDiscardNode, &gParserImplType, nullptr>();
  gParserImplVTable.ParseToNode = FrontParseToNode;
  gParserImplVTable.ParseToksToNode = FrontParseToksToNode;
  gParserImplVTable.ParseToksToNodeImpl = FrontParseToksToNodeImpl;
  gParserImplVTable.FindNextNonSkipIndex = FrontFindNextNonSkipIndex;
  gParserImplVTable.FindNextNonSkipToken = FrontFindNextNonSkipToken;
  gParserImplVTable.FindPrevNonSkipIndex = FrontFindPrevNonSkipIndex;
  gParserImplVTable.FindPrevNonSkipToken = FrontFindPrevNonSkipToken;
  gParserImplVTable.NonNestedFindTokenIndex = FrontNonNestedFindTokenIndex;
  gParserImplVTable.ParseSpecialCases = SpecialParseSpecialCases;
  gParserImplVTable.IsAfterVarArgsArgumentDecl = SpecialIsAfterVarArgsArgumentDecl;
  gParserImplVTable.IsStarExpressionInIndex = SpecialIsStarExpressionInIndex;
  gParserImplVTable.RemoveSpecialCasedStarPrefixes = SpecialRemoveStarPrefixes;
  gParserImplVTable.ParseSpecialCaseParenthesizedWith = SpecialParenthesizedWith;
  gParserImplVTable.ParseSpecialCaseExceptStar = SpecialExceptStar;
  gParserImplVTable.ParseSpecialCaseWithTypeParameter = TypeParamSpecialCase;
  gParserImplVTable.NodesForTypeParameters = TypeParamNodesFor;
  gParserImplVTable.CreateSingleTypeParameterNode = TypeParamSingleNode;
  gParserImplVTable.ParseSliceOfToksToNode = SpecialParseSlice;
  gParserImplVTable.RaiseParseError = SpecialRaiseParseError;
  gParserImplVTable.ParseTokenListToNode = FrontParseTokenListToNode;
  gParserImplVTable.AddTokenList = FrontAddTokenList;
  gParserImplVTable.ShouldSkipSlash =
      kit::Overridable<"_ShouldSkipSlash", FrontShouldSkipSlash, &gParserImplType, -2>();
  gParserImplVTable.GetTypeParameterNodes = TypeParamGetNodes;
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("The parser front: turns the tokens of one logical line into a tree.")},
      {0, nullptr}};
  if (!ParserClass::Make(
          m,
          {.name = "duderuro.treeprobe.CPGenParserImpl",
           .flags = Py_TPFLAGS_BASETYPE,
           .methods = kMethods,
           .getsets = kGetSets,
           .init =
               kit::Def<"__init__", FrontInit, "version_triple", "grammar_file", "keyword_seq", "py3_grammar">::Init(),
           .vtable = &gParserImplVTable,
           .slots = slots,
           .base = AsObject(gAnalyzerType)}))
    return false;
  gParserImplType = ParserClass::type;
  return true;
}

}  // namespace treeprobe
