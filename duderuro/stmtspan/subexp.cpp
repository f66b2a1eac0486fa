// The builder's sub-expression lines: the walk over a line's tokens, the
// fields of its f-strings, the type hints of its comments and strings, the
// line's source text by rows, and the lines made from a piece of text.
#include <array>
#include <climits>
#include <string>
#include <vector>

#include "duderuro/stmtspan/internal.h"
#include "duderuro/stmtspan/subexp.h"

namespace stmtspan {
namespace {

using kit::Assign;
using kit::Ref;
using B = StmtSpanBuilderObject;

// --- Reading the builder's lists ---------------------------------------------------

// Member i of an exact list or tuple, read in place (borrowed); null for
// other sequences and indices out of range.
PyObject* InPlace(PyObject* seq, Py_ssize_t i) {
  if (PyList_CheckExact(seq)) return i >= 0 && i < PyList_GET_SIZE(seq) ? PyList_GET_ITEM(seq, i) : nullptr;
  if (PyTuple_CheckExact(seq)) return i >= 0 && i < PyTuple_GET_SIZE(seq) ? PyTuple_GET_ITEM(seq, i) : nullptr;
  return nullptr;
}

// The value of an exact int small enough to be stored compactly, when it
// fits an int.
bool CompactInt(PyObject* o, int& out) {
  if (!PyLong_CheckExact(o) || !_PyLong_IsCompact(reinterpret_cast<PyLongObject*>(o))) return false;
  const Py_ssize_t v = _PyLong_CompactValue(reinterpret_cast<PyLongObject*>(o));
  if (v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Token types of any sequence, each as a signed 32-bit integer.
class PyTypes {
 public:
  explicit PyTypes(PyObject* seq) : seq_(seq) {}

  bool get(std::ptrdiff_t i, int& out) {
    Ref held;
    PyObject* item = InPlace(seq_, i);
    if (item) {
      if (CompactInt(item, out)) return true;
    } else {
      held = Ref::steal(PySequence_GetItem(seq_, i));
      if (!held) return false;
      item = held.get();
    }
    return kit::Convert<int>::FromPy(item, out);
  }

 private:
  PyObject* seq_;
};

Py_ssize_t Len(PyObject* seq) { return PyObject_Length(seq); }

// Member i of a sequence (a new reference).
PyObject* Item(PyObject* seq, Py_ssize_t i) { return PySequence_GetItem(seq, i); }

bool PairAt(PyObject* seq, Py_ssize_t i, RowPos& out) {
  Ref pair = Ref::steal(Item(seq, i));
  return pair && kit::UnpackAs(pair.get(), kit::Unpacking::Compiled, out.row, out.col);
}

PyObject* NewPair(Py_ssize_t a, Py_ssize_t b) { return Py_BuildValue("(nn)", a, b); }

// The row list of the line, made on first use (borrowed).
PyObject* RowList(B* self) {
  if (self->fListOfBytesForLineText != Py_None) return self->fListOfBytesForLineText;
  if (self->fLineText == Py_None) {
    kit::NoneHasNo("splitlines");
    return nullptr;
  }
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(self->fLineText, nullptr));
  if (!utf8) return nullptr;
  PyObject* rows = PyObject_CallMethod(utf8.get(), "splitlines", "O", Py_True);
  if (!rows) return nullptr;
  Assign(self->fListOfBytesForLineText, rows);
  return rows;
}

// The rows as byte views (into the bytes the row list holds).
bool RowViews(B* self, std::vector<std::string_view>& out) {
  PyObject* rows = RowList(self);
  if (!rows) return false;
  if (!kit::ExpectType(rows, &PyList_Type, false)) return false;
  out.clear();
  out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(rows)));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows); ++i) {
    PyObject* row = PyList_GET_ITEM(rows, i);
    if (!kit::ExpectType(row, &PyBytes_Type, false)) return false;
    out.emplace_back(PyBytes_AS_STRING(row), static_cast<std::size_t>(PyBytes_GET_SIZE(row)));
  }
  return true;
}

// A row index as list indexing takes it: negative counts from the end.
bool CheckRow(const std::vector<std::string_view>& rows, std::ptrdiff_t& row) {
  const auto n = static_cast<std::ptrdiff_t>(rows.size());
  if (row < 0) row += n;
  if (row < 0 || row >= n) {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return false;
  }
  return true;
}

PyObject* DecodeUtf8(const std::string& bytes) {
  return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
}

