// Parsing one logical line with the parser front: the tokens go to the
// grammar parser with their indices as contexts, together with the
// completion tokens that make a header fragment a whole statement, and the
// line's own statement is cut out of the tree. Also the token navigation the
// special cases share.
#include <array>
#include <cstdint>
#include <utility>

#include "duderuro/treeprobe/feed_core.h"
#include "duderuro/treeprobe/frontops.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

namespace {

using Self = ParserImplObject;
namespace fd = feed;

// --- Token tuples seen by the feeding core ---------------------------------------------

// A text's compact form as the core reads it.
fd::Text ViewOf(PyObject* tok) {
  if (tok == Py_None) return {};
  return {PyUnicode_DATA(tok), PyUnicode_GET_LENGTH(tok), static_cast<int>(PyUnicode_KIND(tok))};
}

// A token tuple: items are str or None ("Expected str, got ..." otherwise).
struct TupleLine {
  PyObject* toks;

  std::ptrdiff_t size() const { return PyTuple_GET_SIZE(toks); }
  PyObject* item(std::ptrdiff_t i) const { return PyTuple_GET_ITEM(toks, i); }
  bool get(std::ptrdiff_t i, fd::Text& out) {
    PyObject* tok = item(i);
    if (!kit::ExpectType(tok, &PyUnicode_Type)) return false;
    out = ViewOf(tok);
    return true;
  }
};

// The tokenizer's types of token texts, kept by text object. An entry holds
// its text, so the object at that address is the text the type was read
// for (a str never changes); lines share their texts' objects.
class TokenTypes {
 public:
  int Of(PyObject* text) {
    if (!PyUnicode_CheckExact(text)) return gQuickpath.GetTokenType(text);
    const auto address = reinterpret_cast<std::uintptr_t>(text);
    Slot& slot = slots_[((address >> 4) ^ (address >> 16)) & (kSlots - 1)];
    if (slot.text == text) return slot.type;
    const int type = gQuickpath.GetTokenType(text);
    if (type != fd::kError) {
      PyObject* old = std::exchange(slot.text, Py_NewRef(text));
      slot.type = type;
      Py_XDECREF(old);
    }
    return type;
  }

 private:
  static constexpr std::size_t kSlots = 4096;
  struct Slot {
    PyObject* text = nullptr;
    int type = 0;
  };
  std::array<Slot, kSlots> slots_{};
};

TokenTypes& KeptTokenTypes() {
  static TokenTypes* const types = new TokenTypes;  // for the process, with the texts it holds
  return *types;
}

// The line as the front feeds it: types from the tokenizer, backslashes
// judged by the front's own operation.
struct FrontLine : TupleLine {
  Self* self;
  PyObject* positions;
  TokenTypes& types = KeptTokenTypes();

  int Type(std::ptrdiff_t i) { return types.Of(item(i)); }
  int NextIsDef(std::ptrdiff_t i) {
    Ref next = Ref::steal(NextNonRemovedTokenInTuple(toks, i));
    if (!next) return -1;
    return TextIs(next.get(), "def");
  }
  int SkipSlash(std::ptrdiff_t i) {
    const int r = self->vtab->ShouldSkipSlash(self, static_cast<std::int32_t>(i), positions);
    return r < 0 ? -1 : r;
  }
};

PyObject* FixedText(fd::Fixed w) {
  static const std::array<PyObject*, std::size(fd::kFixedTexts)> texts = [] {
    std::array<PyObject*, std::size(fd::kFixedTexts)> t{};
    for (std::size_t k = 0; k < t.size(); ++k) {
      t[k] = PyUnicode_FromStringAndSize(fd::kFixedTexts[k].data(), static_cast<Py_ssize_t>(fd::kFixedTexts[k].size()));
      if (t[k]) PyUnicode_InternInPlace(&t[k]);
    }
    return t;
  }();
  return texts[static_cast<std::size_t>(w)];
}

// The completion lists, made once.
PyObject* TailList(fd::Tail tail) {
  static PyObject* const lists[] = {
      Py_BuildValue("[sssss]", "pass", "\n", "finally", ":", "pass"),
      Py_BuildValue("[ssss]", "\n", "finally", ":", "pass"),
      Py_BuildValue("[sssssss]", "\n", "def", "function", "(", ")", ":", "pass"),
      Py_BuildValue("[sss]", ".", ".", "."),
  };
  return lists[static_cast<std::size_t>(tail)];
}

// Feeds the tokens of a list to a grammar parser, typed by the tokenizer
// (texts without a type are left out). False with the error set.
bool AddTokensTo(PyObject* parser, PyObject* tok_list, PyObject* context) {
  if (!kit::ExpectType(tok_list, &PyList_Type, false, kit::Match::Subclass)) return false;
  Ref hold = Ref::borrow(tok_list);
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(tok_list); ++k) {
    Ref text = Ref::borrow(PyList_GET_ITEM(tok_list, k));
    const int t = gQuickpath.GetTokenType(text.get());
    if (t == fd::kError) return false;
    if (t == -1) continue;
    if (fastgrammar::Imports::AddToken(parser, t, text.get(), context) == -2) return false;
  }
  return true;
}

