// The module functions of duderuro.stmtspan over token lists, literal and
// comment texts and whole source texts, with the natives of its table.
#include "duderuro/stmtspan/internal.h"

namespace stmtspan {

// Only a result of 1 from PySet_Contains counts as held; 0 and the error value -1 both give false.
// The "#" string is created on the first call and kept for the life of the process.
bool PySetExtra::HoldsHash() const {
  static PyObject* hash = PyUnicode_InternFromString("#");
  return PySet_Contains(set, hash) > 0;
}

namespace {

using kit::Ref;
using Text = kit::Typed<&PyUnicode_Type>;
using ExtraSet = kit::Opt<kit::Typed<&PyFrozenSet_Type>>;

// The search token as a view: None never matches; anything else must be str.
bool SearchView(PyObject* search_tok, TokView& out) {
  if (search_tok == Py_None) {
    out = TokView::None();
    return true;
  }
  // On a wrong type out is left untouched, so a caller must test the return value before using the
  // view.
  if (!kit::ExpectType(search_tok, &PyUnicode_Type, false, kit::Match::Subclass)) return false;
  out = PyToks::View(search_tok);
  return true;
}

// --- Index searches ----------------------------------------------------------------

SearchResult NonNestedFindTokenIndexFunction(Text search_tok, PyObject* toks, kit::Opt<Py_ssize_t> start_i,
                                             kit::Opt<Py_ssize_t> end_i) {
  // Both bounds are filled in here, so the range carries a count of 2. The defaults, 0 and
  // PY_SSIZE_T_MAX, match the fallbacks that NonNestedFindTokenIndexNative uses for itself.
  const IndexRange opt{2, {start_i.or_(0), end_i.or_(PY_SSIZE_T_MAX)}};
  return {NonNestedFindTokenIndexNative(search_tok, toks, &opt)};
}

// A search over the extra set when one is given, else over none.
template <class Search>
SearchResult WithExtra(PyToks& toks, const ExtraSet& extra, Search search) {
  // An explicit None from Python means the same as leaving the argument out. The callable is
  // instantiated for both NoExtra and PySetExtra, which is why the callers pass generic lambdas.
  if (!extra.given || extra.value.get() == Py_None) return {search(NoExtra{})};
  return {search(PySetExtra{extra.value.get(), &toks})};
}

SearchResult NextNonIgnoredIndexFunction(PyObject* toks_seq, Py_ssize_t start_i, Py_ssize_t end_i, ExtraSet extra,
                                         kit::Opt<bool> ignore_comments) {
  PyToks toks(toks_seq);
  // A negative size reports that the tokens could not be read, so the search must not start.
  if (toks.size() < 0) return {kFailed};
  return WithExtra(toks, extra, [&](const auto& set) {
    return NextNonIgnoredIndex(toks, start_i, end_i, set, ignore_comments.or_(false));
  });
}

// The defaults differ from the forward search: comments are ignored here unless the caller says
// otherwise, while NextNonIgnoredIndexFunction stops at them. Both stop_before_i and no_prev_i
// default to -1, the position just before index 0.
SearchResult PrevNonIgnoredIndexFunction(PyObject* toks_seq, Py_ssize_t tok_i, kit::Opt<Py_ssize_t> stop_before_i,
                                         kit::Opt<Py_ssize_t> no_prev_i, kit::Opt<bool> ignore_comments,
                                         ExtraSet extra) {
  PyToks toks(toks_seq);
  return WithExtra(toks, extra, [&](const auto& set) {
    return PrevNonIgnoredIndex(toks, tok_i, stop_before_i.or_(-1), no_prev_i.or_(-1), ignore_comments.or_(true), set);
  });
}

PyObject* FindMatchingTokenIndices(kit::Typed<&gStmtSpanType, true, kit::Match::Subclass> logical, PyObject* to_match) {
  // None gets through the parameter type, so it has to be turned away before AsRecord reads the
  // object as a record.
  if (logical.get() == Py_None) {
    kit::NoneHasNo("fToks");
    return nullptr;
  }
  PyObject* toks = AsRecord(logical)->fToks;
  Ref out = Ref::steal(PyList_New(0));
  Ref it = Ref::steal(PyObject_GetIter(toks));
  if (!out || !it) return nullptr;
  // A str is compared with each token as a whole; anything else is treated as a container of
  // tokens. Without this split a str would get Python's substring test, and the token "a" would
  // match "as". For tokens x, =, x, the str "x" gives [0, 2] and the tuple ("x", "=") gives [0, 1,
  // 2].
  const bool by_text = PyUnicode_Check(to_match);
  Py_ssize_t i = 0;
  while (Ref tok = Ref::steal(PyIter_Next(it.get()))) {
    int hit = by_text ? PyObject_RichCompareBool(tok.get(), to_match, Py_EQ) : PySequence_Contains(to_match, tok.get());
    if (hit < 0) return nullptr;
    if (hit) {
      Ref index = Ref::steal(PyLong_FromSsize_t(i));
      // PyList_Append takes its own reference, so index still releases the one it holds.
      if (!index || PyList_Append(out.get(), index.get()) < 0) return nullptr;
    }
    ++i;
  }
  // PyIter_Next returns null both at the end and on an error; only the pending exception tells
  // them apart.
  if (PyErr_Occurred()) return nullptr;
  return out.release();
}

// Leaving out start_pair is the same as passing None, which makes the native count from row 0,
// column 0.
PyObject* FindTokenEndPosition(PyObject* tok, kit::Opt<PyObject*> start_pair) {
  return FindTokenEndPositionNative(tok, start_pair.or_(Py_None));
}

// --- Literal and word texts -------------------------------------------------------

PyObject* StripPyQuotes(Text txt, bool unterminated_ok) { return StripPyQuotesNative(txt, unterminated_ok); }

PyObject* GetWordsFromText(Text txt) { return GetWordsFromTextNative(txt); }

// --- Records from text and line tests -------------------------------------------------

PyObject* LogicalsForText(PyObject* text, PyObject* first_lineno) {
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(text, nullptr));
  if (!utf8) return nullptr;
  // The parser pulls its input through a readline callable, so the encoded text is wrapped in a
  // BytesIO that yields it line by line as bytes.
  Ref stream = Ref::steal(PyObject_CallOneArg(gBytesIO, utf8.get()));
  if (!stream) return nullptr;
  Ref readline = Ref::steal(PyObject_GetAttrString(stream.get(), "readline"));
  Ref create = Ref::steal(PyObject_GetAttrString(gSplitter, "CreateStmtSpanParser"));
  if (!readline || !create) return nullptr;
  Ref kw = Ref::steal(Py_BuildValue("{sOsOsO}", "copy_strings", Py_True, "skip_whitespace_lines", Py_False,
                                    "remove_comments", Py_False));
  Ref empty = Ref::steal(PyTuple_New(0));
  if (!kw || !empty) return nullptr;
  Ref parser = Ref::steal(PyObject_Call(create.get(), empty.get(), kw.get()));
  if (!parser) return nullptr;
  Ref lines = Ref::steal(PyObject_CallMethod(parser.get(), "GetStmtSpanList", "OO", readline.get(), first_lineno));
  if (!lines) {
    // A ValueError raised while parsing, subclasses included, becomes an empty list; other
    // exceptions propagate. Failures in the earlier steps, such as encoding the text, have already
    // returned and are never turned into an empty result.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
    PyErr_Clear();
    return PyList_New(0);
  }
  // None is passed on unchanged; any other result must be a list, which SingleLogicalForText
  // relies on when it uses PyList_GET_ITEM.
  if (lines.get() != Py_None && !kit::ExpectType(lines.get(), &PyList_Type)) return nullptr;
  return lines.release();
}

using LineNumber = kit::Opt<kit::Typed<&PyLong_Type, false, kit::Match::Subclass>>;

// The result is a borrowed reference, either the caller's argument or the shared zero, so it must
// not be released.
PyObject* FirstLineNumber(const LineNumber& first_lineno) {
  static PyObject* const zero = PyLong_FromLong(0);
  return first_lineno.given ? first_lineno.value.get() : zero;
}

PyObject* LogicalsForTextFunction(Text text, LineNumber first_lineno) {
  return LogicalsForText(text, FirstLineNumber(first_lineno));
}

PyObject* SingleLogicalForText(Text text, LineNumber first_lineno) {
  Ref lines = Ref::steal(LogicalsForText(text, FirstLineNumber(first_lineno)));
  if (!lines) return nullptr;
  // If LogicalsForText passed on None, this raises TypeError and the call fails. Past this point
  // lines is a list.
  const Py_ssize_t n = PyObject_Length(lines.get());
  if (n < 0) return nullptr;
  // Zero records, including text whose parse raised ValueError, and two or more both give None.
  if (n != 1) Py_RETURN_NONE;
  PyObject* only = PyList_GET_ITEM(lines.get(), 0);
  if (!kit::ExpectType(only, gStmtSpanType, true, kit::Match::Subclass)) return nullptr;
  // The item is borrowed from the list, which is released on return, so the caller needs a
  // reference of its own.
  return Py_NewRef(only);
}

// Whether logical.fType equals kind A or kind B.
template <Kind A, Kind B>
kit::Truth KindTest(PyObject* logical) {
  // The attribute is looked up by name, so any object with an fType will do, not just a record
  // type.
  Ref type = Ref::steal(PyObject_GetAttrString(logical, "fType"));
  if (!type) return {-1};
  for (Kind k : {A, B}) {
    int same = PyObject_RichCompareBool(type.get(), KindObject(k), Py_EQ);
    // A nonzero result is either a match (1) or a failed comparison (-1); both end the loop and
    // are returned as they are.
    if (same != 0) return {same};
  }
  return {0};
}

}  // namespace

