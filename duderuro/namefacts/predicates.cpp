// Text and name predicates, info-bytes utilities and import names: float
// literals, dict displays, the first argument list of an expression, typing
// symbols, single names with scope-name suffixes, indexed scope names,
// private names, logical indices of info terms, the join of info lists,
// definition kinds, dotted import names and token-type runs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "duderuro/namefacts/internal.h"

namespace namefacts {

using core::Pos;
using kit::Ref;

namespace {

// The str form of a text (AsStr: a str itself, bytes decoded, else None).
Ref StrForm(PyObject* o) { return Ref::steal(textkit::gApi.AsStr(o, nullptr)); }

// The UTF-8 bytes of an exact str argument (TypeError for anything else).
bool StrUtf8(PyObject* s, std::string_view& out) {
  // out is a view and owns nothing, so s must stay alive as long as it is used.
  return kit::ExpectType(s, &PyUnicode_Type, false) && Utf8Of(s, out);
}

}  // namespace

// --- Text and name predicates ---------------------------------------------------------------

int IsFloat(PyObject* o) {
  Ref str = StrForm(o);
  if (!str) return -2;
  if (str.get() == Py_None) {
    // Raises what len(None) would raise. The int predicates here return 1 or 0 for an answer and
    // -2 with an exception set.
    kit::NoLen(Py_None);
    return -2;
  }
  const Py_ssize_t n = PyUnicode_GET_LENGTH(str.get());
  if (n == 0) return 0;
  Py_ssize_t start = 0;
  const Py_UCS4 sign = PyUnicode_READ_CHAR(str.get(), 0);
  if (sign == '+' || sign == '-') {
    start = 1;
    // A sign alone or one followed by a space is no float. The space has to be caught here: the
    // sign is cut off below and PyFloat_FromString ignores leading whitespace, so '+ 1.5' would
    // otherwise pass.
    if (n == 1 || Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(str.get(), 1))) return 0;
  }
  // Digits, grouped by underscores or not, make an int (1_000).
  bool digits = true;
  for (Py_ssize_t i = start; i < n && digits; ++i) {
    const Py_UCS4 c = PyUnicode_READ_CHAR(str.get(), i);
    digits = Py_UNICODE_ISDIGIT(c) || c == '_';
  }
  // Reached for '12' and '-1_000', which are ints and must not count as floats although
  // PyFloat_FromString would take them.
  if (digits) return 0;
  Ref rest = start ? Ref::steal(PyUnicode_Substring(str.get(), start, n)) : str;
  if (!rest) return -2;
  Ref value = Ref::steal(PyFloat_FromString(rest.get()));
  if (!value) {
    // Text that does not convert is an answer, not an error, so the exception is cleared before
    // returning 0.
    PyErr_Clear();
    return 0;
  }
  // 'nan' converts but is not counted, while 'inf' and '1e5' are.
  return std::isnan(PyFloat_AS_DOUBLE(value.get())) ? 0 : 1;
}

int IsDictLiteral(PyObject* s) {
  if (s == Py_None) {
    // None is reported as a missing attribute before StrUtf8 would report it as a wrong type.
    kit::NoneHasNo("startswith");
    return -2;
  }
  std::string_view text;
  if (!StrUtf8(s, text)) return -2;
  StateSearch search;
  return core::IsDictLiteral(search, text, IsUnicodeSpace);
}

int IsSingleNameWithSuffixes(PyObject* b, Py_ssize_t start_pos) {
  Py_ssize_t size = 0;
  const char* ptr = textkit::GetUtf8PtrAndSize(b, &size);
  if (!ptr) return -2;
  // start_pos may equal the size, which leaves an empty rest; beyond that, or below 0, is an
  // IndexError.
  if (start_pos < 0 || start_pos > size) {
    PyErr_SetString(PyExc_IndexError, "start_pos outside the text");
    return -2;
  }
  // Finds the end of the first token of t for the search: -1 when that token is not a name, -2
  // when the tokenizer failed.
  auto first_name_end = [](std::string_view t) -> Pos {
    const auto n = static_cast<Py_ssize_t>(t.size());
    const int type = gQuickpath.api.GetTokenTypeFromUtf8Ptr(t.data(), 0, n, 0);
    if (type == -2) return -2;
    if (type != core::kNameToken) return -1;
    return gQuickpath.api.GetTokenEndUtf8PtrAndLen(t.data(), n, 0, 0);
  };
  StateSearch search;  // a search of this call's own
  bool result = false;
  const core::Status st = core::SingleNameWithSuffixes(search, std::string_view(ptr, static_cast<std::size_t>(size)),
                                                       start_pos, first_name_end, result);
  return StatusOk(st) ? (result ? 1 : 0) : -2;
}

