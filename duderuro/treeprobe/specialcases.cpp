// The forms the loaded grammar lacks, rewritten on the token tuple before the
// grammar parse: stars of star expressions in square brackets and of starred
// var-args annotations, parenthesized with items, except*; the dispatch to the
// match and case header parser and to the type-parameter case; the parse of a
// slice of a tuple at its own indices and the parse error of one token.
#include "duderuro/treeprobe/nodereaders.h"
#include "duderuro/treeprobe/specialforms.h"

namespace treeprobe {

namespace {

using Self = ParserImplObject;

// Marks an index search that failed with an error set. It differs from -1, which is passed below
// as the start for a search from the first token. A search that merely finds nothing is caught by
// range checks instead.
constexpr Py_ssize_t kFailedIndex = -2;
// Bounds the bracket stack in SpecialRemoveStarPrefixes, a local array of 4-byte characters and so
// 4 KB.
constexpr int kMaxBrackets = 1024;

// Subclasses of tuple are accepted. Since it raises for any other type, callers run it before
// Item, which checks nothing.
Py_ssize_t Length(PyObject* toks) {
  if (!kit::ExpectType(toks, &PyTuple_Type, false, kit::Match::Subclass)) return kFailedIndex;
  return PyTuple_GET_SIZE(toks);
}

// The one character of a one-character str token, else 0.
Py_UCS4 OneChar(PyObject* tok) {
  // 0 matches none of the brackets or signs compared against, so longer tokens and None drop out
  // of those tests by themselves.
  if (tok == nullptr || !PyUnicode_Check(tok) || PyUnicode_GET_LENGTH(tok) != 1) return 0;
  return PyUnicode_READ_CHAR(tok, 0);
}

// Whether a token (str or None) is an identifier: 1, 0, -1 with an error.
int IsIdentifier(PyObject* tok) {
  // None must stop here because the CPython check needs a str. That check looks only at the form,
  // so keywords such as "for" count as identifiers.
  if (!PyUnicode_Check(tok)) return 0;
  return PyUnicode_IsIdentifier(tok);
}

bool InRange(Py_ssize_t i, Py_ssize_t n) { return i >= 0 && i < n; }

// Borrowed and without a bounds check: test the index against the length first.
PyObject* Item(PyObject* toks, Py_ssize_t i) { return PyTuple_GET_ITEM(toks, i); }

// The edits are made on a list, and the parser is handed a tuple again.
PyObject* Parsed(Self* self, PyObject* list, int in_async_def, PyObject* positions) {
  Ref tuple = Ref::steal(PyList_AsTuple(list));
  if (!tuple) return nullptr;
  return self->vtab->ParseToksToNodeImpl(self, tuple.get(), in_async_def, positions);
}

}  // namespace

// --- Shared helpers --------------------------------------------------------------------

PyObject* ParseErrorClass() {
  Ref module = Ref::steal(PyImport_ImportModule("duderuro.fastgrammar"));
  return module ? PyObject_GetAttrString(module.get(), "ParseError") : nullptr;
}

// The pending error is taken off while the class is imported, because Python code must not run
// with one set, and is then put back for the caller. If the import fails, the old error is
// dropped, the import error stays and the answer is false, so callers pass that one on.
bool ParseErrorPending() {
  if (!PyErr_Occurred()) return false;
  PyObject* raised = PyErr_GetRaisedException();
  Ref cls = Ref::steal(ParseErrorClass());
  if (!cls) {
    Py_DECREF(raised);
    return false;
  }
  const bool matches = PyErr_GivenExceptionMatches(raised, cls.get());
  PyErr_SetRaisedException(raised);
  return matches;
}

// The result is null on every path, so a caller can return it directly. The context is the index
// of the token at fault.
PyObject* RaiseSyntaxErrorAt(Py_ssize_t context) {
  Ref cls = Ref::steal(ParseErrorClass());
  if (!cls) return nullptr;
  Ref error = Ref::steal(PyObject_CallFunction(cls.get(), "sOOn", "syntax error", Py_None, Py_None, context));
  if (error) PyErr_SetObject(AsObject(Py_TYPE(error.get())), error.get());
  return nullptr;
}

bool TokenOk(PyObject* tok) { return kit::ExpectType(tok, &PyUnicode_Type, true); }

// Puts None in the place of a token instead of deleting it, so later tokens keep their indices and
// still match the positions. Indices outside the list are skipped.
PyObject* ListWithRemoved(PyObject* toks, std::initializer_list<Py_ssize_t> removed) {
  Ref list = Ref::steal(PySequence_List(toks));
  if (!list) return nullptr;
  for (Py_ssize_t i : removed) {
    if (i >= 0 && i < PyList_GET_SIZE(list.get()) && PyList_SetItem(list.get(), i, kit::NewNone()) < 0) return nullptr;
  }
  return list.release();
}

// --- Star prefixes -----------------------------------------------------------------------

int SpecialIsStarExpressionInIndex(Self* self, PyObject* toks, Py_ssize_t i) {
  // The token before the star tells a prefix from a multiplication: in x[a * b] it is a, which
  // gives 0, while in x[*a] or x[1, *a] it is a bracket or comma. What follows must be able to
  // start an operand: an identifier or an opening bracket.
  Ref prev = Ref::steal(self->vtab->FindPrevNonSkipToken(self, toks, i));
  if (!prev) return -2;
  const Py_UCS4 p = OneChar(prev.get());
  if (p != ',' && p != '[') return 0;
  Ref next = Ref::steal(self->vtab->FindNextNonSkipToken(self, toks, i));
  if (!next) return -2;
  if (next.get() == Py_None) return 0;
  const int ident = IsIdentifier(next.get());
  // Takes the error and the yes together: -1 becomes -2 and 1 stays 1.
  if (ident) return ident < 0 ? -2 : 1;
  const Py_UCS4 c = OneChar(next.get());
  return c == '(' || c == '[' || c == '{';
}

// Recognizes the second star of def f(*args: *Ts) by walking back over ":", the name and "*", and
// then checks that the line starts with def or async def. The star before args fails at the first
// step back, as "(" is not ":".
int SpecialIsAfterVarArgsArgumentDecl(Self* self, PyObject* toks, Py_ssize_t i) {
  const Py_ssize_t n = Length(toks);
  if (n < 0) return -2;
  Ref next = Ref::steal(self->vtab->FindNextNonSkipToken(self, toks, i));
  if (!next) return -2;
  if (next.get() == Py_None || IsIdentifier(next.get()) != 1) return 0;
  const Py_ssize_t p1 = self->vtab->FindPrevNonSkipIndex(self, toks, i);
  if (p1 == kFailedIndex) return -2;
  if (!InRange(p1, n) || !TextIs(Item(toks, p1), ":")) return 0;
  const Py_ssize_t p2 = self->vtab->FindPrevNonSkipIndex(self, toks, p1);
  if (p2 == kFailedIndex) return -2;
  if (!InRange(p2, n) || IsIdentifier(Item(toks, p2)) != 1) return 0;
  const Py_ssize_t p3 = self->vtab->FindPrevNonSkipIndex(self, toks, p2);
  if (p3 == kFailedIndex) return -2;
  if (!InRange(p3, n) || !TextIs(Item(toks, p3), "*")) return 0;
  // Starting from -1 makes the search begin at the first token.
  Py_ssize_t f = self->vtab->FindNextNonSkipIndex(self, toks, -1);
  if (f == kFailedIndex) return -2;
  if (!InRange(f, n)) return 0;
  if (TextIs(Item(toks, f), "async")) {
    f = self->vtab->FindNextNonSkipIndex(self, toks, f);
    if (f == kFailedIndex) return -2;
    if (!InRange(f, n)) return 0;
  }
  return TextIs(Item(toks, f), "def");
}

// Walks the tokens with a stack of open brackets, and the innermost one decides which star test
// applies. For a[*b] the star at index 2 becomes None and the other four tokens stay in place.
PyObject* SpecialRemoveStarPrefixes(Self* self, PyObject* toks) {
  const Py_ssize_t n = Length(toks);
  if (n < 0) return nullptr;
  Py_UCS4 stack[kMaxBrackets];
  int top = -1;
  Ref copy;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* tok = Item(toks, i);
    if (!TokenOk(tok)) return nullptr;
    const Py_UCS4 ch = OneChar(tok);
    if (ch == '*') {
      // A star outside all brackets is left alone.
      if (top < 0) continue;
      int test = 0;
      if (stack[top] == '[') {
        test = self->vtab->IsStarExpressionInIndex(self, toks, i);
      } else if (top == 0 && stack[top] == '(') {
        // Only the outermost round brackets can be the parameter list of a def, so deeper ones are
        // not tested.
        test = self->vtab->IsAfterVarArgsArgumentDecl(self, toks, i);
      }
      if (test < 0) return nullptr;
      if (test) {
        // The copy is made at the first star to remove. The tests keep reading the original
        // tokens, so earlier removals do not affect later answers.
        if (!copy && !(copy = Ref::steal(PySequence_List(toks)))) return nullptr;
        if (PyList_SetItem(copy.get(), i, kit::NewNone()) < 0) return nullptr;
      }
      continue;
    }
    if (ch == '(' || ch == '[' || ch == '{') {
      // Checked before the write, since the last valid slot is 1023. Nesting this deep returns the
      // tokens unchanged, giving up removals already made.
      if (++top == kMaxBrackets) return Py_NewRef(toks);
      stack[top] = ch;
      continue;
    }
    if (ch == ')' || ch == ']' || ch == '}') {
      const Py_UCS4 opener = ch == ')' ? '(' : ch == ']' ? '[' : '{';
      // Mismatched brackets also return the original tokens, which leaves the error to the parse.
      if (top < 0 || stack[top] != opener) return Py_NewRef(toks);
      --top;
    }
  }
  return copy ? PyList_AsTuple(copy.get()) : Py_NewRef(toks);
}

