// Public declarations of duderuro._quickpath: the layouts and virtual-operation
// tables of its classes CStringTokenizer, CLogger and CNonNestedSearch, its
// native table, the non-nested byte search that CNonNestedSearch runs (inline,
// compiled into every module that searches) and Imports, with which other
// modules bind all of it. Token type numbers are in quickpath/token_types.hpp.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "kit/classes.hpp"
#include "kit/errors.hpp"
#include "kit/module.hpp"
#include "kit/ref.hpp"
#include "kit/signature.hpp"
#include "kit/table.hpp"
#include "quickpath/token_types.hpp"

namespace quickpath {

inline constexpr const char kModuleName[] = "duderuro._quickpath";

class Lexer;

// The state of a non-nested byte search (one per CNonNestedSearch).
struct tNonNestedStruct {
  const char* text;  // NUL-terminated bytes searched; null when none
  const char* find;  // search bytes (not owned)
  Py_ssize_t find_len;
  signed char find_first;  // first search byte
  Py_ssize_t pos;          // next byte position to examine
  Py_ssize_t end;          // where the search stops (exclusive)
  std::int32_t nesting;    // bracket level at pos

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
  PyObject_HEAD const StringTokenizerVTable* vtab;
  std::int32_t fDone;    // non-zero when no token is left
  std::int32_t fType;    // the current token's type
  Py_ssize_t fStartPos;  // UTF-8 byte offsets of the current token
  Py_ssize_t fEndPos;
  std::int32_t fNesting;  // bracket level in front of the current token
  std::int32_t fSplitFstrings;
  PyObject* _fSrcBuffer;  // the UTF-8 text (bytes) or None
  Lexer* _fLexer;         // owned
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
  PyObject_HEAD const LoggerVTable* vtab;
  PyObject* fName;          // the logging channel's name (str)
  std::int32_t fLevel;      // highest detail written; 0 writes nothing
  std::int32_t fUseFormat;  // calls format their text with str.format, not %
};

// Whether the logger writes messages of detail `level`, by its own operation.
inline int IsEnabled(LoggerObject* logger, int level) { return logger->vtab->IsEnabled(logger, level); }
// The logger's own operations 1 to 3, whatever a Python subclass overrides.
inline PyObject* Log1(LoggerObject* logger, PyObject* s, PyObject* args) { return logger->vtab->Log1(logger, s, args); }
inline PyObject* Log2(LoggerObject* logger, PyObject* s, PyObject* args) { return logger->vtab->Log2(logger, s, args); }
inline PyObject* Log3(LoggerObject* logger, PyObject* s, PyObject* args) { return logger->vtab->Log3(logger, s, args); }

// --- CNonNestedSearch ----------------------------------------------------------

struct NonNestedSearchObject;

struct NonNestedSearchVTable {
  // Slot 0: the state of the search.
  tNonNestedStruct* (*GetState)(NonNestedSearchObject* self);
};

struct NonNestedSearchObject {
  PyObject_HEAD const NonNestedSearchVTable* vtab;
  tNonNestedStruct fState;
  PyObject* fBytes;  // the searched bytes, or None
  PyObject* fStr;    // the searched str (its UTF-8 form is searched), or None
};

// --- The native table ------------------------------------------------------------

using TokenTypeOptions = kit::Optional<Py_ssize_t, int>;      // start, f-string flag
using TokenizeOptions = kit::Optional<PyObject*, PyObject*>;  // positions list, types list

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
  Py_ssize_t (*FindStringEndNonNested)(tNonNestedStruct* state, Py_ssize_t pos);
  // The token texts of a text (str tokens for str, bytes for bytes), line
  // breaks left out; fills the optional lists with start offsets and types.
  PyObject* (*Tokenize)(PyObject* text, const TokenizeOptions* opt);
  PyObject* (*TokenizeUtf8Ptr)(const char* utf8, Py_ssize_t len, const TokenizeOptions* opt);
  // Two ";"-joined info lists, each sorted in byte order, merged into one
  // list in byte order; an info in both comes out once. A ";" inside brackets
  // or a string literal belongs to its info.
  PyObject* (*JoinSortedInfoBytes)(PyObject* ibytes1, PyObject* ibytes2);
  // The clock callable (time.time unless replaced).
  PyObject** TimeFunc;
};

using ApiTable =
    kit::Table<Api,                                             //
               kit::Entry<"GetTokenType", &Api::GetTokenType>,  //
               kit::Entry<"GetTokenTypeFromUtf8Ptr", &Api::GetTokenTypeFromUtf8Ptr>,
               kit::Entry<"GetTokenEnd", &Api::GetTokenEnd>,
               kit::Entry<"GetTokenEndUtf8PtrAndLen", &Api::GetTokenEndUtf8PtrAndLen>,
               kit::Entry<"_FindStringEndNonNested", &Api::FindStringEndNonNested>,
               kit::Entry<"Tokenize", &Api::Tokenize>, kit::Entry<"TokenizeUtf8Ptr", &Api::TokenizeUtf8Ptr>,
               kit::Entry<"JoinSortedInfoBytes", &Api::JoinSortedInfoBytes>, kit::Entry<"__TimeFunc", &Api::TimeFunc>>;

