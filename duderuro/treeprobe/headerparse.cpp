// The match and case header lines: the skip tokens removed, the subject,
// guard and body parsed by the parser front at their own indices of the
// line's token tuple (so every index a tree or an error carries is one of the
// line's own), the pattern by the pattern parser.
#include <vector>

#include "duderuro/treeprobe/nodereaders.h"
#include "duderuro/treeprobe/specialforms.h"

namespace treeprobe {

namespace {

using Self = MatchCaseParserObject;

constexpr Py_ssize_t kFailedIndex = -2;

// The line as the entry point received it, and for each token of _fToks its
// index there. Set for the length of one entry-point call.
struct LineFrame {
  const void* owner = nullptr;    // the parser whose call set it
  PyObject* toks = nullptr;       // the line's own tuple
  PyObject* positions = nullptr;  // its positions
  std::vector<Py_ssize_t> index;  // _fToks index -> index in toks
};

LineFrame* gFrame = nullptr;

// The frame of self's call in progress, or none (an operation called by an
// override outside its own parser's call).
const LineFrame* FrameOf(const Self* self) { return gFrame && gFrame->owner == self ? gFrame : nullptr; }

// Whether token i (tok) of a line of n tokens is a comment or a backslash
// at a line end, which _RemoveSkipToks drops: 1, 0, -1 with an error.
int Dropped(PyObject* tok, PyObject* positions, Py_ssize_t i, Py_ssize_t n) {
  if (!TokenOk(tok)) return -1;
  if (tok == Py_None) return 0;
  if (PyUnicode_GET_LENGTH(tok) == 0) {
    kit::IndexOutOfRange("string");
    return -1;
  }
  const Py_UCS4 first = PyUnicode_READ_CHAR(tok, 0);
  if (first == '#') return 1;
  if (first != '\\') return 0;
  if (i + 1 >= n) return 1;
  Ref here = Ref::steal(PySequence_GetItem(positions, i));
  Ref next = here ? Ref::steal(PySequence_GetItem(positions, i + 1)) : Ref();
  Ref here_line = next ? Ref::steal(PySequence_GetItem(here.get(), 0)) : Ref();
  Ref next_line = here_line ? Ref::steal(PySequence_GetItem(next.get(), 0)) : Ref();
  if (!next_line) return -1;
  const int before = PyObject_RichCompareBool(here_line.get(), next_line.get(), Py_LT);
  return before;
}

// Maps _fToks back to the line's tuple; an identity map when the two do not
// correspond (an override of _RemoveSkipToks that drops other tokens).
bool FillIndex(LineFrame& frame, PyObject* kept_toks) {
  const Py_ssize_t n = PyObject_Length(frame.toks);
  const Py_ssize_t kept = PyObject_Length(kept_toks);
  if (n < 0 || kept < 0) return false;
  frame.index.clear();
  frame.index.reserve(static_cast<std::size_t>(kept));
  if (PyTuple_Check(frame.toks) && PyTuple_Check(frame.positions) && PyTuple_GET_SIZE(frame.positions) == n) {
    for (Py_ssize_t i = 0; i < n; ++i) {
      const int d = Dropped(PyTuple_GET_ITEM(frame.toks, i), frame.positions, i, n);
      if (d < 0) return false;
      if (!d) frame.index.push_back(i);
    }
  }
  if (static_cast<Py_ssize_t>(frame.index.size()) != kept) {
    frame.toks = kept_toks;
    frame.index.resize(static_cast<std::size_t>(kept));
    for (Py_ssize_t k = 0; k < kept; ++k) frame.index[static_cast<std::size_t>(k)] = k;
  }
  return true;
}

// A token tuple as long as the line's, holding the tokens [from, to) of
// _fToks at their own indices and None elsewhere; `first` and `last` replace
// the texts of the first and last of them when given.
PyObject* AtOwnPlaces(Self* self, Py_ssize_t from, Py_ssize_t to, PyObject* first = nullptr, PyObject* last = nullptr) {
  const LineFrame* frame = FrameOf(self);
  const Py_ssize_t n = frame ? PyObject_Length(frame->toks) : PyTuple_GET_SIZE(self->_fToks);
  if (n < 0) return nullptr;
  if (frame && static_cast<Py_ssize_t>(frame->index.size()) != PyTuple_GET_SIZE(self->_fToks)) frame = nullptr;
  Ref out = Ref::steal(PyTuple_New(n));
  if (!out) return nullptr;
  for (Py_ssize_t k = 0; k < n; ++k) PyTuple_SET_ITEM(out.get(), k, kit::NewNone());
  for (Py_ssize_t k = from; k < to; ++k) {
    const Py_ssize_t at = frame ? frame->index[static_cast<std::size_t>(k)] : k;
    if (at < 0 || at >= n) continue;
    PyObject* tok = k == from && first ? first : k == to - 1 && last ? last : PyTuple_GET_ITEM(self->_fToks, k);
    PyObject* old = PyTuple_GET_ITEM(out.get(), at);
    PyTuple_SET_ITEM(out.get(), at, Py_NewRef(tok));
    Py_DECREF(old);
  }
  return out.release();
}

PyObject* OwnPositions(Self* self) {
  const LineFrame* frame = FrameOf(self);
  return frame ? frame->positions : self->_fPositions;
}

// A list of the given objects (new references of its own).
PyObject* ListOf(std::initializer_list<PyObject*> items) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
  if (!list) return nullptr;
  Py_ssize_t k = 0;
  for (PyObject* o : items) PyList_SET_ITEM(list, k++, Py_NewRef(o));
  return list;
}

PyObject* FrontParse(Self* self, PyObject* toks) {
  if (!PyObject_TypeCheck(self->_fPGenParser, gParserImplType)) {
    kit::NoneHasNo("_ParseToksToNodeImpl");
    return nullptr;
  }
  auto* front = reinterpret_cast<ParserImplObject*>(self->_fPGenParser);
  Ref hold = Ref::borrow(self->_fPGenParser);
  return front->vtab->ParseToksToNodeImpl(front, toks, 1, OwnPositions(self));
}

// The kind of header (kMatch, kCase or None) of _fToks.
PyObject* KindOf(Self* self, Py_ssize_t n) {
  if (!kit::ExpectType(self->_fToks, &PyTuple_Type, false, kit::Match::Subclass)) return nullptr;
  return gStmtspan.api.FindMatchOrCaseType(self->_fToks, 0, n);
}

bool IsKind(PyObject* kind, stmtspan::Kind want) {
  PyObject* s = gStmtspan.String(want);
  return s && kind != Py_None && PyUnicode_Check(kind) && PyUnicode_Compare(kind, s) == 0;
}

Py_ssize_t Find(Self* self, const char* text, Py_ssize_t start_i, Py_ssize_t end_i) {
  Ref tok = Ref::steal(PyUnicode_InternFromString(text));
  return tok ? self->vtab->NonNestedFindTokenIndex(self, tok.get(), start_i, end_i) : kFailedIndex;
}

// Whether _fToks is a header of `want` (FindMatchOrCaseType) with a ":" at
// depth 0 after the keyword: 1 with the token count and that ":"'s index,
// 0, or -1 with an error.
int HeaderOf(Self* self, stmtspan::Kind want, Py_ssize_t& n, Py_ssize_t& colon_i) {
  n = PyObject_Length(self->_fToks);
  if (n < 0) return -1;
  Ref kind = Ref::steal(KindOf(self, n));
  if (!kind) return -1;
  if (!IsKind(kind.get(), want)) return 0;
  colon_i = Find(self, ":", 1, n);
  if (colon_i == kFailedIndex) return -1;
  return colon_i != -1;
}

// Runs one header parse with the line in the fields, resetting them after.
template <class Impl>
PyObject* WithLine(Self* self, PyObject* toks, PyObject* positions, Impl impl) {
  Ref pair = Ref::steal(self->vtab->RemoveSkipToks(self, toks, positions));
  if (!pair) return nullptr;
  if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
    PyErr_SetString(PyExc_ValueError, "_RemoveSkipToks must give a pair");
    return nullptr;
  }
  LineFrame frame{self, toks, positions, {}};
  if (!FillIndex(frame, PyTuple_GET_ITEM(pair.get(), 0))) return nullptr;
  kit::Assign(self->_fToks, Py_NewRef(PyTuple_GET_ITEM(pair.get(), 0)));
  kit::Assign(self->_fPositions, Py_NewRef(PyTuple_GET_ITEM(pair.get(), 1)));
  if (frame.toks != toks) frame.positions = self->_fPositions;
  LineFrame* outer = gFrame;
  gFrame = &frame;
  PyObject* result = impl(self);
  gFrame = outer;
  kit::Assign(self->_fToks, kit::NewNone());
  kit::Assign(self->_fPositions, kit::NewNone());
  return result;
}

}  // namespace

