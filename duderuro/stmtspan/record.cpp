// CStmtSpan, the record of one logical line: its fields, token access, the
// per-line derived info, the lookup of its sub-expression lines and the words
// of its code, strings and comments.
#include <algorithm>

#include "duderuro/stmtspan/internal.h"

namespace stmtspan {
namespace {

using kit::Assign;
using kit::Ref;
using S = StmtSpanObject;

// 1 or 0 by truth; -1 on error.
int Truth(PyObject* obj) { return PyObject_IsTrue(obj); }

// --- The collector's lists ---------------------------------------------------------------

// No container: None, exact str, bytes, int or bool.
bool Atomic(PyObject* o) {
  // These types hold no references to other objects, so none of them can be part of a cycle. The
  // exact checks matter because an instance of a subclass may carry attributes that lead anywhere;
  // bool cannot be subclassed, so its check is exact already.
  return o == Py_None || PyUnicode_CheckExact(o) || PyBytes_CheckExact(o) || PyLong_CheckExact(o) || PyBool_Check(o);
}

// An exact list of pairs that UntrackFlatTuple takes (the pairs taken out),
// held by the record alone; the list itself is left as it is.
bool AcyclicPairList(PyObject* list) {
  // A second holder of the list could later put in an object that leads back to the record without
  // this module seeing it, so a shared list has to stay with the collector.
  if (!PyList_CheckExact(list) || Py_REFCNT(list) != 1) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    // Depth 0 admits a pair of plain values such as ("x", b"y") and refuses one that holds a
    // further tuple. Pairs taken out before a refusal stay out, which does no harm because a tuple
    // of plain values cannot change.
    if (!UntrackFlatTuple(PyList_GET_ITEM(list, i), 0)) return false;
  }
  return true;
}

// --- The table's operations ---------------------------------------------------------

// The fields from the values, as the constructor sets them: the kind as
// text, the token sequences as tuples, the flags by truth. With kExact the
// caller knows the kind and texts to be exact str, the sequences exact
// tuples and the flags bools, and nothing is converted.
template <bool kExact>
int Fill(S* self, const RecordValues& v) {
  // The kind, as text.
  if (kExact || v.ltype == Py_None || PyUnicode_CheckExact(v.ltype)) {
    // None is stored as it is, so a record may have no kind; any other value that is not a str
    // goes through AsStr below.
    Assign(self->fType, Py_NewRef(v.ltype));
  } else {
    PyObject* text = textkit::gApi.AsStr(v.ltype, nullptr);
    if (!text) return -1;
    Assign(self->fType, text);
  }
  // The token tuples.
  auto tuple = [](PyObject* seq) { return kExact ? Py_NewRef(seq) : PySequence_Tuple(seq); };
  // Fields are stored one by one, so a conversion that fails here or further down returns -1 with
  // the earlier fields already new and the later ones still old.
  PyObject* t = tuple(v.toks);
  if (!t) return -1;
  Assign(self->fToks, t);
  if (!(t = tuple(v.ttypes))) return -1;
  Assign(self->fTokTypes, t);
  if (!(t = tuple(v.positions))) return -1;
  Assign(self->fPositions, t);
  // Parsed mark and flags.
  auto truth = [](PyObject* flag) { return kExact ? static_cast<int>(flag == Py_True) : Truth(flag); };
  // Filling a record again drops its parsed mark, so a caller that wants to keep the mark has to
  // set it afterwards, as CopyImpl does.
  self->fParsed = 0;
  // The result is held in an int until the error value -1 is ruled out; only 0 or 1 is narrowed
  // into the field.
  int tabs = truth(v.tabs_in_indent);
  if (tabs < 0) return -1;
  self->fTabsInIndent = static_cast<std::int8_t>(tabs);
  int spaces = truth(v.spaces_in_indent);
  if (spaces < 0) return -1;
  self->fSpacesInIndent = static_cast<std::int8_t>(spaces);
  int inc = truth(v.incomplete);
  if (inc < 0) return -1;
  self->fIncomplete = static_cast<std::int8_t>(inc);
  // Numbers.
  self->fIndentLevel = v.indent;
  self->fFirstLine = v.start_line;
  self->fLineCount = v.line_count;
  // The count comes from the stored tuple and not from the argument, which may have been another
  // kind of iterable without a size of its own.
  self->fTokenCount = static_cast<std::int32_t>(PyTuple_GET_SIZE(self->fToks));
  // Derived info dropped; names, text, end and companion.
  Assign(self->fTypeEquivs, Py_NewRef(Py_None));
  Assign(self->fArgTypeEquivs, Py_NewRef(Py_None));
  Assign(self->fLocalScopeName, Py_NewRef(v.local_scope));
  Assign(self->fLineText, Py_NewRef(v.line_text));
  // The scope name is not among the values, so it falls back to None and must be set again after
  // each fill.
  Assign(self->fScopeName, Py_NewRef(Py_None));
  Assign(self->fEndPosition, Py_NewRef(v.end_position));
  self->fFirstCol = v.first_col;
  Assign(self->_fEmbeddedExpInfo, Py_NewRef(v.embedded_exp_info));
  return 0;
}

// The entry for native callers. Unlike InitChecked it does no type checks of its own and leaves
// the record's standing with the collector alone; it only converts through Fill<false>.
int InitImpl(S* self, std::int32_t indent, std::int32_t start_line, std::int32_t line_count, PyObject* toks,
             PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent, PyObject* tabs_in_indent,
             PyObject* incomplete, PyObject* line_text, PyObject* ltype, PyObject* embedded_exp_info,
             PyObject* end_position, std::int32_t first_col, PyObject* local_scope) {
  return Fill<false>(self, {indent, start_line, line_count, toks, ttypes, positions, spaces_in_indent, tabs_in_indent,
                            incomplete, line_text, ltype, embedded_exp_info, end_position, first_col, local_scope});
}

// Whether every value is of its field's exact type, as Fill<true> takes
// them: the kind and line text exact str, the local scope name None or exact
// str, the token tuples and the end exact tuples, the flags bools.
bool ExactValues(const RecordValues& v) {
  auto is_bool = [](PyObject* flag) { return flag == Py_True || flag == Py_False; };
  // A kind or an end position of None does not count as exact, so a record made with those
  // defaults takes the converting path of InitChecked. Only the local scope name may be None here.
  return PyUnicode_CheckExact(v.ltype) && PyUnicode_CheckExact(v.line_text) &&
         (v.local_scope == Py_None || PyUnicode_CheckExact(v.local_scope)) && PyTuple_CheckExact(v.toks) &&
         PyTuple_CheckExact(v.ttypes) && PyTuple_CheckExact(v.positions) && PyTuple_CheckExact(v.end_position) &&
         is_bool(v.tabs_in_indent) && is_bool(v.spaces_in_indent) && is_bool(v.incomplete);
}

// Whether the token tuples and the end can leave the collector's lists
// (taking out those that can, in order, up to the first that cannot).
bool FlatTuples(S* r) {
  // Texts and types are flat, hence depth 0, while positions are a tuple of tuples and need depth
  // 1. The chain stops at the first refusal, and one refusal is enough to keep the record with the
  // collector.
  return UntrackFlatTuple(r->fToks, 0) && UntrackFlatTuple(r->fTokTypes, 0) && UntrackFlatTuple(r->fPositions, 1) &&
         (r->fEndPosition == Py_None || UntrackFlatTuple(r->fEndPosition, 1));
}

// A new list with the elements of `list`, or None for None.
PyObject* CopyList(PyObject* list) {
  // The copy gets a list of its own but shares the pairs in it, so appending to one record's list
  // does not show in the other's.
  if (list == Py_None) return Py_NewRef(Py_None);
  if (PyList_Check(list)) return PyList_GetSlice(list, 0, PyList_GET_SIZE(list));
  return PySequence_List(list);
}

// Copies the record with its derived info. The companion is copied and the two lists are
// duplicated, while the token tuples and texts, being immutable, can be shared. Everything that
// InitImpl resets is put back after it.
PyObject* CopyImpl(S* self) {
  Ref info;
  PyObject* own = self->_fEmbeddedExpInfo;
  if (own == Py_None) {
    info = Ref::borrow(Py_None);
  } else if (Py_IS_TYPE(own, gEmbeddedExpInfoType)) {
    // The exact companion type is copied straight through its table. Any other type goes through
    // its Python method, so that an override of Copy is respected.
    info = Ref::steal(AsInfo(own)->vtab->Copy(AsInfo(own)));
  } else {
    info = Ref::steal(PyObject_CallMethod(own, "Copy", nullptr));
  }
  if (!info) return nullptr;
  Ref copy = Ref::steal(reinterpret_cast<PyObject*>(NewRecord()));
  if (!copy) return nullptr;
  S* c = AsRecord(copy.get());
  // The constructor's checks: the tuples must be tuples.
  for (PyObject* seq : {self->fToks, self->fTokTypes, self->fPositions}) {
    if (!kit::ExpectType(seq, &PyTuple_Type)) return nullptr;
  }
  if (InitImpl(c, self->fIndentLevel, self->fFirstLine, self->fLineCount, self->fToks, self->fTokTypes,
               self->fPositions, self->fSpacesInIndent ? Py_True : Py_False, self->fTabsInIndent ? Py_True : Py_False,
               self->fIncomplete ? Py_True : Py_False, self->fLineText, self->fType, info.get(), self->fEndPosition,
               self->fFirstCol, self->fLocalScopeName) < 0)
    return nullptr;
  // These assignments must follow InitImpl, which sets the scope name, the parsed mark and both
  // lists back to their empty state; done earlier, they would be lost.
  Assign(c->fScopeName, Py_NewRef(self->fScopeName));
  Assign(c->fLocalScopeName, Py_NewRef(self->fLocalScopeName));
  c->fParsed = self->fParsed;
  PyObject* equivs = CopyList(self->fTypeEquivs);
  if (!equivs) return nullptr;
  Assign(c->fTypeEquivs, equivs);
  if (!(equivs = CopyList(self->fArgTypeEquivs))) return nullptr;
  Assign(c->fArgTypeEquivs, equivs);
  return copy.release();
}

// Token i of fToks (Python indexing), optionally without the error mark.
PyObject* TokenAt(S* self, Py_ssize_t i, bool skip_error_prefix) {
  // A negative index counts from the end, so -1 is the last token; an index outside the tuple
  // raises IndexError.
  Ref tok = Ref::steal(PySequence_GetItem(self->fToks, i));
  if (!tok) return nullptr;
  PyObject* prefix = ErrorTokenPrefix();
  if (skip_error_prefix && PyUnicode_Check(tok.get()) && prefix && PyUnicode_Check(prefix)) {
    // The direction -1 asks for a match at the start of the text. The result is 1 or 0, or -1 on
    // an error, which is why it is tested before it is used as a yes or no.
    Py_ssize_t hit = PyUnicode_Tailmatch(tok.get(), prefix, 0, PY_SSIZE_T_MAX, -1);
    if (hit < 0) return nullptr;
    // Only one leading prefix is cut: a token of 8 characters with a prefix of 3 gives its last 5.
    if (hit) return PyUnicode_Substring(tok.get(), PyUnicode_GET_LENGTH(prefix), PyUnicode_GET_LENGTH(tok.get()));
  }
  return tok.release();
}

// The tokenizer's type of token i's text; -2 with the error set.
int TokenTypeAt(S* self, Py_ssize_t i, bool skip_error_prefix) {
  // The type is worked out from the text and not read from fTokTypes, so with the prefix skipped
  // the answer is for the bare text and may differ from the stored type.
  Ref tok = Ref::steal(TokenAt(self, i, skip_error_prefix));
  if (!tok) return -2;
  return gQuickpath.GetTokenType(tok.get());
}

// An option left out counts as 0, which keeps the error mark on the token.
bool SkipFlag(const FlagOption* opt) { return kit::OptionalOr<0>(opt, 0) != 0; }

PyObject* GetTokenStringImpl(S* self, Py_ssize_t i, const FlagOption* opt) { return TokenAt(self, i, SkipFlag(opt)); }

int GetTokenTypeImpl(S* self, Py_ssize_t i, const FlagOption* opt) { return TokenTypeAt(self, i, SkipFlag(opt)); }

// `list` is the record's own field by reference, because the first append replaces None with a new
// list. If making the pair fails after that, the field is left as an empty list and not as None.
int AppendTo(S* self, PyObject*& list, PyObject* name, PyObject* ibytes) {
  if (list == Py_None) {
    PyObject* fresh = PyList_New(0);
    if (!fresh) return -1;
    Assign(list, fresh);
  }
  Ref pair = Ref::steal(PyTuple_New(2));
  if (!pair) return -1;
  // PyTuple_SET_ITEM takes over the reference it is given, so each value needs a new one.
  PyTuple_SET_ITEM(pair.get(), 0, Py_NewRef(name));
  PyTuple_SET_ITEM(pair.get(), 1, Py_NewRef(ibytes));
  if (PyList_Append(list, pair.get()) < 0) return -1;
  // A record out of the collector's lists keeps its list out with it while
  // the pair cannot lead back; anything else brings both back.
  if (!PyObject_GC_IsTracked(reinterpret_cast<PyObject*>(self))) {
    // A new list starts out tracked, so it must be taken out to match its record. With a pair such
    // as ("x", b"y") and no other holder, nothing reachable from the list can lead back to the
    // record.
    if (UntrackFlatTuple(pair.get(), 0) && Py_REFCNT(list) == 1) {
      kit::Untrack(list);
    } else {
      // The pair is already in the list at this point, so the collector has to see both the record
      // and the list in order to find a cycle through it.
      RetrackLine(reinterpret_cast<PyObject*>(self));
    }
  }
  return 0;
}

int AppendTypeEquivImpl(S* self, PyObject* name, PyObject* ibytes) {
  return AppendTo(self, self->fTypeEquivs, name, ibytes);
}

int AppendArgTypeEquivImpl(S* self, PyObject* name, PyObject* ibytes) {
  return AppendTo(self, self->fArgTypeEquivs, name, ibytes);
}

// Rows in the end position are relative to fFirstLine, as Covers compares them, so a line that
// moves needs only these numbers changed. The sub-expression lines are not moved along with it.
int SetLineRangeImpl(S* self, std::int32_t first_lineno, std::int32_t line_count) {
  self->fFirstLine = first_lineno;
  self->fLineCount = line_count;
  return 0;
}

int SetParsedImpl(S* self, std::int8_t parsed) {
  self->fParsed = parsed;
  return 0;
}

// Stores the name on this record first and then hands it to each sub-expression line by a Python
// call, so overrides of SetScopeName run. If one of those calls fails, the record and the lines
// before it keep the new name.
int SetScopeNameImpl(S* self, PyObject* scope_name) {
  if (!kit::ExpectType(scope_name, &PyUnicode_Type)) return -1;
  Assign(self->fScopeName, Py_NewRef(scope_name));
  Ref lines = Ref::steal(ExpLogicalsOf(self));
  // A null result without an exception means that there are no sub-expression lines, which is a
  // success; only a pending exception makes it a failure.
  if (!lines) return PyErr_Occurred() ? -1 : 0;
  Ref it = Ref::steal(PyObject_GetIter(lines.get()));
  if (!it) return -1;
  while (Ref line = Ref::steal(PyIter_Next(it.get()))) {
    Ref r = Ref::steal(PyObject_CallMethod(line.get(), "SetScopeName", "O", scope_name));
    if (!r) return -1;
  }
  // PyIter_Next gives null both at the end and on an error, so the loop's end alone does not tell
  // which it was.
  return PyErr_Occurred() ? -1 : 0;
}

// Unlike SetScopeNameImpl, this stays on the record and is not passed on to its sub-expression
// lines.
int SetLocalScopeNameImpl(S* self, PyObject* scope_name) {
  if (!kit::ExpectType(scope_name, &PyUnicode_Type)) return -1;
  Assign(self->fLocalScopeName, Py_NewRef(scope_name));
  return 0;
}

// Only the two lists of equivalences go back to None; scope names and the parsed mark stay. The
// next append makes a fresh list, so someone still holding the old list no longer sees the
// record's additions.
int ClearDerivedInfoImpl(S* self) {
  Assign(self->fTypeEquivs, Py_NewRef(Py_None));
  Assign(self->fArgTypeEquivs, Py_NewRef(Py_None));
  return 0;
}

// --- Words ----------------------------------------------------------------------------

bool Extend(PyObject* list, PyObject* words) {
  // Takes over the reference to `words` and lets null through as a failure, so a call that may
  // fail can be passed in directly, without a test in between.
  if (!words) return false;
  Ref owned = Ref::steal(words);
  // Assigning to the empty slice at the end appends in place: with 2 words held and 3 new ones,
  // the slice 2:2 is replaced and the list grows to 5.
  const Py_ssize_t n = PyList_GET_SIZE(list);
  return PyList_SetSlice(list, n, n, owned.get()) == 0;
}

// The words of the text of one token by its type, into the three lists.
bool WordsOfToken(PyObject* tok, int type, PyObject* code, PyObject* strings, PyObject* comments) {
  // Names are taken whole, while strings, f-string text and comments are split into words. Other
  // types add nothing and still count as success.
  switch (type) {
    case quickpath::kName:
      return PyList_Append(code, tok) == 0;
    case quickpath::kString: {
      // Only the first element of the result is searched for words, so the call must give a tuple
      // with at least one item.
      Ref parts = Ref::steal(StripPyQuotesNative(tok, 1));
      if (!parts) return false;
      return Extend(strings, GetWordsFromTextNative(PyTuple_GET_ITEM(parts.get(), 0)));
    }
    case quickpath::kFstringMiddle:
      return Extend(strings, GetWordsFromTextNative(tok));
    case quickpath::kComment: {
      Ref rest = Ref::borrow(tok);
      // The length test has to come first because an empty text has no character to read. A single
      // mark is removed, so "## a" is searched as "# a".
      if (PyUnicode_GET_LENGTH(tok) > 0 && PyUnicode_READ_CHAR(tok, 0) == '#') {
        rest = Ref::steal(PyUnicode_Substring(tok, 1, PyUnicode_GET_LENGTH(tok)));
        if (!rest) return false;
      }
      return Extend(comments, GetWordsFromTextNative(rest.get()));
    }
    default:
      return true;
  }
}

// Collects the words of the line's tokens into three lists and, when asked, adds those of its type
// hint lines. The result is a tuple in the fixed order code, strings, comments, on which
// UpdateWordDictsImpl relies.
PyObject* GetWordsImpl(S* self, int include_exp_logicals) {
  Ref code = Ref::steal(PyList_New(0));
  Ref strings = Ref::steal(PyList_New(0));
  Ref comments = Ref::steal(PyList_New(0));
  if (!code || !strings || !comments) return nullptr;
  PyObject* toks = self->fToks;
  PyObject* types = self->fTokTypes;
  PyObject* info = self->_fEmbeddedExpInfo;
  Ref held_toks, held_types;
  // When there is a companion, its sequences replace the record's own. They are held by references
  // of this call, since the attribute values might otherwise go away during the loop.
  if (info != Py_None) {
    held_toks = Ref::steal(PyObject_GetAttrString(info, "fAllToks"));
    // The second attribute is read only if the first was found, so the first error is not
    // disturbed and one test of held_types covers both.
    held_types = Ref::steal(held_toks ? PyObject_GetAttrString(info, "fAllTokTypes") : nullptr);
    if (!held_types) return nullptr;
    toks = held_toks.get();
    types = held_types.get();
  }
  const Py_ssize_t n = PyObject_Length(toks);
  if (n < 0) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref tok = Ref::steal(PySequence_GetItem(toks, i));
    // WordsOfToken reads the token with unchecked str macros, so anything but a str or a subclass
    // of it must be refused here.
    if (!tok || !kit::ExpectType(tok.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
    // The loop's length comes from the texts alone; if there are fewer types than texts, this
    // lookup raises IndexError and the whole call fails.
    Ref type_obj = Ref::steal(PySequence_GetItem(types, i));
    int type;
    if (!type_obj || !kit::Convert<int>::FromPy(type_obj.get(), type)) return nullptr;
    if (!WordsOfToken(tok.get(), type, code.get(), strings.get(), comments.get())) return nullptr;
  }
  if (include_exp_logicals) {
    Ref lines = Ref::steal(ExpLogicalsOf(self));
    if (!lines && PyErr_Occurred()) return nullptr;
    // Without lines the iterator stays null and the loop below is skipped, which is told apart
    // here from an iterator that could not be made.
    Ref it = Ref::steal(lines ? PyObject_GetIter(lines.get()) : nullptr);
    if (lines && !it) return nullptr;
    while (it) {
      Ref line = Ref::steal(PyIter_Next(it.get()));
      if (!line) break;
      Ref kind = Ref::steal(PyObject_GetAttrString(line.get(), "fType"));
      if (!kind) return nullptr;
      int hint = 0;
      for (Kind k : {KindNamed("kStringifiedTypeHint"), KindNamed("kCommentedTypeHint")}) {
        // Compared by value and not by identity, because a line's kind may be an equal str that is
        // a different object.
        const int same = PyObject_RichCompareBool(kind.get(), KindObject(k), Py_EQ);
        if (same < 0) return nullptr;
        hint = hint || same;
      }
      if (!hint) continue;
      // The 0 (False in the Python call) stops the descent at one level: a hint line gives its own
      // words and not those of lines beneath it. Objects that are not records are asked through
      // their Python method.
      Ref words = PyObject_TypeCheck(line.get(), gStmtSpanType)
                      ? Ref::steal(AsRecord(line.get())->vtab->GetWords(AsRecord(line.get()), 0))
                      : Ref::steal(PyObject_CallMethod(line.get(), "_GetWords", "O", Py_False));
      if (!words) return nullptr;
      PyObject* const lists[3] = {code.get(), strings.get(), comments.get()};
      for (Py_ssize_t k = 0; k < 3; ++k) {
        // The words may come from a Python method, so the parts are fetched with checks instead of
        // being assumed to sit in a tuple of three.
        Ref part = Ref::steal(PySequence_GetItem(words.get(), k));
        if (!part) return nullptr;
        const Py_ssize_t at = PyList_GET_SIZE(lists[k]);
        if (PyList_SetSlice(lists[k], at, at, part.get()) < 0) return nullptr;
      }
    }
    // The loop also breaks when the iterator fails, so the exception has to be looked for here
    // before the result is built.
    if (PyErr_Occurred()) return nullptr;
  }
  return PyTuple_Pack(3, code.get(), strings.get(), comments.get());
}

// Adds `diff` to the count of each word in the list. A word that occurs twice is handled twice, so
// with diff 1 its count rises by 2. Changes made before an error are kept.
int UpdateSingleWordDictImpl(S*, long long diff, PyObject* word_list, PyObject* word_dict) {
  if (word_list == Py_None) {
    kit::NotIterable(word_list);
    return -1;
  }
  Ref it = Ref::steal(PyObject_GetIter(word_list));
  if (!it) return -1;
  while (Ref word = Ref::steal(PyIter_Next(it.get()))) {
    // Tested inside the loop, so an empty word list together with a None dictionary is accepted,
    // and the error appears only once there is a word to count.
    if (word_dict == Py_None) {
      kit::NoneHasNo("get");
      return -1;
    }
    // This lookup tells a missing word, which then counts as 0, from a failed one such as an
    // unhashable object, which leaves an exception set.
    Ref held = Ref::borrow(PyDict_GetItemWithError(word_dict, word.get()));
    if (!held && PyErr_Occurred()) return -1;
    long long count = 0;
    if (held && !kit::Convert<long long>::FromPy(held.get(), count)) return -1;
    count += diff;
    // Zero counts are not stored: a count of 2 with diff -2 removes the entry, while 3 with diff
    // -1 is written back as 2. A missing word with diff 0 leaves the dictionary untouched.
    if (count == 0) {
      if (held && PyDict_DelItem(word_dict, word.get()) < 0) return -1;
      continue;
    }
    Ref value = Ref::steal(PyLong_FromLongLong(count));
    if (!value || PyDict_SetItem(word_dict, word.get(), value.get()) < 0) return -1;
  }
  return PyErr_Occurred() ? -1 : 0;
}

// Counts a line's words in with a positive diff and back out with the same negative one; the two
// cancel only if the line gives the same words both times. A failure leaves the dictionaries
// handled before it changed.
int UpdateWordDictsImpl(S* self, long long diff, PyObject* code_word_dict, PyObject* str_word_dict,
                        PyObject* comment_word_dict) {
  Ref words = Ref::steal(self->vtab->GetWords(self, 1));
  if (!words) return -1;
  PyObject* const dicts[3] = {code_word_dict, str_word_dict, comment_word_dict};
  for (Py_ssize_t k = 0; k < 3; ++k) {
    // The unchecked item access needs GetWords to give a tuple of three, in the same order as
    // `dicts`.
    if (self->vtab->UpdateSingleWordDict(self, diff, PyTuple_GET_ITEM(words.get(), k), dicts[k]) < 0) return -1;
  }
  return 0;
}

// Native callers reach the record's operations through this table without an attribute lookup.
// GetWords and the dictionary updates are also called through it in this file, so a record with
// another table would run its own steps there.
const StmtSpanVTable kStmtSpanVTable = {
    .Init = InitImpl,
    .Copy = CopyImpl,
    .GetTokenString = GetTokenStringImpl,
    .GetTokenType = GetTokenTypeImpl,
    .AppendTypeEquiv = AppendTypeEquivImpl,
    .AppendArgTypeEquiv = AppendArgTypeEquivImpl,
    .SetLineRange = SetLineRangeImpl,
    .SetParsed = SetParsedImpl,
    .SetScopeName = SetScopeNameImpl,
    .SetLocalScopeName = SetLocalScopeNameImpl,
    .ClearDerivedInfo = ClearDerivedInfoImpl,
    .GetWords = GetWordsImpl,
    .UpdateWordDicts = UpdateWordDictsImpl,
    .UpdateSingleWordDict = UpdateSingleWordDictImpl,
};

// --- The Python faces -----------------------------------------------------------------

using Opt = kit::Opt<PyObject*>;
using DictArg = kit::Typed<&PyDict_Type>;

// Optional arguments left out become None, or 0 for the first column. The final true lets the
// three token sequences be any iterable, where Reinit insists on tuples.
int Init(S* self, std::int32_t indent, std::int32_t start_line, std::int32_t line_count, PyObject* toks,
         PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent, PyObject* tabs_in_indent,
         PyObject* incomplete, PyObject* line_text, Opt ltype, Opt embedded_exp_info, Opt end_position,
         kit::Opt<std::int32_t> first_col, Opt local_scope) {
  return InitChecked(self,
                     {indent, start_line, line_count, toks, ttypes, positions, spaces_in_indent, tabs_in_indent,
                      incomplete, line_text, ltype.or_(Py_None), embedded_exp_info.or_(Py_None),
                      end_position.or_(Py_None), first_col.or_(0), local_scope.or_(Py_None)},
                     true);
}

// The result code is not passed on; a failure shows only as the pending exception. The same holds
// for the other faces here that return nothing.
void Reinit(S* self, std::int32_t indent, std::int32_t start_line, std::int32_t line_count, PyObject* toks,
            PyObject* ttypes, PyObject* positions, PyObject* spaces_in_indent, PyObject* tabs_in_indent,
            PyObject* incomplete, PyObject* line_text, PyObject* ltype, PyObject* embedded_exp_info,
            PyObject* end_position, std::int32_t first_col, PyObject* local_scope) {
  InitChecked(self,
              {indent, start_line, line_count, toks, ttypes, positions, spaces_in_indent, tabs_in_indent, incomplete,
               line_text, ltype, embedded_exp_info, end_position, first_col, local_scope},
              false);
}

// The memo that deepcopy passes is not used, so a record reached twice in one deep copy gets its
// entry from the copy module and not from here.
PyObject* DeepCopy(PyObject* self, PyObject*) { return CopyImpl(AsRecord(self)); }

PyObject* GetTokenString(S* self, Py_ssize_t i, kit::Opt<bool> skip_error_prefix) {
  return TokenAt(self, i, skip_error_prefix.or_(false));
}

SearchResult GetTokenType(S* self, Py_ssize_t i, kit::Opt<bool> skip_error_prefix) {
  return {TokenTypeAt(self, i, skip_error_prefix.or_(false))};
}

void AppendTypeEquiv(S* self, PyObject* name, PyObject* ibytes) { AppendTypeEquivImpl(self, name, ibytes); }
void AppendArgTypeEquiv(S* self, PyObject* name, PyObject* ibytes) { AppendArgTypeEquivImpl(self, name, ibytes); }

// The first value is stored before the second is converted.
void SetLineRange(S* self, std::int32_t first_lineno, PyObject* line_count) {
  self->fFirstLine = first_lineno;
  std::int32_t count;
  if (kit::Convert<std::int32_t>::FromPy(line_count, count)) SetLineRangeImpl(self, first_lineno, count);
}

void SetParsed(S* self, std::int8_t parsed) { SetParsedImpl(self, parsed); }
void SetScopeName(S* self, PyObject* scope_name) { SetScopeNameImpl(self, scope_name); }
void SetLocalScopeName(S* self, PyObject* scope_name) { SetLocalScopeNameImpl(self, scope_name); }
void ClearDerivedInfo(S* self) { ClearDerivedInfoImpl(self); }

PyObject* GetEndPosition(S* self, kit::Opt<Py_ssize_t> token_i_arg) {
  Py_ssize_t token_i = token_i_arg.or_(-1);
  // The stored end answers only for the default index -1; asking for a particular token computes
  // the end from that token.
  if (token_i == -1 && self->fEndPosition != Py_None) return Py_NewRef(self->fEndPosition);
  Py_ssize_t n = PySequence_Size(self->fToks);
  if (n < 0) return nullptr;
  // An index out of range in either direction means the last token: with 5 tokens, -3 and 9 both
  // become 4. Without tokens it becomes -1, and the lookup below raises IndexError.
  if (token_i < 0 || token_i >= n) token_i = n - 1;
  Ref tok = Ref::steal(PySequence_GetItem(self->fToks, token_i));
  if (!tok) return nullptr;
  Ref pos = Ref::steal(PySequence_GetItem(self->fPositions, token_i));
  if (!pos) return nullptr;
  // The end is worked out from the token's text and its start position, so both tuples must have
  // an entry at this index.
  return FindTokenEndPositionNative(tok.get(), pos.get());
}

// Kept for older callers: they take their arguments and do nothing.
void ConvertTokens(S*, PyObject*) {}
void JoinAndReplaceFstringTokens(S*, PyObject*, PyObject*, PyObject*, PyObject*) {}

// Whether a sub-expression line covers (lineno, col); col -1: the whole line.
int Covers(PyObject* line, Py_ssize_t lineno, Py_ssize_t col) {
  // The cast to a record below is unchecked, so other objects are refused first; subclasses of the
  // record are accepted.
  if (!kit::ExpectType(line, gStmtSpanType, false, kit::Match::Subclass)) return -1;
  S* e = AsRecord(line);
  if (e->fFirstLine > lineno) return 0;
  // The sum is taken in Py_ssize_t, because two 32-bit numbers can add up to more than 32 bits
  // hold.
  if (col == -1) return lineno <= static_cast<Py_ssize_t>(e->fFirstLine) + e->fLineCount;
  // The starting column matters only on the line's first row; on later rows any column lies after
  // the start.
  if (e->fFirstLine == lineno && e->fFirstCol > col) return 0;
  Ref end = Ref::steal(PyObject_CallMethod(line, "_GetEndPosition", nullptr));
  if (!end) return -1;
  // Tuples compare row first, then column. For a line starting at 10 with its end at (1, 4), the
  // place (11, 4) becomes (1, 4) and is covered, while (11, 5) becomes (1, 5) and is not.
  Ref at = Ref::steal(Py_BuildValue("(nn)", lineno - e->fFirstLine, col));
  if (!at) return -1;
  return PyObject_RichCompareBool(end.get(), at.get(), Py_GE);
}

// Gives the sub-expression lines, narrowed to a row or to a place if asked. Both numbers use -1
// for "not given", so passing -1 is the same as leaving the argument out.
PyObject* GetExpLogicals(S* self, kit::Opt<Py_ssize_t> lineno_arg, kit::Opt<Py_ssize_t> col_arg) {
  const Py_ssize_t lineno = lineno_arg.or_(-1);
  const Py_ssize_t col = col_arg.or_(-1);
  if (col != -1 && lineno == -1) {
    PyErr_SetString(PyExc_ValueError, "Must specify a lineno when specifying a col");
    return nullptr;
  }
  Ref lines = Ref::steal(ExpLogicalsOf(self));
  if (!lines) return PyErr_Occurred() ? nullptr : PyTuple_New(0);
  const Py_ssize_t n = PyObject_Length(lines.get());
  if (n < 0) return nullptr;
  if (n == 0) return PyTuple_New(0);
  // Without a filter the lines come back as the object ExpLogicalsOf gave; only the filtered and
  // empty results are tuples built here.
  if (lineno == -1 && col == -1) return lines.release();
  Ref picked = Ref::steal(PyList_New(0));
  Ref it = Ref::steal(PyObject_GetIter(lines.get()));
  if (!picked || !it) return nullptr;
  while (Ref line = Ref::steal(PyIter_Next(it.get()))) {
    const int hit = Covers(line.get(), lineno, col);
    if (hit < 0 || (hit && PyList_Append(picked.get(), line.get()) < 0)) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  return PyList_AsTuple(picked.get());
}

PyObject* GetWords(S* self, bool include_exp_logicals) { return self->vtab->GetWords(self, include_exp_logicals); }

void UpdateWordDicts(S* self, long long diff, DictArg code_word_dict, DictArg str_word_dict,
                     DictArg comment_word_dict) {
  self->vtab->UpdateWordDicts(self, diff, code_word_dict, str_word_dict, comment_word_dict);
}

void UpdateSingleWordDict(S* self, long long diff, kit::Typed<&PyList_Type> word_list, DictArg word_dict) {
  self->vtab->UpdateSingleWordDict(self, diff, word_list, word_dict);
}

// Builds the (text, position) pairs anew on each read, so two reads give equal tuples that are
// separate objects.
PyObject* GetTokens(PyObject* obj, void*) {
  S* self = AsRecord(obj);
  // The loop uses unchecked tuple access, so both fields have to be real tuples before it starts.
  if (!PyTuple_Check(self->fToks) || !PyTuple_Check(self->fPositions)) {
    PyErr_SetString(PyExc_TypeError, "fTokens needs the token and position tuples");
    return nullptr;
  }
  // The shorter tuple decides: 7 texts with 6 positions give 6 pairs.
  Py_ssize_t n = std::min(PyTuple_GET_SIZE(self->fToks), PyTuple_GET_SIZE(self->fPositions));
  Ref out = Ref::steal(PyTuple_New(n));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyTuple_Pack(2, PyTuple_GET_ITEM(self->fToks, i), PyTuple_GET_ITEM(self->fPositions, i));
    if (!pair) return nullptr;
    PyTuple_SET_ITEM(out.get(), i, pair);
  }
  return out.release();
}

// The fifteen parameters of the record's initialisers.
template <kit::FixedString Name, auto Impl>
using InitDef = kit::Def<Name, Impl, "indent", "start_line", "line_count", "toks", "ttypes", "positions",
                         "spaces_in_indent", "tabs_in_indent", "incomplete", "line_text", "ltype", "embedded_exp_info",
                         "end_position", "first_col", "local_scope">;

PyMethodDef kMethods[] = {
    InitDef<"_Init", Reinit>::Method(),
    kit::Def<"Copy", CopyImpl>::Method(),
    kit::Def<"GetTokenString", GetTokenString, "i", "skip_error_prefix">::Method(),
    kit::Def<"GetTokenType", GetTokenType, "i", "skip_error_prefix">::Method(),
    kit::Def<"AppendTypeEquiv", AppendTypeEquiv, "name", "ibytes">::Method(),
    kit::Def<"AppendArgTypeEquiv", AppendArgTypeEquiv, "name", "ibytes">::Method(),
    kit::Def<"SetLineRange", SetLineRange, "first_lineno", "line_count">::Method(),
    kit::Def<"SetParsed", SetParsed, "parsed">::Method(),
    kit::Def<"SetScopeName", SetScopeName, "scope_name">::Method(),
    kit::Def<"SetLocalScopeName", SetLocalScopeName, "scope_name">::Method(),
    kit::Def<"ClearDerivedInfo", ClearDerivedInfo>::Method(),
    kit::Def<"_GetEndPosition", GetEndPosition, "token_i">::Method(),
    {"__deepcopy__", DeepCopy, METH_O, nullptr},
    kit::Def<"_ConvertTokens", ConvertTokens, "toks">::Method(),
    kit::Def<"_JoinAndReplaceFstringTokens", JoinAndReplaceFstringTokens, "tok_str_list", "tok_type_list",
             "positions_list", "line_text">::Method(),
    kit::Def<"GetExpLogicals", GetExpLogicals, "lineno", "col">::Method(),
    kit::Def<"_GetWords", GetWords, "include_exp_logicals">::Method(),
    kit::Def<"UpdateWordDicts", UpdateWordDicts, "diff", "code_word_dict", "str_word_dict",
             "comment_word_dict">::Method(),
    kit::Def<"_UpdateSingleWordDict", UpdateSingleWordDict, "diff", "word_list", "word_dict">::Method(),
    kit::kEnd,
};

// No setter is given, so fTokens can only be read; it follows from fToks and fPositions.
PyGetSetDef kGetSets[] = {
    {"fTokens", GetTokens, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The collector visits the fields that may hold other objects; the others
// only ever hold str or None.
constexpr unsigned kCycle = kit::kData | kit::kVisited;

using Fields =
    kit::Fields<S,                                                            //
                kit::Field<"fType", &S::fType, kit::kData, &PyUnicode_Type>,  //
                kit::Field<"fToks", &S::fToks, kCycle, &PyTuple_Type>,
                kit::Field<"fTokTypes", &S::fTokTypes, kCycle, &PyTuple_Type>,
                kit::Field<"fPositions", &S::fPositions, kCycle, &PyTuple_Type>, kit::Field<"fParsed", &S::fParsed>,  //
                kit::Field<"fTabsInIndent", &S::fTabsInIndent>,                                                       //
                kit::Field<"fSpacesInIndent", &S::fSpacesInIndent>,                                                   //
                kit::Field<"fIncomplete", &S::fIncomplete>,                                                           //
                kit::Field<"fIndentLevel", &S::fIndentLevel>,                                                         //
                kit::Field<"fFirstLine", &S::fFirstLine>,                                                             //
                kit::Field<"fFirstCol", &S::fFirstCol>,                                                               //
                kit::Field<"fLineCount", &S::fLineCount>,                                                             //
                kit::Field<"fTokenCount", &S::fTokenCount>,                                                           //
                kit::Field<"fTypeEquivs", &S::fTypeEquivs, kCycle, &PyList_Type>,
                kit::Field<"fArgTypeEquivs", &S::fArgTypeEquivs, kCycle, &PyList_Type>,
                kit::Field<"fLocalScopeName", &S::fLocalScopeName, kit::kData, &PyUnicode_Type>,
                kit::Field<"fLineText", &S::fLineText, kit::kData, &PyUnicode_Type>,
                kit::Field<"fScopeName", &S::fScopeName, kit::kData, &PyUnicode_Type>,
                kit::Field<"fEndPosition", &S::fEndPosition, kCycle, &PyTuple_Type>,
                kit::Field<"_fEmbeddedExpInfo", &S::_fEmbeddedExpInfo, kCycle>>;

using StmtSpan = kit::Class<S, Fields>;

// The attributes whose values and calls cannot make anything lead back to
// the record: its immutable fields and the operations that store only texts,
// numbers and the pairs AppendTo checks (a record out has no sub-expression
// lines to give). Every other attribute of a record out of the collector's
// lists (the lists of type equivalences, the companion, the pickling state,
// ...) read from Python brings it back first.
constexpr const char* kKeptOutNames[] = {"fType",
                                         "fToks",
                                         "fTokTypes",
                                         "fPositions",
                                         "fParsed",
                                         "fTabsInIndent",
                                         "fSpacesInIndent",
                                         "fIncomplete",
                                         "fIndentLevel",
                                         "fFirstLine",
                                         "fFirstCol",
                                         "fLineCount",
                                         "fTokenCount",
                                         "fLocalScopeName",
                                         "fLineText",
                                         "fScopeName",
                                         "fEndPosition",
                                         "fTokens",
                                         "Copy",
                                         "GetTokenString",
                                         "GetTokenType",
                                         "AppendTypeEquiv",
                                         "AppendArgTypeEquiv",
                                         "SetLineRange",
                                         "SetParsed",
                                         "SetScopeName",
                                         "SetLocalScopeName",
                                         "ClearDerivedInfo",
                                         "_GetEndPosition",
                                         "__deepcopy__",
                                         "_GetWords",
                                         "UpdateWordDicts",
                                         "_UpdateSingleWordDict",
                                         "GetExpLogicals"};

// Filled once by MakeStmtSpanClass before the type is made, and kept from then on, so GetAttr can
// use it without a test for null.
PyObject* gKeptOutNameSet = nullptr;

// Every attribute read from Python passes here. A record that is out must be tracked again before
// the caller gets hold of something changeable: fFirstLine leaves it out, while fTypeEquivs brings
// it back, since the caller could append to that list an object that refers to the record.
PyObject* GetAttr(PyObject* o, PyObject* name) {
  if (!PyObject_GC_IsTracked(o)) {
    const int kept_out = PyUnicode_CheckExact(name) ? PySet_Contains(gKeptOutNameSet, name) : 0;
    if (kept_out < 0) PyErr_Clear();  // the record only comes back
    if (kept_out != 1) RetrackLine(o);
  }
  return PyObject_GenericGetAttr(o, name);
}

PyType_Slot kSlots[] = {
    {Py_tp_getattro, reinterpret_cast<void*>(GetAttr)},
    {0, nullptr},
};

// Released records kept for reuse.
constexpr std::size_t kFreeRecords = 4096;

}  // namespace

// Depth is the number of tuple levels allowed inside `t`: ((0, 0), (0, 5)) passes with 1 and fails
// with 0. Inner tuples may be taken out even when the outer one is refused. A tuple that is
// already untracked is accepted without a look at its items.
bool UntrackFlatTuple(PyObject* t, int depth) {
  if (!PyTuple_CheckExact(t)) return false;
  if (!PyObject_GC_IsTracked(t)) return true;
  if (!kit::AllItems(
          t, [depth](PyObject* item) { return Atomic(item) || (depth > 0 && UntrackFlatTuple(item, depth - 1)); }))
    return false;
  PyObject_GC_UnTrack(t);
  return true;
}

bool UntrackLine(PyObject* o) {
  // Instances of subclasses may have attributes of their own, so only the exact type can leave.
  // False also comes back for a record that is already out, so the result says whether this call
  // took it out.
  if (!Py_IS_TYPE(o, gStmtSpanType) || !PyObject_GC_IsTracked(o)) return false;
  S* r = AsRecord(o);
  // A companion is an object whose references are not examined here, so a record that has one
  // stays with the collector.
  if (r->_fEmbeddedExpInfo != Py_None) return false;
  for (PyObject* text : {r->fType, r->fLocalScopeName, r->fLineText, r->fScopeName}) {
    if (!Atomic(text)) return false;
  }
  if (!FlatTuples(r)) return false;
  // Both lists are tested before either is taken out, so a refusal by the second does not leave
  // the first untracked inside a tracked record.
  for (PyObject* list : {r->fTypeEquivs, r->fArgTypeEquivs}) {
    if (list != Py_None && !AcyclicPairList(list)) return false;
  }
  for (PyObject* list : {r->fTypeEquivs, r->fArgTypeEquivs}) {
    if (list != Py_None) kit::Untrack(list);
  }
  PyObject_GC_UnTrack(o);
  return true;
}

// Undoes UntrackLine for the record and its lists. The tuples can stay out, because they hold only
// plain values and cannot change.
void RetrackLine(PyObject* o) {
  if (PyObject_GC_IsTracked(o)) return;
  S* r = AsRecord(o);
  for (PyObject* list : {r->fTypeEquivs, r->fArgTypeEquivs}) {
    // The collector finds cycles only among objects it tracks, so a list left out here would hide
    // a cycle that runs through it.
    if (list && PyList_CheckExact(list)) kit::Track(list);
  }
  kit::Track(o);
}

// The checked way to fill a record, for new and reused ones alike. Exact values take a short path
// without conversion; others are checked, converted and then stored. Both paths end by settling
// whether the collector tracks the record.
int InitChecked(S* self, const RecordValues& v, bool make_tuples) {
  auto* o = reinterpret_cast<PyObject*>(self);
  if (ExactValues(v)) {
    // Nothing to check or convert (an exact tuple is its own tuple).
    Fill<true>(self, v);
    if (!Py_IS_TYPE(o, gStmtSpanType) || v.embedded_exp_info != Py_None) {
      // UntrackLine does nothing for a record that is already out, so it is first brought back and
      // then judged afresh by its new fields.
      RetrackLine(o);
      UntrackLine(o);
      return 0;
    }
    // Exact texts and no companion: the tuples alone decide, as in UntrackLine.
    const bool flat = FlatTuples(self);
    // Equal values mean that the present state is the wrong one: flat but still tracked, or not
    // flat and untracked. The test also keeps PyObject_GC_Track from being called on a tracked
    // object, which Python does not allow.
    if (flat == static_cast<bool>(PyObject_GC_IsTracked(o))) {
      if (flat) {
        PyObject_GC_UnTrack(o);
      } else {
        PyObject_GC_Track(o);
      }
    }
    return 0;
  }
  // Holds the three sequences until Fill has stored them, whether they were made here or given by
  // the caller.
  Ref seqs[3];
  PyObject* const given[3] = {v.toks, v.ttypes, v.positions};
  for (int k = 0; k < 3; ++k) {
    if (make_tuples) {
      seqs[k] = Ref::steal(PySequence_Tuple(given[k]));
      if (!seqs[k]) return -1;
    } else {
      if (!kit::ExpectType(given[k], &PyTuple_Type)) return -1;
      seqs[k] = Ref::borrow(given[k]);
    }
  }
  // These checks come before Fill, so a value of the wrong type leaves the record as it was.
  for (PyObject* text : {v.line_text, v.ltype, v.local_scope}) {
    if (!kit::ExpectType(text, &PyUnicode_Type)) return -1;
  }
  if (!kit::ExpectType(v.end_position, &PyTuple_Type)) return -1;
  RecordValues tupled = v;
  tupled.toks = seqs[0].get();
  tupled.ttypes = seqs[1].get();
  tupled.positions = seqs[2].get();
  if (Fill<false>(self, tupled) < 0) return -1;
  // Fresh fields: out of the collector's lists when they allow it.
  RetrackLine(o);
  UntrackLine(o);
  return 0;
}

// Makes a record without running __init__, so the caller has to fill it, as CopyImpl does through
// InitImpl and PlainNativeLine through InitChecked. The result is null on failure.
StmtSpanObject* NewRecord() { return AsRecord(StmtSpan::New(gStmtSpanType, nullptr, nullptr)); }

bool MakeStmtSpanClass(PyObject* module) {
  // A repeated call reuses the set. It is published only when complete, so a failure part way
  // leaves the pointer null and a later call starts again.
  if (!gKeptOutNameSet) {
    Ref names = Ref::steal(PySet_New(nullptr));
    if (!names) return false;
    for (const char* text : kKeptOutNames) {
      Ref name = Ref::steal(PyUnicode_InternFromString(text));
      if (!name || PySet_Add(names.get(), name.get()) < 0) return false;
    }
    gKeptOutNameSet = names.release();
  }
  if (!StmtSpan::Make(module, {.name = "duderuro.stmtspan.CStmtSpan",
                               .methods = kMethods,
                               .getsets = kGetSets,
                               .init = InitDef<"__init__", Init>::Init(),
                               .vtable = &kStmtSpanVTable,
                               .slots = kSlots,
                               .pickled = true,
                               .free_list = kFreeRecords}))
    return false;
  // NewRecord, UntrackLine and Covers all use this pointer, so no record can be made or recognised
  // before this step.
  gStmtSpanType = StmtSpan::type;
  return true;
}

}  // namespace stmtspan
