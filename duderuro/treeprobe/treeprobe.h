// Public declarations of duderuro.treeprobe: the frozen layouts of the parse
// tree (nodes, class records, the node factory, argument and import-name
// records), the tables of virtual operations of every class with one, in slot
// order, the module's native table (__FinishedWithNode, IsTupleLiteralNode),
// the inline FinishedWithNode and the binder other modules import it with.
//
// Layouts and slot orders are frozen: modules built against this header import
// the classes with their instance sizes compared and call operations by slot.
// Result conventions of the slots: objects are new references, null with an
// exception set; truth values are 1 or 0, -2 with an exception set; counts and
// indices are -1 with an exception set (an index that searches gives -1 for
// "not found" and -2 with an exception set).
//
// Every node class has the layout of NodeObject. A slot typed kit::Virtual is
// also a Python-visible method: calling it reaches a Python subclass's
// override, `.impl` is the class's own operation. Plain function pointers are
// operations that Python code neither sees nor overrides.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kit/classes.hpp"
#include "kit/errors.hpp"
#include "kit/module.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"
#include "platform/fastgrammar/fastgrammar.h"

namespace treeprobe {

inline constexpr const char kModuleName[] = "duderuro.treeprobe";

// The depth limit of RecursiveConvert and of the node-to-text converter.
inline constexpr Py_ssize_t kMaxNodeDepth = 100;
// The depth beyond which a hand-back stops (a fixed number, not kMaxNodeDepth).
inline constexpr Py_ssize_t kMaxFinishedDepth = 100;

// --- Class records ---------------------------------------------------------------------

// CNodeClassInfo: one record per grammar symbol or token number, head of the
// free list of its nodes. No table of virtual operations.
struct ClassInfoObject {
  static constexpr const char* kTypeName = "CNodeClassInfo";
  PyObject_HEAD PyObject* fCls;  // the node class, called with the record to make a node
  std::int32_t fNodeType;        // symbol or token number
  PyObject* fName;               // str or None ("KEYWORD" for the keyword record)
  PyObject* fFirstFree;          // CNode or None
};

// --- Nodes -------------------------------------------------------------------------------

struct NodeObject;
using Node = NodeObject;

// The seven operations every node class's table begins with.
struct NodeVTable {
  kit::Virtual<Py_ssize_t(Node* self)> GetChildCount;
  Py_ssize_t (*GetChildCountInPlace)(Node* self);
  kit::Virtual<PyObject*(Node* self, Py_ssize_t child_i)> GetChildText;  // str or None
  PyObject* (*GetChildTextInPlace)(Node* self, Py_ssize_t child_i);
  kit::Virtual<PyObject*(Node* self, Py_ssize_t child_i)> GetChild;  // CNode or None
  kit::Virtual<PyObject*(Node* self)> GetStateName;
  kit::Virtual<int(Node* self, PyObject* text)> DoesChildTextMatch;
};

struct NodeObject {
  static constexpr const char* kTypeName = "CNode";
  PyObject_HEAD const NodeVTable* vtab;
  PyObject* fChildren;  // list of CNode, or None for a token
  PyObject* fText;      // str for a token, else None
  PyObject* fContext;   // as the tree builder gave it (a token's index)
  PyObject* fClsInfo;   // CNodeClassInfo or None
  PyObject* fNextFree;  // next free node of the record, or None
};

// Getters with no arguments.
using NodeGetter = kit::Virtual<PyObject*(Node* self)>;
using NodeTest = kit::Virtual<int(Node* self)>;
using NodeIndexGetter = kit::Virtual<PyObject*(Node* self, Py_ssize_t i)>;
using NodeCount = kit::Virtual<Py_ssize_t(Node* self)>;
using PlainGetter = PyObject* (*)(Node* self);

// CExpression (also CIfElseExpression, CDottedName, CLambdaExpr's base, ...).
struct ExpressionVTable : NodeVTable {
  NodeIndexGetter GetSubExpr;  // CExpression or None
  NodeCount GetSubExprCount;
};

struct AtomVTable : ExpressionVTable {  // CAtom (final)
  NodeGetter GetInitialBracket;
  NodeTest IsLiteral;
  NodeTest IsComprehension;
  NodeTest IsTwoPlusStringLiterals;
  NodeTest IsSetLiteral;
  NodeGetter GetDictLiteralPairList;
  NodeGetter GetSetLiteralMemberList;
};

struct TrailerVTable : NodeVTable {  // CTrailer (final)
  NodeGetter GetDotName;
  NodeGetter GetNestedNode;
  NodeGetter GetInitialToken;
};

struct OperatorExpressionVTable : ExpressionVTable {  // COperatorExpression
  NodeIndexGetter GetOperatorStr;
  NodeCount GetTermCount;
  NodeIndexGetter GetTerm;
};

struct AtomWithTrailersVTable : ExpressionVTable {  // CAtomWithTrailers
  NodeGetter GetAtom;
  NodeGetter GetTrailers;  // list of CTrailer
};

struct AtomExprVTable : AtomWithTrailersVTable {  // CAtomExpr
  NodeGetter GetPrefix;
};

struct StarExpressionVTable : ExpressionVTable {  // CStarExpression
  NodeGetter GetStarredExpression;
};

struct SingleUsedArgumentVTable : NodeVTable {  // CSingleUsedArgumentNode (final)
  NodeGetter GetPrefix;
  NodeGetter GetName;
  NodeGetter GetValue;
  NodeTest IsUnparenthesizedGenExpr;
  NodeGetter GetNameAssigned;
  NodeGetter GetNamedRightHandExpression;
};

struct FunctionParameterDefVTable : NodeVTable {  // CFunctionParameterDef (final)
  NodeGetter GetNestedListNode;
  NodeGetter GetName;
  NodeGetter GetTypeExpr;
};

struct ClassdefStmtVTable : NodeVTable {  // CClassdefStmt (final)
  NodeGetter GetClassName;
  NodeGetter GetBaseClassList;  // list of CArgInfo
};

struct FuncdefStmtVTable : NodeVTable {  // CFuncdefStmt (final)
  PlainGetter GetFunctionName;
  NodeGetter GetParameters;
  NodeGetter GetReturnType;
  NodeGetter GetSuite;
};

struct TestExpressionVTable : NodeVTable {  // CIfStmt, CMatchStmt (final)
  NodeGetter GetTestExpression;
};

struct CaseStmtVTable : NodeVTable {  // CCaseStmt (final)
  NodeGetter GetPattern;
  NodeGetter GetGuard;
  NodeGetter GetBody;
};

struct DelStmtVTable : NodeVTable {  // CDelStmt (final)
  NodeGetter GetExpressions;
};

struct SingleDecoratorVTable : NodeVTable {  // CSingleDecorator
  PlainGetter GetDottedName;
  PlainGetter GetUsedArgList;  // list of CArgInfo or None
};

struct LambdaExprVTable : ExpressionVTable {  // CLambdaExpr
  PlainGetter GetArgumentsNode;
  PlainGetter GetBodyExpr;
};

struct NameListStmtVTable : NodeVTable {  // CGlobalStmt, CNonlocalStmt
  NodeGetter GetUtf8NameList;             // list of str
};

struct ForStmtVTable : NodeVTable {  // CForStmt
  NodeGetter GetTarget;
  NodeGetter GetInExpression;
  NodeGetter GetBody;
  NodeGetter GetElseBody;
};

struct WithStmtVTable : NodeVTable {  // CWithStmt
  PlainGetter GetWithItems;
};

struct WithItemVTable : NodeVTable {  // CWithItem
  PlainGetter GetExpression;
  PlainGetter GetTarget;
};

struct ExceptClauseVTable : NodeVTable {  // CExceptClause
  PlainGetter GetExceptionType;
  PlainGetter GetTarget;
};

struct ExprStmtVTable : NodeVTable {  // CExprStmt
  NodeCount GetEqualCount;
  NodeGetter GetAugAssignOp;  // str or None
  NodeGetter GetAnnotatedAssignNode;
  NodeGetter GetInitialTestExpr;
  NodeIndexGetter GetPostEqualsTestExpr;  // equal_num
};

struct AnnotatedAssignVTable : NodeVTable {  // CAnnotatedAssignNode
  NodeGetter GetTypeHintNode;
  NodeGetter GetPostEqualsTestExpr;
};

struct ReturnStmtVTable : NodeVTable {  // CReturnStmt
  NodeGetter GetValue;
};

struct YieldExprVTable : ExpressionVTable {  // CYieldExpr
  NodeGetter GetValue;
  NodeTest IsYieldFrom;
};

struct YieldArgVTable : NodeVTable {  // CYieldArg
  NodeGetter GetValue;
  NodeTest IsYieldFrom;
};

struct TestListStarExprVTable : ExpressionVTable {  // CTestListStarExpr
  NodeTest IsTuple;
  NodeTest IsGenExpr;
};

struct CompForVTable : NodeVTable {  // CCompForNode
  NodeTest IsAsync;
  NodeGetter GetTargetNode;
  NodeGetter GetInNode;
  NodeGetter GetCompIterNode;
};

struct ListmakerVTable : NodeVTable {  // CListmakerNode: count before item
  NodeCount GetSubExprCount;
  NodeIndexGetter GetSubExpr;
};

struct PowerVTable : AtomWithTrailersVTable {  // CPower (final)
  NodeGetter GetExponentNode;
};

struct NumberLiteralVTable : ExpressionVTable {  // CNumberLiteral
  NodeTest IsFloat;
  NodeGetter GetNumericValue;  // int, float or None
};

struct StringLiteralVTable : ExpressionVTable {  // CStringLiteral
  // The code point of the prefix character that is not r, 0 for none;
  // (Py_UCS4)-1 with an exception set.
  kit::Virtual<Py_UCS4(Node* self)> GetNonRawPrefixChar;
  NodeGetter GetStringPrefix;
  NodeGetter GetStringContents;
  NodeGetter GetStringValue;  // str, bytes or None
};

struct FactorExprVTable : ExpressionVTable {  // CFactorExpr
  NodeGetter GetUnaryOperator;
};

struct NamedExprVTable : ExpressionVTable {  // CNamedExpr (final)
  NodeGetter GetAssignedName;
  NodeGetter GetRightHandExpression;
};

struct TypeParameterVTable : NodeVTable {  // CTypeParameter
  NodeGetter GetName;
  NodeGetter GetNameNode;
  NodeGetter GetPrefix;
  NodeCount GetNameIndex;  // the name's child index, -1 without a name; -2 with an exception set
  NodeGetter GetSpecNode;
  NodeGetter GetDefaultNode;
};

struct TypeAliasStmtVTable : NodeVTable {  // CTypeAliasStmt
  NodeGetter GetTypeParameters;
  NodeGetter GetAliasName;
  NodeGetter GetAliasDefinition;
};

// Classes that add nothing use their base's table type:
// NodeVTable: CStmt, CImportNamesStmt, CFromImportStmt, CDefiningArglistNode,
//   CUsedArglistNode, CParametersNode, CPatternNode and its four subclasses,
//   CMultipleDecorators, CPassStmt, CBinaryOp, CWithTypeParameters;
// ExpressionVTable: CExpression, CIfElseExpression, CDottedName, CTestExpr,
//   CNameLiteral, CKeywordLiteral.

// --- CNodeFactory ------------------------------------------------------------------------

struct NodeFactoryObject;

struct NodeFactoryVTable {
  using Self = NodeFactoryObject;
  PyObject* (*ConvertSingleNode)(Self* self, std::int32_t type, PyObject* value, PyObject* context, PyObject* children);
  PyObject* (*NewNode)(Self* self, ClassInfoObject* cls_info, std::int32_t type, PyObject* value, PyObject* context,
                       PyObject* children);
  PyObject* (*NewKeywordNode)(Self* self, PyObject* value, PyObject* context);
  PyObject* (*NewNameNode)(Self* self, PyObject* value, PyObject* context);
  PyObject* (*CreateOperatorNode)(Self* self, PyObject* text, PyObject* context);  // None when no such operator
  PyObject* (*DiscardNodes)(Self* self, PyObject* node);                           // None
  PyObject* (*RecursiveConvert)(Self* self, PyObject* raw, Py_ssize_t depth);      // None past the depth limit
};

struct NodeFactoryObject {
  static constexpr const char* kTypeName = "CNodeFactory";
  PyObject_HEAD const NodeFactoryVTable* vtab;
  PyObject* _fClassInfoList;        // list of CNodeClassInfo, by number
  PyObject* _fKeywordClassInfo;     // CNodeClassInfo or None
  PyObject* _fKeywords;             // dict (keys are the keywords) or None
  PyObject* _fOperatorStrToNumber;  // dict
  Py_ssize_t _fMaxDepth;
};

// --- Argument and import-name records (no tables) --------------------------------------------

struct ArgInfoObject {
  static constexpr const char* kTypeName = "CArgInfo";
  PyObject_HEAD PyObject* name;  // CNode or None
  PyObject* value;               // CNode or None
  PyObject* prefix;              // "*", "**" or None
  PyObject* type_expr;           // CNode or None
};

struct AsNameObject {
  static constexpr const char* kTypeName = "CAsName";
  PyObject_HEAD PyObject* module_name;  // str or None
  PyObject* as_name;                    // str or None
};

// --- CNodeToTextConverter (final) ----------------------------------------------------------

struct NodeToTextConverterObject;

// Optional (dotted_name_only, discard_simple_parens, literal_only,
// add_parens_if_operator, hint_unstringify) of TextForNode.
using TextForNodeOptions = kit::Optional<int, int, int, int, int>;
// Optional (dotted_name_only, discard_simple_parens, literal_only, hint_unstringify).
using AtomPlusTrailersOptions = kit::Optional<int, int, int, int>;
// Optional (dotted_name_only, literal_only, prepend, hint_unstringify).
using TrailerListOptions = kit::Optional<int, int, PyObject*, int>;

struct NodeToTextConverterVTable {
  using Self = NodeToTextConverterObject;
  PyObject* (*TextForHintNode)(Self* self, PyObject* node);  // bytes or None
  PyObject* (*TextForNode)(Self* self, PyObject* node, const TextForNodeOptions* opt);
  PyObject* (*BytesForAtomPlusTrailers)(Self* self, PyObject* atom, PyObject* trailers,
                                        const AtomPlusTrailersOptions* opt);
  PyObject* (*BytesForTrailerList)(Self* self, PyObject* trailer_list, const TrailerListOptions* opt);
  PyObject* (*BytesForStringLiteral)(Self* self, PyObject* node);
  PyObject* (*SpecialCaseUnstringifySubscripts)(Self* self, PyObject* before_lsqb, PyObject* trailer, int literal_only);
};

struct NodeToTextConverterObject {
  static constexpr const char* kTypeName = "CNodeToTextConverter";
  PyObject_HEAD const NodeToTextConverterVTable* vtab;
  bool _fIncludeBracketText;
  bool _fIncludeStringContents;
  bool _fIncludeArgText;
  Py_ssize_t _fRecursionDepth;
  Py_ssize_t _fMaxDepth;
};

// --- The analyzer type and the parser front ------------------------------------------------

struct AnalyzerObject;

// Optional (first_in_def) of AnalyzeSingleLogical.
using FirstInDefOption = kit::Optional<int>;

// CPGenAnalyzer: slot 0 is NodeConverter's convert (the parser front replaces it).
struct AnalyzerVTable : fastgrammar::NodeConverterVTable {
  // None or a SyntaxError instance; abstract here.
  kit::Virtual<PyObject*(AnalyzerObject* self, PyObject* logical, int in_async_def, const FirstInDefOption* opt)>
      AnalyzeSingleLogical;
};

// The analyzers' layouts start as NodeConverterObject does (the head, then
// the table, typed as each class's own), then add their fields in order.
struct AnalyzerObject {
  static constexpr const char* kTypeName = "CPGenAnalyzer";
  PyObject_HEAD const AnalyzerVTable* vtab;
  int fPy3;  // shown to Python as a bool
};

struct ParserImplObject;

struct ParserImplVTable : AnalyzerVTable {
  using Self = ParserImplObject;
  kit::Virtual<PyObject*(Self* self)> BuildClsForStateList;                   // 2
  kit::Virtual<PyObject*(Self* self, PyObject* node)> DiscardNode;            // 3
  PyObject* (*ParseToNode)(Self* self, PyObject* logical, int in_async_def);  // 4
  PyObject* (*ParseToksToNode)(Self* self, PyObject* toks, int in_async_def, PyObject* positions);
  PyObject* (*ParseToksToNodeImpl)(Self* self, PyObject* toks, int in_async_def, PyObject* positions);
  Py_ssize_t (*FindNextNonSkipIndex)(Self* self, PyObject* toks, Py_ssize_t i);  // 7
  PyObject* (*FindNextNonSkipToken)(Self* self, PyObject* toks, Py_ssize_t i);
  Py_ssize_t (*FindPrevNonSkipIndex)(Self* self, PyObject* toks, Py_ssize_t i);
  PyObject* (*FindPrevNonSkipToken)(Self* self, PyObject* toks, Py_ssize_t i);
  Py_ssize_t (*NonNestedFindTokenIndex)(Self* self, PyObject* search_tok, PyObject* toks, Py_ssize_t start_i,
                                        Py_ssize_t end_i);  // 11
  PyObject* (*ParseSpecialCases)(Self* self, PyObject* toks, int in_async_def, PyObject* positions,
                                 PyObject* orig_toks);  // 12
  int (*IsAfterVarArgsArgumentDecl)(Self* self, PyObject* toks, Py_ssize_t i);
  int (*IsStarExpressionInIndex)(Self* self, PyObject* toks, Py_ssize_t i);
  PyObject* (*RemoveSpecialCasedStarPrefixes)(Self* self, PyObject* toks);  // 15
  PyObject* (*ParseSpecialCaseParenthesizedWith)(Self* self, PyObject* toks, int in_async_def, PyObject* positions,
                                                 Py_ssize_t kw_i);
  PyObject* (*ParseSpecialCaseExceptStar)(Self* self, PyObject* toks, int in_async_def, PyObject* positions,
                                          Py_ssize_t kw_i);
  PyObject* (*ParseSpecialCaseWithTypeParameter)(Self* self, PyObject* toks, int in_async_def, PyObject* positions,
                                                 Py_ssize_t kw_i, PyObject* orig_toks);  // 18
  PyObject* (*NodesForTypeParameters)(Self* self, PyObject* toks, int in_async_def, PyObject* positions,
                                      Py_ssize_t lsqb_i, Py_ssize_t rsqb_i, int raise_errors);
  PyObject* (*CreateSingleTypeParameterNode)(Self* self, PyObject* toks, int in_async_def, PyObject* positions,
                                             Py_ssize_t start_i, Py_ssize_t end_i, int raise_errors);
  PyObject* (*ParseSliceOfToksToNode)(Self* self, PyObject* toks, int in_async_def, PyObject* positions,
                                      Py_ssize_t start_i, Py_ssize_t end_i, int raise_errors);  // 21
  PyObject* (*RaiseParseError)(Self* self, Py_ssize_t context);                     // always null with ParseError set
  PyObject* (*ParseTokenListToNode)(Self* self, PyObject* toks, int in_async_def);  // 23
  PyObject* (*AddTokenList)(Self* self, PyObject* tok_list, PyObject* context);     // None
  kit::Virtual<int(Self* self, std::int32_t tok_i, PyObject* positions)> ShouldSkipSlash;  // 25
  PyObject* (*GetTypeParameterNodes)(Self* self, PyObject* toks);                          // 26
};

struct ParserImplObject {
  static constexpr const char* kTypeName = "CPGenParserImpl";
  PyObject_HEAD const ParserImplVTable* vtab;
  int fPy3;
  PyObject* _fGrammar;
  std::int32_t _fFileInputNumber;
  PyObject* _fKeywords;         // dict: keyword -> None
  PyObject* _fParser;           // fastgrammar.Parser
  PyObject* _fNodeFactory;      // CNodeFactory
  PyObject* _fClsForStateList;  // list of node classes by number
  PyObject* _fVersionTriple;    // tuple or None
  int _fAsyncAlwaysKeyword;     // shown to Python as a bool
  PyObject* _fMatchCaseStatementParser;
  PyObject* _fResumeParser;  // fastgrammar.Parser of the feeds resumed across calls, or None
  PyObject* _fResumed;       // the line of that feed, its state or its node (parse.cpp), or None
};

// CPGenAnalyzerImpl (final).
struct AnalyzerImplObject;

// Optional (in_embedded_expression, first_in_def) of _InspectSingleLogical.
using InspectOptions = kit::Optional<int, int>;

struct AnalyzerImplVTable : AnalyzerVTable {
  using Self = AnalyzerImplObject;
  PyObject* (*InspectSingleLogical)(Self* self, PyObject* logical, int in_async_def, const InspectOptions* opt);
  PyObject* (*InspectEmbeddedExpressions)(Self* self, PyObject* logical, PyObject* node, int in_async_def,
                                          int first_in_def);
};

struct AnalyzerImplObject {
  static constexpr const char* kTypeName = "CPGenAnalyzerImpl";
  PyObject_HEAD const AnalyzerImplVTable* vtab;
  int fPy3;
  PyObject* _fLogicalParser;   // CPGenParserImpl
  PyObject* _fNodeWalker;      // CNodeWalker
  PyObject* _fTypeHintWalker;  // CTypeHintWalker
};

// --- CMatchCaseStatementParser ---------------------------------------------------------------

struct MatchCaseParserObject;

// Optional (allow_as) of _NodeForPattern.
using AllowAsOption = kit::Optional<int>;

struct MatchCaseParserVTable {
  using Self = MatchCaseParserObject;
  Py_ssize_t (*NonNestedFindTokenIndex)(Self* self, PyObject* search_tok, Py_ssize_t start_i,
                                        Py_ssize_t end_i);                                  // 0
  kit::Virtual<PyObject*(Self* self, PyObject* toks, PyObject* positions)> RemoveSkipToks;  // 1
  PyObject* (*ParseMatchStmt)(Self* self, PyObject* toks, PyObject* positions);             // 2
  kit::Virtual<PyObject*(Self* self)> ParseMatchStmtImpl;                                   // 3
  PyObject* (*ParseCaseStmt)(Self* self, PyObject* toks, PyObject* positions);              // 4
  kit::Virtual<PyObject*(Self* self)> ParseCaseStmtImpl;                                    // 5
  PyObject* (*NodeForPattern)(Self* self, Py_ssize_t start_i, Py_ssize_t end_i, const AllowAsOption* opt);
  kit::Virtual<PyObject*(Self* self, Py_ssize_t start_i, Py_ssize_t end_i)> NodeForClassPattern;     // 7
  kit::Virtual<PyObject*(Self* self, Py_ssize_t start_i, Py_ssize_t end_i)> NodeForDottedNameValue;  // 8
  kit::Virtual<PyObject*(Self* self, Py_ssize_t start_i, Py_ssize_t end_i)> NodeForNumberPattern;    // 9
  kit::Virtual<PyObject*(Self* self, Py_ssize_t tok_i)> TokNode;                                     // 10
  PyObject* (*NodeForSequencePattern)(Self* self, Py_ssize_t start_i, Py_ssize_t end_i);             // 11
  PyObject* (*NodeForMappingPattern)(Self* self, Py_ssize_t start_i, Py_ssize_t end_i);              // 12
  kit::Virtual<PyObject*(Self* self, Py_ssize_t error_i)> ParseExceptionAt;  // 13: a ParseError, not raised
};

struct MatchCaseParserObject {
  static constexpr const char* kTypeName = "CMatchCaseStatementParser";
  PyObject_HEAD const MatchCaseParserVTable* vtab;
  PyObject* _fPGenParser;   // CPGenParserImpl or None
  PyObject* _fNodeFactory;  // CNodeFactory
  PyObject* _fToks;         // tuple during a parse, else None
  PyObject* _fPositions;    // tuple during a parse, else None
};

static_assert(offsetof(AnalyzerObject, vtab) == offsetof(fastgrammar::NodeConverterObject, vtab));
static_assert(offsetof(ParserImplObject, fPy3) == offsetof(AnalyzerObject, fPy3));
static_assert(offsetof(AnalyzerImplObject, fPy3) == offsetof(AnalyzerObject, fPy3));

// The walkers (CNodeWalker, CDispatchWalker, CTypeHintWalker) declare their
// layouts and tables in walkers.h.

// --- The native table ------------------------------------------------------------------------

struct Api {
  // Hands node and its subtree back to the free lists: None, or null with the
  // error set.
  PyObject* (*FinishedWithNode)(NodeObject* node, Py_ssize_t depth);
  // Whether node is a tuple display: 1 or 0, -2 with the error set.
  int (*IsTupleLiteralNode)(NodeObject* node);
  // Parses the line record `logical` with a CPGenAnalyzerImpl's front, a
  // bounded number of tokens at a time until the clock reaches end_time; the
  // next call goes on where this one stopped, and the line's next
  // ParseToNode takes the finished node. 1: nothing left to do before
  // the analysis (the node is there, or the line is not parsed this way); 2:
  // this call finished the parse; 0: out of time; -1 with the error set.
  int (*FeedLogical)(PyObject* analyzer, PyObject* logical, int in_async_def, double end_time);
};

using ApiTable = kit::Table<Api,  //
                            kit::Entry<"__FinishedWithNode", &Api::FinishedWithNode>,
                            kit::Entry<"IsTupleLiteralNode", &Api::IsTupleLiteralNode>,
                            kit::Entry<"FeedLogical", &Api::FeedLogical>>;

// --- Inline operations -------------------------------------------------------------------------

// The child count read in place (no override): 0 on a token.
inline Py_ssize_t ChildCountInPlace(const NodeObject* node) {
  return node->fChildren == Py_None ? 0 : PyList_GET_SIZE(node->fChildren);
}

// The token text of child i without an override: None past the end or on a
// token; a negative i counts from the end (IndexError below minus the count;
// TypeError "'NoneType' object is not subscriptable" on a token).
inline PyObject* ChildTextInPlace(NodeObject* node, Py_ssize_t i) { return node->vtab->GetChildTextInPlace(node, i); }

// Whether a brace display opens with a ** unpacking ({**a}, {**a, **b}):
// a dict, though IsSetLiteral finds no colon in it. 1 or 0, -1 with an
// error; the children are read through the table.
inline int OpensWithDoubleStar(NodeObject* atom) {
  PyObject* inner = atom->vtab->GetChild(atom, 1);
  if (!inner) return -1;
  int found = 0;
  auto* node = reinterpret_cast<NodeObject*>(inner);
  if (inner != Py_None && node->fChildren != Py_None) {
    const Py_ssize_t count = node->vtab->GetChildCount(node);
    PyObject* text = count > 0 ? node->vtab->GetChildText(node, 0) : nullptr;
    if (count == -1 || (count > 0 && !text)) {
      found = -1;
    } else if (text) {
      found = PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, "**") == 0;
      Py_DECREF(text);
    }
  }
  Py_DECREF(inner);
  return found;
}

