// Trailers and token runs: an expression cut into its initial part and its
// trailers, the atom test, the positions after a name and after an index
// suffix, token joining and the bracket walks over token lists; with them
// the items of a bracketed subscript or argument text and the containers
// made on first use.
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using core::Pos;
using kit::Ref;

namespace {

bool IsNameStart(char32_t c) { return textkit::IsIdentifierChar(c, true); }

// None gives an empty view. The view doesn't own its bytes, so the bytes object must outlive it.
std::string_view BytesOf(PyObject* b) { return b == Py_None ? std::string_view() : kit::BytesView(b); }

// Whether ptr[start:end] is exactly one name: 1, 0, or -1 on failure.
int SingleName(const char* ptr, Pos start, Pos end) {
  if (start < 0 || start >= end) return 0;
  // The view begins at ptr, not at ptr + start, so start and end stay offsets from ptr; bytes from
  // end on are outside it. The token call takes the end before the start.
  return core::IsSingleName(std::string_view(ptr, static_cast<std::size_t>(end)), start, end, IsNameStart,
                            [ptr](Pos s, Pos e) { return gQuickpath.api.GetTokenEndUtf8PtrAndLen(ptr, e, s, 0); });
}

// Appends the piece text[start:end] to `list` when it is a valid initial part
// or trailer: 1 appended, 0 not valid, -1 on failure.
int AppendOneTrailer(PyObject* list, std::string_view text, Pos start, Pos end) {
  core::TrailerCut cut;
  const int valid = core::TrailerPiece(
      text, start, end, IsTextSpace, [&text](Pos b, Pos e) { return SingleName(text.data(), b, e); }, cut);
  // 0 (not valid) and -1 (failure) pass straight through; from here on cut holds a valid piece.
  if (valid <= 0) return valid;
  Ref item;
  // Without a lead byte, or with the body right behind it, the piece is one unbroken slice of
  // text. With the lead at 4 and the body from 5, the slice starts at 4.
  if (cut.lead < 0 || cut.body.begin == cut.lead + 1) {
    item = Ref::steal(textkit::gApi.AsStrFromPtr(text.data(), cut.lead < 0 ? cut.body.begin : cut.lead, cut.body.end));
  } else {
    // Here bytes lie between lead and body and must be left out: with the lead at 4 and the body
    // from 7, bytes 5 and 6 are dropped and the rest is joined in a buffer.
    std::string joined(1, text[cut.lead]);
    joined.append(text.substr(cut.body.begin, cut.body.end - cut.body.begin));
    item = Ref::steal(textkit::gApi.AsStrFromPtr(joined.data(), 0, core::Size(joined)));
  }
  // PyList_Append takes its own reference, so item may drop its one. A null item counts as a
  // failure too.
  return item && PyList_Append(list, item.get()) == 0 ? 1 : -1;
}

// The spare tokenizer restarted on `s`, or a new one.
PyObject* TakeTokenizer(PyObject* s) {
  if (!gUnusedStringTokenizer || gUnusedStringTokenizer == Py_None) return NewStringTokenizer(s);
  // The slot's reference moves to the local Ref and None takes its place before the tokenizer is
  // used, so a call made in the meantime can't pick up the same tokenizer. If InitWith fails, the
  // Ref drops it and the slot stays None.
  Ref tokenizer = Ref::steal(gUnusedStringTokenizer);
  gUnusedStringTokenizer = Py_NewRef(Py_None);
  auto* t = reinterpret_cast<quickpath::StringTokenizerObject*>(tokenizer.get());
  return quickpath::Imports::Call<&quickpath::StringTokenizerVTable::InitWith>(t, s, 0) < 0 ? nullptr
                                                                                            : tokenizer.release();
}

}  // namespace

// --- Native entries ----------------------------------------------------------------------

