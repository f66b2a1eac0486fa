// The operations of the assignment, sequence, trailer, literal, atom, power
// and type-parameter nodes, and of the node-to-text converter. The class
// set-up points the tables and method tables at these.
#pragma once

#include <Python.h>

#include <string_view>

#include "duderuro/treeprobe/nodeparts.h"

namespace treeprobe {

// --- Shared readers ----------------------------------------------------------------------

// fChildren[i] as ChildItem gives it, checked to be a node or None ("Cannot
// convert %.200s to %.200s"). A new reference.
PyObject* NodeItem(Node* n, Py_ssize_t i);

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

}  // namespace treeprobe