// Feeds a grammar parser of the front: its own, or the one of resumed feeds.
struct GrammarSink {
  Self* self;
  PyObject* parser;
  PyObject* toks;

  bool Feed(int type, PyObject* value, std::ptrdiff_t context) {
    if (!value) return false;
    Ref c = Ref::steal(PyLong_FromSsize_t(context));
    return c && fastgrammar::Imports::AddToken(parser, type, value, c.get()) != -2;
  }
  bool Token(int type, std::ptrdiff_t i) { return Feed(type, PyTuple_GET_ITEM(toks, i), i); }
  bool Fixed(int type, fd::Fixed w, std::ptrdiff_t context) { return Feed(type, FixedText(w), context); }
  bool List(fd::Tail tail, std::ptrdiff_t context) {
    PyObject* list = TailList(tail);
    Ref c = Ref::steal(PyLong_FromSsize_t(context));
    if (!list || !c) return false;
    if (parser != self->_fParser) return AddTokensTo(parser, list, c.get());
    Ref r = Ref::steal(self->vtab->AddTokenList(self, list, c.get()));
    return static_cast<bool>(r);
  }
  bool EndMarker(std::ptrdiff_t context) { return Feed(fd::kEndMarker, Py_None, context); }
};

NodeFactoryObject* FactoryOf(Self* self) { return reinterpret_cast<NodeFactoryObject*>(self->_fNodeFactory); }

bool Discard(Self* self, PyObject* node) {
  Ref r = Ref::steal(FactoryOf(self)->vtab->DiscardNodes(FactoryOf(self), node));
  return static_cast<bool>(r);
}

// Steps after the end marker: the root from the grammar parser, and the
// line's statement cut out of it.
PyObject* CutStatement(Self* self, PyObject* parser, bool decorator) {
  Ref raw = Ref::steal(fastgrammar::Imports::GetRoot(parser));
  if (!raw) return nullptr;
  Ref root;
  if (PyTuple_Check(raw.get())) {
    if (!kit::ExpectType(raw.get(), &PyTuple_Type, false)) return nullptr;
    root = Ref::steal(FactoryOf(self)->vtab->RecursiveConvert(FactoryOf(self), raw.get(), 0));
    if (!root) return nullptr;
  } else {
    if (!kit::ConvertType(raw.get(), gNodeType)) return nullptr;
    root = std::move(raw);
  }
  if (root.get() == Py_None) return kit::NewNone();
  Node* top = AsNode(root.get());
  const Py_ssize_t count = CountOf(top);
  if (count < 0) return nullptr;
  bool whole = count == 2 && top->fChildren != Py_None && PyList_GET_SIZE(top->fChildren) == 2;
  if (whole) {
    PyObject* end = PyList_GET_ITEM(top->fChildren, 1);
    whole = kit::IsOfType(end, gNodeType, kit::Match::Subclass) && AsNode(end)->fClsInfo != Py_None &&
            AsClassInfo(AsNode(end)->fClsInfo)->fNodeType == fd::kEndMarker;
  }
  if (!whole) {
    if (!Discard(self, root.get())) return nullptr;
    return kit::NewNone();
  }
  Ref stmt = Ref::borrow(PyList_GET_ITEM(top->fChildren, 0));
  if (PyList_SetSlice(top->fChildren, 0, 1, nullptr) < 0 || !Discard(self, root.get())) return nullptr;
  if (!kit::ConvertType(stmt.get(), gNodeType, false)) return nullptr;
  if (decorator) {
    Node* s = AsNode(stmt.get());
    const Py_ssize_t parts = CountOf(s);
    if (parts < 0) return nullptr;
    if (parts == 2 && s->fChildren != Py_None && PyList_GET_SIZE(s->fChildren) == 2) {
      Ref first = Ref::borrow(PyList_GET_ITEM(s->fChildren, 0));
      if (PyList_SetSlice(s->fChildren, 0, 1, nullptr) < 0 || !Discard(self, stmt.get())) return nullptr;
      stmt = std::move(first);
    }
  }
  return stmt.release();
}