PyObject* SplitTrailers(PyObject* s) {
  // Gives the list of pieces, None when the text can't be cut into valid ones, or null with an
  // error. The pieces go into the list as they are found, so a list begun before an invalid piece
  // is simply dropped.
  Ref tokenizer = Ref::steal(TakeTokenizer(s));
  if (!tokenizer) return nullptr;
  auto* t = reinterpret_cast<quickpath::StringTokenizerObject*>(tokenizer.get());
  const Py_ssize_t length = textkit::gApi.Utf8Len(s, nullptr);
  Ref list = Ref::steal(PyList_New(0));
  if (length < 0 || !list) return nullptr;
  // This views the tokenizer's own buffer, so it is used only before the tokenizer is restarted on
  // None below.
  const std::string_view text = BytesOf(t->_fSrcBuffer);
  TokenStream tokens{t};
  bool valid = true;
  const core::Status st = core::CutTrailers(
      tokens, length, [&](Pos a, Pos b) { return AppendOneTrailer(list.get(), text, a, b); }, valid);
  if (!StatusOk(st)) return nullptr;
  if (!valid) return Py_NewRef(Py_None);  // the tokenizer goes with this call
  // The tokenizer is restarted on None before it is kept as the spare, so that it isn't parked
  // with this call's string as its input.
  if (quickpath::Imports::Call<&quickpath::StringTokenizerVTable::InitWith>(t, Py_None, 0) < 0) return nullptr;
  // Only a slot holding None is filled. If another tokenizer was put there meanwhile, that one
  // stays and this one is dropped by its Ref.
  if (gUnusedStringTokenizer == Py_None) kit::Assign(gUnusedStringTokenizer, tokenizer.release());
  return list.release();
}

// Whether a name ends right before after_pos: 1, 0, or -2 on failure. In "x.ab|" with after_pos 4
// the walk goes back over b and a, stops at the dot, and finds that a can start a name: 1. In
// "1a|" with after_pos 2 the leftmost character is the digit, so the answer is 0.
int IsAfterNameTok(PyObject* s, Py_ssize_t after_pos, Py_ssize_t end_pos) {
  if (after_pos < 0 || after_pos >= end_pos) return 0;
  const Py_ssize_t c = textkit::OrdAt(s, after_pos);
  if (c < 0) return -2;
  // An identifier character here means the position is inside a name, not after it. A quote means
  // the letters before it may be a string prefix, as in r"x". At 0 nothing comes before.
  if (textkit::IsIdentifierChar(static_cast<Py_UCS4>(c), false) || c == '"' || c == '\'' || after_pos == 0) return 0;
  Py_UCS4 first = 0;
  for (Py_ssize_t i = after_pos - 1; i >= 0; --i) {
    const Py_ssize_t ch = textkit::OrdAt(s, i);
    if (ch < 0) return -2;
    if (!textkit::IsIdentifierChar(static_cast<Py_UCS4>(ch), false)) break;
    first = static_cast<Py_UCS4>(ch);
  }
  // first is still 0 when the character just before after_pos is no identifier character, so no
  // name was there at all.
  return first != 0 && textkit::IsIdentifierChar(first, true) ? 1 : 0;
}

// The position after a suffix made of a bar, digits and a bar, -1 when there is none, -2 on
// failure. For "f|12|" with pos 1 and end_pos 5 the digit loop stops at 4, on the second bar, and
// the result is 5.
Py_ssize_t FindEndOfPossibleIndexSuffix(PyObject* maybe_scope, Py_ssize_t pos, Py_ssize_t end_pos) {
  if (pos < 0 || pos >= end_pos) return -1;
  const Py_ssize_t bar = textkit::OrdAt(maybe_scope, pos);
  if (bar < 0) return -2;
  if (bar != '|') return -1;
  const int after_name = IsAfterNameTok(maybe_scope, pos, end_pos);
  if (after_name == -2) return -2;
  // The opening bar must follow a name; failing that, the scope-name ops are asked about the text
  // before the bar. Their failure becomes -2, their no becomes -1.
  if (!after_name) {
    auto* ops = reinterpret_cast<ScopeNameOpsObject*>(gScopeNameOps);
    const int pseudo = ops->vtab->IsPseudoName(ops, maybe_scope, 0, pos);
    if (pseudo <= 0) return pseudo < 0 ? -2 : -1;
  }
  Py_ssize_t i = pos + 1;
  for (; i < end_pos; ++i) {
    const Py_ssize_t c = textkit::OrdAt(maybe_scope, i);
    if (c < 0) return -2;
    // This test takes Unicode digits too, not just 0 to 9.
    if (!Py_UNICODE_ISDIGIT(static_cast<Py_UCS4>(c))) break;
  }
  // Rejects a suffix without digits, as in "f||", and one whose digits run up to end_pos, where no
  // closing bar can be read.
  if (i == pos + 1 || i >= end_pos) return -1;
  const Py_ssize_t close = textkit::OrdAt(maybe_scope, i);
  if (close < 0) return -2;
  return close == '|' ? i + 1 : -1;
}

