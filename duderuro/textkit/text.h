// The C++ core of textkit: byte-level helpers with no Python state, the
// exported natives, and the module's set-up steps. The Python faces in
// module.cpp are thin layers over these.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>

#include "duderuro/textkit/textkit.h"

namespace textkit {

// --- Byte-level helpers ----------------------------------------------------------

// Lead bytes in `data` (the character count of valid UTF-8).
Py_ssize_t CountLeadBytes(std::string_view data) noexcept;

// Bytes of the UTF-8 form of one code point.
constexpr Py_ssize_t Utf8Width(Py_UCS4 u) noexcept { return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4; }

// The first character of `data` as strict UTF-8 decoding with the
// replacement handler gives it: the code point of a valid sequence at the
// start, else U+FFFD; 0 for empty data.
Py_UCS4 DecodeFirstChar(std::string_view data) noexcept;

// A decimal integer text: an optional leading sign, then digits only; empty
// or a lone sign is 0.
struct Decimal {
  enum Status { kOk, kInvalid, kOverflow } status;
  std::int64_t value;
};
Decimal ParseDecimal(std::string_view text) noexcept;

// --- Exported natives (see textkit.h for their error values) ----------------------

PyObject* AsUtf8(PyObject* s, const Range* opt);
PyObject* AsUnicode(PyObject* s, const Range* opt);
PyObject* AsStr(PyObject* s, const Range* opt);
PyObject* AsStrFromPtr(const char* c_ptr, Py_ssize_t start, Py_ssize_t end);
PyObject* AsUtf8FromPtr(const char* c_ptr, Py_ssize_t start, Py_ssize_t end);
PyObject* BytesForInteger(Py_ssize_t i);
Py_ssize_t IntegerForBytes(PyObject* b, const Range* opt);
unsigned char GetOneByte(PyObject* b, Py_ssize_t i);
PyObject* Utf8Concat5(PyObject* s0, PyObject* s1, PyObject* s2, PyObject* s3, PyObject* s4);
Py_ssize_t Utf8Len(PyObject* s, const Range* opt);
Py_ssize_t CharLen(PyObject* s, const Range* opt);
int IsUtf8LeadByte(unsigned char b);
Py_ssize_t CountCharsInUtf8Ptr(const char* ptr, Py_ssize_t length);
Py_ssize_t CharOffsetForUtf8Offset(PyObject* s, Py_ssize_t offset);
Py_UCS4 NonInlineUcs4CharAtUtf8Pos(const char* utf8_ptr, Py_ssize_t pos, Py_ssize_t end_pos);
TextPosInfoObject* TextPosInfo(const PosArgs* opt);
PyObject* Intern(PyObject* s);
int IsSequenceOfStrings(PyObject* o);

// Not exported: the decimal reader over a byte range (positions as given),
// and its str form (character positions by the slice rule). -1 and error.
Py_ssize_t IntegerForUtf8Ptr(const char* ptr, Py_ssize_t start, Py_ssize_t end);
Py_ssize_t IntegerForStr(PyObject* s, const Range* opt);

// Strict UTF-8 decoding, falling back to replacement characters on an
// exception derived from Exception.
PyObject* DecodeWithFallback(const char* data, Py_ssize_t size);

// The table filled with this module's implementations.
Api MakeApi();

// --- _CTextPosInfo --------------------------------------------------------------------

inline PyTypeObject* gTextPosInfoType = nullptr;
extern const TextPosInfoVTable kTextPosInfoVTable;

Py_ssize_t AdvanceImpl(TextPosInfoObject* self, PyObject* text);
PyObject* CopyImpl(TextPosInfoObject* self);

// --- Set-up ---------------------------------------------------------------------------

// Makes _CTextPosInfo in `module`.
bool MakeTextPosInfoClass(PyObject* module);
// Takes sys.intern and sys.maxsize.
bool LoadSys();

}  // namespace textkit
