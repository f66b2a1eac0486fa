// duderuro.textkit: the Python faces over the C++ core, and the module's
// set-up.
//
// Functions that take a buffer with positions check the positions against the
// buffer before reading; the native entries used by other modules do not.
#include <array>
#include <string_view>

#include "duderuro/textkit/octetpool_link.h"
#include "duderuro/textkit/text.h"

namespace textkit {
namespace {

using Args = PyObject* const*;

// --- Argument conversions ---------------------------------------------------------

bool ToSize(PyObject* obj, Py_ssize_t& out) { return kit::ToSsize(obj, out); }

// The optional (start, end) given; absent ones keep their defaults.
bool ToRange(PyObject* start, PyObject* end, Range& r, Py_ssize_t default_end) {
  r.values = {0, default_end};
  r.count = end ? 2 : start ? 1 : 0;
  return (!start || ToSize(start, std::get<0>(r.values))) && (!end || ToSize(end, std::get<1>(r.values)));
}

// A byte value 0 to 255.
bool ToByte(PyObject* obj, unsigned char& out) { return kit::ToInteger(obj, out); }

// A code point: a one-character str or an integer 0 to 0x10FFFF.
bool ToUcs4(PyObject* obj, Py_UCS4& out) {
  if (PyUnicode_Check(obj)) {
    if (PyUnicode_GET_LENGTH(obj) != 1) {
      PyErr_Format(PyExc_ValueError, "only single character unicode strings can be converted to Py_UCS4, got length %zd",
                   PyUnicode_GET_LENGTH(obj));
      return false;
    }
    out = PyUnicode_READ_CHAR(obj, 0);
    return true;
  }
  long v = PyLong_AsLong(obj);
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < 0 || v > 0x10FFFF) {
    PyErr_SetString(PyExc_OverflowError, v < 0 ? "cannot convert negative value to Py_UCS4"
                                               : "value too large to convert to Py_UCS4");
    return false;
  }
  out = static_cast<Py_UCS4>(v);
  return true;
}

// A pointer argument: the data of a bytes object or a byte array.
bool ToBuffer(PyObject* obj, const char* name, std::string_view& out) {
  if (PyBytes_Check(obj)) {
    out = {PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj))};
    return true;
  }
  if (PyByteArray_Check(obj)) {
    out = {PyByteArray_AS_STRING(obj), static_cast<std::size_t>(PyByteArray_GET_SIZE(obj))};
    return true;
  }
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name, "bytes",
               Py_TYPE(obj)->tp_name);
  return false;
}

// Refuses a position outside [lo, hi] with IndexError "<name> out of range".
bool InRange(Py_ssize_t value, Py_ssize_t lo, Py_ssize_t hi, const char* name) {
  if (value >= lo && value <= hi) return true;
  PyErr_Format(PyExc_IndexError, "%s out of range", name);
  return false;
}

Py_ssize_t Length(std::string_view buf) { return static_cast<Py_ssize_t>(buf.size()); }

// A byte range [start, end) of a buffer, checked when it is not empty.
bool CheckedRange(std::string_view buf, Py_ssize_t start, Py_ssize_t end) {
  return start >= end || (InRange(start, 0, Length(buf), "start") && InRange(end, 0, Length(buf), "end"));
}

// The (buffer, pos, end_pos) of the position helpers: end_pos within the
// buffer and pos not negative.
bool CheckedPos(std::string_view buf, Py_ssize_t pos, Py_ssize_t end_pos) {
  return InRange(end_pos, 0, Length(buf), "end_pos") && InRange(pos, 0, PY_SSIZE_T_MAX, "pos");
}

PyObject* FromSize(Py_ssize_t v) { return v == -1 && PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(v); }
PyObject* FromTest(int v) { return v < 0 ? nullptr : PyBool_FromLong(v); }
PyObject* FromChar(Py_UCS4 u) {
  return u == static_cast<Py_UCS4>(-1) && PyErr_Occurred() ? nullptr : PyUnicode_FromOrdinal(static_cast<int>(u));
}

// --- Functions of the form f(s, start=0, end=largest) ----------------------------------