// The source text from `from` to the end of token end_i - 1; when end_i is
// not below the token count and to_end_at_last, to the end of the line's text.
PyObject* OrigStrFrom(B* self, RowPos from, Py_ssize_t end_i, bool to_end_at_last) {
  std::vector<std::string_view> rows;
  if (!RowViews(self, rows) || !CheckRow(rows, from.row)) return nullptr;
  const Py_ssize_t n = Len(self->fToks);
  if (n < 0) return nullptr;
  if (end_i >= n && to_end_at_last) return DecodeUtf8(JoinRows(rows, from, from, true));
  Ref tok = Ref::steal(Item(self->fToks, end_i - 1));
  if (!tok) return nullptr;
  if (!kit::ExpectType(tok.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  const std::optional<std::string_view> tok_utf8 = kit::Utf8View(tok.get());
  if (!tok_utf8) return nullptr;
  RowPos last;
  if (!PairAt(self->fPositions, end_i - 1, last)) return nullptr;
  RowPos to = TokenEndOnRows(*tok_utf8, last);
  if (!CheckRow(rows, to.row)) return nullptr;
  if (to.row < from.row) return PyUnicode_New(0, 0);
  return DecodeUtf8(JoinRows(rows, from, to, false));
}

// n spaces.
PyObject* Spaces(Py_ssize_t n) {
  PyObject* s = PyUnicode_New(n, 127);
  if (!s) return nullptr;
  std::memset(PyUnicode_DATA(s), ' ', static_cast<std::size_t>(n));
  return s;
}

PyObject* Concat(PyObject* a, PyObject* b) { return PyUnicode_Concat(a, b); }

// The module's CreateLogical with its defaults, through a pooled builder.
PyObject* MakeLine(Py_ssize_t first_line, Py_ssize_t line_count, PyObject* toks, PyObject* types, PyObject* positions,
                   PyObject* text, PyObject* ltype, PyObject* end_position, Py_ssize_t first_col) {
  Ref start = Ref::steal(PyLong_FromSsize_t(first_line));
  Ref count = Ref::steal(PyLong_FromSsize_t(line_count));
  Ref col = Ref::steal(PyLong_FromSsize_t(first_col));
  static PyObject* zero = PyLong_FromLong(0);
  if (!start || !count || !col) return nullptr;
  const std::array<PyObject*, 14> a = {
      zero,     start.get(), count.get(), toks,  types,        positions, Py_False,
      Py_False, Py_False,    text,        ltype, end_position, col.get(), gUnspecifiedLocalScope};
  return CreateLogicalPooled(a);
}

// --- The nesting of f-string fields -----------------------------------------------------

// Fields nest, through nested f-strings and format specs, each level a native
// call of its own: fields deeper than the runtime's tokenizer accepts are not
// split into lines.
constexpr int kMaxFieldNesting = 150;
thread_local int gFieldNesting = 0;

class FieldNestingScope {
 public:
  FieldNestingScope() { ++gFieldNesting; }
  ~FieldNestingScope() { --gFieldNesting; }
  FieldNestingScope(const FieldNestingScope&) = delete;
  FieldNestingScope& operator=(const FieldNestingScope&) = delete;
};

// A new list of a slice of a sequence.
PyObject* SliceList(PyObject* seq, Py_ssize_t start, Py_ssize_t end) {
  Ref part = Ref::steal(PySequence_GetSlice(seq, start, end));
  if (!part) return nullptr;
  if (PyList_CheckExact(part.get())) return part.release();
  return PySequence_List(part.get());
}

// --- Joining f-strings, collecting lines ------------------------------------------------

// All sub-expression lines of a line (a new reference).
PyObject* ExpLogicalsOfLine(PyObject* line) {
  if (!Py_IS_TYPE(line, gStmtSpanType)) return PyObject_CallMethod(line, "GetExpLogicals", nullptr);
  PyObject* lines = ExpLogicalsOf(AsRecord(line));
  return lines || PyErr_Occurred() ? lines : PyTuple_New(0);
}

// The f-string that starts at index i becomes one token; false on error.
bool JoinFstring(B* self, Py_ssize_t i) {
  const Py_ssize_t end = self->vtab->FindFstringEnd(self, self->fTokTypes, i);
  if (end == kFailed && PyErr_Occurred()) return false;
  const Py_ssize_t n = Len(self->fToks);
  if (n < 0) return false;
  const Py_ssize_t stop = end != -1 ? end + 1 : n;
  Ref lines = Ref::steal(self->vtab->FindFstringFields(self, i + 1, end != -1 ? end : n));
  if (!lines || self->vtab->AddToExpLogicals(self, lines.get()) < 0) return false;
  if (self->vtab->PrepForListChanges(self) < 0) return false;
  // A terminated f-string ends with its end token, also as the line's last
  // token; an unterminated one runs to the end of the line's text.
  Ref text;
  if (end != -1) {
    if (RowList(self) == nullptr) return false;
    RowPos from;
    if (!PairAt(self->fPositions, i, from)) return false;
    text = Ref::steal(OrigStrFrom(self, from, stop, false));
  } else {
    text = Ref::steal(self->vtab->GetOrigStrForTokens(self, i, stop));
  }
  if (!text) return false;
  Ref type;
  if (end == -1) {
    text = Ref::steal(Concat(ErrorTokenPrefix(), text.get()));
    type = Ref::steal(PyLong_FromLong(quickpath::kErrorToken));
  } else {
    type = Ref::steal(PyLong_FromLong(quickpath::kString));
  }
  if (!text || !type) return false;
  if (PySequence_SetItem(self->fToks, i, text.get()) < 0 || PySequence_SetItem(self->fTokTypes, i, type.get()) < 0)
    return false;
  for (PyObject* list : {self->fToks, self->fTokTypes, self->fPositions}) {
    if (PySequence_DelSlice(list, i + 1, stop) < 0) return false;
  }
  return true;
}

// A one-line list to collect (a line made, or None).
bool CollectOne(B* self, PyObject* line) {
  if (!line) return false;
  Ref owned = Ref::steal(line);
  if (owned.get() == Py_None) return true;
  Ref list = Ref::steal(PyList_New(1));
  if (!list) return false;
  PyList_SET_ITEM(list.get(), 0, owned.release());
  return self->vtab->AddToExpLogicals(self, list.get()) == 0;
}

// What the backward scans of one walk found. A scan that reaches, without
// a decision, the index another scan of the same walk started from, with the
// same nesting and options, would go on exactly as that one did: the tokens
// before the walk's index do not change. So the strings of a long line each
// cost a scan down to the previous string, not to the line's start.
struct ScanMemo {
  struct Entry {
    Py_ssize_t start;
    Py_ssize_t nesting;
    Py_ssize_t level;
    int arrow;
    Py_ssize_t result;
  };
  B* builder;
  std::vector<Entry> entries;  // by start, ascending
  ScanMemo* outer;
};

// The memo of the innermost walk running (walks nest through the lines they
// make, each on its own builder).
ScanMemo* gScanMemo = nullptr;

class ScanMemoScope {
 public:
  explicit ScanMemoScope(B* builder) : memo_{builder, {}, gScanMemo} { gScanMemo = &memo_; }
  ~ScanMemoScope() { gScanMemo = memo_.outer; }
  ScanMemoScope(const ScanMemoScope&) = delete;
  ScanMemoScope& operator=(const ScanMemoScope&) = delete;

 private:
  ScanMemo memo_;
};

// --- Reading type hints -----------------------------------------------------------------

bool IsKind(PyObject* obj, Kind k) { return obj == KindObject(k); }

// Whether a token is one of the texts a string hint may follow.
bool IsHintPrefix(const TokView& t) {
  for (const char* p : {":", ",", "[", "(", "{", "->", "|"}) {
    if (t.Is(std::string_view(p))) return true;
  }
  return false;
}

// A test's result as 1 or 0, a failure (-2, error set) passed on.
int Passed(int r) { return r < 0 ? -2 : r != 0; }

// A consistency failure of the literal joining: an assertion error while the
// checks are on (true), else nothing (false: the fallback applies).
bool JoinCheckFails() { return !kit::Check(false); }

// The (stripped, prefix, suffix) members of a literal, each checked a str.
bool StripLiteral(PyObject* tok, Ref& stripped, Ref& prefix) {
  if (!tok) return false;
  Ref parts = Ref::steal(StripPyQuotesNative(tok, 1));
  if (!parts) return false;
  for (Py_ssize_t k = 0; k < 3; ++k) {
    if (!kit::ExpectType(PyTuple_GET_ITEM(parts.get(), k), &PyUnicode_Type, false)) return false;
  }
  stripped = Ref::borrow(PyTuple_GET_ITEM(parts.get(), 0));
  prefix = Ref::borrow(PyTuple_GET_ITEM(parts.get(), 1));
  return true;
}

// The line break that ends a row's bytes, or empty.
std::string_view RowBreak(std::string_view row) {
  if (row.size() >= 2 && row.substr(row.size() - 2) == "\r\n") return "\r\n";
  if (!row.empty() && row.back() == '\n') return "\n";
  if (!row.empty() && row.back() == '\r') return "\r";
  return {};
}

}  // namespace

// --- Rows and text ---------------------------------------------------------------------

PyObject* GetBytesForRowImpl(B* self, Py_ssize_t row) {
  PyObject* rows = RowList(self);
  if (!rows) return nullptr;
  return PySequence_GetItem(rows, row);
}

PyObject* GetSpacePrefixImpl(B* self, Py_ssize_t row, Py_ssize_t col) {
  Ref bytes = Ref::steal(self->vtab->GetBytesForRow(self, row));
  if (!bytes) return nullptr;
  const Py_ssize_t n = textkit::gApi.CharOffsetForUtf8Offset(bytes.get(), col);
  if (n == -1 && PyErr_Occurred()) return nullptr;
  return Spaces(n < 0 ? 0 : n);
}

PyObject* GetOrigStrForTokensImpl(B* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  if (RowList(self) == nullptr) return nullptr;
  RowPos from;
  if (!PairAt(self->fPositions, start_i, from)) return nullptr;
  return OrigStrFrom(self, from, end_i, true);
}

// --- F-string fields -------------------------------------------------------------------

Py_ssize_t FindFstringEndImpl(B*, PyObject* tok_type_list, Py_ssize_t fstring_start_i) {
  const Py_ssize_t n = Len(tok_type_list);
  if (n < 0) return kFailed;
  PyTypes types(tok_type_list);
  return FindFstringEnd(types, n, fstring_start_i);
}

PyObject* FindFstringFieldsImpl(B* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  if (gFieldNesting >= kMaxFieldNesting) return PyList_New(0);
  PyTypes types(self->fTokTypes);
  std::vector<FieldRange> fields;
  if (!FindFieldRanges(types, start_i, end_i, fields)) return nullptr;
  Ref result = Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  for (const FieldRange& f : fields) {
    Ref lines = Ref::steal(self->vtab->FindFromSingleFstringField(self, f.start, f.end));
    if (!lines) return nullptr;
    const Py_ssize_t n = PyList_GET_SIZE(result.get());
    if (PyList_SetSlice(result.get(), n, n, lines.get()) < 0) return nullptr;
  }
  return result.release();
}

PyObject* FindFromSingleFstringFieldImpl(B* self, Py_ssize_t start_i, Py_ssize_t end_i) {
  const FieldNestingScope nesting;
  // The expression's end, and the lines of the format spec's fields.
  PyTypes types(self->fTokTypes);
  const FieldSplit split = SplitField(types, start_i, end_i);
  if (split.failed) return nullptr;
  Ref result = split.spec_start != -1 && split.spec_start + 1 < end_i
                   ? Ref::steal(self->vtab->FindFstringFields(self, split.spec_start + 1, end_i))
                   : Ref::steal(PyList_New(0));
  if (!result) return nullptr;
  // The expression's tokens.
  if (split.expr_end != -1) end_i = split.expr_end;
  Ref toks = Ref::steal(SliceList(self->fToks, start_i, end_i));
  Ref ttypes = Ref::steal(toks ? SliceList(self->fTokTypes, start_i, end_i) : nullptr);
  Ref positions = Ref::steal(ttypes ? SliceList(self->fPositions, start_i, end_i) : nullptr);
  if (!positions) return nullptr;
  // The line starts just after the opening brace.
  RowPos anchor{0, 0};
  Py_ssize_t first_line = self->fFirstLine;
  if (start_i != 0) {
    Ref brace = Ref::steal(Item(self->fToks, start_i - 1));
    Ref brace_pos = Ref::steal(brace ? Item(self->fPositions, start_i - 1) : nullptr);
    if (!brace_pos) return nullptr;
    Ref after = Ref::steal(FindTokenEndPositionNative(brace.get(), brace_pos.get()));
    if (!after || !kit::UnpackAs(after.get(), kit::Unpacking::Compiled, anchor.row, anchor.col)) return nullptr;
    first_line += anchor.row;
  }
  const Py_ssize_t shift = -anchor.row;
  // The end: the start of the token after the expression, or the end of
  // the line's text.
  RowPos end;
  const Py_ssize_t npos = Len(self->fPositions);
  if (npos < 0) return nullptr;
  if (end_i < npos) {
    if (!PairAt(self->fPositions, end_i, end)) return nullptr;
  } else {
    if (!TextEnd(self->fLineText, 0, 0, 0, end.row, end.col)) return nullptr;
  }
  const Py_ssize_t last_row = end.row + shift;
  // Text, positions and line count.
  Ref text;
  Py_ssize_t line_count = 1;
  if (PyList_GET_SIZE(toks.get()) == 0) {
    text = Ref::steal(PyUnicode_New(0, 0));
    if (!text) return nullptr;
  } else {
    RowPos first;
    if (!PairAt(positions.get(), 0, first)) return nullptr;
    // The text starts at the first token when that shares the brace's row;
    // otherwise just after the brace, so that its rows are those of the
    // positions.
    const RowPos from = first.row == anchor.row ? first : anchor;
    text = Ref::steal(OrigStrFrom(self, from, end_i, true));
    if (!text) return nullptr;
    // Multi-byte characters before the text make the space prefix shorter
    // than its column; the columns of the first row then follow the prefix,
    // so that they index the bytes of the line's own text.
    Py_ssize_t narrowed = 0;
    if (from.col != 0) {
      Ref prefix = Ref::steal(self->vtab->GetSpacePrefix(self, from.row, from.col));
      if (!prefix || !kit::ExpectType(prefix.get(), &PyUnicode_Type, false)) return nullptr;
      narrowed = from.col - PyUnicode_GET_LENGTH(prefix.get());
      text = Ref::steal(Concat(prefix.get(), text.get()));
      if (!text) return nullptr;
    }
    if (shift != 0 || narrowed != 0) {
      for (Py_ssize_t k = 0; k < PyList_GET_SIZE(positions.get()); ++k) {
        RowPos p;
        if (!kit::UnpackAs(PyList_GET_ITEM(positions.get(), k), kit::Unpacking::Compiled, p.row, p.col)) return nullptr;
        if (p.row == from.row) p.col -= narrowed;
        PyObject* moved = NewPair(p.row + shift, p.col);
        if (!moved) return nullptr;
        PyList_SetItem(positions.get(), k, moved);
      }
    }
    line_count = last_row + 1;
  }
  // The line, before those of its format spec.
  Ref end_position = Ref::steal(NewPair(last_row, end.col));
  if (!end_position) return nullptr;
  Ref line = Ref::steal(MakeLine(first_line, line_count, toks.get(), ttypes.get(), positions.get(), text.get(),
                                 KindObject(KindNamed("kFstringFieldExp")), end_position.get(), anchor.col));
  if (!line || PyList_Insert(result.get(), 0, line.get()) < 0) return nullptr;
  return result.release();
}

// --- Collecting ------------------------------------------------------------------------

int AddToExpLogicalsImpl(B* self, PyObject* to_add_list) {
  if (to_add_list == Py_None) return 0;
  if (self->_fExpLogicals == Py_None) {
    PyObject* fresh = PyList_New(0);
    if (!fresh) return -1;
    Assign(self->_fExpLogicals, fresh);
  }
  Ref it = Ref::steal(PyObject_GetIter(to_add_list));
  if (!it) return -1;
  while (Ref line = Ref::steal(PyIter_Next(it.get()))) {
    if (PyList_Append(self->_fExpLogicals, line.get()) < 0) return -1;
    Ref nested = Ref::steal(ExpLogicalsOfLine(line.get()));
    if (!nested) return -1;
    const Py_ssize_t n = Len(nested.get());
    if (n < 0) return -1;
    if (n > 0) {
      const Py_ssize_t at = PyList_GET_SIZE(self->_fExpLogicals);
      if (PyList_SetSlice(self->_fExpLogicals, at, at, nested.get()) < 0) return -1;
    }
  }
  return PyErr_Occurred() ? -1 : 0;
}

int PrepForListChangesImpl(B* self) {
  const std::array<std::pair<PyObject * B::*, PyObject * B::*>, 3> pairs = {
      {{&B::fToks, &B::fOrigToks}, {&B::fTokTypes, &B::fOrigTokTypes}, {&B::fPositions, &B::fOrigPositions}}};
  for (const auto& [work, orig] : pairs) {
    if (self->*work != self->*orig) continue;
    PyObject* copy = PySequence_List(self->*work);
    if (!copy) return -1;
    Assign(self->*work, copy);
  }
  return 0;
}

int FindAllExpLogicalsImpl(B* self) {
  ScanMemoScope memo(self);
  Py_ssize_t square = 0, curly = 0, paren = 0;
  Py_ssize_t literal_depth = -2, annotated_depth = -2;
  bool metadata = false;
  for (Py_ssize_t i = 0;; ++i) {
    // Sub-expressions may change the lists: their size and members are read
    // afresh for each token, in place when they are lists or tuples of ints.
    PyObject* const toks = self->fToks;
    const Py_ssize_t n = PyList_CheckExact(toks)    ? PyList_GET_SIZE(toks)
                         : PyTuple_CheckExact(toks) ? PyTuple_GET_SIZE(toks)
                                                    : Len(toks);
    if (n < 0) return -1;
    if (i >= n) break;
    int t;
    PyTypes types(self->fTokTypes);
    if (!types.get(i, t)) return -1;
    switch (t) {
      case quickpath::kString: {
        if (literal_depth == square || (annotated_depth == square && metadata)) break;
        const int hint = self->vtab->InTypeHint(self, i, square, curly, paren);
        if (hint < 0) return -1;
        if (hint && !CollectOne(self, self->vtab->CreateStringifiedTypeHintExpLogical(self, i))) return -1;
        break;
      }
      case quickpath::kLPar:
        ++paren;
        break;
      case quickpath::kRPar:
        --paren;
        break;
      case quickpath::kLBrace:
        ++curly;
        break;
      case quickpath::kRBrace:
        --curly;
        break;
      case quickpath::kLSqb: {
        ++square;
        if (i < 1 || (literal_depth != -2 && annotated_depth != -2)) break;
        Ref prev = Ref::steal(Item(self->fToks, i - 1));
        if (!prev || !kit::ExpectType(prev.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return -1;
        if (literal_depth == -2 && PyUnicode_CompareWithASCIIString(prev.get(), "Literal") == 0) {
          literal_depth = square;
        } else if (annotated_depth == -2 && PyUnicode_CompareWithASCIIString(prev.get(), "Annotated") == 0) {
          annotated_depth = square;
          metadata = false;
        }
        break;
      }
      case quickpath::kRSqb:
        if (literal_depth == square) literal_depth = -2;
        if (annotated_depth == square) {
          annotated_depth = -2;
          metadata = false;
        }
        --square;
        break;
      case quickpath::kComma:
        if (square == annotated_depth) metadata = !metadata;
        break;
      case quickpath::kFstringStart:
        if (!JoinFstring(self, i)) return -1;
        break;
      case quickpath::kComment: {
        Ref tok = Ref::steal(Item(self->fToks, i));
        if (!tok) return -1;
        const Py_ssize_t offset = self->vtab->FindCommentedTypeHintOffset(self, tok.get());
        if (offset == kFailed && PyErr_Occurred()) return -1;
        if (offset != -1 && !CollectOne(self, self->vtab->CreateCommentedTypeExpLogical(self, i))) return -1;
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

// --- Type hints ------------------------------------------------------------------------

Py_ssize_t ScanBackForHintPrefixTokenImpl(B* self, Py_ssize_t token_i, Py_ssize_t nesting_count,
                                          Py_ssize_t hint_colon_level, int include_arrow) {
  PyToks toks(self->fToks);
  if (toks.size() < 0) return kFailed;
  const Py_ssize_t p = PrevNonIgnoredIndex(toks, token_i, -1, -1, true, NoExtra{});
  if (p == kFailed) return kFailed;
  if (p == -1) return 0;
  TokView t;
  if (!toks.get(p, t)) return kFailed;
  if (!IsHintPrefix(t)) return -1;
  // The list does not change during the scan: its members are read in place.
  const Py_ssize_t n = toks.size();
  Ref held;
  auto at = [&](Py_ssize_t i) -> PyObject* {
    if (PyList_CheckExact(self->fToks) && i < PyList_GET_SIZE(self->fToks)) return PyList_GET_ITEM(self->fToks, i);
    held = Ref::steal(Item(self->fToks, i));
    return held.get();
  };
  ScanMemo* memo = gScanMemo && gScanMemo->builder == self ? gScanMemo : nullptr;
  const ScanMemo::Entry begun{token_i, nesting_count, hint_colon_level, include_arrow ? 1 : 0, -1};
  auto done = [&](Py_ssize_t result) {
    if (memo && (memo->entries.empty() || memo->entries.back().start <= begun.start)) {
      ScanMemo::Entry e = begun;
      e.result = result;
      memo->entries.push_back(e);
    }
    return result;
  };
  std::ptrdiff_t seen = memo ? static_cast<std::ptrdiff_t>(memo->entries.size()) - 1 : -1;
  while (token_i > 1 && token_i < n) {
    --token_i;
    PyObject* tok = at(token_i);
    if (!tok) return kFailed;
    nesting_count = srctools::UpdateNestingLevel(nesting_count, tok, false);
    if (nesting_count == -1000 && PyErr_Occurred()) return kFailed;
    const TokView v = PyToks::View(tok);
    if (nesting_count == hint_colon_level && v.Is(':')) {
      PyObject* before = at(token_i - 1);
      if (!before) return kFailed;
      const int type = gQuickpath.GetTokenType(before);
      if (type == -2 && PyErr_Occurred()) return kFailed;
      return done(type == quickpath::kName ? token_i : -1);
    }
    if (include_arrow && nesting_count == 0 && v.Is("->")) return done(token_i);
    // An "=" at the statement's level, or at the level of a def's
    // parameters, starts an assigned or default value: no hint.
    if ((nesting_count == 0 || nesting_count == hint_colon_level) && v.Is('=')) return done(-1);
    for (; seen >= 0 && memo->entries[static_cast<std::size_t>(seen)].start > token_i; --seen) {
    }
    for (std::ptrdiff_t k = seen; k >= 0; --k) {
      const ScanMemo::Entry& e = memo->entries[static_cast<std::size_t>(k)];
      if (e.start != token_i) break;
      if (e.nesting == nesting_count && e.level == hint_colon_level && e.arrow == begun.arrow) return done(e.result);
    }
  }
  if (PyErr_Occurred()) return kFailed;
  return done(-1);
}

int IsTypeParamDeclHintImpl(B* self, Py_ssize_t token_i, Py_ssize_t nesting_count) {
  bool allowed = false;
  for (Kind k : {KindNamed("kClassDef"), KindNamed("kFunctionDef"), KindNamed("kTypeStatement")}) {
    const int same = PyObject_RichCompareBool(self->fStmtType, KindObject(k), Py_EQ);
    if (same < 0) return -2;
    allowed = allowed || same;
  }
  if (!allowed) return 0;
  const Py_ssize_t r = self->vtab->ScanBackForHintPrefixToken(self, token_i, nesting_count, 1, 0);
  if (r == kFailed && PyErr_Occurred()) return -2;
  return r != -1;
}

int InTypeHintImpl(B* self, Py_ssize_t token_i, Py_ssize_t sqb_count, Py_ssize_t curly_count, Py_ssize_t paren_count) {
  if (token_i == 0) return 0;
  const Py_ssize_t nesting = sqb_count + curly_count + paren_count;
  PyObject* kind = self->fStmtType;
  auto scan = [&](Py_ssize_t level, int arrow) -> int {
    const Py_ssize_t r = self->vtab->ScanBackForHintPrefixToken(self, token_i, nesting, level, arrow);
    if (r == kFailed && PyErr_Occurred()) return -2;
    return r != -1;
  };
  if (IsKind(kind, KindNamed("kFunctionDef"))) {
    if (sqb_count > 0) {
      const int decl = self->vtab->IsTypeParamDeclHint(self, token_i, nesting);
      if (decl < 0) return -2;
      if (decl) return 1;
    }
    return scan(1, 1);
  }
  if (IsKind(kind, KindNamed("kClassDef"))) {
    return sqb_count > 0 ? Passed(self->vtab->IsTypeParamDeclHint(self, token_i, nesting)) : 0;
  }
  if (IsKind(kind, KindNamed("kTypeStatement"))) {
    PyToks toks(self->fToks);
    if (toks.size() < 0) return -2;
    const Py_ssize_t eq = NonNestedFindTokenIndex(toks, TokView::Latin1("="), 0, PY_SSIZE_T_MAX);
    if (eq == kFailed) return -2;
    if (token_i > eq) return 1;
    return sqb_count > 1 ? Passed(self->vtab->IsTypeParamDeclHint(self, token_i, nesting)) : 0;
  }
  if (IsKind(kind, KindNamed("kAssignment")) || IsKind(kind, KindNamed("kUnknown"))) return scan(0, 0);
  return 0;
}

Py_ssize_t FindCommentedTypeHintOffsetImpl(B*, PyObject* s) {
  if (!kit::ExpectType(s, &PyUnicode_Type, false, kit::Match::Subclass)) return kFailed;
  return CommentedTypeHintOffset(TokText{PyToks::View(s)},
                                 [](char32_t c) { return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c)) != 0; });
}

PyObject* CreateCommentedTypeExpLogicalImpl(B* self, Py_ssize_t tok_i) {
  Ref comment = Ref::steal(Item(self->fToks, tok_i));
  if (!comment) return nullptr;
  const Py_ssize_t offset = self->vtab->FindCommentedTypeHintOffset(self, comment.get());
  if (offset == kFailed && PyErr_Occurred()) return nullptr;
  RowPos at;
  if (!PairAt(self->fPositions, tok_i, at)) return nullptr;
  Ref hint = Ref::steal(PyUnicode_Substring(comment.get(), offset, PyUnicode_GET_LENGTH(comment.get())));
  if (!hint) return nullptr;
  textkit::Range head;
  head.count = 2;
  head.values = {0, offset};
  const Py_ssize_t head_len = textkit::gApi.Utf8Len(comment.get(), &head);
  if (head_len == -1 && PyErr_Occurred()) return nullptr;
  return self->vtab->CreateExpLogicalFromText(self, hint.get(), KindObject(KindNamed("kCommentedTypeHint")),
                                              self->fFirstLine + at.row, at.col + head_len);
}

PyObject* CreateStringifiedTypeHintExpLogicalImpl(B* self, Py_ssize_t tok_i) {
  Ref text, prefix;
  if (!StripLiteral(Ref::steal(Item(self->fToks, tok_i)).get(), text, prefix)) return nullptr;
  RowPos at;
  if (!PairAt(self->fPositions, tok_i, at)) return nullptr;
  const Py_ssize_t prefix_len = textkit::gApi.Utf8Len(prefix.get(), nullptr);
  if (prefix_len == -1 && PyErr_Occurred()) return nullptr;
  const Py_ssize_t start_col = at.col + prefix_len;
  PyToks toks(self->fToks);
  Py_ssize_t n_toks = toks.size();
  if (n_toks < 0) return nullptr;
  Py_ssize_t n = NextNonIgnoredIndex(toks, tok_i + 1, n_toks, NoExtra{}, true);
  if (n == kFailed) return nullptr;
  PyTypes types(self->fTokTypes);
  while (n >= 0 && n < n_toks) {
    int t;
    if (!types.get(n, t)) return nullptr;
    if (t != quickpath::kString) break;
    // Where the gathered text ends.
    RowPos end;
    if (!TextEnd(text.get(), at.row, -1, start_col, end.row, end.col)) return nullptr;
    RowPos next;
    Ref next_text, next_prefix;
    if (!PairAt(self->fPositions, n, next) ||
        !StripLiteral(Ref::steal(Item(self->fToks, n)).get(), next_text, next_prefix))
      return nullptr;
    std::string sep;
    if (next.row == end.row) {
      if (next.col - end.col < 1 && JoinCheckFails()) return nullptr;
      if (next.col > end.col) sep.assign(static_cast<std::size_t>(next.col - end.col), ' ');
    } else if (next.row > end.row) {
      for (Py_ssize_t r = end.row; r < next.row; ++r) {
        Ref row = Ref::steal(self->vtab->GetBytesForRow(self, r));
        if (!row) return nullptr;
        if (!kit::ExpectType(row.get(), &PyBytes_Type, false)) return nullptr;
        const std::string_view brk = RowBreak(
            std::string_view(PyBytes_AS_STRING(row.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(row.get()))));
        if (brk.empty()) {
          if (JoinCheckFails()) return nullptr;
          sep.push_back(' ');
        } else {
          sep.append(brk);
        }
      }
      Ref spaces = Ref::steal(self->vtab->GetSpacePrefix(self, next.row, next.col));
      if (!spaces) return nullptr;
      const std::optional<std::string_view> s = kit::Utf8View(spaces.get());
      if (!s) return nullptr;
      sep.append(*s);
    } else if (JoinCheckFails()) {
      return nullptr;
    }
    if (sep.empty()) sep.push_back(' ');
    Ref sep_obj = Ref::steal(PyUnicode_DecodeUTF8(sep.data(), static_cast<Py_ssize_t>(sep.size()), "replace"));
    if (!sep_obj) return nullptr;
    Ref joined = Ref::steal(Concat(text.get(), sep_obj.get()));
    if (!joined) return nullptr;
    text = Ref::steal(Concat(joined.get(), next_text.get()));
    if (!text) return nullptr;
    n_toks = toks.size();
    n = NextNonIgnoredIndex(toks, n + 1, n_toks, NoExtra{}, true);
    if (n == kFailed) return nullptr;
  }
  return self->vtab->CreateExpLogicalFromText(self, text.get(), KindObject(KindNamed("kStringifiedTypeHint")),
                                              self->fFirstLine + at.row, start_col);
}

// --- Lines from text -------------------------------------------------------------------

PyObject* CreateExpLogicalFromTextImpl(B* self, PyObject* text, PyObject* ltype, Py_ssize_t first_lineno,
                                       Py_ssize_t first_col) {
  Ref prefix = Ref::steal(self->vtab->GetSpacePrefix(self, first_lineno - self->fFirstLine, first_col));
  if (!prefix) return nullptr;
  Ref full = Ref::steal(Concat(prefix.get(), text));
  if (!full) return nullptr;
  // The tokens, comments left out, rows counted from the text's first line.
  Ref kw = Ref::steal(Py_BuildValue("{sO}", "split_fstrings", Py_True));
  Ref args = Ref::steal(PyTuple_Pack(1, full.get()));
  if (!kw || !args) return nullptr;
  Ref tokenizer =
      Ref::steal(PyObject_Call(reinterpret_cast<PyObject*>(gQuickpath.stringTokenizer.type), args.get(), kw.get()));
  if (!tokenizer) return nullptr;
  auto* tz = reinterpret_cast<quickpath::StringTokenizerObject*>(tokenizer.get());
  Ref toks = Ref::steal(PyList_New(0));
  Ref types = Ref::steal(PyList_New(0));
  Ref positions = Ref::steal(PyList_New(0));
  if (!toks || !types || !positions) return nullptr;
  Py_ssize_t row = 0, row_start = 0;
  while (!tz->fDone) {
    Ref s = Ref::steal(quickpath::Imports::Call<&quickpath::StringTokenizerVTable::GetText>(tz));
    if (!s) return nullptr;
    const int t = tz->fType;
    const Py_ssize_t offset = tz->fStartPos;
    if (t == quickpath::kNewline || t == quickpath::kComment) {
      const Py_ssize_t len = textkit::gApi.Utf8Len(s.get(), nullptr);
      if (len == -1 && PyErr_Occurred()) return nullptr;
      if (t == quickpath::kNewline) {
        ++row;
        row_start = offset + len;
      } else {
        Ref lines = Ref::steal(PyUnicode_Splitlines(s.get(), 0));
        if (!lines) return nullptr;
        if (PyList_GET_SIZE(lines.get()) > 1) row_start = offset + len;
      }
    } else {
      Ref type = Ref::steal(PyLong_FromLong(t));
      Ref pos = Ref::steal(NewPair(row, offset - row_start));
      if (!type || !pos || PyList_Append(toks.get(), s.get()) < 0 || PyList_Append(types.get(), type.get()) < 0 ||
          PyList_Append(positions.get(), pos.get()) < 0)
        return nullptr;
    }
    if (quickpath::Imports::Call<&quickpath::StringTokenizerVTable::Next>(tz) < 0) return nullptr;
  }
  RowPos end;
  if (!TextEnd(full.get(), 0, -1, 0, end.row, end.col)) return nullptr;
  Ref end_position = Ref::steal(NewPair(end.row, end.col));
  if (!end_position) return nullptr;
  return MakeLine(first_lineno, 1, toks.get(), types.get(), positions.get(), full.get(), ltype, end_position.get(),
                  first_col);
}

}  // namespace stmtspan
