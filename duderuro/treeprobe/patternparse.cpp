// Case patterns by recursive descent over ranges of the header's tokens:
// as, or, group, sequence, mapping, class, dotted value, number, star and
// single-token patterns. Every failure is the header parser's ParseError for
// one token.
#include "duderuro/treeprobe/nodereaders.h"
#include "duderuro/treeprobe/specialforms.h"

namespace treeprobe {

namespace {

using Self = MatchCaseParserObject;

// Find has three kinds of result: an index, -1 when the text does not occur, and this value when
// the search failed with an error set. Callers test for it before they treat -1 as "not found".
constexpr Py_ssize_t kFailedIndex = -2;
// These four are compared with what GetTokenType returns. Its error result, -2, equals none of
// them, but it has to be tested first, or a failed lookup would be reported as an unexpected
// token.
constexpr int kName = 1;
constexpr int kNumber = 2;
constexpr int kString = 3;
constexpr int kDot = 23;

// The token at i (borrowed; IndexError outside the tuple).
PyObject* Tok(Self* self, Py_ssize_t i) {
  // The PyTuple_GET_SIZE and PyTuple_GET_ITEM macros below check nothing, so the field's type is
  // verified before they touch it.
  if (!kit::ExpectType(self->_fToks, &PyTuple_Type, false, kit::Match::Subclass)) return nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(self->_fToks);
  // Negative indexes count from the end, as in Python. With five tokens, -1 becomes 4, while -6
  // becomes -1 and is refused by the next test.
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    kit::IndexOutOfRange("tuple");
    return nullptr;
  }
  return PyTuple_GET_ITEM(self->_fToks, i);
}

// The token type at i: -2 with an error set.
int TypeAt(Self* self, Py_ssize_t i) {
  PyObject* tok = Tok(self, i);
  return tok ? gQuickpath.GetTokenType(tok) : -2;
}

// Whether the token at i is `text`: 1, 0, -1 with an error.
int At(Self* self, Py_ssize_t i, std::string_view text) {
  PyObject* tok = Tok(self, i);
  return tok ? TextIs(tok, text) : -1;
}

// Searches from start_i up to, not including, end_i, skipping matches nested in brackets. Going
// through the table lets a replaced search take effect here too.
Py_ssize_t Find(Self* self, PyObject* text, Py_ssize_t start_i, Py_ssize_t end_i) {
  return self->vtab->NonNestedFindTokenIndex(self, text, start_i, end_i);
}

// Appends a new reference to a list (consumed); false with the error set.
bool Add(PyObject* list, PyObject* item) {
  // A null item makes hold empty and the result false, so callers can pass a node constructor's
  // result straight in and check once. PyList_Append takes its own reference, and hold releases
  // the one passed in.
  Ref hold = Ref::steal(item);
  return hold && PyList_Append(list, item) == 0;
}

bool AddTok(Self* self, PyObject* list, Py_ssize_t i) { return Add(list, self->vtab->TokNode(self, i)); }

// Parses a smaller range through the table rather than by calling PatternNode directly. The
// leading 1 in the option says that one optional argument is given; PatternNode would otherwise
// default to allowing "as".
PyObject* Sub(Self* self, Py_ssize_t start_i, Py_ssize_t end_i, bool allow_as = true) {
  const AllowAsOption opt{1, {allow_as ? 1 : 0}};
  return self->vtab->NodeForPattern(self, start_i, end_i, &opt);
}

// The "*" leaf of a star item whose star the front removed (None stands
// there): an operator leaf at the star's position.
PyObject* RemovedStarLeaf(Self* self, Py_ssize_t i) {
  // Positions run parallel to the tokens, so the index of the None placeholder also finds where
  // the star stood.
  Ref pos = Ref::steal(PySequence_GetItem(self->_fPositions, i));
  if (!pos || !kit::ConvertType(self->_fNodeFactory, gNodeFactoryType, false)) return nullptr;
  auto* factory = reinterpret_cast<NodeFactoryObject*>(self->_fNodeFactory);
  // Keeps the factory alive until the call returns, even if the field is rebound meanwhile.
  Ref hold = Ref::borrow(self->_fNodeFactory);
  return factory->vtab->CreateOperatorNode(factory, kit::Interned<"*">(), pos.get());
}

// Items of a bracketed range separated at depth 0 by ",": each item's node,
// then the "," leaf when one follows.
bool AddItems(Self* self, PyObject* children, Py_ssize_t start_i, Py_ssize_t end_i) {
  // start_i is the opener and end_i - 1 the closer, so items lie strictly between them. For "[a,
  // b]" at 0 to 5, the first turn takes 1 to 2 and the comma at 2, the second takes 3 to 4, and i
  // = 5 ends the loop. An empty pair adds nothing, and a trailing comma leaves no empty item
  // behind.
  Py_ssize_t i = start_i + 1;
  while (i < end_i - 1) {
    const Py_ssize_t comma_i = Find(self, kit::Interned<",">(), i, end_i - 1);
    if (comma_i == kFailedIndex) return false;
    const Py_ssize_t item_end = comma_i == -1 ? end_i - 1 : comma_i;
    if (!Add(children, Sub(self, i, item_end))) return false;
    if (comma_i != -1 && !AddTok(self, children, comma_i)) return false;
    i = item_end + 1;
  }
  return true;
}

// The sequence pattern node of a bracketed range from its children up to the
// closer, which must be `closer` at end_i - 1.
PyObject* ClosedSequence(Self* self, Ref children, Py_ssize_t end_i, std::string_view closer) {
  // A token other than the expected closer is reported at its own position; only a matching one
  // becomes a leaf.
  const int close = At(self, end_i - 1, closer);
  if (close < 0) return nullptr;
  if (!close) return FailAt(self, end_i - 1);
  if (!AddTok(self, children.get(), end_i - 1)) return nullptr;
  // Mappings come through here as well, so they share the sequence node type and differ by their
  // bracket leaves.
  return NodeWithChildren(gSequencePatternType, children.release());
}

}  // namespace

