// duderuro._quickpath: the package tokenizer, the logger and the clock, as
// the analysis modules bind them. A thin face over the lexer in lexer.cpp.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quickpath/lexer.hpp"
#include "quickpath/quickpath.h"

namespace quickpath {
namespace {

PyObject* gTimeFunc = nullptr;
PyTypeObject* gStringTokenizerType = nullptr;
PyTypeObject* gLoggerType = nullptr;
PyTypeObject* gNonNestedSearchType = nullptr;

// --- text helpers ----------------------------------------------------------------

// The UTF-8 bytes of a str (its cached form) or of a bytes object.
bool Utf8View(PyObject* text, std::string_view& out, bool& is_str) {
  if (PyUnicode_Check(text)) {
    Py_ssize_t len = 0;
    const char* p = PyUnicode_AsUTF8AndSize(text, &len);
    if (!p) return false;
    out = std::string_view(p, static_cast<std::size_t>(len));
    is_str = true;
    return true;
  }
  if (PyBytes_Check(text)) {
    out = std::string_view(PyBytes_AS_STRING(text), static_cast<std::size_t>(PyBytes_GET_SIZE(text)));
    is_str = false;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "str or bytes", Py_TYPE(text)->tp_name);
  return false;
}

inline bool IsLead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Byte offset of character index `index` (clamped to the text).
std::size_t ByteOffsetOfChar(std::string_view utf8, Py_ssize_t index, bool ascii) {
  if (index <= 0) return 0;
  if (ascii) return std::min(static_cast<std::size_t>(index), utf8.size());
  Py_ssize_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (IsLead(utf8[i])) {
      if (chars == index) return i;
      ++chars;
    }
  }
  return utf8.size();
}

// Character index of byte offset `offset`.
Py_ssize_t CharIndexOfByte(std::string_view utf8, std::size_t offset, bool ascii) {
  if (ascii) return static_cast<Py_ssize_t>(offset);
  Py_ssize_t chars = 0;
  for (std::size_t i = 0; i < offset && i < utf8.size(); ++i) chars += IsLead(utf8[i]) ? 1 : 0;
  return chars;
}

PyObject* DecodeToken(std::string_view src, int type) {
  if (type != kErrorToken) {
    return PyUnicode_DecodeUTF8(src.data(), static_cast<Py_ssize_t>(src.size()), "replace");
  }
  std::string text(kErrorTokenPrefix);
  text.append(src);
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* BytesToken(std::string_view src, int type) {
  if (type != kErrorToken) return PyBytes_FromStringAndSize(src.data(), static_cast<Py_ssize_t>(src.size()));
  std::string text(kErrorTokenPrefix);
  text.append(src);
  return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// --- native table ------------------------------------------------------------------

int GetTokenType(PyObject* text, const TokenTypeOptions* opt) {
  if (!text || text == Py_None) return kNoToken;
  std::string_view utf8;
  bool is_str = false;
  if (!Utf8View(text, utf8, is_str)) return -2;
  Py_ssize_t start = kit::OptionalOr<0>(opt, Py_ssize_t{0});
  const bool fstr = kit::OptionalOr<1>(opt, 0) != 0;
  std::size_t byte_start = is_str ? ByteOffsetOfChar(utf8, start, PyUnicode_IS_ASCII(text))
                                  : static_cast<std::size_t>(std::max<Py_ssize_t>(start, 0));
  if (byte_start >= utf8.size()) return kNoToken;
  return FirstTokenType(utf8, byte_start, fstr);
}

int GetTokenTypeFromUtf8Ptr(const char* utf8, Py_ssize_t start, Py_ssize_t end, int fstring_flag) {
  if (!utf8 || start < 0 || end < start) {
    PyErr_SetString(PyExc_ValueError, "invalid text range");
    return -2;
  }
  return FirstTokenType(std::string_view(utf8, static_cast<std::size_t>(end)), static_cast<std::size_t>(start),
                        fstring_flag != 0);
}

Py_ssize_t GetTokenEnd(PyObject* text, Py_ssize_t index, int /*flags*/) {
  if (!text) {
    PyErr_SetString(PyExc_TypeError, "text is required");
    return -2;
  }
  std::string_view utf8;
  bool is_str = false;
  if (!Utf8View(text, utf8, is_str)) return -2;
  if (!is_str) {
    return static_cast<Py_ssize_t>(TokenEnd(utf8, static_cast<std::size_t>(std::max<Py_ssize_t>(index, 0))));
  }
  const bool ascii = PyUnicode_IS_ASCII(text);
  const std::size_t byte_index = ByteOffsetOfChar(utf8, index, ascii);
  return CharIndexOfByte(utf8, TokenEnd(utf8, byte_index), ascii);
}

Py_ssize_t GetTokenEndUtf8PtrAndLen(const char* utf8, Py_ssize_t len, Py_ssize_t index, int /*flags*/) {
  if (!utf8 || len < 0 || index < 0 || index > len) {
    PyErr_SetString(PyExc_ValueError, "invalid text range");
    return -2;
  }
  return static_cast<Py_ssize_t>(TokenEnd(std::string_view(utf8, static_cast<std::size_t>(len)),
                                          static_cast<std::size_t>(index)));
}

Py_ssize_t FindStringEndNonNested(tNonNestedStruct* state, Py_ssize_t pos) {
  if (!state || !state->text || pos < 0 || pos >= state->end) {
    PyErr_SetString(PyExc_ValueError, "no string literal at the search position");
    return -2;
  }
  // The literal is read up to the search end: past it nothing is searched.
  return static_cast<Py_ssize_t>(
      StringLiteralEnd(std::string_view(state->text, static_cast<std::size_t>(state->end)),
                       static_cast<std::size_t>(pos)));
}

bool AppendNew(PyObject* list, PyObject* item) {
  if (!item) return false;
  const int rc = PyList_Append(list, item);
  Py_DECREF(item);
  return rc == 0;
}

bool CheckOptionalList(PyObject* obj, const char* name) {
  return !obj || obj == Py_None || kit::ArgType(obj, &PyList_Type, name, true, kit::Match::Subclass);
}

PyObject* TokenizeView(std::string_view utf8, bool as_str, bool ascii, const TokenizeOptions* opt) {
  PyObject* positions = kit::OptionalOr<0>(opt, static_cast<PyObject*>(nullptr));
  PyObject* types = kit::OptionalOr<1>(opt, static_cast<PyObject*>(nullptr));
  if (!CheckOptionalList(positions, "positions") || !CheckOptionalList(types, "types")) return nullptr;
  if (positions == Py_None) positions = nullptr;
  if (types == Py_None) types = nullptr;
  kit::Ref out = kit::Ref::steal(PyList_New(0));
  if (!out) return nullptr;
  Lexer lexer(utf8, false);
  Token tok;
  Py_ssize_t chars = 0;  // characters before `scanned`
  std::size_t scanned = 0;
  while (lexer.Next(tok)) {
    if (tok.type == kNewline) continue;
    const std::string_view src = lexer.Source(tok);
    if (!AppendNew(out.get(), as_str ? DecodeToken(src, tok.type) : BytesToken(src, tok.type))) return nullptr;
    if (positions) {
      Py_ssize_t at = static_cast<Py_ssize_t>(tok.start);
      if (as_str && !ascii) {
        chars += CharIndexOfByte(utf8.substr(scanned), tok.start - scanned, false);
        scanned = tok.start;
        at = chars;
      }
      if (!AppendNew(positions, PyLong_FromSsize_t(at))) return nullptr;
    }
    if (types && !AppendNew(types, PyLong_FromLong(tok.type))) return nullptr;
  }
  return out.release();
}

PyObject* Tokenize(PyObject* text, const TokenizeOptions* opt) {
  if (!text || text == Py_None) return PyList_New(0);
  std::string_view utf8;
  bool is_str = false;
  if (!Utf8View(text, utf8, is_str)) return nullptr;
  return TokenizeView(utf8, is_str, is_str && PyUnicode_IS_ASCII(text), opt);
}

PyObject* TokenizeUtf8Ptr(const char* utf8, Py_ssize_t len, const TokenizeOptions* opt) {
  if (!utf8 || len < 0) {
    PyErr_SetString(PyExc_ValueError, "invalid text range");
    return nullptr;
  }
  return TokenizeView(std::string_view(utf8, static_cast<std::size_t>(len)), true, false, opt);
}

// The infos of a ";"-joined list; a ";" inside brackets or a string literal
// belongs to its info.
std::vector<std::string_view> SplitInfos(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  int level = 0;
  for (std::size_t i = 0; i < list.size();) {
    const char c = list[i];
    if (c == '\'' || c == '"') {
      i = StringLiteralEnd(list, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++level;
    if (c == ')' || c == ']' || c == '}') --level;
    if (c == ';' && level <= 0) {
      out.push_back(list.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  out.push_back(list.substr(start));
  return out;
}

PyObject* JoinSortedInfoBytes(PyObject* ibytes1, PyObject* ibytes2) {
  if (!kit::ExpectType(ibytes1, &PyBytes_Type, false) || !kit::ExpectType(ibytes2, &PyBytes_Type, false)) {
    return nullptr;
  }
  const std::string_view a(PyBytes_AS_STRING(ibytes1), static_cast<std::size_t>(PyBytes_GET_SIZE(ibytes1)));
  const std::string_view b(PyBytes_AS_STRING(ibytes2), static_cast<std::size_t>(PyBytes_GET_SIZE(ibytes2)));
  if (a.empty()) return Py_NewRef(ibytes2);
  if (b.empty()) return Py_NewRef(ibytes1);
  const std::vector<std::string_view> left = SplitInfos(a);
  const std::vector<std::string_view> right = SplitInfos(b);
  std::vector<std::string_view> merged;
  merged.reserve(left.size() + right.size());
  std::merge(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(merged));
  // An info present in both lists comes out once.
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  std::string out;
  out.reserve(a.size() + b.size() + 1);
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (i) out.push_back(';');
    out.append(merged[i]);
  }
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// --- CStringTokenizer ---------------------------------------------------------------

void SetDone(StringTokenizerObject* self) {
  self->fDone = 1;
  self->fType = kNoToken;
  const Py_ssize_t len = self->_fSrcBuffer != Py_None ? PyBytes_GET_SIZE(self->_fSrcBuffer) : 0;
  self->fStartPos = len;
  self->fEndPos = len;
}

int TokenizerNext(StringTokenizerObject* self) {
  if (self->fDone || !self->_fLexer) return 0;
  Token tok;
  if (!self->_fLexer->Next(tok)) {
    SetDone(self);
    return 0;
  }
  self->fType = tok.type;
  self->fStartPos = static_cast<Py_ssize_t>(tok.start);
  self->fEndPos = static_cast<Py_ssize_t>(tok.end);
  self->fNesting = tok.nesting;
  return 0;
}

int TokenizerInitWith(StringTokenizerObject* self, PyObject* text, int split_fstrings) {
  PyObject* buffer = nullptr;
  if (!text || text == Py_None) {
    buffer = Py_NewRef(Py_None);
  } else if (PyUnicode_Check(text)) {
    buffer = PyUnicode_AsUTF8String(text);
    if (!buffer) return -1;
  } else if (PyBytes_Check(text)) {
    buffer = Py_NewRef(text);
  } else {
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "str or bytes", Py_TYPE(text)->tp_name);
    return -1;
  }
  kit::Assign(self->_fSrcBuffer, buffer);
  self->fSplitFstrings = split_fstrings ? 1 : 0;
  self->fNesting = 0;
  if (!self->_fLexer) self->_fLexer = new Lexer();
  if (buffer == Py_None) {
    self->_fLexer->Reset(std::string_view(), split_fstrings != 0);
    SetDone(self);
    return 0;
  }
  self->_fLexer->Reset(std::string_view(PyBytes_AS_STRING(buffer), static_cast<std::size_t>(PyBytes_GET_SIZE(buffer))),
                       split_fstrings != 0);
  self->fDone = 0;
  return TokenizerNext(self);
}

PyObject* TokenizerGetText(StringTokenizerObject* self) {
  if (self->fDone || self->_fSrcBuffer == Py_None) return kit::NewNone();
  const std::string_view src(PyBytes_AS_STRING(self->_fSrcBuffer) + self->fStartPos,
                             static_cast<std::size_t>(self->fEndPos - self->fStartPos));
  return DecodeToken(src, self->fType);
}

const StringTokenizerVTable kStringTokenizerVTable = {
    .Next = TokenizerNext,
    .InitWith = TokenizerInitWith,
    .GetText = TokenizerGetText,
};

PyObject* Tokenizer_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* self = reinterpret_cast<StringTokenizerObject*>(obj);
  self->vtab = &kStringTokenizerVTable;
  self->fDone = 1;
  self->fType = kNoToken;
  self->_fSrcBuffer = kit::NewNone();
  self->_fLexer = nullptr;
  return obj;
}

int Tokenizer_init(PyObject* obj, PyObject* args, PyObject* kwds) {
  static const kit::Params<2> p{"CStringTokenizer", {"text", "split_fstrings"}, 0};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, kwds, a)) return -1;
  bool split = false;
  if (a[1] && !kit::ToBool(a[1], split)) return -1;
  auto* self = reinterpret_cast<StringTokenizerObject*>(obj);
  return self->vtab->InitWith(self, a[0] ? a[0] : Py_None, split ? 1 : 0);
}

void Tokenizer_dealloc(PyObject* obj) {
  auto* self = reinterpret_cast<StringTokenizerObject*>(obj);
  delete self->_fLexer;
  self->_fLexer = nullptr;
  Py_CLEAR(self->_fSrcBuffer);
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

PyObject* Tokenizer_Next(PyObject* obj, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("Next", nargs, kwnames)) return nullptr;
  auto* self = reinterpret_cast<StringTokenizerObject*>(obj);
  if (self->vtab->Next(self) < 0) return nullptr;
  return kit::NewNone();
}

PyObject* Tokenizer_InitWith(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"InitWith", {"text", "split_fstrings"}, 1};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  bool split = false;
  if (a[1] && !kit::ToBool(a[1], split)) return nullptr;
  auto* self = reinterpret_cast<StringTokenizerObject*>(obj);
  if (self->vtab->InitWith(self, a[0], split ? 1 : 0) < 0) return nullptr;
  return kit::NewNone();
}

PyObject* Tokenizer_GetText(PyObject* obj, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  if (!kit::NoArgs("GetText", nargs, kwnames)) return nullptr;
  auto* self = reinterpret_cast<StringTokenizerObject*>(obj);
  return self->vtab->GetText(self);
}

PyObject* Tokenizer_fText(PyObject* obj, void*) {
  auto* self = reinterpret_cast<StringTokenizerObject*>(obj);
  return self->vtab->GetText(self);
}

PyMethodDef kTokenizerMethods[] = {
    {"Next", kit::CFunc(Tokenizer_Next), METH_FASTCALL | METH_KEYWORDS, "Moves to the next token."},
    {"InitWith", kit::CFunc(Tokenizer_InitWith), METH_FASTCALL | METH_KEYWORDS,
     "Starts over on a new text (None drops the text)."},
    {"GetText", kit::CFunc(Tokenizer_GetText), METH_FASTCALL | METH_KEYWORDS, "The current token's text."},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kTokenizerMembers[] = {
    {"fDone", Py_T_INT, offsetof(StringTokenizerObject, fDone), Py_READONLY, nullptr},
    {"fType", Py_T_INT, offsetof(StringTokenizerObject, fType), Py_READONLY, nullptr},
    {"fStartPos", Py_T_PYSSIZET, offsetof(StringTokenizerObject, fStartPos), Py_READONLY, nullptr},
    {"fEndPos", Py_T_PYSSIZET, offsetof(StringTokenizerObject, fEndPos), Py_READONLY, nullptr},
    {"fNesting", Py_T_INT, offsetof(StringTokenizerObject, fNesting), Py_READONLY, nullptr},
    {"fSplitFstrings", Py_T_INT, offsetof(StringTokenizerObject, fSplitFstrings), Py_READONLY, nullptr},
    {"_fSrcBuffer", Py_T_OBJECT_EX, offsetof(StringTokenizerObject, _fSrcBuffer), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef kTokenizerGetSet[] = {
    {"fText", Tokenizer_fText, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kTokenizerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Tokenizer_new)},
    {Py_tp_init, reinterpret_cast<void*>(Tokenizer_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Tokenizer_dealloc)},
    {Py_tp_methods, kTokenizerMethods},
    {Py_tp_members, kTokenizerMembers},
    {Py_tp_getset, kTokenizerGetSet},
    {0, nullptr},
};

PyType_Spec kTokenizerSpec = {"duderuro._quickpath.CStringTokenizer", sizeof(StringTokenizerObject), 0,
                              Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kTokenizerSlots};

// --- CLogger ---------------------------------------------------------------------------

int LoggerIsEnabled(LoggerObject* self, int level) { return level >= 1 && level <= self->fLevel; }

PyObject* LoggerWrite(LoggerObject* self, int level, PyObject* s, PyObject* args) {
  if (!kit::ExpectType(s, &PyUnicode_Type) || !kit::ExpectType(args, &PyTuple_Type)) return nullptr;
  if (!self->vtab->IsEnabled(self, level) || s == Py_None) return kit::NewNone();
  kit::Ref message = (args && args != Py_None && PyTuple_GET_SIZE(args) > 0)
                         ? kit::Ref::steal(PyUnicode_Format(s, args))
                         : kit::Ref::borrow(s);
  if (!message) return nullptr;
  kit::Ref logging = kit::Ref::steal(PyImport_ImportModule("logging"));
  if (!logging) return nullptr;
  kit::Ref logger = kit::Ref::steal(PyObject_CallMethod(logging.get(), "getLogger", "O", self->fName));
  if (!logger) return nullptr;
  // Detail 1 is information, 2 and 3 are ever finer debugging.
  static constexpr int kLevels[] = {20, 10, 5};
  kit::Ref done = kit::Ref::steal(
      PyObject_CallMethod(logger.get(), "log", "iO", kLevels[level - 1], message.get()));
  if (!done) return nullptr;
  return kit::NewNone();
}

PyObject* LoggerLog1(LoggerObject* self, PyObject* s, PyObject* args) { return LoggerWrite(self, 1, s, args); }
PyObject* LoggerLog2(LoggerObject* self, PyObject* s, PyObject* args) { return LoggerWrite(self, 2, s, args); }
PyObject* LoggerLog3(LoggerObject* self, PyObject* s, PyObject* args) { return LoggerWrite(self, 3, s, args); }

const LoggerVTable kLoggerVTable = {
    .IsEnabled = LoggerIsEnabled,
    .Log1 = LoggerLog1,
    .Log2 = LoggerLog2,
    .Log3 = LoggerLog3,
};

PyObject* Logger_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* self = reinterpret_cast<LoggerObject*>(obj);
  self->vtab = &kLoggerVTable;
  self->fName = PyUnicode_FromString("duderuro");
  self->fLevel = 0;
  if (!self->fName) {
    Py_DECREF(obj);
    return nullptr;
  }
  return obj;
}

int Logger_init(PyObject* obj, PyObject* args, PyObject* kwds) {
  static const kit::Params<2> p{"CLogger", {"name", "level"}, 0};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, kwds, a)) return -1;
  auto* self = reinterpret_cast<LoggerObject*>(obj);
  if (a[0] && a[0] != Py_None) {
    if (!kit::ArgType(a[0], &PyUnicode_Type, "name")) return -1;
    kit::Assign(self->fName, Py_NewRef(a[0]));
  }
  if (a[1]) {
    long long level = 0;
    if (!kit::ToLongLong(a[1], level)) return -1;
    self->fLevel = static_cast<std::int32_t>(std::clamp<long long>(level, 0, 3));
  }
  return 0;
}

void Logger_dealloc(PyObject* obj) {
  Py_CLEAR(reinterpret_cast<LoggerObject*>(obj)->fName);
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

template <int Level>
PyObject* Logger_Log(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"Log1", "Log2", "Log3"};
  static const kit::Params<2> p{kNames[Level - 1], {"s", "args"}, 1};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  if (!kit::ArgType(a[0], &PyUnicode_Type, "s") || (a[1] && !kit::ArgType(a[1], &PyTuple_Type, "args"))) {
    return nullptr;
  }
  auto* self = reinterpret_cast<LoggerObject*>(obj);
  kit::Ref empty = kit::Ref::steal(PyTuple_New(0));
  if (!empty) return nullptr;
  PyObject* targs = a[1] ? a[1] : empty.get();
  if constexpr (Level == 1) return self->vtab->Log1(self, a[0], targs);
  if constexpr (Level == 2) return self->vtab->Log2(self, a[0], targs);
  return self->vtab->Log3(self, a[0], targs);
}

PyObject* Logger_IsEnabled(PyObject* obj, PyObject* arg) {
  long level = PyLong_AsLong(arg);
  if (level == -1 && PyErr_Occurred()) return nullptr;
  auto* self = reinterpret_cast<LoggerObject*>(obj);
  return PyBool_FromLong(self->vtab->IsEnabled(self, static_cast<int>(level)));
}

PyMethodDef kLoggerMethods[] = {
    {"Log1", kit::CFunc(Logger_Log<1>), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"Log2", kit::CFunc(Logger_Log<2>), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"Log3", kit::CFunc(Logger_Log<3>), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"IsEnabled", Logger_IsEnabled, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kLoggerMembers[] = {
    {"fName", Py_T_OBJECT_EX, offsetof(LoggerObject, fName), Py_READONLY, nullptr},
    {"fLevel", Py_T_INT, offsetof(LoggerObject, fLevel), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot kLoggerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Logger_new)},
    {Py_tp_init, reinterpret_cast<void*>(Logger_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Logger_dealloc)},
    {Py_tp_methods, kLoggerMethods},
    {Py_tp_members, kLoggerMembers},
    {0, nullptr},
};

PyType_Spec kLoggerSpec = {"duderuro._quickpath.CLogger", sizeof(LoggerObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kLoggerSlots};

// --- CNonNestedSearch ------------------------------------------------------------------

tNonNestedStruct* SearchGetState(NonNestedSearchObject* self) { return &self->fState; }

const NonNestedSearchVTable kNonNestedSearchVTable = {.GetState = SearchGetState};

PyObject* Search_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
    kit::RaiseArgCount("CNonNestedSearch", 0, 0, PyTuple_GET_SIZE(args));
    return nullptr;
  }
  PyObject* obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  auto* self = reinterpret_cast<NonNestedSearchObject*>(obj);
  self->vtab = &kNonNestedSearchVTable;
  self->fState = tNonNestedStruct{nullptr, "", 0, 0, 0, 0, 0};
  self->fBytes = kit::NewNone();
  self->fStr = kit::NewNone();
  return obj;
}

void Search_dealloc(PyObject* obj) {
  auto* self = reinterpret_cast<NonNestedSearchObject*>(obj);
  Py_CLEAR(self->fBytes);
  Py_CLEAR(self->fStr);
  PyTypeObject* type = Py_TYPE(obj);
  type->tp_free(obj);
  Py_DECREF(type);
}

PyType_Slot kSearchSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(Search_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Search_dealloc)},
    {0, nullptr},
};