// --- Binding duderuro.treeprobe ------------------------------------------------------------

// What a module that reads trees binds at import: the node base classes (sizes
// compared, CNode and CExpression with their tables), the class record, and
// the entries of `Picked` (by default both). FinishedWithNode hands a tree
// back through the bound entry.
struct Imports {
  PyTypeObject* classInfo = nullptr;
  kit::ImportedClass<NodeObject, NodeVTable> node;
  kit::ImportedClass<NodeObject, ExpressionVTable> expression;
  kit::ImportedClass<NodeObject, OperatorExpressionVTable> operatorExpression;
  Api api{};

  template <class Picked = ApiTable>
  bool Import(const kit::Binder& b) {
    classInfo = b.Class(kModuleName, ClassInfoObject::kTypeName, sizeof(ClassInfoObject));
    return classInfo && b.Class(node, kModuleName, "CNode") && b.Class(expression, kModuleName, "CExpression") &&
           b.Class(operatorExpression, kModuleName, "COperatorExpression") && b.Table<Picked>(kModuleName, api);
  }

  // FinishedWithNode(node): node a CNode or None (else TypeError); None, or
  // null with the error set.
  PyObject* FinishedWithNode(PyObject* node) const {
    if (node != Py_None && !kit::ArgType(node, this->node.type, "node", true, kit::Match::Subclass)) return nullptr;
    return api.FinishedWithNode(reinterpret_cast<NodeObject*>(node), 0);
  }

  // An operation of one of treeprobe's classes through its table:
  //   treeprobe::Imports::Call<&treeprobe::NodeVTable::Name>(obj, args...)
  template <auto Slot, class Self, class... A>
  static decltype(auto) Call(Self* self, A&&... args) {
    return kit::CallSlot<Slot>(self, std::forward<A>(args)...);
  }
};

}  // namespace treeprobe