// Tries the loosest binding first: a trailing "as", then "|" alternatives, and only then the form
// chosen by the first token. Changing that order would change how patterns group. The range
// excludes end_i; the result is a new node, or null with an error set.
PyObject* PatternNode(Self* self, Py_ssize_t start_i, Py_ssize_t end_i, const AllowAsOption* opt) {
  const bool allow_as = kit::OptionalOr<0>(opt, 1) != 0;
  PyObject* tok = Tok(self, start_i);
  if (!tok) return nullptr;
  const int ttype = gQuickpath.GetTokenType(tok);
  if (ttype == -2) return nullptr;
  // An "as" pattern needs at least three tokens: something to match, the keyword and the name.
  // Only the next-to-last token is examined, so in "(a as b)" the inner "as" is left for the group
  // to handle.
  if (allow_as && end_i > start_i + 2) {
    const int as = At(self, end_i - 2, "as");
    if (as < 0) return nullptr;
    if (as) {
      // The left side may not hold another bare "as". In "a as b as c" the range "a as b" is then
      // read as a dotted name, which fails at its "as".
      Ref left = Ref::steal(Sub(self, start_i, end_i - 2, false));
      if (!left) return nullptr;
      const int t = TypeAt(self, end_i - 1);
      if (t == -2) return nullptr;
      if (t != kName) return FailAt(self, end_i - 1);
      Ref children = Ref::steal(PyList_New(0));
      if (!children || !Add(children.get(), left.release()) || !AddTok(self, children.get(), end_i - 2) ||
          !AddTok(self, children.get(), end_i - 1))
        return nullptr;
      return NodeWithChildren(gPatternType, children.release());
    }
  }
  // Only bars at depth 0 count, so "(a | b)" goes on to the group case below.
  Py_ssize_t bar_i = Find(self, kit::Interned<"|">(), start_i, end_i);
  if (bar_i == kFailedIndex) return nullptr;
  if (bar_i != -1) {
    Ref children = Ref::steal(PyList_New(0));
    if (!children) return nullptr;
    Py_ssize_t i = start_i;
    // For "a | b" the first turn adds a and the bar at 1, then the search from 2 finds none, so
    // the second turn takes the rest up to end_i. The result is one flat node, not nested pairs.
    while (i < end_i) {
      const Py_ssize_t alt_end = bar_i != -1 ? bar_i : end_i;
      if (!Add(children.get(), Sub(self, i, alt_end, false))) return nullptr;
      if (bar_i != -1 && !AddTok(self, children.get(), bar_i)) return nullptr;
      i = alt_end + 1;
      bar_i = Find(self, kit::Interned<"|">(), i, end_i);
      if (bar_i == kFailedIndex) return nullptr;
    }
    return NodeWithChildren(gPatternType, children.release());
  }
  if (TextIs(tok, "[")) return self->vtab->NodeForSequencePattern(self, start_i, end_i);
  if (TextIs(tok, "(")) {
    // A comma at depth 0 inside the parentheses is what separates a sequence such as "(a, b)" from
    // a plain group such as "(a)".
    const Py_ssize_t comma_i = Find(self, kit::Interned<",">(), start_i + 1, end_i);
    if (comma_i == kFailedIndex) return nullptr;
    if (comma_i != -1) return self->vtab->NodeForSequencePattern(self, start_i, end_i);
  }
  if (TextIs(tok, "{")) return self->vtab->NodeForMappingPattern(self, start_i, end_i);
  if (TextIs(tok, "(")) {
    // Parentheses allow "as" again. That is how "(a as b) | c" parses although alternatives
    // themselves are read with it switched off.
    Ref inner = Ref::steal(Sub(self, start_i + 1, end_i - 1));
    if (!inner) return nullptr;
    const int close = At(self, end_i - 1, ")");
    if (close < 0) return nullptr;
    if (!close) return FailAt(self, end_i - 1);
    Ref children = Ref::steal(PyList_New(0));
    if (!children || !AddTok(self, children.get(), start_i) || !Add(children.get(), inner.release()) ||
        !AddTok(self, children.get(), end_i - 1))
      return nullptr;
    return NodeWithChildren(gPatternType, children.release());
  }
  // A lone name, number or string becomes a bare leaf with no pattern node around it. Readers of
  // the tree must accept both shapes.
  if (start_i + 1 == end_i) {
    if (ttype == kName || ttype == kNumber || ttype == kString) return self->vtab->TokNode(self, start_i);
    return FailAt(self, start_i);
  }
  if (TextIs(tok, "+") || TextIs(tok, "-") || ttype == kNumber)
    return self->vtab->NodeForNumberPattern(self, start_i, end_i);
  if (ttype == kName) {
    // A parenthesis after the first name decides between the two forms: "a.b" is a dotted value,
    // "A.B(x)" a class pattern.
    const Py_ssize_t paren_i = Find(self, kit::Interned<"(">(), start_i + 1, end_i);
    if (paren_i == kFailedIndex) return nullptr;
    if (paren_i == -1) return self->vtab->NodeForDottedNameValue(self, start_i, end_i);
    return self->vtab->NodeForClassPattern(self, start_i, end_i);
  }
  // A star item; the front removes the star of one inside square brackets
  // (None stands there), which starts a star item the same way.
  const bool removed_star = tok == Py_None;
  // A star item is exactly two tokens, the star and a name. The size test keeps TypeAt inside the
  // tuple, so a range running past the tokens ends in the parse error below rather than an
  // IndexError.
  if ((removed_star || TextIs(tok, "*")) && start_i + 2 == end_i && start_i + 1 < PyTuple_GET_SIZE(self->_fToks)) {
    const int t = TypeAt(self, start_i + 1);
    if (t == -2) return nullptr;
    if (t == kName) {
      Ref star = Ref::steal(removed_star ? RemovedStarLeaf(self, start_i) : self->vtab->TokNode(self, start_i));
      // If the star leaf could not be made, children stays empty as well, and the single test
      // below covers both failures.
      Ref children = star ? Ref::steal(PyList_New(0)) : Ref();
      if (!children || !Add(children.get(), star.release()) || !AddTok(self, children.get(), start_i + 1))
        return nullptr;
      return NodeWithChildren(gPatternType, children.release());
    }
  }
  return FailAt(self, start_i);
}

