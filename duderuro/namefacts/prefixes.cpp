// The leading terms of info bytes: adding, finding and popping location,
// scope and condition terms; the encoded URL of a location term; and the
// escaped text of string literals inside info bytes. The logic is the core's
// (infobytes_core.h); these are its faces over str and bytes. Every failure
// gets a traceback entry naming the function.
#include <string>

#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

// Traced passes this to the traceback entries, so a failure in these functions is reported under a
// Python source name instead of this C++ file.
constexpr const char kSourceFile[] = "namefacts.py";

// `result` after a traceback entry for `Func` when it failed.
template <kit::FixedString Func, class R>
R Traced(R result) {
  kit::AddTracebackEntry(Func.c_str(), kSourceFile);
  return result;
}

// Copies the viewed bytes into a new object, so the result outlives whatever buffer the view
// pointed into. Null, with an exception set, when allocation fails.
PyObject* NewBytes(std::string_view s) {
  return PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// The UTF-8 bytes of a text argument (AsUtf8); None has no `method`.
PyObject* Utf8Arg(PyObject* text, const char* method) {
  // None is turned away before the conversion, with an error that names the method a caller would
  // have used on the text. That is why each caller passes a different method name.
  if (text == Py_None) {
    kit::NoneHasNo(method);
    return nullptr;
  }
  return textkit::gApi.AsUtf8(text, nullptr);
}

// a + b + c + ... as one bytes object.
PyObject* JoinBytes(std::initializer_list<std::string_view> pieces) {
  // The pieces are copied before the result is built, so a caller may pass a view of the very
  // object it is about to replace with the result, as PrefixWithLocationAndScopeImpl does with
  // `out`.
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return NewBytes(out);
}

// The byte value of the (up to) two bytes after a "%": read as the runtime
// reads a base-16 integer, which must fit a byte.
int HexByte(std::string_view two) {
  // The direct reading comes first and gives a negative number for what it does not handle. Only
  // then is the slower route through a Python int taken, which also raises the error for text that
  // is no number.
  const int plain = core::PlainHexByte(two);
  if (plain >= 0) return plain;
  Ref digits = Ref::steal(NewBytes(two));
  // int(bytes, 16) takes more than two hex digits: " 5" and "+5" both give 5. Text such as "zz"
  // raises ValueError here.
  Ref value = digits ? Ref::steal(PyObject_CallFunction(AsObject(&PyLong_Type), "Oi", digits.get(), 16)) : Ref();
  if (!value) return -1;
  const long v = PyLong_AsLong(value.get());
  // -1 is both the failure code and a possible value: "-1" reads as -1 with no exception set,
  // passes this line and is refused by the range check below.
  if (v == -1 && PyErr_Occurred()) return -1;
  if (v < 0 || v > 255) {
    PyErr_SetString(PyExc_ValueError, "bytes must be in range(0, 256)");
    return -1;
  }
  return static_cast<int>(v);
}

PyObject* EncodeUrlImpl(PyObject* u) {
  Ref bytes = Ref::steal(Utf8Arg(u, "startswith"));
  if (!bytes) return nullptr;
  // `url` and `body` point into `bytes`, so `bytes` has to stay alive until the result has been
  // made.
  const std::string_view url = kit::BytesView(bytes.get());
  const std::string_view body = core::UrlToEncode(url);
  // With nothing to escape, an uncut body hands back the converted object without a copy. Only a
  // body shorter than the URL needs a new object.
  if (!core::UrlNeedsEscapes(body)) return body.size() == url.size() ? bytes.release() : NewBytes(body);
  return NewBytes(core::EscapeUrl(body));
}

PyObject* DecodeUrlImpl(PyObject* encoded) {
  Ref bytes = Ref::steal(Utf8Arg(encoded, "replace"));
  if (!bytes) return nullptr;
  std::string url;
  // HexByte is called back for the escapes. A negative answer from it comes with a Python
  // exception set, so the failure is passed on as null without raising anything more.
  if (!core::UnescapeUrl(kit::BytesView(bytes.get()), url, HexByte)) return nullptr;
  return NewBytes(url);
}

PyObject* PopLeadingPrefixesImpl(PyObject* ibytes) {
  if (!kit::ExpectType(ibytes, &PyBytes_Type, false)) return nullptr;
  const std::string_view info = kit::BytesView(ibytes);
  StateSearch search;
  // The terms are views into `ibytes`, not copies. They are turned into bytes objects in the loop
  // below, while the caller's reference keeps the buffer alive.
  std::vector<std::string_view> terms;
  core::Pos rest = 0;
  if (!core::PopLeading(search, info, terms, rest)) return nullptr;
  // No leading terms gives None in the first place of the pair, not an empty list, so callers must
  // test for None before iterating.
  Ref list = terms.empty() ? Ref::borrow(Py_None) : Ref::steal(PyList_New(static_cast<Py_ssize_t>(terms.size())));
  // The test of `list` lets a failed PyList_New fall through to the joint check after the loop.
  // With None in `list` there are no terms, so the loop body is not entered.
  for (std::size_t i = 0; list && i < terms.size(); ++i) {
    PyObject* term = NewBytes(terms[i]);
    if (!term) return nullptr;
    // PyList_SET_ITEM takes over the reference to `term`, so it must not be released here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), term);
  }
  // When nothing was popped the remainder is the argument itself, not a copy.
  Ref remainder = rest == 0 ? Ref::borrow(ibytes) : Ref::steal(NewBytes(info.substr(static_cast<std::size_t>(rest))));
  if (!list || !remainder) return nullptr;
  return PyTuple_Pack(2, list.get(), remainder.get());
}

// The encoded URL of a location (its fUrl).
PyObject* EncodedUrlOf(PyObject* loc) {
  Ref url = Ref::steal(PyObject_GetAttr(loc, kit::Interned<"fUrl">()));
  return url ? EncodeUrlImpl(url.get()) : nullptr;
}

PyObject* PrefixWithLocationAndScopeImpl(PyObject* info_bytes, PyObject* loc, PyObject* scope_name) {
  if (!kit::ExpectType(info_bytes, &PyBytes_Type, false)) return nullptr;
  // Info bytes that mean the same in every place need no location or scope, so they come back
  // unchanged even when both are given.
  if (core::IsValidEverywhere(kit::BytesView(info_bytes))) return Py_NewRef(info_bytes);
  StateSearch search;
  Ref out = Ref::borrow(info_bytes);
  // The scope term goes on first and the location term in front of it. For info ":dfoo", scope "A"
  // and encoded URL "x.py" the steps are ":sA :dfoo" and then ":ux.py :sA :dfoo". Swapping the two
  // blocks would swap the terms.
  if (scope_name != Py_None) {
    Ref scope = Ref::steal(textkit::gApi.AsUtf8(scope_name, nullptr));
    bool needed = false;
    if (!scope || !core::NeedsScopeTerm(search, kit::BytesView(out.get()), kit::BytesView(scope.get()), needed))
      return nullptr;
    if (needed) out = Ref::steal(JoinBytes({":s", kit::BytesView(scope.get()), " ", kit::BytesView(out.get())}));
    if (!out) return nullptr;
  }
  if (loc != Py_None) {
    bool has_location = false;
    // The search runs over `out`, which may already carry the scope term added above. An existing
    // location term wins: the given `loc` is then ignored and its URL is not even read.
    if (!core::HasLeadingTerm(search, kit::BytesView(out.get()), 'u', has_location)) return nullptr;
    if (!has_location) {
      Ref url = Ref::steal(EncodedUrlOf(loc));
      if (!url) return nullptr;
      out = Ref::steal(JoinBytes({":u", kit::BytesView(url.get()), " ", kit::BytesView(out.get())}));
    }
  }
  return out.release();
}

// prefix + text + " " + expr (str).
PyObject* PrefixTerm(const char* prefix, PyObject* text, PyObject* expr) {
  // Each step runs only if the one before it succeeded, so the first failure leaves its exception
  // in place and the result is null. PyUnicode_Concat does not consume its arguments; the Refs
  // release the intermediate strings.
  Ref head = Ref::steal(PyUnicode_FromString(prefix));
  Ref blank = Ref::steal(PyUnicode_FromString(" "));
  Ref a = head ? Ref::steal(PyUnicode_Concat(head.get(), text)) : Ref();
  Ref b = a && blank ? Ref::steal(PyUnicode_Concat(a.get(), blank.get())) : Ref();
  return b ? PyUnicode_Concat(b.get(), expr) : nullptr;
}

// The expression must not bring location or scope terms of its own.
bool CheckNoOwnTerms(PyObject* expr) {
  std::string_view text;
  // With checks off, or for an expression that is not a str, the test passes. A failed UTF-8
  // reading counts as a failure only if it left an exception behind.
  if (!Checks() || !PyUnicode_Check(expr) || !Utf8Of(expr, text)) return !PyErr_Occurred();
  StateSearch search;
  bool has_location = false, has_scope = false;
  if (!core::HasLeadingTerm(search, text, 'u', has_location) || !core::HasLeadingTerm(search, text, 's', has_scope))
    return false;
  return kit::Check(!has_location && !has_scope);
}

PyObject* PrefixExprWithLocationAndScopeImpl(PyObject* expr, PyObject* loc, PyObject* scope_name, bool wrap) {
  if (!CheckNoOwnTerms(expr)) return nullptr;
  Ref out = Ref::borrow(expr);
  // The terms are added from the inside out. Expression "x" with scope "f", encoded URL "a.py" and
  // wrapping becomes ":sf x", then ":ua.py :sf x", then "(:ua.py :sf x)".
  if (scope_name != Py_None) out = Ref::steal(PrefixTerm(":s", scope_name, out.get()));
  if (out && loc != Py_None) {
    Ref url = Ref::steal(EncodedUrlOf(loc));
    // The result is a str, so the encoded URL has to be decoded. Strict ASCII makes a byte outside
    // that range an error instead of a silently altered URL.
    Ref text = url ? Ref::steal(PyUnicode_FromEncodedObject(url.get(), "ascii", "strict")) : Ref();
    out = text ? Ref::steal(PrefixTerm(":u", text.get(), out.get())) : Ref();
  }
  if (out && wrap) out = Ref::steal(PyUnicode_FromFormat("(%S)", out.get()));
  return out.release();
}

PyObject* StrOfUtf8(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
}

PyObject* FindExplicitLocationAndScopeImpl(PyObject* expr, Py_ssize_t start, Py_ssize_t end) {
  Ref bytes = Ref::steal(Utf8Arg(expr, "startswith"));
  if (!bytes) return nullptr;
  const std::string_view whole = kit::BytesView(bytes.get());
  const auto n = static_cast<Py_ssize_t>(whole.size());
  // The positions count UTF-8 bytes, not characters: in a str, "é" takes up two. They are fitted
  // to the byte length, which also brings the default end of PY_SSIZE_T_MAX down to the text.
  start = textkit::AdjustPosArg(start, n);
  end = textkit::AdjustPosArg(end, n);
  const std::string_view text =
      start < end ? whole.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))
                  : std::string_view();
  StateSearch search;
  std::vector<std::string_view> terms;
  core::Pos rest = 0;
  if (!core::PopLeading(search, text, terms, rest)) return nullptr;
  if (terms.empty()) return PyTuple_Pack(3, Py_None, Py_None, expr);
  Ref loc = Ref::borrow(Py_None);
  Ref scope_name = Ref::borrow(Py_None);
  // Terms are taken in order, so a later term of the same kind replaces an earlier one. Terms that
  // are neither location nor scope are dropped from the result, though they have been popped from
  // the remainder.
  for (std::string_view term : terms) {
    const std::string_view payload = term.substr(core::kPrefixLen);
    if (term[1] == 'u') {
      loc = Ref::steal(LocationForUrlTerm(payload));
    } else if (term[1] == 's') {
      scope_name = Ref::steal(StrOfUtf8(payload));
    }
    if (!loc || !scope_name) return nullptr;
  }
  const std::string_view remainder = text.substr(static_cast<std::size_t>(rest));
  // The remainder has the type of the argument: str for str, bytes otherwise.
  Ref rest_obj = Ref::steal(PyUnicode_Check(expr) ? StrOfUtf8(remainder) : NewBytes(remainder));
  return rest_obj ? PyTuple_Pack(3, loc.get(), scope_name.get(), rest_obj.get()) : nullptr;
}

