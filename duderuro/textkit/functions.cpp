// textkit's Python-visible functions: the exported natives, the inline helpers
// of the public header and the Python-only readers, declared with the kit.
//
// Functions that take a buffer with positions check the positions against the
// buffer before reading; the native entries used by other modules do not.
#include <string_view>

#include "duderuro/textkit/internal.h"

namespace textkit {
namespace {

// A pointer argument given from Python: a bytes object or a byte array.
// Its data is read when used, after every argument has been converted (an
// argument's __index__ may resize a byte array).
template <kit::FixedString Name>
struct Buffer {
  PyObject* obj;
  const char* data() const { return PyByteArray_Check(obj) ? PyByteArray_AS_STRING(obj) : PyBytes_AS_STRING(obj); }
  Py_ssize_t size() const { return PyByteArray_Check(obj) ? PyByteArray_GET_SIZE(obj) : PyBytes_GET_SIZE(obj); }
};

// A code point argument: a one-character str or an integer 0 to 0x10FFFF.
struct CodePoint {
  Py_UCS4 value;
};

}  // namespace
}  // namespace textkit

namespace kit {

template <FixedString Name>
struct Convert<textkit::Buffer<Name>> {
  static bool FromPy(PyObject* o, textkit::Buffer<Name>& out) {
    out.obj = o;
    return PyByteArray_Check(o) || ArgType(o, &PyBytes_Type, Name.c_str(), false, Match::Subclass);
  }
};

template <>
struct Convert<textkit::CodePoint> {
  static bool FromPy(PyObject* o, textkit::CodePoint& out) {
    if (PyUnicode_Check(o)) {
      if (PyUnicode_GET_LENGTH(o) != 1) {
        PyErr_Format(PyExc_ValueError,
                     "only single character unicode strings can be converted to Py_UCS4, got length %zd",
                     PyUnicode_GET_LENGTH(o));
        return false;
      }
      out.value = PyUnicode_READ_CHAR(o, 0);
      return true;
    }
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) return false;
    if (v < 0 || v > 0x10FFFF) {
      PyErr_SetString(PyExc_OverflowError,
                      v < 0 ? "cannot convert negative value to Py_UCS4" : "value too large to convert to Py_UCS4");
      return false;
    }
    out.value = static_cast<Py_UCS4>(v);
    return true;
  }
};

}  // namespace kit

