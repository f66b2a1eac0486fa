// The readers of nodes that the node classes, the converter and the walkers
// share (child counts, children and their texts through the tables, the
// runtime's errors on a token), the parenthesis and token-lookahead helpers,
// the operations one file gives another, and the rows C subclasses replace.
#pragma once

#include <Python.h>

#include <initializer_list>
#include <string_view>

#include "duderuro/treeprobe/internal.h"

namespace treeprobe {

// --- Child readers ---------------------------------------------------------------------

// The child count through the node's table (overrides apply); -1 with an error.
inline Py_ssize_t CountOf(Node* n) { return n->vtab->GetChildCount(n); }

// Child i through the node's table: a new reference (None past the end).
inline PyObject* ChildOf(Node* n, Py_ssize_t i) { return n->vtab->GetChild(n, i); }

// The token text of child i through the node's table: a new reference.
inline PyObject* ChildTextOf(Node* n, Py_ssize_t i) { return n->vtab->GetChildText(n, i); }

// Whether a text object is exactly the ASCII text `s` (None is no text).
inline bool TextIs(PyObject* text, std::string_view s) {
  if (text == nullptr || !PyUnicode_Check(text) || PyUnicode_GET_LENGTH(text) != static_cast<Py_ssize_t>(s.size()))
    return false;
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (PyUnicode_READ(kind, data, static_cast<Py_ssize_t>(k)) != static_cast<unsigned char>(s[k])) return false;
  }
  return true;
}

// Whether the token text of child i (through the table) is `s`: 1 or 0, -1
// with an error.
inline int ChildTextIs(Node* n, Py_ssize_t i, std::string_view s) {
  PyObject* t = ChildTextOf(n, i);
  if (!t) return -1;
  const bool same = TextIs(t, s);
  Py_DECREF(t);
  return same;
}

// fChildren[i] as the runtime indexes a list: TypeError "'NoneType' object
// is not subscriptable" on a token, IndexError past either end. A new
// reference.
PyObject* ChildItem(Node* n, Py_ssize_t i);

// fChildren's length as len() gives it: TypeError "object of type
// 'NoneType' has no len()" on a token; -1 with an error.
Py_ssize_t ChildLen(Node* n);

// Whether o is a node of class t or a subclass.
inline bool IsA(PyObject* o, PyTypeObject* t) { return PyObject_TypeCheck(o, t); }

// --- Expression nodes ------------------------------------------------------------------

PyObject* OperatorGetOperatorStr(Node* self, Py_ssize_t operator_i);
Py_ssize_t OperatorGetTermCount(Node* self);
PyObject* OperatorGetTerm(Node* self, Py_ssize_t term_index);
PyObject* StarGetStarredExpression(Node* self);

// --- Parentheses and token lookahead ---------------------------------------------------

// The arguments of the module functions: a node or None.
using NodeArg = kit::Typed<&gNodeType, true, kit::Match::Subclass>;
using TextArg = kit::Typed<&PyUnicode_Type, true>;

// More nested parentheses than any parse gives: a walk down parenthesized
// atoms that passes it has met parentheses that hold themselves.
constexpr Py_ssize_t kMaxNestedParens = 10000;

// Whether `levels` atoms walked so far is past kMaxNestedParens; if so, sets
// RecursionError.
inline bool TooManyNestedParens(Py_ssize_t levels) {
  if (levels <= kMaxNestedParens) return false;
  PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded in a parenthesized atom");
  return true;
}

PyObject* DropSimpleParens(PyObject* node);                          // a new reference
PyObject* ExpandSeqLiteral(PyObject* node);                          // list or None
PyObject* NextNonRemovedTokenInTuple(PyObject* toks, Py_ssize_t i);  // str or None
// The items of an expression list by its Python-level GetSubExprCount and
// GetSubExpr (overrides apply), as a new list.
PyObject* SubExprList(PyObject* seq);
PyObject* DropSimpleParensFunction(NodeArg node);

// --- Import statement nodes ------------------------------------------------------------

PyObject* TextForImportName(PyObject* node_list);
PyObject* ProcessSingleModuleNameAs(PyObject* node);
PyObject* ProcessAsNamesList(PyObject* node);
PyObject* ProcessSingleModuleNameAsFunction(NodeArg node);
PyObject* ProcessAsNamesListFunction(NodeArg node);
PyObject* ImportNamesStmtGetAsNameList(Node* self);
PyObject* FromImportStmtGetFromString(Node* self);
kit::Truth FromImportStmtGetImportStar(Node* self);
PyObject* FromImportStmtGetAsNameList(Node* self);
Py_ssize_t FromImportStmtGetImportIndex(Node* self);

// --- Argument records and argument lists -----------------------------------------------