// --- Navigation ------------------------------------------------------------------------

bool CheckTuple(PyObject* toks) { return kit::ExpectType(toks, &PyTuple_Type, false, kit::Match::Subclass); }

PyObject* TokenAt(PyObject* toks, Py_ssize_t i) {
  if (i == fd::kFailed) return nullptr;
  if (i < 0 || i >= PyTuple_GET_SIZE(toks)) return kit::NewNone();
  return Py_NewRef(PyTuple_GET_ITEM(toks, i));
}

// --- Feeds resumed across calls ----------------------------------------------------------
//
// A line of many tokens is fed to a grammar parser of its own (the front's
// may parse other lines meanwhile) a chunk of tokens at a time. _fResumed
// holds (logical, its fToks, in_async_def, stripped tuple, positions, state)
// while the feed goes on, and (logical, its fToks, in_async_def, node) once
// the line's statement is cut out, until ParseToNode of that line takes it.

constexpr std::ptrdiff_t kFeedChunk = 4096;  // tokens fed between two reads of the clock
constexpr const char kFeederName[] = "treeprobe.Feeder";

fd::Feeder* FeederOf(PyObject* capsule) { return static_cast<fd::Feeder*>(PyCapsule_GetPointer(capsule, kFeederName)); }

PyObject* NewFeederCapsule() {
  auto* feeder = new fd::Feeder;
  PyObject* capsule = PyCapsule_New(feeder, kFeederName, [](PyObject* c) { delete FeederOf(c); });
  if (!capsule) delete feeder;
  return capsule;
}

// Whether `resumed` (a _fResumed value) is the feed of this line as it is now.
bool IsFeedOf(PyObject* resumed, PyObject* logical, PyObject* toks, int in_async_def) {
  return PyTuple_Check(resumed) && PyTuple_GET_SIZE(resumed) >= 4 && PyTuple_GET_ITEM(resumed, 0) == logical &&
         PyTuple_GET_ITEM(resumed, 1) == toks && PyTuple_GET_ITEM(resumed, 2) == (in_async_def ? Py_True : Py_False);
}

// Lets go of the resumed feed; a finished node goes back to the factory.
bool DropResumed(Self* self) {
  Ref resumed = Ref::steal(self->_fResumed);
  self->_fResumed = Py_NewRef(Py_None);
  if (!PyTuple_Check(resumed.get()) || PyTuple_GET_SIZE(resumed.get()) != 4) return true;
  PyObject* node = PyTuple_GET_ITEM(resumed.get(), 3);
  return node == Py_None || Discard(self, node);
}

bool KeepNode(Self* self, PyObject* logical, PyObject* toks, int in_async_def, PyObject* node) {
  PyObject* flag = in_async_def ? Py_True : Py_False;
  Ref done = Ref::steal(PyTuple_Pack(4, logical, toks, flag, node));
  if (!done) return false;
  kit::Assign(self->_fResumed, done.release());
  return true;
}

// The grammar parser of resumed feeds, made once.
PyObject* ResumeParser(Self* self) {
  if (self->_fResumeParser != Py_None) return self->_fResumeParser;
  PyObject* parser = FrontNewGrammarParser(self, self->_fGrammar);
  if (!parser) return nullptr;
  kit::Assign(self->_fResumeParser, parser);
  return self->_fResumeParser;
}

