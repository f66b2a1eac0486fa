// Type equivalences of expressions: typed literals, expression equivalences
// and plain equivalences, and the entries that bind a target to a value.
#include "duderuro/treeprobe/walker_ops.h"

namespace treeprobe::walker {

namespace {

using BTN = namefacts::BuiltinTypeNamesObject;

// text + trailer (trailer null or None: text alone); None stays None.
PyObject* WithTrailer(PyObject* text, PyObject* trailer) {
  // A null text is a failure whose error is already set, and it passes through as null, so callers
  // can hand over a result unchecked. In the other cases the caller gets a new reference.
  if (!text || text == Py_None || !trailer || trailer == Py_None) return text ? Py_NewRef(text) : nullptr;
  return Concat({text, trailer});
}

// Takes over the reference to `text`, so the result of a text call can be passed straight in. The
// argument is released on return, after any joined bytes have copied it.
PyObject* Steal(PyObject* text, PyObject* trailer) {
  Ref held = Ref::steal(text);
  return text ? WithTrailer(text, trailer) : nullptr;
}

// The name is interned on the first call and kept in a static, so callers get a borrowed reference
// and must not release it.
PyObject* Tuple() {
  static PyObject* name = PyUnicode_InternFromString("tuple");
  return name;
}

PyObject* Complex() {
  static PyObject* name = PyUnicode_InternFromString("complex");
  return name;
}

// The int, float or complex typed literal of a number leaf, with `text` when
// the walker includes literal texts.
PyObject* NumberInfo(W* w, Node* number, PyObject* text) {
  // Without literal texts the entry still tells the type, with None in place of the text.
  PyObject* shown = w->_fIncludeExprText ? text : Py_None;
  // The imaginary test comes first, so a number it accepts is complex whether or not its digits
  // hold a decimal point; IsFloat then has to choose between float and int alone.
  if (namefacts::IsImaginaryNumber(number->fText)) return LiteralInfo(Complex(), shown);
  const int is_float = TableOf<NumberLiteralVTable>(number)->IsFloat(number);
  if (is_float < 0) return nullptr;
  return LiteralInfo(TypeName(is_float ? &BTN::kFloatInstance : &BTN::kIntInstance), shown);
}

// Gives the expression tag followed by the operator expression's text and the trailer. With a
// trailer the converter is asked for a dotted name only: put after `a + b`, a trailer would read
// as belonging to `b` alone.
PyObject* OperatorEquiv(W* w, PyObject* node, PyObject* trailer) {
  const bool with_trailer = trailer != Py_None;
  Ref text = Ref::steal(TextFor(w, node, {.dotted_name_only = with_trailer ? 1 : 0}));
  if (!text || text.get() == Py_None) return text.release();
  // The limit applies to the expression's own text, before tag and trailer are added. A text
  // exactly as long as the limit is kept, and a longer one gives None, which callers read as no
  // known equivalence.
  if (PyBytes_GET_SIZE(text.get()) > w->_fMaxOperatorExpressionLength) return kit::NewNone();
  Ref full = Ref::steal(WithTrailer(text.get(), trailer));
  return full ? Concat({KExpressionEquiv(), full.get()}) : nullptr;
}

// A display with items and a trailer (an item of it: `for x in ['a', 'b']`)
// is the display's text with the trailer, which the engine reads as the
// literal; an empty display or a comprehension gives nothing.
PyObject* DisplayItemEquiv(W* w, Node* n, PyObject* trailer, bool literal_only) {
  // -1 can be an error or a value, so PyErr_Occurred decides. A node with any count but three is
  // not asked whether it is a comprehension; it takes the value 1 and leaves by the same None
  // path.
  const Py_ssize_t count = n->vtab->GetChildCount(n);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  const int comprehension = count == 3 ? TableOf<AtomVTable>(n)->IsComprehension(n) : 1;
  if (comprehension != 0) return comprehension < 0 ? nullptr : kit::NewNone();
  return Steal(TextFor(w, reinterpret_cast<PyObject*>(n), {.literal_only = literal_only ? 1 : 0}), trailer);
}

// Chooses by the opening bracket: list, then set or dict, then tuple, generator or plain
// parentheses. An atom that no bracket branch settles goes on to the adjacent strings test and at
// last to its plain text.
PyObject* AtomEquiv(W* w, PyObject* node, PyObject* trailer) {
  Node* n = AsNode(node);
  const AtomVTable* t = TableOf<AtomVTable>(n);
  Ref bracket = Ref::steal(t->GetInitialBracket(n));
  if (!bracket) return nullptr;
  // `refused` means that a trailer is present. A typed literal describes the whole display, so
  // with a trailer the branches below take another form or give None.
  const bool refused = trailer != Py_None;
  if (TextIs(bracket.get(), "[")) {
    if (refused) return DisplayItemEquiv(w, n, trailer, true);
    Ref text = Ref::steal(TextFor(w, node, {.literal_only = 1}));
    return text ? LiteralInfo(TypeName(&BTN::kListInstance), text.get()) : nullptr;
  }
  if (TextIs(bracket.get(), "{")) {
    if (refused) return DisplayItemEquiv(w, n, trailer, true);
    // IsSetLiteral answers 1, 0 or -1 for an error. A positive answer is checked again, since a
    // display opening with `**`, such as `{**a}`, is a dict. An error skips that check and is
    // caught by the test after it.
    int is_set = t->IsSetLiteral(n);
    if (is_set > 0) {
      const int dict = OpensWithDoubleStar(n);
      if (dict < 0) return nullptr;
      is_set = !dict;
    }
    if (is_set < 0) return nullptr;
    Ref text = Ref::steal(TextFor(w, node, {.literal_only = 1}));
    return text ? LiteralInfo(TypeName(is_set ? &BTN::kSetInstance : &BTN::kDictInstance), text.get()) : nullptr;
  }
  if (TextIs(bracket.get(), "(")) {
    // The tuple test must precede the three-child test: `(a, b)` may also be a bracket, contents
    // and a bracket, and would otherwise be unwrapped as a parenthesised expression.
    const int is_tuple = IsTupleLiteralNodeImpl(n);
    if (is_tuple < 0) return nullptr;
    if (is_tuple) {
      if (refused) return DisplayItemEquiv(w, n, trailer, false);
      Ref text = Ref::steal(TextFor(w, node));
      return text ? LiteralInfo(Tuple(), text.get()) : nullptr;
    }
    const Py_ssize_t count = n->vtab->GetChildCount(n);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    if (count == 3) {
      // A generator expression is an expression equivalence; one of its
      // items is the expression iterated.
      const int generator = t->IsComprehension(n);
      if (generator < 0) return nullptr;
      if (generator) {
        // Compared by value, so an equal trailer built elsewhere counts too. Any other trailer on
        // a generator, such as `.__enter__()`, gives None.
        const int item = refused ? PyObject_RichCompareBool(trailer, KIterationSubscript(), Py_EQ) : 0;
        if (item < 0) return nullptr;
        if (refused && !item) return kit::NewNone();
        Ref text = Ref::steal(TextFor(w, node));
        if (!text || text.get() == Py_None) return text.release();
        return item ? Concat({KExpressionEquiv(), text.get(), KIterationSubscript()})
                    : Concat({KExpressionEquiv(), text.get()});
      }
      // Plain parentheses add nothing to the type, so the expression inside answers for the atom
      // and receives the trailer unchanged. `((1))` is unwrapped one level per call until the
      // number leaf is reached.
      Ref inner = Ref::steal(n->vtab->GetChild(n, 1));
      return inner ? w->vtab->TypeEquivForNode(w, inner.get(), trailer) : nullptr;
    }
  }
  // For adjacent literals such as `'a' 'b'` the first one alone supplies the type and, when texts
  // are included, the text.
  const int strings = t->IsTwoPlusStringLiterals(n);
  if (strings < 0) return nullptr;
  if (strings) {
    if (refused) return kit::NewNone();
    Ref first = Ref::steal(n->vtab->GetChild(n, 0));
    return first ? w->vtab->InfoBytesForStringLiteral(w, first.get()) : nullptr;
  }
  // The remaining atoms are given by their text without a tag; a None text stays None even with a
  // trailer.
  return Steal(TextFor(w, node), trailer);
}

}  // namespace

// Turns an expression into the bytes that stand for its type: a tagged typed literal, a tagged
// expression, or untagged text. None means nothing is known and null means an error is set. The
// class tests run from the particular to the general, and what none of them settles falls to the
// dotted name at the end.
PyObject* TypeEquivForNode(W* w, PyObject* node, PyObject* extra_trailer) {
  PyObject* trailer = extra_trailer;
  // An empty trailer counts as no trailer; otherwise literals would be refused for a trailer that
  // adds nothing.
  if (trailer != Py_None && PyBytes_Check(trailer) && PyBytes_GET_SIZE(trailer) == 0) trailer = Py_None;
  const bool refused = trailer != Py_None;
  auto is = [node](PyTypeObject* t) { return PyObject_TypeCheck(node, t); };
  Node* n = AsNode(node);
  if (is(gAtomType)) return AtomEquiv(w, node, trailer);
  if (is(gTestListStarExprType)) {
    // A list that is not a tuple falls through to the later tests.
    const int is_tuple = TableOf<TestListStarExprVTable>(n)->IsTuple(n);
    if (is_tuple < 0) return nullptr;
    if (is_tuple) {
      Ref text = Ref::steal(TextFor(w, node));
      if (!text || text.get() == Py_None) return text.release();
      // A bare tuple has no brackets of its own, so `a, b` becomes `(a, b)`. An empty text becomes
      // `( )`, with a blank between the brackets.
      Ref open = Ref::steal(Bytes(PyBytes_GET_SIZE(text.get()) ? "(" : "( "));
      Ref close = Ref::steal(Bytes(")"));
      // Concat returns null for a null part, so a failed bracket allocation is caught by the one
      // check that follows.
      Ref wrapped = Ref::steal(Concat({open.get(), text.get(), close.get()}));
      if (!wrapped) return nullptr;
      if (!refused) return LiteralInfo(Tuple(), wrapped.get());
      // An item it is iterated to (`for x in a, b`) is read as of the
      // parenthesised display, as for `for x in (a, b)`.
      const bool item = PyBytes_Check(trailer) && std::string_view(PyBytes_AS_STRING(trailer)).starts_with("[]");
      return item ? WithTrailer(wrapped.get(), trailer) : kit::NewNone();
    }
  }
  if (is(gFactorExprType)) {
    Ref op = Ref::steal(TableOf<FactorExprVTable>(n)->GetUnaryOperator(n));
    if (!op) return nullptr;
    // A sign directly before a number is part of the literal: `-5` is an int with the text `-5`.
    // Other unary forms, such as `~5` or `-x`, are operator expressions.
    if (TextIs(op.get(), "+") || TextIs(op.get(), "-")) {
      Ref number = Ref::steal(n->vtab->GetChild(n, 1));
      if (!number) return nullptr;
      if (PyObject_TypeCheck(number.get(), gNumberLiteralType)) {
        if (refused) return kit::NewNone();
        // The type comes from the number leaf and the shown text from sign and digits together, so
        // NumberInfo gets the two separately.
        Ref text = Ref::steal(PyNumber_Add(op.get(), AsNode(number.get())->fText));
        return text ? NumberInfo(w, AsNode(number.get()), text.get()) : nullptr;
      }
    }
    return OperatorEquiv(w, node, trailer);
  }
  // A None node is an instance of none of the classes tested above, so it gets this far and is
  // refused before its text is read.
  if (!NotNone(node, "fText")) return nullptr;
  PyObject* text = n->fText;
  // The constants are recognised by their text and must come before the fallback below, which
  // would pass them on as ordinary names.
  if (TextIs(text, "None")) {
    return refused ? kit::NewNone() : LiteralInfo(TypeName(&BTN::kNoneInstance), text);
  }
  if (TextIs(text, "True") || TextIs(text, "False")) {
    return refused ? kit::NewNone() : LiteralInfo(TypeName(&BTN::kBoolInstance), text);
  }
  if (is(gNumberLiteralType)) return refused ? kit::NewNone() : NumberInfo(w, n, text);
  if (is(gStringLiteralType)) return refused ? kit::NewNone() : w->vtab->InfoBytesForStringLiteral(w, node);
  if (is(gPowerType) || is(gAtomExprType)) {
    const AtomWithTrailersVTable* t = TableOf<AtomWithTrailersVTable>(n);
    if (is(gPowerType)) {
      // `a ** b` gives None, as its result is not that of the atom. A power node without an
      // exponent is an atom with trailers and continues below.
      Ref exponent = Ref::steal(TableOf<PowerVTable>(n)->GetExponentNode(n));
      if (!exponent) return nullptr;
      if (exponent.get() != Py_None) return kit::NewNone();
    }
    Ref atom = Ref::steal(t->GetAtom(n));
    Ref trailers = Ref::steal(atom ? t->GetTrailers(n) : nullptr);
    // The extra trailer goes after the node's own ones: `a.b` with `.__enter__()` gives
    // `a.b.__enter__()`.
    return trailers ? Steal(AtomPlusTrailers(w, atom.get(), trailers.get()), trailer) : nullptr;
  }
  if (is(gOperatorExpressionType)) return OperatorEquiv(w, node, trailer);
  // A conditional expression is an expression equivalence, as an operator
  // chain is: its values are those of its two branches.
  if (is(gIfElseExpressionType)) {
    // The five children of `a if c else b` are the two branches, the condition and the two
    // keywords. Any other count falls through to the general cases.
    const Py_ssize_t count = n->vtab->GetChildCount(n);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    if (count == 5) return OperatorEquiv(w, node, trailer);
  }
  // The ellipsis arrives as a leaf of its own, not as an atom: its text.
  if (TextIs(text, "...")) return Steal(TextFor(w, node), trailer);
  // The last resort takes dotted names only. If the converter gives None for the node, Steal
  // passes that on and drops the trailer.
  return Steal(TextFor(w, node, {.dotted_name_only = 1}), trailer);
}

PyObject* InfoBytesForStringLiteral(W* w, PyObject* string_literal) {
  if (!NotNone(string_literal, "GetNonRawPrefixChar")) return nullptr;
  Node* n = AsNode(string_literal);
  // The all-ones value doubles as the error mark, so it counts as a failure only with an error
  // pending.
  const Py_UCS4 p = TableOf<StringLiteralVTable>(n)->GetNonRawPrefixChar(n);
  if (p == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) return nullptr;
  // str is the default, and a prefix character not tested below keeps it. `u'a'` is unicode only
  // when `_fPy3` is off; with it on, the literal is a str like any other.
  PyObject* BTN::*field = &BTN::kStrInstance;
  if (p == 'b') {
    field = &BTN::kBytesInstance;
  } else if (p == 'u' && !w->_fPy3) {
    field = &BTN::kUnicodeInstance;
  } else if (p == 't') {
    field = &BTN::kTemplateInstance;
  }
  Ref text = Ref::borrow(Py_None);
  if (w->_fIncludeExprText && n->fText != Py_None) {
    text = Ref::steal(gNamefacts.api.EncodeStringLiteral(n->fText));
    if (!text) return nullptr;
  }
  return LiteralInfo(TypeName(field), text.get());
}

// Renders an operator expression as its operands' equivalences with the operators between them,
// joined by blanks: names `a` and `b` under `+` give `a + b`. One operand or operator that is
// unknown makes the whole result None, so a partial expression is not returned.
PyObject* TypeEquivForOperatorExpression(W* w, PyObject* op_expr) {
  if (!w->_fIncludeOperatorExpressions) return kit::NewNone();
  if (!NotNone(op_expr, "GetTermCount")) return nullptr;
  Node* n = AsNode(op_expr);
  const OperatorExpressionVTable* t = TableOf<OperatorExpressionVTable>(n);
  const Py_ssize_t terms = t->GetTermCount(n);
  if (terms == -1 && PyErr_Occurred()) return nullptr;
  if (terms == 0) return kit::NewNone();
  Ref parts = Ref::steal(PyList_New(0));
  if (!parts) return nullptr;
  // `j` is the operator that stands before term `i`. A single term has its operator in front, so
  // `j` starts at 0. With more terms the first has none: in `a + b * c`, `j` is -1 for `a`, 0 for
  // `b` and 1 for `c`.
  Py_ssize_t j = terms == 1 ? 0 : -1;
  for (Py_ssize_t i = 0; i < terms; ++i, ++j) {
    if (j != -1) {
      Ref op = Ref::steal(t->GetOperatorStr(n, j));
      if (!op) return nullptr;
      if (op.get() == Py_None) return kit::NewNone();
      op = Ref::steal(Utf8(op.get()));
      if (!op) return nullptr;
      if (PyList_Append(parts.get(), op.get()) < 0) return nullptr;
    }
    Ref term = Ref::steal(t->GetTerm(n, i));
    Ref e = Ref::steal(term ? w->vtab->TypeEquivForNode(w, term.get(), Py_None) : nullptr);
    if (!e) return nullptr;
    if (e.get() == Py_None) return kit::NewNone();
    // The buffer is read directly below, so a result of another type from an overriding
    // TypeEquivForNode must be stopped here.
    if (!kit::ExpectType(e.get(), &PyBytes_Type, false)) return nullptr;
    const std::string_view bytes(PyBytes_AS_STRING(e.get()), PyBytes_GET_SIZE(e.get()));
    const std::string_view literal(PyBytes_AS_STRING(KTypedLiteral()), PyBytes_GET_SIZE(KTypedLiteral()));
    // Inside an expression a typed literal is replaced by its source text. The search for `: `
    // starts after the tag, so the tag itself cannot match: a rest of `complex: 2j` leaves `2j`.
    // With no separator, or nothing behind it, the expression is given up as None.
    if (bytes.substr(0, literal.size()) == literal) {
      const std::size_t at = bytes.find(": ", static_cast<std::size_t>(KPrefixLen()));
      if (at == std::string_view::npos || at + 2 >= bytes.size()) return kit::NewNone();
      e = Ref::steal(Bytes(bytes.substr(at + 2)));
      if (!e) return nullptr;
    }
    if (PyList_Append(parts.get(), e.get()) < 0) return nullptr;
  }
  // A single term has exactly two parts here, the operator and the operand. A sign is joined to a
  // number without a blank, giving `-5`; other pairs go through the join below, as in `not x`.
  if (terms == 1) {
    PyObject* op = PyList_GET_ITEM(parts.get(), 0);
    Ref first = Ref::steal(t->GetTerm(n, 0));
    if (!first) return nullptr;
    const std::string_view o(PyBytes_AS_STRING(op), PyBytes_GET_SIZE(op));
    if ((o == "+" || o == "-") && PyObject_TypeCheck(first.get(), gNumberLiteralType))
      return Concat({op, PyList_GET_ITEM(parts.get(), 1)});
  }
  Ref blank = Ref::steal(Bytes(" "));
  return blank ? PyObject_CallMethod(blank.get(), "join", "O", parts.get()) : nullptr;
}

PyObject* AppendEquivNode(W* w, PyObject* name_node, PyObject* equiv_node, PyObject* extra_trailer) {
  // Splits the target into a base name and trailers, then records up to three entries. For `a.b =
  // c` the name is `a` and the trailers `.b`: `a.b` is defined, `a` gets an entry packing `.b`
  // with the text `c`, and `a.b` gets the plain equivalence of `c`. Trailers that stay None mean a
  // bare name.
  Ref name, trailers = Ref::borrow(Py_None);
  if (PyObject_TypeCheck(name_node, gNameLiteralType) || PyObject_TypeCheck(name_node, gStringLiteralType) ||
      PyObject_TypeCheck(name_node, gNumberLiteralType)) {
    name = Ref::steal(TextFor(w, name_node));
  } else if (PyObject_TypeCheck(name_node, gAtomWithTrailersType)) {
    Node* n = AsNode(name_node);
    const AtomWithTrailersVTable* t = TableOf<AtomWithTrailersVTable>(n);
    Ref atom = Ref::steal(t->GetAtom(n));
    name = Ref::steal(atom ? TextFor(w, atom.get()) : nullptr);
    Ref list = Ref::steal(name ? t->GetTrailers(n) : nullptr);
    // The 0 asks for the trailers in full and not as a dotted name only, so subscripts are not
    // ruled out; the test for `[` further down relies on seeing them.
    trailers = Ref::steal(list ? TrailerListText(w, list.get(), 0) : nullptr);
    if (!trailers) return nullptr;
  } else {
    if (kit::gAssertions) {
      Ref line = Ref::steal(PyUnicode_FromFormat("Slow path: %R\n", name_node));
      PyObject* out = PySys_GetObject("stdout");
      if (!line || (out && out != Py_None && PyFile_WriteObject(line.get(), out, Py_PRINT_RAW) < 0)) return nullptr;
    }
    // Other node classes have no atom and trailers to ask for, so their whole text is rendered and
    // split. A None text ends the call with nothing recorded.
    Ref text = Ref::steal(TextFor(w, name_node, {.dotted_name_only = 0}));
    if (!text || text.get() == Py_None) return text.release();
    Ref parts = Ref::steal(gNamefacts.api.SplitTrailers(text.get()));
    if (!parts) return nullptr;
    if (parts.get() == Py_None || !PyList_Check(parts.get()) || PyList_GET_SIZE(parts.get()) == 0) {
      kit::NotSubscriptable(Py_None);
      return nullptr;
    }
    // The first part is the name and the rest are joined again: `a`, `.b` and `[0]` give the name
    // `a` and the trailers `.b[0]`. With a single part the trailers stay None.
    name = Ref::steal(Utf8(PyList_GET_ITEM(parts.get(), 0)));
    if (name && PyList_GET_SIZE(parts.get()) > 1) {
      Ref rest = Ref::steal(PyList_GetSlice(parts.get(), 1, PyList_GET_SIZE(parts.get())));
      Ref empty = Ref::steal(PyUnicode_FromStringAndSize("", 0));
      Ref joined = Ref::steal(rest && empty ? PyUnicode_Join(empty.get(), rest.get()) : nullptr);
      trailers = Ref::steal(joined ? Utf8(joined.get()) : nullptr);
      if (!trailers) return nullptr;
    }
  }
  if (!name) return nullptr;
  const bool has_trailers = trailers.get() != Py_None;
  Ref e = Ref::borrow(Py_None);
  if (equiv_node != Py_None) {
    // A bare name takes the value's equivalence. With trailers the base name's entry holds the
    // value's text instead, since the value belongs to a member or item of it; the equivalence
    // follows under the full name at the end.
    if (!has_trailers) {
      Ref t = Ref::steal(w->vtab->TypeEquivForNode(w, equiv_node, extra_trailer));
      if (!t) return nullptr;
      if (t.get() != Py_None) e = Ref::steal(PackOps().PackPlainEquiv(Packed(), t.get()));
    } else {
      Ref v = Ref::steal(Steal(TextFor(w, equiv_node), extra_trailer));
      if (!v) return nullptr;
      if (v.get() != Py_None) e = Ref::steal(PackOps().PackSetTrailers(Packed(), trailers.get(), v.get()));
    }
    if (!e) return nullptr;
  }
  // A target bound inside an expression (a comprehension's) gets its value
  // but binds no name of the scope.
  const bool binds = !w->_fStoreWithinSubExpr;
  if (binds && !has_trailers) {
    if (!Ok(w->vtab->AddNameDefined(w, name.get()))) return nullptr;
  } else if (binds && !std::memchr(PyBytes_AS_STRING(trailers.get()), '[', PyBytes_GET_SIZE(trailers.get()))) {
    Ref dotted = Ref::steal(Concat({name.get(), trailers.get()}));
    if (!dotted || !Ok(w->vtab->AddNameDefined(w, dotted.get()))) return nullptr;
  }
  // This is outside the `binds` tests, so a comprehension's target also gets its equivalence.
  if (e.get() != Py_None && !Ok(w->vtab->AddTypeEquiv(w, name.get(), e.get()))) return nullptr;
  if (has_trailers && equiv_node != Py_None) {
    Ref t = Ref::steal(w->vtab->TypeEquivForNode(w, equiv_node, extra_trailer));
    if (!t) return nullptr;
    if (t.get() != Py_None) {
      Ref full = Ref::steal(Concat({name.get(), trailers.get()}));
      Ref plain = Ref::steal(full ? PackOps().PackPlainEquiv(Packed(), t.get()) : nullptr);
      if (!plain || !Ok(w->vtab->AddTypeEquiv(w, full.get(), plain.get()))) return nullptr;
    }
  }
  return kit::NewNone();
}

PyObject* AppendSubscriptedEquivNode(W* w, PyObject* name_node, PyObject* equiv_node, std::int32_t subscript) {
  // Binds a target to one item of a value. With the equivalence `x`, subscript 1 records `x[1]`,
  // while -1 stands for the item met by iterating.
  Ref name = Ref::steal(TextFor(w, name_node));
  if (!name) return nullptr;
  // The definition comes before the tests on the value, so the name counts as bound even when
  // nothing can be said about its item.
  if (name.get() != Py_None && !Ok(w->vtab->AddNameDefined(w, name.get()))) return nullptr;
  if (name.get() == Py_None || equiv_node == Py_None) return kit::NewNone();
  Ref e = Ref::steal(w->vtab->TypeEquivForNode(w, equiv_node, Py_None));
  if (!e) return nullptr;
  if (e.get() == Py_None) return kit::NewNone();
  const std::string_view bytes(PyBytes_AS_STRING(e.get()), PyBytes_GET_SIZE(e.get()));
  auto starts = [&bytes](PyObject* prefix) {
    return bytes.substr(0, PyBytes_GET_SIZE(prefix)) == kit::BytesView(prefix);
  };
  // The subscript cannot be applied to a typed literal entry, so the name stays defined without an
  // equivalence.
  if (starts(KTypedLiteral())) return kit::NewNone();
  // The parentheses make the subscript apply to the whole expression: `a + b` becomes `(a +
  // b)[0]`, where `a + b[0]` would index `b` alone. The tag stays in front, outside them.
  if (starts(KExpressionEquiv())) {
    Ref open = Ref::steal(Bytes("("));
    Ref inner = Ref::steal(Bytes(bytes.substr(static_cast<std::size_t>(KPrefixLen()))));
    Ref close = Ref::steal(Bytes(")"));
    e = Ref::steal(Concat({KExpressionEquiv(), open.get(), inner.get(), close.get()}));
  }
  if (subscript == -1) {
    e = Ref::steal(Concat({e.get(), KIterationSubscript()}));
  } else {
    Ref open = Ref::steal(Bytes("["));
    Ref digits = Ref::steal(textkit::gApi.BytesForInteger(subscript));
    Ref close = Ref::steal(Bytes("]"));
    // Concat refuses null parts, so a failure in any of the three pieces leaves `e` null for the
    // return below.
    e = Ref::steal(Concat({e.get(), open.get(), digits.get(), close.get()}));
  }
  return e ? w->vtab->AddTypeEquiv(w, name.get(), e.get()) : nullptr;
}

// Records ready-made info for a target exactly as given, without packing it. It does not define
// the name: VisitExceptClause, for one, calls ProcessTargets before it. Empty or None info, or a
// target without text, records nothing and is no error.
PyObject* AddNodeInfoStr(W* w, PyObject* name_node, PyObject* istr) {
  if (istr == Py_None) return kit::NewNone();
  const Py_ssize_t size = PyObject_Length(istr);
  if (size < 0) return nullptr;
  if (size == 0) return kit::NewNone();
  Ref name = Ref::steal(TextFor(w, name_node));
  if (!name) return nullptr;
  if (name.get() == Py_None) return kit::NewNone();
  return w->vtab->AddTypeEquiv(w, name.get(), istr);
}

}  // namespace treeprobe::walker