PyObject* PatternSequence(Self* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  // With a single token, end_i - 1 would be the opener itself and would be examined as the closer,
  // so at least two are required.
  if (start_i + 1 >= end_i) return FailAt(self, start_i);
  Ref children = Ref::steal(PyList_New(0));
  if (!children || !AddTok(self, children.get(), start_i)) return nullptr;
  if (!AddItems(self, children.get(), start_i, end_i)) return nullptr;
  // Only the opener is compared here: "[" demands "]", anything else demands ")". Mixed pairs like
  // "[a)" therefore fail at the closer.
  const int square = At(self, start_i, "[");
  if (square < 0) return nullptr;
  return ClosedSequence(self, std::move(children), end_i, square ? "]" : ")");
}

PyObject* PatternMapping(Self* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  if (start_i + 1 >= end_i) return FailAt(self, start_i);
  Ref children = Ref::steal(PyList_New(0));
  if (!children || !AddTok(self, children.get(), start_i)) return nullptr;
  Py_ssize_t i = start_i + 1;
  while (i < end_i - 1) {
    const Py_ssize_t comma_i = Find(self, kit::Interned<",">(), i, end_i - 1);
    if (comma_i == kFailedIndex) return nullptr;
    const Py_ssize_t item_end = comma_i == -1 ? end_i - 1 : comma_i;
    const Py_ssize_t colon_i = Find(self, kit::Interned<":">(), i, end_i - 1);
    if (colon_i == kFailedIndex) return nullptr;
    if (colon_i != -1) {
      // Key and value are each parsed as full patterns. In "{'a': b}" the key is 1 to 2, the colon
      // leaf is at 2 and the value is 3 to 4.
      if (!Add(children.get(), Sub(self, i, colon_i)) || !AddTok(self, children.get(), colon_i) ||
          !Add(children.get(), Sub(self, colon_i + 1, item_end)))
        return nullptr;
    } else {
      // An item without a colon is accepted only if it starts with "**"; what follows it is parsed
      // as a pattern.
      const int rest = At(self, i, "**");
      if (rest < 0) return nullptr;
      if (!rest) return FailAt(self, i);
      if (!AddTok(self, children.get(), i) || !Add(children.get(), Sub(self, i + 1, item_end))) return nullptr;
    }
    i = item_end + 1;
  }
  return ClosedSequence(self, std::move(children), end_i, "}");
}

