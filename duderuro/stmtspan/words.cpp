// CStmtSpan's lookup of its sub-expression lines by line and column, and the
// words of code, strings and comments of a line with their counts.
#include <array>

#include "duderuro/stmtspan/internal.h"
#include "duderuro/stmtspan/subexp.h"

namespace stmtspan {
namespace {

using kit::Ref;
using S = StmtSpanObject;


// Whether a sub-expression line covers (lineno, col); col -1: the whole line.
int Covers(PyObject* line, Py_ssize_t lineno, Py_ssize_t col) {
  // Subclasses of gStmtSpanType pass this test too; for anything else the cast in AsRecord would
  // read foreign memory as a record.
  if (!PyObject_TypeCheck(line, gStmtSpanType)) {
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", gStmtSpanType->tp_name, Py_TYPE(line)->tp_name);
    return -1;
  }
  S* e = AsRecord(line);
  if (e->fFirstLine > lineno) return 0;
  if (col == -1) return lineno <= static_cast<Py_ssize_t>(e->fFirstLine) + e->fLineCount;
  // The start column matters only on the first line; on a later line, a column left of fFirstCol
  // can still be covered.
  if (e->fFirstLine == lineno && e->fFirstCol > col) return 0;
  Ref end = Ref::steal(PyObject_CallMethod(line, "_GetEndPosition", nullptr));
  if (!end) return -1;
  // The end position is compared with a pair whose line is relative to fFirstLine. For a first
  // line of 10, lineno 12 and col 4 give (2, 4), and an end of (2, 4) still covers it because the
  // test is Py_GE.
  Ref at = Ref::steal(Py_BuildValue("(nn)", lineno - e->fFirstLine, col));
  if (!at) return -1;
  return PyObject_RichCompareBool(end.get(), at.get(), Py_GE);
}

// Both arguments are optional and -1 stands for "not given", so passing -1 equals leaving the
// argument out. A lineno alone picks by whole lines, while a col needs a lineno to be measured
// against. Picked lines keep the order in which they are iterated.
PyObject* Record_GetExpLogicals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"GetExpLogicals", {"lineno", "col"}, 0};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  Py_ssize_t lineno = -1, col = -1;
  if ((a[0] && !kit::ToSsize(a[0], lineno)) || (a[1] && !kit::ToSsize(a[1], col))) return nullptr;
  if (col != -1 && lineno == -1) {
    PyErr_SetString(PyExc_ValueError, "Must specify a lineno when specifying a col");
    return nullptr;
  }
  Ref lines = Ref::steal(ExpLogicalsOf(AsRecord(self)));
  // Null without an error set means that there are no sub-expression lines, which gives an empty
  // tuple and not a failure.
  if (!lines) return PyErr_Occurred() ? nullptr : PyTuple_New(0);
  const Py_ssize_t n = PyObject_Length(lines.get());
  if (n < 0) return nullptr;
  if (n == 0) return PyTuple_New(0);
  // With no position to filter by, the object from ExpLogicalsOf is handed out itself, not rebuilt
  // as a tuple.
  if (lineno == -1 && col == -1) return lines.release();
  Ref picked = Ref::steal(PyList_New(0));
  Ref it = Ref::steal(PyObject_GetIter(lines.get()));
  if (!picked || !it) return nullptr;
  while (Ref line = Ref::steal(PyIter_Next(it.get()))) {
    const int hit = Covers(line.get(), lineno, col);
    if (hit < 0 || (hit && PyList_Append(picked.get(), line.get()) < 0)) return nullptr;
  }
  // PyIter_Next returns null both at the end and on an error, so only this test keeps a failed
  // iteration from passing as a shorter result.
  if (PyErr_Occurred()) return nullptr;
  return PyList_AsTuple(picked.get());
}

// --- Words ----------------------------------------------------------------------------

bool Extend(PyObject* list, PyObject* words) {
  // Takes over the reference to `words`. Null is accepted so that a call that makes the words can
  // be nested directly in the argument; its error stays set for the caller.
  if (!words) return false;
  Ref owned = Ref::steal(words);
  const Py_ssize_t n = PyList_GET_SIZE(list);
  // Assigning to the empty slice [n, n) appends all the words in one call.
  return PyList_SetSlice(list, n, n, owned.get()) == 0;
}

// The words of the text of one token by its type, into the three lists.
bool WordsOfToken(PyObject* tok, int type, PyObject* code, PyObject* strings, PyObject* comments) {
  switch (type) {
    // A name is one word as it stands; the other handled types have their text split by
    // GetWordsFromTextNative.
    case quickpath::kName: return PyList_Append(code, tok) == 0;
    case quickpath::kString: {
      Ref parts = Ref::steal(StripPyQuotesNative(tok, 1));
      if (!parts) return false;
      return Extend(strings, GetWordsFromTextNative(PyTuple_GET_ITEM(parts.get(), 0)));
    }
    // The middle part of an f-string carries no quotes of its own, so nothing is stripped first.
    case quickpath::kFstringMiddle: return Extend(strings, GetWordsFromTextNative(tok));
    case quickpath::kComment: {
      Ref rest = Ref::borrow(tok);
      // Just one leading '#' is dropped: "## a" is split as "# a". The length test comes first
      // because an empty token has no character 0 to read.
      if (PyUnicode_GET_LENGTH(tok) > 0 && PyUnicode_READ_CHAR(tok, 0) == '#') {
        rest = Ref::steal(PyUnicode_Substring(tok, 1, PyUnicode_GET_LENGTH(tok)));
        if (!rest) return false;
      }
      return Extend(comments, GetWordsFromTextNative(rest.get()));
    }
    // Tokens of other types add no words, and that counts as success.
    default: return true;
  }
}

