// CTypingGenericSupport, typing primitive calls and literal matching: the
// constructor hints that spell a TypeVar(...) call in the typing module, the
// value of a call of the typing module's _SpecialGenericAlias, and the
// literal values a Literal[...] hint admits.
#include <algorithm>

#include "duderuro/hintreason/ops.h"
#include "duderuro/hintreason/reads.h"

namespace hintreason {

using kit::Ref;

namespace {

// Reaches the table the object itself carries, so calls made through it honour overrides.
const VT* Ops(Self* self) { return static_cast<const VT*>(self->vtab); }

using kit::BytesView;

bool EndsWith(PyObject* text, const char* tail) {
  Ref t = Ref::steal(PyUnicode_FromString(tail));
  return t && PyUnicode_Tailmatch(text, t.get(), 0, PY_SSIZE_T_MAX, 1) == 1;
}

// The literal text of a record, or None: the inside of a Literal|0|[...]
// type hint, or of the subscripts of a Literal class of the typing module.
Ref LiteralText(Self* self, SingleT* single) {
  // Three outcomes leave this function: an empty Ref with an exception set, None for a record that
  // is no Literal, or the text between the brackets, which may be empty.
  const int hint = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsTypeHint>(single));
  if (hint < 0) return {};
  if (hint) {
    Ref bytes = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetTypeHintBytes>(single));
    if (!bytes || !kit::ExpectType(bytes.get(), &PyBytes_Type, false)) return {};
    constexpr std::string_view kHead = "Literal|0|[";
    const std::string_view text = BytesView(bytes.get());
    // Something must follow the 11-character head, at least the closing bracket. "Literal|0|[1,2]"
    // passes and gives "1,2", while a bare "Literal|0|" gives None.
    if (text.size() <= kHead.size() || !text.starts_with(kHead) || !text.ends_with("]")) return Ref::borrow(Py_None);
    const textkit::Range inside{2, {static_cast<Py_ssize_t>(kHead.size()), -1}};
    return CheckedText(textkit::gApi.AsStr(bytes.get(), &inside));
  }
  // The location is tested only for a class; for any other record the 0 or the error of the class
  // test is carried on unchanged.
  const int cls = Truth(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::IsClass>(single, Py_None, 0));
  const int typing = cls > 0 ? TypingLocTest(self, single->loc) : cls;
  if (typing <= 0) return typing < 0 ? Ref() : Ref::borrow(Py_None);
  Ref name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
  Ref parts = name ? Ref::steal(gNamefacts.api.SplitScopeNameFromSuffixes(name.get())) : Ref();
  Ref base, index, subscripts;
  if (!parts || !kit::Unpack(parts.get(), kit::Unpacking::Compiled, base, index, subscripts)) return {};
  // A Literal without subscripts admits no particular value, so it is answered like a record that
  // is no Literal.
  if (!PyUnicode_Check(base.get()) || PyUnicode_CompareWithASCIIString(base.get(), "Literal") != 0 ||
      subscripts.get() == Py_None)
    return Ref::borrow(Py_None);
  if (!kit::ExpectType(subscripts.get(), &PyUnicode_Type, false)) return {};
  // Cuts the first and last characters, "[1, 2]" becoming "1, 2". The max keeps the end from
  // turning negative for an empty text, which PyUnicode_Substring would refuse with an IndexError.
  Ref inner = Ref::steal(
      PyUnicode_Substring(subscripts.get(), 1, std::max<Py_ssize_t>(1, PyUnicode_GET_LENGTH(subscripts.get()) - 1)));
  return inner ? kit::CallMethod<"strip">(inner.get()) : Ref();
}

// The first item of a sequence, with its length in `count`: None for an
// empty one, null with an exception set.
Ref FirstItem(PyObject* seq, Py_ssize_t& count) {
  // The length goes out as well because callers must tell a single empty piece from an empty first
  // piece followed by others.
  count = PyObject_Length(seq);
  if (count < 0) return {};
  if (count == 0) return Ref::borrow(Py_None);
  return Ref::steal(PySequence_GetItem(seq, 0));
}

// Prints the line of a refused literal piece through the runtime's print.
bool ReportRefused(PyObject* piece) {
  // False means that the lookup, the formatting or the print call itself failed with an exception
  // set, and the caller's loop then stops on it.
  PyObject* print = ModuleGlobal(kit::Interned<"print">());
  Ref line = print ? Ref::steal(PyUnicode_FromFormat("SyntaxError in GetMatchingLiterals(): %R", piece)) : Ref();
  return line && Ref::steal(PyObject_CallOneArg(print, line.get()));
}

}  // namespace

