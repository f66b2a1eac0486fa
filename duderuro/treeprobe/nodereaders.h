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

// Whether o is a node whose `attribute` can be read: AttributeError
// "'NoneType' object has no attribute '<attribute>'" for None, TypeError
// "Cannot convert %.200s to %.200s" for an object that is no node.
inline bool NodeHas(PyObject* o, const char* attribute) {
  if (o == Py_None) return kit::NoneHasNo(attribute);
  return IsNodeObject(o) || kit::ConvertType(o, gNodeType, false);
}

// Whether o is a node of class t or a subclass.
inline bool IsA(PyObject* o, PyTypeObject* t) { return PyObject_TypeCheck(o, t); }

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

// --- Import statement nodes ------------------------------------------------------------

PyObject* ImportNamesStmtGetAsNameList(Node* self);
PyObject* FromImportStmtGetFromString(Node* self);
kit::Truth FromImportStmtGetImportStar(Node* self);
PyObject* FromImportStmtGetAsNameList(Node* self);

// --- Argument records and argument lists -----------------------------------------------

Py_ssize_t GetMatchingChildToken(PyObject* node, PyObject* text);  // -2 with an error
PyObject* GetTokenEndIndex(PyObject* node);
PyObject* GetDefiningArgInfoList(PyObject* node);
PyObject* GetUsedArgInfoList(PyObject* node);

// --- Statement and clause nodes --------------------------------------------------------

PyObject* GetTestExpression(Node* self);  // CIfStmt, CMatchStmt
PyObject* GetUtf8NameList(Node* self);    // CGlobalStmt, CNonlocalStmt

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

// --- Rows that C subclasses replace (kit::Override) -----------------------------------

PyObject* ExpressionGetSubExpr(Node* self, Py_ssize_t i);
Py_ssize_t ExpressionGetSubExprCount(Node* self);
PyObject* AtomWithTrailersGetAtom(Node* self);
PyObject* AtomWithTrailersGetTrailers(Node* self);
using GetSubExprOp = ExpressionOp<"GetSubExpr", &ExpressionVTable::GetSubExpr, ExpressionGetSubExpr, "i">;
using GetSubExprCountOp = kit::Op<"GetSubExprCount", &ExpressionVTable::GetSubExprCount, ExpressionGetSubExprCount>;
using GetAtomOp = NodeOp<"GetAtom", &AtomWithTrailersVTable::GetAtom, AtomWithTrailersGetAtom>;
using GetTrailersOp = ListOp<"GetTrailers", &AtomWithTrailersVTable::GetTrailers, AtomWithTrailersGetTrailers>;

}  // namespace treeprobe