// Gives a tuple of three lists in the fixed order code, strings, comments, which
// UpdateWordDictsImpl relies on. Repeated words stay repeated, since the dictionaries count each
// occurrence.
PyObject* GetWordsImpl(S* self, int include_exp_logicals) {
  Ref code = Ref::steal(PyList_New(0));
  Ref strings = Ref::steal(PyList_New(0));
  Ref comments = Ref::steal(PyList_New(0));
  if (!code || !strings || !comments) return nullptr;
  PyObject* toks = self->fToks;
  PyObject* types = self->fTokTypes;
  PyObject* info = self->_fEmbeddedExpInfo;
  // Declared outside the block below because `toks` and `types` are plain pointers; these
  // references keep the fetched attributes alive through the token loop.
  Ref held_toks, held_types;
  if (info != Py_None) {
    held_toks = Ref::steal(PyObject_GetAttrString(info, "fAllToks"));
    // When the first lookup failed, the second is skipped and held_types is null as well, so the
    // one test below catches both failures.
    held_types = Ref::steal(held_toks ? PyObject_GetAttrString(info, "fAllTokTypes") : nullptr);
    if (!held_types) return nullptr;
    toks = held_toks.get();
    types = held_types.get();
  }
  const Py_ssize_t n = PyObject_Length(toks);
  if (n < 0) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref tok = Ref::steal(PySequence_GetItem(toks, i));
    if (!tok || !kit::ExpectType(tok.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
    // Only the length of `toks` bounds the loop, so `types` must be at least as long; a shorter
    // sequence makes this call fail with its error set.
    Ref type_obj = Ref::steal(PySequence_GetItem(types, i));
    std::int32_t type;
    if (!type_obj || !ToInt32(type_obj.get(), type)) return nullptr;
    if (!WordsOfToken(tok.get(), type, code.get(), strings.get(), comments.get())) return nullptr;
  }
  if (include_exp_logicals) {
    Ref lines = Ref::steal(ExpLogicalsOf(self));
    if (!lines && PyErr_Occurred()) return nullptr;
    Ref it = Ref::steal(lines ? PyObject_GetIter(lines.get()) : nullptr);
    if (lines && !it) return nullptr;
    // `it` is null when there are no sub-expression lines, and the loop is then skipped.
    while (it) {
      Ref line = Ref::steal(PyIter_Next(it.get()));
      if (!line) break;
      Ref kind = Ref::steal(PyObject_GetAttrString(line.get(), "fType"));
      if (!kind) return nullptr;
      int hint = 0;
      for (Kind k : {KindNamed("kStringifiedTypeHint"), KindNamed("kCommentedTypeHint")}) {
        const int same = PyObject_RichCompareBool(kind.get(), KindObject(k), Py_EQ);
        if (same < 0) return nullptr;
        hint = hint || same;
      }
      // Only the two type-hint kinds contribute; words of other sub-expression lines are left out.
      if (!hint) continue;
      // The 0 (or Py_False) stops the descent after one level: a hint line adds its own tokens'
      // words but not those of its sub-expression lines. Records go through their vtab, other
      // objects through the Python method.
      Ref words = PyObject_TypeCheck(line.get(), gStmtSpanType)
                      ? Ref::steal(AsRecord(line.get())->vtab->_GetWords(AsRecord(line.get()), 0))
                      : Ref::steal(PyObject_CallMethod(line.get(), "_GetWords", "O", Py_False));
      if (!words) return nullptr;
      PyObject* const lists[3] = {code.get(), strings.get(), comments.get()};
      for (Py_ssize_t k = 0; k < 3; ++k) {
        Ref part = Ref::steal(PySequence_GetItem(words.get(), k));
        if (!part) return nullptr;
        const Py_ssize_t at = PyList_GET_SIZE(lists[k]);
        if (PyList_SetSlice(lists[k], at, at, part.get()) < 0) return nullptr;
      }
    }
    if (PyErr_Occurred()) return nullptr;
  }
  return PyTuple_Pack(3, code.get(), strings.get(), comments.get());
}

// Adds `diff` once per occurrence. With {"x": 2}, diff -1 and the list ["x", "x"], the count goes
// to 1 and then the entry is deleted. An error midway leaves the words already handled changed.
int UpdateSingleWordDictImpl(S*, long long diff, PyObject* word_list, PyObject* word_dict) {
  if (word_list == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return -1;
  }
  Ref it = Ref::steal(PyObject_GetIter(word_list));
  if (!it) return -1;
  while (Ref word = Ref::steal(PyIter_Next(it.get()))) {
    // Tested inside the loop, so a None dictionary raises only when there is a word to count; an
    // empty list succeeds.
    if (word_dict == Py_None) {
      PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'get'");
      return -1;
    }
    Ref held = Ref::borrow(PyDict_GetItemWithError(word_dict, word.get()));
    // A missing key also gives null but sets no error; it starts from a count of 0.
    if (!held && PyErr_Occurred()) return -1;
    long long count = 0;
    if (held && !kit::ToLongLong(held.get(), count)) return -1;
    count += diff;
    // No entry is kept at zero. `held` can be null here when diff is 0 and the word is absent, and
    // then there is nothing to delete. Negative counts are stored like others.
    if (count == 0) {
      if (held && PyDict_DelItem(word_dict, word.get()) < 0) return -1;
      continue;
    }
    Ref value = Ref::steal(PyLong_FromLongLong(count));
    if (!value || PyDict_SetItem(word_dict, word.get(), value.get()) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Lists and dictionaries are paired by position. The unchecked PyTuple_GET_ITEM requires the
// vtab's _GetWords to return a real tuple of three items. If a later dictionary fails, the earlier
// ones stay updated.
int UpdateWordDictsImpl(S* self, long long diff, PyObject* code_word_dict, PyObject* str_word_dict,
                        PyObject* comment_word_dict) {
  Ref words = Ref::steal(self->vtab->_GetWords(self, 1));
  if (!words) return -1;
  PyObject* const dicts[3] = {code_word_dict, str_word_dict, comment_word_dict};
  for (Py_ssize_t k = 0; k < 3; ++k) {
    if (self->vtab->_UpdateSingleWordDict(self, diff, PyTuple_GET_ITEM(words.get(), k), dicts[k]) < 0) return -1;
  }
  return 0;
}

PyObject* Record__GetWords(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"_GetWords", {"include_exp_logicals"}, 1};
  std::array<PyObject*, 1> a;
  bool include = false;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToBool(a[0], include)) return nullptr;
  return AsRecord(self)->vtab->_GetWords(AsRecord(self), include ? 1 : 0);
}

PyObject* Record_UpdateWordDicts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<4> p{
      "UpdateWordDicts", {"diff", "code_word_dict", "str_word_dict", "comment_word_dict"}, 4};
  std::array<PyObject*, 4> a;
  long long diff;
  // The order matters: ParseArgs fills `a` before the conversions read it, and the first failure
  // ends the chain with its error set.
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToLongLong(a[0], diff) ||
      !kit::ArgType(a[1], &PyDict_Type, "code_word_dict") || !kit::ArgType(a[2], &PyDict_Type, "str_word_dict") ||
      !kit::ArgType(a[3], &PyDict_Type, "comment_word_dict"))
    return nullptr;
  if (AsRecord(self)->vtab->UpdateWordDicts(AsRecord(self), diff, a[1], a[2], a[3]) < 0) return nullptr;
  Py_RETURN_NONE;
}

