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

// A Python subclass's override is found on its class; CPGenParserImpl's own
// objects run the implementations.
using Policy = kit::ByClass<&gParserImplType>;

// The node callback of the grammar parser. Its Python method stays
// NodeConverter's.
struct ConvertOp : kit::Op<"convert", &fastgrammar::NodeConverterVTable::convert, FrontConvert, "grammar", "type",
                           "value", "context", "children"> {
  static constexpr bool kHasMethod = false;
};
using BuildClsForStateListOp =
    kit::Op<"_BuildClsForStateList", &ParserImplVTable::BuildClsForStateList, FrontBuildClsForStateList>;
using DiscardNodeOp = kit::TypedParam<kit::Op<"DiscardNode", &ParserImplVTable::DiscardNode, FrontDiscardNode, "node">,
                                      0, &gNodeType, true>;
// An override's result is read as a number, the method's is a bool.
struct ShouldSkipSlashOp
    : kit::Op<"_ShouldSkipSlash", &ParserImplVTable::ShouldSkipSlash, FrontShouldSkipSlash, "tok_i", "positions"> {
  static constexpr int kError = -2;
  using conversions = kit::BoolShownConversions;
};
using ParserOps = kit::Operations<Policy, ConvertOp, BuildClsForStateListOp, DiscardNodeOp, ShouldSkipSlashOp>;

}  // namespace

bool MakeParserImplClass(PyObject* m) {
  kit::Inherit(gParserImplVTable, *kit::GetVTable<AnalyzerVTable>(gAnalyzerType));
  ParserOps::Fill(gParserImplVTable);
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
  gParserImplVTable.GetTypeParameterNodes = TypeParamGetNodes;
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("The parser front: turns the tokens of one logical line into a tree.")},
      {0, nullptr}};
  if (!ParserClass::Make(
          m,
          {.name = "duderuro.treeprobe.CPGenParserImpl",
           .flags = Py_TPFLAGS_BASETYPE,
           .methods = ParserOps::Methods(),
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