template <kit::FixedString Name, auto F>
PyObject* SliceFace(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{Name.c_str(), {"s", "start", "end"}, 1};
  std::array<PyObject*, 3> a;
  Range r;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToRange(a[1], a[2], r, kLargestIndex)) return nullptr;
  if constexpr (std::is_same_v<decltype(F(a[0], &r)), PyObject*>) {
    return F(a[0], &r);
  } else {
    return FromSize(F(a[0], &r));
  }
}

// --- Functions over a pointer and a byte range ---------------------------------------------

template <kit::FixedString Name, auto F>
PyObject* PtrRangeFace(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames, const char* ptr_name) {
  const kit::Params<3> p{Name.c_str(), {ptr_name, "start", "end"}, 3};
  std::array<PyObject*, 3> a;
  std::string_view buf;
  Py_ssize_t start, end;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToBuffer(a[0], ptr_name, buf) || !ToSize(a[1], start) ||
      !ToSize(a[2], end) || !CheckedRange(buf, start, end))
    return nullptr;
  if constexpr (std::is_same_v<decltype(F(buf.data(), start, end)), PyObject*>) {
    return F(buf.data(), start, end);
  } else {
    return FromSize(F(buf.data(), start, end));
  }
}

PyObject* Py_AsStrFromPtr(PyObject* m, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  return PtrRangeFace<"AsStrFromPtr", AsStrFromPtr>(m, args, nargs, kwnames, "c_ptr");
}
PyObject* Py_AsUtf8FromPtr(PyObject* m, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  return PtrRangeFace<"AsUtf8FromPtr", AsUtf8FromPtr>(m, args, nargs, kwnames, "c_ptr");
}
PyObject* Py_IntegerForUtf8Ptr(PyObject* m, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  return PtrRangeFace<"IntegerForUtf8Ptr", IntegerForUtf8Ptr>(m, args, nargs, kwnames, "ptr");
}

// --- The position helpers (utf8_ptr, pos, end_pos) -------------------------------------------

struct PosArgsIn {
  std::string_view buf;
  Py_ssize_t pos, end_pos;
};

template <std::size_t N>
bool ParsePos(const kit::Params<N>& p, Args args, Py_ssize_t nargs, PyObject* kwnames, std::array<PyObject*, N>& a,
              PosArgsIn& in) {
  return kit::ParseArgs(p, args, nargs, kwnames, a) && ToBuffer(a[0], "utf8_ptr", in.buf) && ToSize(a[1], in.pos) &&
         ToSize(a[N - 1], in.end_pos);
}

PyObject* Py_AdjustUtf8Pos(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<4> p{"AdjustUtf8Pos", {"utf8_ptr", "pos", "diff", "end_pos"}, 4};
  std::array<PyObject*, 4> a;
  PosArgsIn in;
  Py_ssize_t diff;
  if (!ParsePos(p, args, nargs, kwnames, a, in) || !ToSize(a[2], diff) ||
      !InRange(in.end_pos, 0, Length(in.buf), "end_pos") || !InRange(in.pos, -1, in.end_pos, "pos"))
    return nullptr;
  return PyLong_FromSsize_t(AdjustUtf8Pos(in.buf.data(), in.pos, diff, in.end_pos));
}

template <kit::FixedString Name, auto F, auto Wrap>
PyObject* PosFace(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{Name.c_str(), {"utf8_ptr", "pos", "end_pos"}, 3};
  std::array<PyObject*, 3> a;
  PosArgsIn in;
  if (!ParsePos(p, args, nargs, kwnames, a, in) || !CheckedPos(in.buf, in.pos, in.end_pos)) return nullptr;
  return Wrap(F(in.buf.data(), in.pos, in.end_pos));
}

PyObject* Py_IsIdentifierCharAtUtf8Pos(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<4> p{"IsIdentifierCharAtUtf8Pos", {"utf8_ptr", "pos", "end_pos", "initial"}, 4};
  std::array<PyObject*, 4> a;
  PosArgsIn in;
  bool initial;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToBuffer(a[0], "utf8_ptr", in.buf) || !ToSize(a[1], in.pos) ||
      !ToSize(a[2], in.end_pos) || !kit::ToBool(a[3], initial) || !CheckedPos(in.buf, in.pos, in.end_pos))
    return nullptr;
  return FromTest(IsIdentifierCharAtUtf8Pos(in.buf.data(), in.pos, in.end_pos, initial));
}