int ScopeNameMatches(PyObject* maybe, PyObject* scope_name) {
  // With checks on, scope_name must be free of '|'. None is caught first, with the error that an
  // 'in' test on it would raise.
  if (Checks()) {
    if (scope_name == Py_None) {
      kit::NotIterable(Py_None);
      return -2;
    }
    const int has_index = PySequence_Contains(scope_name, kit::Interned<"|">());
    // A failed containment test returns before Check is reached, so its own exception is the one
    // the caller sees.
    if (has_index < 0 || !kit::Check(has_index == 0)) return -2;
  }
  // maybe is tested before scope_name, the order in which maybe.startswith(scope_name) would fail.
  if (maybe == Py_None) {
    kit::NoneHasNo("startswith");
    return -2;
  }
  // Reached for None only with checks off, since the block above has already rejected it
  // otherwise.
  if (scope_name == Py_None) {
    PyErr_SetString(PyExc_TypeError, "startswith first arg must be str or a tuple of str, not NoneType");
    return -2;
  }
  std::string_view m, s;
  if (!StrUtf8(maybe, m) || !StrUtf8(scope_name, s)) return -2;
  return core::ScopeNameMatches(m, s) ? 1 : 0;
}

int IsPrivateName(PyObject* name) {
  // str owns the text that the view below refers to, so it has to live until the final test is
  // done.
  Ref str = StrForm(name);
  if (!str) return -2;
  std::string_view text;
  if (str.get() == Py_None) {
    kit::NoneHasNo("startswith");
    return -2;
  }
  if (!Utf8Of(str.get(), text)) return -2;
  return core::IsPrivateName(text) ? 1 : 0;
}

int IsSemiPrivateName(PyObject* name, const SizeOption* start_pos) {
  const Py_ssize_t start = kit::OptionalOr<0>(start_pos, Py_ssize_t{0});
  const Py_ssize_t n = PyObject_Length(name);
  if (n < 0) return -2;
  // '_' has length 1, so 0 > -1 and the answer is 0. Past this line, start and start + 1 are both
  // below the length.
  if (start > n - 2) return 0;  // fewer than 2 characters left, without overflow
  const Py_ssize_t first = textkit::OrdAt(name, start);
  if (first < 0) return -2;
  if (first != '_') return 0;
  const Py_ssize_t second = textkit::OrdAt(name, start + 1);
  // Exactly one underscore counts: '_x' gives 1 and '__x' gives 0.
  return second < 0 ? -2 : (second != '_' ? 1 : 0);
}

// --- Info bytes ------------------------------------------------------------------------------

PyObject* JoinInfoBytes(PyObject* ibytes1, PyObject* ibytes2) {
  const Py_ssize_t n1 = PyObject_Length(ibytes1);
  if (n1 < 0) return nullptr;
  // An empty side returns the other object itself with a new reference. Here ibytes2 is handed
  // back without its length being taken.
  if (n1 == 0) return Py_NewRef(ibytes2);
  const Py_ssize_t n2 = PyObject_Length(ibytes2);
  if (n2 < 0) return nullptr;
  if (n2 == 0) return Py_NewRef(ibytes1);
  return gQuickpath.api.JoinSortedInfoBytes(ibytes1, ibytes2);
}

// --- Import names and token types --------------------------------------------------------------

int AllDotsInSlice(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  // An empty range, with start at or past end, leaves the loop at once and counts as all dots. For
  // '..a' the slice 0 to 2 gives 1 and 0 to 3 gives 0.
  for (Py_ssize_t i = start; i < end; ++i) {
    const Py_ssize_t c = textkit::OrdAt(s, i);
    if (c < 0) return -2;
    if (c != '.') return 0;
  }
  return 1;
}