// Answers a list with the text of each constructor argument, or None when the record is not such a
// hint of the typing module. For "TypeVar|0|('T',bound=int)" the list holds "'T'" and "bound=int".
// Null is kept for real errors.
PyObject* GetTypeVarCanstructorGeneratedHintArgs(Self* self, PyObject* single_r) {
  SingleT* single = AsSingle(single_r, "loc");
  if (!single) return nullptr;
  const int typing = TypingLocTest(self, single->loc);
  if (typing <= 0) return typing < 0 ? nullptr : kit::NewNone();
  if (single->kind != *gNamefacts.api.kTypeHintKind) return kit::NewNone();
  Ref bytes = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetTypeHintBytes>(single));
  if (!bytes) return nullptr;
  if (!PyBytes_Check(bytes.get())) return kit::NewNone();
  const std::string_view hint(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
  constexpr std::string_view kHead = "TypeVar|0|(";
  if (!hint.starts_with(kHead) || !hint.ends_with(")") || hint.size() < kHead.size() + 1) return kit::NewNone();
  Ref text = Ref::steal(textkit::gApi.AsStr(bytes.get(), nullptr));
  if (!text) return nullptr;
  if (!kit::ExpectType(text.get(), &PyUnicode_Type, false)) return nullptr;
  // The head is ASCII, so its byte count serves as a character index into the decoded text too.
  // The end of -1 leaves out the closing parenthesis.
  const namefacts::SplitOptions inside{3, {static_cast<Py_ssize_t>(kHead.size()), -1, 0}};
  Ref pieces = Ref::steal(gNamefacts.api.NonNestedSplit(text.get(), kit::Interned<",">(), &inside));
  if (!pieces) return nullptr;
  Ref result = Ref::steal(PySequence_List(pieces.get()));
  if (!result) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(result.get());
  // A trailing comma leaves an empty last piece, which is no argument and is deleted. Only the
  // last piece is looked at, so an empty one further forward stays in the list.
  if (n > 0) {
    PyObject* last = PyList_GET_ITEM(result.get(), n - 1);
    if (PyUnicode_Check(last) && PyUnicode_GET_LENGTH(last) == 0 &&
        PyList_SetSlice(result.get(), n - 1, n, nullptr) < 0)
      return nullptr;
  }
  return result.release();
}

// Takes the first constructor argument and evaluates it as a string literal. None means there is
// no TypeVar hint, no argument, or a first argument that is not a string literal.
PyObject* GetNameFromTypeVarConstructorHint(Self* self, PyObject* single_r) {
  Ref args = Ref::steal(Ops(self)->GetTypeVarCanstructorGeneratedHintArgs(self, single_r));
  if (!args) return nullptr;
  if (args.get() == Py_None) return args.release();
  Py_ssize_t n = 0;
  Ref name = FirstItem(args.get(), n);
  if (!name) return nullptr;
  // An empty argument list arrives here as the None of FirstItem and ends as None.
  if (!PyUnicode_Check(name.get())) return kit::NewNone();
  const Py_ssize_t len = PyUnicode_GET_LENGTH(name.get());
  // Shortcut for a plainly quoted name: "'T'" has length 3 and gives the characters from 1 up to
  // 2, that is T. The same quote found in between, as in a triple-quoted text, sends the argument
  // on to the tokenizer, and so does a leading string prefix.
  if (len >= 2) {
    const Py_UCS4 quote = PyUnicode_READ_CHAR(name.get(), 0);
    if ((quote == '\'' || quote == '"') && PyUnicode_READ_CHAR(name.get(), len - 1) == quote &&
        PyUnicode_FindChar(name.get(), quote, 1, len - 1, 1) == -1)
      return PyUnicode_Substring(name.get(), 1, len - 1);
  }
  Ref tokens = Ref::steal(gQuickpath.api.Tokenize(name.get(), nullptr));
  if (!tokens) return nullptr;
  Py_ssize_t count = 0;
  Ref first = FirstItem(tokens.get(), count);
  if (!first || first.get() == Py_None) return first.release();
  // A negative type is an error only when an exception is set, hence the second test.
  const int type = gQuickpath.GetTokenType(first.get());
  if (type < 0 && PyErr_Occurred()) return nullptr;
  if (type != 3) return kit::NewNone();
  return gNamefacts.api.ObjectForStringLiteral(first.get());
}

