// The type-hint walker's comments: finding the comment of a row and the one
// that ends a node, cutting the hint out of it, parsing hint text with the
// walker's own parser, and the SyntaxError of a hint that does not parse,
// placed inside the comment.
#include "duderuro/treeprobe/hint_core.h"
#include "duderuro/treeprobe/hintwalk.h"

namespace treeprobe::hints {

// --- Shared -----------------------------------------------------------------------------------

bool ReadLine(PyObject* logical, Line& out) {
  // PySequence_Fast adds its own reference: `value` is released here.
  auto fast = [](Ref& slot, PyObject* value) {
    // The new reference in `value` is taken over even when it is null, so a failed attribute read
    // goes straight in: the slot becomes null, the lambda returns false, and the && chain stops
    // with the error still set.
    Ref held = Ref::steal(value);
    slot = Ref::steal(held ? PySequence_Fast(held.get(), "expected a sequence") : nullptr);
    return static_cast<bool>(slot);
  };
  // A statement span is read through its struct fields; another object must offer the same three
  // sequences and the count as attributes.
  if (PyObject_TypeCheck(logical, gStmtspan.stmtSpan.type)) {
    auto* span = reinterpret_cast<stmtspan::StmtSpanObject*>(logical);
    out.count = span->fTokenCount;
    return fast(out.types, Py_NewRef(span->fTokTypes)) && fast(out.toks, Py_NewRef(span->fToks)) &&
           fast(out.positions, Py_NewRef(span->fPositions));
  }
  if (logical == Py_None) return kit::NoneHasNo("fTokTypes");
  Ref count = Ref::steal(PyObject_GetAttrString(logical, "fTokenCount"));
  if (!count) return false;
  out.count = PyLong_AsSsize_t(count.get());
  // PyLong_AsSsize_t returns -1 both for a real -1 and for a failure, so the error indicator
  // decides. The same test follows the other conversions below.
  if (out.count == -1 && PyErr_Occurred()) return false;
  return fast(out.types, PyObject_GetAttrString(logical, "fTokTypes")) &&
         fast(out.toks, PyObject_GetAttrString(logical, "fToks")) &&
         fast(out.positions, PyObject_GetAttrString(logical, "fPositions"));
}

// The pointer belongs to `self`. A caller that goes on to run the parser takes its own reference,
// since that may run code that replaces the field.
ParserImplObject* HintParser(H* self) {
  if (!kit::ConvertType(self->_fHintParser, gParserImplType, false)) return nullptr;
  return reinterpret_cast<ParserImplObject*>(self->_fHintParser);
}

// Callable with or without a pending exception. The exception is set aside while the parser runs
// and put back afterwards, so a caller can discard a node on its error path and still report the
// first error. If discarding itself fails, the older exception is dropped and the new one stands.
bool DiscardHint(H* self, PyObject* node) {
  PyObject* in_flight = PyErr_GetRaisedException();
  ParserImplObject* parser = HintParser(self);
  Ref held = Ref::borrow(self->_fHintParser);
  Ref done = Ref::steal(parser ? parser->vtab->DiscardNode(parser, node) : nullptr);
  if (!done) {
    Py_XDECREF(in_flight);
    return false;
  }
  PyErr_SetRaisedException(in_flight);
  return true;
}

// Walks the node with the general walker against the line now being walked. The result is a new
// reference or null, which callers pass to Ok.
PyObject* WalkWithGeneral(H* self, PyObject* node) {
  PyObject* walker = self->_fGeneralNodeWalker;
  if (walker == Py_None) {
    kit::NoneHasNo("Walk");
    return nullptr;
  }
  if (!kit::ConvertType(walker, gNodeWalkerType, false)) return nullptr;
  Ref held = Ref::borrow(walker);
  auto* w = reinterpret_cast<NodeWalkerObject*>(walker);
  return w->vtab->Walk(w, node, self->_fLogical);
}

namespace {

// Returns -1 on failure, but also for a stored row of -1, so callers must check PyErr_Occurred
// before treating it as an error.
Py_ssize_t RowOf(PyObject* position) {
  Ref row = Ref::steal(PySequence_GetItem(position, 0));
  return row ? PyLong_AsSsize_t(row.get()) : -1;
}

PyObject* NotFound() { return Py_BuildValue("(On)", Py_None, static_cast<Py_ssize_t>(-1)); }

// fastgrammar.ParseError when it is the pending exception: the exception
// taken from the error indicator, else null (the indicator untouched).
PyObject* TakeParseError() {
  // The exception is taken out first so that the import runs with a clear indicator. If the class
  // cannot be looked up, the lookup's error replaces the original one.
  PyObject* raised = PyErr_GetRaisedException();
  Ref module = Ref::steal(PyImport_ImportModule("duderuro.fastgrammar"));
  Ref cls = Ref::steal(module ? PyObject_GetAttrString(module.get(), "ParseError") : nullptr);
  if (!cls) {
    Py_XDECREF(raised);
    return nullptr;
  }
  if (PyErr_GivenExceptionMatches(raised, cls.get())) return raised;
  PyErr_SetRaisedException(raised);
  return nullptr;
}

}  // namespace

// --- Comments --------------------------------------------------------------------------------

PyObject* FindComment(H* self, Py_ssize_t row, PyObject* logical) {
  // Null and None both stand for the walker's current line, which is how FindEndingTypeComment
  // asks for it.
  if (!logical || logical == Py_None) logical = self->_fLogical;
  Ref held = Ref::borrow(logical);
  Line line;
  if (logical == Py_None) {
    kit::NoneHasNo("fTokenCount");
    return nullptr;
  }
  if (!ReadLine(logical, line)) return nullptr;
  for (Py_ssize_t i = 0; i < line.count; ++i) {
    // The token count is a separate field from the two sequences, so each index is checked against
    // both before it is read.
    if (i >= line.Size(line.positions) || i >= line.Size(line.toks)) {
      kit::IndexOutOfRange("tuple");
      return nullptr;
    }
    const Py_ssize_t r = RowOf(line.Position(i));
    if (r == -1 && PyErr_Occurred()) return nullptr;
    // Relies on positions being in ascending row order: in a search for row 2 over rows 0, 1, 3,
    // the loop ends at the 3 without reading further tokens.
    if (r > row) break;
    PyObject* tok = line.Tok(i);
    // Testing the first character keeps out a string token that has "#" inside it, because such a
    // token starts with a quote or a string prefix.
    if (r == row && PyUnicode_Check(tok) && PyUnicode_GET_LENGTH(tok) > 0 && PyUnicode_READ_CHAR(tok, 0) == '#')
      return Py_BuildValue("(On)", tok, i);
  }
  return NotFound();
}

// Gives the rows of a node as a half-open range, `first` included and `after` not. A node without
// text takes its start from its first child and its end from its last; a leaf works both out from
// its own position and text. Returns 0, or -1 with the error set.
int GetRowRange(H* self, PyObject* node, Py_ssize_t* first, Py_ssize_t* after) {
  if (!kit::ConvertType(node, gNodeType, false)) return -1;
  if (Py_EnterRecursiveCall(" in _GetRowRange")) return -1;
  // Declared after the recursion check has succeeded, so the destructor pairs with it on each
  // return path below, and a refused entry is not left twice.
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  Node* n = AsNode(node);
  if (n->fText == Py_None) {
    Ref children = Ref::borrow(n->fChildren);
    if (!kit::ExpectType(children.get(), &PyList_Type, false, kit::Match::Subclass)) return -1;
    const Py_ssize_t count = PyList_GET_SIZE(children.get());
    if (count == 0) {
      kit::IndexOutOfRange("list");
      return -1;
    }
    Py_ssize_t unused = 0;
    Ref head = Ref::borrow(PyList_GET_ITEM(children.get(), 0));
    Ref tail = Ref::borrow(PyList_GET_ITEM(children.get(), count - 1));
    if (self->vtab->GetRowRange(self, head.get(), first, &unused) < 0) return -1;
    return self->vtab->GetRowRange(self, tail.get(), &unused, after);
  }
  Py_ssize_t start;
  // A leaf's context is either its position, a tuple that starts with the row, or the index of its
  // token in the current line.
  if (PyTuple_Check(n->fContext)) {
    start = RowOf(n->fContext);
    if (start == -1 && PyErr_Occurred()) return -1;
  } else {
    Line line;
    if (self->_fLogical == Py_None) {
      kit::NoneHasNo("fPositions");
      return -1;
    }
    if (!ReadLine(self->_fLogical, line)) return -1;
    Py_ssize_t k = PyLong_AsSsize_t(n->fContext);
    if (k == -1 && PyErr_Occurred()) return -1;
    // An index past the end falls back to the last token: with 5 tokens, 7 becomes 4. An index
    // below zero then counts from the end of the positions.
    k = std::min(k, line.count - 1);
    if (k < 0) k += line.Size(line.positions);
    if (k < 0 || k >= line.Size(line.positions)) {
      kit::IndexOutOfRange("tuple");
      return -1;
    }
    start = RowOf(line.Position(k));
    if (start == -1 && PyErr_Occurred()) return -1;
  }
  Py_ssize_t rows = 1;
  // A token with line breaks, such as a triple-quoted string, covers several rows: two lines of
  // text starting at row 4 give the range 4 to 6, so its last row is 5.
  if (PyUnicode_Check(n->fText) && PyUnicode_FindChar(n->fText, '\n', 0, PyUnicode_GET_LENGTH(n->fText), 1) >= 0) {
    Ref lines = Ref::steal(PyUnicode_Splitlines(n->fText, 0));
    if (!lines) return -1;
    rows = PyList_GET_SIZE(lines.get());
  }
  *first = start;
  *after = start + rows;
  return 0;
}

PyObject* FindEndingTypeComment(H* self, PyObject* node) {
  // With no comment hints counted, the row search is skipped altogether.
  if (self->_fCommentHintCount == 0) return NotFound();
  Py_ssize_t first = 0, after = 0;
  if (self->vtab->GetRowRange(self, node, &first, &after) < 0) return nullptr;
  // `after` is exclusive, so the node's last row is one less.
  Ref found = Ref::steal(self->vtab->FindComment(self, after - 1, Py_None));
  if (!found) return nullptr;
  PyObject* comment = PyTuple_GET_ITEM(found.get(), 0);
  if (comment == Py_None) return NotFound();
  Ref hint = Ref::steal(self->vtab->GetHintFromComment(self, comment));
  // The hint may be None here while the index is valid: the row has a comment, but not one that
  // carries a hint. Callers test the hint, not the index.
  return hint ? PyTuple_Pack(2, hint.get(), PyTuple_GET_ITEM(found.get(), 1)) : nullptr;
}

bool EndingTypeComment(H* self, PyObject* node, Ref& hint, Py_ssize_t& tok_i) {
  Ref found = Ref::steal(self->vtab->FindEndingTypeComment(self, node));
  if (!found) return false;
  // Takes a reference of its own, since the tuple that holds the hint is released on return.
  hint = Ref::borrow(PyTuple_GET_ITEM(found.get(), 0));
  tok_i = PyLong_AsSsize_t(PyTuple_GET_ITEM(found.get(), 1));
  return !(tok_i == -1 && PyErr_Occurred());
}

PyObject* GetHintFromComment(H*, PyObject* comment) {
  if (comment == Py_None) {
    kit::NoneHasNo("find");
    return nullptr;
  }
  if (!kit::ExpectType(comment, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  const std::optional<std::string_view> utf8 = kit::Utf8View(comment);
  if (!utf8) return nullptr;
  const std::optional<std::string> hint = HintFromComment(*utf8);
  // None means the comment has no hint; an empty string means a marker with nothing after it. In
  // "# type: int" the result is 7 blanks and " int", so "int" stays at offset 8.
  if (!hint) return kit::NewNone();
  return PyUnicode_FromStringAndSize(hint->data(), static_cast<Py_ssize_t>(hint->size()));
}

int IsDottedName(H*, PyObject* text) {
  // -2 marks an error because 0 and 1 are both answers.
  if (!kit::ExpectType(text, &PyBytes_Type, false)) return -2;
  return hints::IsDottedName(kit::BytesView(text)) ? 1 : 0;
}

// --- Parsing hints ----------------------------------------------------------------------------

PyObject* ParseHint(H* self, PyObject* hint, Py_ssize_t tok_i, int call_general_node_walker) {
  Ref utils = Ref::steal(PyImport_ImportModule("duderuro.utils"));
  Ref split = Ref::steal(utils ? PyObject_GetAttrString(utils.get(), "GetLogicalsFromText") : nullptr);
  Ref logicals = Ref::steal(split ? PyObject_CallOneArg(split.get(), hint) : nullptr);
  if (!logicals) return nullptr;
  const Py_ssize_t n = PyObject_Length(logicals.get());
  if (n < 0) return nullptr;
  // A hint that does not split into exactly one logical line is passed over with None and no
  // error.
  if (n != 1) return kit::NewNone();
  Ref logical = Ref::steal(PySequence_GetItem(logicals.get(), 0));
  ParserImplObject* parser = logical ? HintParser(self) : nullptr;
  if (!parser) return nullptr;
  Ref parser_held = Ref::borrow(AsObject(parser));
  Ref node = Ref::steal(parser->vtab->ParseToNode(parser, logical.get(), 0));
  if (!node) {
    // Just the grammar's ParseError is turned into a SyntaxError; another exception goes on to the
    // caller unchanged.
    Ref error = Ref::steal(TakeParseError());
    if (!error) return nullptr;
    Ref context = Ref::steal(PyObject_GetAttrString(error.get(), "context"));
    if (!context) return nullptr;
    Py_ssize_t k = PyLong_AsSsize_t(context.get());
    if (k == -1 && PyErr_Occurred()) return nullptr;
    Line hint_line;
    if (!ReadLine(logical.get(), hint_line)) return nullptr;
    // The smaller size bounds the index for both sequences, as the position and the text of the
    // same token are read below.
    const Py_ssize_t count = std::min(hint_line.Size(hint_line.positions), hint_line.Size(hint_line.toks));
    // A failure at the end of the hint (an unclosed bracket) is placed just
    // after its last token.
    const bool past_end = k >= count;
    if (past_end) k = count - 1;
    if (k < 0) return self->vtab->RaiseHintSyntaxError(self, tok_i, 0);
    Ref column = Ref::steal(PySequence_GetItem(hint_line.Position(k), 1));
    if (!column) return nullptr;
    Py_ssize_t col = PyLong_AsSsize_t(column.get());
    if (col == -1 && PyErr_Occurred()) return nullptr;
    if (past_end) {
      const Py_ssize_t width = textkit::gApi.Utf8Len(hint_line.Tok(k), nullptr);
      if (width < 0) return nullptr;
      // If the last token is "int" at column 13, its width of 3 puts the error at column 16.
      col += width;
    }
    return self->vtab->RaiseHintSyntaxError(self, tok_i, col);
  }
  if (call_general_node_walker && !Ok(WalkWithGeneral(self, node.get()))) {
    // The result is ignored on purpose: an error is set either way, the walker's own or the one
    // from discarding.
    if (node.get() != Py_None) DiscardHint(self, node.get());
    return nullptr;
  }
  // The node passes to the caller, which must hand it to DiscardHint when done with it.
  return node.release();
}

// Points the error at an offset inside token `tok_i` of the current line. An offset in the hint
// serves unchanged as an offset in the comment, thanks to the blanks at the hint's start. Callers
// return the result as their own.
PyObject* RaiseHintSyntaxError(H* self, Py_ssize_t tok_i, Py_ssize_t utf8_offset_in_hint) {
  Ref pos = Ref::steal(AsObject(textkit::Imports::NewTextPosInfo(0, -1, utf8_offset_in_hint)));
  Ref args = Ref::steal(pos ? Py_BuildValue("(sOn)", "invalid syntax", self->_fLogical, tok_i) : nullptr);
  Ref kwargs = Ref::steal(args ? Py_BuildValue("{sO}", "pos_info_in_tok", pos.get()) : nullptr);
  return kwargs ? RaiseCreatedSyntaxError(args.get(), kwargs.get()) : nullptr;
}

}  // namespace treeprobe::hints