// --- Dispatch ------------------------------------------------------------------------------

PyObject* SpecialParseSpecialCases(Self* self, PyObject* toks, int in_async_def, PyObject* positions,
                                   PyObject* orig_toks) {
  // Picks a handler by the first real token. A result of None means that no special form applies,
  // and null means an error.
  const Py_ssize_t n = Length(toks);
  if (n < 0) return nullptr;
  const Py_ssize_t i = self->vtab->FindNextNonSkipIndex(self, toks, -1);
  if (i == kFailedIndex) return nullptr;
  // Nothing but skipped tokens, or no tokens at all.
  if (i >= n) return kit::NewNone();
  PyObject* tok = Item(toks, i);
  if (TextIs(tok, "with")) return self->vtab->ParseSpecialCaseParenthesizedWith(self, toks, in_async_def, positions, i);
  const bool match = TextIs(tok, "match");
  if (match || TextIs(tok, "case")) {
    PyObject* headers = self->_fMatchCaseStatementParser;
    if (!PyObject_TypeCheck(headers, gMatchCaseParserType)) return kit::NewNone();  // a front not made
    auto* parser = reinterpret_cast<MatchCaseParserObject*>(headers);
    // Keeps the header parser alive during the call, even if the field on self is replaced
    // meanwhile.
    Ref hold = Ref::borrow(headers);
    return match ? parser->vtab->ParseMatchStmt(parser, toks, positions)
                 : parser->vtab->ParseCaseStmt(parser, toks, positions);
  }
  if (TextIs(tok, "except")) return self->vtab->ParseSpecialCaseExceptStar(self, toks, in_async_def, positions, i);
  if (TextIs(tok, "type") || TextIs(tok, "def") || TextIs(tok, "class"))
    return self->vtab->ParseSpecialCaseWithTypeParameter(self, toks, in_async_def, positions, i, orig_toks);
  // For async def the handler gets j, the index of "def", as its keyword. Other async lines, such
  // as async with, end in None.
  if (TextIs(tok, "async")) {
    const Py_ssize_t j = self->vtab->FindNextNonSkipIndex(self, toks, i);
    if (j == kFailedIndex) return nullptr;
    if (j < n && TextIs(Item(toks, j), "def"))
      return self->vtab->ParseSpecialCaseWithTypeParameter(self, toks, in_async_def, positions, j, orig_toks);
  }
  return kit::NewNone();
}

