// The module functions of duderuro.stmtspan over token lists, literal and
// comment texts and whole source texts, with their native entries.
#include <array>

#include "duderuro/stmtspan/internal.h"

namespace stmtspan {

bool PySetExtra::HoldsHash() const {
  static PyObject* hash = PyUnicode_InternFromString("#");
  return PySet_Contains(set, hash) > 0;
}

namespace {

using kit::Ref;

// The search token as a view: None never matches; anything else must be str.
bool SearchView(PyObject* search_tok, TokView& out) {
  if (search_tok == Py_None) {
    out = TokView::None();
    return true;
  }
  if (!kit::ExpectType(search_tok, &PyUnicode_Type, false, kit::Match::Subclass)) return false;
  out = PyToks::View(search_tok);
  return true;
}

PyObject* BoxIndex(Py_ssize_t i) {
  if (i == kFailed && PyErr_Occurred()) return nullptr;
  return PyLong_FromSsize_t(i);
}

// Reads an optional integer argument.
bool OptSsize(PyObject* arg, Py_ssize_t& out) { return !arg || kit::ToSsize(arg, out); }

// --- Index searches ----------------------------------------------------------------

PyObject* Py_NonNestedFindTokenIndex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<4> p{"NonNestedFindTokenIndex", {"search_tok", "toks", "start_i", "end_i"}, 2};
  std::array<PyObject*, 4> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "search_tok"))
    return nullptr;
  IndexRange opt;
  opt.count = 2;
  std::get<0>(opt.values) = 0;
  std::get<1>(opt.values) = PY_SSIZE_T_MAX;
  if (!OptSsize(a[2], std::get<0>(opt.values)) || !OptSsize(a[3], std::get<1>(opt.values))) return nullptr;
  return BoxIndex(NonNestedFindTokenIndexNative(a[0], a[1], &opt));
}

template <class Extra>
Py_ssize_t NextWith(PyToks& toks, Py_ssize_t start_i, Py_ssize_t end_i, const Extra& extra, bool ignore_comments) {
  if (toks.size() < 0) return kFailed;
  return NextNonIgnoredIndex(toks, start_i, end_i, extra, ignore_comments);
}

PyObject* Py_NextNonIgnoredIndex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<5> p{
      "NextNonIgnoredIndex", {"toks", "start_i", "end_i", "extra_ignored", "ignore_comments"}, 3};
  std::array<PyObject*, 5> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  Py_ssize_t start_i, end_i;
  bool ignore_comments = false;
  PyObject* extra = a[3] ? a[3] : Py_None;
  if (!kit::ToSsize(a[1], start_i) || !kit::ToSsize(a[2], end_i) ||
      !kit::ArgType(extra, &PyFrozenSet_Type, "extra_ignored") || (a[4] && !kit::ToBool(a[4], ignore_comments)))
    return nullptr;
  PyToks toks(a[0]);
  if (extra == Py_None) return BoxIndex(NextWith(toks, start_i, end_i, NoExtra{}, ignore_comments));
  return BoxIndex(NextWith(toks, start_i, end_i, PySetExtra{extra, &toks}, ignore_comments));
}

PyObject* Py_PrevNonIgnoredIndex(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<6> p{
      "PrevNonIgnoredIndex",
      {"toks", "tok_i", "stop_before_i", "no_prev_i", "ignore_comments", "extra_ignored"},
      2};
  std::array<PyObject*, 6> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  Py_ssize_t tok_i, stop_before_i = -1, no_prev_i = -1;
  bool ignore_comments = true;
  PyObject* extra = a[5] ? a[5] : Py_None;
  if (!kit::ToSsize(a[1], tok_i) || !OptSsize(a[2], stop_before_i) || !OptSsize(a[3], no_prev_i) ||
      (a[4] && !kit::ToBool(a[4], ignore_comments)) || !kit::ArgType(extra, &PyFrozenSet_Type, "extra_ignored"))
    return nullptr;
  PyToks toks(a[0]);
  if (extra == Py_None)
    return BoxIndex(PrevNonIgnoredIndex(toks, tok_i, stop_before_i, no_prev_i, ignore_comments, NoExtra{}));
  return BoxIndex(
      PrevNonIgnoredIndex(toks, tok_i, stop_before_i, no_prev_i, ignore_comments, PySetExtra{extra, &toks}));
}

