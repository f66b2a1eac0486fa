// Non-nested search and split: finding text and cutting text on a separator
// at bracket level 0 outside string literals, the step over one bracketed
// group or literal, and the small string-literal and integer helpers.
#include <vector>

#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

// Default end position, meaning "to the end of the text"; AdjustPosArg later fits it to the real
// length.
constexpr Py_ssize_t kLargest = PY_SSIZE_T_MAX;

// The search bytes of NonNestedFind: exact bytes, or a str's UTF-8 form.
bool FindBytesOf(PyObject* to_find, std::string_view& out) {
  if (PyBytes_Check(to_find)) {
    if (!kit::ExpectType(to_find, &PyBytes_Type, false)) return false;
    out = kit::BytesView(to_find);
    return true;
  }
  if (!kit::ExpectType(to_find, &PyUnicode_Type, false, kit::Match::Subclass)) return false;
  const std::optional<std::string_view> utf8 = kit::Utf8View(to_find);
  if (!utf8) return false;
  out = *utf8;
  return true;
}

// The search over a CNonNestedSearch object lent from the pool.
struct SearcherSearch {
  // All three pointers are borrowed; SplitImpl keeps the searcher alive in a Ref for as long as
  // this adapter is in use.
  quickpath::NonNestedSearchObject* searcher;
  PyObject* text;
  PyObject* sep_bytes;
  // The two views go unused because the searcher object reads text and sep_bytes itself; only the
  // byte range is passed on.
  bool Start(std::string_view, std::string_view, core::Pos start, core::Pos end) {
    return quickpath::NonNestedSearchInitWith(searcher, text, sep_bytes, start, end) == 0;
  }
  core::Pos Next() { return gQuickpath.NonNestedSearchFindNext(searcher); }
};

// Returns an owned reference. The pool holds at most one object, and its slot is set to None while
// that object is lent out, so a second split started in the meantime builds a searcher of its own
// instead of sharing state.
PyObject* ObtainNonNestedSearch() {
  if (gUnusedNonNestedSearch && gUnusedNonNestedSearch != Py_None) {
    PyObject* searcher = gUnusedNonNestedSearch;
    gUnusedNonNestedSearch = Py_NewRef(Py_None);
    return searcher;
  }
  return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gQuickpath.nonNestedSearch.type));
}

// The pool takes a reference of its own, so the caller still has to drop the one it holds. An
// object already in the slot is replaced.
void ReleaseNonNestedSearch(PyObject* searcher) { kit::Assign(gUnusedNonNestedSearch, Py_NewRef(searcher)); }

// str.strip() also removes the separators 0x1C to 0x1F, which bytes.strip() keeps, hence two
// predicates.
bool IsStrSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); }
bool IsBytesSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// One part: the bytes from start to end as str or bytes, stripped with the
// strip() of its type when asked.
PyObject* CreateSinglePart(const char* ptr, Py_ssize_t start, Py_ssize_t end, bool as_str, bool strip) {
  if (strip) {
    auto space = as_str ? IsStrSpace : IsBytesSpace;
    while (start < end && space(static_cast<unsigned char>(ptr[start]))) ++start;
    while (end > start && space(static_cast<unsigned char>(ptr[end - 1]))) --end;
  }
  if (!as_str) return textkit::gApi.AsUtf8FromPtr(ptr, start, end);
  Ref part = Ref::steal(textkit::gApi.AsStrFromPtr(ptr, start, end));
  // Other white space can only be non-ASCII at either end.
  const bool wide_end = start < end && (static_cast<unsigned char>(ptr[start]) >= 0x80 ||
                                        static_cast<unsigned char>(ptr[end - 1]) >= 0x80);
  // The byte loops stop at the first non-ASCII byte, which may begin or end a wide space such as
  // U+3000. Only then is Python's own strip() needed; it also removes ASCII spaces lying behind
  // the wide one. Bytes parts have already returned above, since bytes.strip() knows ASCII white
  // space only.
  if (!part || !strip || !wide_end) return part.release();
  return PyObject_CallMethodNoArgs(part.get(), kit::Interned<"strip">());
}

