// The native table of duderuro._quickpath, its Python faces and the clock: a
// thin face over the lexer in lexer.cpp.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "quickpath/lexer.hpp"

namespace quickpath {

namespace {

// Answers token questions about text held as str, bytes or raw UTF-8, both for native callers
// through kApi and for Python through kFunctions. Each entry point reduces its input to a UTF-8
// view, lets the lexer work in byte offsets, and converts offsets back to character indices when
// the input was a str. The views borrow the caller's memory, so the text object has to outlive the
// call's use of them. Native functions with an integer result report failure as -2 with an
// exception set, and the Python wrappers turn that into a null result. StartClock has to run
// before gTimeFunc is used.
PyObject* gTimeFunc = nullptr;

// --- Text helpers ----------------------------------------------------------------

// Utf8View of anything but an exact ASCII str.
[[gnu::noinline]] bool Utf8ViewOther(PyObject* text, std::string_view& out, bool& is_str) {
  // Reached for non-ASCII strs, str subclasses and bytes. is_str tells the caller which unit its
  // positions are in: characters for a str, bytes for a bytes object.
  if (PyUnicode_Check(text)) {
    const std::optional<std::string_view> utf8 = kit::Utf8View(text);
    if (!utf8) return false;
    out = *utf8;
    is_str = true;
    return true;
  }
  if (PyBytes_Check(text)) {
    out = std::string_view(PyBytes_AS_STRING(text), static_cast<std::size_t>(PyBytes_GET_SIZE(text)));
    is_str = false;
    return true;
  }
  kit::UnexpectedType(text, "str or bytes");
  return false;
}

// The UTF-8 bytes of a str (its cached form) or of a bytes object.
inline bool Utf8View(PyObject* text, std::string_view& out, bool& is_str) {
  // An exact ASCII str needs no encoding step, so the view points straight at the object's own
  // characters.
  if (PyUnicode_CheckExact(text) && PyUnicode_IS_ASCII(text)) {  // its characters are its UTF-8 bytes
    out = std::string_view(static_cast<const char*>(PyUnicode_DATA(text)),
                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    is_str = true;
    return true;
  }
  return Utf8ViewOther(text, out, is_str);
}

// Continuation bytes have the form 10xxxxxx, and any other byte starts a character. In "é" (C3
// A9), C3 counts and A9 does not, so counting leads counts characters.
inline bool IsLead(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Byte offset of character index `index` (clamped to the text).
std::size_t ByteOffsetOfChar(std::string_view utf8, Py_ssize_t index, bool ascii) {
  // Negative indices clamp to 0 rather than counting from the end as Python's do.
  if (index <= 0) return 0;
  if (ascii) return std::min(static_cast<std::size_t>(index), utf8.size());
  Py_ssize_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (IsLead(utf8[i])) {
      // The test comes before the increment, so i is the lead byte of character `index`. In "aéb"
      // (61 C3 A9 62) index 2 passes the leads at 0 and 1, skips the byte at 2 and returns 3.
      if (chars == index) return i;
      ++chars;
    }
  }
  return utf8.size();
}

// Character index of byte offset `offset`.
Py_ssize_t CharIndexOfByte(std::string_view utf8, std::size_t offset, bool ascii) {
  // The inverse of ByteOffsetOfChar: it counts the lead bytes before the offset. Offset 3 in "aéb"
  // has leads at 0 and 1 before it, which gives 2.
  if (ascii) return static_cast<Py_ssize_t>(offset);
  Py_ssize_t chars = 0;
  for (std::size_t i = 0; i < offset && i < utf8.size(); ++i) chars += IsLead(utf8[i]) ? 1 : 0;
  return chars;
}

}  // namespace

// Also serves CStringTokenizer's GetText. An error token comes out with kErrorTokenPrefix in
// front, so callers can tell it from ordinary text. Bytes that are not valid UTF-8 decode to
// replacement characters instead of raising, which matters for bytes input.
PyObject* DecodeToken(std::string_view src, int type) {
  if (type != kErrorToken) {
    return PyUnicode_DecodeUTF8(src.data(), static_cast<Py_ssize_t>(src.size()), "replace");
  }
  std::string text(kErrorTokenPrefix);
  text.append(src);
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

namespace {

// The bytes counterpart of DecodeToken, with the same prefix on error tokens but no decoding, so
// the source bytes are kept exactly.
PyObject* BytesToken(std::string_view src, int type) {
  if (type != kErrorToken) return PyBytes_FromStringAndSize(src.data(), static_cast<Py_ssize_t>(src.size()));
  std::string text(kErrorTokenPrefix);
  text.append(src);
  return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// --- The native table ------------------------------------------------------------------

// The types of short texts (operators, mostly) as the lexer gives them,
// kept by their bytes; read and filled with the GIL held.
class ShortTextTypes {
 public:
  // With three bytes of text and one of length, a key just fills 32 bits; a longer limit would
  // need a wider key.
  static constexpr std::size_t kMaxLen = 3;

  // The type of `text` (at most kMaxLen bytes), lexed on first sight.
  int TypeOf(std::string_view text) {
    // The length goes in first, so texts of different lengths never share a key: "+=" gives 2,
    // then 0x022B, then 0x022B3D. Empty text would give 0, the key of an unused slot, so callers
    // must not pass it.
    std::uint32_t key = static_cast<std::uint32_t>(text.size());
    for (char c : text) key = (key << 8) | static_cast<unsigned char>(c);
    // The top kBits of the product pick one of 1024 slots. Two texts that land on the same slot
    // replace each other, which costs a new lexing but never a wrong type, because the full key is
    // compared.
    Slot& slot = slots_[(key * 2654435761u) >> (32 - kBits)];
    if (slot.key != key) slot = {key, FirstTokenType(text, 0, false)};
    return slot.type;
  }

 private:
  static constexpr int kBits = 10;
  struct Slot {
    std::uint32_t key = 0;  // length and bytes; 0 is no text's
    int type = 0;
  };
  std::array<Slot, std::size_t{1} << kBits> slots_{};
};

// Type of the token at `start`, which counts characters for a str and bytes for a bytes object. A
// null or None text, or a start at or past the end, gives kNoToken; -2 means the text could not be
// read.
int GetTokenType(PyObject* text, const TokenTypeOptions* opt) {
  if (!text || text == Py_None) return kNoToken;
  std::string_view utf8;
  bool is_str = false;
  if (!Utf8View(text, utf8, is_str)) return -2;
  Py_ssize_t start = kit::OptionalOr<0>(opt, Py_ssize_t{0});
  const bool fstr = kit::OptionalOr<1>(opt, 0) != 0;
  // The cache knows a text only by its bytes, lexed from 0 without the f-string flag, so a call
  // with another start or with the flag has to bypass it.
  if (start == 0 && !fstr && !utf8.empty() && utf8.size() <= ShortTextTypes::kMaxLen) {
    static ShortTextTypes types;
    return types.TypeOf(utf8);
  }
  std::size_t byte_start = is_str ? ByteOffsetOfChar(utf8, start, PyUnicode_IS_ASCII(text))
                                  : static_cast<std::size_t>(std::max<Py_ssize_t>(start, 0));
  if (byte_start >= utf8.size()) return kNoToken;
  return FirstTokenType(utf8, byte_start, fstr);
}

// Both `start` and `end` are byte offsets from utf8, and `end` is exclusive, not a length counted
// from start. The lexer gets the text from its beginning together with the offset, not a slice cut
// at start.
int GetTokenTypeFromUtf8Ptr(const char* utf8, Py_ssize_t start, Py_ssize_t end, int fstring_flag) {
  if (!utf8 || start < 0 || end < start) {
    PyErr_SetString(PyExc_ValueError, "invalid text range");
    return -2;
  }
  return FirstTokenType(std::string_view(utf8, static_cast<std::size_t>(end)), static_cast<std::size_t>(start),
                        fstring_flag != 0);
}

// The result is in the unit of `index`: characters for a str, bytes for a bytes object. The flags
// argument has no effect.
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
  // A str index goes to bytes and the answer comes back. In "é+" index 1 becomes byte 2; a token
  // ending at byte 3 is reported as character 2.
  const std::size_t byte_index = ByteOffsetOfChar(utf8, index, ascii);
  return CharIndexOfByte(utf8, TokenEnd(utf8, byte_index), ascii);
}

// Works in byte offsets on both sides, with no character conversion. An index equal to len is
// accepted and passed on to TokenEnd.
Py_ssize_t GetTokenEndUtf8PtrAndLen(const char* utf8, Py_ssize_t len, Py_ssize_t index, int /*flags*/) {
  if (!utf8 || len < 0 || index < 0 || index > len) {
    PyErr_SetString(PyExc_ValueError, "invalid text range");
    return -2;
  }
  return static_cast<Py_ssize_t>(
      TokenEnd(std::string_view(utf8, static_cast<std::size_t>(len)), static_cast<std::size_t>(index)));
}

}  // namespace

// CNonNestedSearch hands this to NonNestedSearchFindNext as the way to step over a literal. Both
// pos and the result are byte offsets from state->text.
Py_ssize_t FindStringEndNonNested(tNonNestedStruct* state, Py_ssize_t pos) {
  if (!state || !state->text || pos < 0 || pos >= state->end) {
    PyErr_SetString(PyExc_ValueError, "no string literal at the search position");
    return -2;
  }
  // The literal is read up to the search end: past it nothing is searched.
  return static_cast<Py_ssize_t>(StringLiteralEnd(std::string_view(state->text, static_cast<std::size_t>(state->end)),
                                                  static_cast<std::size_t>(pos)));
}

namespace {

// Takes over the caller's reference to item. PyList_Append adds its own, so the new one is dropped
// whether or not the append worked. A null item passes a failed constructor call straight through
// as false.
bool AppendNew(PyObject* list, PyObject* item) {
  if (!item) return false;
  const int rc = PyList_Append(list, item);
  Py_DECREF(item);
  return rc == 0;
}

// An absent list and None both mean that the caller doesn't want that output.
bool CheckOptionalList(PyObject* obj, const char* name) {
  return !obj || obj == Py_None || kit::ArgType(obj, &PyList_Type, name, true, kit::Match::Subclass);
}

// Results are appended to the caller's lists, which are not cleared first. A failure midway
// returns null but leaves the entries already added there.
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
    // Newline tokens are left out of all three outputs, so entry i of each list still describes
    // the same token when the lists start empty.
    if (tok.type == kNewline) continue;
    const std::string_view src = lexer.Source(tok);
    if (!AppendNew(out.get(), as_str ? DecodeToken(src, tok.type) : BytesToken(src, tok.type))) return nullptr;
    if (positions) {
      Py_ssize_t at = static_cast<Py_ssize_t>(tok.start);
      if (as_str && !ascii) {
        // Counts just the characters since the last recorded start, so the text is walked once
        // rather than from the beginning for each token; this relies on ascending starts. For "é =
        // 1" the byte starts 0, 3 and 5 become 0, 2 and 4.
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
  // No text gives an empty list, and the optional lists are then neither checked nor touched.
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
  // The text is passed as not known to be ASCII, so positions are counted in characters to match
  // the str tokens returned.
  return TokenizeView(std::string_view(utf8, static_cast<std::size_t>(len)), true, false, opt);
}

// The infos of a ";"-joined list; a ";" inside brackets or a string literal
// belongs to its info.
std::vector<std::string_view> SplitInfos(std::string_view list) {
  // The pieces are views into `list`, which must outlive them. "a;f(b;c);d" gives "a", "f(b;c)"
  // and "d".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  int level = 0;
  for (std::size_t i = 0; i < list.size();) {
    const char c = list[i];
    if (c == '\'' || c == '"') {
      // Jumps past the whole literal, so brackets and semicolons in it are not seen. This is why
      // the loop header has no increment.
      i = StringLiteralEnd(list, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++level;
    if (c == ')' || c == ']' || c == '}') --level;
    // Accepting levels below 0 keeps a stray closing bracket from stopping all later splits.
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
  // SplitInfos gives one empty info for an empty list, which would add a stray separator to the
  // result, so an empty side returns the other object itself.
  if (a.empty()) return Py_NewRef(ibytes2);
  if (b.empty()) return Py_NewRef(ibytes1);
  const std::vector<std::string_view> left = SplitInfos(a);
  const std::vector<std::string_view> right = SplitInfos(b);
  std::vector<std::string_view> merged;
  merged.reserve(left.size() + right.size());
  // Both inputs must already be sorted by bytes. The merge then puts equal infos side by side,
  // which is what lets unique find them: "a;c" and "b;c" merge to a, b, c, c and end as "a;b;c".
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

// --- Python-visible functions ---------------------------------------------------

PyObject* GetTokenTypeFunction(PyObject* text, kit::Opt<Py_ssize_t> start, kit::Opt<bool> fstring_flag) {
  TokenTypeOptions opt;
  // The count reaches up to the last option given, so with fstring_flag alone it is 2 and start
  // goes along with its default value.
  opt.count = fstring_flag.given ? 2 : start.given ? 1 : 0;
  opt.values = {start.value, fstring_flag.value ? 1 : 0};
  const int t = GetTokenType(text, &opt);
  // The value -2 counts as a failure only together with a pending exception.
  if (t == -2 && PyErr_Occurred()) return nullptr;
  return PyLong_FromLong(t);
}

PyObject* GetTokenEndFunction(PyObject* text, Py_ssize_t index, kit::Opt<long long> flags) {
  const Py_ssize_t end = GetTokenEnd(text, index, static_cast<int>(flags.value));
  if (end == -2 && PyErr_Occurred()) return nullptr;
  return PyLong_FromSsize_t(end);
}

PyObject* TokenizeFunction(PyObject* text, kit::Opt<PyObject*> positions, kit::Opt<PyObject*> types) {
  TokenizeOptions opt;
  opt.count = types.given ? 2 : positions.given ? 1 : 0;
  // An omitted list travels as None, which TokenizeView treats as not wanted, so types can be
  // given without positions.
  opt.values = {positions.or_(Py_None), types.or_(Py_None)};
  return Tokenize(text, &opt);
}

PyMethodDef kFunctions[] = {
    kit::Def<"GetTokenType", GetTokenTypeFunction, "text", "start", "fstring_flag">::Function(
        "The type of the token that starts at start (default 0)."),
    kit::Def<"GetTokenEnd", GetTokenEndFunction, "text", "index", "flags">::Function(
        "The index just past the token that starts at index."),
    kit::Def<"Tokenize", TokenizeFunction, "text", "positions", "types">::Function(
        "The token texts of a text; fills the optional lists with start offsets and types."),
    kit::Def<"JoinSortedInfoBytes", JoinSortedInfoBytes, "ibytes1", "ibytes2">::Function(
        "Two sorted info lists merged into one."),
    kit::kEnd,
};

}  // namespace

// Module setup publishes this table after StartClock. It holds the address of gTimeFunc, not its
// value, because the variable is still null when the table is initialized.
const Api kApi = {
    .GetTokenType = GetTokenType,
    .GetTokenTypeFromUtf8Ptr = GetTokenTypeFromUtf8Ptr,
    .GetTokenEnd = GetTokenEnd,
    .GetTokenEndUtf8PtrAndLen = GetTokenEndUtf8PtrAndLen,
    .FindStringEndNonNested = FindStringEndNonNested,
    .Tokenize = Tokenize,
    .TokenizeUtf8Ptr = TokenizeUtf8Ptr,
    .JoinSortedInfoBytes = JoinSortedInfoBytes,
    .TimeFunc = &gTimeFunc,
};

bool StartClock() {
  kit::Ref time = kit::Ref::steal(PyImport_ImportModule("time"));
  if (!time) return false;
  // Keeps the time function itself, so later users need no import or attribute lookup.
  kit::Assign(gTimeFunc, PyObject_GetAttrString(time.get(), "time"));
  return gTimeFunc != nullptr;
}

bool AddFunctions(PyObject* module) {
  if (PyModule_AddFunctions(module, kFunctions) < 0) return false;
  // Each entry of kTokenNames becomes an integer constant of the module, its name prefixed with
  // kTokenId_. The first failure stops the loop and fails the module setup.
  for (const TokenName& t : kTokenNames) {
    const std::string name = "kTokenId_" + std::string(t.name);
    if (!kit::AddObject(module, name.c_str(), PyLong_FromLong(t.number))) return false;
  }
  return kit::AddObject(
      module, "kErrorTokenPrefix",
      PyUnicode_FromStringAndSize(kErrorTokenPrefix.data(), static_cast<Py_ssize_t>(kErrorTokenPrefix.size())));
}

}  // namespace quickpath