// --- with (...) and except* ----------------------------------------------------------------

PyObject* SpecialParenthesizedWith(Self* self, PyObject* toks, int in_async_def, PyObject* positions, Py_ssize_t kw_i) {
  // Rewrites with (a, b,): as with a, b: and parses that.
  const Py_ssize_t n = Length(toks);
  if (n < 0) return nullptr;
  const Py_ssize_t o = self->vtab->FindNextNonSkipIndex(self, toks, kw_i);
  if (o == kFailedIndex) return nullptr;
  if (o >= n || !TextIs(Item(toks, o), "(")) return kit::NewNone();
  // The search starts behind the opening bracket and skips nested pairs, so it finds the partner
  // of o and not the first ")" inside an item.
  const Py_ssize_t close = self->vtab->NonNestedFindTokenIndex(self, kit::Interned<")">(), toks, o + 1, n);
  if (close == kFailedIndex) return nullptr;
  if (close <= o || close >= n) return kit::NewNone();
  const Py_ssize_t p = self->vtab->FindPrevNonSkipIndex(self, toks, close);
  if (p == kFailedIndex) return nullptr;
  // A comma before the closing bracket is legal only inside the brackets, so it has to go along
  // with them.
  const bool trailing = InRange(p, n) && TextIs(Item(toks, p), ",");
  Ref copy = Ref::steal(trailing ? ListWithRemoved(toks, {o, close, p}) : ListWithRemoved(toks, {o, close}));
  if (!copy) return nullptr;
  PyObject* node = Parsed(self, copy.get(), in_async_def, positions);
  // Only a parse error leads to the second try below; any other error goes to the caller as it is.
  if (node || !ParseErrorPending()) return node;
  // Brackets that belong to the first item's own expression ((yield x),
  // (a := b), a generator): the line as it stands.
  PyErr_Clear();
  return self->vtab->ParseToksToNodeImpl(self, toks, in_async_def, positions);
}