// The split itself: `sep_bytes` must be one ASCII byte.
PyObject* SplitImpl(PyObject* text, PyObject* sep_bytes, Py_ssize_t start, Py_ssize_t end, bool strip) {
  if (sep_bytes == Py_None) {
    kit::NoLen(sep_bytes);
    return nullptr;
  }
  if (!kit::ExpectType(sep_bytes, &PyBytes_Type, false, kit::Match::Subclass)) return nullptr;
  // An ASCII byte never occurs inside a multi-byte UTF-8 character, so a cut at this separator
  // cannot split a character.
  if (PyBytes_GET_SIZE(sep_bytes) != 1 || static_cast<unsigned char>(PyBytes_AS_STRING(sep_bytes)[0]) >= 0x80) {
    PyErr_SetString(PyExc_ValueError, "sep must be a single ascii char with ord() < 128");
    return nullptr;
  }
  std::string_view utf8;
  if (!Utf8Of(text, utf8)) {
    // Utf8Of can return false with no exception set, when the type is simply not one it takes. The
    // error is then chosen here: a missing length for None and non-sequences, a wrong type for
    // other sequences.
    if (PyErr_Occurred()) return nullptr;
    if (text == Py_None || !PySequence_Check(text)) {
      kit::NoLen(text);
    } else {
      kit::ExpectType(text, &PyUnicode_Type, false);
    }
    return nullptr;
  }
  const bool as_str = PyUnicode_Check(text);
  // The list holds the text object itself, and start, end and strip play no part.
  if (utf8.empty()) return Py_BuildValue("[O]", text);  // one empty part
  if (as_str) {
    start = ByteOffsetOfChar(text, utf8, start);
    end = ByteOffsetOfChar(text, utf8, end);
  } else {
    start = textkit::AdjustPosArg(start, static_cast<Py_ssize_t>(utf8.size()));
    end = textkit::AdjustPosArg(end, static_cast<Py_ssize_t>(utf8.size()));
  }
  Ref searcher = Ref::steal(ObtainNonNestedSearch());
  if (!searcher) return nullptr;
  SearcherSearch search{reinterpret_cast<quickpath::NonNestedSearchObject*>(searcher.get()), text, sep_bytes};
  std::vector<core::Range> ranges;
  // On failure the Ref drops the searcher and the pool stays empty, so a half-used object is never
  // lent again; the next split creates a new one.
  if (!core::SplitRanges(search, utf8, {}, start, end, ranges)) return nullptr;  // the searcher is not returned
  ReleaseNonNestedSearch(searcher.get());
  Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(ranges.size())));
  if (!out) return nullptr;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    PyObject* part = CreateSinglePart(utf8.data(), ranges[i].begin, ranges[i].end, as_str, strip);
    if (!part) return nullptr;
    // PyList_SET_ITEM takes over the reference to part, so it must not be released here. If a
    // later part fails, dropping out frees the parts already stored.
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), part);
  }
  return out.release();
}

}  // namespace

// --- Positions of str texts ----------------------------------------------------------------

Py_ssize_t ByteOffsetOfChar(PyObject* text, std::string_view utf8, Py_ssize_t pos) {
  const Py_ssize_t chars = PyUnicode_GET_LENGTH(text);
  pos = textkit::AdjustPosArg(pos, chars);
  const auto bytes = static_cast<Py_ssize_t>(utf8.size());
  // Equal counts mean pure ASCII, where both kinds of position agree and no scan is needed.
  if (bytes == chars) return pos;
  if (pos == chars) return bytes;
  Py_ssize_t i = 0;
  for (Py_ssize_t seen = 0; i < bytes; ++i) {
    // seen goes up only on a first byte, because && skips the right side for the others; the loop
    // stops on the first byte of character number pos.
    if (textkit::IsLeadByte(static_cast<unsigned char>(utf8[i])) && seen++ == pos) break;
  }
  return i;
}

