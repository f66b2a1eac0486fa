// CValueFinderImpl, expressions: definition records and expression text
// folded through parse trees, the dispatch by node class, displays, atoms
// with trailers and the arguments of subscripts.
#include "duderuro/constfold/valueops.h"

namespace constfold::values {

namespace {

using kit::Ref;
using treeprobe::NodeObject;
using SingleT = namefacts::SingleResolvedInfoObject;

// Folds expressions, given as records, text or parse nodes, into tuples of the values they may
// have. FromNode is the hub: it guards the recursion, and DispatchNode picks a fold by node class,
// while displays, subscripts and atoms with trailers come back to FromNode for their parts.
// Trailers are applied from left to right, each to the tuple the one before it produced. What no
// class handles is tried as a dotted name and passed on to FromTerm. For the folds an empty tuple
// means "no value known" and null means a Python error is set; the subscript helpers return lists
// of argument tuples instead.
NodeObject* AsNode(PyObject* o) { return reinterpret_cast<NodeObject*>(o); }
// Nothing is checked here: the caller must already know that the node's class has a table of this
// layout, or the call through it reads the wrong slots.
template <class VTable>
const VTable* TableOf(PyObject* node) {
  return static_cast<const VTable*>(AsNode(node)->vtab);
}

// Whether `node` is an instance of treeprobe's class `Name`, looked up now:
// it answers 1, 0 or -1.
template <kit::FixedString Name>
int IsNodeOf(PyObject* node) {
  // The module is kept after the first call, while the class is read from it each time. Callers
  // must test for a negative answer first, since -1 would otherwise count as a match.
  static PyObject* const treeprobe_module = PyImport_ImportModule(treeprobe::kModuleName);
  if (!treeprobe_module) return -1;
  Ref cls = kit::Attr<Name>(treeprobe_module);
  if (!cls) return -1;
  return PyObject_IsInstance(node, cls.get());
}

// Null and objects that are not str compare as false without raising, so a token or text that may
// be None can be passed straight in.
bool IsText(PyObject* o, const char* text) {
  return o && PyUnicode_Check(o) && PyUnicode_CompareWithASCIIString(o, text) == 0;
}

// A one-value tuple, or the empty one for a null value without an error.
PyObject* OneOrNone(PyObject* value) {
  // Takes over the reference to value. None counts as "no value" here, so a fold whose result
  // really is the constant None must go through Single instead.
  if (!value) return PyErr_Occurred() ? nullptr : Empty();
  Ref v = Ref::steal(value);
  if (v.get() == Py_None) return Empty();
  return PyTuple_Pack(1, v.get());
}

// Going through AddToResultTuple puts constants and displays under the same rules as other
// results, and None is not filtered out as it is in OneOrNone.
PyObject* Single(Self* self, PyObject* value) {
  Ref none = Ref::steal(Empty());
  return none ? Call<&VT::AddToResultTuple>(self, value, none.get()) : nullptr;
}

// The fold of a sub-node when it gives exactly one value: a new reference
// to the value, null without an error otherwise.
PyObject* OneValue(Self* self, PyObject* node, PyObject* scope, PyObject* ctx) {
  // Null has two meanings here, so callers ask PyErr_Occurred before they give up. An element with
  // several candidates also ends a display: if x folds to (1, 2), then [x, 3] folds to () and not
  // to two lists.
  Ref values = Ref::steal(Call<&VT::FromNode>(self, node, scope, ctx));
  if (!values || !kit::ExpectType(values.get(), &PyTuple_Type, "tuple")) return nullptr;
  if (PyTuple_GET_SIZE(values.get()) != 1) return nullptr;
  return Py_NewRef(PyTuple_GET_ITEM(values.get(), 0));
}

// The text the finder's renderer gives for a node with these options.
PyObject* TextOf(Self* self, PyObject* node, const treeprobe::TextForNodeOptions* opt) {
  auto* to_text = reinterpret_cast<treeprobe::NodeToTextConverterObject*>(self->fToText);
  // The cast above is unchecked, so None has to be caught before the renderer's table is read.
  if (self->fToText == Py_None) {
    kit::NoneHasNo("TextForNode");
    return nullptr;
  }
  return treeprobe::Imports::Call<&treeprobe::NodeToTextConverterVTable::TextForNode>(to_text, node, opt);
}

// The text a record carries by its kind, or None.
PyObject* RecordText(PyObject* single) {
  auto* s = reinterpret_cast<SingleT*>(single);
  const namefacts::Api& nf = gNamefacts.api;
  namefacts::PackedOpsObject* ops = gNamefacts.PackedOps();
  if (s->kind == *nf.kTypedLiteralKind) {
    Ref pair =
        Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypedLiteral>(ops, s->ibytes, nullptr));
    Ref inst, literal;
    if (!pair || !kit::Unpack(pair.get(), kit::Unpacking::Compiled, inst, literal)) return nullptr;
    return literal.release();
  }
  if (s->kind == *nf.kPlainEquivKind)
    return namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetPlainEquivBytes>(s);
  if (s->kind == *nf.kExpressionEquivKind)
    return namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackExpression>(ops, s->ibytes);
  // A kind other than the three above carries no text to fold; callers turn this None into an
  // empty tuple.
  Py_RETURN_NONE;
}

// An object without a length counts as empty, and its error is cleared so that the caller can
// return () with nothing pending.
bool IsNoneOrEmpty(PyObject* text) {
  if (text == Py_None) return true;
  const Py_ssize_t n = PyObject_Length(text);
  if (n < 0) PyErr_Clear();
  return n <= 0;
}

// The "Unexpected node" line, written to standard output.
bool ReportUnexpected(Self* self, PyObject* node) {
  Ref text = Ref::steal(TextOf(self, node, nullptr));
  if (!text) return false;
  Ref line = Ref::steal(PyUnicode_FromFormat("Unexpected node: %R; text = %R\n", node, text.get()));
  PyObject* out = PySys_GetObject("stdout");
  if (!line) return false;
  // A process may run without a standard output; the line is then dropped and the fold goes on. A
  // failed write, however, does end the fold with an error.
  if (!out || out == Py_None) return true;
  return PyFile_WriteObject(line.get(), out, Py_PRINT_RAW) == 0;
}

// A unary factor of a number literal: -, ~ or + applied; none otherwise.
PyObject* FactorValue(PyObject* node) {
  // Handles a sign directly in front of a number: -5 gives (-5,) and ~5 gives (-6,). For -x or --5
  // the operand is not a number literal, so the result is (), and DispatchNode returns that
  // without trying a name.
  Ref op = Ref::steal(TableOf<treeprobe::FactorExprVTable>(node)->GetUnaryOperator(AsNode(node)));
  if (!op) return nullptr;
  if (op.get() == Py_None) return Empty();
  const Py_ssize_t n = TableOf<treeprobe::NodeVTable>(node)->GetChildCount(AsNode(node));
  if (n < 0 && PyErr_Occurred()) return nullptr;
  if (n != 2) return Empty();
  Ref operand = Ref::steal(TableOf<treeprobe::NodeVTable>(node)->GetChild(AsNode(node), 1));
  if (!operand) return nullptr;
  const int number = IsNodeOf<"CNumberLiteral">(operand.get());
  if (number <= 0) return number < 0 ? nullptr : Empty();
  Ref value =
      Ref::steal(TableOf<treeprobe::NumberLiteralVTable>(operand.get())->GetNumericValue(AsNode(operand.get())));
  if (!value) return nullptr;
  if (value.get() == Py_None) return Empty();
  PyObject* r;
  if (IsText(op.get(), "-"))
    r = PyNumber_Negative(value.get());
  else if (IsText(op.get(), "~"))
    r = PyNumber_Invert(value.get());
  else
    r = value.release();
  // An operator can fail on its operand, as ~ does on a float. If ClearFailedApplication accepts
  // the error, the null goes on to OneOrNone, which turns it into ().
  if (!r && !ClearFailedApplication()) return nullptr;
  return OneOrNone(r);
}

// A leaf spelling True, False or None: its constant, whatever a lookup of
// the name would give. Borrowed, or null.
PyObject* KeywordConstant(PyObject* node) {
  NodeObject* n = AsNode(node);
  // The type test keeps the lookup to strings, and a lookup error is dropped, so a leaf that is
  // not in the table simply moves on to the dotted-name step.
  if (n->fChildren != Py_None || !PyUnicode_Check(n->fText)) return nullptr;
  PyObject* value = PyDict_GetItemWithError(gBuiltinLiteralConstants, n->fText);
  if (!value) PyErr_Clear();
  return value;
}

// The order of the tests decides the result. Two kinds of node reach the dotted-name step at the
// end: an atom expression that folded to nothing, and a node of no class listed here that is not a
// keyword constant. An empty result from the other branches is final.
PyObject* DispatchNode(Self* self, PyObject* node, PyObject* scope, PyObject* ctx) {
  // The time limit is tested at each node, so a long fold ends as "no value" part of the way
  // through rather than running on.
  const int late = OutOfTime(ctx);
  if (late) return late < 0 ? nullptr : Empty();
  int is = IsNodeOf<"CStringLiteral">(node);
  if (is < 0) return nullptr;
  if (is) {
    PyObject* text = AsNode(node)->fText;
    if (!PyUnicode_Check(text)) return Empty();
    Ref decoded = Ref::steal(gNamefacts.api.DecodeStringLiteral(text));
    // A failed decode leaves value null, and OneOrNone then tells a pending error from a plain
    // lack of value.
    Ref value = decoded ? Ref::steal(gNamefacts.api.ObjectForStringLiteral(decoded.get())) : Ref();
    return OneOrNone(value.release());
  }
  is = IsNodeOf<"CNumberLiteral">(node);
  if (is < 0) return nullptr;
  if (is) return OneOrNone(TableOf<treeprobe::NumberLiteralVTable>(node)->GetNumericValue(AsNode(node)));
  is = IsNodeOf<"CFactorExpr">(node);
  if (is < 0) return nullptr;
  if (is) return FactorValue(node);
  if (PyObject_TypeCheck(node, gTree.atomExpr.type)) {
    Ref values = Ref::steal(Call<&VT::FromAtomExprNode>(self, node, scope, ctx));
    if (!values || !kit::ExpectType(values.get(), &PyTuple_Type, "tuple")) return nullptr;
    // Just a non-empty result ends here. For a.b, where a itself has no known value, the whole
    // chain gets a second chance below as the dotted name a.b.
    if (PyTuple_GET_SIZE(values.get()) > 0) return values.release();
  } else if (PyObject_TypeCheck(node, gTree.atom.type)) {
    return Call<&VT::FromAtomNode>(self, node, scope, ctx);
  } else if (PyObject_TypeCheck(node, gTree.probe.operatorExpression.type)) {
    return Call<&VT::FromOperatorExpressionNode>(self, node, scope, ctx);
  } else if (PyObject* constant = KeywordConstant(node)) {
    return Single(self, constant);
  }
  const treeprobe::TextForNodeOptions dotted{1, {1, 0, 0, 0, 0}};
  Ref text = Ref::steal(TextOf(self, node, &dotted));
  if (!text) return nullptr;
  if (!Log<"_FromNode(): node = {0!r} dotted_name={1!r}">(self, {node, text.get()})) return nullptr;
  if (text.get() != Py_None) {
    // Literals have been dealt with above and need no scope, but a name can only be looked up in
    // one, so None raises an error here.
    if (scope == Py_None) {
      kit::NoneHasNo("ExprIn");
      return nullptr;
    }
    Ref name = Ref::steal(textkit::gApi.AsStr(text.get(), nullptr));
    Ref term =
        name ? Ref::steal(gNamefacts.ExprIn(reinterpret_cast<namefacts::ScopeObject*>(scope), name.get())) : Ref();
    return term ? Call<&VT::FromTerm>(self, term.get(), ctx) : nullptr;
  }
  // The printed report appears just when assertions are on; otherwise the log line below is the
  // one trace of a node that nothing could fold.
  if (kit::gAssertions && !ReportUnexpected(self, node)) return nullptr;
  if (!Log<"_FromNode() returning (): node = {0!r}">(self, {node})) return nullptr;
  return Empty();
}

// Whether a node has a "," among its own children: 1, 0, -1.
int HasCommaChild(PyObject* node) {
  // Something that is not a node answers 1, which keeps the caller on its tuple path. Commas
  // deeper down do not count: in ((1, 2)) the outer pair sees the inner atom, whose own children
  // are the brackets and their content, and so folds to the inner tuple.
  if (!PyObject_TypeCheck(node, gTree.probe.node.type)) return 1;
  PyObject* children = AsNode(node)->fChildren;
  if (children == Py_None || !PyList_Check(children)) return 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i)
    if (IsText(AsNode(PyList_GET_ITEM(children, i))->fText, ",")) return 1;
  return 0;
}