int IsWrappedInParensImpl(PyObject* s) {
  const Py_ssize_t n = PyObject_Length(s);
  if (n < 0) return -2;
  std::string_view text;
  // Utf8Of can refuse an object without raising. ExpectType then supplies the TypeError, because
  // -2 promises the caller a pending exception.
  if (!Utf8Of(s, text)) {
    if (!PyErr_Occurred()) kit::ExpectType(s, &PyUnicode_Type, false);
    return -2;
  }
  // The length test must come first: front() and back() on an empty view are undefined. It also
  // refuses a lone "(".
  if (n < 2 || text.front() != '(' || text.back() != ')') return 0;
  // Outer parentheses that make a tuple do not count as wrapping: "(a)" gives 1, while "(a, b)"
  // gives 0.
  const int is_tuple = IsTupleLiteral(s);
  return is_tuple < 0 ? -2 : !is_tuple;
}

int IsInstanceScopeImpl(PyObject* name) {
  Ref bytes = Ref::steal(Utf8Arg(name, "endswith"));
  if (!bytes) return -2;
  return core::IsInstanceScope(kit::BytesView(bytes.get())) ? 1 : 0;
}

PyObject* EncodeStringLiteralImpl(PyObject* s) {
  Ref bytes = Ref::steal(Utf8Arg(s, "replace"));
  return bytes ? NewBytes(core::EscapeLiteral(kit::BytesView(bytes.get()))) : nullptr;
}

