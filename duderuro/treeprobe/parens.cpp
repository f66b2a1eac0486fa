// Parentheses and token lookahead: the expression inside redundant
// parentheses (DropSimpleParens), sequence displays as item lists, and the
// next token a rewrite has not removed.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

// --- Parentheses and token lookahead ---------------------------------------------------

PyObject* DropSimpleParens(PyObject* node) {
  // Each pass steps into one pair of parentheses, so ((a)) takes two steps and gives a. Each
  // successful exit hands over the reference held in cur.
  Ref cur = Ref::borrow(node);
  for (Py_ssize_t levels = 0;; ++levels) {
    if (!IsA(cur.get(), gAtomType)) return cur.release();
    if (TooManyNestedParens(levels)) return nullptr;
    Node* atom = AsNode(cur.get());
    const Py_ssize_t n = CountOf(atom);
    if (n < 0) return nullptr;
    // A removable pair has exactly three children: the opening token, the inner node and the
    // closing token. The empty () has two and is returned whole.
    if (n != 3) return cur.release();
    const int paren = ChildTextIs(atom, 0, "(");
    if (paren < 0) return nullptr;
    if (!paren) return cur.release();
    Ref inner = Ref::steal(ChildOf(atom, 1));
    if (!inner) return nullptr;
    // In (a, b) or (x for x in y) the parentheses belong to the expression, so the atom is
    // returned with them.
    if (IsA(inner.get(), gTestListStarExprType) || IsA(inner.get(), gCompForType)) return cur.release();
    cur = std::move(inner);
  }
}

// (a, b) gives its items and () gives an empty list. A name, or an atom that opens with another
// token such as [, gives None.
PyObject* ExpandSeqLiteral(PyObject* given) {
  Ref node = Ref::steal(DropSimpleParens(given));
  if (!node || !kit::ConvertType(node.get(), gNodeType)) return nullptr;
  if (!IsA(node.get(), gAtomType)) return kit::NewNone();
  Node* atom = AsNode(node.get());
  const int paren = ChildTextIs(atom, 0, "(");
  if (paren < 0) return nullptr;
  if (!paren) return kit::NewNone();
  const Py_ssize_t n = CountOf(atom);
  if (n < 0) return nullptr;
  if (n == 2) return PyList_New(0);
  Ref inner = Ref::steal(ChildOf(atom, 1));
  if (!inner) return nullptr;
  // A parenthesized comprehension, which DropSimpleParens also leaves whole, becomes the single
  // item of the list.
  if (!IsA(inner.get(), gTestListStarExprType)) return Py_BuildValue("[O]", inner.get());
  return SubExprList(inner.get());
}

PyObject* SubExprList(PyObject* seq) {
  Ref count = Ref::steal(PyObject_CallMethod(seq, "GetSubExprCount", nullptr));
  if (!count) return nullptr;
  // Naming OverflowError makes a count too large for Py_ssize_t raise instead of being clipped to
  // the limit.
  const Py_ssize_t items = PyNumber_AsSsize_t(count.get(), PyExc_OverflowError);
  if (items == -1 && PyErr_Occurred()) return nullptr;
  Ref out = Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  for (Py_ssize_t k = 0; k < items; ++k) {
    Ref item = Ref::steal(PyObject_CallMethod(seq, "GetSubExpr", "n", k));
    if (!item || PyList_Append(out.get(), item.get()) < 0) return nullptr;
  }
  return out.release();
}

// The search starts after i, so i = -1 covers the whole tuple. For ("async", "#c", "def") and i =
// 0, it skips the comment and returns "def".
PyObject* NextNonRemovedTokenInTuple(PyObject* toks, Py_ssize_t i) {
  const Py_ssize_t n = PyObject_Length(toks);
  if (n < 0) {
    if (toks == Py_None) {
      PyErr_Clear();
      kit::NoLen(Py_None);
    }
    return nullptr;
  }
  for (Py_ssize_t j = i + 1; j < n; ++j) {
    Ref tok = Ref::steal(PySequence_GetItem(toks, j));
    if (!tok || !kit::ExpectType(tok.get(), &PyUnicode_Type)) return nullptr;
    // ExpectType accepts None, so it is caught here, before the first character is read.
    if (tok.get() == Py_None) {
      kit::NotSubscriptable(Py_None);
      return nullptr;
    }
    if (PyUnicode_GET_LENGTH(tok.get()) == 0) {
      kit::IndexOutOfRange("string");
      return nullptr;
    }
    const Py_UCS4 c = PyUnicode_READ_CHAR(tok.get(), 0);
    // The first character alone decides: a backslash or comment token is passed over, and any
    // other token is the answer.
    if (c != '\\' && c != '#') return tok.release();
  }
  return kit::NewNone();
}

PyObject* DropSimpleParensFunction(NodeArg node) { return DropSimpleParens(node.get()); }

PyMethodDef kParensFunctions[] = {
    kit::Def<"DropSimpleParens", DropSimpleParensFunction, "node">::Function(),
    kit::kEnd,
};

}  // namespace treeprobe