// The reverse of ByteOffsetOfChar: it counts the characters that begin before offset. In "é=x",
// offset 2 gives 1.
Py_ssize_t CharOffsetOfByte(PyObject* text, std::string_view utf8, Py_ssize_t offset) {
  if (static_cast<Py_ssize_t>(utf8.size()) == PyUnicode_GET_LENGTH(text)) return offset;
  Py_ssize_t chars = 0;
  for (Py_ssize_t i = 0; i < offset && i < static_cast<Py_ssize_t>(utf8.size()); ++i) {
    chars += textkit::IsLeadByte(static_cast<unsigned char>(utf8[i])) ? 1 : 0;
  }
  return chars;
}

// --- Search ------------------------------------------------------------------------------

Py_ssize_t FindInText(PyObject* text, std::string_view find, Py_ssize_t start, Py_ssize_t end, bool last) {
  StateSearch search;
  if (PyBytes_Check(text)) {
    if (!kit::ExpectType(text, &PyBytes_Type, false)) return -2;
    const Py_ssize_t n = PyBytes_GET_SIZE(text);
    const std::string_view bytes(PyBytes_AS_STRING(text), static_cast<std::size_t>(n));
    return core::Find(search, bytes, find, textkit::AdjustPosArg(start, n), textkit::AdjustPosArg(end, n), last);
  }
  if (!PyUnicode_Check(text)) return -1;
  if (!kit::ExpectType(text, &PyUnicode_Type, false)) return -2;
  std::string_view utf8;
  if (!Utf8Of(text, utf8)) return -2;
  const Py_ssize_t found =
      core::Find(search, utf8, find, ByteOffsetOfChar(text, utf8, start), ByteOffsetOfChar(text, utf8, end), last);
  // 0 is the same in both units, and the negative codes must pass through unchanged.
  return found < 1 ? found : CharOffsetOfByte(text, utf8, found);
}

Py_ssize_t NonNestedFind(PyObject* text_obj, PyObject* to_find, const FindOptions* opt) {
  std::string_view find;
  if (!FindBytesOf(to_find, find)) return -2;
  return FindInText(text_obj, find, kit::OptionalOr<0>(opt, 0), kit::OptionalOr<1>(opt, kLargest),
                    kit::OptionalOr<2>(opt, 0) != 0);
}

// Stricter than NonNestedFind: both arguments must be bytes, and any other type is a TypeError
// rather than -1. Positions are byte offsets throughout, so the result needs no conversion.
Py_ssize_t NonNestedFindBytes(PyObject* text_bytes, PyObject* s_bytes, const FindOptions* opt) {
  for (PyObject* arg : {text_bytes, s_bytes}) {
    if (!PyBytes_Check(arg)) {
      PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(arg)->tp_name);
      return -2;
    }
  }
  const Py_ssize_t n = PyBytes_GET_SIZE(text_bytes);
  StateSearch search;
  return core::Find(search, std::string_view(PyBytes_AS_STRING(text_bytes), static_cast<std::size_t>(n)),
                    kit::BytesView(s_bytes), textkit::AdjustPosArg(kit::OptionalOr<0>(opt, 0), n),
                    textkit::AdjustPosArg(kit::OptionalOr<1>(opt, kLargest), n), kit::OptionalOr<2>(opt, 0) != 0);
}

// --- Split ---------------------------------------------------------------------------------

PyObject* NonNestedSplit(PyObject* text, PyObject* sep, const SplitOptions* opt) {
  // The separator is turned to UTF-8 first, so its length check in SplitImpl counts bytes: "é" is
  // one character but two bytes and is refused.
  Ref sep_bytes = Ref::steal(textkit::gApi.AsUtf8(sep, nullptr));
  if (!sep_bytes) return nullptr;
  return SplitImpl(text, sep_bytes.get(), kit::OptionalOr<0>(opt, 0), kit::OptionalOr<1>(opt, kLargest),
                   kit::OptionalOr<2>(opt, 0) != 0);
}

