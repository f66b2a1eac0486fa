// Public declarations of duderuro.textkit (its ABI): the table of exported
// natives, the _CTextPosInfo record with its table of virtual operations, the
// binder with which other modules bind both, and the inline helpers every
// module that uses textkit compiles into itself.
//
// An importer binds in its bind phase through textkit::Imports; the inline
// helpers then call back into textkit only through textkit::gApi
// (_NonInlineUcs4CharAtUtf8Pos and Utf8Concat5). Layouts here are shared with
// other modules: never change them.
#pragma once

#include <Python.h>

#include <cstring>
#include <string_view>

#include "kit/classes.hpp"
#include "kit/errors.hpp"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"
#include "kit/virtual.hpp"

namespace textkit {

inline constexpr const char kModuleName[] = "duderuro.textkit";

// The largest index: the default end of every slice.
inline constexpr Py_ssize_t kLargestIndex = PY_SSIZE_T_MAX;

// Optional (start, end) of the slice functions.
using Range = kit::Optional<Py_ssize_t, Py_ssize_t>;
// Optional (lineno, char_col, utf8_col) of TextPosInfo.
using PosArgs = kit::Optional<Py_ssize_t, Py_ssize_t, Py_ssize_t>;

// --- _CTextPosInfo -----------------------------------------------------------

struct TextPosInfoObject;

struct TextPosInfoVTable {
  // Moves the record over a str; the number of characters, -1 on error.
  kit::Virtual<Py_ssize_t(TextPosInfoObject* self, PyObject* text)> Advance;
  // A new record with the same values; null on error.
  kit::Virtual<PyObject*(TextPosInfoObject* self)> Copy;
};

struct TextPosInfoObject {
  static constexpr const char* kTypeName = "_CTextPosInfo";
  PyObject_HEAD const TextPosInfoVTable* vtab;
  Py_ssize_t lineno;
  Py_ssize_t char_col;
  Py_ssize_t utf8_col;
};

// --- The exported natives ------------------------------------------------------

struct Api {
  PyObject* (*AsUtf8)(PyObject* s, const Range* opt);
  PyObject* (*AsUnicode)(PyObject* s, const Range* opt);
  PyObject* (*AsStr)(PyObject* s, const Range* opt);
  PyObject* (*AsStrFromPtr)(const char* c_ptr, Py_ssize_t start, Py_ssize_t end);
  PyObject* (*AsUtf8FromPtr)(const char* c_ptr, Py_ssize_t start, Py_ssize_t end);
  PyObject* (*BytesForInteger)(Py_ssize_t i);
  Py_ssize_t (*IntegerForBytes)(PyObject* b, const Range* opt);  // -1 and error
  unsigned char (*GetOneByte)(PyObject* b, Py_ssize_t i);        // 255 and error
  PyObject* (*Utf8Concat5)(PyObject* s0, PyObject* s1, PyObject* s2, PyObject* s3, PyObject* s4);
  Py_ssize_t (*Utf8Len)(PyObject* s, const Range* opt);  // -1 and error
  Py_ssize_t (*CharLen)(PyObject* s, const Range* opt);  // -1 and error
  int (*IsUtf8LeadByte)(unsigned char b);
  Py_ssize_t (*CountCharsInUtf8Ptr)(const char* ptr, Py_ssize_t length);
  Py_ssize_t (*CharOffsetForUtf8Offset)(PyObject* s, Py_ssize_t offset);                            // -1 and error
  Py_UCS4 (*NonInlineUcs4CharAtUtf8Pos)(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos);  // ~0 and error
  TextPosInfoObject* (*TextPosInfo)(const PosArgs* opt);
  PyObject* (*Intern)(PyObject* s);
  int (*IsSequenceOfStrings)(PyObject* o);  // 1, 0; -1 and error
};

using ApiTable = kit::Table<Api,                                                   //
                            kit::Entry<"AsUtf8", &Api::AsUtf8>,                    //
                            kit::Entry<"AsUnicode", &Api::AsUnicode>,              //
                            kit::Entry<"AsStr", &Api::AsStr>,                      //
                            kit::Entry<"AsStrFromPtr", &Api::AsStrFromPtr>,        //
                            kit::Entry<"AsUtf8FromPtr", &Api::AsUtf8FromPtr>,      //
                            kit::Entry<"BytesForInteger", &Api::BytesForInteger>,  //
                            kit::Entry<"IntegerForBytes", &Api::IntegerForBytes>,  //
                            kit::Entry<"GetOneByte", &Api::GetOneByte>,            //
                            kit::Entry<"Utf8Concat5", &Api::Utf8Concat5>,          //
                            kit::Entry<"Utf8Len", &Api::Utf8Len>,                  //
                            kit::Entry<"CharLen", &Api::CharLen>,                  //
                            kit::Entry<"IsUtf8LeadByte", &Api::IsUtf8LeadByte>,    //
                            kit::Entry<"_CountCharsInUtf8Ptr", &Api::CountCharsInUtf8Ptr>,
                            kit::Entry<"CharOffsetForUtf8Offset", &Api::CharOffsetForUtf8Offset>,
                            kit::Entry<"_NonInlineUcs4CharAtUtf8Pos", &Api::NonInlineUcs4CharAtUtf8Pos>,
                            kit::Entry<"TextPosInfo", &Api::TextPosInfo>,  //
                            kit::Entry<"Intern", &Api::Intern>,            //
                            kit::Entry<"IsSequenceOfStrings", &Api::IsSequenceOfStrings>>;

// This module's copy of textkit's table (each module has its own: symbols are
// hidden per module). textkit fills its own directly.
inline Api gApi{};

// --- The binder ------------------------------------------------------------------

// What a module that uses textkit binds in its bind phase: _CTextPosInfo with
// its table of virtual operations (instance size compared) and the entries of
// the native table it uses, picked by member (all by default):
//
//   textkit::Imports gTextkit;
//   using Used = textkit::ApiTable::Pick<&textkit::Api::AsStr, &textkit::Api::Utf8Concat5>;
//   static bool Bind(kit::Binder& b) { return gTextkit.Import<Used>(b); }
//
// The entries go to gApi, through which the inline helpers call back.
struct Imports {
  kit::ImportedClass<TextPosInfoObject, TextPosInfoVTable> textPosInfo;