PyObject* PatternClass(Self* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  const Py_ssize_t lparen_i = Find(self, kit::Interned<"(">(), start_i, end_i);
  if (lparen_i == kFailedIndex) return nullptr;
  if (lparen_i == -1) return FailAt(self, start_i);
  Ref children = Ref::steal(PyList_New(0));
  // Everything before the parenthesis must be a dotted name, so "A.B(x)" first gets an expression
  // node for "A.B", then the "(" leaf.
  if (!children || !Add(children.get(), self->vtab->NodeForDottedNameValue(self, start_i, lparen_i)) ||
      !AddTok(self, children.get(), lparen_i))
    return nullptr;
  Py_ssize_t i = lparen_i + 1;
  while (i < end_i - 1) {
    const Py_ssize_t comma_i = Find(self, kit::Interned<",">(), i, end_i);
    if (comma_i == kFailedIndex) return nullptr;
    const Py_ssize_t arg_end = comma_i == -1 ? end_i - 1 : comma_i;
    // The search stops at the argument's end, so a later "=" is not taken for this one. In "P(a,
    // b=c)", a at 2 to 3 is positional; b starts at 4 with its "=" at 5, and the value is 6 to 7.
    const Py_ssize_t eq_i = Find(self, kit::Interned<"=">(), i, arg_end);
    if (eq_i == kFailedIndex) return nullptr;
    if (eq_i == -1) {
      if (!Add(children.get(), Sub(self, i, arg_end))) return nullptr;
    } else {
      // Just one token may stand before "=". "P(a.b=c)" fails at the "=" sign.
      if (eq_i != i + 1) return FailAt(self, eq_i);
      // A keyword argument gets a node of its own holding the keyword leaf, the "=" leaf and the
      // value, while a positional one is added directly.
      Ref arg = Ref::steal(PyList_New(0));
      if (!arg || !AddTok(self, arg.get(), i) || !AddTok(self, arg.get(), eq_i) ||
          !Add(arg.get(), Sub(self, eq_i + 1, arg_end)))
        return nullptr;
      if (!Add(children.get(), NodeWithChildren(gClassArgumentPatternType, arg.release()))) return nullptr;
    }
    if (comma_i != -1 && !AddTok(self, children.get(), comma_i)) return nullptr;
    i = arg_end + 1;
  }
  const int close = At(self, end_i - 1, ")");
  if (close < 0) return nullptr;
  if (!close) return FailAt(self, end_i - 1);
  return NodeWithChildren(gClassPatternType, children.release());
}

