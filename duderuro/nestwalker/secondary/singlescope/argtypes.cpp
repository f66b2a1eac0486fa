// The types of the arguments of one call: a literal type told from the first
// token of an argument text, the reduced answer of a name, and the list of
// them in call order.
#include <array>
#include <functional>
#include <string_view>

#include "duderuro/nestwalker/secondary/singlescope/secondaryscan.h"

namespace nestwalker::secondaryscan {

namespace {

using quickpath::kColon;
using quickpath::kLBrace;
using quickpath::kLPar;
using quickpath::kLSqb;
using quickpath::kMinus;
using quickpath::kName;
using quickpath::kNumber;
using quickpath::kPlus;
using quickpath::kString;

// Works out the type of call arguments from their source text and encodes it as info bytes.
// GetArgInfoBytesList splits a packed call and sends atom expressions to
// GetInfoBytesForResolvedArgText, which lets ClassifyArgText judge the text by its first token.
// Literals get a cached info by type name; names are resolved in the scanned scope, and
// GetInfoBytesForReducedResolved turns the resulting set into terms written relative to that
// scope. None stands for an unknown type throughout, while a null pointer or a negative number
// reports an error. The caches and the tokenizer are process-wide statics.
constexpr std::array<const char*, kLiteralTypeCount> kLiteralTypeNames = {
    "None", "bool", "int", "float", "complex", "str", "bytes", "unicode", "tuple", "list", "dict", "set"};

// The literal infos of the builtin type names, made once: they depend on
// the name alone.
PyObject* LiteralInfo(LiteralType type) {
  static std::array<PyObject*, kLiteralTypeCount> infos{};
  // The type is the index, so the name table must keep the order of the LiteralType values.
  // kNotLiteral and kName have no name there, and the caller returns before reaching this point
  // with either.
  PyObject*& info = infos[static_cast<std::size_t>(type)];
  if (!info) {
    Ref name = Ref::steal(PyBytes_FromString(kLiteralTypeNames[static_cast<std::size_t>(type)]));
    info = name ? gNamefacts.api.BuildLiteralInfo(name.get(), Py_None) : nullptr;  // kept for the process
    // The slot stays null after a failure, so the next call tries again.
    if (!info) return nullptr;
  }
  // The cache keeps its own reference and the caller receives a new one.
  return Py_NewRef(info);
}

// One tokenizer serves every display: nothing runs between its start and
// its last token.
quickpath::StringTokenizerObject* Tokenizer() {
  static PyObject* tokenizer = nullptr;
  if (!tokenizer) tokenizer = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gQuickpath.stringTokenizer.type));
  return reinterpret_cast<quickpath::StringTokenizerObject*>(tokenizer);
}

// The type of a bracketed display that opens with `open`, or kNotLiteral
// when it closes before the end of the text.
int DisplayType(PyObject* text, int open, LiteralType& out) {
  // Reads the text to its end while following the bracket depth. The answer goes to out, and the
  // return value is 0 on success or -1 on error.
  quickpath::StringTokenizerObject* tok = Tokenizer();
  if (!tok) return -1;
  Ref utf8 = Ref::steal(PyUnicode_AsUTF8String(text));
  if (!utf8 || quickpath::Imports::Call<&quickpath::StringTokenizerVTable::InitWith>(tok, utf8.get(), 0) < 0) return -1;
  // The opening bracket is already the current token after InitWith, so it is counted here and the
  // loop counts those that follow.
  Py_ssize_t count = tok->fDone ? 0 : 1;
  bool colon = false;
  while (!tok->fDone) {
    if (quickpath::Imports::Call<&quickpath::StringTokenizerVTable::Next>(tok) < 0) return -1;
    if (tok->fDone) break;
    ++count;
    // A token at depth 0 after the opening one lies outside the brackets, as the "+" in "[1] + x"
    // does, so the whole text is no display.
    if (tok->fNesting == 0) {
      out = LiteralType::kNotLiteral;
      return 0;
    }
    // Depth 1 is directly inside the outer bracket. The colon in "{a[1:2]}" sits at depth 2 and
    // does not make the braces a dict.
    if (tok->fType == kColon && tok->fNesting == 1) colon = true;
  }
  // Count and colon matter for braces alone. "{}" has two tokens and is a dict, "{1: 2}" has a
  // colon and is a dict, and "{1}" has three tokens and no colon, which leaves a set.
  out = open == kLPar         ? LiteralType::kTuple
        : open == kLSqb       ? LiteralType::kList
        : count == 2 || colon ? LiteralType::kDict
                              : LiteralType::kSet;
  return 0;
}