PyType_Spec kSearchSpec = {"duderuro._quickpath.CNonNestedSearch", sizeof(NonNestedSearchObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kSearchSlots};

// --- Python-visible functions -------------------------------------------------------

PyObject* Py_GetTokenType(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"GetTokenType", {"text", "start", "fstring_flag"}, 1};
  std::array<PyObject*, 3> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  TokenTypeOptions opt;
  if (a[1]) {
    opt.count = 1;
    if (!kit::ToSsize(a[1], std::get<0>(opt.values))) return nullptr;
  }
  if (a[2]) {
    opt.count = 2;
    bool flag = false;
    if (!kit::ToBool(a[2], flag)) return nullptr;
    std::get<1>(opt.values) = flag ? 1 : 0;
  }
  const int t = GetTokenType(a[0], &opt);
  if (t == -2 && PyErr_Occurred()) return nullptr;
  return PyLong_FromLong(t);
}

PyObject* Py_GetTokenEnd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"GetTokenEnd", {"text", "index", "flags"}, 2};
  std::array<PyObject*, 3> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  Py_ssize_t index = 0;
  long long flags = 0;
  if (!kit::ToSsize(a[1], index) || (a[2] && !kit::ToLongLong(a[2], flags))) return nullptr;
  const Py_ssize_t end = GetTokenEnd(a[0], index, static_cast<int>(flags));
  if (end == -2 && PyErr_Occurred()) return nullptr;
  return PyLong_FromSsize_t(end);
}