// --- Shared with the pattern parser ------------------------------------------------------

PyObject* NodeWithChildren(PyTypeObject* t, PyObject* children) {
  Ref list = Ref::steal(children);
  if (!list) return nullptr;
  PyObject* node = PyObject_CallNoArgs(AsObject(t));
  if (node) kit::Assign(AsNode(node)->fChildren, list.release());
  return node;
}

PyObject* FailAt(Self* self, Py_ssize_t i) {
  Ref error = Ref::steal(self->vtab->ParseExceptionAt(self, i));
  if (error) PyErr_SetObject(AsObject(Py_TYPE(error.get())), error.get());
  return nullptr;
}

// --- The operations ----------------------------------------------------------------------

Py_ssize_t HeaderNonNestedFind(Self* self, PyObject* search_tok, Py_ssize_t start_i, Py_ssize_t end_i) {
  if (!kit::ExpectType(self->_fToks, &PyTuple_Type, false, kit::Match::Subclass)) return kFailedIndex;
  const stmtspan::IndexRange range{2, {start_i, end_i}};
  return gStmtspan.api.NonNestedFindTokenIndex(search_tok, self->_fToks, &range);
}

PyObject* HeaderRemoveSkipToks(Self*, PyObject* toks, PyObject* positions) {
  const Py_ssize_t n = PyObject_Length(toks);
  if (n < 0) return nullptr;
  Ref new_toks, new_positions;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref tok = Ref::steal(PySequence_GetItem(toks, i));
    if (!tok) return nullptr;
    const int drop = Dropped(tok.get(), positions, i, n);
    if (drop < 0) return nullptr;
    if (!drop) {
      if (new_toks) {
        Ref position = Ref::steal(PySequence_GetItem(positions, i));
        if (!position || PyList_Append(new_toks.get(), tok.get()) < 0 ||
            PyList_Append(new_positions.get(), position.get()) < 0)
          return nullptr;
      }
      continue;
    }
    if (!new_toks) {
      new_toks = Ref::steal(PySequence_GetSlice(toks, 0, i));
      new_toks = new_toks ? Ref::steal(PySequence_List(new_toks.get())) : Ref();
      new_positions = Ref::steal(PySequence_GetSlice(positions, 0, i));
      new_positions = new_positions ? Ref::steal(PySequence_List(new_positions.get())) : Ref();
      if (!new_toks || !new_positions) return nullptr;
    }
  }
  if (!new_toks) return PyTuple_Pack(2, toks, positions);
  Ref t = Ref::steal(PyList_AsTuple(new_toks.get()));
  Ref p = t ? Ref::steal(PyList_AsTuple(new_positions.get())) : Ref();
  return p ? PyTuple_Pack(2, t.get(), p.get()) : nullptr;
}