// --- The non-nested byte search ----------------------------------------------------
//
// Finds bytes at bracket level 0 outside string literals. A search skips a
// literal with `string_end`, the table's FindStringEndNonNested (bound by
// other modules, _quickpath's own inside it).

using StringEndFunc = Py_ssize_t (*)(tNonNestedStruct* state, Py_ssize_t pos);

inline bool IsOpenBracketByte(char c) { return c == '(' || c == '[' || c == '{'; }
inline bool IsCloseBracketByte(char c) { return c == ')' || c == ']' || c == '}'; }
inline bool IsQuoteByte(char c) { return c == '"' || c == '\''; }

inline void UpdateStructNestingLevel(tNonNestedStruct* state, char c) {
  if (IsOpenBracketByte(c)) {
    ++state->nesting;
  } else if (IsCloseBracketByte(c)) {
    --state->nesting;
  }
}

// Fills a search state. With assertions on and a text set, `start` and `end`
// must lie within the text's NUL-terminated length: -1 with AssertionError
// otherwise. An empty search finds nothing (its end becomes 0).
inline int InitNonNestedStruct(tNonNestedStruct* state, const char* text, const char* find, Py_ssize_t find_len,
                               Py_ssize_t start, Py_ssize_t end) {
  if (kit::gAssertions && text) {
    const auto len = static_cast<Py_ssize_t>(std::strlen(text));
    if (!kit::Check(start >= 0 && start <= len && end >= 0 && end <= len)) return -1;
  }
  state->text = text;
  state->find = find;
  state->find_len = find_len;
  if (find_len > 0) {
    state->find_first = static_cast<signed char>(find[0]);
  } else {
    end = 0;
  }
  state->pos = start;
  state->end = end;
  state->nesting = 0;
  return 0;
}

// The position of the next match at level 0 outside string literals; -1 when
// there is none, -2 with the exception set when the literal scan fails.
inline Py_ssize_t FindNextNonNestedStruct(tNonNestedStruct* state, StringEndFunc string_end) {
  if (!state->text) return -1;
  const char* text = state->text;
  while (state->pos < state->end) {
    const Py_ssize_t p = state->pos;
    const char c = text[p];
    state->pos = p + 1;
    if (state->nesting == 0 && c == static_cast<char>(state->find_first)) {
      if (state->find_len == 1) {
        UpdateStructNestingLevel(state, c);
        return p;
      }
      if (p + state->find_len <= state->end && std::memcmp(text + p, state->find, state->find_len) == 0) {
        for (Py_ssize_t k = 0; k < state->find_len; ++k) UpdateStructNestingLevel(state, text[p + k]);
        state->pos = p + state->find_len;
        return p;
      }
    }
    if (IsQuoteByte(c)) {
      const Py_ssize_t literal_end = string_end(state, p);
      if (literal_end == -2) return -2;
      state->pos = literal_end > p + 1 ? literal_end : p + 1;
    } else {
      UpdateStructNestingLevel(state, c);
    }
  }
  return -1;
}

// CNonNestedSearch.InitWith: searches `to_search` (bytes, str in its UTF-8
// form, or anything else for nothing) for `to_find_bytes` from byte `start` to
// `end`. 0, or -1 with the exception set.
inline int NonNestedSearchInitWith(NonNestedSearchObject* self, PyObject* to_search, PyObject* to_find_bytes,
                                   Py_ssize_t start, Py_ssize_t end) {
  const char* text = nullptr;
  if (PyBytes_Check(to_search)) {
    if (!kit::ExpectType(to_search, &PyBytes_Type, false)) return -1;
    kit::Assign(self->fBytes, Py_NewRef(to_search));
    kit::Assign(self->fStr, Py_NewRef(Py_None));
    text = PyBytes_AS_STRING(to_search);
  } else if (PyUnicode_Check(to_search)) {
    if (!kit::ExpectType(to_search, &PyUnicode_Type, false)) return -1;
    kit::Assign(self->fBytes, Py_NewRef(Py_None));
    kit::Assign(self->fStr, Py_NewRef(to_search));
    text = PyUnicode_AsUTF8(to_search);
    if (!text) return -1;
  } else {
    kit::Assign(self->fBytes, Py_NewRef(Py_None));
    kit::Assign(self->fStr, Py_NewRef(Py_None));
  }
  if (!to_find_bytes || !PyBytes_Check(to_find_bytes)) {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found",
                 to_find_bytes ? Py_TYPE(to_find_bytes)->tp_name : "NoneType");
    return -1;
  }
  return InitNonNestedStruct(&self->fState, text, PyBytes_AS_STRING(to_find_bytes), PyBytes_GET_SIZE(to_find_bytes),
                             start, end);
}

