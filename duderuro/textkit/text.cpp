// textkit's exported natives: conversions between str and UTF-8 bytes,
// lengths and offsets, concatenation, the decimal integer text, interning.
#include <charconv>
#include <cstring>

#include "duderuro/textkit/internal.h"

namespace textkit {
namespace {

// Owned for the life of the process (no destructor runs after the runtime
// has finalized).
PyObject* gSysIntern = nullptr;
// Set by LoadSys; while false, Intern goes through the object in gSysIntern, so a replaced
// sys.intern is still honoured.
bool gSysInternIsTheRuntimes = false;
Py_ssize_t gMaxSize = PY_SSIZE_T_MAX;

// What kind of text an argument is. Subclasses of bytes and str are of their
// kind but refused by the functions that need the exact type.
enum class Kind { kNone, kBytes, kStr, kOther };

Kind KindOf(PyObject* s) {
  if (s == Py_None) return Kind::kNone;
  if (PyBytes_Check(s)) return Kind::kBytes;
  if (PyUnicode_Check(s)) return Kind::kStr;
  return Kind::kOther;
}

// The exact-type test after the kind test: "Expected bytes, got ...".
bool RequireExact(PyObject* s, Kind kind) {
  return kit::ExpectType(s, kind == Kind::kBytes ? &PyBytes_Type : &PyUnicode_Type, false);
}

// The slice of a text of `length` by the slice rule; empty when start >= end.
struct Slice {
  Py_ssize_t start, end;
  // end may lie below start, as for positions (5, 2), and the size is then 0. AdjustSlice keeps
  // start within the text, so adding it to the data pointer is valid even for an empty slice.
  Py_ssize_t size() const { return end > start ? end - start : 0; }
};

// Missing positions default to 0 and the largest index, which is clamped to the length. For a
// length of 10, a start of -3 with no end gives {7, 10}.
Slice AdjustSlice(const Range* opt, Py_ssize_t length) {
  return {AdjustPosArg(kit::OptionalOr<0>(opt, 0), length),
          AdjustPosArg(kit::OptionalOr<1>(opt, kLargestIndex), length)};
}

// Compares the raw positions, before any adjustment. With a length of 5, a start of -5 also covers
// the text but answers false; the caller then takes the slice path, which yields the same content.
bool WholeText(const Range* opt, Py_ssize_t length) {
  return kit::OptionalOr<0>(opt, 0) == 0 && kit::OptionalOr<1>(opt, kLargestIndex) >= length;
}

void RaiseNoLen() { PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()"); }

// Bytes of the UTF-8 form of the characters [start, end) of a str.
template <class Char>
Py_ssize_t Utf8SizeOf(const Char* data, Py_ssize_t start, Py_ssize_t end) {
  Py_ssize_t size = 0;
  for (Py_ssize_t i = start; i < end; ++i) size += Utf8Width(data[i]);
  return size;
}

// Does no bounds checks: start and end must already be adjusted character positions.
// PyUnicode_KIND gives the storage width, so the code points are read at their stored size.
Py_ssize_t Utf8SizeOfRange(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  const void* data = PyUnicode_DATA(s);
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND:
      return Utf8SizeOf(static_cast<const Py_UCS1*>(data), start, end);
    case PyUnicode_2BYTE_KIND:
      return Utf8SizeOf(static_cast<const Py_UCS2*>(data), start, end);
    default:
      return Utf8SizeOf(static_cast<const Py_UCS4*>(data), start, end);
  }
}

Py_ssize_t RaiseDecimal(Decimal::Status status) {
  if (status == Decimal::kInvalid) {
    PyErr_SetString(PyExc_ValueError, "Invalid integer");
  } else {
    PyErr_SetString(PyExc_OverflowError, "Integer out of the signed 64-bit range");
  }
  return -1;
}

}  // namespace

// --- Conversions --------------------------------------------------------------------

PyObject* DecodeWithFallback(const char* data, Py_ssize_t size) {
  PyObject* s = PyUnicode_DecodeUTF8(data, size, "strict");
  // An exception outside Exception, such as KeyboardInterrupt, stays set and null is returned.
  // Otherwise the bytes are decoded again: b"a\xff" fails the strict pass and becomes "a" followed
  // by U+FFFD.
  if (s || !PyErr_ExceptionMatches(PyExc_Exception)) return s;
  PyErr_Clear();
  return PyUnicode_DecodeUTF8(data, size, "replace");
}

PyObject* AsUtf8(PyObject* s, const Range* opt) {
  Kind kind = KindOf(s);
  if (kind == Kind::kNone) return kit::NewNone();
  if (kind == Kind::kOther) {
    PyErr_Format(PyExc_ValueError, "Not bytes or unicode: %R", s);
    return nullptr;
  }
  if (!RequireExact(s, kind)) return nullptr;
  if (kind == Kind::kBytes) {
    Py_ssize_t n = PyBytes_GET_SIZE(s);
    if (WholeText(opt, n)) return Py_NewRef(s);
    Slice sl = AdjustSlice(opt, n);
    return PyBytes_FromStringAndSize(PyBytes_AS_STRING(s) + sl.start, sl.size());
  }
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  if (WholeText(opt, n)) return PyUnicode_AsUTF8String(s);
  Slice sl = AdjustSlice(opt, n);
  if (PyUnicode_IS_ASCII(s)) {
    return PyBytes_FromStringAndSize(static_cast<const char*>(PyUnicode_DATA(s)) + sl.start, sl.size());
  }
  // The end is rebuilt from size() because sl.end can be below sl.start; positions (4, 2) become
  // the empty substring (4, 4).
  kit::Ref part = kit::Ref::steal(PyUnicode_Substring(s, sl.start, sl.start + sl.size()));
  return part ? PyUnicode_AsUTF8String(part.get()) : nullptr;
}

PyObject* AsUnicode(PyObject* s, const Range* opt) {
  Kind kind = KindOf(s);
  if (kind == Kind::kNone) return kit::NewNone();
  if (kind == Kind::kOther) {
    PyErr_SetString(PyExc_ValueError, "Not a bytes or unicode instance");
    return nullptr;
  }
  if (!RequireExact(s, kind)) return nullptr;
  if (kind == Kind::kStr) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (WholeText(opt, n)) return Py_NewRef(s);
    Slice sl = AdjustSlice(opt, n);
    return PyUnicode_Substring(s, sl.start, sl.start + sl.size());
  }
  Slice sl = AdjustSlice(opt, PyBytes_GET_SIZE(s));
  if (sl.size() == 0) return PyUnicode_New(0, 0);
  // Positions are bytes here, so a slice can cut through a character: the first byte alone of the
  // two bytes C3 A9 decodes to U+FFFD.
  return DecodeWithFallback(PyBytes_AS_STRING(s) + sl.start, sl.size());
}

