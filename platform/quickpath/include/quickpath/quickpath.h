// Public declarations of duderuro._quickpath: the native table that other
// modules bind, and the layouts and virtual-operation tables of its classes
// CStringTokenizer, CLogger and CNonNestedSearch. Token type numbers are in
// quickpath/token_types.hpp.
#pragma once

#include <Python.h>

#include <cstdint>

#include "kit/kit.hpp"
#include "quickpath/token_types.hpp"

namespace quickpath {

class Lexer;

// The state of a non-nested byte search (one per CNonNestedSearch).
struct tNonNestedStruct {
  const char* text;       // NUL-terminated bytes searched; null when none
  const char* find;       // search bytes (not owned)
  Py_ssize_t find_len;
  signed char find_first; // first search byte
  Py_ssize_t pos;         // next byte position to examine
  Py_ssize_t end;         // where the search stops (exclusive)
  std::int32_t nesting;   // bracket level at pos

  static constexpr const char* kTypeName = "tNonNestedStruct";
};

// --- CStringTokenizer ---------------------------------------------------------

struct StringTokenizerObject;

struct StringTokenizerVTable {
  // Slot 0: moves to the next token; 0, or -1 with an exception set.
  int (*Next)(StringTokenizerObject* self);
  // Slot 1: starts over on a new text (str, bytes or None); 0 or -1.
  int (*InitWith)(StringTokenizerObject* self, PyObject* text, int split_fstrings);
  // Slot 2: the current token's text (a new str; error tokens carry their
  // prefix), or null with an exception set.
  PyObject* (*GetText)(StringTokenizerObject* self);
};

struct StringTokenizerObject {
  PyObject_HEAD
  const StringTokenizerVTable* vtab;
  std::int32_t fDone;        // non-zero when no token is left
  std::int32_t fType;        // the current token's type
  Py_ssize_t fStartPos;      // UTF-8 byte offsets of the current token
  Py_ssize_t fEndPos;
  std::int32_t fNesting;     // bracket level in front of the current token
  std::int32_t fSplitFstrings;
  PyObject* _fSrcBuffer;     // the UTF-8 text (bytes) or None
  Lexer* _fLexer;            // owned
};

// --- CLogger -------------------------------------------------------------------

struct LoggerObject;

struct LoggerVTable {
  // Slot 0: whether messages of detail `level` (1 to 3) are written.
  int (*IsEnabled)(LoggerObject* self, int level);
  // Slots 1 to 3: write a message (str or None) formatted with a tuple of
  // arguments (None or empty: the message as it is) at detail 1, 2 or 3.
  // A new reference to None, or null with an exception set.
  PyObject* (*Log1)(LoggerObject* self, PyObject* s, PyObject* args);
  PyObject* (*Log2)(LoggerObject* self, PyObject* s, PyObject* args);
  PyObject* (*Log3)(LoggerObject* self, PyObject* s, PyObject* args);
};

struct LoggerObject {
  PyObject_HEAD
  const LoggerVTable* vtab;
  PyObject* fName;          // the logging channel's name (str)
  std::int32_t fLevel;      // highest detail written; 0 writes nothing
};

// --- CNonNestedSearch ----------------------------------------------------------

struct NonNestedSearchObject;

struct NonNestedSearchVTable {
  // Slot 0: the state of the search.
  tNonNestedStruct* (*GetState)(NonNestedSearchObject* self);
};

struct NonNestedSearchObject {
  PyObject_HEAD
  const NonNestedSearchVTable* vtab;
  tNonNestedStruct fState;
  PyObject* fBytes;         // the searched bytes, or None
  PyObject* fStr;           // the searched str (its UTF-8 form is searched), or None
};

// --- The native table ------------------------------------------------------------

using TokenTypeOptions = kit::Optional<Py_ssize_t, int>;         // start, f-string flag
using TokenizeOptions = kit::Optional<PyObject*, PyObject*>;     // positions list, types list

struct Api {
  // The type of the token that starts at `start` (characters of a str, bytes
  // of a bytes text); with the f-string flag an f-string gives 61, and an
  // error token's text (kErrorTokenPrefix first) gives 201. -1 for no token
  // (None included), -2 with an exception set on failure.
  int (*GetTokenType)(PyObject* text, const TokenTypeOptions* opt);
  int (*GetTokenTypeFromUtf8Ptr)(const char* utf8, Py_ssize_t start, Py_ssize_t end, int fstring_flag);
  // The index just past the token at `index` (a whole literal at a quote);
  // -2 with an exception set on failure.
  Py_ssize_t (*GetTokenEnd)(PyObject* text, Py_ssize_t index, int flags);
  Py_ssize_t (*GetTokenEndUtf8PtrAndLen)(const char* utf8, Py_ssize_t len, Py_ssize_t index, int flags);
  // The byte position just past the string literal at `pos`; -2 on failure.
  Py_ssize_t (*_FindStringEndNonNested)(tNonNestedStruct* state, Py_ssize_t pos);
  // The token texts of a text (str tokens for str, bytes for bytes), line
  // breaks left out; fills the optional lists with start offsets and types.
  PyObject* (*Tokenize)(PyObject* text, const TokenizeOptions* opt);
  PyObject* (*TokenizeUtf8Ptr)(const char* utf8, Py_ssize_t len, const TokenizeOptions* opt);
  // Two ";"-joined info lists, each sorted in byte order, merged into one
  // list in byte order; an info in both comes out once. A ";" inside brackets
  // or a string literal belongs to its info.
  PyObject* (*JoinSortedInfoBytes)(PyObject* ibytes1, PyObject* ibytes2);
  // The clock callable (time.time unless replaced).
  PyObject** __TimeFunc;
};

using ApiTable = kit::Table<Api,                                                          //
                            kit::Entry<"GetTokenType", &Api::GetTokenType>,               //
                            kit::Entry<"GetTokenTypeFromUtf8Ptr", &Api::GetTokenTypeFromUtf8Ptr>,
                            kit::Entry<"GetTokenEnd", &Api::GetTokenEnd>,
                            kit::Entry<"GetTokenEndUtf8PtrAndLen", &Api::GetTokenEndUtf8PtrAndLen>,
                            kit::Entry<"_FindStringEndNonNested", &Api::_FindStringEndNonNested>,
                            kit::Entry<"Tokenize", &Api::Tokenize>,
                            kit::Entry<"TokenizeUtf8Ptr", &Api::TokenizeUtf8Ptr>,
                            kit::Entry<"JoinSortedInfoBytes", &Api::JoinSortedInfoBytes>,
                            kit::Entry<"__TimeFunc", &Api::__TimeFunc>>;

inline constexpr const char kModuleName[] = "duderuro._quickpath";

}  // namespace quickpath