PyObject* SpecialExceptStar(Self* self, PyObject* toks, int in_async_def, PyObject* positions, Py_ssize_t kw_i) {
  // Turns except *E: into except E: by blanking the star, so the resulting node no longer shows
  // it.
  const Py_ssize_t n = Length(toks);
  if (n < 0) return nullptr;
  const Py_ssize_t s = self->vtab->FindNextNonSkipIndex(self, toks, kw_i);
  if (s == kFailedIndex) return nullptr;
  if (s >= n || !TextIs(Item(toks, s), "*")) return kit::NewNone();
  const Py_ssize_t t = self->vtab->FindNextNonSkipIndex(self, toks, s);
  if (t == kFailedIndex) return nullptr;
  // A star with nothing between it and the colon is not this form and gives None.
  if (t >= n || TextIs(Item(toks, t), ":")) return kit::NewNone();
  Ref copy = Ref::steal(ListWithRemoved(toks, {s}));
  return copy ? Parsed(self, copy.get(), in_async_def, positions) : nullptr;
}

// --- Slices and errors ---------------------------------------------------------------------

PyObject* SpecialParseSlice(Self* self, PyObject* toks, int in_async_def, PyObject* positions, Py_ssize_t start_i,
                            Py_ssize_t end_i, int raise_errors) {
  // An empty or reversed range never reaches the parser: it is an error at start_i or None, as
  // raise_errors asks.
  if (start_i >= end_i) return raise_errors ? self->vtab->RaiseParseError(self, start_i) : kit::NewNone();
  // Cuts only the end and blanks the front, so indices keep their meaning in the whole tuple. With
  // start 2 and end 5 the parser sees None, None and then tokens 2, 3 and 4.
  Ref cut = Ref::steal(PySequence_GetSlice(toks, 0, end_i));
  Ref cut_toks = cut ? Ref::steal(PySequence_List(cut.get())) : Ref();
  if (!cut_toks) return nullptr;
  for (Py_ssize_t k = 0; k < start_i && k < PyList_GET_SIZE(cut_toks.get()); ++k) {
    if (PyList_SetItem(cut_toks.get(), k, kit::NewNone()) < 0) return nullptr;
  }
  Ref slice = Ref::steal(PyList_AsTuple(cut_toks.get()));
  // Without positions (a caller that has none) the slice goes on without them.
  Ref slice_positions =
      positions == Py_None ? Ref::borrow(Py_None) : Ref::steal(PySequence_GetSlice(positions, 0, end_i));
  if (!slice || !slice_positions) return nullptr;
  // A slice of a list is a list, so the positions are turned into a tuple here.
  if (positions != Py_None) {
    slice_positions = Ref::steal(PySequence_Tuple(slice_positions.get()));
    if (!slice_positions) return nullptr;
  }
  PyObject* node = self->vtab->ParseToksToNode(self, slice.get(), in_async_def, slice_positions.get());
  // With raise_errors unset a parse error becomes None, so a caller can try a range without
  // failing. Errors of other kinds are still passed on.
  if (node || raise_errors || !ParseErrorPending()) return node;
  PyErr_Clear();
  return kit::NewNone();
}

PyObject* SpecialRaiseParseError(Self*, Py_ssize_t context) { return RaiseSyntaxErrorAt(context); }

}  // namespace treeprobe