PyObject* DecodeStringLiteralImpl(PyObject* s) {
  Ref bytes = Ref::steal(Utf8Arg(s, "replace"));
  if (!bytes) return nullptr;
  const std::string text = core::UnescapeLiteral(kit::BytesView(bytes.get()));
  // Decoding keeps the type of the argument, unlike EncodeStringLiteralImpl, which gives bytes for
  // both str and bytes.
  return PyBytes_Check(s) ? NewBytes(text) : StrOfUtf8(text);
}

// --- Python faces -------------------------------------------------------------------------

using BytesArg = kit::Typed<&PyBytes_Type>;
using StrArg = kit::Typed<&PyUnicode_Type>;

PyObject* PyPrefixExpr(StrArg expr, PyObject* loc, StrArg scope_name, kit::Opt<bool> wrap_in_parens) {
  // An omitted wrap_in_parens means true. The C++ entry point uses the same default when `opt` is
  // null, so the two must be changed together.
  const FlagOption opt{1, {wrap_in_parens.or_(true) ? 1 : 0}};
  return PrefixExprWithLocationAndScope(expr, loc, scope_name, &opt);
}

PyObject* PyFindExplicit(PyObject* expr, kit::Opt<Py_ssize_t> start, kit::Opt<Py_ssize_t> end,
                         kit::Opt<PyObject*> loc_cache) {
  PyObject* memo = loc_cache.or_(Py_None);
  // The memo is still checked for its type, with None allowed, although the lookup does not use
  // it. A wrong argument thus fails as an argument error.
  if (!kit::ArgType(memo, gSiteMemo.siteMemo.type, "loc_cache", true, kit::Match::Subclass)) return nullptr;
  const ExplicitOptions opt{3, {start.or_(0), end.or_(PY_SSIZE_T_MAX), memo}};
  return FindExplicitLocationAndScope(expr, &opt);
}