// Starts the feed of a line: the star prefixes stripped and the special
// cases tried as ParseToksToNode does. 1: the node is kept (a special case)
// or the line is left to ParseToNode; 0: the feed is set up; -1: error.
int StartFeed(Self* self, PyObject* logical, PyObject* toks, PyObject* positions, int in_async_def) {
  Ref stripped = Ref::steal(self->vtab->RemoveSpecialCasedStarPrefixes(self, toks));
  if (!stripped) return -1;
  Ref node = Ref::steal(self->vtab->ParseSpecialCases(self, stripped.get(), in_async_def, positions, toks));
  if (!node) return -1;
  if (node.get() != Py_None) {
    if (!kit::ExpectType(node.get(), gNodeType, true, kit::Match::Subclass)) return -1;
    return KeepNode(self, logical, toks, in_async_def, node.get()) ? 1 : -1;
  }
  if (self->_fParser == Py_None || self->_fNodeFactory == Py_None || !PyTuple_Check(stripped.get()) ||
      PyTuple_GET_SIZE(stripped.get()) == 0)
    return 1;
  PyObject* parser = ResumeParser(self);
  if (!parser) return -1;
  const fastgrammar::BeginParseArgs start{1, {self->_fFileInputNumber}};
  if (!Ref::steal(fastgrammar::Imports::BeginParse(parser, &start))) return -1;
  Ref state = Ref::steal(NewFeederCapsule());
  if (!state) return -1;
  PyObject* flag = in_async_def ? Py_True : Py_False;
  Ref resumed = Ref::steal(PyTuple_Pack(6, logical, toks, flag, stripped.get(), positions, state.get()));
  if (!resumed) return -1;
  kit::Assign(self->_fResumed, resumed.release());
  return 0;
}

// Feeds the resumed line until it ends or the time is up: 2 when the node
// is kept, 0 out of time, -1 with the error set.
int GoOnFeeding(Self* self, double end_time) {
  Ref resumed = Ref::borrow(self->_fResumed);
  PyObject* logical = PyTuple_GET_ITEM(resumed.get(), 0);
  PyObject* toks = PyTuple_GET_ITEM(resumed.get(), 1);
  const int in_async_def = PyTuple_GET_ITEM(resumed.get(), 2) == Py_True;
  PyObject* stripped = PyTuple_GET_ITEM(resumed.get(), 3);
  fd::Feeder* feeder = FeederOf(PyTuple_GET_ITEM(resumed.get(), 5));
  if (!feeder) return -1;
  Ref parser = Ref::borrow(self->_fResumeParser);
  FrontLine line{{stripped}, self, PyTuple_GET_ITEM(resumed.get(), 4)};
  GrammarSink sink{self, parser.get(), stripped};
  const fd::Flags flags{self->_fAsyncAlwaysKeyword != 0 || in_async_def != 0, self->fPy3 != 0};
  while (true) {
    if (!feeder->Run(line, sink, flags, feeder->next + kFeedChunk)) return -1;
    if (feeder->ended) break;
    const int late = gQuickpath.PastTime(end_time);
    if (late) return late < 0 ? -1 : 0;
  }
  Ref node = Ref::steal(CutStatement(self, parser.get(), feeder->out.decorator));
  if (!node || !kit::ExpectType(node.get(), gNodeType, true, kit::Match::Subclass)) return -1;
  return KeepNode(self, logical, toks, in_async_def, node.get()) ? 2 : -1;
}

// The line's tokens and positions as ParseToNode reads them, for a line
// record; false when it is another object.
bool RecordTokens(PyObject* logical, PyObject*& toks, PyObject*& positions) {
  if (!Py_IS_TYPE(logical, gStmtspan.stmtSpan.type)) return false;
  auto* span = reinterpret_cast<stmtspan::StmtSpanObject*>(logical);
  toks = span->fToks;
  positions = span->fPositions;
  return toks && positions && PyTuple_Check(toks);
}

// The node a resumed feed kept for this parse of the line (a new reference),
// or null without an error when there is none. A feed of the line left
// unfinished is dropped: this parse is done whole.
PyObject* TakeResumed(Self* self, PyObject* logical, PyObject* toks, int in_async_def, bool& failed) {
  failed = false;
  PyObject* resumed = self->_fResumed;
  if (resumed == Py_None || !PyTuple_Check(resumed) || PyTuple_GET_ITEM(resumed, 0) != logical) return nullptr;
  if (PyTuple_GET_SIZE(resumed) == 4 && IsFeedOf(resumed, logical, toks, in_async_def)) {
    PyObject* node = Py_NewRef(PyTuple_GET_ITEM(resumed, 3));
    kit::Assign(self->_fResumed, Py_NewRef(Py_None));
    return node;
  }
  failed = !DropResumed(self);
  return nullptr;
}

}  // namespace

