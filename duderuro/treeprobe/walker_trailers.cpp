// Atoms with trailers (the atom, attribute names, subscripts read in load
// context, calls with their called and isinstance entries), decorator lines
// and class lines.
#include <cstring>

#include "duderuro/treeprobe/walker_ops.h"

namespace treeprobe::walker {

namespace {

// Shared by VisitPower and VisitAtomExpr: splits the node into its atom and its list of trailers
// and passes both to the table's VisitAtomPlusTrailers. A None node fails with the AttributeError
// for GetAtom before any cast.
PyObject* AtomAndTrailers(W* w, PyObject* node) {
  if (!NotNone(node, "GetAtom")) return nullptr;
  Ref atom, trailers;
  if (!AtomAndTrailersOf(AsNode(node), atom, trailers)) return nullptr;
  PyObject* r = w->vtab->VisitAtomPlusTrailers(w, atom.get(), trailers.get());
  ReleaseList(trailers);
  return r;
}

}  // namespace

// The base goes first and the exponent second, so for `a.b ** c` the names a and b are visited
// before c. A node without an exponent yields None from GetExponentNode and ends there.
PyObject* VisitPower(W* w, PyObject* node) {
  // This also rejects a None node, so the cast below is reached only with a real one.
  if (!Ok(AtomAndTrailers(w, node))) return nullptr;
  Node* n = AsNode(node);
  Ref exponent = Ref::steal(TableOf<PowerVTable>(n)->GetExponentNode(n));
  if (!exponent) return nullptr;
  if (exponent.get() != Py_None) return w->vtab->VisitNode(w, exponent.get());
  return kit::NewNone();
}

PyObject* VisitAtomExpr(W* w, PyObject* node) { return AtomAndTrailers(w, node); }

// Visits the atom, then its trailers from left to right. For `a.b(c)[d]` that is a with index -1,
// b with index 0, VisitCall with [.b] and c, then d in load context.
PyObject* VisitAtomPlusTrailers(W* w, PyObject* atom_node, PyObject* all_trailers) {
  if (!kit::ExpectType(all_trailers, &PyList_Type, false)) return nullptr;
  // The visits below can run much other code, so the list is held by a reference of its own, and
  // the loop reads its size afresh at each step.
  Ref held = Ref::borrow(all_trailers);
  if (PyObject_TypeCheck(atom_node, gNameLiteralType)) {
    // Index -1 stands for the atom itself; names in trailers pass their position in the list, from
    // 0 up.
    if (!Ok(w->vtab->VisitNameLiteral(w, atom_node, atom_node, all_trailers, -1))) return nullptr;
  } else if (!Ok(w->vtab->VisitNode(w, atom_node))) {
    return nullptr;
  }
  // The walker's own name visit extends the atom's text trailer by trailer.
  const bool own_names = w->vtab->VisitNameLiteral == VisitNameLiteral;
  // Lives for the whole loop: i only grows, so text kept for one name is the start of what a later
  // name needs.
  TrailerPrefix prefix;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all_trailers); ++i) {
    Ref trailer = Ref::borrow(PyList_GET_ITEM(all_trailers, i));
    if (!kit::ExpectType(trailer.get(), gTrailerType, false, kit::Match::Subclass)) return nullptr;
    Node* t = AsNode(trailer.get());
    Ref token = Ref::steal(TableOf<TrailerVTable>(t)->GetInitialToken(t));
    if (!token) return nullptr;
    const Py_ssize_t count = t->vtab->GetChildCount(t);
    // -1 alone is not proof of failure; the error indicator decides.
    if (count == -1 && PyErr_Occurred()) return nullptr;
    Ref inner = Ref::steal(ChildItem(t, 1));
    if (!inner || !kit::ConvertType(inner.get(), gNodeType, false)) return nullptr;
    PyObject* r;
    // Three children mean an argument part between the parentheses. `f()` has none, so it does not
    // reach VisitCall and falls to the plain visit at the end.
    if (TextIs(token.get(), "(") && count == 3) {
      // The trailers in front of this call, without the call itself: for `a.b(c)` i is 1 and the
      // slice is [.b]; for `f(c)` it is empty.
      Ref before = Ref::steal(SliceOf(all_trailers, 0, i));
      r = before ? w->vtab->VisitCall(w, atom_node, before.get(), inner.get()) : nullptr;
      ReleaseList(before);
    } else if (TextIs(token.get(), ".") && PyObject_TypeCheck(inner.get(), gNameLiteralType)) {
      const auto at = static_cast<std::int32_t>(i);
      r = own_names ? VisitTrailerName(w, inner.get(), atom_node, all_trailers, at, &prefix)
                    : w->vtab->VisitNameLiteral(w, inner.get(), atom_node, all_trailers, at);
    } else if (TextIs(token.get(), "[") || TextIs(token.get(), "{")) {
      // A subscript is read even when the whole expression is a target: in `a[i] = 1` the name i
      // is loaded.
      r = w->vtab->VisitLoadContextNode(w, inner.get());
    } else {
      r = w->vtab->VisitNode(w, inner.get());
    }
    if (!Ok(r)) return nullptr;
  }
  // Comes after every trailer has been visited, and also runs for an atom that has no trailers.
  return w->vtab->VisitPossibleDiscardCallResultStatement(w, atom_node, all_trailers);
}