// The fold of a slice bound: its values, or (None,) without an expression.
PyObject* BoundValues(Self* self, PyObject* node, PyObject* scope, PyObject* ctx) {
  // A missing bound still has to yield one candidate, or the pairing of starts and stops would
  // produce no slice at all: [:2] needs (None,) as its starts to give slice(None, 2).
  if (!node) return PyTuple_Pack(1, Py_None);
  return Call<&VT::FromNode>(self, node, scope, ctx);
}

// Booleans pass too, since bool is a subclass of int.
bool IsSliceBound(PyObject* v) { return v == Py_None || PyLong_Check(v) || PyFloat_Check(v); }

// Whether a child of a subscript is the step part of a slice (a second
// colon, alone or leading its own node).
bool IsStepPart(PyObject* child) {
  NodeObject* n = AsNode(child);
  if (IsText(n->fText, ":")) return true;
  if (n->fChildren == Py_None || !PyList_Check(n->fChildren) || PyList_GET_SIZE(n->fChildren) == 0) return false;
  return IsText(AsNode(PyList_GET_ITEM(n->fChildren, 0))->fText, ":");
}

// More than one child means that something follows the colon: the step part of [1:2:3] holds ":"
// and 3, while a lone second colon, as in [1:2:], has no step to apply.
bool HasStepExpression(PyObject* child) {
  NodeObject* n = AsNode(child);
  return n->fChildren != Py_None && PyList_Check(n->fChildren) && PyList_GET_SIZE(n->fChildren) > 1;
}

}  // namespace