PyObject* Record__UpdateSingleWordDict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"_UpdateSingleWordDict", {"diff", "word_list", "word_dict"}, 3};
  std::array<PyObject*, 3> a;
  long long diff;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ToLongLong(a[0], diff) ||
      !kit::ArgType(a[1], &PyList_Type, "word_list") || !kit::ArgType(a[2], &PyDict_Type, "word_dict"))
    return nullptr;
  if (AsRecord(self)->vtab->_UpdateSingleWordDict(AsRecord(self), diff, a[1], a[2]) < 0) return nullptr;
  Py_RETURN_NONE;
}

// These flags must match the wrappers' signature (argument array, count, keyword names), because
// the interpreter picks the calling convention by them.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// Must live as long as the type: method descriptors keep pointers to these entries. The null name
// ends the table.
PyMethodDef kWordMethods[] = {
    {"GetExpLogicals", kit::CFunc(Record_GetExpLogicals), kFast, nullptr},
    {"_GetWords", kit::CFunc(Record__GetWords), kFast, nullptr},
    {"UpdateWordDicts", kit::CFunc(Record_UpdateWordDicts), kFast, nullptr},
    {"_UpdateSingleWordDict", kit::CFunc(Record__UpdateSingleWordDict), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Gives other code access to the implementations, which have internal linkage. constinit has the
// table filled before any dynamic initializer runs.
constinit const WordOps kWordOps = {
    .GetWords = GetWordsImpl,
    .UpdateWordDicts = UpdateWordDictsImpl,
    .UpdateSingleWordDict = UpdateSingleWordDictImpl,
};

// gStmtSpanType must already be set, since the methods are added to that type.
bool AddWordMethods() { return kit::AddMethods(gStmtSpanType, kWordMethods); }

}  // namespace stmtspan
