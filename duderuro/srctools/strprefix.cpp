// Tests on the start of a string literal: is there one, which letters stand
// before its quote, and which of them is not the raw marker.
#include <array>
#include <type_traits>

#include "duderuro/srctools/core.h"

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
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  start = textkit::AdjustPosArg(start, n);
  end = textkit::AdjustPosArg(end, n);
  return true;
}

int IsStringStartAdjusted(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  kit::Ref text;
  if (start == 0 && end == PyUnicode_GET_LENGTH(s)) {
    text = kit::Ref::borrow(s);
  } else {
    text = kit::Ref::steal(start < end ? PyUnicode_Substring(s, start, end) : PyUnicode_New(0, 0));
    if (!text) return -2;
  }
  const int type = gQuickpath.GetTokenType(text.get(), nullptr);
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
      if (c == 'r' || c == 'R') continue;
      return PyUnicode_FromOrdinal(static_cast<int>(c));
    }
  }
  return NulChar();
}

namespace {

template <class R, R (*Test)(PyObject*, Py_ssize_t, Py_ssize_t)>
R Face(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const kit::Params<3> p{name, {"s", "start", "end"}, 1};
  std::array<PyObject*, 3> a;
  Py_ssize_t start = 0, end = kLargestIndex;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "s") ||
      (a[1] && !kit::ToSsize(a[1], start)) || (a[2] && !kit::ToSsize(a[2], end))) {
    if constexpr (std::is_same_v<R, int>) {
      return -2;
    } else {
      return nullptr;
    }
  }
  return Test(a[0], start, end);
}

PyObject* Py_IsStringStart(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const int r = Face<int, IsStringStart>("IsStringStart", args, nargs, kwnames);
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject* Py_GetStringPrefix(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return Face<PyObject*, GetStringPrefix>("GetStringPrefix", args, nargs, kwnames);
}

PyObject* Py_GetStringNonRawPrefixChar(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return Face<PyObject*, GetStringNonRawPrefixChar>("GetStringNonRawPrefixChar", args, nargs, kwnames);
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

}  // namespace

PyMethodDef kStringPrefixFunctions[] = {
    {"IsStringStart", kit::CFunc(Py_IsStringStart), kFast, nullptr},
    {"GetStringPrefix", kit::CFunc(Py_GetStringPrefix), kFast, nullptr},
    {"GetStringNonRawPrefixChar", kit::CFunc(Py_GetStringNonRawPrefixChar), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace srctools