Obj ProcessTypedLiteralSingle(Self* self, Obj term, Obj single_r, Obj ctx) {
  if (!CheckTerm(term) || !CheckSingle(single_r, false) || !CheckContext(ctx)) return nullptr;
  // With assertions on, a record of another kind is a caller's error; with them off it merely has
  // no value.
  if (reinterpret_cast<SingleT*>(single_r)->kind != *gNamefacts.api.kTypedLiteralKind) {
    if (kit::gAssertions) {
      PyErr_SetString(PyExc_AssertionError, "not a typed literal");
      return nullptr;
    }
    return Empty();
  }
  Ref text = Ref::steal(RecordText(single_r));
  if (!text) return nullptr;
  if (IsNoneOrEmpty(text.get())) return Empty();
  // The text is folded in the scope stored in the record, because its names belong to the place of
  // definition and not to the place of use. It goes to the parser directly, without the log line
  // of FromExprText.
  return FromParsedText(self, text.get(), reinterpret_cast<SingleT*>(single_r)->scope, ctx);
}

// Takes whichever kinds RecordText can read, typed literals included, and passes the text through
// the FromExprText slot together with the record's own scope.
Obj FromSingleResolved(Self* self, Obj single_r, Obj ctx) {
  if (!CheckSingle(single_r, false) || !CheckContext(ctx)) return nullptr;
  Ref text = Ref::steal(RecordText(single_r));
  if (!text) return nullptr;
  if (IsNoneOrEmpty(text.get())) return Empty();
  return Call<&VT::FromExprText>(self, text.get(), reinterpret_cast<SingleT*>(single_r)->scope, ctx);
}