PyObject* HeaderParseMatchStmt(Self* self, PyObject* toks, PyObject* positions) {
  return WithLine(self, toks, positions, [](Self* s) { return s->vtab->ParseMatchStmtImpl(s); });
}

PyObject* HeaderParseCaseStmt(Self* self, PyObject* toks, PyObject* positions) {
  return WithLine(self, toks, positions, [](Self* s) { return s->vtab->ParseCaseStmtImpl(s); });
}

PyObject* HeaderParseMatchStmtImpl(Self* self) {
  Py_ssize_t n = 0, colon_i = 0;
  const int header = HeaderOf(self, stmtspan::KindNamed("kMatch"), n, colon_i);
  if (header <= 0) return header < 0 ? nullptr : kit::NewNone();
  Ref line = Ref::steal(AtOwnPlaces(self, 0, n, kit::Interned<"(">(), kit::Interned<")">()));
  if (!line) return nullptr;
  Ref node = Ref::steal(FrontParse(self, line.get()));
  if (!node || node.get() == Py_None) return node.release();
  Ref subject = node;
  Node* bracket = AsNode(node.get());
  if (PyObject_TypeCheck(node.get(), gNodeType) && bracket->fChildren != Py_None &&
      PyList_GET_SIZE(bracket->fChildren) == 3) {
    const int open = ChildTextIs(bracket, 0, "(");
    const int close = open == 1 ? ChildTextIs(bracket, 2, ")") : open;
    if (close < 0) return nullptr;
    if (open == 1 && close == 1) {
      subject = Ref::borrow(PyList_GET_ITEM(bracket->fChildren, 1));
      if (PyList_SetSlice(bracket->fChildren, 1, 2, nullptr) < 0) return nullptr;
      Ref r = Ref::steal(FinishedWithNodeImpl(bracket, 0));
      if (!r) return nullptr;
    }
  }
  Ref keyword = Ref::steal(self->vtab->TokNode(self, 0));
  Ref colon = keyword ? Ref::steal(self->vtab->TokNode(self, colon_i)) : Ref();
  if (!colon) return nullptr;
  return NodeWithChildren(gMatchStmtType, ListOf({keyword.get(), subject.get(), colon.get()}));
}

