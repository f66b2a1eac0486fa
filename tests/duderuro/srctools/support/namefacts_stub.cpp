// A test module named duderuro.namefacts with the one function srctools
// calls by name, NonNestedFind, until the real module exists. Loaded by the
// tests under that name; never part of the package tree.
#include <array>

#include "duderuro/srctools/helpers.h"
#include "duderuro/textkit/textkit.h"

namespace namefacts_stub {
namespace {

// The largest signed size: the default end.
constexpr Py_ssize_t kLargestIndex = PY_SSIZE_T_MAX;

// A character position of `text` as a byte offset of its UTF-8 form.
Py_ssize_t ByteOffsetForCharPos(PyObject* text, Py_ssize_t pos, Py_ssize_t utf8_len) {
  // Returns -2 with an error set on failure, a value that no offset can take.
  const Py_ssize_t char_len = PyUnicode_GET_LENGTH(text);
  pos = textkit::AdjustPosArg(pos, char_len);
  // A character outside ASCII takes at least two bytes in UTF-8, so equal lengths mean one byte
  // per character and the same offsets.
  if (utf8_len == char_len) return pos;
  if (pos == char_len) return utf8_len;
  if (pos == 0) return 0;
  // The offset is the UTF-8 length of the characters before pos. In "éa", position 1 has one
  // two-byte character before it, which gives 2.
  const textkit::Range range{2, {0, pos}};
  const Py_ssize_t n = textkit::gApi.Utf8Len(text, &range);
  return n == -1 && PyErr_Occurred() ? -2 : n;
}

Py_ssize_t FindBytesPtr(const char* text, Py_ssize_t text_len, const char* find, Py_ssize_t find_len,
                        Py_ssize_t start, Py_ssize_t end, bool last) {
  // A negative end, or one past the text, means the whole text.
  if (end < 0 || end > text_len) end = text_len;
  srctools::tNonNestedStruct state{};
  if (srctools::InitNonNestedStruct(&state, text, find, find_len, start, end) < 0) return -2;
  Py_ssize_t found = srctools::FindNextNonNestedStruct(&state);
  // Covers three cases: the first match is enough, there is no match (-1), or the search failed
  // (-2).
  if (!last || found < 0) return found;
  // The state carries on after each match, so the last one is found by going forward until -1 and
  // keeping the match before it.
  for (;;) {
    const Py_ssize_t next = srctools::FindNextNonNestedStruct(&state);
    if (next == -2) return -2;
    if (next == -1) return found;
    found = next;
  }
}

Py_ssize_t NonNestedFind(PyObject* text_obj, PyObject* to_find, Py_ssize_t start, Py_ssize_t end, bool last) {
  const char* find;
  Py_ssize_t find_len;
  if (PyBytes_Check(to_find)) {
    if (!kit::ExpectType(to_find, &PyBytes_Type, false)) return -2;
    find = PyBytes_AS_STRING(to_find);
    find_len = PyBytes_GET_SIZE(to_find);
  } else if (PyUnicode_Check(to_find)) {
    // The buffer belongs to to_find and lasts as long as that object does.
    find = PyUnicode_AsUTF8AndSize(to_find, &find_len);
    if (!find) return -2;
  } else {
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "str", Py_TYPE(to_find)->tp_name);
    return -2;
  }
  if (PyBytes_Check(text_obj)) {
    if (!kit::ExpectType(text_obj, &PyBytes_Type, false)) return -2;
    const Py_ssize_t n = PyBytes_GET_SIZE(text_obj);
    return FindBytesPtr(PyBytes_AS_STRING(text_obj), n, find, find_len, textkit::AdjustPosArg(start, n),
                        textkit::AdjustPosArg(end, n), last);
  }
  // A text that is neither bytes nor str counts as not found, whereas a wrong to_find is a
  // TypeError.
  if (!PyUnicode_Check(text_obj)) return -1;
  if (!kit::ExpectType(text_obj, &PyUnicode_Type, false)) return -2;
  Py_ssize_t utf8_len;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text_obj, &utf8_len);
  if (!utf8) return -2;
  const Py_ssize_t byte_start = ByteOffsetForCharPos(text_obj, start, utf8_len);
  const Py_ssize_t byte_end = ByteOffsetForCharPos(text_obj, end, utf8_len);
  if (byte_start == -2 || byte_end == -2) return -2;
  const Py_ssize_t found = FindBytesPtr(utf8, utf8_len, find, find_len, byte_start, byte_end, last);
  // 0, -1 and -2 read the same in bytes and characters, and so does any offset in ASCII text.
  // Otherwise the offset is converted: the ";" in "é;" is at byte 2 but character 1.
  if (found < 1 || utf8_len == PyUnicode_GET_LENGTH(text_obj)) return found;
  const Py_ssize_t chars = textkit::gApi.CharOffsetForUtf8Offset(text_obj, found);
  return chars == -1 && PyErr_Occurred() ? -2 : chars;
}

PyObject* Py_NonNestedFind(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The first two arguments are required; the others may be null in the array, hence the tests
  // before they are converted.
  static const kit::Params<5> p{"NonNestedFind", {"text_obj", "to_find", "start", "end", "last"}, 2};
  std::array<PyObject*, 5> a;
  Py_ssize_t start = 0, end = kLargestIndex;
  bool last = false;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || (a[2] && !kit::ToSsize(a[2], start)) ||
      (a[3] && !kit::ToSsize(a[3], end)) || (a[4] && !kit::ToBool(a[4], last)))
    return nullptr;
  const Py_ssize_t r = NonNestedFind(a[0], a[1], start, end, last);
  // -2 stands for an error already set and becomes null, while -1 goes back to Python as an
  // ordinary result.
  return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

PyMethodDef kFunctions[] = {
    {"NonNestedFind", kit::CFunc(Py_NonNestedFind), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int Body(PyObject* m) {
  // Both tables are bound before the function is added, because the search calls through them.
  if (!srctools::BindHelpers() || !textkit::BindApi()) return -1;
  return PyModule_AddFunctions(m, kFunctions);
}

}  // namespace

using ThisModule = kit::LegacyModule<"duderuro.namefacts", Body>;

}  // namespace namefacts_stub

// Python looks for PyInit_ followed by the last part of the dotted module name.
PyMODINIT_FUNC PyInit_namefacts() { return namefacts_stub::ThisModule::Init(); }