// Splits the called expression into the two texts ProcessFunctionCall records with: for `a.b(c)`
// the atom gives "a" and the earlier trailers give ".b". Either text may be None when it cannot be
// rendered as a dotted name.
PyObject* VisitCall(W* w, PyObject* atom, PyObject* prev_trailers, PyObject* arglist) {
  if (!kit::ExpectType(atom, gExpressionType, false, kit::Match::Subclass)) return nullptr;
  // False only for an empty list. The converter is thus asked to keep the parentheses of `(f)(x)`
  // but to drop those of `(f).g(x)`.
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
  return w->vtab->ProcessFunctionCall(w, initial.get(), trailer_text.get(), args.get());
}

namespace {

// Returns a borrowed record through an unchecked cast, so callers run CheckArgList on the list
// first.
ArgInfoObject* ArgAt(PyObject* list, Py_ssize_t i) {
  return reinterpret_cast<ArgInfoObject*>(PyList_GET_ITEM(list, i));
}

// Every item of a list of argument records must be a CArgInfo.
bool CheckArgList(PyObject* arg_list) {
  if (!kit::ExpectType(arg_list, &PyList_Type, false)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_list); ++i) {
    if (!kit::ExpectType(PyList_GET_ITEM(arg_list, i), gArgInfoType, false, kit::Match::Subclass)) return false;
  }
  return true;
}

// "(" + b",".join(texts) + ")", in one buffer when every text is bytes.
PyObject* ParenthesizedArgs(PyObject* texts) {
  const Py_ssize_t n = PyList_GET_SIZE(texts);
  // Two parentheses plus a comma between neighbours. Texts "a" and "bc" need 2 + 1 + 1 + 2 = 6
  // bytes for "(a,bc)"; an empty list needs 2 for "()".
  Py_ssize_t size = 2 + (n > 0 ? n - 1 : 0);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* text = PyList_GET_ITEM(texts, i);
    // One item that is not bytes sends the whole list to bytes.join, which either accepts it or
    // sets the error that Concat then passes on.
    if (!PyBytes_Check(text)) {
      Ref comma = Ref::steal(Bytes(","));
      Ref joined = Ref::steal(comma ? PyObject_CallMethod(comma.get(), "join", "O", texts) : nullptr);
      Ref open = Ref::steal(Bytes("("));
      Ref close = Ref::steal(Bytes(")"));
      return Concat({open.get(), joined.get(), close.get()});
    }
    size += PyBytes_GET_SIZE(text);
  }
  // The buffer starts uninitialised. The writes below fill exactly `size` bytes, so any change to
  // the separators must also change the sum above.
  PyObject* out = PyBytes_FromStringAndSize(nullptr, size);
  if (!out) return nullptr;
  char* at = PyBytes_AS_STRING(out);
  *at++ = '(';
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* text = PyList_GET_ITEM(texts, i);
    if (i > 0) *at++ = ',';
    std::memcpy(at, PyBytes_AS_STRING(text), PyBytes_GET_SIZE(text));
    at += PyBytes_GET_SIZE(text);
  }
  *at = ')';
  return out;
}

}  // namespace