  template <class Entries = ApiTable>
  bool Import(const kit::Binder& b) {
    return ImportClasses(b) && b.Table<Entries>(kModuleName, gApi);
  }

  bool ImportClasses(const kit::Binder& b) { return b.Class(textPosInfo, kModuleName, "_CTextPosInfo"); }

  // A new record at the given position (needs the entry TextPosInfo); null
  // with the error set.
  static TextPosInfoObject* NewTextPosInfo(Py_ssize_t lineno, Py_ssize_t char_col, Py_ssize_t utf8_col) {
    const PosArgs opt{3, {lineno, char_col, utf8_col}};
    return gApi.TextPosInfo(&opt);
  }
  // The record's operations through its table: the characters moved over (-1
  // with the error set), and a new copy (null with the error set).
  static Py_ssize_t Advance(TextPosInfoObject* pos, PyObject* text) { return pos->vtab->Advance(pos, text); }
  static PyObject* Copy(TextPosInfoObject* pos) { return pos->vtab->Copy(pos); }
};

// --- Inline helpers ---------------------------------------------------------------

// A byte below 0x80 or with both top bits set.
constexpr bool IsLeadByte(unsigned char b) noexcept { return (b & 0xC0) != 0x80; }

// One position by the slice rule: negative counts from the end (at least 0),
// past the end is the end.
constexpr Py_ssize_t AdjustPosArg(Py_ssize_t pos, Py_ssize_t length) noexcept {
  if (pos < 0) {
    if (length <= 0) return 0;  // and the sum below cannot overflow
    pos += length;
    return pos < 0 ? 0 : pos;
  }
  return pos > length ? length : pos;
}

// The UTF-8 data of a bytes object (subclasses too) or the cached UTF-8 form of
// a str, with its size; null with the runtime's TypeError for anything else.
inline const char* GetUtf8PtrAndSize(PyObject* u, Py_ssize_t* size) {
  if (PyBytes_Check(u)) {
    *size = PyBytes_GET_SIZE(u);
    return PyBytes_AS_STRING(u);
  }
  return PyUnicode_AsUTF8AndSize(u, size);
}

inline const char* GetUtf8Ptr(PyObject* u) {
  Py_ssize_t size;
  return GetUtf8PtrAndSize(u, &size);
}

inline PyObject* Utf8Concat2(PyObject* s0, PyObject* s1) { return gApi.Utf8Concat5(s0, s1, Py_None, Py_None, Py_None); }
inline PyObject* Utf8Concat3(PyObject* s0, PyObject* s1, PyObject* s2) {
  return gApi.Utf8Concat5(s0, s1, s2, Py_None, Py_None);
}
inline PyObject* Utf8Concat4(PyObject* s0, PyObject* s1, PyObject* s2, PyObject* s3) {
  return gApi.Utf8Concat5(s0, s1, s2, s3, Py_None);
}

// The ordinal of s[i]: a byte of an exact bytes object or a code point of an
// exact str. -1 with the error set.
inline Py_ssize_t OrdAt(PyObject* s, Py_ssize_t i) {
  if (PyBytes_Check(s)) {
    if (!kit::ExpectType(s, &PyBytes_Type, false)) return -1;
    Py_ssize_t n = PyBytes_GET_SIZE(s);
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
      PyErr_SetString(PyExc_IndexError, "index out of range");
      return -1;
    }
    return static_cast<unsigned char>(PyBytes_AS_STRING(s)[i]);
  }
  if (!kit::ExpectType(s, &PyUnicode_Type, false)) return -1;
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    PyErr_SetString(PyExc_IndexError, "string index out of range");
    return -1;
  }
  return PyUnicode_READ_CHAR(s, i);
}

