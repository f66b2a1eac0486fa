// _CPackedOps and its one instance packedops: the writers and readers of the
// packed terms (set, within-expression, hint, expression, call, discarded
// call, plain equivalent, augmented assignment, set through trailers,
// from-import, type parameter, generic type alias, typed literal) and the
// logical-index suffix, each an operation of the table and a Python method.
#include "duderuro/namefacts/terms.h"

namespace namefacts {

using kit::Ref;

namespace {

using Self = PackedOpsObject;
using terms::Piece;
using terms::Pos;
using terms::Range;
using BytesArg = kit::Typed<&PyBytes_Type>;

// A term head is a colon and one kind letter. The readers that check the kind spell that letter
// again as a character literal, such as 'n' or 'C', so a letter changed here must change in its
// reader as well.
constexpr std::string_view kSet = ":n";
constexpr std::string_view kWithinExpr = ":h";
constexpr std::string_view kTypeHint = ":y";
constexpr std::string_view kExpression = ":O";
constexpr std::string_view kDiscardCallResult = ":X";
constexpr std::string_view kCalled = ":C";
constexpr std::string_view kSetTrailers = ":N";
constexpr std::string_view kFromImport = ":f";
constexpr std::string_view kTypeParameter = ":P";
constexpr std::string_view kTypeAlias = ":E";
// Written between a finished term and its digits, not at the start of a term. The leading blank
// belongs to the suffix, so a term cut at the suffix start carries no trailing blank.
constexpr std::string_view kSuffixHead = " :L";
constexpr Pos kPrefixLen = layout::kPrefixLen;

// An error result of a size operation of the table.
constexpr Py_ssize_t kSizeError = -2;

// -1 can be a parsed number as well as the mark of a failure, and the pending exception tells the
// two apart. The result is therefore right only if no exception was pending before the call that
// produced r.
Py_ssize_t SizeOrError(Py_ssize_t r) { return r == -1 && PyErr_Occurred() ? kSizeError : r; }

// ('', '') and '' for readers given a term of another kind.
PyObject* EmptyPair() { return Py_BuildValue("(ss)", "", ""); }
PyObject* EmptyStr() { return PyUnicode_New(0, 0); }

// The second string is built only when the first succeeded, so c alone tells whether both exist.
// PyTuple_Pack takes references of its own, and the two Refs drop theirs on return.
PyObject* Pair(std::string_view b, Range first, Range second) {
  Ref a = Ref::steal(terms::Str(b, first));
  Ref c = a ? Ref::steal(terms::Str(b, second)) : Ref();
  return c ? PyTuple_Pack(2, a.get(), c.get()) : nullptr;
}

// A reader's check of the term's kind: true to go on; false with the
// assertion raised, or (checks off) with nothing raised and `*skip` set.
bool KindHolds(std::string_view b, char kind, bool* skip) {
  *skip = false;
  if (layout::KindAt(b, 0) == kind) return true;
  // Check(false) raises when checks are on. When it lets the call pass, the caller learns from
  // *skip to return its neutral value instead of an error.
  if (!kit::Check(false)) return false;
  *skip = true;
  return false;
}

// Returns null so that a reader giving an object can return the call directly. UnpackWithinExpr,
// which gives a size, ignores the result and returns kSizeError itself.
PyObject* RaiseWithRepr(const char* text, PyObject* b) {
  PyErr_Format(PyExc_ValueError, "%s%R", text, b);
  return nullptr;
}

// --- The logical-index suffix -------------------------------------------------------------

Py_ssize_t FindLogicalIndexSuffixStartImpl(Self*, PyObject* ibytes) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return kSizeError;
  return layout::LogicalIndexSuffixStart(b);
}

Py_ssize_t FindNonSuffixEndImpl(Self*, PyObject* ibytes) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return kSizeError;
  return layout::NonSuffixEnd(b);
}

Py_ssize_t GetLogicalIndexImpl(Self*, PyObject* ibytes, const SizeOption* opt) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return kSizeError;
  // An omitted suffix_start becomes -2, and the next line searches for the suffix on a negative
  // start. An explicit negative argument therefore means a search too, not a position counted from
  // the end.
  Pos start = kit::OptionalOr<0>(opt, Py_ssize_t{-2});
  if (start < 0) start = layout::LogicalIndexSuffixStart(b);
  // For b':h5 :L12' the suffix starts at 3 and the digits are bytes 6 to 8, giving 12. A term
  // without such digits is no error: it yields kUnknownLogicalIndex.
  const layout::OptRange digits = layout::LogicalIndexDigits(b, start);
  if (!digits) return layout::kUnknownLogicalIndex;
  return SizeOrError(terms::Integer(ibytes, digits->begin, digits->end));
}