namespace {

// The items between `open` at start and `close` at end - 1 (positions as
// slice bounds), else an empty list.
PyObject* SplitBracketed(PyObject* s, const SplitOptions* opt, Py_UCS4 open, Py_UCS4 close) {
  if (s == Py_None) {
    kit::NoLen(s);
    return nullptr;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  const Py_ssize_t start = textkit::AdjustPosArg(kit::OptionalOr<0>(opt, Py_ssize_t{0}), n);
  const Py_ssize_t end = textkit::AdjustPosArg(kit::OptionalOr<1>(opt, PY_SSIZE_T_MAX), n);
  // start < end keeps both reads inside the string. As open and close differ, a match means at
  // least two characters, so the inner range can't be reversed: "[a,b]" is split over 1 to 4, and
  // "[]" over the empty range at 1.
  if (start < end && PyUnicode_READ_CHAR(s, start) == open && PyUnicode_READ_CHAR(s, end - 1) == close) {
    const SplitOptions inner{3, {start + 1, end - 1, kit::OptionalOr<2>(opt, 1)}};
    return NonNestedSplit(s, kit::Interned<",">(), &inner);
  }
  return PyList_New(0);
}

}  // namespace

// The brackets must sit at the very bounds: "a[b]" from 0 gives an empty list, since it starts
// with a, while from 1 it is split between 2 and 3.
PyObject* SplitSubscripts(PyObject* s, const SplitOptions* opt) { return SplitBracketed(s, opt, '[', ']'); }
PyObject* SplitArguments(PyObject* s, const SplitOptions* opt) { return SplitBracketed(s, opt, '(', ')'); }

// -1 means that no subscript was found, so a failure is told apart as -2.
Py_ssize_t FindEndSubscript(PyObject* s) {
  if (s == Py_None) {
    kit::NoneHasNo("endswith");
    return -2;
  }
  if (PyUnicode_CheckExact(s)) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (n == 0 || PyUnicode_READ_CHAR(s, n - 1) != ']') return -1;
  } else {
    // Anything but an exact str is asked through its own endswith method, so a subclass's override
    // counts.
    Ref ends = Ref::steal(PyObject_CallMethodOneArg(s, kit::Interned<"endswith">(), kit::Interned<"]">()));
    const int truth = ends ? PyObject_IsTrue(ends.get()) : -1;
    if (truth <= 0) return truth < 0 ? -2 : -1;
  }
  return FindInText(s, "[", 0, PY_SSIZE_T_MAX, true);
}

// --- Python faces and Python-only functions -------------------------------------------------