PyObject* NonNestedSplitUnicode(PyObject* text, PyObject* sep, Py_ssize_t start, Py_ssize_t end, int strip) {
  if (!kit::ExpectType(text, &PyUnicode_Type, false) || !kit::ExpectType(sep, &PyUnicode_Type, false)) return nullptr;
  // The leading 3 says that all three options are given, so none falls back to its default.
  const SplitOptions opt{3, {start, end, strip}};
  return NonNestedSplit(text, sep, &opt);
}

PyObject* NonNestedSplitBytes(PyObject* text, PyObject* sep, Py_ssize_t start, Py_ssize_t end, int strip) {
  if (!kit::ExpectType(text, &PyBytes_Type, false) || !kit::ExpectType(sep, &PyBytes_Type, false)) return nullptr;
  return SplitImpl(text, sep, start, end, strip != 0);
}

// --- The step over one group or literal --------------------------------------------------------

Py_ssize_t NextNonNestedUtf8PtrIndex(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
  if (pos >= end_pos) return end_pos;
  Py_ssize_t level = 0;
  for (Py_ssize_t i = pos; i < end_pos;) {
    const char c = utf8_ptr[i];
    if (quickpath::IsQuoteByte(c)) {
      Py_ssize_t literal = i;
      // A literal must be read from its f prefix, also when written rf or fr. The look back may go
      // before pos on purpose: with "f'a'", the step from 0 passes only the "f" and returns 1, and
      // the step from 1 must still find the prefix at 0.
      if (i > 0 && (utf8_ptr[i - 1] == 'f' || utf8_ptr[i - 1] == 'F')) {
        literal = i - 1;
      } else if (i > 1 && (utf8_ptr[i - 1] == 'r' || utf8_ptr[i - 1] == 'R') &&
                 (utf8_ptr[i - 2] == 'f' || utf8_ptr[i - 2] == 'F')) {
        literal = i - 2;
      }
      const Py_ssize_t end = gQuickpath.api.GetTokenEndUtf8PtrAndLen(utf8_ptr, end_pos, literal, 0);
      if (end == -2) return -1;
      // An end that does not lie past the quote would bring no progress, so the rest of the range
      // counts as one step.
      if (end <= i) return end_pos;
      // At level 0 the literal is the whole step. Inside a group it is jumped over, so that
      // brackets within it do not change the level.
      if (level == 0) return end;
      if (end >= end_pos) return end_pos;
      i = end;
      continue;
    }
    if (quickpath::IsOpenBracketByte(c)) {
      ++level;
    } else if (quickpath::IsCloseBracketByte(c)) {
      --level;
    }
    ++i;
    // Tested after the byte is consumed, so a plain byte at level 0 and the bracket that closes a
    // group both end the step just past themselves.
    if (level == 0) return i;
    if (i == end_pos) return end_pos;
  }
  return end_pos;
}

// --- Python faces ----------------------------------------------------------------------------