// The int functions answer 0, 1 or -2 for an exception; TruthOf turns that into the form the
// Python binding returns.
kit::Truth PyIsWrappedInParens(StrArg s) { return TruthOf(IsWrappedInParens(s)); }
kit::Truth PyIsInstanceScope(PyObject* name) { return TruthOf(IsInstanceScope(name)); }
PyObject* PyPopLeadingPrefixes(BytesArg ibytes) { return PopLeadingPrefixes(ibytes); }
PyObject* PyPrefixWith(BytesArg info_bytes, PyObject* loc, PyObject* scope_name) {
  return PrefixWithLocationAndScope(info_bytes, loc, scope_name);
}

}  // namespace

PyObject* EncodeUrl(PyObject* u) { return Traced<"EncodeUrl">(EncodeUrlImpl(u)); }
PyObject* DecodeUrl(PyObject* encoded) { return Traced<"DecodeUrl">(DecodeUrlImpl(encoded)); }
PyObject* PopLeadingPrefixes(PyObject* ibytes) { return Traced<"PopLeadingPrefixes">(PopLeadingPrefixesImpl(ibytes)); }
PyObject* PrefixWithLocationAndScope(PyObject* info_bytes, PyObject* loc, PyObject* scope_name) {
  return Traced<"PrefixWithLocationAndScope">(PrefixWithLocationAndScopeImpl(info_bytes, loc, scope_name));
}
PyObject* PrefixExprWithLocationAndScope(PyObject* expr, PyObject* loc, PyObject* scope_name, const FlagOption* opt) {
  return Traced<"PrefixExprWithLocationAndScope">(
      PrefixExprWithLocationAndScopeImpl(expr, loc, scope_name, kit::OptionalOr<0>(opt, 1) != 0));
}
// loc_cache is accepted and changes nothing.
PyObject* FindExplicitLocationAndScope(PyObject* expr, const ExplicitOptions* opt) {
  return Traced<"FindExplicitLocationAndScope">(FindExplicitLocationAndScopeImpl(
      expr, kit::OptionalOr<0>(opt, Py_ssize_t{0}), kit::OptionalOr<1>(opt, PY_SSIZE_T_MAX)));
}
int IsWrappedInParens(PyObject* s) { return Traced<"IsWrappedInParens">(IsWrappedInParensImpl(s)); }
int IsInstanceScope(PyObject* name) { return Traced<"IsInstanceScope">(IsInstanceScopeImpl(name)); }
PyObject* EncodeStringLiteral(PyObject* s) { return Traced<"EncodeStringLiteral">(EncodeStringLiteralImpl(s)); }
PyObject* DecodeStringLiteral(PyObject* s) { return Traced<"DecodeStringLiteral">(DecodeStringLiteralImpl(s)); }