PyObject* Py_FindMatchingTokenIndices(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"FindMatchingTokenIndices", {"logical", "to_match"}, 2};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) ||
      !kit::ArgType(a[0], gStmtSpanType, "logical", true, kit::Match::Subclass))
    return nullptr;
  if (a[0] == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fToks'");
    return nullptr;
  }
  PyObject* toks = reinterpret_cast<StmtSpanObject*>(a[0])->fToks;
  Ref out = Ref::steal(PyList_New(0));
  Ref it = Ref::steal(PyObject_GetIter(toks));
  if (!out || !it) return nullptr;
  const bool by_text = PyUnicode_Check(a[1]);
  Py_ssize_t i = 0;
  while (Ref tok = Ref::steal(PyIter_Next(it.get()))) {
    int hit = by_text ? PyObject_RichCompareBool(tok.get(), a[1], Py_EQ) : PySequence_Contains(a[1], tok.get());
    if (hit < 0) return nullptr;
    if (hit) {
      Ref index = Ref::steal(PyLong_FromSsize_t(i));
      if (!index || PyList_Append(out.get(), index.get()) < 0) return nullptr;
    }
    ++i;
  }
  if (PyErr_Occurred()) return nullptr;
  return out.release();
}

PyObject* Py_FindTokenEndPosition(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"FindTokenEndPosition", {"tok", "start_pair"}, 1};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  return FindTokenEndPositionNative(a[0], a[1] ? a[1] : Py_None);
}

PyObject* Py_FindMatchOrCaseType(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"FindMatchOrCaseType", {"toks", "start_i", "end_i"}, 3};
  std::array<PyObject*, 3> a;
  Py_ssize_t start_i, end_i;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToSsize(a[1], start_i) || !kit::ToSsize(a[2], end_i))
    return nullptr;
  return FindMatchOrCaseTypeNative(a[0], start_i, end_i);
}

// --- Literal and word texts -------------------------------------------------------

PyObject* Py_StripPyQuotes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"StripPyQuotes", {"txt", "unterminated_ok"}, 2};
  std::array<PyObject*, 2> a;
  bool ok = false;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "txt") ||
      !kit::ToBool(a[1], ok))
    return nullptr;
  return StripPyQuotesNative(a[0], ok ? 1 : 0);
}

PyObject* Py_GetWordsFromText(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"_GetWordsFromText", {"txt"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "txt")) return nullptr;
  return GetWordsFromTextNative(a[0]);
}

// --- Records from text and line tests -------------------------------------------------

PyObject* LogicalsForText(PyObject* text, PyObject* first_lineno) {
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(text, nullptr));
  if (!utf8) return nullptr;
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
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
    PyErr_Clear();
    return PyList_New(0);
  }
  if (lines.get() != Py_None && !kit::ExpectType(lines.get(), &PyList_Type)) return nullptr;
  return lines.release();
}

bool ParseTextArgs(const char* func, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject*& text,
                   PyObject*& first_lineno) {
  const kit::Params<2> p{func, {"text", "first_lineno"}, 1};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "text")) return false;
  static PyObject* zero = PyLong_FromLong(0);
  first_lineno = a[1] ? a[1] : zero;
  if (!kit::ArgType(first_lineno, &PyLong_Type, "first_lineno", false, kit::Match::Subclass)) return false;
  text = a[0];
  return true;
}

PyObject* Py_LogicalsForText(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *text, *first_lineno;
  if (!ParseTextArgs("LogicalsForText", args, nargs, kwnames, text, first_lineno)) return nullptr;
  return LogicalsForText(text, first_lineno);
}

PyObject* Py_SingleLogicalForText(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject *text, *first_lineno;
  if (!ParseTextArgs("SingleLogicalForText", args, nargs, kwnames, text, first_lineno)) return nullptr;
  Ref lines = Ref::steal(LogicalsForText(text, first_lineno));
  if (!lines) return nullptr;
  const Py_ssize_t n = PyObject_Length(lines.get());
  if (n < 0) return nullptr;
  if (n != 1) Py_RETURN_NONE;
  PyObject* only = PyList_GET_ITEM(lines.get(), 0);
  if (!kit::ExpectType(only, gStmtSpanType, true, kit::Match::Subclass)) return nullptr;
  return Py_NewRef(only);
}

// Whether logical.fType equals one of two kinds.
PyObject* KindTest(PyObject* logical, Kind a, Kind b) {
  Ref type = Ref::steal(PyObject_GetAttrString(logical, "fType"));
  if (!type) return nullptr;
  for (Kind k : {a, b}) {
    int same = PyObject_RichCompareBool(type.get(), KindObject(k), Py_EQ);
    if (same < 0) return nullptr;
    if (same) Py_RETURN_TRUE;
  }
  Py_RETURN_FALSE;
}

template <Kind A, Kind B>
PyObject* Py_KindTest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"IsWhitespaceLogical", "IsScopeStartLogical", "IsEitherKindOfImport"};
  const char* func = A == KindNamed("kComment") ? names[0] : A == KindNamed("kClassDef") ? names[1] : names[2];
  const kit::Params<1> p{func, {"logical"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  return KindTest(a[0], A, B);
}

}  // namespace