namespace {

FindOptions FindArgs(kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end, kit::Opt<bool> flag) {
  return FindOptions{3, {start.or_(0), end.or_(kLargest), flag.or_(false) ? 1 : 0}};
}

// A native size result for Python: -2 (error set) becomes the kit's -1.
Py_ssize_t SizeResult(Py_ssize_t r) { return r == -2 ? -1 : r; }

Py_ssize_t PyNonNestedFind(PyObject* text_obj, PyObject* to_find, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end,
                           kit::Opt<bool> last) {
  const FindOptions opt = FindArgs(start, end, last);
  return SizeResult(NonNestedFind(text_obj, to_find, &opt));
}

Py_ssize_t PyNonNestedFindBytes(kit::Typed<&PyBytes_Type> text_bytes, kit::Typed<&PyBytes_Type> s_bytes,
                                kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end, kit::Opt<bool> last) {
  const FindOptions opt = FindArgs(start, end, last);
  return SizeResult(NonNestedFindBytes(text_bytes, s_bytes, &opt));
}

PyObject* PyNonNestedSplit(PyObject* text, PyObject* sep, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end,
                           kit::Opt<bool> strip) {
  const SplitOptions opt = FindArgs(start, end, strip);
  return NonNestedSplit(text, sep, &opt);
}

PyObject* PyNonNestedSplitUnicode(kit::Typed<&PyUnicode_Type, false> text, kit::Typed<&PyUnicode_Type, false> sep,
                                  Py_ssize_t start, Py_ssize_t end, bool strip) {
  return NonNestedSplitUnicode(text, sep, start, end, strip);
}

PyObject* PyNonNestedSplitBytes(kit::Typed<&PyBytes_Type, false> text, kit::Typed<&PyBytes_Type, false> sep,
                                Py_ssize_t start, Py_ssize_t end, bool strip) {
  return NonNestedSplitBytes(text, sep, start, end, strip);
}

PyObject* PyNonNestedSplitImpl(PyObject* text, kit::Typed<&PyBytes_Type> sep_bytes, Py_ssize_t start, Py_ssize_t end,
                               bool strip) {
  return SplitImpl(text, sep_bytes, start, end, strip);
}

// The Python faces of the buffer-and-positions functions check the
// positions against the bytes given.
bool CheckBufferRange(PyObject* buffer, Py_ssize_t start, Py_ssize_t end) {
  if (start >= 0 && end >= 0 && end <= PyBytes_GET_SIZE(buffer)) return true;
  PyErr_SetString(PyExc_IndexError, "position outside the bytes given");
  return false;
}

PyObject* PyCreateSinglePart(kit::Typed<&PyBytes_Type, false> ptr, Py_ssize_t start_i, Py_ssize_t end_i, bool as_str,
                             bool strip) {
  if (!CheckBufferRange(ptr, start_i, end_i)) return nullptr;
  // A start beyond the end yields an empty part, and start then also lies within the buffer.
  if (start_i > end_i) start_i = end_i;
  return CreateSinglePart(PyBytes_AS_STRING(ptr.get()), start_i, end_i, as_str, strip);
}

Py_ssize_t PyNextNonNested(kit::Typed<&PyBytes_Type, false> utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
  if (!CheckBufferRange(utf8_ptr, pos, end_pos)) return -1;
  return NextNonNestedUtf8PtrIndex(PyBytes_AS_STRING(utf8_ptr.get()), pos, end_pos);
}

PyObject* PyObtainNonNestedSearch() { return ObtainNonNestedSearch(); }

void PyReleaseNonNestedSearch(PyObject* non_nested) {
  // SplitImpl casts the pooled object to the searcher's struct, so only that type or a subclass
  // may enter the pool. None is allowed and empties it.
  if (non_nested != Py_None &&
      !kit::ExpectType(non_nested, gQuickpath.nonNestedSearch.type, false, kit::Match::Subclass))
    return;
  ReleaseNonNestedSearch(non_nested);
}

// The index after the literal whose quote is at `pos`, or `pos`.
PyObject* FindStringEnd(PyObject* text, Py_ssize_t pos) {
  if (text == Py_None) {
    kit::NoLen(text);
    return nullptr;
  }
  if (!kit::ExpectType(text, &PyUnicode_Type, false)) return nullptr;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const Py_ssize_t at = pos < 0 ? pos + n : pos;
  if (at < 0 || at >= n) {
    PyErr_SetString(PyExc_IndexError, "string index out of range");
    return nullptr;
  }
  const Py_UCS4 c = PyUnicode_READ_CHAR(text, at);
  // Without a quote there, pos comes back as given, so a negative pos stays negative. With a quote
  // the result is an index counted from the start of the text.
  if (c != '"' && c != '\'') return PyLong_FromSsize_t(pos);
  const Py_ssize_t end = gQuickpath.GetTokenEnd(text, at);
  return end == -2 ? nullptr : PyLong_FromSsize_t(end);
}

// Counts the unbroken run of backslashes that ends just before i: for an "a" followed by two
// backslashes, i = 3 gives 2. An i equal to the length is valid, as the character at i is never
// read; zero or a negative i gives 0. -1 comes with an exception set.
Py_ssize_t CountPriorSlashes(PyObject* text, Py_ssize_t i) {
  if (text == Py_None) {
    PyErr_SetString(PyExc_ValueError, "text cannot be None");
    return -1;
  }
  if (!kit::ExpectType(text, &PyUnicode_Type, false)) return -1;
  if (i > PyUnicode_GET_LENGTH(text)) {
    PyErr_SetString(PyExc_IndexError, "string index out of range");
    return -1;
  }
  Py_ssize_t count = 0;
  if (i <= 0) return 0;
  for (Py_ssize_t k = i - 1; k >= 0 && PyUnicode_READ_CHAR(text, k) == '\\'; --k) ++count;
  return count;
}

// The integer of a decimal text, or fail_value.
PyObject* AsInt(PyObject* digits, kit::Opt<PyObject*> fail_value) {
  PyObject* fail = fail_value.or_(Py_None);
  if (digits == Py_None) {
    kit::NoLen(digits);
    return nullptr;
  }
  // A failure to get the bytes is passed on as an exception; fail_value stands in only for text
  // that is not a number.
  Ref bytes = Ref::steal(textkit::gApi.AsUtf8(digits, nullptr));
  if (!bytes) return nullptr;
  // A single byte is settled without int(): "7" gives 7, anything but a digit gives fail_value.
  if (PyBytes_GET_SIZE(bytes.get()) == 1) {
    const char c = PyBytes_AS_STRING(bytes.get())[0];
    return c >= '0' && c <= '9' ? PyLong_FromLong(c - '0') : Py_NewRef(fail);
  }
  // Longer text follows the rules of int(), so a sign and surrounding white space are accepted: "
  // 12" gives 12. Empty text raises inside and ends as fail_value.
  Ref value = Ref::steal(PyNumber_Long(bytes.get()));
  if (!value) {
    // The exception must be cleared, because returning a value with one still pending is an error
    // in the C API.
    PyErr_Clear();
    return Py_NewRef(fail);
  }
  return value.release();
}

}  // namespace