PyObject* Py_IsIdentifierChar(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"IsIdentifierChar", {"u", "initial"}, 2};
  std::array<PyObject*, 2> a;
  Py_UCS4 u;
  bool initial;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToUcs4(a[0], u) || !kit::ToBool(a[1], initial)) return nullptr;
  return PyBool_FromLong(IsIdentifierChar(u, initial));
}

PyObject* Py_PtrFindByte(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<4> p{"PtrFindByte", {"ptr", "length", "c", "start"}, 4};
  std::array<PyObject*, 4> a;
  std::string_view buf;
  Py_ssize_t length, start;
  unsigned char c;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToBuffer(a[0], "ptr", buf) || !ToSize(a[1], length) ||
      !ToByte(a[2], c) || !ToSize(a[3], start) || !InRange(length, 0, Length(buf), "length"))
    return nullptr;
  Py_ssize_t r = PtrFindByte(buf.data(), length, c, start);
  return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

PyObject* Py_BytesFindByte(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"BytesFindByte", {"b", "c", "start"}, 2};
  std::array<PyObject*, 3> a;
  unsigned char c;
  Py_ssize_t start = 0;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToByte(a[1], c) || (a[2] && !ToSize(a[2], start)))
    return nullptr;
  Py_ssize_t r = BytesFindByte(a[0], c, start);
  return r == -2 ? nullptr : PyLong_FromSsize_t(r);
}

PyObject* Py_AdjustPosArg(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"AdjustPosArg", {"pos", "length"}, 2};
  std::array<PyObject*, 2> a;
  Py_ssize_t pos, length;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToSize(a[0], pos) || !ToSize(a[1], length)) return nullptr;
  return PyLong_FromSsize_t(AdjustPosArg(pos, length));
}

PyObject* Py_OrdAt(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"OrdAt", {"s", "i"}, 2};
  std::array<PyObject*, 2> a;
  Py_ssize_t i;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToSize(a[1], i)) return nullptr;
  return FromSize(OrdAt(a[0], i));
}

// --- Concatenation and pointers ----------------------------------------------------------------

template <std::size_t N>
PyObject* ConcatFace(const char* name, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static_assert(N >= 2 && N <= 5);
  const kit::Params<N> p{name, [] {
                           std::array<const char*, N> names;
                           constexpr const char* all[] = {"s0", "s1", "s2", "s3", "s4"};
                           for (std::size_t i = 0; i < N; ++i) names[i] = all[i];
                           return names;
                         }(),
                         N};
  std::array<PyObject*, N> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  std::array<PyObject*, 5> all{Py_None, Py_None, Py_None, Py_None, Py_None};
  for (std::size_t i = 0; i < N; ++i) all[i] = a[i];
  return gApi.Utf8Concat5(all[0], all[1], all[2], all[3], all[4]);
}

PyObject* Py_Utf8Concat2(PyObject*, Args args, Py_ssize_t nargs, PyObject* kw) {
  return ConcatFace<2>("Utf8Concat2", args, nargs, kw);
}
PyObject* Py_Utf8Concat3(PyObject*, Args args, Py_ssize_t nargs, PyObject* kw) {
  return ConcatFace<3>("Utf8Concat3", args, nargs, kw);
}
PyObject* Py_Utf8Concat4(PyObject*, Args args, Py_ssize_t nargs, PyObject* kw) {
  return ConcatFace<4>("Utf8Concat4", args, nargs, kw);
}
PyObject* Py_Utf8Concat5(PyObject*, Args args, Py_ssize_t nargs, PyObject* kw) {
  return ConcatFace<5>("Utf8Concat5", args, nargs, kw);
}

// GetUtf8Ptr from Python: the bytes up to the first NUL.
PyObject* Py_GetUtf8Ptr(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"GetUtf8Ptr", {"u"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  const char* data = GetUtf8Ptr(a[0]);
  return data ? PyBytes_FromString(data) : nullptr;
}

// --- Lengths, offsets, characters --------------------------------------------------------------

PyObject* Py_IsUtf8LeadByte(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"IsUtf8LeadByte", {"b"}, 1};
  std::array<PyObject*, 1> a;
  unsigned char b;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToByte(a[0], b)) return nullptr;
  return PyBool_FromLong(IsUtf8LeadByte(b));
}

