// The non-nested scan: from one stop char at bracket level 0 to the next over
// a str, skipping string literals whole.
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace srctools {

// Returns null so that functions with an object result can return the call directly; those with an
// int result ignore it and return their own error value.
PyObject* RaiseNoneHasNoLen() {
  kit::NoLen(Py_None);
  return nullptr;
}

namespace {

constexpr bool IsQuote(std::uint32_t c) { return c == '"' || c == '\''; }
constexpr bool IsOpenBracket(std::uint32_t c) { return c == '(' || c == '[' || c == '{'; }
constexpr bool IsCloseBracket(std::uint32_t c) { return c == ')' || c == ']' || c == '}'; }
constexpr bool IsBracket(std::uint32_t c) { return IsOpenBracket(c) || IsCloseBracket(c); }

// InitNonNestedScan sets one of the three pointers, according to the text's storage width. There
// is no bounds check, so callers compare the index with the end first.
std::uint32_t CharAt(const tNonNestedScanStruct* scan, Py_ssize_t i) {
  if (scan->data1) return scan->data1[i];
  if (scan->data2) return scan->data2[i];
  return scan->data4[i];
}

// Moves to the first character after `index` that is a stop char, a quote or
// a bracket, in the storage width of the text.
template <class Char>
Py_ssize_t FindInteresting(const Char* data, const Char (&stops)[8], Py_ssize_t from, Py_ssize_t end) {
  for (Py_ssize_t i = from; i < end; ++i) {
    const Char c = data[i];
    if (c == '"' || c == '\'' || c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}') return i;
    for (const Char s : stops) {
      if (c == s) return i;
    }
  }
  return end;
}

}  // namespace

// Zeroing also nulls the data pointers, which matters because CharAt and the search pick the
// storage width by the first pointer that is not null.
void ClearNonNestedScan(tNonNestedScanStruct* scan) { std::memset(scan, 0, sizeof(*scan)); }

int SetNonNestedStopChar(tNonNestedScanStruct* scan, Py_ssize_t i, PyObject* s) {
  if (i < 0 || i > 7) {
    PyErr_Format(PyExc_ValueError, "There can only be 8 stop chars: i=%zd", i);
    return -1;
  }
  if (s == Py_None) {
    RaiseNoneHasNoLen();
    return -1;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return -1;
  if (PyUnicode_GET_LENGTH(s) != 1) {
    PyErr_Format(PyExc_ValueError, "Length of stop char str instance is not 1: s=%R", s);
    return -1;
  }
  const Py_UCS4 c = PyUnicode_READ_CHAR(s, 0);
  // A stop char is stored only in the arrays wide enough for it. U+20AC exceeds 0xFF, so it goes
  // into the 4-byte and 2-byte arrays; cast to one byte it would become 0xAC and match a different
  // character.
  scan->stop_chars4[i] = c;
  if (c <= 0xFFFF) scan->stop_chars2[i] = static_cast<std::uint16_t>(c);
  if (c <= 0xFF) scan->stop_chars1[i] = static_cast<std::uint8_t>(c);
  return 0;
}

// The scan keeps bare pointers into the storage of `s` and takes no reference, so the caller must
// keep `s` alive while scanning.
int InitNonNestedScan(tNonNestedScanStruct* scan, PyObject* s, Py_ssize_t start, Py_ssize_t end, PyObject* to_find) {
  ClearNonNestedScan(scan);
  if (s == Py_None) {
    RaiseNoneHasNoLen();
    return -1;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false, kit::Match::Subclass)) return -1;
  scan->length = PyUnicode_GET_LENGTH(s);
  scan->kind = PyUnicode_KIND(s);
  void* data = PyUnicode_DATA(s);
  switch (scan->kind) {
    case PyUnicode_1BYTE_KIND:
      scan->data1 = static_cast<const std::uint8_t*>(data);
      break;
    case PyUnicode_2BYTE_KIND:
      scan->data2 = static_cast<const std::uint16_t*>(data);
      break;
    default:
      scan->data4 = static_cast<const std::uint32_t*>(data);
      break;
  }
  scan->start = start;
  scan->end = end;
  // Searching begins at index + 1, so standing one before the start lets the first character be
  // found too. With start 0 the index is -1.
  scan->index = start - 1;
  if (PyUnicode_Check(to_find)) {
    if (!kit::ExpectType(to_find, &PyUnicode_Type, false)) return -1;
    return SetNonNestedStopChar(scan, 0, to_find);
  }
  if (PyTuple_Check(to_find)) {
    const Py_ssize_t n = PyTuple_GET_SIZE(to_find);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyTuple_GET_ITEM(to_find, i);
      // None is let through here so that SetNonNestedStopChar refuses it with the len(None) error.
      if (item != Py_None && !kit::ExpectType(item, &PyUnicode_Type, false)) return -1;
      if (SetNonNestedStopChar(scan, i, item) < 0) return -1;
    }
  }
  return 0;
}