Obj FromExprText(Self* self, Obj expr_text, Obj scope, Obj ctx) {
  if (!CheckScope(scope) || !CheckContext(ctx)) return nullptr;
  // None is refused here, so callers must deal with missing text first, as FromSingleResolved
  // does.
  if (!PyUnicode_Check(expr_text) && !PyBytes_Check(expr_text)) {
    kit::UnexpectedType(expr_text, "str or bytes");
    return nullptr;
  }
  if (!Log<"Parsing expr: {0!r}">(self, {expr_text})) return nullptr;
  return FromParsedText(self, expr_text, scope, ctx);
}

Obj FromNode(Self* self, Obj node, Obj scope, Obj ctx) {
  if (!kit::ArgType(node, gTree.probe.node.type, "node", false, kit::Match::Subclass) || !CheckScope(scope) ||
      !CheckContext(ctx))
    return nullptr;
  // Nested expressions come back through this function, so the guard turns very deep nesting into
  // a RecursionError before the C stack runs out. DispatchNode is a separate function so that its
  // many returns all pass the matching Py_LeaveRecursiveCall.
  if (Py_EnterRecursiveCall(" while folding an expression")) return nullptr;
  PyObject* r = DispatchNode(self, node, scope, ctx);
  Py_LeaveRecursiveCall();
  return r;
}