PyObject* Py_CharOffsetForUtf8Offset(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"CharOffsetForUtf8Offset", {"s", "offset"}, 2};
  std::array<PyObject*, 2> a;
  Py_ssize_t offset;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToSize(a[1], offset)) return nullptr;
  return FromSize(CharOffsetForUtf8Offset(a[0], offset));
}

// --- Integers ------------------------------------------------------------------------------------

PyObject* Py_BytesForInteger(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"BytesForInteger", {"i"}, 1};
  std::array<PyObject*, 1> a;
  Py_ssize_t i;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToSize(a[0], i)) return nullptr;
  return BytesForInteger(i);
}

template <kit::FixedString Name, auto F, PyTypeObject* Type, kit::FixedString ArgName>
PyObject* IntegerFace(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{Name.c_str(), {ArgName.c_str(), "start", "end"}, 1};
  std::array<PyObject*, 3> a;
  Range r;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], Type, ArgName.c_str()) ||
      !ToRange(a[1], a[2], r, PY_SSIZE_T_MAX))
    return nullptr;
  // An absent end takes the module's maxsize inside the native.
  return FromSize(F(a[0], &r));
}

// GetOneByte from Python: s[i:i+1], a negative i counting from the end; the
// empty slice for an index outside.
PyObject* Py_GetOneByteForPythonCode(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"_GetOneByteForPythonCode", {"s", "i"}, 2};
  std::array<PyObject*, 2> a;
  Py_ssize_t i;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !ToSize(a[1], i)) return nullptr;
  Py_ssize_t n = PyObject_Length(a[0]);
  if (n < 0) return nullptr;
  if (i < 0) i += n;
  if (i < 0 || i >= n) return PySequence_GetSlice(a[0], 0, 0);
  return PySequence_GetSlice(a[0], i, i + 1);
}

// --- Interning, sequences, positions -------------------------------------------------------------

PyObject* Py_Intern(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"Intern", {"s"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a) || !kit::ArgType(a[0], &PyUnicode_Type, "s")) return nullptr;
  return Intern(a[0]);
}

PyObject* Py_IsSequenceOfStrings(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<1> p{"IsSequenceOfStrings", {"o"}, 1};
  std::array<PyObject*, 1> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  return FromTest(IsSequenceOfStrings(a[0]));
}