Py_ssize_t GetMatchingChildToken(PyObject* node, PyObject* text);  // -2 with an error
PyObject* GetTokenEndIndex(PyObject* node);
PyObject* GetDefiningArgInfoList(PyObject* node);
PyObject* GetUsedArgInfoList(PyObject* node);
Py_ssize_t GetMatchingChildTokenFunction(NodeArg node, TextArg text);
PyObject* GetTokenEndIndexFunction(NodeArg node);
PyObject* GetDefiningArgInfoListFunction(NodeArg node);
PyObject* GetUsedArgInfoListFunction(NodeArg node);

PyObject* UsedArgGetPrefix(Node* self);
PyObject* UsedArgGetName(Node* self);
PyObject* UsedArgGetValue(Node* self);
int UsedArgIsUnparenthesizedGenExpr(Node* self);
PyObject* UsedArgGetNameAssigned(Node* self);
PyObject* UsedArgGetNamedRightHandExpression(Node* self);
PyObject* ParamGetNestedListNode(Node* self);
PyObject* ParamGetName(Node* self);
PyObject* ParamGetTypeExpr(Node* self);

// --- Statement and clause nodes --------------------------------------------------------

PyObject* ClassdefGetClassName(Node* self);
PyObject* ClassdefGetBaseClassList(Node* self);
PyObject* FuncdefGetFunctionName(Node* self);
PyObject* FuncdefGetParameters(Node* self);
PyObject* FuncdefGetReturnType(Node* self);
PyObject* FuncdefGetSuite(Node* self);
PyObject* GetTestExpression(Node* self);  // CIfStmt, CMatchStmt
PyObject* CaseGetPattern(Node* self);
PyObject* CaseGetGuard(Node* self);
PyObject* CaseGetBody(Node* self);
PyObject* DelGetExpressions(Node* self);
PyObject* DecoratorGetDottedName(Node* self);
PyObject* DecoratorGetUsedArgList(Node* self);
PyObject* LambdaGetArgumentsNode(Node* self);
PyObject* LambdaGetBodyExpr(Node* self);
PyObject* GetUtf8NameList(Node* self);  // CGlobalStmt, CNonlocalStmt
PyObject* ForGetTarget(Node* self);
PyObject* ForGetInExpression(Node* self);
PyObject* ForGetBody(Node* self);
PyObject* ForGetElseBody(Node* self);
PyObject* WithGetWithItems(Node* self);
PyObject* WithItemGetExpression(Node* self);
PyObject* WithItemGetTarget(Node* self);
PyObject* ExceptGetExceptionType(Node* self);
PyObject* ExceptGetTarget(Node* self);

// --- Shared readers ----------------------------------------------------------------------

// fChildren[i] as ChildItem gives it, checked to be a node of `cls` (CNode
// when null) or None ("Cannot convert %.200s to %.200s"). A new reference.
PyObject* NodeItem(Node* n, Py_ssize_t i, PyTypeObject* cls = nullptr);

// The child at i through the node's table, as a node or None; a new reference.
inline PyObject* NodeChild(Node* n, Py_ssize_t i) { return ChildOf(n, i); }

// Whether a node object (or None) is a leaf whose text is `s`.
inline bool LeafTextIs(PyObject* o, std::string_view s) {
  return o != Py_None && PyObject_TypeCheck(o, gNodeType) && TextIs(AsNode(o)->fText, s);
}

// A new reference to the text if it is one of `choices`, else None. Null
// only when `text` is null.
PyObject* TextAmong(PyObject* text, std::initializer_list<std::string_view> choices);

// The token text of the first child of a node whose child count is `count`:
// a new reference; ValueError `empty` when it has none.
PyObject* FirstChildText(Node* n, Py_ssize_t count, const char* empty);

// The table of a node as the table type of its class.
template <class VT>
const VT* TableOf(Node* n) {
  return static_cast<const VT*>(n->vtab);
}

// Python floor division by 2.
inline Py_ssize_t FloorHalf(Py_ssize_t n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); }

// --- CExprStmt, CAnnotatedAssignNode, CReturnStmt ---------------------------------------------

Py_ssize_t ExprStmtGetEqualCount(Node* self);
PyObject* ExprStmtGetAugAssignOp(Node* self);
PyObject* ExprStmtGetAnnotatedAssignNode(Node* self);
PyObject* ExprStmtGetInitialTestExpr(Node* self);
PyObject* ExprStmtGetPostEqualsTestExpr(Node* self, Py_ssize_t equal_num);
PyObject* AnnAssignGetTypeHintNode(Node* self);
PyObject* AnnAssignGetPostEqualsTestExpr(Node* self);
PyObject* ReturnGetValue(Node* self);

// --- CYieldExpr, CYieldArg, CTestListStarExpr, CCompForNode, CListmakerNode ------------------