// A call of a _SpecialGenericAlias is given the value of its first argument, resolved as an
// expression of the calling code. Other callees, and calls without arguments, give None.
PyObject* GetResolvedForTypingPrimitiveCall(Self* self, PyObject* call_info, PyObject* trailer, PyObject* loc,
                                            PyObject* scope, PyObject* ctx) {
  SingleT* single = AsSingle(call_info, "loc");
  if (!single) return nullptr;
  const int typing = TypingLocTest(self, single->loc);
  if (typing <= 0) return typing < 0 ? nullptr : kit::NewNone();
  Ref name = Ref::steal(namefacts::Imports::Call<&namefacts::SingleResolvedInfoVTable::GetDefinedScopeName>(single));
  if (!name) return nullptr;
  if (name.get() == Py_None) {
    kit::NoneHasNo("endswith");
    return nullptr;
  }
  if (!kit::ExpectType(name.get(), &PyUnicode_Type, false, kit::Match::Subclass)) return nullptr;
  // The record may stand for the constructor method instead of the class.
  // "_SpecialGenericAlias.__init__|0|" is cut back to its parent so that the one comparison below
  // covers both.
  if (EndsWith(name.get(), ".__init__|0|") || EndsWith(name.get(), ".__new__|0|")) {
    name = CheckedText(gNamefacts.api.ParentScopeName(name.get(), nullptr));
    if (!name) return nullptr;
  }
  if (PyUnicode_CompareWithASCIIString(name.get(), "_SpecialGenericAlias|0|") != 0) return kit::NewNone();
  if (trailer == Py_None) {
    kit::NoneHasNo("__len__");
    return nullptr;
  }
  // The bounds 1 and -1 drop the parentheses of the trailer: "(int,str)" is split from "int,str",
  // and only "int" is used.
  Ref pieces = Ref::steal(gNamefacts.api.NonNestedSplitUnicode(trailer, kit::Interned<",">(), 1, -1, 1));
  if (!pieces) return nullptr;
  Py_ssize_t n = 0;
  Ref first = FirstItem(pieces.get(), n);
  if (!first || first.get() == Py_None) return first.release();
  // Blanks alone inside the parentheses split into one empty piece.
  if (n == 1 && PyUnicode_Check(first.get()) && PyUnicode_GET_LENGTH(first.get()) == 0) return kit::NewNone();
  // The argument was written at the call, so it is read in the caller's loc and scope and not in
  // those of the typing module.
  Ref term = Ref::steal(reinterpret_cast<PyObject*>(gNamefacts.api.FullyScopedName(loc, scope, first.get(), nullptr)));
  return term ? EngineResolve(self->fEngine, term.get(), ctx).release() : nullptr;
}

// Collects the values of every Literal record the hint resolves to into one set. None says that no
// literal piece was met at all; an empty set says that there were pieces but each was refused.
PyObject* GetMatchingLiterals(Self* self, PyObject* hint_term, PyObject* ctx) {
  if (!kit::ArgType(hint_term, gFullyScopedNameType, "hint_term", true, kit::Match::Subclass) ||
      !kit::ArgType(ctx, gInferContextType, "ctx", true, kit::Match::Subclass))
    return nullptr;
  Ref resolved = EngineResolve(self->fEngine, hint_term, ctx);
  if (!resolved) return nullptr;
  Ref literals = Ref::borrow(Py_None);
  const bool ok = kit::ForEach(resolved.get(), [&](PyObject* member) {
    SingleT* single = AsSingle(member, "IsTypeHint");
    if (!single) return false;
    Ref text = LiteralText(self, single);
    if (!text) return false;
    if (text.get() == Py_None) return true;
    Ref pieces = Ref::steal(gNamefacts.api.NonNestedSplit(text.get(), kit::Interned<",">(), nullptr));
    return pieces && kit::ForEach(pieces.get(), [&](PyObject* piece) {
             Ref stripped = kit::CallMethod<"strip">(piece);
             if (!stripped || !kit::ExpectType(stripped.get(), &PyUnicode_Type, false)) return false;
             // Skips the empty piece that a trailing comma or an empty Literal leaves, before the
             // set is made, so it cannot turn None into an empty set.
             if (PyUnicode_GET_LENGTH(stripped.get()) == 0) return true;
             // Made at the first real piece, ahead of its evaluation; this is what separates the
             // empty set from None.
             if (literals.get() == Py_None) literals = Ref::steal(PySet_New(nullptr));
             if (!literals) return false;
             Ref value = CallNamefacts<"ObjectForConstantLiteral">(stripped.get());
             if (value) return PySet_Add(literals.get(), value.get()) == 0;
             // Only a SyntaxError marks a piece as refused and lets the loop go on. Any other
             // exception ends the whole call.
             if (!PyErr_ExceptionMatches(PyExc_SyntaxError)) return false;
             // The error has to be cleared before the report, since Python code must not be called
             // with an exception pending.
             PyErr_Clear();
             return !kit::gAssertions || ReportRefused(stripped.get());
           });
  });
  return ok ? literals.release() : nullptr;
}

}  // namespace hintreason