PyObject* Py_TextPosInfo(PyObject*, Args args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"TextPosInfo", {"lineno", "char_col", "utf8_col"}, 0};
  std::array<PyObject*, 3> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  PosArgs opt;
  opt.count = a[2] ? 3 : a[1] ? 2 : a[0] ? 1 : 0;
  Py_ssize_t* values[] = {&std::get<0>(opt.values), &std::get<1>(opt.values), &std::get<2>(opt.values)};
  for (int i = 0; i < 3; ++i) {
    if (a[i] && !ToSize(a[i], *values[i])) return nullptr;
  }
  return reinterpret_cast<PyObject*>(TextPosInfo(&opt));
}

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kFunctions[] = {
    {"AsUtf8", kit::CFunc(SliceFace<"AsUtf8", AsUtf8>), kFast, nullptr},
    {"AsUnicode", kit::CFunc(SliceFace<"AsUnicode", AsUnicode>), kFast, nullptr},
    {"AsStr", kit::CFunc(SliceFace<"AsStr", AsStr>), kFast, nullptr},
    {"AsStrFromPtr", kit::CFunc(Py_AsStrFromPtr), kFast, nullptr},
    {"AsUtf8FromPtr", kit::CFunc(Py_AsUtf8FromPtr), kFast, nullptr},
    {"BytesForInteger", kit::CFunc(Py_BytesForInteger), kFast, nullptr},
    {"IntegerForUtf8Ptr", kit::CFunc(Py_IntegerForUtf8Ptr), kFast, nullptr},
    {"IntegerForBytes", kit::CFunc(IntegerFace<"IntegerForBytes", IntegerForBytes, &PyBytes_Type, "b">), kFast,
     nullptr},
    {"IntegerForStr", kit::CFunc(IntegerFace<"IntegerForStr", IntegerForStr, &PyUnicode_Type, "s">), kFast, nullptr},
    {"_GetOneByteForPythonCode", kit::CFunc(Py_GetOneByteForPythonCode), kFast, nullptr},
    {"Utf8Concat2", kit::CFunc(Py_Utf8Concat2), kFast, nullptr},
    {"Utf8Concat3", kit::CFunc(Py_Utf8Concat3), kFast, nullptr},
    {"Utf8Concat4", kit::CFunc(Py_Utf8Concat4), kFast, nullptr},
    {"Utf8Concat5", kit::CFunc(Py_Utf8Concat5), kFast, nullptr},
    {"Utf8Len", kit::CFunc(SliceFace<"Utf8Len", Utf8Len>), kFast, nullptr},
    {"CharLen", kit::CFunc(SliceFace<"CharLen", CharLen>), kFast, nullptr},
    {"IsUtf8LeadByte", kit::CFunc(Py_IsUtf8LeadByte), kFast, nullptr},
    {"CharOffsetForUtf8Offset", kit::CFunc(Py_CharOffsetForUtf8Offset), kFast, nullptr},
    {"_NonInlineUcs4CharAtUtf8Pos",
     kit::CFunc(PosFace<"_NonInlineUcs4CharAtUtf8Pos", NonInlineUcs4CharAtUtf8Pos, FromChar>), kFast, nullptr},
    {"TextPosInfo", kit::CFunc(Py_TextPosInfo), kFast, nullptr},
    {"Intern", kit::CFunc(Py_Intern), kFast, nullptr},
    {"IsSequenceOfStrings", kit::CFunc(Py_IsSequenceOfStrings), kFast, nullptr},
    {"OrdAt", kit::CFunc(Py_OrdAt), kFast, nullptr},
    {"GetUtf8Ptr", kit::CFunc(Py_GetUtf8Ptr), kFast, nullptr},
    {"AdjustUtf8Pos", kit::CFunc(Py_AdjustUtf8Pos), kFast, nullptr},
    {"Ucs4CharAtUtf8Pos", kit::CFunc(PosFace<"Ucs4CharAtUtf8Pos", Ucs4CharAtUtf8Pos, FromChar>), kFast, nullptr},
    {"IsSpaceAtUtf8Pos", kit::CFunc(PosFace<"IsSpaceAtUtf8Pos", IsSpaceAtUtf8Pos, FromTest>), kFast, nullptr},
    {"IsDigitAtUtf8Pos", kit::CFunc(PosFace<"IsDigitAtUtf8Pos", IsDigitAtUtf8Pos, FromTest>), kFast, nullptr},
    {"IsAlnumAtUtf8Pos", kit::CFunc(PosFace<"IsAlnumAtUtf8Pos", IsAlnumAtUtf8Pos, FromTest>), kFast, nullptr},
    {"IsIdentifierChar", kit::CFunc(Py_IsIdentifierChar), kFast, nullptr},
    {"IsIdentifierCharAtUtf8Pos", kit::CFunc(Py_IsIdentifierCharAtUtf8Pos), kFast, nullptr},
    {"PtrFindByte", kit::CFunc(Py_PtrFindByte), kFast, nullptr},
    {"BytesFindByte", kit::CFunc(Py_BytesFindByte), kFast, nullptr},
    {"AdjustPosArg", kit::CFunc(Py_AdjustPosArg), kFast, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int Body(PyObject* m) {
  gApi = MakeApi();
  if (!kit::Publish<ApiTable>(m, gApi) || !MakeTextPosInfoClass(m) || !BindOctetPool()) return -1;
  if (PyModule_AddFunctions(m, kFunctions) < 0) return -1;
  // GetOneByte from Python is the slicing form.
  kit::Ref one_byte = kit::Ref::steal(PyObject_GetAttrString(m, "_GetOneByteForPythonCode"));
  if (!one_byte || PyModule_AddObjectRef(m, "GetOneByte", one_byte.get()) < 0) return -1;
  return LoadSys() ? 0 : -1;
}

}  // namespace

using ThisModule = kit::LegacyModule<"duderuro.textkit", Body>;

}  // namespace textkit

PyMODINIT_FUNC PyInit_textkit() { return textkit::ThisModule::Init(); }