PyObject* AsStr(PyObject* s, const Range* opt) {
  Kind kind = KindOf(s);
  // None instead of AsUnicode's ValueError for other types. Subclasses of bytes and str count as
  // text in KindOf, so they go on to AsUnicode and fail its exact-type test.
  if (kind == Kind::kOther) return kit::NewNone();
  return AsUnicode(s, opt);
}

PyObject* AsStrFromPtr(const char* c_ptr, Py_ssize_t start, Py_ssize_t end) {
  // Positions are used as given, with no counting from the end, and c_ptr is not read when the
  // range is empty or reversed.
  if (start >= end) return PyUnicode_New(0, 0);
  return DecodeWithFallback(c_ptr + start, end - start);
}

PyObject* AsUtf8FromPtr(const char* c_ptr, Py_ssize_t start, Py_ssize_t end) {
  if (start >= end) return PyBytes_FromStringAndSize(nullptr, 0);
  return PyBytes_FromStringAndSize(c_ptr + start, end - start);
}

// --- Lengths and offsets ---------------------------------------------------------------

Py_ssize_t Utf8Len(PyObject* s, const Range* opt) {
  Kind kind = KindOf(s);
  if (kind == Kind::kBytes) {
    if (!RequireExact(s, kind)) return -1;
    return AdjustSlice(opt, PyBytes_GET_SIZE(s)).size();
  }
  if (kind == Kind::kNone) {
    RaiseNoLen();
    return -1;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return -1;
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  Slice sl = AdjustSlice(opt, n);
  // Taken before the range is looked at, so a str whose UTF-8 form cannot be had gives -1 even for
  // an empty slice.
  const std::optional<std::string_view> utf8 = kit::Utf8View(s);
  if (!utf8) return -1;
  const Py_ssize_t byte_size = std::ssize(*utf8);
  if (sl.start == 0 && sl.end == n) return byte_size;
  // Equal counts mean one byte per character, so the slice's character count is its byte count.
  // Otherwise the widths are summed: characters [1, 3) of "aéb" take 2 + 1 = 3 bytes.
  if (n == byte_size) return sl.size();
  return Utf8SizeOfRange(s, sl.start, sl.start + sl.size());
}

Py_ssize_t CharLen(PyObject* s, const Range* opt) {
  Kind kind = KindOf(s);
  if (kind == Kind::kBytes) {
    if (!RequireExact(s, kind)) return -1;
    Slice sl = AdjustSlice(opt, PyBytes_GET_SIZE(s));
    // Counts characters by their lead bytes, so a slice that starts inside a character leaves that
    // one out: C3 A9 62 from byte 1 counts 1.
    return CountLeadBytes({PyBytes_AS_STRING(s) + sl.start, static_cast<std::size_t>(sl.size())});
  }
  if (kind == Kind::kNone) {
    RaiseNoLen();
    return -1;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return -1;
  return AdjustSlice(opt, PyUnicode_GET_LENGTH(s)).size();
}

int IsUtf8LeadByte(unsigned char b) { return IsLeadByte(b) ? 1 : 0; }

Py_ssize_t CountCharsInUtf8Ptr(const char* ptr, Py_ssize_t length) {
  return length > 0 ? CountLeadBytes({ptr, static_cast<std::size_t>(length)}) : 0;
}

Py_ssize_t CharOffsetForUtf8Offset(PyObject* s, Py_ssize_t offset) {
  Kind kind = KindOf(s);
  if (kind != Kind::kBytes && kind != Kind::kStr) {
    PyErr_SetString(PyExc_ValueError, "s must be a bytes or unicode instance");
    return -1;
  }
  if (!RequireExact(s, kind)) return -1;
  const char* data;
  Py_ssize_t size;
  if (kind == Kind::kBytes) {
    data = PyBytes_AS_STRING(s);
    size = PyBytes_GET_SIZE(s);
  } else {
    data = PyUnicode_AsUTF8AndSize(s, &size);
    if (!data) return -1;
    if (PyUnicode_GET_LENGTH(s) == size) return AdjustPosArg(offset, size);
  }
  // Counts the lead bytes before the offset, so an offset inside a character includes that
  // character: in "aéb" (61 C3 A9 62) the offsets 2 and 3 both give 2.
  return CountCharsInUtf8Ptr(data, AdjustPosArg(offset, size));
}

Py_UCS4 NonInlineUcs4CharAtUtf8Pos(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
  // A pos on a continuation byte is walked back to its lead byte and then forward to the next, so
  // char_end still lies after pos. In C3 A9 62, pos 1 gives char_end 2, and decoding the lone A9
  // yields U+FFFD.
  Py_ssize_t char_end = AdjustUtf8Pos(utf8_ptr, pos, 1, end_pos);
  if (char_end <= pos) return 0;
  return DecodeFirstChar({utf8_ptr + pos, static_cast<std::size_t>(char_end - pos)});
}

// --- Concatenation ------------------------------------------------------------------------

PyObject* Utf8Concat5(PyObject* s0, PyObject* s1, PyObject* s2, PyObject* s3, PyObject* s4) {
  constexpr Py_ssize_t kBufferSize = 100;
  PyObject* const parts[] = {s0, s1, s2, s3, s4};
  char buffer[kBufferSize];
  Py_ssize_t used = 0;
  for (PyObject* part : parts) {
    if (part == Py_None) continue;
    Py_ssize_t size;
    const char* data = GetUtf8PtrAndSize(part, &size);
    if (!data) return nullptr;
    // Exactly 100 bytes still fit. Past that, the pool starts over with all five parts, so what
    // was already copied into the buffer is dropped; parts not reached yet are checked there.
    if (used + size > kBufferSize) return ConcatThroughPool(parts);
    std::memcpy(buffer + used, data, static_cast<std::size_t>(size));
    used += size;
  }
  return PyBytes_FromStringAndSize(buffer, used);
}

// --- Integers ------------------------------------------------------------------------------

PyObject* BytesForInteger(Py_ssize_t i) {
  char digits[24];
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the 24 bytes suffice
  // and ec needs no test.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, i);
  return PyBytes_FromStringAndSize(digits, end - digits);
}

Py_ssize_t IntegerForUtf8Ptr(const char* ptr, Py_ssize_t start, Py_ssize_t end) {
  if (start >= end) return 0;
  Decimal d = ParseDecimal({ptr + start, static_cast<std::size_t>(end - start)});
  // -1 is also the value of the text "-1", so a caller tells failure apart with PyErr_Occurred.
  return d.status == Decimal::kOk ? static_cast<Py_ssize_t>(d.value) : RaiseDecimal(d.status);
}

Py_ssize_t IntegerForBytes(PyObject* b, const Range* opt) {
  if (b == Py_None) {
    RaiseNoLen();
    return -1;
  }
  if (!kit::ExpectType(b, &PyBytes_Type, false, kit::Match::Subclass)) return -1;
  Py_ssize_t n = PyBytes_GET_SIZE(b);
  Py_ssize_t start = AdjustPosArg(kit::OptionalOr<0>(opt, 0), n);
  Py_ssize_t end = AdjustPosArg(kit::OptionalOr<1>(opt, gMaxSize), n);
  return IntegerForUtf8Ptr(PyBytes_AS_STRING(b), start, end);
}

Py_ssize_t IntegerForStr(PyObject* s, const Range* opt) {
  if (s == Py_None) {
    RaiseNoLen();
    return -1;
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return -1;
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  Py_ssize_t start = AdjustPosArg(kit::OptionalOr<0>(opt, 0), n);
  Py_ssize_t end = AdjustPosArg(kit::OptionalOr<1>(opt, gMaxSize), n);
  const std::optional<std::string_view> utf8 = kit::Utf8View(s);
  if (!utf8) return -1;
  if (start >= end) return 0;
  if (n != std::ssize(*utf8)) {
    // Character positions to byte positions in the UTF-8 form.
    Py_ssize_t start_byte = Utf8SizeOfRange(s, 0, start);
    // end is worked out while start is still a character position; start is replaced only
    // afterwards. For "é42" with characters [1, 3), start_byte is 2 and end is 2 + 2 = 4.
    end = start_byte + Utf8SizeOfRange(s, start, end);
    start = start_byte;
  }
  return IntegerForUtf8Ptr(utf8->data(), start, end);
}

unsigned char GetOneByte(PyObject* b, Py_ssize_t i) {
  if (b == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return 255;
  }
  if (!kit::ExpectType(b, &PyBytes_Type, false, kit::Match::Subclass)) return 255;
  Py_ssize_t n = PyBytes_GET_SIZE(b);
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    PyErr_SetString(PyExc_IndexError, "string index out of range");
    return 255;
  }
  return static_cast<unsigned char>(PyBytes_AS_STRING(b)[i]);
}

// --- Interning and sequences ---------------------------------------------------------------

PyObject* Intern(PyObject* s) {
  // The runtime's own sys.intern interns an exact str in place: done here
  // without the call, with the same result.
  if (gSysInternIsTheRuntimes && PyUnicode_CheckExact(s)) {
    // PyUnicode_InternInPlace may drop the reference it is given and point s at an equal str
    // interned earlier. The added reference keeps the caller's borrowed one intact and makes the
    // result a new reference.
    Py_INCREF(s);
    PyUnicode_InternInPlace(&s);
    return s;
  }
  kit::Ref result = kit::Ref::steal(PyObject_CallOneArg(gSysIntern, s));
  if (!result || !kit::ExpectType(result.get(), &PyUnicode_Type, false)) return nullptr;
  return result.release();
}

int IsSequenceOfStrings(PyObject* o) {
  auto is_text = [](PyObject* item) { return PyUnicode_Check(item) || PyBytes_Check(item); };
  if (PyList_Check(o) || PyTuple_Check(o)) {
    // Nothing runs Python code in the loop, so the size cannot change.
    Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    PyObject** items = PySequence_Fast_ITEMS(o);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!is_text(items[i])) return 0;
    }
    return 1;
  }
  // Iterating consumes a generator up to its first item that is not text. A str yields
  // one-character strs and so gives 1, while non-empty bytes yield ints and give 0.
  kit::Ref it = kit::Ref::steal(PyObject_GetIter(o));
  if (!it) return -1;
  while (kit::Ref item = kit::Ref::steal(PyIter_Next(it.get()))) {
    if (!is_text(item.get())) return 0;
  }
  // PyIter_Next returns null both at the end and on error; only the pending exception tells them
  // apart.
  return PyErr_Occurred() ? -1 : 1;
}