PyObject* StripLogicalIndexSuffixImpl(Self*, PyObject* ibytes) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return nullptr;
  const Pos start = layout::LogicalIndexSuffixStart(b);
  // A negative start means there is no suffix, and the caller gets the same object with a new
  // reference rather than a copy.
  if (start < 0) return Py_NewRef(ibytes);
  return PyBytes_FromStringAndSize(b.data(), start);
}

PyObject* AppendLogicalIndexBytesSuffixImpl(Self*, PyObject* ibytes, PyObject* logical_i_bytes) {
  std::string_view b, digits;
  if (!terms::BytesOf(ibytes, b) || !terms::BytesOf(logical_i_bytes, digits)) return nullptr;
  // The digits are joined as given, without being parsed, and an existing suffix on ibytes is not
  // looked for. b':h5' with b'12' gives b':h5 :L12'.
  return terms::Join({b, kSuffixHead, digits});
}

// --- Kind and the one-part readers ------------------------------------------------------------

signed char KindImpl(Self*, PyObject* ibytes, const SizeOption* opt) {
  std::string_view b;
  // The result is a signed char, so the error mark is a plain -2 here; a caller in C++ has to tell
  // it from a kind by value.
  if (!terms::BytesOf(ibytes, b)) return -2;
  // An omitted start means the first byte. Clamp moves an out-of-range start to an edge of the
  // bytes, so a bad position raises nothing.
  const Pos start = terms::Clamp(kit::OptionalOr<0>(opt, Py_ssize_t{0}), core::Size(b));
  return static_cast<signed char>(layout::KindAt(b, start));
}

PyObject* PackSetImpl(Self*, Py_ssize_t logical_index) {
  // The Digits temporary lives until the end of this statement, so its text remains valid while
  // Join reads it. Index 7 gives b':n7'.
  return terms::Join({kSet, terms::Digits(logical_index).text});
}

Py_ssize_t UnpackSetImpl(Self*, PyObject* ibytes) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return kSizeError;
  bool skip;
  // With checks off a wrong kind yields -1 and no exception, which a caller cannot tell from a
  // stored -1.
  if (!KindHolds(b, 'n', &skip)) return skip ? -1 : kSizeError;
  // The number ends where the suffix begins, so b':n7 :L3' gives 7.
  return SizeOrError(terms::Integer(ibytes, kPrefixLen, layout::NonSuffixEnd(b)));
}

PyObject* PackWithinExprImpl(Self*, Py_ssize_t tok_i) { return terms::Join({kWithinExpr, terms::Digits(tok_i).text}); }

// A malformed payload replaces the reader's error with "Invalid packed
// info", raised while the first is handled.
Py_ssize_t UnpackWithinExprImpl(Self*, PyObject* packed) {
  std::string_view b;
  if (!terms::BytesOf(packed, b)) return kSizeError;
  // A wrong kind raises ValueError whether checks are on or off, unlike the readers that go
  // through KindHolds.
  if (layout::KindAt(b, 0) != 'h') {
    RaiseWithRepr("Invalid packed info: packed=", packed);
    return kSizeError;
  }
  // The number must fill the rest of the bytes: the end is the full size, and a logical-index
  // suffix is not cut off first as it is in UnpackSet.
  const Py_ssize_t r = terms::Integer(packed, kPrefixLen, core::Size(b));
  // A -1 without a pending exception is a parsed value and is returned as it is.
  if (r != -1 || !PyErr_Occurred()) return r;
  // Only the two errors that a bad number can cause are replaced. Others, such as MemoryError,
  // reach the caller unchanged.
  if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) return kSizeError;
  // Takes ownership of the first error and clears it, because the next call formats a repr and may
  // run Python code, which must not start with an exception pending.
  PyObject* cause = PyErr_GetRaisedException();
  RaiseWithRepr("Invalid packed info: packed=", packed);
  PyObject* raised = PyErr_GetRaisedException();
  // PyException_SetContext steals the reference to cause, and PyErr_SetRaisedException steals the
  // one to raised, so neither is released here.
  PyException_SetContext(raised, cause);
  PyErr_SetRaisedException(raised);
  return kSizeError;
}