Py_ssize_t NextMatchingTokTypeIndex(PyObject* tok_type_list, Py_ssize_t to_find, const TokTypeOptions* opt) {
  if (!kit::ArgType(tok_type_list, &PyList_Type, "tok_type_list")) return -2;
  const Py_ssize_t n = PyObject_Length(tok_type_list);
  if (n < 0) return -2;
  const Py_ssize_t start = kit::OptionalOr<0>(opt, Py_ssize_t{0});
  // The end is capped at the length but a negative one is not adjusted, so it does not count from
  // the end of the list.
  const Py_ssize_t end = std::min(kit::OptionalOr<1>(opt, PY_SSIZE_T_MAX), n);
  const bool non_nested = kit::OptionalOr<2>(opt, 0) != 0;
  Py_ssize_t level = 0;
  for (Py_ssize_t i = start; i < end; ++i) {
    // The size is read again on each turn because converting an item to a number can run Python
    // code that changes the list.
    const Py_ssize_t size = PyList_GET_SIZE(tok_type_list);
    // A negative start reads from the end of the list, but the result is i as counted, so it can
    // be negative too.
    const Py_ssize_t at = i < 0 ? i + size : i;
    if (at < 0 || at >= size) {
      PyErr_SetString(PyExc_IndexError, "list index out of range");
      return -2;
    }
    // Owns the item during the conversion, which could otherwise drop the list's last reference to
    // it.
    const Ref item = Ref::borrow(PyList_GET_ITEM(tok_type_list, at));
    const Py_ssize_t type = PyNumber_AsSsize_t(item.get(), PyExc_OverflowError);
    if (type == -1 && PyErr_Occurred()) return -2;
    // Tested before the level changes, so an opening token can itself be found at level 0, and a
    // search begun just after a bracket finds the token that closes it.
    if (type == to_find && level == 0) return i;
    if (non_nested) {
      if (type == quickpath::kLPar || type == quickpath::kLSqb || type == quickpath::kLBrace ||
          type == quickpath::kFstringStart) {
        // For the tokens ( a , b ) , a search for the comma from 0 goes to level 1 at the
        // parenthesis, passes over index 2, returns to level 0 at index 4 and gives 5.
        ++level;
      } else if (type == quickpath::kRPar || type == quickpath::kRSqb || type == quickpath::kRBrace ||
                 type == quickpath::kFstringEnd) {
        // A search that starts inside brackets goes below 0 when it leaves them, and then nothing
        // matches until the level is back at 0.
        --level;
      }
    }
  }
  // Not found is -1, kept apart from the -2 that marks an error.
  return -1;
}

// --- Python faces and Python-only functions -------------------------------------------------