// The lead byte of the character `diff` characters after (before, when
// negative) the one holding byte `pos`; end_pos when the walk runs off the
// end, -1 off the start. `pos` lies in -1 to end_pos.
inline Py_ssize_t AdjustUtf8Pos(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t diff, Py_ssize_t end_pos) {
  auto lead = [utf8_ptr](Py_ssize_t i) { return IsLeadByte(static_cast<unsigned char>(utf8_ptr[i])); };
  while (pos >= 0 && pos < end_pos && !lead(pos)) --pos;
  for (; diff > 0 && pos < end_pos; --diff) {
    ++pos;
    while (pos < end_pos && !lead(pos)) ++pos;
  }
  for (; diff < 0 && pos >= 0; ++diff) {
    --pos;
    while (pos >= 0 && !lead(pos)) --pos;
  }
  return pos;
}

// The code point at byte `pos` (0 at or after end_pos); characters of two or
// more bytes are decoded by textkit. ~0 with the error set.
inline Py_UCS4 Ucs4CharAtUtf8Pos(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
  if (pos >= end_pos) return 0;
  auto b = static_cast<unsigned char>(utf8_ptr[pos]);
  if (b < 0x80) return b;
  return gApi.NonInlineUcs4CharAtUtf8Pos(utf8_ptr, pos, end_pos);
}

// Results of the position tests: 1, 0, or -1 with the error set.
inline int IsSpaceAtUtf8Pos(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
  if (pos >= end_pos) return 0;
  auto b = static_cast<unsigned char>(utf8_ptr[pos]);
  if (b < 0x80) return b == 0x20 || (b >= 0x09 && b <= 0x0D);
  Py_UCS4 u = gApi.NonInlineUcs4CharAtUtf8Pos(utf8_ptr, pos, end_pos);
  if (u == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) return -1;
  return Py_UNICODE_ISSPACE(u) ? 1 : 0;
}

inline int IsDigitAtUtf8Pos(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
  if (pos >= end_pos) return 0;
  auto b = static_cast<unsigned char>(utf8_ptr[pos]);
  if (b < 0x80) return b >= '0' && b <= '9';
  Py_UCS4 u = gApi.NonInlineUcs4CharAtUtf8Pos(utf8_ptr, pos, end_pos);
  if (u == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) return -1;
  return Py_UNICODE_ISDIGIT(u) ? 1 : 0;
}