// The payload after the kind, up to the suffix, as str; `kind` checked with
// an assertion ('' with checks off).
PyObject* OnePart(PyObject* ibytes, char kind) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return nullptr;
  bool skip;
  if (!KindHolds(b, kind, &skip)) return skip ? EmptyStr() : nullptr;
  return terms::Str(b, kPrefixLen, layout::NonSuffixEnd(b));
}

PyObject* PackExpressionImpl(Self*, PyObject* expr) {
  Piece p;
  Ref hold;
  // hold keeps any object that Utf8Piece had to create alive until Join has read p.text.
  if (!terms::Utf8Piece(expr, p, hold)) return nullptr;
  // An absent piece is an error here, whereas PackPieces does not test for one.
  if (!p.present) return terms::RaiseConcatNone();
  return terms::Join({kExpression, p.text});
}

PyObject* UnpackExpressionImpl(Self*, PyObject* packed) {
  std::string_view b;
  if (!terms::BytesOf(packed, b)) return nullptr;
  // The kind is not checked and no suffix is cut: whatever follows the prefix is the expression. A
  // caller with a suffixed term has to strip it first.
  return terms::Str(b, kPrefixLen, core::Size(b));
}

// kind + the encoded pieces.
PyObject* PackPieces(std::string_view kind, std::initializer_list<PyObject*> parts, std::string_view sep = {}) {
  // Room for two pieces. The loop below does not test the count, so callers must pass one part or
  // two.
  Piece p[2];
  std::size_t n = 0;
  for (PyObject* part : parts) {
    if (!terms::EncodedPiece(part, p[n++])) return nullptr;
  }
  if (n == 1) return terms::Join({kind, p[0].text});
  // The separator is used only between two parts. Head b':N' with parts '.a[0]' and 'x' and a
  // blank between them gives b':N.a[0] x'.
  return terms::Join({kind, p[0].text, sep, p[1].text});
}

PyObject* PackTypeHint(Self*, PyObject* hint) { return PackPieces(kTypeHint, {hint}); }

PyObject* UnpackTypeHint(Self*, BytesArg ibytes) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return nullptr;
  // Raised with checks on or off, since this does not go through KindHolds. The two type-hint
  // methods are listed in kMethods, not in OpsList, so they are plain Python methods and not
  // operations of the list.
  if (layout::KindAt(b, 0) != 'y') return RaiseWithRepr("Not a type hint: ibytes=", ibytes);
  return terms::Str(b, kPrefixLen, layout::NonSuffixEnd(b));
}

PyObject* PackDiscardCallResultStatementImpl(Self*, PyObject* stmt_text) {
  return PackPieces(kDiscardCallResult, {stmt_text});
}

PyObject* UnpackDiscardCallResultStatementImpl(Self*, PyObject* ibytes) { return OnePart(ibytes, 'X'); }

// A plain equivalent gets no head: the term is just the UTF-8 form of the text. Its reader must
// therefore cope with bytes that do not start with a colon.
PyObject* PackPlainEquivImpl(Self*, PyObject* expr_text) { return textkit::gApi.AsUtf8(expr_text, nullptr); }

PyObject* UnpackPlainEquivImpl(Self*, PyObject* ibytes) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return nullptr;
  bool skip;
  if (!KindHolds(b, layout::kPlainEquivKind, &skip)) return skip ? EmptyStr() : nullptr;
  // Guards the read of b[0] below, since a kind test that passes does not by itself prove there is
  // a byte to read.
  if (b.empty()) {
    PyErr_SetString(PyExc_IndexError, "index out of range");
    return nullptr;
  }
  // A term that starts with a colon has a head to skip; any other starts with its text at 0. b'x.y
  // :L4' starts at 0 and ends at 3, giving 'x.y'.
  return terms::Str(b, b[0] == ':' ? kPrefixLen : 0, layout::NonSuffixEnd(b));
}

// --- Two-part readers --------------------------------------------------------------------------

// The end given to UnpackTypedLiteral and UnpackAugAssignment: past the
// bytes, the end of the payload; else the given end by the slice rules.
Pos GivenEnd(std::string_view b, Py_ssize_t end) {
  // The test is strict: an end equal to the size is taken literally and leaves a suffix inside the
  // payload, while a larger one, like the default PY_SSIZE_T_MAX, stops before the suffix.
  return end > core::Size(b) ? layout::NonSuffixEnd(b) : terms::Clamp(end, core::Size(b));
}

