// Atoms with trailers: the atom, attribute names, subscripts read in load
// context, and calls, whose arguments are walked.
#include "duderuro/treeprobe/nodeparts.h"
#include "duderuro/treeprobe/walker_parts.h"

namespace treeprobe::walker {

namespace {

PyObject* AtomAndTrailers(W* w, PyObject* node) {
  if (!NotNone(node, "GetAtom")) return nullptr;
  Node* n = AsNode(node);
  const AtomWithTrailersVTable* t = TableOf<AtomWithTrailersVTable>(n);
  Ref atom = Ref::steal(t->GetAtom(n));
  Ref trailers = Ref::steal(atom ? t->GetTrailers(n) : nullptr);
  return trailers ? w->vtab->_VisitAtomPlusTrailers(w, atom.get(), trailers.get()) : nullptr;
}

}  // namespace

PyObject* VisitPower(W* w, PyObject* node) {
  if (!Ok(AtomAndTrailers(w, node))) return nullptr;
  Node* n = AsNode(node);
  Ref exponent = Ref::steal(TableOf<PowerVTable>(n)->GetExponentNode(n));
  if (!exponent) return nullptr;
  if (exponent.get() != Py_None) return w->vtab->_VisitNode(w, exponent.get());
  return kit::NewNone();
}

PyObject* VisitAtomExpr(W* w, PyObject* node) { return AtomAndTrailers(w, node); }

PyObject* VisitAtomPlusTrailers(W* w, PyObject* atom_node, PyObject* all_trailers) {
  if (!kit::ExpectType(all_trailers, &PyList_Type, false)) return nullptr;
  Ref held = Ref::borrow(all_trailers);
  if (PyObject_TypeCheck(atom_node, gNameLiteralType)) {
    if (!Ok(w->vtab->_VisitNameLiteral(w, atom_node, atom_node, all_trailers, -1))) return nullptr;
  } else if (!Ok(w->vtab->_VisitNode(w, atom_node))) {
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all_trailers); ++i) {
    Ref trailer = Ref::borrow(PyList_GET_ITEM(all_trailers, i));
    if (!kit::ExpectType(trailer.get(), gTrailerType, false, kit::Match::Subclass)) return nullptr;
    Node* t = AsNode(trailer.get());
    Ref token = Ref::steal(TableOf<TrailerVTable>(t)->GetInitialToken(t));
    if (!token) return nullptr;
    const Py_ssize_t count = t->vtab->GetChildCount(t);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    Ref inner = Ref::steal(ChildItem(t, 1));
    if (!inner || !kit::ConvertType(inner.get(), gNodeType, false)) return nullptr;
    PyObject* r;
    if (TextIs(token.get(), "(") && count == 3) {
      Ref before = Ref::steal(PyList_GetSlice(all_trailers, 0, i));
      r = before ? w->vtab->_VisitCall(w, atom_node, before.get(), inner.get()) : nullptr;
    } else if (TextIs(token.get(), ".") && PyObject_TypeCheck(inner.get(), gNameLiteralType)) {
      r = w->vtab->_VisitNameLiteral(w, inner.get(), atom_node, all_trailers, static_cast<std::int32_t>(i));
    } else if (TextIs(token.get(), "[") || TextIs(token.get(), "{")) {
      r = w->vtab->_VisitLoadContextNode(w, inner.get());
    } else {
      r = w->vtab->_VisitNode(w, inner.get());
    }
    if (!Ok(r)) return nullptr;
  }
  return w->vtab->_VisitPossibleDiscardCallResultStatement(w, atom_node, all_trailers);
}

PyObject* VisitCall(W* w, PyObject* atom, PyObject* prev_trailers, PyObject* arglist) {
  if (!kit::ExpectType(atom, gExpressionType, false, kit::Match::Subclass)) return nullptr;
  const bool discard = prev_trailers == Py_None || !PyList_Check(prev_trailers) || PyList_GET_SIZE(prev_trailers);
  Ref initial = Ref::steal(TextFor(w, atom, {.dotted_name_only = 1, .discard_simple_parens = discard ? 1 : 0}));
  if (!initial) return nullptr;
  Ref trailer_text;
  if (prev_trailers == Py_None || (PyList_Check(prev_trailers) && PyList_GET_SIZE(prev_trailers) == 0)) {
    trailer_text = Ref::steal(Bytes(""));
  } else {
    if (!kit::ExpectType(prev_trailers, &PyList_Type, false)) return nullptr;
    trailer_text = Ref::steal(TrailerListText(w, prev_trailers, 1));
  }
  if (!trailer_text) return nullptr;
  Ref args = Ref::steal(GetUsedArgInfoList(arglist));
  if (!args) return nullptr;
  return w->vtab->_ProcessFunctionCall(w, initial.get(), trailer_text.get(), args.get());
}

// The arguments are walked through their values; the call entries of the
// callee come with the rest of the call operations.
PyObject* ProcessFunctionCall(W* w, PyObject*, PyObject*, PyObject* arg_list) {
  if (!kit::ExpectType(arg_list, &PyList_Type, false)) return nullptr;
  Ref held = Ref::borrow(arg_list);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_list); ++i) {
    PyObject* item = PyList_GET_ITEM(arg_list, i);
    if (!kit::ExpectType(item, gArgInfoType, false, kit::Match::Subclass)) return nullptr;
    Ref value = Ref::borrow(reinterpret_cast<ArgInfoObject*>(item)->value);
    if (!Ok(w->vtab->_VisitNode(w, value.get()))) return nullptr;
  }
  return kit::NewNone();
}

}  // namespace treeprobe::walker