int FeedLogicalImpl(PyObject* analyzer, PyObject* logical, int in_async_def, double end_time) {
  if (!Py_IS_TYPE(analyzer, gAnalyzerImplType)) return 1;
  PyObject* front = reinterpret_cast<AnalyzerImplObject*>(analyzer)->_fLogicalParser;
  if (!Py_IS_TYPE(front, gParserImplType)) return 1;
  PyObject *toks, *positions;
  if (!RecordTokens(logical, toks, positions)) return 1;
  auto* self = reinterpret_cast<Self*>(front);
  Ref hold_front = Ref::borrow(front);
  Ref hold_line = Ref::borrow(logical);
  Ref hold_toks = Ref::borrow(toks);
  Ref hold_positions = Ref::borrow(positions);
  PyObject* resumed = self->_fResumed;
  if (IsFeedOf(resumed, logical, toks, in_async_def)) {
    if (PyTuple_GET_SIZE(resumed) == 4) return 1;
  } else {
    if (!DropResumed(self)) return -1;
    const int started = StartFeed(self, logical, toks, positions, in_async_def);
    if (started != 0) {
      if (started > 0 || !PyErr_ExceptionMatches(PyExc_Exception)) return started;
      // The parse of the line in one step meets the error again.
      PyErr_Clear();
      return 1;
    }
  }
  const int fed = GoOnFeeding(self, end_time);
  if (fed >= 0) return fed;
  PyObject* raised = PyErr_GetRaisedException();
  const bool ordinary = PyErr_GivenExceptionMatches(raised, PyExc_Exception);
  kit::Assign(self->_fResumed, Py_NewRef(Py_None));
  if (!ordinary) {
    PyErr_SetRaisedException(raised);
    return -1;
  }
  Py_DECREF(raised);
  return 1;
}

// --- The three entry points ------------------------------------------------------------

PyObject* FrontParseToNode(Self* self, PyObject* logical, int in_async_def) {
  if (logical == Py_None) {
    kit::NoneHasNo("fToks");
    return nullptr;
  }
  if (self->_fResumed != Py_None) {
    PyObject *toks, *positions;
    if (RecordTokens(logical, toks, positions)) {
      bool failed;
      if (PyObject* node = TakeResumed(self, logical, toks, in_async_def, failed)) return node;
      if (failed) return nullptr;
    }
  }
  // A line record is read directly; another object by its attributes.
  if (Py_IS_TYPE(logical, gStmtspan.stmtSpan.type)) {
    auto* span = reinterpret_cast<stmtspan::StmtSpanObject*>(logical);
    Ref toks = Ref::borrow(span->fToks);
    Ref positions = Ref::borrow(span->fPositions);
    if (toks && positions) return self->vtab->ParseToksToNode(self, toks.get(), in_async_def, positions.get());
  }
  Ref toks = kit::Attr<"fToks">(logical);
  if (!toks) return nullptr;
  Ref positions = kit::Attr<"fPositions">(logical);
  if (!positions) return nullptr;
  return self->vtab->ParseToksToNode(self, toks.get(), in_async_def, positions.get());
}

PyObject* FrontParseToksToNode(Self* self, PyObject* toks, int in_async_def, PyObject* positions) {
  Ref stripped = Ref::steal(self->vtab->RemoveSpecialCasedStarPrefixes(self, toks));
  if (!stripped) return nullptr;
  Ref node = Ref::steal(self->vtab->ParseSpecialCases(self, stripped.get(), in_async_def, positions, toks));
  if (!node) return nullptr;
  if (node.get() == Py_None) {
    node = Ref::steal(self->vtab->ParseToksToNodeImpl(self, stripped.get(), in_async_def, positions));
    if (!node) return nullptr;
  }
  if (!kit::ExpectType(node.get(), gNodeType, true, kit::Match::Subclass)) return nullptr;
  return node.release();
}