PyObject* UnpackTypedLiteralImpl(Self*, PyObject* ibytes, const SizeOption* opt) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return nullptr;
  // Another kind is an ordinary answer here, not an assertion, so callers can try the reader on a
  // term whose kind they do not know.
  if (layout::KindAt(b, 0) != 't') return EmptyPair();
  const Range payload{kPrefixLen, GivenEnd(b, kit::OptionalOr<0>(opt, PY_SSIZE_T_MAX))};
  const Pos blank = terms::Find(b, " ", payload.begin, payload.end);
  // -2 means that the search itself failed; another negative value means there is no blank, and
  // then the whole payload is the first part and the second is empty.
  if (blank == -2) return nullptr;
  const layout::TwoParts parts = blank < 0 ? layout::TwoParts{payload, {0, 0}} : layout::CutAt(payload, blank);
  // With checks on, the first part must be an instance scope. The test comes before the pair is
  // built, so a failing term yields no result.
  if (!kit::Check(core::IsInstanceScope(layout::Cut(b, parts.first)))) return nullptr;
  return Pair(b, parts.first, parts.second);
}

// The module's kAugAssignPrefix or kAugAssignKind, looked up at each call.
PyObject* ModuleName(PyObject* name) {
  // PyDict_GetItemWithError returns a borrowed reference and, for a missing name, null without an
  // exception. The next line turns that case into a NameError, so a null result comes with an
  // exception set.
  PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(gModule), name);
  if (!value && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  return value;
}

PyObject* PackAugAssignmentImpl(Self*, PyObject* op, PyObject* rhs) {
  PyObject* prefix = ModuleName(kit::Interned<"kAugAssignPrefix">());
  if (!prefix) return nullptr;
  // ModuleName gave a borrowed reference, and p.text below views the object's text. Holding a
  // reference keeps that text valid even if the module name is rebound meanwhile.
  Ref keep = Ref::borrow(prefix);
  Piece p;
  if (!terms::EncodedPiece(prefix, p)) return nullptr;
  // The module's prefix takes the place of a head constant. It must be kPrefixLen bytes long,
  // because the reader skips that many. Operator '+=' and right side '1' are stored as '+= 1'
  // after it.
  return PackPieces(p.text, {op, rhs}, " ");
}

PyObject* UnpackAugAssignmentImpl(Self*, PyObject* ibytes, const RangeOptions* opt) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return nullptr;
  PyObject* kind = ModuleName(kit::Interned<"kAugAssignKind">());
  if (!kind) return nullptr;
  const Pos start = terms::Clamp(kit::OptionalOr<0>(opt, Py_ssize_t{0}), core::Size(b));
  // The kind becomes a Python int because the module's value is an arbitrary object, which has to
  // be compared by Python equality. That comparison can fail, hence three outcomes below.
  Ref here = Ref::steal(PyLong_FromLong(static_cast<signed char>(layout::KindAt(b, start))));
  const int same = here ? PyObject_RichCompareBool(here.get(), kind, Py_EQ) : -1;
  if (same <= 0) return same < 0 ? nullptr : EmptyPair();
  // start moves the payload as well as the kind: with start 4 and a two-byte head the payload
  // begins at 6. The end is a position in the whole bytes, not relative to start.
  const Range payload{start + kPrefixLen, GivenEnd(b, kit::OptionalOr<1>(opt, PY_SSIZE_T_MAX))};
  // A plain byte search is enough, as the operator comes first and holds no brackets or strings.
  // Without a blank the whole payload is the operator and the right side is empty.
  const Pos blank = layout::FindByte(b, ' ', payload.begin, payload.end);
  if (blank < 0) return Pair(b, payload, {0, 0});
  const layout::TwoParts parts = layout::CutAt(payload, blank);
  return Pair(b, parts.first, parts.second);
}

// A reader of a payload cut at the separator `sep` searched at level 0 (the
// last one with `last`), which starts the second part with `keep_sep`. A
// wrong kind or a missing separator fails the assertion; with checks off
// ('', '') and ('', payload).
PyObject* SplitPayload(PyObject* ibytes, char kind, std::string_view sep, bool last, bool keep_sep) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return nullptr;
  bool skip;
  if (!KindHolds(b, kind, &skip)) return skip ? EmptyPair() : nullptr;
  const Range payload{kPrefixLen, layout::NonSuffixEnd(b)};
  // Only a separator outside brackets counts, and the search stays before the suffix, whose own
  // blank must not be taken for the one between the parts.
  const Pos at = terms::Find(b, sep, payload.begin, payload.end, last);
  if (at == -2) return nullptr;
  if (at < 0) return kit::Check(false) ? Pair(b, {0, 0}, payload) : nullptr;
  // The last argument is how many bytes to drop at the cut: 0 leaves the separator at the head of
  // the second part, 1 drops it. Separators here are one byte long.
  const layout::TwoParts parts = layout::CutAt(payload, at, keep_sep ? 0 : 1);
  return Pair(b, parts.first, parts.second);
}