PyObject* PatternDottedNameValue(Self* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  Ref children = Ref::steal(PyList_New(0));
  if (!children) return nullptr;
  // Flips after each accepted token, so names and dots must alternate, beginning with a name.
  bool want_name = true;
  for (Py_ssize_t i = start_i; i < end_i; ++i) {
    const int t = TypeAt(self, i);
    if (t == -2) return nullptr;
    if (want_name ? t != kName : t != kDot) return FailAt(self, i);
    if (!AddTok(self, children.get(), i)) return nullptr;
    want_name = !want_name;
  }
  // Still wanting a name here means the range was empty or ended in a dot: "a." is reported at the
  // dot.
  if (want_name) return FailAt(self, end_i - 1);
  return NodeWithChildren(gExpressionType, children.release());
}

// Accepts an optional sign and a number, then at most one more signed number, as in a complex
// literal. "-1+2j" gives four leaves in one flat node.
PyObject* PatternNumber(Self* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  Ref children = Ref::steal(PyList_New(0));
  if (!children) return nullptr;
  Py_ssize_t i = start_i;
  auto sign = [&]() -> int {
    const int plus = At(self, i, "+");
    // Any nonzero result for "+" is kept, whether a match or the -1 error, so the second lookup
    // never runs with an error pending.
    const int minus = plus ? plus : At(self, i, "-");
    return minus;
  };
  auto number = [&]() -> bool {
    const int t = TypeAt(self, i);
    if (t == -2) return false;
    // FailAt sets the error and returns null, so the comparison yields false, the lambda's failure
    // result.
    if (t != kNumber) return FailAt(self, i) != nullptr;
    if (!AddTok(self, children.get(), i)) return false;
    // Both lambdas capture i by reference. Advancing it here puts the next sign() on the token
    // after the number.
    ++i;
    return true;
  };
  int s = sign();
  if (s < 0) return nullptr;
  if (s) {
    if (!AddTok(self, children.get(), i)) return nullptr;
    ++i;
  }
  if (!number()) return nullptr;
  s = sign();
  if (s < 0) return nullptr;
  if (s) {
    if (!AddTok(self, children.get(), i)) return nullptr;
    ++i;
    if (!number()) return nullptr;
  }
  // Tokens left over are an error at the first one: in "1 2" the second token is no sign, so i
  // stays at 1 while end_i is 2.
  if (i != end_i) return FailAt(self, i);
  return NodeWithChildren(gPatternType, children.release());
}

}  // namespace treeprobe
