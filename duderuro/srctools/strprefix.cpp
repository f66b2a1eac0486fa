// Tests on the start of a string literal: is there one, which letters stand
// before its quote, and which of them is not the raw marker.
#include "internal.h"

namespace srctools {

namespace {

constexpr bool IsQuote(Py_UCS4 c) { return c == '"' || c == '\''; }

// Checks `s` and adjusts the positions; false with the exception set.
bool Prepare(PyObject* s, Py_ssize_t& start, Py_ssize_t& end) {
  if (s == Py_None) {
    RaiseNoneHasNoLen();
    return false;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return false;
  // The length is read only after the type check, since PyUnicode_GET_LENGTH needs a str. Both
  // positions are written back through the references, so callers index `s` with the adjusted
  // values.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  start = textkit::AdjustPosArg(start, n);
  end = textkit::AdjustPosArg(end, n);
  return true;
}

int IsStringStartAdjusted(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  kit::Ref text;
  // The whole text is passed on without a copy. Otherwise the range is cut out first, and one with
  // start at or past end counts as empty text. For "x = 'a'" with start 4, the tokenizer sees
  // "'a'".
  if (start == 0 && end == PyUnicode_GET_LENGTH(s)) {
    text = kit::Ref::borrow(s);
  } else {
    text = kit::Ref::steal(start < end ? PyUnicode_Substring(s, start, end) : PyUnicode_New(0, 0));
    if (!text) return -2;
  }
  const int type = gQuickpath.GetTokenType(text.get(), nullptr);
  // Must come before the comparison below, which would turn an error into a plain 0.
  if (type == -2) return -2;
  return type == quickpath::kString;
}

PyObject* NulChar() { return PyUnicode_FromOrdinal(0); }

}  // namespace

int IsStringStart(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  if (!Prepare(s, start, end)) return -2;
  return IsStringStartAdjusted(s, start, end);
}

PyObject* GetStringPrefix(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  if (!Prepare(s, start, end)) return nullptr;
  const int is_string = IsStringStartAdjusted(s, start, end);
  if (is_string < 0) return nullptr;
  if (is_string) {
    // Looks at three characters at most: two prefix letters and the quote. For rb'x' the quote is
    // at i = 2 and the result is "rb"; for 'x' it is at i = 0 and the result is empty.
    for (Py_ssize_t i = start; i < start + 3 && i < end; ++i) {
      if (IsQuote(PyUnicode_READ_CHAR(s, i))) return PyUnicode_Substring(s, start, i);
    }
  }
  return PyUnicode_New(0, 0);
}

PyObject* GetStringNonRawPrefixChar(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  if (!Prepare(s, start, end)) return nullptr;
  const int is_string = IsStringStartAdjusted(s, start, end);
  if (is_string < 0) return nullptr;
  if (is_string) {
    for (Py_ssize_t i = start; i < start + 3 && i < end; ++i) {
      const Py_UCS4 c = PyUnicode_READ_CHAR(s, i);
      if (IsQuote(c)) break;
      // Rb'x' skips the R and gives "b". r'x' goes on to the quote and ends with NulChar's "\0",
      // so a successful result is one character long whatever the prefix.
      if (c == 'r' || c == 'R') continue;
      return PyUnicode_FromOrdinal(static_cast<int>(c));
    }
  }
  return NulChar();
}

namespace {

kit::Truth IsStringStartFunction(kit::Typed<&PyUnicode_Type> s, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end) {
  return {IsStringStart(s, start.or_(0), end.or_(kLargestIndex))};
}

// The implementation is a template argument, so each use gives kit::Def a separate function with
// the same defaults.
template <PyObject* (*Prefix)(PyObject*, Py_ssize_t, Py_ssize_t)>
PyObject* PrefixFunction(kit::Typed<&PyUnicode_Type> s, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end) {
  return Prefix(s, start.or_(0), end.or_(kLargestIndex));
}

}  // namespace

PyMethodDef kStringPrefixFunctions[] = {
    kit::Def<"IsStringStart", IsStringStartFunction, "s", "start", "end">::Function(),
    kit::Def<"GetStringPrefix", PrefixFunction<GetStringPrefix>, "s", "start", "end">::Function(),
    kit::Def<"GetStringNonRawPrefixChar", PrefixFunction<GetStringNonRawPrefixChar>, "s", "start", "end">::Function(),
    kit::kEnd,
};

}  // namespace srctools