PyObject* PackCalledImpl(Self*, PyObject* trailer, PyObject* args_text) {
  // No separator is written, so args_text must bring its own parentheses: the reader finds the cut
  // by the opening one.
  return PackPieces(kCalled, {trailer, args_text});
}

// The last call at level 0 is split off. b':Cf(a)(b)' is cut at 6 into 'f(a)' and '(b)', while
// b':Cf(g(x))' is cut at 3, since the inner parenthesis is nested.
PyObject* UnpackCalledImpl(Self*, PyObject* ibytes) { return SplitPayload(ibytes, 'C', "(", true, true); }

PyObject* PackSetTrailersImpl(Self*, PyObject* trailers_text, PyObject* expr_text) {
  return PackPieces(kSetTrailers, {trailers_text, expr_text}, " ");
}

// Trailer text holds no blank at level 0, so the first one ends it.
PyObject* UnpackSetTrailersImpl(Self*, PyObject* ibytes) { return SplitPayload(ibytes, 'N', " ", false, false); }

PyObject* PackFromImportImpl(Self*, PyObject* from_name, PyObject* import_name) {
  Piece from, name;
  Ref hold_from, hold_name;
  // Both holders live to the end of the function, so both texts are still valid when Join reads
  // them.
  if (!terms::Utf8Piece(from_name, from, hold_from) || !terms::Utf8Piece(import_name, name, hold_name)) return nullptr;
  if (!from.present || !name.present) return terms::RaiseConcatNone();
  return terms::Join({kFromImport, from.text, " ", name.text});
}

PyObject* UnpackFromImportImpl(Self*, PyObject* ibytes) {
  std::string_view b;
  if (!terms::BytesOf(ibytes, b)) return nullptr;
  bool skip;
  if (!KindHolds(b, 'f', &skip)) return skip ? EmptyPair() : nullptr;
  const Pos blank = layout::FindByte(b, ' ', 0, core::Size(b));
  // Without a blank the answer is two None values, not the empty strings given for a wrong kind.
  if (blank < 0) return Py_BuildValue("(OO)", Py_None, Py_None);
  // b':fos path' has its blank at 4 and gives 'os' and 'path'.
  const layout::TwoParts parts = layout::CutAt({kPrefixLen, layout::NonSuffixEnd(b)}, blank);
  return Pair(b, parts.first, parts.second);
}

// --- Type parameters and generic type aliases ----------------------------------------------------

PyObject* PackTypeParameterImpl(Self*, PyObject* prefix, PyObject* expr, PyObject* dflt) {
  // With checks on the prefix must be None, '*' or '**'. The type test comes before
  // PyUnicode_CompareWithASCIIString, which takes only str objects, so another type ends in the
  // assertion.
  if (Checks()) {
    bool star = prefix == Py_None;
    for (const char* ok : {"*", "**"}) {
      if (!star && PyUnicode_Check(prefix) && PyUnicode_CompareWithASCIIString(prefix, ok) == 0) star = true;
    }
    if (!kit::Check(star)) return nullptr;
  }
  Piece p, e, d;
  if (!terms::EncodedPiece(prefix, p) || !terms::EncodedPiece(expr, e) || !terms::EncodedPiece(dflt, d)) return nullptr;
  // The blank separates a prefix from what follows it and is left out when either side is missing.
  // 'T' alone gives b':PT', '*' with 'Ts' gives b':P* Ts', and 'T' with default 'int' gives
  // b':PT=int'.
  const bool blank = p.present && (e.present || d.present);
  return terms::Join({kTypeParameter, p.text, blank ? " " : "", e.text, d.present ? "=" : "", d.text});
}