// Visits every argument first, so names used in them are found even when no entry can be made for
// the call. Then `a.b(c, d)` is recorded on "a" as PackCalled of ".b" and "(c,d)".
PyObject* ProcessFunctionCall(W* w, PyObject* initial_expr, PyObject* trailer_bytes, PyObject* arg_list) {
  if (!CheckArgList(arg_list)) return nullptr;
  Ref held = Ref::borrow(arg_list);
  const Py_ssize_t count = PyList_GET_SIZE(arg_list);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_list); ++i) {
    Ref value = Ref::borrow(ArgAt(arg_list, i)->value);
    // `f(x for x in y)` is legal, but `f(x for x in y, 1)` is a SyntaxError, hence the test on the
    // count.
    if (count > 1 && PyObject_TypeCheck(value.get(), gSingleUsedArgumentType)) {
      Node* v = AsNode(value.get());
      const int gen = TableOf<SingleUsedArgumentVTable>(v)->IsUnparenthesizedGenExpr(v);
      if (gen < 0) return nullptr;
      if (gen)
        return RaiseLineSyntaxError(w->_fLogical, "Generator expression must be parenthesized if not sole argument",
                                    v->fContext);
    }
    if (!Ok(w->vtab->VisitNode(w, value.get()))) return nullptr;
  }
  // This adds to the called entry made below and does not replace it.
  if (PyBytes_Check(initial_expr) && kit::BytesView(initial_expr) == "isinstance") {
    if (!Ok(w->vtab->ProcessIsInstanceCall(w, arg_list))) return nullptr;
  }
  if (initial_expr == Py_None || trailer_bytes == Py_None) return kit::NewNone();
  Ref texts = Ref::steal(PyList_New(0));
  if (!texts) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_list); ++i) {
    ArgInfoObject* arg = ArgAt(arg_list, i);
    // The entry is all or nothing: in `f(a, k=1)` the keyword drops it even though a has a text,
    // since "(a)" would describe a different call.
    if (arg->value == Py_None || arg->name != Py_None || arg->prefix != Py_None) return kit::NewNone();
    // A sole unpacked argument arrives as its whole argument node, prefix unset.
    if (PyObject_TypeCheck(arg->value, gSingleUsedArgumentType)) {
      Node* v = AsNode(arg->value);
      Ref prefix = Ref::steal(TableOf<SingleUsedArgumentVTable>(v)->GetPrefix(v));
      if (!prefix) return nullptr;
      if (prefix.get() != Py_None) return kit::NewNone();
    }
    Ref text = Ref::steal(TextFor(w, arg->value));
    if (!text) return nullptr;
    if (text.get() == Py_None) return kit::NewNone();
    if (PyList_Append(texts.get(), text.get()) < 0) return nullptr;
  }
  Ref args = Ref::steal(ParenthesizedArgs(texts.get()));
  Ref info = Ref::steal(args ? PackOps().PackCalled(Packed(), trailer_bytes, args.get()) : nullptr);
  // A failure in either step above leaves info null, with the error already set.
  return info ? w->vtab->AddTypeEquiv(w, initial_expr, info.get()) : nullptr;
}