namespace {

// Turns a predicate with the 1, 0 or -2 result into a Python function of one object, so the
// predicate stays directly callable from C++.
template <int (*Native)(PyObject*)>
kit::Truth TruthFace(PyObject* o) {
  return TruthOf(Native(o));
}

kit::Truth PyIsDictLiteral(kit::Typed<&PyUnicode_Type> s) { return TruthOf(IsDictLiteral(s)); }

// The argument texts of the first call among the trailers of `ibytes`, as
// bytes; None when there is none.
PyObject* GetFirstArgList(kit::Typed<&PyBytes_Type> ibytes) {
  if (ibytes.get() == Py_None) {
    kit::NoLen(Py_None);
    return nullptr;
  }
  StateSearch search;
  const std::string_view text(PyBytes_AS_STRING(ibytes.get()),
                              static_cast<std::size_t>(PyBytes_GET_SIZE(ibytes.get())));
  const Pos paren = core::Find(search, text, "(");
  if (paren == -2) return nullptr;
  // Without a parenthesis at level 0 there is no call, and the costlier split is skipped.
  if (paren < 0) return Py_NewRef(Py_None);
  Ref trailers = Ref::steal(SplitTrailers(ibytes));
  // Passes on either a failure, as null, or a None from the split.
  if (!trailers || trailers.get() == Py_None) return trailers.release();
  // Item 0 is the text before the trailers, so it is not examined. '(a).b' passes the search above
  // because of its first parenthesis but has no call, and ends at the None below.
  for (Py_ssize_t i = 1; i < PyList_GET_SIZE(trailers.get()); ++i) {
    PyObject* trailer = PyList_GET_ITEM(trailers.get(), i);
    if (PyUnicode_READ_CHAR(trailer, 0) != '(') continue;
    // The split range counts bytes, so the trailer is encoded before its last parenthesis is
    // looked for.
    Ref call = Ref::steal(PyUnicode_AsUTF8String(trailer));
    if (!call) return nullptr;
    const std::string_view args(PyBytes_AS_STRING(call.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(call.get())));
    const std::size_t close = args.rfind(')');
    // Leaves out the outer parentheses: '(a, b)' has its last one at 5, so the range is 1 to 5 and
    // holds 'a, b'. Without a closing one the range runs to the end.
    const SplitOptions range{3, {1, static_cast<Py_ssize_t>(close == std::string_view::npos ? args.size() : close), 0}};
    return NonNestedSplit(call.get(), kit::Interned<",">(), &range);
  }
  return Py_NewRef(Py_None);
}

// ibytes.startswith(sym, start), with bytes compared directly.
int StartsWithAt(PyObject* ibytes, PyObject* sym, Py_ssize_t start) {
  // The direct path needs exact bytes on both sides and a start within them. Subclasses, negative
  // starts and other argument types go to the Python method, which applies its own rules to them.
  if (PyBytes_CheckExact(ibytes) && PyBytes_CheckExact(sym) && start >= 0 && start <= PyBytes_GET_SIZE(ibytes)) {
    const Py_ssize_t n = PyBytes_GET_SIZE(sym);
    // The length is compared with what remains first, so memcmp does not read past the end. The
    // subtraction cannot go negative, as start is at most the size.
    return n <= PyBytes_GET_SIZE(ibytes) - start &&
           std::memcmp(PyBytes_AS_STRING(ibytes) + start, PyBytes_AS_STRING(sym), static_cast<std::size_t>(n)) == 0;
  }
  if (ibytes == Py_None) {
    kit::NoneHasNo("startswith");
    return -1;
  }
  Ref at = Ref::steal(PyLong_FromSsize_t(start));
  Ref r = at ? Ref::steal(PyObject_CallMethodObjArgs(ibytes, kit::Interned<"startswith">(), sym, at.get(), nullptr))
             : Ref();
  return r ? PyObject_IsTrue(r.get()) : -1;
}

kit::Truth IsNamedTypingSymbol(PyObject* ibytes, PyObject* sym, kit::Opt<Py_ssize_t> start) {
  const Py_ssize_t at = start.or_(0);
  const int direct = StartsWithAt(ibytes, sym, at);
  // Returns for a match and for an error alike, since both are nonzero.
  if (direct != 0) return {direct};
  PyObject* dot = *Variables().kTypingModuleSymbolDot;
  const int typing = StartsWithAt(ibytes, dot, at);
  if (typing <= 0) return {typing};
  // The symbol may also follow the typing module's name and dot, so the second test starts after
  // them. Both are prefix tests: what comes after sym is not looked at.
  return {StartsWithAt(ibytes, sym, at + PyBytes_GET_SIZE(dot))};
}

kit::Truth PyIsSingleNameWithSuffixes(PyObject* b, Py_ssize_t start_pos) {
  return TruthOf(IsSingleNameWithSuffixes(b, start_pos));
}

kit::Truth PyScopeNameMatches(kit::Typed<&PyUnicode_Type> maybe, kit::Typed<&PyUnicode_Type> scope_name) {
  return TruthOf(ScopeNameMatches(maybe, scope_name));
}

kit::Truth PyIsSemiPrivateName(PyObject* name, kit::Opt<Py_ssize_t> start_pos) {
  // The leading 1 says how many options are given, the form in which IsSemiPrivateName reads its
  // optional start.
  const SizeOption opt{1, {start_pos.or_(0)}};
  return TruthOf(IsSemiPrivateName(name, &opt));
}

// The logical index of a set, get or set-type-hint term whose whole payload
// is the number, else None.
PyObject* GetLogicalIndexFromInfoBytes(PyObject* ibytes) {
  const Api& vars = Variables();
  PyObject* prefixes[] = {*vars.kSetPrefix, *vars.kGetPrefix, *vars.kSetTypeHintPrefix};
  int term = 0;
  for (PyObject* prefix : prefixes) {
    term = StartsWithAt(ibytes, prefix, 0);
    // Stops at the first match, and also at an error, which is nonzero too.
    if (term != 0) break;
  }
  if (term <= 0) return term < 0 ? nullptr : Py_NewRef(Py_None);
  // Slicing limits the end to the length, so the payload is everything after the prefix, including
  // a suffix if there is one.
  Ref payload = Ref::steal(PySequence_GetSlice(ibytes, *vars.kPrefixLen, PY_SSIZE_T_MAX));
  Ref value = payload ? Ref::steal(PyNumber_Long(payload.get())) : Ref();
  // A payload that is not a number gives None, so '12' yields 12 and '12 :L3' yields None.
  // Exceptions outside Exception, such as KeyboardInterrupt, are passed on.
  if (value || !PyErr_ExceptionMatches(PyExc_Exception)) return value.release();
  PyErr_Clear();
  return Py_NewRef(Py_None);
}

PyObject* PyJoinInfoBytes(kit::Typed<&PyBytes_Type> ibytes1, kit::Typed<&PyBytes_Type> ibytes2) {
  return JoinInfoBytes(ibytes1, ibytes2);
}

// Whether `kind` equals one of the kind letters.
kit::Truth KindIn(PyObject* kind, std::initializer_list<const signed char*> kinds) {
  for (const signed char* k : kinds) {
    // Each letter is compared as its unsigned byte value, so kind is expected to be an int, as
    // indexing bytes gives.
    Ref code = Ref::steal(PyLong_FromLong(static_cast<unsigned char>(*k)));
    const int eq = code ? PyObject_RichCompareBool(kind, code.get(), Py_EQ) : -1;
    // An error from the comparison is nonzero and leaves the loop like a match.
    if (eq != 0) return {eq};
  }
  return {0};
}

kit::Truth ByteCodeIsDefKind(PyObject* kind) {
  const Api& v = Variables();
  return KindIn(kind, {v.kFunctionKind, v.kMethodKind, v.kUnboundMethodKind});
}

kit::Truth ByteCodeIsDefOrClassKind(PyObject* kind) {
  const Api& v = Variables();
  return KindIn(kind, {v.kFunctionKind, v.kMethodKind, v.kUnboundMethodKind, v.kClassKind});
}

kit::Truth PyAllDotsInSlice(PyObject* s, Py_ssize_t start, Py_ssize_t end) {
  return TruthOf(AllDotsInSlice(s, start, end));
}

// (module part, attribute part or None) of a dotted import name; the
// attribute part keeps its dot.
PyObject* SplitImportModFromAttrib(PyObject* dotted_name) {
  if (!PyUnicode_Check(dotted_name)) {
    // Raised as rfind raises for what it does not take.
    Ref found = Ref::steal(PyObject_CallMethodOneArg(dotted_name, kit::Interned<"rfind">(), kit::Interned<".">()));
    // An object with a working rfind of its own raises nothing above, so the type error is raised
    // here; either way null is returned with an exception set.
    if (found) kit::ExpectType(dotted_name, &PyUnicode_Type, false);
    return nullptr;
  }
  const std::optional<std::string_view> utf8 = kit::Utf8View(dotted_name);
  if (!utf8) return nullptr;
  const std::string_view name = *utf8;
  const core::ImportSplit split = core::SplitImportName(name);
  // The name is returned as the same object, and None rather than an empty string marks the
  // missing attribute.
  if (!split.has_dot) return PyTuple_Pack(2, dotted_name, Py_None);
  Ref module = Ref::steal(NewStr(name.substr(0, static_cast<std::size_t>(split.module_end))));
  // 'os.path' gives 'os' and '.path'. The second string is not attempted if the first failed.
  Ref attr = module ? Ref::steal(NewStr(name.substr(static_cast<std::size_t>(split.attr_start)))) : Ref();
  if (!module || !attr) return nullptr;
  return PyTuple_Pack(2, module.get(), attr.get());
}

Py_ssize_t PyNextMatchingTokTypeIndex(PyObject* tok_type_list, Py_ssize_t to_find, kit::Opt<Py_ssize_t> start_i,
                                      kit::Opt<Py_ssize_t> end_i, kit::Opt<bool> non_nested) {
  // The flag is stored as 0 or 1 among the size options, and omitted positions become 0 and the
  // largest size, which the search caps at the list length.
  const TokTypeOptions opt{3, {start_i.or_(0), end_i.or_(PY_SSIZE_T_MAX), non_nested.or_(false) ? 1 : 0}};
  return NativeSize(NextMatchingTokTypeIndex(tok_type_list, to_find, &opt));
}

kit::Truth IsIndexedArgName(PyObject* s) {
  const Py_ssize_t colon = textkit::OrdAt(s, 0);
  if (colon < 0) return {-1};
  if (colon != ':') return {0};
  // Read only after a colon was seen, so a text starting with anything else needs no second
  // character.
  const Py_ssize_t kind = textkit::OrdAt(s, 1);
  if (kind < 0) return {-1};
  return {kind == static_cast<unsigned char>(*Variables().kArgKind) ? 1 : 0};
}

// The scope-name tests of the name records, as Python sees them: the
// module scope is the empty name; a def-line scope's name ends with
// ".<def>"; a def-line scope is one part longer than its parent, which only
// the lengths tell.
kit::Truth IsTopLevelModuleScopeFace(PyObject* scope) {
  const Py_ssize_t n = PyObject_Length(scope);
  return {n < 0 ? -1 : (n == 0 ? 1 : 0)};
}

kit::Truth IsDefLineScopeFace(PyObject* scope) {
  PyObject* suffix = *Variables().kDotLineScopeName;
  // An exact str is compared directly, where the last argument 1 asks for a match at the end.
  // Subclasses may override endswith, so they and other types go through the method.
  if (PyUnicode_CheckExact(scope)) {
    return {static_cast<int>(PyUnicode_Tailmatch(scope, suffix, 0, PY_SSIZE_T_MAX, 1))};
  }
  Ref r = Ref::steal(PyObject_CallMethodOneArg(scope, kit::Interned<"endswith">(), suffix));
  return {r ? PyObject_IsTrue(r.get()) : -1};
}

kit::Truth IsParentOfDefLineScopeFace(PyObject* maybe_parent, PyObject* def_line_scope) {
  const Py_ssize_t parent = PyObject_Length(maybe_parent);
  // The second length is taken only if the first succeeded, so no Python code runs with an
  // exception pending.
  const Py_ssize_t scope = parent < 0 ? -1 : PyObject_Length(def_line_scope);
  if (scope < 0) return {-1};
  // 'a.f' has 3 characters and '.<def>' has 6, so a scope of 9 such as 'a.f.<def>' fits. The texts
  // are not compared: the caller must already know that the two are related.
  return {parent + PyUnicode_GET_LENGTH(*Variables().kDotLineScopeName) == scope ? 1 : 0};
}

}  // namespace