PyObject* UnpackTypeParameterImpl(Self*, PyObject* packed) {
  std::string_view b;
  if (!terms::BytesOf(packed, b)) return nullptr;
  if (layout::KindAt(b, 0) != 'P') return RaiseWithRepr("Not a type parameter: packed=", packed);
  StateSearch search;
  layout::TypeParamTerm term;
  if (!layout::ParseTypeParam(search, b, term)) return nullptr;
  Ref prefix = Ref::steal(terms::Str(b, term.prefix));
  Ref expr = prefix ? Ref::steal(terms::Str(b, term.expr)) : Ref();
  Ref dflt = expr ? Ref::steal(terms::Str(b, term.dflt)) : Ref();
  // Each string is built only after the one before succeeded, so testing the last covers all
  // three.
  if (!dflt) return nullptr;
  // The packed term holds no name, so that field is None; the expression takes the type-hint place
  // and the default the value place.
  return NewDeclTypeParam(Py_None, prefix.get(), expr.get(), dflt.get());
}

PyObject* UnpackDeclTypeParamsImpl(Self*, PyObject* param_subscripts) {
  Ref infos = Ref::steal(gSrctools.ParseDefSubscripts(param_subscripts, nullptr));
  if (!infos) return nullptr;
  // seq owns the sequence for the whole loop, which is what keeps the borrowed items valid.
  Ref seq = Ref::steal(PySequence_Fast(infos.get(), "type parameters must be a sequence"));
  if (!seq) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  // The slots start out null. Freeing a partly filled list is allowed, so an early return in the
  // loop needs no cleanup of its own.
  Ref out = Ref::steal(PyList_New(n));
  if (!out) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* info = PySequence_Fast_GET_ITEM(seq.get(), i);
    Ref fields[4];
    // The order matches the parameters of NewDeclTypeParam, to which the fields are passed by
    // position.
    const char* names[] = {"name", "prefix", "type_hint", "value"};
    for (int k = 0; k < 4; ++k) {
      fields[k] = Ref::steal(PyObject_GetAttrString(info, names[k]));
      if (!fields[k]) return nullptr;
    }
    PyObject* param = NewDeclTypeParam(fields[0].get(), fields[1].get(), fields[2].get(), fields[3].get());
    if (!param) return nullptr;
    // PyList_SET_ITEM steals the reference to param, so it is not released here.
    PyList_SET_ITEM(out.get(), i, param);
  }
  return out.release();
}

PyObject* PackDeclTypeParamsImpl(Self*, PyObject* param_decl_defn_list) {
  // The brackets are added here and AppendDeclTypeParams writes what stands between them.
  // PackTypeAlias builds the same text for a list.
  std::string text = "[";
  if (!AppendDeclTypeParams(param_decl_defn_list, text)) return nullptr;
  text.push_back(']');
  return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* PackTypeAliasImpl(Self*, PyObject* name, PyObject* param_defn_subscripts, PyObject* definition) {
  std::string params;
  if (PyUnicode_Check(param_defn_subscripts)) {
    std::string_view text;
    if (!Utf8Of(param_defn_subscripts, text)) {
      // Utf8Of can fail without setting an exception, and returning null to Python without one
      // would itself be an error.
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "bad argument type for built-in operation");
      return nullptr;
    }
    // A str is taken as written, so it must include its brackets; an empty one gives an alias
    // without parameters.
    params.assign(text);
  } else if (PyList_Check(param_defn_subscripts)) {
    params = "[";
    if (!AppendDeclTypeParams(param_defn_subscripts, params)) return nullptr;
    params.push_back(']');
  } else {
    kit::UnexpectedType(param_defn_subscripts, "str or list");
    return nullptr;
  }
  Piece n, d;
  if (!terms::EncodedPiece(name, n) || !terms::EncodedPiece(definition, d)) return nullptr;
  // 'A' with '[T]' and 'list[T]' gives b':EA[T]=list[T]'.
  return terms::Join({kTypeAlias, n.text, params, "=", d.text});
}