// --- The table's natives -----------------------------------------------------------------

Py_ssize_t NonNestedFindTokenIndexNative(PyObject* search_tok, PyObject* toks, const IndexRange* opt) {
  TokView search;
  if (!SearchView(search_tok, search)) return kFailed;
  PyToks t(toks);
  if (t.size() < 0) return kFailed;
  return NonNestedFindTokenIndex(t, search, kit::OptionalOr<0>(opt, Py_ssize_t{0}),
                                 kit::OptionalOr<1>(opt, PY_SSIZE_T_MAX));
}

PyObject* FindMatchOrCaseTypeNative(PyObject* toks, Py_ssize_t start_i, Py_ssize_t end_i) {
  PyToks t(toks);
  if (t.size() < 0) return nullptr;
  // Kind objects are shared, so a new reference is handed out. kNone is a normal answer and gives
  // None, while kFailed falls out of the switch to the null return.
  switch (FindMatchOrCaseType(t, start_i, end_i)) {
    case MatchCase::kMatch:
      return Py_NewRef(KindObject(KindNamed("kMatch")));
    case MatchCase::kCase:
      return Py_NewRef(KindObject(KindNamed("kCase")));
    case MatchCase::kNone:
      Py_RETURN_NONE;
    case MatchCase::kFailed:
      break;
  }
  return nullptr;
}