Obj FromAtomNode(Self* self, Obj node, Obj scope, Obj ctx) {
  if (!kit::ArgType(node, gTree.atom.type, "node", false, kit::Match::Subclass) || !CheckScope(scope) ||
      !CheckContext(ctx))
    return nullptr;
  const auto* vt = TableOf<treeprobe::AtomVTable>(node);
  NodeObject* atom = AsNode(node);
  const int literal = vt->IsLiteral(atom);
  if (literal < 0) return nullptr;
  if (!literal) return Empty();
  Ref bracket = Ref::steal(vt->GetInitialBracket(atom));
  if (!bracket) return nullptr;
  Ref value;
  if (IsText(bracket.get(), "{")) {
    const int is_set = vt->IsSetLiteral(atom);
    if (is_set < 0) return nullptr;
    if (is_set) {
      Ref members = Ref::steal(vt->GetSetLiteralMemberList(atom));
      if (!members) return nullptr;
      if (members.get() == Py_None || !PyList_Check(members.get())) return Empty();
      value = Ref::steal(PySet_New(nullptr));
      if (!value) return nullptr;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(members.get()); ++i) {
        Ref v = Ref::steal(OneValue(self, PyList_GET_ITEM(members.get(), i), scope, ctx));
        // One member without a single known value makes the whole set unknown; a partly filled set
        // would be a wrong answer. The dictionary and sequence branches below follow the same
        // rule.
        if (!v) return PyErr_Occurred() ? nullptr : Empty();
        // Adding fails for an unhashable member, as in {[1]}. Once ClearFailedApplication has
        // accepted the error, the display has no value.
        if (PySet_Add(value.get(), v.get()) < 0) return ClearFailedApplication() ? Empty() : nullptr;
      }
    } else {
      Ref pairs = Ref::steal(vt->GetDictLiteralPairList(atom));
      if (!pairs) return nullptr;
      if (pairs.get() == Py_None || !PyList_Check(pairs.get())) return Empty();
      value = Ref::steal(PyDict_New());
      if (!value) return nullptr;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(pairs.get(), i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) return Empty();
        Ref k = Ref::steal(OneValue(self, PyTuple_GET_ITEM(pair, 0), scope, ctx));
        if (!k) return PyErr_Occurred() ? nullptr : Empty();
        Ref v = Ref::steal(OneValue(self, PyTuple_GET_ITEM(pair, 1), scope, ctx));
        if (!v) return PyErr_Occurred() ? nullptr : Empty();
        // Pairs are stored in source order, so a repeated key keeps its last value, as in Python:
        // {1: 2, 1: 3} becomes {1: 3}. An unhashable key ends the fold as it does for sets.
        if (PyDict_SetItem(value.get(), k.get(), v.get()) < 0) return ClearFailedApplication() ? Empty() : nullptr;
      }
    }
  } else if (IsText(bracket.get(), "[") || IsText(bracket.get(), "(")) {
    const bool paren = IsText(bracket.get(), "(");
    const Py_ssize_t n = vt->GetSubExprCount(atom);
    if (n < 0 && PyErr_Occurred()) return nullptr;
    if (paren) {
      // A parenthesised expression without a comma folds to its inner one.
      const Py_ssize_t children = vt->GetChildCount(atom);
      if (children < 0 && PyErr_Occurred()) return nullptr;
      // Three children are the brackets and one inner node. (5) has no comma inside, so it folds
      // to what 5 folds to, and several candidates may come back. (5,) has one and goes on to
      // build a tuple, while () has no inner node and becomes the empty tuple value.
      if (children == 3) {
        Ref inner = Ref::steal(vt->GetChild(atom, 1));
        if (!inner) return nullptr;
        const int comma = HasCommaChild(inner.get());
        if (comma < 0) return nullptr;
        if (!comma) return Call<&VT::FromNode>(self, inner.get(), scope, ctx);
      }
    }
    Ref items = Ref::steal(PyList_New(0));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref sub = Ref::steal(vt->GetSubExpr(atom, i));
      if (!sub) return nullptr;
      if (sub.get() == Py_None) return Empty();
      Ref v = Ref::steal(OneValue(self, sub.get(), scope, ctx));
      if (!v) return PyErr_Occurred() ? nullptr : Empty();
      if (PyList_Append(items.get(), v.get()) < 0) return nullptr;
    }
    // Both kinds are collected in a list: "[" hands over that list itself, "(" a tuple made from
    // it.
    value = paren ? Ref::steal(PyList_AsTuple(items.get())) : std::move(items);
    if (!value) return nullptr;
  } else {
    return Empty();
  }
  // The finished display is passed on as one candidate: [1, 2] is a single list value, not the two
  // candidates 1 and 2.
  return Single(self, value.get());
}

