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
    kit::Field<"_fMatchCaseStatementParser", &Self::_fMatchCaseStatementParser, kit::kReadOnly | kit::kVisited>,
    kit::Field<"_fResumeParser", &Self::_fResumeParser, kit::kHidden | kit::kVisited>,
    kit::Field<"_fResumed", &Self::_fResumed, kit::kHidden | kit::kVisited>>;
using ParserClass = kit::Class<Self, ParserFields>;

// Starts empty and is filled once by MakeParserImplClass. The class definition keeps its address,
// so the table must outlive that call, which is why it sits at namespace scope.
ParserImplVTable gParserImplVTable{};

// Reads the flag straight from the object's struct, so self must really be a ParserImplObject; the
// cast checks nothing. PyBool_FromLong turns a nonzero value into True and returns a new
// reference.
PyObject* GetAsyncAlwaysKeyword(PyObject* self, void*) {
  return PyBool_FromLong(reinterpret_cast<Self*>(self)->_fAsyncAlwaysKeyword);
}

// The null third entry is the setter, so Python code can read the attribute but assigning to it
// raises AttributeError. CPython walks the table until it meets a null name, so the all-null row
// has to stay last.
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
  // Only the Python method is left out. The operation is still listed in ParserOps, so the table's
  // convert slot is filled with FrontConvert and calls through the table reach it.
  static constexpr bool kHasMethod = false;
};
using BuildClsForStateListOp =
    kit::Op<"_BuildClsForStateList", &ParserImplVTable::BuildClsForStateList, FrontBuildClsForStateList>;
using DiscardNodeOp = kit::TypedParam<kit::Op<"DiscardNode", &ParserImplVTable::DiscardNode, FrontDiscardNode, "node">,
                                      0, &gNodeType, true>;
// An override's result is read as a number, the method's is a bool.
struct ShouldSkipSlashOp
    : kit::Op<"_ShouldSkipSlash", &ParserImplVTable::ShouldSkipSlash, FrontShouldSkipSlash, "tok_i", "positions"> {
  // Because an override's result is read as a number, -1 could be an ordinary answer. The failure
  // mark is therefore -2, and a caller has to compare with that value rather than test for a
  // negative one.
  static constexpr int kError = -2;
  using conversions = kit::BoolShownConversions;
};
// The class's four rows, then its plain function-pointer slots in table
// order (the table alone reaches them).
using VT = ParserImplVTable;
using ParserOps = kit::Operations<Policy, ConvertOp, BuildClsForStateListOp, DiscardNodeOp, ShouldSkipSlashOp,
                                  kit::TableSlot<&VT::ParseToNode, FrontParseToNode>,
                                  kit::TableSlot<&VT::ParseToksToNode, FrontParseToksToNode>,
                                  kit::TableSlot<&VT::ParseToksToNodeImpl, FrontParseToksToNodeImpl>,
                                  kit::TableSlot<&VT::FindNextNonSkipIndex, FrontFindNextNonSkipIndex>,
                                  kit::TableSlot<&VT::FindNextNonSkipToken, FrontFindNextNonSkipToken>,
                                  kit::TableSlot<&VT::FindPrevNonSkipIndex, FrontFindPrevNonSkipIndex>,
                                  kit::TableSlot<&VT::FindPrevNonSkipToken, FrontFindPrevNonSkipToken>,
                                  kit::TableSlot<&VT::NonNestedFindTokenIndex, FrontNonNestedFindTokenIndex>,
                                  kit::TableSlot<&VT::ParseSpecialCases, SpecialParseSpecialCases>,
                                  kit::TableSlot<&VT::IsAfterVarArgsArgumentDecl, SpecialIsAfterVarArgsArgumentDecl>,
                                  kit::TableSlot<&VT::IsStarExpressionInIndex, SpecialIsStarExpressionInIndex>,
                                  kit::TableSlot<&VT::RemoveSpecialCasedStarPrefixes, SpecialRemoveStarPrefixes>,
                                  kit::TableSlot<&VT::ParseSpecialCaseParenthesizedWith, SpecialParenthesizedWith>,
                                  kit::TableSlot<&VT::ParseSpecialCaseExceptStar, SpecialExceptStar>,
                                  kit::TableSlot<&VT::ParseSpecialCaseWithTypeParameter, TypeParamSpecialCase>,
                                  kit::TableSlot<&VT::NodesForTypeParameters, TypeParamNodesFor>,
                                  kit::TableSlot<&VT::CreateSingleTypeParameterNode, TypeParamSingleNode>,
                                  kit::TableSlot<&VT::ParseSliceOfToksToNode, SpecialParseSlice>,
                                  kit::TableSlot<&VT::RaiseParseError, SpecialRaiseParseError>,
                                  kit::TableSlot<&VT::ParseTokenListToNode, FrontParseTokenListToNode>,
                                  kit::TableSlot<&VT::AddTokenList, FrontAddTokenList>,
                                  kit::TableSlot<&VT::GetTypeParameterNodes, TypeParamGetNodes>>;
// Four operations with rows of their own plus 22 table slots make 26. Adding or dropping an entry
// stops the build until this number is changed too; a slot paired with the wrong function of the
// same signature would still pass.
static_assert(ParserOps::size() == 26);

}  // namespace

// Creates the class in module m and publishes it in gParserImplType; returns false if creation
// fails. The analyzer class must exist already, since both the base table and the base type are
// taken from gAnalyzerType.
bool MakeParserImplClass(PyObject* m) {
  // The base table has to go in before Fill. In the opposite order the analyzer's entries would
  // overwrite this class's own, for instance FrontConvert in the convert slot.
  kit::Inherit(gParserImplVTable, *kit::GetVTable<AnalyzerVTable>(gAnalyzerType));
  // Replaces the slots named in ParserOps; what the list does not name stays as inherited from the
  // analyzer.
  ParserOps::Fill(gParserImplVTable);
  // The slot value is an untyped non-const pointer, hence the const_cast on a literal. The zero
  // entry ends the list.
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("The parser front: turns the tokens of one logical line into a tree.")},
      {0, nullptr}};
  // Py_TPFLAGS_BASETYPE is what lets Python code subclass the parser, and the override lookup in
  // Policy depends on such subclasses. The four names given to __init__ are the keywords callers
  // may use, so renaming one changes the Python interface.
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
  // Set only after Make succeeded, so a failed creation never publishes a type. Policy is built on
  // the address of this variable, not its value, which is why it could be named above before the
  // class existed.
  gParserImplType = ParserClass::type;
  return true;
}

}  // namespace treeprobe