// Stop chars are tested first, so a bracket that is also a stop char answers 1. Its nesting is
// still counted, because NonNestedScanAdvance looks at the character and not at this kind.
int NonNestedScanCharKind(const tNonNestedScanStruct* scan, std::uint32_t c) {
  for (const std::uint32_t s : scan->stop_chars4) {
    if (c == s) return 1;
  }
  if (IsQuote(c)) return 2;
  if (IsBracket(c)) return 3;
  return 0;
}

int NonNestedScanAdvanceToNextNestingOrStopChar(tNonNestedScanStruct* scan) {
  const Py_ssize_t from = scan->index + 1;
  Py_ssize_t i;
  if (scan->data1) {
    i = FindInteresting(scan->data1, scan->stop_chars1, from, scan->end);
  } else if (scan->data2) {
    i = FindInteresting(scan->data2, scan->stop_chars2, from, scan->end);
  } else if (scan->data4) {
    i = FindInteresting(scan->data4, scan->stop_chars4, from, scan->end);
  } else {
    PyErr_SetNone(PyExc_ValueError);
    return -2;
  }
  scan->index = i;
  if (i >= scan->end) {
    scan->curr_char = 0;
    return 0;
  }
  scan->curr_char = CharAt(scan, i);
  return NonNestedScanCharKind(scan, scan->curr_char);
}

int NonNestedScanAdvance(PyObject* to_scan, tNonNestedScanStruct* scan) {
  if (scan->index >= scan->end) return 0;
  const std::uint32_t c = scan->curr_char;
  if (IsQuote(c)) {
    // The result is judged by the pending exception, not by its value. Taking at least index + 1
    // guarantees progress, without which NonNestedScanNext could loop forever on one quote.
    const Py_ssize_t literal_end = gQuickpath.GetTokenEnd(to_scan, scan->index, 0);
    if (PyErr_Occurred()) return -1;
    scan->index = std::max(literal_end, scan->index + 1);
    if (scan->index >= scan->end) {
      scan->curr_char = 0;
      return 0;
    }
    scan->curr_char = CharAt(scan, scan->index);
    const int kind = NonNestedScanCharKind(scan, scan->curr_char);
    // The character right after a literal is examined in place, since a search from index + 1
    // would miss a stop char there. A plain character must not answer 0, which means the end, so
    // it answers 3 and the next call searches on from it.
    return kind == 0 ? 3 : kind;
  }
  // A bracket is counted when the scan leaves it, not when it arrives. An opening bracket used as
  // a stop char is therefore judged at the level outside it, a closing one at the level inside.
  if (IsOpenBracket(c)) {
    ++scan->nesting;
  } else if (IsCloseBracket(c)) {
    --scan->nesting;
  }
  const int kind = NonNestedScanAdvanceToNextNestingOrStopChar(scan);
  if (kind == -2) return -1;
  return kind;
}

// Each call first leaves the current position, so a stop char already reported is not found again.
// Arriving at the end also answers 1. For "a,(b,c),d" with stop char "," the calls stop at 1, 7
// and 9, the end, each answering 1; the comma at 4 is passed over at nesting 1, and a fourth call
// answers 0.
int NonNestedScanNext(PyObject* to_scan, tNonNestedScanStruct* scan) {
  if (scan->index >= scan->end) return 0;
  for (;;) {
    const int r = NonNestedScanAdvance(to_scan, scan);
    if (r < 0) return -1;
    if (r == 0 || (r == 1 && scan->nesting == 0)) return 1;
  }
}

}  // namespace srctools