PyObject* StripPyQuotesNative(PyObject* txt, int unterminated_ok) {
  // None is handled before the type check so that it gets the error for a missing length rather
  // than the one for a wrong type.
  if (txt == Py_None) {
    kit::NoLen(txt);
    return nullptr;
  }
  if (!kit::ExpectType(txt, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  const QuoteSplit q = SplitPyQuotes(TokText{PyToks::View(txt)}, unterminated_ok != 0);
  // With nothing to strip, the original text object itself is returned as the body, with an empty
  // prefix and suffix.
  if (q.whole) {
    Ref empty = Ref::steal(PyUnicode_New(0, 0));
    if (!empty) return nullptr;
    return PyTuple_Pack(3, txt, empty.get(), empty.get());
  }
  const Py_ssize_t len = PyUnicode_GET_LENGTH(txt);
  // The two offsets cut the text into three adjoining pieces, but the tuple puts the body first.
  // For the six characters r'abc', offsets 2 and 5 give the body abc, the prefix r' and the suffix
  // '.
  Ref prefix = Ref::steal(PyUnicode_Substring(txt, 0, q.prefix_end));
  Ref body = Ref::steal(PyUnicode_Substring(txt, q.prefix_end, q.suffix_start));
  Ref suffix = Ref::steal(PyUnicode_Substring(txt, q.suffix_start, len));
  if (!prefix || !body || !suffix) return nullptr;
  return PyTuple_Pack(3, body.get(), prefix.get(), suffix.get());
}

// There is no type check here; GetWordsFromText has already required a str through its parameter
// type.
PyObject* GetWordsFromTextNative(PyObject* txt) { return PyObject_CallMethod(gWordSplitPattern, "findall", "O", txt); }

PyObject* FindTokenEndPositionNative(PyObject* tok, PyObject* start_pair) {
  Py_ssize_t row = 0, col = 0;
  // The pair is unpacked before tok is checked, so a bad pair is the error reported when both are
  // wrong.
  if (start_pair != Py_None && !kit::UnpackAs(start_pair, kit::Unpacking::Compiled, row, col)) return nullptr;
  if (!kit::ExpectType(tok, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  Py_ssize_t end_row, end_col;
  if (!TextEnd(tok, row, -1, col, end_row, end_col)) return nullptr;
  return Py_BuildValue("(nn)", end_row, end_col);
}

// Each entry's keyword names must stand in the order of the C++ function's parameters; note that
// extra_ignored comes before ignore_comments in NextNonIgnoredIndex but last in
// PrevNonIgnoredIndex. The closing kEnd entry must stay last, since Python reads a method table up
// to its end marker.
PyMethodDef kFunctions[] = {
    kit::Def<"_GetWordsFromText", GetWordsFromText, "txt">::Function(),
    kit::Def<"StripPyQuotes", StripPyQuotes, "txt", "unterminated_ok">::Function(),
    kit::Def<"IsWhitespaceLogical", KindTest<KindNamed("kComment"), KindNamed("kBlankLine")>, "logical">::Function(),
    kit::Def<"IsScopeStartLogical", KindTest<KindNamed("kClassDef"), KindNamed("kFunctionDef")>, "logical">::Function(),
    kit::Def<"NonNestedFindTokenIndex", NonNestedFindTokenIndexFunction, "search_tok", "toks", "start_i",
             "end_i">::Function(),
    kit::Def<"NextNonIgnoredIndex", NextNonIgnoredIndexFunction, "toks", "start_i", "end_i", "extra_ignored",
             "ignore_comments">::Function(),
    kit::Def<"PrevNonIgnoredIndex", PrevNonIgnoredIndexFunction, "toks", "tok_i", "stop_before_i", "no_prev_i",
             "ignore_comments", "extra_ignored">::Function(),
    kit::Def<"FindMatchOrCaseType", FindMatchOrCaseTypeNative, "toks", "start_i", "end_i">::Function(),
    kit::Def<"IsEitherKindOfImport", KindTest<KindNamed("kImport"), KindNamed("kFromImport")>, "logical">::Function(),
    kit::Def<"LogicalsForText", LogicalsForTextFunction, "text", "first_lineno">::Function(),
    kit::Def<"SingleLogicalForText", SingleLogicalForText, "text", "first_lineno">::Function(),
    kit::Def<"FindTokenEndPosition", FindTokenEndPosition, "tok", "start_pair">::Function(),
    kit::Def<"FindMatchingTokenIndices", FindMatchingTokenIndices, "logical", "to_match">::Function(),
    kit::kEnd,
};

}  // namespace stmtspan
