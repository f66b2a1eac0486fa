// CTypingGenericSupport, unions and values: hints written with "|" cut into
// their parts, the types of values, the Literal[...] hint of a literal and
// the typing-module scope of a subscripted special form.
#include "duderuro/hintreason/ops.h"
#include "duderuro/hintreason/reads.h"

namespace hintreason {

namespace {

using kit::Ref;

// The typing module's primary location (None while the memo has none).
Ref TypingLoc(Self* self) {
  // Null means an exception is pending and None means that there is no location. TypeOfSingle
  // tells these apart: it stops on null but falls back to the plain class on None.
  sitememo::SiteMemoObject* memo = LocMemo(self, "GetTypingLoc");
  return memo ? Ref::steal(sitememo::VTableOf(memo)->GetTypingLoc(memo)) : Ref();
}

// The slice [start, end) of a str, stripped of surrounding white space when
// `strip`.
PyObject* Part(PyObject* text, Py_ssize_t start, Py_ssize_t end, bool strip) {
  // Moves the two indexes inward before cutting, so only one str is created. For "int | str" the
  // slice [0, 4) shrinks to [0, 3) and gives "int". A blank slice ends with start equal to end and
  // gives an empty str. The characters are read without bounds checks, so both indexes must lie
  // within the text.
  if (strip) {
    while (start < end && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text, start))) ++start;
    while (end > start && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text, end - 1))) --end;
  }
  return PyUnicode_Substring(text, start, end);
}

// A class record of `loc` and `scope_name`.
PyObject* ClassRecord(PyObject* loc, PyObject* scope_name) {
  // The leading 1 says how many optional arguments follow; the other option structs in this file
  // begin with such a count too.
  const namefacts::ObjectOption second{1, {scope_name}};
  return gNamefacts.api.CreateSingleResolvedForClass(loc, &second);
}

// The class record of a literal's or instance's class, or None when its
// class scope is not found.
PyObject* ClassOfValue(SingleT* single) {
  Ref scope = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetClassScope>(single));
  if (!scope) return nullptr;
  if (scope.get() == Py_None) return kit::NewNone();
  ScopeT* s = AsScope(scope.get(), "loc");
  return s ? ClassRecord(s->loc, s->name) : nullptr;
}

// The type record of one value, or None when it contributes nothing.
PyObject* TypeOfSingle(Self* self, SingleT* single, PyObject* ctx, bool typing_semantics) {
  // Tries the most specific answer first: a Literal hint, then the class of a literal, then the
  // class of an instance, and last a class object itself. Null is an error throughout, while None
  // tells GetTypeOfResolved to skip the value.
  PyObject* record = reinterpret_cast<PyObject*>(single);
  if (typing_semantics) {
    // Called through the table, so a subclass's redefinition decides which literals have a hint.
    // For the literal 3 the hint is "Literal[3]", which becomes the scope name of a class record
    // in the typing module.
    Ref hint =
        CheckedText(Imports::Call<&VT::GetLiteralHintForSingle>(reinterpret_cast<PyObject*>(self), record, ctx), true);
    if (!hint) return nullptr;
    if (hint.get() != Py_None) {
      Ref typing = TypingLoc(self);
      if (!typing) return nullptr;
      if (typing.get() != Py_None) return ClassRecord(typing.get(), hint.get());
    }
  }
  // Also reached by literals without a hint, and by hinted ones when the typing module has no
  // location; both get their ordinary class. Truth yields -1 for an error, so the nonzero test
  // catches errors and matches together.
  const int literal = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsLiteral>(single, Py_None));
  if (literal) return literal < 0 ? nullptr : ClassOfValue(single);
  const int instance =
      Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsInstance>(single, 1, Py_None));
  if (instance) return instance < 0 ? nullptr : ClassOfValue(single);
  const int is_class =
      Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(single, Py_None, 0));
  if (is_class <= 0) return is_class < 0 ? nullptr : kit::NewNone();
  // The value is a class. With typing semantics a class C becomes Type[C]: its scoped name is the
  // single subscript handed to SpecialFormScope.
  if (typing_semantics) {
    Ref defined =
        Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
    Ref term = defined ? Ref::steal(reinterpret_cast<PyObject*>(
                             gNamefacts.api.FullyScopedForScopeName(single->loc, defined.get())))
                       : Ref();
    Ref terms = term ? Ref::steal(PyList_New(1)) : Ref();
    if (!terms) return nullptr;
    // PyList_SET_ITEM takes over the reference, hence release(). It suits only a new list like
    // this one, whose slot is still empty.
    PyList_SET_ITEM(terms.get(), 0, term.release());
    Ref scope = Ref::steal(Imports::Call<&VT::SpecialFormScope>(reinterpret_cast<PyObject*>(self),
                                                                kit::Interned<"Type">(), terms.get(), ctx));
    ScopeT* s = scope ? AsScope(scope.get(), "loc") : nullptr;
    return s ? ClassRecord(s->loc, s->name) : nullptr;
  }
  // Without typing semantics the type of a class is the builtin type, whichever class it is. If
  // the builtin module has no location, the value contributes nothing.
  sitememo::SiteMemoObject* memo = LocMemo(self, "GetBuiltinLoc");
  Ref builtins = memo ? Ref::steal(sitememo::Imports::GetBuiltinLoc(memo)) : Ref();
  if (!builtins) return nullptr;
  if (builtins.get() == Py_None) return kit::NewNone();
  return ClassRecord(builtins.get(), kit::Interned<"type">());
}

}  // namespace