inline int IsAlnumAtUtf8Pos(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos) {
  if (pos >= end_pos) return 0;
  auto b = static_cast<unsigned char>(utf8_ptr[pos]);
  if (b < 0x80) return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
  Py_UCS4 u = gApi.NonInlineUcs4CharAtUtf8Pos(utf8_ptr, pos, end_pos);
  if (u == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) return -1;
  return Py_UNICODE_ISALNUM(u) ? 1 : 0;
}

// Whether `u` can be part of a name (with `initial`, begin one).
inline bool IsIdentifierChar(Py_UCS4 u, bool initial) {
  if (u < 128) {
    if (u == '_' || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z')) return true;
    return !initial && u >= '0' && u <= '9';
  }
  // A one-character str is an identifier exactly when it may start a name.
  if (_PyUnicode_IsXidStart(u)) return true;
  return !initial && Py_UNICODE_ISDIGIT(u);
}

inline int IsIdentifierCharAtUtf8Pos(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos, bool initial) {
  if (pos >= end_pos) return 0;
  auto b = static_cast<unsigned char>(utf8_ptr[pos]);
  if (b < 0x80) return IsIdentifierChar(b, initial);
  Py_UCS4 u = gApi.NonInlineUcs4CharAtUtf8Pos(utf8_ptr, pos, end_pos);
  if (u == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) return -1;
  return IsIdentifierChar(u, initial);
}

// The first byte `c` at or after `start` in the `length` bytes at ptr, or -1.
// `start` must lie in 0 to length - 1: else -2 with ValueError "Invalid start".
inline Py_ssize_t PtrFindByte(const char* ptr, Py_ssize_t length, unsigned char c, Py_ssize_t start) {
  if (start < 0 || start >= length) {
    PyErr_SetString(PyExc_ValueError, "Invalid start");
    return -2;
  }
  const void* hit = std::memchr(ptr + start, c, static_cast<std::size_t>(length - start));
  return hit ? static_cast<const char*>(hit) - ptr : -1;
}

// PtrFindByte over an exact bytes object; -2 with the error set.
inline Py_ssize_t BytesFindByte(PyObject* b, unsigned char c, Py_ssize_t start = 0) {
  if (b == Py_None) {
    PyErr_SetString(PyExc_TypeError, "expected bytes, NoneType found");
    return -2;
  }
  if (!kit::ArgType(b, &PyBytes_Type, "b", false)) return -2;
  return PtrFindByte(PyBytes_AS_STRING(b), PyBytes_GET_SIZE(b), c, start);
}

// --- Python faces of the inline helpers -------------------------------------------

// Every module that compiles the helpers in also offers them to Python under
// their names. They behave the same in every module, so the faces are
// textkit's own function objects.
inline constexpr const char* kHelperFaceNames[] = {
    "OrdAt",
    "Utf8Concat2",
    "Utf8Concat3",
    "Utf8Concat4",
    "GetUtf8Ptr",
    "AdjustUtf8Pos",
    "Ucs4CharAtUtf8Pos",
    "IsSpaceAtUtf8Pos",
    "IsDigitAtUtf8Pos",
    "IsAlnumAtUtf8Pos",
    "IsIdentifierChar",
    "IsIdentifierCharAtUtf8Pos",
    "PtrFindByte",
    "BytesFindByte",
    "AdjustPosArg",
};

inline bool InstallHelperFaces(PyObject* module) {
  kit::Ref textkit = kit::Ref::steal(PyImport_ImportModule(kModuleName));
  if (!textkit) return false;
  for (const char* name : kHelperFaceNames) {
    kit::Ref face = kit::Ref::steal(PyObject_GetAttrString(textkit.get(), name));
    if (!face || PyModule_AddObjectRef(module, name, face.get()) < 0) return false;
  }
  return true;
}

}  // namespace textkit