Obj GetArgValueTupleListForSubscriptText(Self* self, Obj trailer_text, Obj scope, Obj ctx) {
  if (!CheckScope(scope) || !CheckContext(ctx)) return nullptr;
  Ref text;
  if (trailer_text == Py_None) {
    text = Ref::steal(PyUnicode_FromString("_None"));
  } else {
    Ref str = Ref::steal(textkit::gApi.AsStr(trailer_text, nullptr));
    // A bare subscript would parse as a list display, so a dummy name is put in front: "[1]"
    // becomes "_[1]", an atom with the trailer [1]. For None the text is "_None", a plain name
    // without trailers, which gives an empty list.
    text = str ? Ref::steal(PyUnicode_FromFormat("_%U", str.get())) : Ref();
  }
  if (!text) return nullptr;
  Ref node = Ref::steal(ParseText(text.get()));
  if (!node) return nullptr;
  if (node.get() == Py_None) return PyList_New(0);
  Ref result;
  bool ok = true;
  if (!PyObject_TypeCheck(node.get(), gTree.atomExpr.type)) {
    result = Ref::steal(PyList_New(0));
  } else {
    Ref trailers = Ref::steal(TableOf<treeprobe::AtomExprVTable>(node.get())->GetTrailers(AsNode(node.get())));
    // From here to HandBack there is no early return: a failure is noted in ok or left as a null
    // result, so the parsed node is handed back on the error paths too.
    if (!trailers || !kit::ExpectType(trailers.get(), &PyList_Type, "list")) {
      ok = false;
    } else if (PyList_GET_SIZE(trailers.get()) == 0) {
      result = Ref::steal(PyList_New(0));
    } else {
      // Just the first trailer is used, so the text "[1][2]" gives the arguments of [1].
      result = Ref::steal(
          Call<&VT::GetArgValueTupleListForSubscriptTrailer>(self, PyList_GET_ITEM(trailers.get(), 0), scope, ctx));
    }
  }
  if (!HandBack(node.get(), ok && result)) return nullptr;
  return result.release();
}

// Gives one argument tuple per possible index, ready for __getitem__: if i folds to (0, 1), then
// [i] gives [(0,), (1,)]. An empty list means that the index is not known or not supported.
Obj GetArgValueTupleListForSubscriptTrailer(Self* self, Obj trailer, Obj scope, Obj ctx) {
  if (!kit::ArgType(trailer, gTree.trailer.type, "trailer", false, kit::Match::Subclass) || !CheckScope(scope) ||
      !CheckContext(ctx))
    return nullptr;
  Ref token = Ref::steal(TableOf<treeprobe::TrailerVTable>(trailer)->GetInitialToken(AsNode(trailer)));
  if (!token) return nullptr;
  const auto* nt = TableOf<treeprobe::NodeVTable>(trailer);
  const Py_ssize_t count = nt->GetChildCount(AsNode(trailer));
  if (count < 0 && PyErr_Occurred()) return nullptr;
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  // The three children are "[", the subscript and "]". Call and dot trailers, and empty brackets,
  // leave with an empty list.
  if (!IsText(token.get(), "[") || count != 3) return result.release();
  Ref sub = Ref::steal(nt->GetChild(AsNode(trailer), 1));
  if (!sub) return nullptr;
  const auto* st = TableOf<treeprobe::NodeVTable>(sub.get());
  const Py_ssize_t sub_count = st->GetChildCount(AsNode(sub.get()));
  if (sub_count < 0 && PyErr_Occurred()) return nullptr;
  Ref first_text = sub_count >= 1 ? Ref::steal(st->GetChildText(AsNode(sub.get()), 0)) : Ref::borrow(Py_None);
  Ref second_text = sub_count >= 2 ? Ref::steal(st->GetChildText(AsNode(sub.get()), 1)) : Ref::borrow(Py_None);
  if (!first_text || !second_text) return nullptr;
  // Position of the first colon: 0 for [:2], 1 for [1:2], and -1 when there is none among the
  // first two children. A child that does not exist was read as None above and so never matches.
  Py_ssize_t colon = IsText(first_text.get(), ":") ? 0 : (IsText(second_text.get(), ":") ? 1 : -1);
  // A single expression; a negative number or an operator chain (no colon
  // among the first two children) is folded as one index too.
  bool single = sub_count < 2;
  if (!single && colon < 0) {
    const int factor = IsNodeOf<"CFactorExpr">(sub.get());
    if (factor < 0) return nullptr;
    single = factor || PyObject_TypeCheck(sub.get(), gTree.probe.operatorExpression.type);
  }
  if (single) {
    Ref values = Ref::steal(Call<&VT::FromNode>(self, sub.get(), scope, ctx));
    if (!values || !kit::ExpectType(values.get(), &PyTuple_Type, "tuple")) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(values.get()); ++i) {
      PyObject* v = PyTuple_GET_ITEM(values.get(), i);
      // Only numbers are kept as indexes, so a string key such as ['a'] adds no argument tuple.
      if (!PyLong_Check(v) && !PyFloat_Check(v)) continue;
      Ref arg = Ref::steal(PyTuple_Pack(1, v));
      if (!arg || PyList_Append(result.get(), arg.get()) < 0) return nullptr;
    }
    return result.release();
  }
  // Several children with no colon in front, such as 1, 2 in x[1, 2], are not folded.
  if (colon < 0) return result.release();
  Ref start_node = colon == 1 ? Ref::steal(st->GetChild(AsNode(sub.get()), 0)) : Ref();
  Ref stop_node;
  // For [1:2] the colon is child 1 and the stop is child 2. For [1:] there are just two children,
  // so stop_node stays null and the bound becomes None.
  if (colon + 1 < sub_count) {
    Ref after = Ref::steal(st->GetChild(AsNode(sub.get()), colon + 1));
    if (!after) return nullptr;
    if (IsStepPart(after.get())) {
      // A slice with a step expression is given up as a whole, because the slices built below
      // carry no step and would select other items.
      if (HasStepExpression(after.get())) return result.release();
    } else {
      stop_node = std::move(after);
      if (colon + 2 < sub_count) {
        Ref step = Ref::steal(st->GetChild(AsNode(sub.get()), colon + 2));
        if (!step) return nullptr;
        // The step may be a child of the colon's node or a sibling that follows a lone colon; the
        // second test catches the sibling.
        if (IsStepPart(step.get()) && (HasStepExpression(step.get()) || colon + 3 < sub_count)) return result.release();
      }
    }
  }
  // A null start_node is normal when the colon comes first, but after a failed GetChild it means
  // an error. Without this test BoundValues would take the failure for an open bound.
  if (colon == 1 && !start_node) return nullptr;
  Ref starts = Ref::steal(BoundValues(self, start_node.get(), scope, ctx));
  Ref stops = starts ? Ref::steal(BoundValues(self, stop_node.get(), scope, ctx)) : Ref();
  if (!stops || !kit::ExpectType(starts.get(), &PyTuple_Type, "tuple") ||
      !kit::ExpectType(stops.get(), &PyTuple_Type, "tuple"))
    return nullptr;
  // Pairs each start with each stop, starts outermost: (0, 1) and (2, 3) give slice(0, 2),
  // slice(0, 3), slice(1, 2) and slice(1, 3). Candidates that cannot be bounds are skipped, not
  // treated as errors.
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(starts.get()); ++i) {
    PyObject* a = PyTuple_GET_ITEM(starts.get(), i);
    if (!IsSliceBound(a)) continue;
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(stops.get()); ++j) {
      PyObject* b = PyTuple_GET_ITEM(stops.get(), j);
      if (!IsSliceBound(b)) continue;
      Ref slice = Ref::steal(PySlice_New(a, b, nullptr));
      Ref arg = slice ? Ref::steal(PyTuple_Pack(1, slice.get())) : Ref();
      if (!arg || PyList_Append(result.get(), arg.get()) < 0) return nullptr;
    }
  }
  return result.release();
}