// Finds the next bar that separates union members. A bar that begins an index suffix belongs to a
// name, so the search resumes after that suffix. The result is a position in the whole text, not
// relative to start.
Py_ssize_t FindNextUnionVbar(Self*, PyObject* text, Py_ssize_t start, Py_ssize_t end) {
  PyObject* bar = kit::Interned<"|">();
  while (start < end) {
    // The count is 2, so only start and end are passed; the 0 fills the third place and is not
    // used.
    const namefacts::FindOptions range{2, {start, end, 0}};
    const Py_ssize_t found = gNamefacts.api.NonNestedFind(text, bar, &range);
    if (found < 0) return found == -1 ? -1 : -2;
    const Py_ssize_t after = gNamefacts.api.FindEndOfPossibleIndexSuffix(text, found, end);
    if (after < -1) return -2;
    if (after < 0) return found;
    start = after;
  }
  return -1;
}

PyObject* SplitPossibleVbarUnion(Self* self, PyObject* text, const VbarUnionOptions* opt) {
  // None passes the operation's argument check, so it is turned down here, with the error that
  // len() would give.
  if (text == Py_None) {
    kit::NoLen(text);
    return nullptr;
  }
  if (!kit::ExpectType(text, &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  const Py_ssize_t len = PyUnicode_GET_LENGTH(text);
  // Follows Python's slice rules. With a length of 9, -3 becomes 6, -20 becomes 0 and the default
  // end becomes 9.
  const auto clamp = [len](Py_ssize_t i) {
    if (i < 0) i = i + len < 0 ? 0 : i + len;
    return i > len ? len : i;
  };
  Py_ssize_t start = clamp(kit::OptionalOr<0>(opt, Py_ssize_t{0}));
  const Py_ssize_t end = clamp(kit::OptionalOr<1>(opt, PY_SSIZE_T_MAX));
  const bool strip = kit::OptionalOr<2>(opt, true);
  Ref parts;
  PyObject* support = reinterpret_cast<PyObject*>(self);
  while (start < end) {
    Py_ssize_t bar = Imports::Call<&VT::FindNextUnionVbar>(support, text, start, end);
    if (bar < -1) return nullptr;
    // No further bar. Without any part so far the answer is None, meaning no union, which also
    // covers "| int", whose only piece before the bar is empty. Otherwise the rest of the text is
    // the last part: "int | str" has its bar at 4, so [5, 9) gives "str".
    if (bar == -1) {
      if (!parts) return kit::NewNone();
      bar = end;
    }
    Ref part = Ref::steal(Part(text, start, bar < end ? bar : end, strip));
    if (!part) return nullptr;
    // Empty pieces are dropped, so "int |" gives a list with just "int". The list is created with
    // the first real part, which lets a null parts stand for none found. Without strip, a piece of
    // blanks is not empty and is kept.
    if (PyUnicode_GET_LENGTH(part.get()) > 0) {
      if (!parts) parts = Ref::steal(PyList_New(0));
      if (!parts || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
    }
    start = bar + 1;
  }
  return parts ? parts.release() : kit::NewNone();
}

PyObject* SpecialFormScope(Self* self, PyObject* sp_form_name, PyObject* subscript_terms, PyObject* ctx) {
  // Inside Literal the subscripts are values, not type names, so this flag is passed on to
  // PrefixSingleExpr for each term.
  const int literal =
      sp_form_name == Py_None ? 0 : PyObject_RichCompareBool(sp_form_name, kit::Interned<"Literal">(), Py_EQ);
  if (literal < 0) return nullptr;
  Ref typing = TypingLoc(self);
  Ref scope = typing ? Ref::steal(reinterpret_cast<PyObject*>(
                           gNamefacts.api.Scope(typing.get(), *gNamefacts.api.kModuleScopeName, nullptr)))
                     : Ref();
  if (!scope) return nullptr;
  const InLiteralOption in_literal{1, {literal == 1}};
  Ref rewritten = Ref::steal(PyList_New(0));
  if (!rewritten) return nullptr;
  // Rewrites each term as text relative to the typing module's scope, where the new name will
  // live. The first term that fails ends the loop with its exception pending.
  const bool ok = kit::ForEach(subscript_terms, [&](PyObject* term) {
    if (!kit::ConvertType(term, gFullyScopedNameType)) return false;
    Ref text = CheckedText(
        Imports::Call<&VT::PrefixSingleExpr>(reinterpret_cast<PyObject*>(self), term, scope.get(), ctx, &in_literal));
    return text && PyList_Append(rewritten.get(), text.get()) == 0;
  });
  if (!ok) return nullptr;
  Ref name = Ref::steal(gNamefacts.api.EnsureScopeNameIndicies(sp_form_name));
  if (!name) return nullptr;
  // With no terms the name stays bare, without an empty pair of brackets.
  if (PyList_GET_SIZE(rewritten.get()) > 0) {
    Ref subscripts = Ref::steal(Bracketed(rewritten.get()));
    name = subscripts ? Ref::steal(PyUnicode_Concat(name.get(), subscripts.get())) : Ref();
    if (!name) return nullptr;
  }
  auto* s = reinterpret_cast<ScopeT*>(scope.get());
  return namefacts::Imports::Call<&namefacts::ScopeVTable::ChildScope>(s, name.get());
}

// Collects the types in a set, so equal records merge and the result may be smaller than the
// input. An empty input gives an empty set, and one failing value makes the whole call fail.
PyObject* GetTypeOfResolved(Self* self, PyObject* val_resolved, PyObject* ctx, const TypeSemanticsOption* opt) {
  const bool typing_semantics = kit::OptionalOr<0>(opt, true);
  Ref result = Ref::steal(PySet_New(nullptr));
  if (!result) return nullptr;
  const bool ok = kit::ForEach(val_resolved, [&](PyObject* item) {
    SingleT* single = AsSingle(item, "IsLiteral");
    Ref type = single ? Ref::steal(TypeOfSingle(self, single, ctx, typing_semantics)) : Ref();
    return type && (type.get() == Py_None || PySet_Add(result.get(), type.get()) == 0);
  });
  return ok ? result.release() : nullptr;
}

PyObject* GetLiteralHintForSingle(Self*, PyObject* single_obj, PyObject*) {
  SingleT* single = AsSingle(single_obj, "IsLiteral");
  if (!single) return nullptr;
  // Literals of other classes, such as floats, get no hint here. The tuple is built once and
  // reused by later calls.
  static PyObject* const kLiteralClasses = Py_BuildValue("(sssss)", "int", "bool", "str", "bytes", "None");
  if (!kLiteralClasses) return nullptr;
  const int literal =
      Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsLiteral>(single, kLiteralClasses));
  if (literal <= 0) return literal < 0 ? nullptr : kit::NewNone();
  namefacts::PackedOpsObject* ops = gNamefacts.PackedOps();
  Ref unpacked = Ref::steal(
      namefacts::Imports::Call<&namefacts::PackedOpsVTable::UnpackTypedLiteral>(ops, single->ibytes, nullptr));
  Ref cls_name, text;
  if (!unpacked || !kit::Unpack(unpacked.get(), kit::Unpacking::Compiled, cls_name, text)) return nullptr;
  if (!kit::ExpectType(text.get(), &PyUnicode_Type, false)) return nullptr;
  // An empty text is expected for the None literal, which is written out by name. For any other
  // literal it means that there is nothing to put between the brackets, so no hint is given.
  if (PyUnicode_GET_LENGTH(text.get()) == 0) {
    const int none = Truth(
        namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsLiteral>(single, kit::Interned<"None">()));
    if (none <= 0) return none < 0 ? nullptr : kit::NewNone();
    return PyUnicode_FromString("Literal[None]");
  }
  const int is_str =
      Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsLiteral>(single, kit::Interned<"str">()));
  if (is_str < 0) return nullptr;
  if (is_str) {
    const quickpath::TokenTypeOptions fstring{2, {0, 1}};
    const int type = gQuickpath.GetTokenType(text.get(), &fstring);
    // A negative token type alone is not a failure; only a pending exception makes it one.
    if (type < 0 && PyErr_Occurred()) return nullptr;
    // A str literal with this token type gets no Literal hint, so TypeOfSingle goes on to type it
    // by its class.
    if (type == 61) return kit::NewNone();
  }
  return PyUnicode_FromFormat("Literal[%U]", text.get());
}

}  // namespace hintreason
