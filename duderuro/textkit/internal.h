// What textkit's own sources share: the exported natives, _CTextPosInfo, the
// use of duderuro.octetpool and the values taken from sys.
#pragma once

#include <Python.h>

#include "duderuro/textkit/textkit.h"
#include "duderuro/textkit/utf8_core.h"
#include "kit/kit.hpp"

namespace textkit {

// --- Exported natives (text.cpp; see textkit.h for their error values) -------------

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
TextPosInfoObject* TextPosInfo(const PosArgs* opt);  // textposinfo.cpp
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

// Takes sys.intern and sys.maxsize.
bool LoadSys();

// --- _CTextPosInfo (textposinfo.cpp) ------------------------------------------------

inline PyTypeObject* gTextPosInfoType = nullptr;

// Makes the class in `module` (with its restore function).
bool MakeTextPosInfoClass(PyObject* module);

// --- duderuro.octetpool (octetpool_link.cpp) --------------------------------------

// Binds the buffer classes; fails when the module or a class is missing.
bool BindOctetPool(const kit::Binder& b);

// The concatenation of the UTF-8 forms of the parts that are not None,
// written through a new CWritableOctetPool. Each piece goes in whole.
PyObject* ConcatThroughPool(PyObject* const (&parts)[5]);

// --- The Python-visible functions (functions.cpp) --------------------------------------

bool AddFunctions(PyObject* module);

}  // namespace textkit