// Reverses what EncodedUrlOf did: the payload is unescaped, read as strict UTF-8 and given to
// CreateFromUrl. `location` is looked up on the module at each call, so whatever the module holds
// under that name at that moment is used.
PyObject* LocationForUrlTerm(std::string_view payload) {
  Ref encoded = Ref::steal(NewBytes(payload));
  Ref url = encoded ? Ref::steal(DecodeUrl(encoded.get())) : Ref();
  Ref text = url ? Ref::steal(StrOfUtf8(kit::BytesView(url.get()))) : Ref();
  Ref location = text ? Ref::steal(PyObject_GetAttr(gModule, kit::Interned<"location">())) : Ref();
  return location ? PyObject_CallMethodOneArg(location.get(), kit::Interned<"CreateFromUrl">(), text.get()) : nullptr;
}

// The entries point at the Py... wrappers where arguments need type checks or defaults, and
// straight at the public functions where they do not. kEnd must stay last, since the table is read
// up to it.
PyMethodDef kPrefixFunctions[] = {
    kit::Def<"EncodeUrl", EncodeUrl, "u">::Function(),
    kit::Def<"DecodeUrl", DecodeUrl, "encoded">::Function(),
    kit::Def<"PopLeadingPrefixes", PyPopLeadingPrefixes, "ibytes">::Function(),
    kit::Def<"PrefixWithLocationAndScope", PyPrefixWith, "info_bytes", "loc", "scope_name">::Function(),
    kit::Def<"PrefixExprWithLocationAndScope", PyPrefixExpr, "expr", "loc", "scope_name", "wrap_in_parens">::Function(),
    kit::Def<"FindExplicitLocationAndScope", PyFindExplicit, "expr", "start", "end", "loc_cache">::Function(),
    kit::Def<"IsWrappedInParens", PyIsWrappedInParens, "s">::Function(),
    kit::Def<"IsInstanceScope", PyIsInstanceScope, "name">::Function(),
    kit::Def<"EncodeStringLiteral", EncodeStringLiteral, "s">::Function(),
    kit::Def<"DecodeStringLiteral", DecodeStringLiteral, "s">::Function(),
    kit::kEnd,
};

}  // namespace namefacts