PyObject* UnpackTypeAliasImpl(Self* self, PyObject* packed, const RangeOptions* opt) {
  std::string_view b;
  if (!terms::BytesOf(packed, b)) return nullptr;
  // The kind is tested at byte 0 regardless of start, and raises. The test at start further down
  // is a separate one that only decides whether there is an alias to parse.
  if (layout::KindAt(b, 0) != 'E') return RaiseWithRepr("Not a type alias: packed=", packed);
  const Pos n = core::Size(b);
  const Pos start = terms::Clamp(kit::OptionalOr<0>(opt, Py_ssize_t{0}), n);
  const Py_ssize_t end_arg = kit::OptionalOr<1>(opt, PY_SSIZE_T_MAX);
  const Pos end = end_arg > n ? layout::NonSuffixEnd(b) : terms::Clamp(end_arg, n);
  layout::TypeAliasTerm term;
  if (layout::KindAt(b, start) == 'E') {
    StateSearch search;
    if (!layout::ParseTypeAlias(search, b, start, end, term)) return nullptr;
  }
  // Covers both a parse that found no alias and a start where the kind is not 'E', in which case
  // no parse ran.
  if (!term.found) return Py_BuildValue("(OOs)", Py_None, Py_None, "");
  Ref name = Ref::steal(terms::Str(b, term.name));
  Ref params;
  if (name && term.params) {
    Ref text = Ref::steal(terms::Str(b, *term.params));
    // Called through the instance's table, like the free function UnpackDeclTypeParams, so both
    // use the same operation.
    params = text ? Ref::steal(self->vtab->UnpackDeclTypeParams(self, text.get())) : Ref();
  } else if (name) {
    // None stands for an alias without parameters. It is a real reference, so a null params below
    // can only mean a failure.
    params = Ref::borrow(Py_None);
  }
  Ref definition = params ? Ref::steal(terms::Str(b, term.definition)) : Ref();
  return definition ? PyTuple_Pack(3, name.get(), params.get(), definition.get()) : nullptr;
}

// --- The operations --------------------------------------------------------------------------
// Each method checks its bytes, str or list arguments (Checked); an omitted
// position is the operation's own (the bytes' start or end).

using OpsList = kit::Operations<
    Lookup<&gPackedOpsType>,  //
    Checked<kit::Op<"Kind", &PackedOpsVTable::Kind, KindImpl, "ibytes", "start=...">, BytesAt<0>>,
    Checked<kit::Op<"UnpackTypedLiteral", &PackedOpsVTable::UnpackTypedLiteral, UnpackTypedLiteralImpl, "ibytes",
                    "end=...">,
            BytesAt<0>>,
    kit::Op<"PackTypeParameter", &PackedOpsVTable::PackTypeParameter, PackTypeParameterImpl, "prefix", "expr",
            "default">,
    Checked<kit::Op<"UnpackTypeParameter", &PackedOpsVTable::UnpackTypeParameter, UnpackTypeParameterImpl, "packed">,
            BytesAt<0>>,
    Checked<kit::Op<"_UnpackDeclTypeParams", &PackedOpsVTable::UnpackDeclTypeParams, UnpackDeclTypeParamsImpl,
                    "param_subscripts">,
            StrAt<0>>,
    Checked<kit::Op<"_PackDeclTypeParams", &PackedOpsVTable::PackDeclTypeParams, PackDeclTypeParamsImpl,
                    "param_decl_defn_list">,
            ListAt<0>>,
    kit::Op<"PackTypeAlias", &PackedOpsVTable::PackTypeAlias, PackTypeAliasImpl, "name", "param_defn_subscripts",
            "definition">,
    Checked<kit::Op<"UnpackTypeAlias", &PackedOpsVTable::UnpackTypeAlias, UnpackTypeAliasImpl, "packed", "start=0",
                    "end=...">,
            BytesAt<0>>,
    kit::Op<"PackWithinExpr", &PackedOpsVTable::PackWithinExpr, PackWithinExprImpl, "tok_i">,
    Checked<kit::Op<"UnpackWithinExpr", &PackedOpsVTable::UnpackWithinExpr, UnpackWithinExprImpl, "packed">,
            BytesAt<0>>,
    kit::Op<"PackExpression", &PackedOpsVTable::PackExpression, PackExpressionImpl, "expr">,
    Checked<kit::Op<"UnpackExpression", &PackedOpsVTable::UnpackExpression, UnpackExpressionImpl, "packed">,
            BytesAt<0>>,
    kit::Op<"PackAugAssignment", &PackedOpsVTable::PackAugAssignment, PackAugAssignmentImpl, "op", "rhs">,
    Checked<kit::Op<"UnpackAugAssignment", &PackedOpsVTable::UnpackAugAssignment, UnpackAugAssignmentImpl, "ibytes",
                    "start=0", "end=...">,
            BytesAt<0>>,
    kit::Op<"PackCalled", &PackedOpsVTable::PackCalled, PackCalledImpl, "trailer", "args_text">,
    Checked<kit::Op<"UnpackCalled", &PackedOpsVTable::UnpackCalled, UnpackCalledImpl, "ibytes">, BytesAt<0>>,
    kit::Op<"PackDiscardCallResultStatement", &PackedOpsVTable::PackDiscardCallResultStatement,
            PackDiscardCallResultStatementImpl, "stmt_text">,
    Checked<kit::Op<"UnpackDiscardCallResultStatement", &PackedOpsVTable::UnpackDiscardCallResultStatement,
                    UnpackDiscardCallResultStatementImpl, "ibytes">,
            BytesAt<0>>,
    kit::Op<"PackPlainEquiv", &PackedOpsVTable::PackPlainEquiv, PackPlainEquivImpl, "expr_text">,
    Checked<kit::Op<"UnpackPlainEquiv", &PackedOpsVTable::UnpackPlainEquiv, UnpackPlainEquivImpl, "ibytes">,
            BytesAt<0>>,
    kit::Op<"PackSetTrailers", &PackedOpsVTable::PackSetTrailers, PackSetTrailersImpl, "trailers_text", "expr_text">,
    Checked<kit::Op<"UnpackSetTrailers", &PackedOpsVTable::UnpackSetTrailers, UnpackSetTrailersImpl, "ibytes">,
            BytesAt<0>>,
    kit::Op<"PackFromImport", &PackedOpsVTable::PackFromImport, PackFromImportImpl, "from_name", "import_name">,
    Checked<kit::Op<"UnpackFromImport", &PackedOpsVTable::UnpackFromImport, UnpackFromImportImpl, "ibytes">,
            BytesAt<0>>,
    kit::Op<"PackSet", &PackedOpsVTable::PackSet, PackSetImpl, "logical_index">,
    Checked<kit::Op<"UnpackSet", &PackedOpsVTable::UnpackSet, UnpackSetImpl, "ibytes">, BytesAt<0>>,
    Checked<kit::Op<"FindNonSuffixEnd", &PackedOpsVTable::FindNonSuffixEnd, FindNonSuffixEndImpl, "ibytes">,
            BytesAt<0>>,
    Checked<kit::Op<"FindLogicalIndexSuffixStart", &PackedOpsVTable::FindLogicalIndexSuffixStart,
                    FindLogicalIndexSuffixStartImpl, "ibytes">,
            BytesAt<0>>,
    Checked<kit::Op<"GetLogicalIndex", &PackedOpsVTable::GetLogicalIndex, GetLogicalIndexImpl, "ibytes",
                    "suffix_start=...">,
            BytesAt<0>>,
    Checked<kit::Op<"StripLogicalIndexSuffix", &PackedOpsVTable::StripLogicalIndexSuffix, StripLogicalIndexSuffixImpl,
                    "ibytes">,
            BytesAt<0>>,
    Checked<kit::Op<"AppendLogicalIndexBytesSuffix", &PackedOpsVTable::AppendLogicalIndexBytesSuffix,
                    AppendLogicalIndexBytesSuffixImpl, "ibytes", "logical_i_bytes">,
            BytesAt<0>, BytesAt<1>>>;