Obj DoGetItem(Self* self, Obj obj_value_tuple, Obj trailer, Obj scope, Obj ctx) {
  if (!CheckTuple(obj_value_tuple, "obj_value_tuple") ||
      !kit::ArgType(trailer, gTree.trailer.type, "trailer", false, kit::Match::Subclass) || !CheckScope(scope) ||
      !CheckContext(ctx))
    return nullptr;
  Ref token = Ref::steal(TableOf<treeprobe::TrailerVTable>(trailer)->GetInitialToken(AsNode(trailer)));
  if (!token) return nullptr;
  if (!IsText(token.get(), "[")) return Empty();
  Ref args = Ref::steal(Call<&VT::GetArgValueTupleListForSubscriptTrailer>(self, trailer, scope, ctx));
  if (!args || !kit::ExpectType(args.get(), &PyList_Type, "list")) return nullptr;
  // An unknown index ends here with (), whereas EvaluateSingleTrailer passes the empty list on to
  // DoMethodCall.
  if (PyList_GET_SIZE(args.get()) == 0) return Empty();
  return Call<&VT::DoMethodCall>(self, obj_value_tuple, kit::Interned<"__getitem__">(), args.get(), scope, ctx);
}

Obj FromAtomExprNode(Self* self, Obj atom_expr, Obj scope, Obj ctx) {
  if (!kit::ArgType(atom_expr, gTree.atomExpr.type, "atom_expr", false, kit::Match::Subclass) || !CheckScope(scope) ||
      !CheckContext(ctx))
    return nullptr;
  const auto* vt = TableOf<treeprobe::AtomExprVTable>(atom_expr);
  Ref trailers = Ref::steal(vt->GetTrailers(AsNode(atom_expr)));
  if (!trailers || !kit::ExpectType(trailers.get(), &PyList_Type, "list")) return nullptr;
  if (PyList_GET_SIZE(trailers.get()) == 0) {
    if (!Log<"_FromAtomExprNode() returning (): no trailers">(self)) return nullptr;
    return Empty();
  }
  Ref atom = Ref::steal(vt->GetAtom(AsNode(atom_expr)));
  if (!atom) return nullptr;
  // The atom is folded first, and its values feed the first trailer. In [1, 2][0] the atom gives
  // ([1, 2],), and the subscript then hands DoMethodCall that tuple with the argument list [(0,)].
  Ref values = Ref::steal(Call<&VT::FromNode>(self, atom.get(), scope, ctx));
  if (!values || !kit::ExpectType(values.get(), &PyTuple_Type, "tuple")) return nullptr;
  if (PyTuple_GET_SIZE(values.get()) == 0) {
    if (!Log<"_FromAtomExprNode() returning (): no values for atom = {0!r}">(self, {atom.get()})) return nullptr;
    return Empty();
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(trailers.get()); ++i) {
    PyObject* trailer = PyList_GET_ITEM(trailers.get(), i);
    // The previous tuple is kept in before, since the call reads it and the log line below still
    // needs it after values has been replaced.
    Ref before = std::move(values);
    values = Ref::steal(Call<&VT::EvaluateSingleTrailer>(self, before.get(), trailer, scope, ctx));
    if (!values || !kit::ExpectType(values.get(), &PyTuple_Type, "tuple")) return nullptr;
    // The chain stops at the first trailer without a value, since later ones would have nothing to
    // work on.
    if (PyTuple_GET_SIZE(values.get()) == 0) {
      if (!Log<"_FromAtomExprNode() returning (): trailer eval is (); before_tuple = {0!r}, trailer = {1!r}">(
              self, {before.get(), trailer}))
        return nullptr;
      return Empty();
    }
  }
  return values.release();
}