// Records the first argument as an instance of each class named by the second: `isinstance(a.b,
// (C, D))` gives "a.b" two equivalences, one for C and one for D. Other argument counts, keywords
// and unpacking record nothing and return None.
PyObject* ProcessIsInstanceCall(W* w, PyObject* arg_list) {
  if (!CheckArgList(arg_list)) return nullptr;
  if (PyList_GET_SIZE(arg_list) != 2) return kit::NewNone();
  Ref held = Ref::borrow(arg_list);
  ArgInfoObject* obj = ArgAt(arg_list, 0);
  ArgInfoObject* cls = ArgAt(arg_list, 1);
  if (obj->prefix != Py_None || obj->name != Py_None || cls->prefix != Py_None || cls->name != Py_None)
    return kit::NewNone();
  Ref obj_text = Ref::steal(TextFor(w, obj->value, {.dotted_name_only = 1}));
  // Covers two outcomes: null goes back with its error, and None ends the work quietly because
  // there is no name to record on.
  if (!obj_text || obj_text.get() == Py_None) return obj_text.release();
  Ref classes = Ref::steal(PyList_New(0));
  Ref cls_text = Ref::steal(classes ? TextFor(w, cls->value, {.dotted_name_only = 1}) : nullptr);
  if (!cls_text) return nullptr;
  // A dotted name is a single class. Anything else is tried as a sequence literal, and if it is
  // not one either, the class list stays empty and the last loop does nothing.
  if (cls_text.get() != Py_None) {
    if (PyList_Append(classes.get(), cls_text.get()) < 0) return nullptr;
  } else {
    Ref items = Ref::steal(ExpandSeqLiteral(cls->value));
    if (!items) return nullptr;
    if (items.get() != Py_None) {
      if (!kit::ExpectType(items.get(), &PyList_Type, false)) return nullptr;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        Ref t = Ref::steal(TextFor(w, PyList_GET_ITEM(items.get(), i), {.dotted_name_only = 1}));
        // An item without a dotted-name text is skipped, and the other items still count.
        if (!t || (t.get() != Py_None && PyList_Append(classes.get(), t.get()) < 0)) return nullptr;
      }
    }
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(classes.get()); ++i) {
    Ref instance = Ref::steal(gNamefacts.api.GetInstanceNameForClass(PyList_GET_ITEM(classes.get(), i)));
    Ref bytes = Ref::steal(instance ? Utf8(instance.get()) : nullptr);
    if (!bytes || !Ok(w->vtab->AddTypeEquiv(w, obj_text.get(), bytes.get()))) return nullptr;
  }
  return kit::NewNone();
}

// Treats a decorator with arguments as a call: `@a.b.c(x)` is split at its first dot into "a" and
// ".b.c" for ProcessFunctionCall. Without an argument list only the name is visited.
PyObject* VisitSingleDecorator(W* w, PyObject* node) {
  if (!NotNone(node, "GetDottedName")) return nullptr;
  Node* n = AsNode(node);
  const SingleDecoratorVTable* t = TableOf<SingleDecoratorVTable>(n);
  Ref name_node = Ref::steal(t->GetDottedName(n));
  if (!name_node || !Ok(w->vtab->VisitNode(w, name_node.get()))) return nullptr;
  Ref arg_list = Ref::steal(t->GetUsedArgList(n));
  if (!arg_list) return nullptr;
  if (arg_list.get() == Py_None) return kit::NewNone();
  Ref text = Ref::steal(TextFor(w, name_node.get()));
  if (!text) return nullptr;
  Ref initial, trailers;
  // ProcessFunctionCall still visits the arguments when the initial text is None; it only makes no
  // entry.
  if (text.get() == Py_None) {
    initial = Ref::borrow(Py_None);
    trailers = Ref::steal(Bytes(""));
  } else {
    const std::string_view all(PyBytes_AS_STRING(text.get()), PyBytes_GET_SIZE(text.get()));
    const std::size_t dot = all.find('.');
    // Without a dot, `dot` is npos and substr takes the whole text, so "a" gives "a" and empty
    // trailers.
    initial = Ref::steal(Bytes(all.substr(0, dot)));
    trailers = Ref::steal(Bytes(dot == std::string_view::npos ? std::string_view() : all.substr(dot)));
  }
  if (!initial || !trailers) return nullptr;
  return w->vtab->ProcessFunctionCall(w, initial.get(), trailers.get(), arg_list.get());
}

// Defines the class name first, then visits the bases in order. Only the value of each base record
// is visited, not its name or prefix.
PyObject* VisitClassdef(W* w, PyObject* node) {
  if (!NotNone(node, "GetClassName")) return nullptr;
  Node* n = AsNode(node);
  const ClassdefStmtVTable* t = TableOf<ClassdefStmtVTable>(n);
  Ref name = Ref::steal(t->GetClassName(n));
  if (!name) return nullptr;
  // A missing name is not an error here: the bases are still visited.
  if (name.get() != Py_None && !Ok(w->vtab->AddNameDefined(w, name.get()))) return nullptr;
  Ref bases = Ref::steal(t->GetBaseClassList(n));
  if (!bases || !CheckArgList(bases.get())) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bases.get()); ++i) {
    Ref value = Ref::borrow(ArgAt(bases.get(), i)->value);
    if (!Ok(w->vtab->VisitNode(w, value.get()))) return nullptr;
  }
  return kit::NewNone();
}

}  // namespace treeprobe::walker