// --- Native entries --------------------------------------------------------------------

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
  switch (FindMatchOrCaseType(t, start_i, end_i)) {
    case MatchCase::kMatch: return Py_NewRef(KindObject(KindNamed("kMatch")));
    case MatchCase::kCase: return Py_NewRef(KindObject(KindNamed("kCase")));
    case MatchCase::kNone: Py_RETURN_NONE;
    case MatchCase::kFailed: break;
  }
  return nullptr;
}

PyObject* StripPyQuotesNative(PyObject* txt, int unterminated_ok) {
  if (txt == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return nullptr;
  }
  if (!kit::ExpectType(txt, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  const QuoteSplit q = SplitPyQuotes(TokText{PyToks::View(txt)}, unterminated_ok != 0);
  if (q.whole) {
    Ref empty = Ref::steal(PyUnicode_New(0, 0));
    if (!empty) return nullptr;
    return PyTuple_Pack(3, txt, empty.get(), empty.get());
  }
  const Py_ssize_t len = PyUnicode_GET_LENGTH(txt);
  Ref prefix = Ref::steal(PyUnicode_Substring(txt, 0, q.prefix_end));
  Ref body = Ref::steal(PyUnicode_Substring(txt, q.prefix_end, q.suffix_start));
  Ref suffix = Ref::steal(PyUnicode_Substring(txt, q.suffix_start, len));
  if (!prefix || !body || !suffix) return nullptr;
  return PyTuple_Pack(3, body.get(), prefix.get(), suffix.get());
}

PyObject* GetWordsFromTextNative(PyObject* txt) {
  return PyObject_CallMethod(gWordSplitPattern, "findall", "O", txt);
}

bool UnpackPair(PyObject* pair, Py_ssize_t& row, Py_ssize_t& col) {
  Ref it = Ref::steal(PyObject_GetIter(pair));
  if (!it) return false;
  Ref items[3];
  Py_ssize_t got = 0;
  for (; got < 3; ++got) {
    items[got] = Ref::steal(PyIter_Next(it.get()));
    if (!items[got]) break;
  }
  if (PyErr_Occurred()) return false;
  if (got > 2) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{2});
    return false;
  }
  if (got < 2) {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got, got == 1 ? "" : "s");
    return false;
  }
  return kit::ToSsize(items[0].get(), row) && kit::ToSsize(items[1].get(), col);
}

PyObject* FindTokenEndPositionNative(PyObject* tok, PyObject* start_pair) {
  Py_ssize_t row = 0, col = 0;
  if (start_pair != Py_None && !UnpackPair(start_pair, row, col)) return nullptr;
  if (!kit::ExpectType(tok, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  textkit::PosArgs opt;
  opt.count = 3;
  opt.values = {row, -1, col};
  Ref pos = Ref::steal(reinterpret_cast<PyObject*>(textkit::gApi.TextPosInfo(&opt)));
  if (!pos) return nullptr;
  auto* info = reinterpret_cast<textkit::TextPosInfoObject*>(pos.get());
  if (info->vtab->Advance(info, tok) == -1 && PyErr_Occurred()) return nullptr;
  return Py_BuildValue("(nn)", info->lineno, info->utf8_col);
}

PyMethodDef kTokenFunctions[] = {
    {"_GetWordsFromText", kit::CFunc(Py_GetWordsFromText), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"StripPyQuotes", kit::CFunc(Py_StripPyQuotes), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"IsWhitespaceLogical", kit::CFunc(Py_KindTest<KindNamed("kComment"), KindNamed("kBlankLine")>), METH_FASTCALL | METH_KEYWORDS,
     nullptr},
    {"IsScopeStartLogical", kit::CFunc(Py_KindTest<KindNamed("kClassDef"), KindNamed("kFunctionDef")>),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"NonNestedFindTokenIndex", kit::CFunc(Py_NonNestedFindTokenIndex), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"NextNonIgnoredIndex", kit::CFunc(Py_NextNonIgnoredIndex), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"PrevNonIgnoredIndex", kit::CFunc(Py_PrevNonIgnoredIndex), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"FindMatchOrCaseType", kit::CFunc(Py_FindMatchOrCaseType), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"IsEitherKindOfImport", kit::CFunc(Py_KindTest<KindNamed("kImport"), KindNamed("kFromImport")>),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"LogicalsForText", kit::CFunc(Py_LogicalsForText), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"SingleLogicalForText", kit::CFunc(Py_SingleLogicalForText), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"FindTokenEndPosition", kit::CFunc(Py_FindTokenEndPosition), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"FindMatchingTokenIndices", kit::CFunc(Py_FindMatchingTokenIndices), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace stmtspan