// CNonNestedSearch.Clear: drops the text; nothing is found afterwards.
inline int NonNestedSearchClear(NonNestedSearchObject* self) {
  static PyObject* empty = PyBytes_FromStringAndSize(nullptr, 0);
  if (!empty) return -1;
  return NonNestedSearchInitWith(self, Py_None, empty, 0, 0);
}

// CNonNestedSearch.FindNext: the next match, or -1 (the search is then
// cleared); -2 with the exception set on failure.
inline Py_ssize_t NonNestedSearchFindNext(NonNestedSearchObject* self, StringEndFunc string_end) {
  if (self->fBytes == Py_None && self->fStr == Py_None) return -1;
  const Py_ssize_t r = FindNextNonNestedStruct(&self->fState, string_end);
  if (r == -1 && NonNestedSearchClear(self) < 0) return -2;
  return r;
}

// --- Binding _quickpath ------------------------------------------------------------

// What a module that uses _quickpath binds at import: the three classes
// (sizes compared, each with its table) and the entries of `Picked`
// (ApiTable::Pick<...>; none by default). The calls below go through the
// table: call only entries that were picked.
struct Imports {
  kit::ImportedClass<LoggerObject, LoggerVTable> logger;
  kit::ImportedClass<StringTokenizerObject, StringTokenizerVTable> stringTokenizer;
  kit::ImportedClass<NonNestedSearchObject, NonNestedSearchVTable> nonNestedSearch;
  Api api{};

  template <class Picked = ApiTable::Pick<>>
  bool Import(const kit::Binder& b) {
    return ImportClasses(b) && b.Table<Picked>(kModuleName, api);
  }

  bool ImportClasses(const kit::Binder& b) {
    return b.Class(logger, kModuleName, "CLogger") && b.Class(stringTokenizer, kModuleName, "CStringTokenizer") &&
           b.Class(nonNestedSearch, kModuleName, "CNonNestedSearch");
  }

  // The table's functions with their default options.
  int GetTokenType(PyObject* text, const TokenTypeOptions* opt = nullptr) const { return api.GetTokenType(text, opt); }
  Py_ssize_t GetTokenEnd(PyObject* text, Py_ssize_t index, int flags = 0) const {
    return api.GetTokenEnd(text, index, flags);
  }
  // The clock callable as it is now (borrowed; null when unbound).
  PyObject* TimeFunc() const { return api.TimeFunc ? *api.TimeFunc : nullptr; }
  // Whether the clock has reached end_time: 1 or 0, -1 with an error set
  // (RuntimeError "no clock function" when the clock is unbound).
  int PastTime(double end_time) const {
    PyObject* clock = TimeFunc();
    if (!clock) {
      PyErr_SetString(PyExc_RuntimeError, "no clock function");
      return -1;
    }
    kit::Ref now = kit::Ref::steal(PyObject_CallNoArgs(clock));
    if (!now) return -1;
    const double t = PyFloat_AsDouble(now.get());
    if (t == -1.0 && PyErr_Occurred()) return -1;
    return end_time <= t;
  }

  // The non-nested byte search with the bound literal end.
  Py_ssize_t FindNextNonNestedStruct(tNonNestedStruct* state) const {
    return quickpath::FindNextNonNestedStruct(state, api.FindStringEndNonNested);
  }
  Py_ssize_t NonNestedSearchFindNext(NonNestedSearchObject* search) const {
    return quickpath::NonNestedSearchFindNext(search, api.FindStringEndNonNested);
  }

  // An operation of one of quickpath's classes through its table:
  //   quickpath::Imports::Call<&quickpath::StringTokenizerVTable::Name>(obj, args...)
  template <auto Slot, class Self, class... A>
  static decltype(auto) Call(Self* self, A&&... args) {
    return kit::CallSlot<Slot>(self, std::forward<A>(args)...);
  }
};

// A non-nested byte search in a state of its own, stepped through a module's
// binding of this module (`Bound`, its Imports): the search that text cores
// run on (Start, then Next until it gives -1).
template <const Imports& Bound>
struct StateSearch {
  tNonNestedStruct state{};
  bool Start(std::string_view text, std::string_view find, Py_ssize_t start, Py_ssize_t end) {
    return InitNonNestedStruct(&state, text.data(), find.data(), static_cast<Py_ssize_t>(find.size()), start, end) == 0;
  }
  Py_ssize_t Next() { return Bound.FindNextNonNestedStruct(&state); }
};

}  // namespace quickpath