PyObject* Py_Tokenize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<3> p{"Tokenize", {"text", "positions", "types"}, 1};
  std::array<PyObject*, 3> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  TokenizeOptions opt;
  opt.count = a[2] ? 2 : (a[1] ? 1 : 0);
  std::get<0>(opt.values) = a[1] ? a[1] : Py_None;
  std::get<1>(opt.values) = a[2] ? a[2] : Py_None;
  return Tokenize(a[0], &opt);
}

PyObject* Py_JoinSortedInfoBytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const kit::Params<2> p{"JoinSortedInfoBytes", {"ibytes1", "ibytes2"}, 2};
  std::array<PyObject*, 2> a;
  if (!kit::ParseArgs(p, args, nargs, kwnames, a)) return nullptr;
  return JoinSortedInfoBytes(a[0], a[1]);
}

PyMethodDef kFunctions[] = {
    {"GetTokenType", kit::CFunc(Py_GetTokenType), METH_FASTCALL | METH_KEYWORDS,
     "The type of the token that starts at start (default 0)."},
    {"GetTokenEnd", kit::CFunc(Py_GetTokenEnd), METH_FASTCALL | METH_KEYWORDS,
     "The index just past the token that starts at index."},
    {"Tokenize", kit::CFunc(Py_Tokenize), METH_FASTCALL | METH_KEYWORDS,
     "The token texts of a text; fills the optional lists with start offsets and types."},
    {"JoinSortedInfoBytes", kit::CFunc(Py_JoinSortedInfoBytes), METH_FASTCALL | METH_KEYWORDS,
     "Two sorted info lists merged into one."},
    {nullptr, nullptr, 0, nullptr},
};

