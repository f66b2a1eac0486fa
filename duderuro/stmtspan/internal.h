// What the sources of duderuro.stmtspan share: module state, the bound
// modules below, the token-list adapter over Python sequences, the result
// types of searches and tests, and the entry points each file gives the
// others.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>

#include "duderuro/srctools/helpers.h"
#include "duderuro/stmtspan/stmtspan.h"
#include "duderuro/stmtspan/tokens.h"
#include "duderuro/textkit/textkit.h"
#include "kit/kit.hpp"
#include "quickpath/quickpath.h"
#include "syntaxkit/stmtspan.h"

namespace stmtspan {

// The objects of this module's classes, from their Python references.
inline StmtSpanObject* AsRecord(PyObject* o) { return reinterpret_cast<StmtSpanObject*>(o); }
inline EmbeddedExpInfoObject* AsInfo(PyObject* o) { return reinterpret_cast<EmbeddedExpInfoObject*>(o); }
inline StmtSpanBuilderObject* AsBuilder(PyObject* o) { return reinterpret_cast<StmtSpanBuilderObject*>(o); }

// --- Module state --------------------------------------------------------------

// The exported strings, in the order of kExportedStrings (published by
// address).
inline std::array<PyObject*, kExportedStringCount> gStrings{};
inline PyObject* KindObject(Kind k) { return gStrings[IndexOf(k)]; }
inline PyObject* ErrorTokenPrefix() { return KindObject(kErrorTokenPrefixKind); }

inline PyObject* gFirstNameLookup = nullptr;        // kFirstNameLookup
inline PyObject* gIgnoreAsyncFrozenset = nullptr;   // _kIgnoreAsyncFrozenset
inline PyObject* gUnusedBuilders = nullptr;         // _gUnusedStmtSpanBuilders
inline PyObject* gUnspecifiedLocalScope = nullptr;  // _gUnspecifiedLocalScope
inline PyObject* gWordSplitPattern = nullptr;       // the compiled \w+
inline PyObject* gSplitter = nullptr;               // _stmtspan (syntaxkit.stmtspan)
inline PyObject* gBytesIO = nullptr;                // io.BytesIO

// This module's classes, made at set-up.
inline PyTypeObject* gStmtSpanType = nullptr;
inline PyTypeObject* gEmbeddedExpInfoType = nullptr;
inline PyTypeObject* gBuilderType = nullptr;

// What is bound of the modules below (textkit's entries go to textkit::gApi).
inline textkit::Imports gTextkit;
inline quickpath::Imports gQuickpath;
inline syntaxkit::Api gSplitterApi{};  // the splitter's table, when it has one
// The splitter's position pair (row, col), a shared one read in place.
inline PyObject* SplitterPair(long long row, long long col) {
  return syntaxkit::Imports::PositionPair(gSplitterApi, row, col);
}

// --- Token lists seen by the core searches --------------------------------------

// A token list given as any sequence: tuples and lists are read in place,
// other sequences item by item. Tokens must be str or None. The length is
// asked for only by the searches that need it.
class PyToks {
 public:
  explicit PyToks(PyObject* seq) : seq_(seq), fast_(PyTuple_CheckExact(seq) || PyList_CheckExact(seq)) {}

  // -1 with the error set when the object has no length.
  std::ptrdiff_t size() {
    if (fast_) return Py_SIZE(seq_);
    if (n_ == kUnknown) n_ = PySequence_Size(seq_);
    return n_;
  }

  bool get(std::ptrdiff_t i, TokView& out) {
    PyObject* item;
    if (fast_ && i >= 0 && i < Py_SIZE(seq_)) {
      item = PyTuple_CheckExact(seq_) ? PyTuple_GET_ITEM(seq_, i) : PyList_GET_ITEM(seq_, i);
    } else if (fast_) {
      PyErr_SetString(PyExc_IndexError,
                      PyTuple_CheckExact(seq_) ? "tuple index out of range" : "list index out of range");
      return false;
    } else {
      held_ = kit::Ref::steal(PySequence_GetItem(seq_, i));
      if (!held_) return false;
      item = held_.get();
    }
    current_ = item;
    if (item == Py_None) {
      out = TokView::None();
      return true;
    }
    if (!kit::ExpectType(item, &PyUnicode_Type, false, kit::Match::Subclass)) return false;
    out = View(item);
    return true;
  }

  // The token object of the last successful get (borrowed).
  PyObject* current() const { return current_; }

  static TokView View(PyObject* s) {
    return TokView{PyUnicode_DATA(s), PyUnicode_GET_LENGTH(s), static_cast<int>(PyUnicode_KIND(s))};
  }