namespace textkit {
namespace {

using kit::Def;
using kit::Opt;
using Bytes = kit::Typed<&PyBytes_Type>;
using Str = kit::Typed<&PyUnicode_Type>;

// --- Positions ------------------------------------------------------------------------

// Refuses a position outside [lo, hi] with IndexError "<name> out of range".
bool InRange(Py_ssize_t value, Py_ssize_t lo, Py_ssize_t hi, const char* name) {
  if (value >= lo && value <= hi) return true;
  PyErr_Format(PyExc_IndexError, "%s out of range", name);
  return false;
}

// A byte range [start, end) of a buffer, checked when it is not empty.
template <class B>
bool CheckedRange(const B& buf, Py_ssize_t start, Py_ssize_t end) {
  return start >= end || (InRange(start, 0, buf.size(), "start") && InRange(end, 0, buf.size(), "end"));
}

// The (buffer, pos, end_pos) of the position helpers: end_pos within the
// buffer and pos not negative.
template <class B>
bool CheckedPos(const B& buf, Py_ssize_t pos, Py_ssize_t end_pos) {
  return InRange(end_pos, 0, buf.size(), "end_pos") && InRange(pos, 0, PY_SSIZE_T_MAX, "pos");
}

// The optional (start, end) given; absent ones keep their defaults.
Range ToRange(Opt<Py_ssize_t> start, Opt<Py_ssize_t> end) {
  return Range{end.given ? 2 : start.given ? 1 : 0, {start.or_(0), end.or_(kLargestIndex)}};
}

// --- Functions of the form f(s, start=0, end=largest) -----------------------------------

template <auto F>
auto OfSlice(PyObject* s, Opt<Py_ssize_t> start, Opt<Py_ssize_t> end) {
  const Range r = ToRange(start, end);
  return F(s, &r);
}

// IntegerForBytes and IntegerForStr: an absent end takes the module's maxsize
// inside the native.
template <auto F, class Text>
Py_ssize_t IntegerOf(Text s, Opt<Py_ssize_t> start, Opt<Py_ssize_t> end) {
  const Range r = ToRange(start, end);
  return F(s, &r);
}

// --- Functions over a pointer and a byte range -------------------------------------------

PyObject* AsStrFromPtrFace(Buffer<"c_ptr"> c_ptr, Py_ssize_t start, Py_ssize_t end) {
  return CheckedRange(c_ptr, start, end) ? AsStrFromPtr(c_ptr.data(), start, end) : nullptr;
}
PyObject* AsUtf8FromPtrFace(Buffer<"c_ptr"> c_ptr, Py_ssize_t start, Py_ssize_t end) {
  return CheckedRange(c_ptr, start, end) ? AsUtf8FromPtr(c_ptr.data(), start, end) : nullptr;
}
Py_ssize_t IntegerForUtf8PtrFace(Buffer<"ptr"> ptr, Py_ssize_t start, Py_ssize_t end) {
  return CheckedRange(ptr, start, end) ? IntegerForUtf8Ptr(ptr.data(), start, end) : -1;
}

// --- The position helpers (utf8_ptr, pos, end_pos) -----------------------------------------

// The character at a position as a one-character str.
PyObject* CharResult(Py_UCS4 u) {
  return u == static_cast<Py_UCS4>(-1) && PyErr_Occurred() ? nullptr : PyUnicode_FromOrdinal(static_cast<int>(u));
}
kit::Truth TestResult(int v) { return {v}; }

template <auto F, auto Result>
auto AtPos(Buffer<"utf8_ptr"> utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
  using Raw = decltype(F(nullptr, 0, 0));
  // On a refused position the raw failure value goes with the error set.
  return Result(CheckedPos(utf8_ptr, pos, end_pos) ? F(utf8_ptr.data(), pos, end_pos) : static_cast<Raw>(-1));
}

kit::Truth IsIdentifierCharAtPos(Buffer<"utf8_ptr"> utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos, bool initial) {
  if (!CheckedPos(utf8_ptr, pos, end_pos)) return {-1};
  return {IsIdentifierCharAtUtf8Pos(utf8_ptr.data(), pos, end_pos, initial)};
}

Py_ssize_t AdjustUtf8PosFace(Buffer<"utf8_ptr"> utf8_ptr, Py_ssize_t pos, Py_ssize_t diff, Py_ssize_t end_pos) {
  if (!InRange(end_pos, 0, utf8_ptr.size(), "end_pos") || !InRange(pos, -1, end_pos, "pos")) return -1;
  return AdjustUtf8Pos(utf8_ptr.data(), pos, diff, end_pos);
}

bool IsIdentifierCharFace(CodePoint u, bool initial) { return IsIdentifierChar(u.value, initial); }

// The finders answer -2 with the error set: -1 with it for the kit.
Py_ssize_t PtrFindByteFace(Buffer<"ptr"> ptr, Py_ssize_t length, unsigned char c, Py_ssize_t start) {
  if (!InRange(length, 0, ptr.size(), "length")) return -1;
  const Py_ssize_t r = PtrFindByte(ptr.data(), length, c, start);
  return r == -2 ? -1 : r;
}

Py_ssize_t BytesFindByteFace(PyObject* b, unsigned char c, Opt<Py_ssize_t> start) {
  const Py_ssize_t r = BytesFindByte(b, c, start.or_(0));
  return r == -2 ? -1 : r;
}

Py_ssize_t AdjustPosArgFace(Py_ssize_t pos, Py_ssize_t length) { return AdjustPosArg(pos, length); }

// --- Concatenation, pointers, characters ---------------------------------------------------

// GetUtf8Ptr from Python: the bytes up to the first NUL.
PyObject* GetUtf8PtrFace(PyObject* u) {
  const char* data = GetUtf8Ptr(u);
  return data ? PyBytes_FromString(data) : nullptr;
}

bool IsUtf8LeadByteFace(unsigned char b) { return IsUtf8LeadByte(b) != 0; }

// --- Integers, interning, sequences, positions ----------------------------------------------

// GetOneByte from Python: s[i:i+1], a negative i counting from the end; the
// empty slice for an index outside.
PyObject* GetOneByteForPythonCode(PyObject* s, Py_ssize_t i) {
  Py_ssize_t n = PyObject_Length(s);
  if (n < 0) return nullptr;
  if (i < 0) i += n;
  if (i < 0 || i >= n) return PySequence_GetSlice(s, 0, 0);
  return PySequence_GetSlice(s, i, i + 1);
}

PyObject* InternFace(Str s) { return Intern(s); }

kit::Truth IsSequenceOfStringsFace(PyObject* o) { return {IsSequenceOfStrings(o)}; }

TextPosInfoObject* TextPosInfoFace(Opt<Py_ssize_t> lineno, Opt<Py_ssize_t> char_col, Opt<Py_ssize_t> utf8_col) {
  const PosArgs opt{utf8_col.given   ? 3
                    : char_col.given ? 2
                    : lineno.given   ? 1
                                     : 0,
                    {lineno.value, char_col.value, utf8_col.value}};
  return TextPosInfo(&opt);
}

PyMethodDef kFunctions[] = {
    Def<"AsUtf8", OfSlice<AsUtf8>, "s", "start", "end">::Function(),
    Def<"AsUnicode", OfSlice<AsUnicode>, "s", "start", "end">::Function(),
    Def<"AsStr", OfSlice<AsStr>, "s", "start", "end">::Function(),
    Def<"AsStrFromPtr", AsStrFromPtrFace, "c_ptr", "start", "end">::Function(),
    Def<"AsUtf8FromPtr", AsUtf8FromPtrFace, "c_ptr", "start", "end">::Function(),
    Def<"BytesForInteger", BytesForInteger, "i">::Function(),
    Def<"IntegerForUtf8Ptr", IntegerForUtf8PtrFace, "ptr", "start", "end">::Function(),
    Def<"IntegerForBytes", IntegerOf<IntegerForBytes, Bytes>, "b", "start", "end">::Function(),
    Def<"IntegerForStr", IntegerOf<IntegerForStr, Str>, "s", "start", "end">::Function(),
    Def<"_GetOneByteForPythonCode", GetOneByteForPythonCode, "s", "i">::Function(),
    Def<"Utf8Concat2", Utf8Concat2, "s0", "s1">::Function(),
    Def<"Utf8Concat3", Utf8Concat3, "s0", "s1", "s2">::Function(),
    Def<"Utf8Concat4", Utf8Concat4, "s0", "s1", "s2", "s3">::Function(),
    Def<"Utf8Concat5", Utf8Concat5, "s0", "s1", "s2", "s3", "s4">::Function(),
    Def<"Utf8Len", OfSlice<Utf8Len>, "s", "start", "end">::Function(),
    Def<"CharLen", OfSlice<CharLen>, "s", "start", "end">::Function(),
    Def<"IsUtf8LeadByte", IsUtf8LeadByteFace, "b">::Function(),
    Def<"CharOffsetForUtf8Offset", CharOffsetForUtf8Offset, "s", "offset">::Function(),
    Def<"_NonInlineUcs4CharAtUtf8Pos", AtPos<NonInlineUcs4CharAtUtf8Pos, CharResult>, "utf8_ptr", "pos",
        "end_pos">::Function(),
    Def<"TextPosInfo", TextPosInfoFace, "lineno", "char_col", "utf8_col">::Function(),
    Def<"Intern", InternFace, "s">::Function(),
    Def<"IsSequenceOfStrings", IsSequenceOfStringsFace, "o">::Function(),
    Def<"OrdAt", OrdAt, "s", "i">::Function(),
    Def<"GetUtf8Ptr", GetUtf8PtrFace, "u">::Function(),
    Def<"AdjustUtf8Pos", AdjustUtf8PosFace, "utf8_ptr", "pos", "diff", "end_pos">::Function(),
    Def<"Ucs4CharAtUtf8Pos", AtPos<Ucs4CharAtUtf8Pos, CharResult>, "utf8_ptr", "pos", "end_pos">::Function(),
    Def<"IsSpaceAtUtf8Pos", AtPos<IsSpaceAtUtf8Pos, TestResult>, "utf8_ptr", "pos", "end_pos">::Function(),
    Def<"IsDigitAtUtf8Pos", AtPos<IsDigitAtUtf8Pos, TestResult>, "utf8_ptr", "pos", "end_pos">::Function(),
    Def<"IsAlnumAtUtf8Pos", AtPos<IsAlnumAtUtf8Pos, TestResult>, "utf8_ptr", "pos", "end_pos">::Function(),
    Def<"IsIdentifierChar", IsIdentifierCharFace, "u", "initial">::Function(),
    Def<"IsIdentifierCharAtUtf8Pos", IsIdentifierCharAtPos, "utf8_ptr", "pos", "end_pos", "initial">::Function(),
    Def<"PtrFindByte", PtrFindByteFace, "ptr", "length", "c", "start">::Function(),
    Def<"BytesFindByte", BytesFindByteFace, "b", "c", "start">::Function(),
    Def<"AdjustPosArg", AdjustPosArgFace, "pos", "length">::Function(),
    kit::kEnd,
};

}  // namespace

bool AddFunctions(PyObject* module) {
  if (PyModule_AddFunctions(module, kFunctions) < 0) return false;
  // GetOneByte from Python is the slicing form.
  kit::Ref one_byte = kit::Ref::steal(PyObject_GetAttrString(module, "_GetOneByteForPythonCode"));
  return one_byte && PyModule_AddObjectRef(module, "GetOneByte", one_byte.get()) == 0;
}

}  // namespace textkit