PyObject* HeaderParseCaseStmtImpl(Self* self) {
  Py_ssize_t n = 0, colon_i = 0;
  const int header = HeaderOf(self, stmtspan::KindNamed("kCase"), n, colon_i);
  if (header <= 0) return header < 0 ? nullptr : kit::NewNone();
  const Py_ssize_t if_i = Find(self, "if", 1, colon_i);
  if (if_i == kFailedIndex) return nullptr;
  const Py_ssize_t pattern_end = if_i == -1 ? colon_i : if_i;
  Ref pattern = Ref::steal(self->vtab->NodeForPattern(self, 1, pattern_end, nullptr));
  if (!pattern) return nullptr;
  Ref guard;
  if (if_i != -1) {
    Ref line = Ref::steal(AtOwnPlaces(self, if_i, colon_i + 1));
    guard = line ? Ref::steal(FrontParse(self, line.get())) : Ref();
    if (!guard) return nullptr;
  }
  Ref keyword = Ref::steal(self->vtab->TokNode(self, 0));
  Ref children = keyword ? Ref::steal(ListOf({keyword.get(), pattern.get()})) : Ref();
  if (!children) return nullptr;
  if (guard && guard.get() != Py_None && PyList_Append(children.get(), guard.get()) < 0) return nullptr;
  Ref colon = Ref::steal(self->vtab->TokNode(self, colon_i));
  if (!colon || PyList_Append(children.get(), colon.get()) < 0) return nullptr;
  if (colon_i + 1 < n) {
    Ref line = Ref::steal(AtOwnPlaces(self, colon_i + 1, n));
    Ref body = line ? Ref::steal(FrontParse(self, line.get())) : Ref();
    if (!body) return nullptr;
    if (body.get() != Py_None && PyList_Append(children.get(), body.get()) < 0) return nullptr;
  }
  return NodeWithChildren(gCaseStmtType, children.release());
}

PyObject* HeaderTokNode(Self* self, Py_ssize_t tok_i) {
  Ref tok = Ref::steal(PySequence_GetItem(self->_fToks, tok_i));
  Ref pos = tok ? Ref::steal(PySequence_GetItem(self->_fPositions, tok_i)) : Ref();
  if (!pos) return nullptr;
  if (!kit::ConvertType(self->_fNodeFactory, gNodeFactoryType, false)) return nullptr;
  auto* factory = reinterpret_cast<NodeFactoryObject*>(self->_fNodeFactory);
  Ref hold = Ref::borrow(self->_fNodeFactory);
  const int ttype = gQuickpath.GetTokenType(tok.get());
  if (ttype == -2) return nullptr;
  if (ttype == 1 && PyDict_Check(factory->_fKeywords)) {
    const int keyword = PyDict_Contains(factory->_fKeywords, tok.get());
    if (keyword < 0) return nullptr;
    if (keyword) return factory->vtab->NewKeywordNode(factory, tok.get(), pos.get());
  }
  return factory->vtab->ConvertSingleNode(factory, ttype, tok.get(), pos.get(), Py_None);
}

PyObject* HeaderParseExceptionAt(Self* self, Py_ssize_t error_i) {
  Ref tok = Ref::steal(PySequence_GetItem(self->_fToks, error_i));
  Ref pos = tok ? Ref::steal(PySequence_GetItem(self->_fPositions, error_i)) : Ref();
  Ref cls = pos ? Ref::steal(ParseErrorClass()) : Ref();
  if (!cls) return nullptr;
  return PyObject_CallFunction(cls.get(), "siOO", "Invalid syntax", 0, tok.get(), pos.get());
}

}  // namespace treeprobe