// Functions of one object go through TruthFace or are listed directly; those with optional or
// typed arguments have a Py wrapper that converts them. kEnd must stay last, as it ends the table.
PyMethodDef kPredicateFunctions[] = {
    kit::Def<"IsFloat", TruthFace<IsFloat>, "o">::Function(),
    kit::Def<"IsDictLiteral", PyIsDictLiteral, "s">::Function(),
    kit::Def<"GetFirstArgList", GetFirstArgList, "ibytes">::Function(),
    kit::Def<"IsNamedTypingSymbol", IsNamedTypingSymbol, "ibytes", "sym", "start">::Function(),
    kit::Def<"IsSingleNameWithSuffixes", PyIsSingleNameWithSuffixes, "b", "start_pos">::Function(),
    kit::Def<"ScopeNameMatches", PyScopeNameMatches, "maybe", "scope_name">::Function(),
    kit::Def<"IsPrivateName", TruthFace<IsPrivateName>, "name">::Function(),
    kit::Def<"IsSemiPrivateName", PyIsSemiPrivateName, "name", "start_pos">::Function(),
    kit::Def<"GetLogicalIndexFromInfoBytes", GetLogicalIndexFromInfoBytes, "ibytes">::Function(),
    kit::Def<"JoinInfoBytes", PyJoinInfoBytes, "ibytes1", "ibytes2">::Function(
        "ibytes1 and ibytes2 merged by _quickpath.JoinSortedInfoBytes: bytes order, an info in both once."),
    kit::Def<"_ByteCodeIsDefKind", ByteCodeIsDefKind, "kind">::Function(),
    kit::Def<"_ByteCodeIsDefOrClassKind", ByteCodeIsDefOrClassKind, "kind">::Function(),
    kit::Def<"AllDotsInSlice", PyAllDotsInSlice, "s", "start", "end">::Function(),
    kit::Def<"SplitImportModFromAttrib", SplitImportModFromAttrib, "dotted_name">::Function(),
    kit::Def<"NextMatchingTokTypeIndex", PyNextMatchingTokTypeIndex, "tok_type_list", "to_find", "start_i", "end_i",
             "non_nested">::Function(),
    kit::Def<"IsIndexedArgName", IsIndexedArgName, "s">::Function(),
    kit::Def<"_ByteCode_IsTopLevelModuleScope", IsTopLevelModuleScopeFace, "scope">::Function(),
    kit::Def<"_ByteCode_IsDefLineScope", IsDefLineScopeFace, "scope">::Function(),
    kit::Def<"_ByteCode_IsParentOfDefLineScope", IsParentOfDefLineScopeFace, "maybe_parent",
             "def_line_scope">::Function(),
    kit::kEnd,
};

}  // namespace namefacts