Obj EvaluateSingleTrailer(Self* self, Obj value_tuple, Obj trailer, Obj scope, Obj ctx) {
  if (!CheckTuple(value_tuple, "value_tuple") ||
      !kit::ArgType(trailer, gTree.trailer.type, "trailer", false, kit::Match::Subclass) || !CheckScope(scope) ||
      !CheckContext(ctx))
    return nullptr;
  if (PyTuple_GET_SIZE(value_tuple) == 0) return Empty();
  const auto* vt = TableOf<treeprobe::TrailerVTable>(trailer);
  Ref token = Ref::steal(vt->GetInitialToken(AsNode(trailer)));
  if (!token) return nullptr;
  if (IsText(token.get(), "(")) {
    const treeprobe::TextForNodeOptions whole{2, {0, 0, 0, 0, 0}};
    // The arguments of a call are rendered back to text, because GetValueTupleListFromAllArgsText
    // takes text and not a node.
    Ref rendered = Ref::steal(TextOf(self, trailer, &whole));
    Ref text = rendered ? Ref::steal(textkit::gApi.AsStr(rendered.get(), nullptr)) : Ref();
    if (!text) return nullptr;
    if (text.get() == Py_None) return Empty();
    Ref args = Ref::steal(Call<&VT::GetValueTupleListFromAllArgsText>(self, text.get(), scope, ctx));
    return args ? Call<&VT::EvaluateCall>(self, value_tuple, args.get(), scope, ctx) : nullptr;
  }
  if (IsText(token.get(), "[")) {
    Ref args = Ref::steal(Call<&VT::GetArgValueTupleListForSubscriptTrailer>(self, trailer, scope, ctx));
    return args ? Call<&VT::DoMethodCall>(self, value_tuple, kit::Interned<"__getitem__">(), args.get(), scope, ctx)
                : nullptr;
  }
  if (!IsText(token.get(), ".")) return Empty();
  Ref name = Ref::steal(vt->GetDotName(AsNode(trailer)));
  if (!name) return nullptr;
  if (name.get() == Py_None) return Empty();
  Ref result = Ref::steal(Empty());
  if (!result) return nullptr;
  // A dot does not read the attribute. It pairs the value with the operation's name, and a "("
  // trailer that follows gets these pairs as its value tuple through EvaluateCall.
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(value_tuple); ++i) {
    PyObject* v = PyTuple_GET_ITEM(value_tuple, i);
    const int hit = OffersOperation(name.get(), v, true);
    if (hit < 0) return nullptr;
    // One candidate without the operation makes the whole result unknown, even if earlier
    // candidates had it; keeping just those would hide a possible outcome.
    if (!hit) {
      if (!Log<"Exception from getattr: attrib_name = {0!r}; obj = {1!r}">(self, {name.get(), v})) return nullptr;
      return Empty();
    }
    Ref bound = Ref::steal(NewBoundOperation(v, name.get()));
    if (!bound) return nullptr;
    result = Ref::steal(Call<&VT::AddToResultTuple>(self, bound.get(), result.get()));
    if (!result) return nullptr;
  }
  return result.release();
}

}  // namespace constfold::values