// --- Set-up -----------------------------------------------------------------------------------

Api MakeApi() {
  // Designated initializers have to follow the member order of Api, and a member left out would be
  // a null pointer for importers.
  return Api{
      .AsUtf8 = AsUtf8,
      .AsUnicode = AsUnicode,
      .AsStr = AsStr,
      .AsStrFromPtr = AsStrFromPtr,
      .AsUtf8FromPtr = AsUtf8FromPtr,
      .BytesForInteger = BytesForInteger,
      .IntegerForBytes = IntegerForBytes,
      .GetOneByte = GetOneByte,
      .Utf8Concat5 = Utf8Concat5,
      .Utf8Len = Utf8Len,
      .CharLen = CharLen,
      .IsUtf8LeadByte = IsUtf8LeadByte,
      .CountCharsInUtf8Ptr = CountCharsInUtf8Ptr,
      .CharOffsetForUtf8Offset = CharOffsetForUtf8Offset,
      .NonInlineUcs4CharAtUtf8Pos = NonInlineUcs4CharAtUtf8Pos,
      .TextPosInfo = TextPosInfo,
      .Intern = Intern,
      .IsSequenceOfStrings = IsSequenceOfStrings,
  };
}

bool LoadSys() {
  kit::Ref sys = kit::Ref::steal(PyImport_ImportModule("sys"));
  if (!sys) return false;
  kit::Ref maxsize = kit::Ref::steal(PyObject_GetAttrString(sys.get(), "maxsize"));
  if (!maxsize) return false;
  gMaxSize = PyLong_AsSsize_t(maxsize.get());
  if (gMaxSize == -1 && PyErr_Occurred()) return false;
  kit::Assign(gSysIntern, PyObject_GetAttrString(sys.get(), "intern"));
  if (!gSysIntern) return false;
  // The built-in function of the sys module, not a replacement put there first.
  gSysInternIsTheRuntimes =
      PyCFunction_CheckExact(gSysIntern) && PyCFunction_GET_SELF(gSysIntern) == sys.get() &&
      std::string_view(reinterpret_cast<PyCFunctionObject*>(gSysIntern)->m_ml->ml_name) == "intern";
  return true;
}

}  // namespace textkit