// Empty until MakePackedOps fills it. The type is given its address, so it has to outlive the type
// and its instances.
PackedOpsVTable gVTable{};

// --- The Python methods outside the table ----------------------------------------------------

int InitOps(Self*) { return 0; }

PyMethodDef kMethods[] = {
    kit::Def<"PackTypeHint", PackTypeHint, "hint">::Method(),
    kit::Def<"UnpackTypeHint", UnpackTypeHint, "ibytes">::Method(),
    kit::kEnd,
};

using Ops = kit::Class<PackedOpsObject, kit::Fields<PackedOpsObject>>;

}  // namespace

PyObject* UnpackDeclTypeParams(PyObject* param_subscripts) {
  // gPackedOps must already hold the instance: it is used without a null test.
  auto* ops = reinterpret_cast<Self*>(gPackedOps);
  return ops->vtab->UnpackDeclTypeParams(ops, param_subscripts);
}

bool MakePackedOps(PyObject* m) {
  // Filled before the type is made, so no instance can be created with empty slots.
  OpsList::Fill(gVTable);
  if (!Ops::Make(m, {.name = "duderuro.namefacts._CPackedOps",
                     .flags = Py_TPFLAGS_BASETYPE,
                     .methods = OpsList::Methods(kMethods),
                     .init = kit::Def<"__init__", InitOps>::Init(),
                     .vtable = &gVTable}))
    return false;
  // Set only after Make succeeded. OpsList names this variable in its Lookup.
  gPackedOpsType = Ops::type;
  return true;
}

}  // namespace namefacts