PyObject* FrontParseTokenListToNode(Self* self, PyObject* toks, int in_async_def) {
  Ref tuple = Ref::steal(PySequence_Tuple(toks));
  if (!tuple) {
    if (toks == Py_None) {
      PyErr_Clear();
      kit::NotIterable(Py_None);
    }
    return nullptr;
  }
  return self->vtab->ParseToksToNodeImpl(self, tuple.get(), in_async_def, Py_None);
}

PyObject* FrontParseToksToNodeImpl(Self* self, PyObject* toks, int in_async_def, PyObject* positions) {
  if (toks == Py_None || self->_fParser == Py_None || self->_fNodeFactory == Py_None) {
    if (!kit::Check(false)) return nullptr;
    return kit::NewNone();  // a front whose construction failed parses nothing
  }
  if (!CheckTuple(toks)) return nullptr;
  if (PyTuple_GET_SIZE(toks) == 0) return kit::NewNone();
  Ref parser = Ref::borrow(self->_fParser);
  Ref factory = Ref::borrow(self->_fNodeFactory);
  const fastgrammar::BeginParseArgs start{1, {self->_fFileInputNumber}};
  Ref begun = Ref::steal(fastgrammar::Imports::BeginParse(parser.get(), &start));
  if (!begun) return nullptr;
  FrontLine line{{toks}, self, positions};
  GrammarSink sink{self, parser.get(), toks};
  fd::Outcome outcome;
  const fd::Flags flags{self->_fAsyncAlwaysKeyword != 0 || in_async_def != 0, self->fPy3 != 0};
  if (!fd::FeedLine(line, sink, flags, outcome)) return nullptr;
  return CutStatement(self, parser.get(), outcome.decorator);
}

PyObject* FrontAddTokenList(Self* self, PyObject* tok_list, PyObject* context) {
  return AddTokensTo(self->_fParser, tok_list, context) ? kit::NewNone() : nullptr;
}

int FrontShouldSkipSlash(Self*, std::int32_t tok_i, PyObject* positions) {
  if (positions == Py_None) return 1;
  const Py_ssize_t n = PyObject_Length(positions);
  if (n < 0) return -2;
  if (tok_i >= n) return 0;
  if (tok_i == n - 1) return 1;
  Ref here = Ref::steal(PySequence_GetItem(positions, tok_i));
  Ref next = here ? Ref::steal(PySequence_GetItem(positions, tok_i + 1)) : Ref();
  if (!next) return -2;
  Ref here_line = Ref::steal(PySequence_GetItem(here.get(), 0));
  Ref next_line = here_line ? Ref::steal(PySequence_GetItem(next.get(), 0)) : Ref();
  if (!next_line) return -2;
  const int later = PyObject_RichCompareBool(next_line.get(), here_line.get(), Py_GT);
  return later < 0 ? -2 : later;
}

Py_ssize_t FrontFindNextNonSkipIndex(Self*, PyObject* toks, Py_ssize_t i) {
  if (!CheckTuple(toks)) return fd::kFailed;
  TupleLine line{toks};
  return fd::FindNextNonSkipIndex(line, i);
}

Py_ssize_t FrontFindPrevNonSkipIndex(Self*, PyObject* toks, Py_ssize_t i) {
  if (!CheckTuple(toks)) return fd::kFailed;
  TupleLine line{toks};
  return fd::FindPrevNonSkipIndex(line, i);
}

PyObject* FrontFindNextNonSkipToken(Self* self, PyObject* toks, Py_ssize_t i) {
  return TokenAt(toks, self->vtab->FindNextNonSkipIndex(self, toks, i));
}

PyObject* FrontFindPrevNonSkipToken(Self* self, PyObject* toks, Py_ssize_t i) {
  return TokenAt(toks, self->vtab->FindPrevNonSkipIndex(self, toks, i));
}

Py_ssize_t FrontNonNestedFindTokenIndex(Self*, PyObject* search_tok, PyObject* toks, Py_ssize_t start_i,
                                        Py_ssize_t end_i) {
  if (toks == Py_None || search_tok == Py_None) return kit::Check(false) ? -1 : fd::kFailed;
  if (!CheckTuple(toks) || !kit::ExpectType(search_tok, &PyUnicode_Type, false)) return fd::kFailed;
  TupleLine line{toks};
  return fd::NonNestedFindTokenIndex(line, ViewOf(search_tok), start_i, end_i);
}

}  // namespace treeprobe