PyObject* YieldExprGetValue(Node* self);
int YieldExprIsYieldFrom(Node* self);
PyObject* YieldArgGetValue(Node* self);
int YieldArgIsYieldFrom(Node* self);
PyObject* TestListGetSubExpr(Node* self, Py_ssize_t i);
Py_ssize_t TestListGetSubExprCount(Node* self);
int TestListIsTuple(Node* self);
int TestListIsGenExpr(Node* self);
int CompForIsAsync(Node* self);
PyObject* CompForGetTargetNode(Node* self);
PyObject* CompForGetInNode(Node* self);
PyObject* CompForGetCompIterNode(Node* self);
Py_ssize_t ListmakerGetSubExprCount(Node* self);
PyObject* ListmakerGetSubExpr(Node* self, Py_ssize_t i);

// --- CTrailer, CAtomWithTrailers, CAtomExpr --------------------------------------------------

PyObject* TrailerGetDotName(Node* self);
PyObject* TrailerGetNestedNode(Node* self);
PyObject* TrailerGetInitialToken(Node* self);
PyObject* AtomWithTrailersGetAtom(Node* self);
PyObject* AtomWithTrailersGetTrailers(Node* self);
PyObject* AtomExprGetPrefix(Node* self);
PyObject* AtomExprGetAtom(Node* self);
PyObject* AtomExprGetTrailers(Node* self);
extern const PyType_Slot kTrailerSlots[];           // the repr of CTrailer
extern const PyType_Slot kAtomWithTrailersSlots[];  // the repr of CAtomWithTrailers and its subclasses

// --- CNumberLiteral, CStringLiteral ----------------------------------------------------------

int NumberIsFloat(Node* self);
PyObject* NumberGetNumericValue(Node* self);
Py_UCS4 StringGetNonRawPrefixChar(Node* self);
PyObject* StringGetStringPrefix(Node* self);
PyObject* StringGetStringContents(Node* self);
PyObject* StringGetStringValue(Node* self);
extern const char kStringPrefixDoc[];
extern const char kStringContentsDoc[];
extern const char kStringValueDoc[];

// --- CAtom and the module functions on atoms ------------------------------------------------

PyObject* AtomGetSubExpr(Node* self, Py_ssize_t i);
Py_ssize_t AtomGetSubExprCount(Node* self);
PyObject* AtomGetInitialBracket(Node* self);
int AtomIsLiteral(Node* self);
int AtomIsComprehension(Node* self);
int AtomIsTwoPlusStringLiterals(Node* self);
int AtomIsSetLiteral(Node* self);
PyObject* AtomGetDictLiteralPairList(Node* self);
PyObject* AtomGetSetLiteralMemberList(Node* self);
int IsSetLiteralOf(PyObject* atom_node);     // 1, 0, -2 with an error
int IsGenExpressionOf(PyObject* atom_node);  // 1, 0, -2 with an error
extern const char kInitialBracketDoc[];
extern const char kIsLiteralDoc[];
extern const char kIsComprehensionDoc[];
extern const char kIsSetLiteralDoc[];

// --- CPower, CFactorExpr, CNamedExpr ---------------------------------------------------------

PyObject* PowerGetAtom(Node* self);
PyObject* PowerGetTrailers(Node* self);
PyObject* PowerGetExponentNode(Node* self);
PyObject* FactorGetUnaryOperator(Node* self);
PyObject* NamedGetAssignedName(Node* self);
PyObject* NamedGetRightHandExpression(Node* self);
extern const char kUnaryOperatorDoc[];

// --- CTypeParameter, CWithTypeParameters, CTypeAliasStmt -------------------------------------

PyObject* TypeParamGetName(Node* self);
PyObject* TypeParamGetNameNode(Node* self);
PyObject* TypeParamGetPrefix(Node* self);
Py_ssize_t TypeParamGetNameIndex(Node* self);
PyObject* TypeParamGetSpecNode(Node* self);
PyObject* TypeParamGetDefaultNode(Node* self);
PyObject* WithTypeParamsGetTypeParameters(Node* self);
PyObject* WithTypeParamsGetScopedStatement(Node* self);
PyObject* TypeAliasGetTypeParameters(Node* self);
PyObject* TypeAliasGetAliasName(Node* self);
PyObject* TypeAliasGetAliasDefinition(Node* self);
extern const char kNameIndexDoc[];

// --- CNodeToTextConverter ----------------------------------------------------------------------

extern const NodeToTextConverterVTable kConverterOps;

// --- Rows that C subclasses replace (kit::Override) -----------------------------------

PyObject* ExpressionGetSubExpr(Node* self, Py_ssize_t i);
Py_ssize_t ExpressionGetSubExprCount(Node* self);
using GetSubExprOp = ExpressionOp<"GetSubExpr", &ExpressionVTable::GetSubExpr, ExpressionGetSubExpr, "i">;
using GetSubExprCountOp = kit::Op<"GetSubExprCount", &ExpressionVTable::GetSubExprCount, ExpressionGetSubExprCount>;
using GetAtomOp = NodeOp<"GetAtom", &AtomWithTrailersVTable::GetAtom, AtomWithTrailersGetAtom>;
using GetTrailersOp = ListOp<"GetTrailers", &AtomWithTrailersVTable::GetTrailers, AtomWithTrailersGetTrailers>;

}  // namespace treeprobe