// The type a string literal's prefix gives; `major` is asked only for a u.
int StringType(std::string_view text, const std::function<int()>& major, LiteralType& out) {
  // Raw and format marks do not change the type, so they are skipped to reach a b or u behind
  // them: "rb'x'" stops at the b and is bytes, while "f'x'" stops at the quote and is str.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == 'r' || text[i] == 'R' || text[i] == 'f' || text[i] == 'F')) ++i;
  const char c = i < text.size() ? text[i] : '\0';
  if (c == 'u' || c == 'U') {
    const int version = major();
    if (version < 0) return -1;
    // A u prefix names a separate type in Python 2 and plain str in Python 3.
    out = version < 3 ? LiteralType::kUnicode : LiteralType::kStr;
  } else if (c == 'b' || c == 'B') {
    out = LiteralType::kBytes;
  } else {
    out = LiteralType::kStr;
  }
  return 0;
}

// Returns -1 on failure alone. A negative version reported by the cache becomes 0 so that callers
// cannot mistake it for an error.
int MajorVersion(Self* self) {
  SharedObjectsObject* shared = Shared(self);
  Ref version = shared ? kit::CallMethod<"GetPythonMajorVersion">(shared->fLocCache) : Ref();
  if (!version) return -1;
  const long major = PyLong_AsLong(version.get());
  // -1 is also a value PyLong_AsLong may return for a real number, so the error state has to be
  // asked as well.
  if (major == -1 && PyErr_Occurred()) return -1;
  return major < 0 ? 0 : static_cast<int>(major);
}

// The info bytes of a name argument: its reduced answer in the scanned
// scope; None when it has none or the answer is withheld.
PyObject* NameArgInfo(Self* self, PyObject* text, PyObject* ctx) {
  // Owns the context made below, and so keeps it alive until both later calls have finished.
  Ref own;
  if (ctx == Py_None) {
    // A call without a context resolves in a new one of its own.
    SharedObjectsObject* shared = Shared(self);
    own = shared ? kit::CallMethod<"NewContext">(shared->fDeducer) : Ref();
    if (!own) return nullptr;
    ctx = own.get();
  }
  // The 1 asks for a reduced set, which is the form GetInfoBytesForReducedResolved works on.
  Ref resolved = Ref::steal(Table(self)->ResolveInThisScope(self, text, 1, ctx));
  if (!resolved) return nullptr;
  // None has to be sorted out before the length is taken, since asking None for its length raises
  // an error.
  if (resolved.get() == Py_None) return kit::NewNone();
  const Py_ssize_t n = PyObject_Length(resolved.get());
  if (n < 0) return nullptr;
  if (n == 0) return kit::NewNone();
  return Table(self)->GetInfoBytesForReducedResolved(self, resolved.get());
}

// `prefix` followed by the bytes `ibytes`.
Ref Prefixed(Ref prefix, PyObject* ibytes) {
  // A null prefix passes straight through, so callers can hand over the result of a lookup
  // unchecked. Both sides must be bytes before they are joined.
  if (!prefix || !kit::ExpectType(prefix.get(), &PyBytes_Type, false) || !kit::ExpectType(ibytes, &PyBytes_Type, false))
    return Ref();
  return Ref::steal(PyNumber_Add(prefix.get(), ibytes));
}