 private:
  static constexpr std::ptrdiff_t kUnknown = -2;
  PyObject* seq_;
  bool fast_;
  std::ptrdiff_t n_ = kUnknown;
  kit::Ref held_;
  PyObject* current_ = nullptr;
};

// An extra_ignored frozenset over a PyToks (membership of the token object).
struct PySetExtra {
  static constexpr bool kGiven = true;
  PyObject* set;
  const PyToks* toks;
  int Holds(std::ptrdiff_t, const TokView&) const { return PySet_Contains(set, toks->current()); }
  bool HoldsHash() const;
};

// --- Results of searches and tests ---------------------------------------------------

// What a search or lookup gives (an index, an offset, a token type): kFailed
// with the error set is a failure; any other value goes to Python as an int.
struct SearchResult {
  Py_ssize_t value;
};

// The sub-expression lines of a record's companion (a new reference), or null
// without an error when the record has none.
inline PyObject* ExpLogicalsOf(StmtSpanObject* record) {
  PyObject* info = record->_fEmbeddedExpInfo;
  if (info == Py_None) return nullptr;
  if (Py_IS_TYPE(info, gEmbeddedExpInfoType)) return Py_NewRef(AsInfo(info)->fExpLogicals);
  return PyObject_GetAttrString(info, "fExpLogicals");
}

// Where `text` ends when it starts at line `lineno`, character column
// `char_col` and UTF-8 column `utf8_col`, as textkit's _CTextPosInfo counts
// its lines: the line and UTF-8 column after it. False with the error set.
inline bool TextEnd(PyObject* text, Py_ssize_t lineno, Py_ssize_t char_col, Py_ssize_t utf8_col, Py_ssize_t& end_line,
                    Py_ssize_t& end_col) {
  kit::Ref pos =
      kit::Ref::steal(reinterpret_cast<PyObject*>(textkit::Imports::NewTextPosInfo(lineno, char_col, utf8_col)));
  if (!pos) return false;
  auto* info = reinterpret_cast<textkit::TextPosInfoObject*>(pos.get());
  if (textkit::Imports::Advance(info, text) == -1 && PyErr_Occurred()) return false;
  end_line = info->lineno;
  end_col = info->utf8_col;
  return true;
}

// --- Entry points shared between the files -----------------------------------------

// record.cpp
bool MakeStmtSpanClass(PyObject* module);
// A record allocated without its constructor (every object field None).
StmtSpanObject* NewRecord();
// record.cpp: takes an exact tuple out of the collector's lists when its items
// are no containers, or (depth > 0) such tuples one level further down, which
// it takes out too; true when the tuple is out.
bool UntrackFlatTuple(PyObject* t, int depth);
// record.cpp: takes a record of the exact class out of the collector's lists,
// with its token tuples and its lists of type equivalences, when none of it
// can lead back to it: no sub-expression lines, texts of the exact str type,
// tuples of such items and pairs, lists of (str, bytes) pairs held by the
// record alone. Attribute access from Python brings it back (RetrackLine).
bool UntrackLine(PyObject* o);
// record.cpp: the record and its lists back in the collector's lists.
void RetrackLine(PyObject* o);
// The fifteen values a record is made from, integers converted.
struct RecordValues {
  std::int32_t indent, start_line, line_count;
  PyObject *toks, *ttypes, *positions, *spaces_in_indent, *tabs_in_indent, *incomplete, *line_text, *ltype,
      *embedded_exp_info, *end_position;
  std::int32_t first_col;
  PyObject* local_scope;
};
// Checks the values as the Python faces do and fills the record: toks,
// ttypes and positions become tuples (make_tuples) or must be tuples. 0 or -1.
// Values all of their fields' exact types (the kind and texts exact str, the
// tuples exact, the flags bools) go in without a check or a conversion.
int InitChecked(StmtSpanObject* self, const RecordValues& v, bool make_tuples);

// info.cpp
bool MakeEmbeddedExpInfoClass(PyObject* module);

// builder.cpp
bool MakeBuilderClass(PyObject* module);
extern PyMethodDef kBuilderFunctions[];  // _ObtainStmtSpanBuilder, _ReleaseStmtSpanBuilder, CreateLogical
// CreateLogical with its fourteen arguments, through a builder of the free list.
PyObject* CreateLogicalPooled(const std::array<PyObject*, 14>& a);
// Records of the lines the splitter cut, for a cut that fills a long line's
// token tuples a range at a time (textcut.cpp): whether a line of this many
// tokens has tuples of its own (else its record is made in one step); its
// three tuples, untracked until filled; items [from, to) filled; the record
// from the filled tuples; the record in one step. Null or false with the
// error set.
bool IsLongNativeLine(std::size_t tokens);
bool NewNativeTokenTuples(std::size_t tokens, kit::Ref& toks, kit::Ref& types, kit::Ref& positions);
bool FillNativeTokens(const syntaxkit::NativeLine& in, PyObject* toks, PyObject* types, PyObject* positions,
                      std::size_t from, std::size_t to);
PyObject* NativeLineWithTokens(const syntaxkit::NativeLine* in, PyObject* toks, PyObject* types, PyObject* positions);
PyObject* NativeLineRecord(const syntaxkit::NativeLine* in);

// plainline.cpp: the record of a native line that makes no sub-expression
// line, made without a builder when the builder's steps would be this
// module's own: 1 with `out` set, 0 when the line takes the builder, -1 with
// the error set.
int PlainNativeLine(const syntaxkit::NativeLine* in, PyObject* toks, PyObject* types, PyObject* positions,
                    PyObject*& out);

// textcut.cpp
bool MakeTextCutClass(PyObject* module);

// Gives the splitter the native form of the module function CreateLogical,
// when the splitter takes one. 0, or -1 with the error set.
int RegisterNativeCreator(PyObject* create_logical);

// subexp.cpp: the builder's operations on sub-expression lines.
int FindAllExpLogicalsImpl(StmtSpanBuilderObject* self);
int AddToExpLogicalsImpl(StmtSpanBuilderObject* self, PyObject* to_add_list);
int PrepForListChangesImpl(StmtSpanBuilderObject* self);
int IsTypeParamDeclHintImpl(StmtSpanBuilderObject* self, Py_ssize_t token_i, Py_ssize_t nesting_count);
Py_ssize_t ScanBackForHintPrefixTokenImpl(StmtSpanBuilderObject* self, Py_ssize_t token_i, Py_ssize_t nesting_count,
                                          Py_ssize_t hint_colon_level, int include_arrow);
int InTypeHintImpl(StmtSpanBuilderObject* self, Py_ssize_t token_i, Py_ssize_t sqb_count, Py_ssize_t curly_count,
                   Py_ssize_t paren_count);
PyObject* FindFstringFieldsImpl(StmtSpanBuilderObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* FindFromSingleFstringFieldImpl(StmtSpanBuilderObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
PyObject* GetSpacePrefixImpl(StmtSpanBuilderObject* self, Py_ssize_t row, Py_ssize_t col);
PyObject* GetBytesForRowImpl(StmtSpanBuilderObject* self, Py_ssize_t row);
PyObject* GetOrigStrForTokensImpl(StmtSpanBuilderObject* self, Py_ssize_t start_i, Py_ssize_t end_i);
Py_ssize_t FindFstringEndImpl(StmtSpanBuilderObject* self, PyObject* tok_type_list, Py_ssize_t fstring_start_i);
Py_ssize_t FindCommentedTypeHintOffsetImpl(StmtSpanBuilderObject* self, PyObject* s);
PyObject* CreateCommentedTypeExpLogicalImpl(StmtSpanBuilderObject* self, Py_ssize_t tok_i);
PyObject* CreateStringifiedTypeHintExpLogicalImpl(StmtSpanBuilderObject* self, Py_ssize_t tok_i);
PyObject* CreateExpLogicalFromTextImpl(StmtSpanBuilderObject* self, PyObject* text, PyObject* ltype,
                                       Py_ssize_t first_lineno, Py_ssize_t first_col);

// functions.cpp: the module functions and the table's natives.
extern PyMethodDef kFunctions[];
PyObject* FindMatchOrCaseTypeNative(PyObject* toks, Py_ssize_t start_i, Py_ssize_t end_i);
Py_ssize_t NonNestedFindTokenIndexNative(PyObject* search_tok, PyObject* toks, const IndexRange* opt);
PyObject* StripPyQuotesNative(PyObject* txt, int unterminated_ok);
PyObject* GetWordsFromTextNative(PyObject* txt);
// FindTokenEndPosition(tok, start_pair): a new (row, utf8 column) pair.
PyObject* FindTokenEndPositionNative(PyObject* tok, PyObject* start_pair);

}  // namespace stmtspan

template <>
struct kit::Convert<stmtspan::SearchResult> {
  static PyObject* ToPy(stmtspan::SearchResult v) { return PyLong_FromSsize_t(v.value); }
  static bool FromPy(PyObject* o, stmtspan::SearchResult& out) { return Convert<Py_ssize_t>::FromPy(o, out.value); }
  static bool Failed(stmtspan::SearchResult v) { return v.value == stmtspan::kFailed && PyErr_Occurred(); }
};