namespace {

PyObject* PyAppendOneTrailer(kit::Typed<&PyList_Type, false> trailer_list, kit::Typed<&PyBytes_Type, false> utf8_ptr,
                             Py_ssize_t start_pos, Py_ssize_t end_pos) {
  // The native function reads the bytes through bare offsets and checks no bounds, so positions
  // from Python are checked first.
  if (!CheckWithinBytes(utf8_ptr, {start_pos, end_pos})) return nullptr;
  const int r = AppendOneTrailer(trailer_list, BytesOf(utf8_ptr), start_pos, end_pos);
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

kit::Truth PyIsSingleName(kit::Typed<&PyBytes_Type, false> utf8_ptr, Py_ssize_t start_pos, Py_ssize_t end_pos) {
  // An empty, reversed or negative-start range is answered before the bounds check, so it gives
  // False even when end_pos is past the bytes. After this test start_pos lies below end_pos, and
  // checking end_pos alone covers both.
  if (start_pos < 0 || start_pos >= end_pos) return {0};
  if (!CheckWithinBytes(utf8_ptr, {end_pos})) return {-1};
  return {SingleName(PyBytes_AS_STRING(utf8_ptr.get()), start_pos, end_pos)};
}

kit::Truth IsAtomExpr(PyObject* s) {
  Ref utf8 = Ref::steal(textkit::gApi.AsUtf8(s, nullptr));
  // A tokenizer of its own is made here; the shared spare is left alone. If the conversion failed,
  // the empty Ref leads to the same -1 exit.
  Ref tokenizer = utf8 ? Ref::steal(NewStringTokenizer(utf8.get())) : Ref();
  if (!tokenizer) return {-1};
  TokenStream tokens{reinterpret_cast<quickpath::StringTokenizerObject*>(tokenizer.get())};
  bool atom = false;
  return {StatusOk(core::IsAtom(tokens, atom)) ? (atom ? 1 : 0) : -1};
}

kit::Truth PyIsAfterNameTok(PyObject* s, Py_ssize_t after_pos, Py_ssize_t end_pos) {
  return TruthOf(IsAfterNameTok(s, after_pos, end_pos));
}

Py_ssize_t PyFindEndOfPossibleIndexSuffix(PyObject* maybe_scope, Py_ssize_t pos, Py_ssize_t end_pos) {
  // Both -1 (no suffix) and -2 (failure) can arrive here, so the two must not be merged before
  // NativeSize sees them.
  return NativeSize(FindEndOfPossibleIndexSuffix(maybe_scope, pos, end_pos));
}

// The UTF-8 bytes of a token (None has no length).
PyObject* TokenUtf8(PyObject* tok) {
  if (tok == Py_None) {
    kit::NoLen(tok);
    return nullptr;
  }
  return textkit::gApi.AsUtf8(tok, nullptr);
}

PyObject* JoinTokens(PyObject* toks) {
  // Copying into a new list lets toks be any iterable, and keeps the tokens alive while they are
  // read.
  Ref list = Ref::steal(PySequence_List(toks));
  if (!list) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(list.get());
  if (n == 0) return PyBytes_FromStringAndSize(nullptr, 0);
  if (n == 1) {
    Ref utf8 = Ref::steal(TokenUtf8(PyList_GET_ITEM(list.get(), 0)));
    if (!utf8) return nullptr;
    // A lone token skips the joiner, so a comment is handled here: "#" as its first byte gives
    // empty bytes.
    if (PyBytes_GET_SIZE(utf8.get()) > 0 && PyBytes_AS_STRING(utf8.get())[0] == '#') {
      return PyBytes_FromStringAndSize(nullptr, 0);
    }
    return utf8.release();
  }
  core::TokenJoiner joiner;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
    PyObject* tok = PyList_GET_ITEM(list.get(), i);
    // The length is taken before the conversion, so None fails here with a TypeError and empty
    // tokens never reach the joiner.
    const Py_ssize_t len = PyObject_Length(tok);
    if (len < 0) return nullptr;
    if (len == 0) continue;
    Ref utf8 = Ref::steal(TokenUtf8(tok));
    if (!utf8) return nullptr;
    joiner.Add(BytesOf(utf8.get()));
  }
  return PyBytes_FromStringAndSize(joiner.text().data(), core::Size(joiner.text()));
}

kit::Truth TokenBytePartOfAlnum(signed char b) { return {core::IsNameByte(static_cast<char>(b)) ? 1 : 0}; }

// The first character of a token of a token list (a str).
bool FirstChar(PyObject* tok, bool empty_ok, Py_UCS4& out) {
  if (!kit::ExpectType(tok, &PyUnicode_Type, false, kit::Match::Subclass)) return false;
  if (PyUnicode_GET_LENGTH(tok) == 0) {
    // 0 stands for "no first character" when the caller accepts empty tokens; otherwise an empty
    // token raises IndexError.
    if (empty_ok) {
      out = 0;
      return true;
    }
    PyErr_SetString(PyExc_IndexError, "string index out of range");
    return false;
  }
  out = PyUnicode_READ_CHAR(tok, 0);
  return true;
}

// The index of the token at which the bracket level, counted from pos, is back at 0, or the list's
// length if it never is. For "(", "a", ")" from 0 the level runs 1, 1, 0 and the result is 2. A
// token at pos that is no bracket ends the walk at once, with pos itself.
Py_ssize_t FindNestingEnd(PyObject* tok_list, Py_ssize_t pos) {
  int level = 0;
  for (;; ++pos) {
    // The length is asked again each round, so a list that shrinks during the walk isn't read past
    // its end.
    const Py_ssize_t n = PyObject_Length(tok_list);
    if (n < 0) return -1;
    if (pos >= n) return n;
    Ref tok = Ref::steal(PySequence_GetItem(tok_list, pos));
    Py_UCS4 first = 0;
    if (!tok || !FirstChar(tok.get(), true, first)) return -1;
    // Without this skip an empty token at pos would leave the level at 0 and be taken for the end.
    if (first == 0) continue;  // an empty token
    level += core::BracketDelta(first);
    if (level == 0) return pos;
  }
}

// The index of the first token equal to tok at bracket level 0, or the list's length when there is
// none; -1 is a failure. Looking for "," in "f", "(", ",", ")", "," passes index 2, which is at
// level 1, and gives 4.
Py_ssize_t FindNonNestedTokenInList(PyObject* tok_list, PyObject* tok, int start) {
  Ref want = Ref::steal(textkit::gApi.AsStr(tok, nullptr));
  if (!want) return -1;
  int level = 0;
  for (Py_ssize_t i = start;; ++i) {
    const Py_ssize_t n = PyObject_Length(tok_list);
    if (n < 0) return -1;
    if (i >= n) return n;
    Ref item = Ref::steal(PySequence_GetItem(tok_list, i));
    Ref text = item ? Ref::steal(textkit::gApi.AsStr(item.get(), nullptr)) : Ref();
    if (!text) return -1;
    // The comparison comes before the token's own bracket is counted, so an opening bracket at
    // level 0 can itself be found, while the one closing it is still seen at level 1 and is not.
    if (level == 0 && text.get() != Py_None) {
      const int eq = PyObject_RichCompareBool(text.get(), want.get(), Py_EQ);
      if (eq) return eq < 0 ? -1 : i;
    }
    Py_UCS4 first = 0;
    // Unlike in FindNestingEnd, an empty token is an error here, unless it has just matched at
    // level 0.
    if (!FirstChar(text.get(), false, first)) return -1;
    level += core::BracketDelta(first);
  }
}

template <PyObject* (*Split)(PyObject*, const SplitOptions*)>
PyObject* PySplitBracketed(kit::Typed<&PyUnicode_Type> s, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end,
                           kit::Opt<bool> strip) {
  // Left-out arguments get their defaults here, so the splitter receives all three options: the
  // whole string, with strip on.
  const SplitOptions opt{3, {start.or_(0), end.or_(PY_SSIZE_T_MAX), strip.or_(true) ? 1 : 0}};
  return Split(s, &opt);
}

Py_ssize_t PyFindEndSubscript(PyObject* s) { return NativeSize(FindEndSubscript(s)); }

// `container` (None: a new empty one made by `make`), after calling its
// method `name` with `arg`; `fast` does it for the exact kind.
template <class Fast>
PyObject* AddToContainer(PyObject* container, PyObject* (*make)(), bool (*is_kind)(PyObject*), Fast fast,
                         PyObject* name, PyObject* arg) {
  // Either way out holds a reference of its own, so the result is a new reference even when it is
  // the caller's container, which is changed in place.
  Ref out = container == Py_None ? Ref::steal(make()) : Ref::borrow(container);
  if (!out) return nullptr;
  // IsList and IsSet hold for subclasses too, so those go through the C call. A frozenset is no
  // set here and goes on to the method call.
  if (is_kind(out.get())) {
    if (!fast(out.get(), arg)) return nullptr;
  } else if (!Ref::steal(PyObject_CallMethodOneArg(out.get(), name, arg))) {
    return nullptr;
  }
  return out.release();
}

PyObject* NewList() { return PyList_New(0); }
PyObject* NewSet() { return PySet_New(nullptr); }
bool IsList(PyObject* o) { return PyList_Check(o); }
bool IsSet(PyObject* o) { return PySet_Check(o); }
// Sends every container to the method call, so the fast function given along with it is never run.
bool NeverFast(PyObject*) { return false; }

// Callers must keep the result: with None for current_list the value is only in the new list
// returned.
PyObject* AppendToPossiblyNoneList(PyObject* current_list, PyObject* val) {
  return AddToContainer(
      current_list, NewList, IsList, [](PyObject* l, PyObject* v) { return PyList_Append(l, v) == 0; },
      kit::Interned<"append">(), val);
}

PyObject* AddToPossiblyNoneSet(PyObject* current_set, PyObject* val) {
  return AddToContainer(
      current_set, NewSet, IsSet, [](PyObject* s, PyObject* v) { return PySet_Add(s, v) == 0; }, kit::Interned<"add">(),
      val);
}

// values is any iterable. With None for current_set the result is a new set, so later changes to
// it don't reach values.
PyObject* UpdatePossiblyNoneSet(PyObject* current_set, PyObject* values) {
  return AddToContainer(
      current_set, NewSet, NeverFast, [](PyObject*, PyObject*) { return false; }, kit::Interned<"update">(), values);
}

}  // namespace