// The term of one member of a reduced set; None for no term.
Ref TermOf(Self* self, PyObject* member, PyObject* engine_memo, PyObject* key) {
  // Literals keep their own bytes, instances are described by their class, and the remaining
  // members get as much prefix as the scanned scope needs to find them.
  const int literal = Truth(kit::CallMethod<"IsLiteral">(member));
  if (literal < 0) return Ref();
  if (literal) return kit::Attr<"ibytes">(member);
  const int instance = Truth(kit::CallMethod<"IsInstance">(member));
  if (instance < 0) return Ref();
  if (instance) {
    SharedObjectsObject* shared = Shared(self);
    Ref cls = shared ? kit::CallMethod<"GetClassNameOfInstance">(member) : Ref();
    // For a nested class "A.B" the parent "A" goes into the prefix and the instance name is formed
    // from the leaf "B" alone.
    Ref split = cls ? CallNamefacts<"ParentAndLeafScopeNames">(cls.get()) : Ref();
    if (!split) return Ref();
    PyObject *parent = nullptr, *leaf = nullptr;
    if (!kit::UnpackTuple(split.get(), parent, leaf)) return Ref();
    Ref inst_name = CallNamefacts<"GetInstanceNameForClass">(leaf);
    Ref utf8 = inst_name ? Ref::steal(singlescope::AsUtf8(inst_name.get())) : Ref();
    Ref loc = utf8 ? kit::Attr<"loc">(member) : Ref();
    // shared cannot be null at this point, because cls was obtained through it and the chain stops
    // at the first null.
    Ref primary = loc ? kit::CallMethod<"GetPrimaryLocation">(shared->fLocCache, loc.get()) : Ref();
    return primary ? CallNamefacts<"PrefixWithLocationAndScope">(utf8.get(), primary.get(), parent) : Ref();
  }
  const int plain = Truth(kit::CallMethod<"IsPlainEquiv">(member));
  if (plain < 0) return Ref();
  if (plain) {
    // Plain equivalents are not expected in a reduced set. Where Check lets one pass, it gives no
    // term and the other members still count.
    if (!kit::Check(false)) return Ref();
    return Ref::borrow(Py_None);
  }
  Ref ibytes = kit::Attr<"ibytes">(member);
  Ref loc = ibytes ? kit::Attr<"loc">(member) : Ref();
  Ref scope = loc ? kit::Attr<"scope_name">(member) : Ref();
  if (!scope || !kit::Check(loc.get() != Py_None)) return Ref();
  const Py_ssize_t scope_len = PyObject_Length(scope.get());
  if (scope_len < 0) return Ref();
  // An empty scope name means module level. Members of the builtins and typing files get the fixed
  // prefix of their module there; nested ones fall through to the general rule below.
  if (scope_len == 0) {
    Ref builtins = kit::CallMethod<"GetBuiltinLoc">(engine_memo);
    const int is_builtins = builtins ? kit::Equal(loc.get(), builtins.get()) : -1;
    if (is_builtins < 0) return Ref();
    if (is_builtins) return Prefixed(NamefactsValue<"kBuiltinModulePrefix">(), ibytes.get());
    Ref typing = kit::CallMethod<"GetTypingLoc">(engine_memo);
    const int is_typing = typing ? kit::Equal(loc.get(), typing.get()) : -1;
    if (is_typing < 0) return Ref();
    if (is_typing) return Prefixed(NamefactsValue<"kTypingModulePrefix">(), ibytes.get());
  }
  Ref for_loc = kit::Attr<"for_loc">(key);
  Ref for_scope = for_loc ? kit::Attr<"for_scope">(key) : Ref();
  if (!for_scope) return Ref();
  // The prefix shrinks with distance: another file needs location and scope, another scope of the
  // same file needs the scope alone, and a member of the scanned scope itself keeps its bare
  // bytes.
  const int same_file = kit::Equal(loc.get(), for_loc.get());
  if (same_file < 0) return Ref();
  if (!same_file) return CallNamefacts<"PrefixWithLocationAndScope">(ibytes.get(), loc.get(), scope.get());
  const int same_scope = kit::Equal(scope.get(), for_scope.get());
  if (same_scope < 0) return Ref();
  if (!same_scope) return CallNamefacts<"PrefixWithLocationAndScope">(ibytes.get(), Py_None, scope.get());
  return ibytes;
}

}  // namespace