int Body(PyObject* m) {
  kit::Ref time = kit::Ref::steal(PyImport_ImportModule("time"));
  if (!time) return -1;
  kit::Assign(gTimeFunc, PyObject_GetAttrString(time.get(), "time"));
  if (!gTimeFunc) return -1;
  const Api api{
      .GetTokenType = GetTokenType,
      .GetTokenTypeFromUtf8Ptr = GetTokenTypeFromUtf8Ptr,
      .GetTokenEnd = GetTokenEnd,
      .GetTokenEndUtf8PtrAndLen = GetTokenEndUtf8PtrAndLen,
      ._FindStringEndNonNested = FindStringEndNonNested,
      .Tokenize = Tokenize,
      .TokenizeUtf8Ptr = TokenizeUtf8Ptr,
      .JoinSortedInfoBytes = JoinSortedInfoBytes,
      .__TimeFunc = &gTimeFunc,
  };
  if (!kit::Publish<ApiTable>(m, api)) return -1;
  gStringTokenizerType = kit::MakeClass(m, kTokenizerSpec, nullptr, &kStringTokenizerVTable);
  if (!gStringTokenizerType) return -1;
  gLoggerType = kit::MakeClass(m, kLoggerSpec, nullptr, &kLoggerVTable);
  if (!gLoggerType) return -1;
  gNonNestedSearchType = kit::MakeClass(m, kSearchSpec, nullptr, &kNonNestedSearchVTable);
  if (!gNonNestedSearchType) return -1;
  if (PyModule_AddFunctions(m, kFunctions) < 0) return -1;
  for (const TokenName& t : kTokenNames) {
    const std::string name = "kTokenId_" + std::string(t.name);
    if (!kit::AddObject(m, name.c_str(), PyLong_FromLong(t.number))) return -1;
  }
  return kit::AddObject(m, "kErrorTokenPrefix",
                        PyUnicode_FromStringAndSize(kErrorTokenPrefix.data(),
                                                    static_cast<Py_ssize_t>(kErrorTokenPrefix.size())))
             ? 0
             : -1;
}

}  // namespace

using ThisModule = kit::LegacyModule<"duderuro._quickpath", Body>;

}  // namespace quickpath

PyMODINIT_FUNC PyInit__quickpath() { return quickpath::ThisModule::Init(); }