// The argument names are matched to the C++ parameters by position, so the two orders must stay in
// step. kEnd closes the table and must remain last.
PyMethodDef kNonNestedFunctions[] = {
    kit::Def<"NonNestedFind", PyNonNestedFind, "text_obj", "to_find", "start", "end", "last">::Function(),
    kit::Def<"NonNestedFindBytes", PyNonNestedFindBytes, "text_bytes", "s_bytes", "start", "end", "last">::Function(),
    kit::Def<"NonNestedSplit", PyNonNestedSplit, "text", "sep", "start", "end", "strip">::Function(),
    kit::Def<"NonNestedSplitUnicode", PyNonNestedSplitUnicode, "text", "sep", "start", "end", "strip">::Function(),
    kit::Def<"NonNestedSplitBytes", PyNonNestedSplitBytes, "text", "sep", "start", "end", "strip">::Function(),
    kit::Def<"_NonNestedSplitImpl", PyNonNestedSplitImpl, "text", "sep_bytes", "start", "end", "strip">::Function(),
    kit::Def<"_CreateSinglePart", PyCreateSinglePart, "ptr", "start_i", "end_i", "as_str", "strip">::Function(),
    kit::Def<"_ObtainNonNestedSearch", PyObtainNonNestedSearch>::Function(),
    kit::Def<"_ReleaseNonNestedSearch", PyReleaseNonNestedSearch, "non_nested">::Function(),
    kit::Def<"_NonInlineNextNonNestedUtf8PtrIndex", PyNextNonNested, "utf8_ptr", "pos", "end_pos">::Function(),
    kit::Def<"FindStringEnd", FindStringEnd, "text", "pos">::Function(),
    kit::Def<"_CountPriorSlashesUnicode", CountPriorSlashes, "text", "i">::Function(),
    kit::Def<"AsInt", AsInt, "digits", "fail_value">::Function(),
    kit::kEnd,
};

}  // namespace namefacts