// The class is looked up on the first call and cached with its reference held, so the returned
// pointer is borrowed. A failed lookup returns null and caches nothing.
PyTypeObject* ContextType() {
  static PyObject* type = nullptr;
  if (!type) {
    Ref reasonframe = kit::Attr<"reasonframe">(gModule);
    Ref cls = reasonframe ? kit::Attr<"CInferContext">(reasonframe.get()) : Ref();
    if (!cls || !kit::ExpectType(cls.get(), &PyType_Type, false, kit::Match::Subclass)) return nullptr;
    type = cls.release();  // kept for the process
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

// The result is passed on as it comes; GetArgInfoBytesList checks that it is a pair before reading
// it.
Ref UnpackCalled(PyObject* called_ibytes) {
  namefacts::PackedOpsObject* ops = gNamefacts.PackedOps();
  return Ref::steal(namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackCalled>(ops, called_ibytes));
}

// utf8 and text must be the same string in two forms, as both are read. Returns 0 with the answer
// in out, or -1 on error.
int ClassifyArgText(std::string_view utf8, PyObject* text, const std::function<int()>& major, LiteralType& out) {
  // Set first, so that the paths below that return 0 without an answer mean no literal.
  out = LiteralType::kNotLiteral;
  const auto len = static_cast<Py_ssize_t>(utf8.size());
  Py_ssize_t start = 0;
  int type = gQuickpath.GetTokenType(text);
  if (type == -2) return -1;
  // A sign belongs to the literal only when a digit or a point follows directly. "-1" and "-.5"
  // are typed again from offset 1, while "-x" keeps its operator token and ends as no literal.
  if ((type == kPlus || type == kMinus) && len >= 2 && ((utf8[1] >= '0' && utf8[1] <= '9') || utf8[1] == '.')) {
    start = 1;
    const quickpath::TokenTypeOptions at_one{1, {start, 0}};
    type = gQuickpath.GetTokenType(text, &at_one);
    if (type == -2) return -1;
  }
  switch (type) {
    case kName:
      if (utf8 == "None") {
        out = LiteralType::kNone;
      } else if (utf8 == "True" || utf8 == "False") {
        out = LiteralType::kBool;
      } else {
        out = LiteralType::kName;
      }
      return 0;
    case kNumber: {
      const Py_ssize_t end = gQuickpath.api.GetTokenEndUtf8PtrAndLen(utf8.data(), len, start, 0);
      if (end == -2) return -1;
      // The number must be the whole text. In "1 + 2" the token ends at 1 while the length is 5,
      // so the expression is not taken for an int.
      if (end != len) return 0;
      // Tested before the float check, so "1.5j" becomes complex in spite of its decimal point.
      if (namefacts::IsImaginaryNumber(text)) {
        out = LiteralType::kComplex;
        return 0;
      }
      const int is_float = gNamefacts.api.IsFloat(text);
      if (is_float < 0) return -1;
      out = is_float ? LiteralType::kFloat : LiteralType::kInt;
      return 0;
    }
    case kString:
      return StringType(utf8, major, out);
    case kLPar:
    case kLSqb:
    case kLBrace:
      return DisplayType(text, type, out);
    default:
      return 0;
  }
}

// Gives None when the text is neither a literal nor a name. The Python version is passed as a
// callback, so it is fetched for a u-prefixed string and not otherwise.
PyObject* GetInfoBytesForResolvedArgText(Self* self, PyObject* arg_text, PyObject* ctx) {
  if (!kit::ArgType(arg_text, &PyUnicode_Type, "arg_text", false, kit::Match::Subclass)) return nullptr;
  const std::optional<std::string_view> utf8 = kit::Utf8View(arg_text);
  if (!utf8) return nullptr;
  const std::string_view text = *utf8;
  // The classifier looks at offset 0 and, for numbers, compares the token end with the text
  // length, so blanks at either end would upset it. This precondition is checked only when
  // assertions are on.
  if (kit::gAssertions) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    if (!kit::Check(text.empty() || (!blank(text.front()) && !blank(text.back())))) return nullptr;
  }
  LiteralType type;
  if (ClassifyArgText(
          text, arg_text, [self] { return MajorVersion(self); }, type) < 0)
    return nullptr;
  if (type == LiteralType::kNotLiteral) return kit::NewNone();
  if (type == LiteralType::kName) return NameArgInfo(self, arg_text, ctx);
  return LiteralInfo(type);
}

// No terms give None, one term is returned as it is, and several are joined with semicolons: b"b"
// and b"a" become b"a;b".
PyObject* GetInfoBytesForReducedResolved(Self* self, PyObject* resolved) {
  const Py_ssize_t n = PyObject_Length(resolved);
  if (n < 0) return nullptr;
  if (n == 0) return kit::NewNone();
  SharedObjectsObject* shared = Shared(self);
  // Taken from the deducer and passed to TermOf, which asks it for the builtins and typing
  // locations.
  Ref engine_memo = shared ? kit::Attr<"_fLocCache">(shared->fDeducer) : Ref();
  Ref key = engine_memo ? kit::Attr<"key">(self->fPrimaryInfo) : Ref();
  Ref terms = key ? Ref::steal(PyList_New(0)) : Ref();
  if (!terms) return nullptr;
  const bool ok = kit::ForEach(resolved, [&](PyObject* member) {
    Ref term = TermOf(self, member, engine_memo.get(), key.get());
    if (!term) return false;
    if (term.get() == Py_None) return true;
    return kit::ExpectType(term.get(), &PyBytes_Type, false) && PyList_Append(terms.get(), term.get()) == 0;
  });
  if (!ok) return nullptr;
  const Py_ssize_t count = PyList_GET_SIZE(terms.get());
  if (count == 0) return kit::NewNone();
  if (count == 1) return Py_NewRef(PyList_GET_ITEM(terms.get(), 0));
  // Sorting makes the joined bytes independent of the order in which the set is walked, so equal
  // sets of terms give equal bytes.
  if (PyList_Sort(terms.get()) < 0) return nullptr;
  Ref sep = Ref::steal(PyBytes_FromString(";"));
  return sep ? PyObject_CallMethod(sep.get(), "join", "O", terms.get()) : nullptr;
}

// The result has one entry for each argument in call order, which AddInfoForUsedArgs needs because
// it names infos by their index.
PyObject* GetArgInfoBytesList(Self* self, PyObject* called_ibytes, PyObject* ctx) {
  Ref parts = UnpackCalled(called_ibytes);
  if (!parts) return nullptr;
  if (!PyTuple_Check(parts.get()) || PyTuple_GET_SIZE(parts.get()) != 2) {
    PyErr_SetString(PyExc_TypeError, "UnpackCalled gave no (trailer, arguments) pair");
    return nullptr;
  }
  // Borrowed from parts, which stays alive to the end of the method.
  PyObject* args_text = PyTuple_GET_ITEM(parts.get(), 1);
  if (!kit::ExpectType(args_text, &PyUnicode_Type, false)) return nullptr;
  Ref items = Ref::steal(gNamefacts.api.SplitArguments(args_text, nullptr));
  Ref out = items ? Ref::steal(PyList_New(0)) : Ref();
  if (!out) return nullptr;
  const bool ok = kit::ForEach(items.get(), [&](PyObject* item) {
    Ref atom = CallNamefacts<"IsAtomExpr">(item);
    const int is_atom = atom ? PyObject_IsTrue(atom.get()) : -1;
    if (is_atom < 0) return false;
    // Arguments that are no atom expression are recorded as None instead of being dropped: for "a
    // + b, 1" the int stays at index 1.
    Ref info =
        is_atom ? Ref::steal(Table(self)->GetInfoBytesForResolvedArgText(self, item, ctx)) : Ref::borrow(Py_None);
    return info && PyList_Append(out.get(), info.get()) == 0;
  });
  return ok ? out.release() : nullptr;
}

}  // namespace nestwalker::secondaryscan