// The strings are the names and keywords Python callers use, in the order of the C++ parameters.
// Functions that report failure as -2 are entered through their Py faces. kEnd must stay last,
// since Python reads a method table up to its end mark.
PyMethodDef kTrailerFunctions[] = {
    kit::Def<"SplitTrailers", SplitTrailers, "s">::Function(),
    kit::Def<"_AppendOneTrailer", PyAppendOneTrailer, "trailer_list", "utf8_ptr", "start_pos", "end_pos">::Function(),
    kit::Def<"_IsSingleName", PyIsSingleName, "utf8_ptr", "start_pos", "end_pos">::Function(),
    kit::Def<"IsAtomExpr", IsAtomExpr, "s">::Function(),
    kit::Def<"IsAfterNameTok", PyIsAfterNameTok, "s", "after_pos", "end_pos">::Function(),
    kit::Def<"FindEndOfPossibleIndexSuffix", PyFindEndOfPossibleIndexSuffix, "maybe_scope", "pos",
             "end_pos">::Function(),
    kit::Def<"JoinTokens", JoinTokens, "toks">::Function(),
    kit::Def<"_TokenBytePartOfAlnum", TokenBytePartOfAlnum, "b">::Function(),
    kit::Def<"FindNestingEnd", FindNestingEnd, "tok_list", "pos">::Function(),
    kit::Def<"FindNonNestedTokenInList", FindNonNestedTokenInList, "tok_list", "tok", "start">::Function(),
    kit::Def<"SplitSubscripts", PySplitBracketed<SplitSubscripts>, "s", "start", "end", "strip">::Function(),
    kit::Def<"SplitArguments", PySplitBracketed<SplitArguments>, "s", "start", "end", "strip">::Function(),
    kit::Def<"FindEndSubscript", PyFindEndSubscript, "s">::Function(),
    kit::Def<"AppendToPossiblyNoneList", AppendToPossiblyNoneList, "current_list", "val">::Function(),
    kit::Def<"AddToPossiblyNoneSet", AddToPossiblyNoneSet, "current_set", "val">::Function(),
    kit::Def<"UpdatePossiblyNoneSet", UpdatePossiblyNoneSet, "current_set", "values">::Function(),
    kit::kEnd,
};

}  // namespace namefacts
