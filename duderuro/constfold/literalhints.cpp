// CLiteralSupport, literal hints: the element hints of a tuple display, the
// specialised tuple instance they make, and the inferred hint of a dict
// display from the classes of its single-token keys and values.
#include "duderuro/constfold/literalops.h"
#include "quickpath/token_types.hpp"

namespace constfold::literals {

namespace {

using kit::Ref;

// Equality of text decides here, not identity, so a hint built at run time matches the shared Any
// constant.
bool IsAnyHint(PyObject* hint) {
  const int eq = PyObject_RichCompareBool(hint, *gNamefacts.api.kTypingModuleSymbolDotAnyStr, Py_EQ);
  return eq > 0;
}

// Whether a single string or number token is a plain literal.
int IsPlainLiteral(PyObject* tok, int type) {
  // None is matched by its text before the type is looked at, as it is neither a string nor a
  // number token. The result is 1 for plain, 0 for not plain and -1 with an exception set.
  if (Tokens::IsText(tok, "None")) return 1;
  if (type == quickpath::kString) {
    const quickpath::TokenTypeOptions fstring{2, {0, 1}};
    const int t = gQuickpath.GetTokenType(tok, &fstring);
    if (t < -1) return -1;
    // The token type is asked for again with options, so that a string that opens an f-string can
    // be told apart; its value isn't fixed by its text, so it can't stand inside Literal[...].
    return t != quickpath::kFstringStart;
  }
  if (type == quickpath::kNumber) {
    // typing's Literal takes integers but neither floats nor complex numbers: 3 gives 1, while 3.5
    // and 2j give 0 and are typed by their class instead.
    if (namefacts::IsImaginaryNumber(tok)) return 0;
    const int is_float = gNamefacts.api.IsFloat(tok);
    return is_float < 0 ? -1 : !is_float;
  }
  return 0;
}

// The engine's hint text for what `expr` denotes in `scope`.
PyObject* EngineHint(Self* self, PyObject* expr, PyObject* scope, PyObject* ctx) {
  PyObject* engine = EngineOf(self, "Resolve");
  if (!engine) return nullptr;
  // This has to come before the cast below, since None is no ScopeObject and its loc and name are
  // read at the end.
  if (scope == Py_None) {
    kit::NoneHasNo("ExprIn");
    return nullptr;
  }
  auto* s = reinterpret_cast<namefacts::ScopeObject*>(scope);
  Ref term = Ref::steal(gNamefacts.ExprIn(s, expr));
  Ref resolved = term ? Ref::steal(deducer::Imports::Resolve(engine, term.get(), ctx)) : Ref();
  if (!resolved || !kit::ExpectType(resolved.get(), &PySet_Type, false, kit::Match::Subclass)) return nullptr;
  return deducer::Imports::TypeHintForResolved(engine, resolved.get(), s->loc, s->name, ctx);
}

// The arguments checked, the builtins location and the display's tokens:
// 1 for a display between `open` and `close`, 0 for none (no builtins
// location, or another text), -1 with an exception set.
int ReadDisplay(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx, const char* open, const char* close,
                Ref& loc, Tokens& t) {
  if (!kit::ArgType(literal, &PyUnicode_Type, "literal", false, kit::Match::Subclass) || !CheckScope(scope) ||
      !CheckContext(ctx))
    return -1;
  // The location is settled before any tokenizing, so without builtins the text isn't read at all.
  // Both loc and t are filled for the caller, who may use them only when the result is 1.
  loc = Ref::steal(BuiltinLoc(self));
  if (!loc) return -1;
  if (loc.get() == Py_None) return 0;
  if (!t.Read(literal)) return -1;
  return t.Brackets(open, close) ? 1 : 0;
}

}  // namespace

// Fills toks and types as parallel lists: index i in one belongs to index i in the other. Comments
// and line continuations are left out, so neighbouring indexes are neighbouring code tokens and
// callers can measure an item by subtracting indexes. A negative max_chars reads the whole text;
// otherwise a longer text is shortened and cut is set, which tells callers that the last token may
// be incomplete and the closing bracket absent.
bool Tokens::Read(PyObject* literal, Py_ssize_t max_chars) {
  Ref head = Ref::borrow(literal);
  cut = max_chars >= 0 && PyUnicode_Check(literal) && PyUnicode_GET_LENGTH(literal) > max_chars;
  if (cut && !(head = Ref::steal(PyUnicode_Substring(literal, 0, max_chars)))) return false;
  Ref all_types = Ref::steal(PyList_New(0));
  if (!all_types) return false;
  const quickpath::TokenizeOptions opt{2, {Py_None, all_types.get()}};
  Ref all = Ref::steal(gQuickpath.api.Tokenize(head.get(), &opt));
  if (!all || !kit::ExpectType(all.get(), &PyList_Type, false)) return false;
  // The loop below indexes both lists with unchecked macros, so a shorter type list would be read
  // past its end.
  if (PyList_GET_SIZE(all.get()) != PyList_GET_SIZE(all_types.get())) {
    PyErr_SetString(PyExc_ValueError, "the tokenizer gave one type per token");
    return false;
  }
  toks = Ref::steal(PyList_New(0));
  types = Ref::steal(PyList_New(0));
  if (!toks || !types) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all.get()); ++i) {
    PyObject* type = PyList_GET_ITEM(all_types.get(), i);
    const long t = PyLong_Check(type) ? PyLong_AsLong(type) : 0;
    if (t == quickpath::kComment || t == quickpath::kContinuation) continue;
    if (PyList_Append(toks.get(), PyList_GET_ITEM(all.get(), i)) < 0 || PyList_Append(types.get(), type) < 0)
      return false;
  }
  return true;
}

// Finds the next token of this type outside nested brackets in [start, end). Finding none gives
// `end`, so the last item needs no special case: in ( a , b ) with end 4, a comma is found at 2
// from index 1, and from index 3 the answer is 4. Failure gives -2, which is why callers test for
// less than -1.
Py_ssize_t Tokens::NextAtLevel0(Py_ssize_t type, Py_ssize_t start, Py_ssize_t end) const {
  const namefacts::TokTypeOptions opt{3, {start, end, 1}};
  const Py_ssize_t found = gNamefacts.api.NextMatchingTokTypeIndex(types.get(), type, &opt);
  if (found < -1) return -2;
  return found < 0 ? end : found;
}

PyObject* Tokens::ClassName(Self* self, Py_ssize_t i) const {
  int type = 0;
  if (!kit::Convert<int>::FromPy(PyList_GET_ITEM(types.get(), i), type)) return nullptr;
  return Call<&VT::ClassNameForLiteral>(self, At(i), type);
}

// The tokens in [start, end) are joined by single spaces whatever the source had between them, so
// a.b becomes "a . b".
PyObject* JoinTokens(PyObject* toks, Py_ssize_t start, Py_ssize_t end) {
  Ref part = Ref::steal(PySequence_GetSlice(toks, start, end));
  return part ? PyUnicode_Join(kit::Interned<" ">(), part.get()) : nullptr;
}

// The reference returned is borrowed from self and must not be released. `member` only serves the
// error raised when there is no engine.
PyObject* EngineOf(Self* self, const char* member) {
  if (self->fEngine == Py_None) {
    kit::NoneHasNo(member);
    return nullptr;
  }
  return self->fEngine;
}

// An empty set, or one that holds Any, collapses to Any, because a union with Any says nothing
// more. The rest is sorted since sets have no fixed order: str|0| and int|0| always give "int|0| |
// str|0|".
PyObject* HintSetToSingleHint(Self*, PyObject* hint_set) {
  Ref hints = Ref::steal(PySequence_List(hint_set));
  if (!hints) return nullptr;
  PyObject* any = *gNamefacts.api.kTypingModuleSymbolDotAnyStr;
  const int has_any = PySequence_Contains(hints.get(), any);
  if (has_any < 0) return nullptr;
  if (has_any || PyList_GET_SIZE(hints.get()) == 0) return Py_NewRef(any);
  if (PyList_Sort(hints.get()) < 0) return nullptr;
  return PyUnicode_Join(kit::Interned<" | ">(), hints.get());
}

// Tries the most exact answer first: a Literal hint for one plain token, then the specialised or
// bare tuple class, then another literal class, and last what the engine resolves the expression
// to.
PyObject* HintForToks(Self* self, PyObject* tok_list, PyObject* tok_type_list, Py_ssize_t start_i, Py_ssize_t end_i,
                      PyObject* scope, PyObject* ctx) {
  if (!kit::ArgType(tok_list, &PyList_Type, "tok_list", false, kit::Match::Subclass) ||
      !kit::ArgType(tok_type_list, &PyList_Type, "tok_type_list", false, kit::Match::Subclass) || !CheckScope(scope) ||
      !CheckContext(ctx))
    return nullptr;
  Ref tok = Ref::steal(PySequence_GetItem(tok_list, start_i));
  Ref type_obj = tok ? Ref::steal(PySequence_GetItem(tok_type_list, start_i)) : Ref();
  if (!type_obj) return nullptr;
  int type = 0;
  if (!kit::Convert<int>::FromPy(type_obj.get(), type)) return nullptr;
  const bool single = end_i == start_i + 1;
  if (single) {
    const int plain = IsPlainLiteral(tok.get(), type);
    if (plain < 0) return nullptr;
    if (plain) return PyUnicode_FromFormat("%ULiteral[%U]", *gNamefacts.api.kTypingModuleSymbolDotStr, tok.get());
  }
  // Only the first token is passed, so a longer item is classed by how it opens.
  Ref cls = Ref::steal(Call<&VT::ClassNameForLiteral>(self, tok.get(), type));
  if (!cls) return nullptr;
  Ref hint;
  // A nested tuple goes through SpecializedTupleSingle and GetLiteralTupleSubscripts, which calls
  // back here for each inner item. When that yields None, the bare tuple class is kept.
  if (Tokens::IsText(cls.get(), "tuple|0|")) {
    Ref expr = Ref::steal(JoinTokens(tok_list, start_i, end_i));
    Ref s = expr ? Ref::steal(Call<&VT::SpecializedTupleSingle>(self, expr.get(), scope, ctx)) : Ref();
    if (!s || !kit::ExpectType(s.get(), gNamefacts.singleResolvedInfo.type, true, kit::Match::Subclass)) return nullptr;
    hint = s.get() == Py_None
               ? cls
               : Ref::borrow(reinterpret_cast<namefacts::SingleResolvedInfoObject*>(s.get())->scope_name);
  } else if (cls.get() != Py_None) {
    hint = cls;
  } else {
    Ref expr = single ? tok : Ref::steal(JoinTokens(tok_list, start_i, end_i));
    hint = expr ? Ref::steal(EngineHint(self, expr.get(), scope, ctx)) : Ref();
    if (!hint) return nullptr;
  }
  return textkit::gApi.AsStr(hint.get(), nullptr);
}

PyObject* GetLiteralTupleSubscripts(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx) {
  Ref loc;
  Tokens t;
  const int display = ReadDisplay(self, literal, scope, ctx, "(", ")", loc, t);
  if (display <= 0) return display < 0 ? nullptr : kit::NewNone();
  // Nested displays recurse through the table once per level.
  if (Py_EnterRecursiveCall(" while reading the hints of a tuple display")) return nullptr;
  // The destructor balances the recursion count on every return below, and is set up only once the
  // enter call has succeeded.
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  const Py_ssize_t n = t.size() - 1;
  Ref hints = Ref::steal(PyList_New(0));
  if (!hints) return nullptr;
  bool all_any = true;
  // For (1, 'a') there are five tokens and n is 4: the items are [1, 2) and [3, 4), then i becomes
  // 5 and the loop ends. A trailing comma leaves i at n and adds no item, while an empty item
  // between commas gives None for the whole display.
  for (Py_ssize_t i = 1; n >= 2 && i < n;) {
    const Py_ssize_t end = t.NextAtLevel0(quickpath::kComma, i, n);
    if (end < -1) return nullptr;
    if (end <= i) Py_RETURN_NONE;
    Ref hint = Ref::steal(Call<&VT::HintForToks>(self, t.toks.get(), t.types.get(), i, end, scope, ctx));
    if (!hint || PyList_Append(hints.get(), hint.get()) < 0) return nullptr;
    all_any = all_any && IsAnyHint(hint.get());
    i = end + 1;
  }
  // Subscripts that are all Any tell no more than the bare class, so None is returned and callers
  // fall back to it.
  if (PyList_GET_SIZE(hints.get()) == 0 || all_any) Py_RETURN_NONE;
  Ref joined = Ref::steal(PyUnicode_Join(kit::Interned<",">(), hints.get()));
  Ref text = joined ? Ref::steal(PyUnicode_FromFormat("[%U]", joined.get())) : Ref();
  // Each step runs only if the one before it succeeded, so the single test of to_scope covers
  // every failure.
  PyObject* engine = text ? EngineOf(self, "_fTypingSupportImpl") : nullptr;
  Ref support = engine ? kit::Attr<"_fTypingSupportImpl">(engine) : Ref();
  Ref to_scope = support ? Ref::steal(reinterpret_cast<PyObject*>(
                               gNamefacts.api.Scope(loc.get(), *gNamefacts.api.kModuleScopeName, nullptr)))
                         : Ref();
  if (!to_scope) return nullptr;
  // The element hints were written where the display stands.
  Ref prefixed = kit::CallMethod<"_PrefixSubscripts">(support.get(), text.get(), to_scope.get(), ctx, scope);
  if (!prefixed || !kit::ExpectType(prefixed.get(), &PyUnicode_Type, true, kit::Match::Subclass)) return nullptr;
  return prefixed.release();
}

// Appends the subscripts to the builtin class name and makes an instance record from it at the
// builtins location. None means there is nothing beyond a plain tuple to report.
PyObject* SpecializedTupleSingle(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx) {
  if (!CheckScope(scope) || !CheckContext(ctx)) return nullptr;
  Ref loc = Ref::steal(BuiltinLoc(self));
  if (!loc) return nullptr;
  if (loc.get() == Py_None) Py_RETURN_NONE;
  Ref subs = Ref::steal(Call<&VT::GetLiteralTupleSubscripts>(self, literal, scope, ctx));
  if (!subs || !kit::ExpectType(subs.get(), &PyUnicode_Type, true, kit::Match::Subclass)) return nullptr;
  if (subs.get() == Py_None) return subs.release();
  Ref cls_name = Ref::steal(PyUnicode_Concat(kit::Interned<"tuple|0|">(), subs.get()));
  if (!cls_name) return nullptr;
  const namefacts::ObjectOption second{1, {cls_name.get()}};
  return gNamefacts.api.CreateSingleResolvedForInstance(loc.get(), &second);
}

PyObject* InferredHintForDict(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx) {
  Ref loc;
  Tokens t;
  const int display = ReadDisplay(self, literal, scope, ctx, "{", "}", loc, t);
  if (display <= 0) return display < 0 ? nullptr : kit::NewNone();
  Ref keys = Ref::steal(PySet_New(nullptr));
  Ref values = Ref::steal(PySet_New(nullptr));
  if (!keys || !values) return nullptr;
  const Py_ssize_t n = t.size() - 1;
  // A token without a literal class adds nothing and still counts as success; false means an
  // exception is set.
  const auto add_class = [&](PyObject* set, Py_ssize_t i) {
    Ref cls = Ref::steal(t.ClassName(self, i));
    return cls && (cls.get() == Py_None || PySet_Add(set, cls.get()) == 0);
  };
  // For {'a': 1, 'b': 2} n is 8: the first entry has its colon at 2 and ends at 4, the second
  // starts at 5 with its colon at 6 and ends at 8.
  for (Py_ssize_t i = 1; n >= 2 && i < n;) {
    const Py_ssize_t colon = t.NextAtLevel0(quickpath::kColon, i, n);
    if (colon < -1) return nullptr;
    // No colon, as in a set display, or no key before it gives up on the whole display.
    if (colon == n || colon <= i) Py_RETURN_NONE;
    const Py_ssize_t end = t.NextAtLevel0(quickpath::kComma, colon, n);
    if (end < -1) return nullptr;
    // An entry with nothing after its colon makes no dict.
    if (end <= colon + 1) Py_RETURN_NONE;
    // Keys and values longer than one token are passed over, not counted as Any: {'a': 1, 'b':
    // f(x)} is still typed from 'a', 'b' and 1.
    if (colon == i + 1 && !add_class(keys.get(), i)) return nullptr;
    if (end == colon + 2 && !add_class(values.get(), colon + 1)) return nullptr;
    i = end + 1;
  }
  Ref key_hint = Ref::steal(Call<&VT::HintSetToSingleHint>(self, keys.get()));
  Ref value_hint = key_hint ? Ref::steal(Call<&VT::HintSetToSingleHint>(self, values.get())) : Ref();
  if (!value_hint) return nullptr;
  // An empty set has become Any by now. One known side is enough to go on, with Any written for
  // the other.
  if (IsAnyHint(key_hint.get()) && IsAnyHint(value_hint.get())) Py_RETURN_NONE;
  Ref text = Ref::steal(PyUnicode_FromFormat("dict|0|[%S, %S]", key_hint.get(), value_hint.get()));
  Ref utf8 = text ? Ref::steal(textkit::gApi.AsUtf8(text.get(), nullptr)) : Ref();
  // The prefix is joined to the UTF-8 form of the hint, and the record's name is this combined
  // value, which marks the type as inferred.
  Ref ibytes = utf8 ? Ref::steal(PyNumber_Add(*gNamefacts.api.kInferredTypeHintPrefix, utf8.get())) : Ref();
  PyObject* engine = ibytes ? EngineOf(self, "_SingleResolvedInfo") : nullptr;
  if (!engine) return nullptr;
  Ref record = Ref::steal(
      deducer::Imports::SingleResolvedInfo(engine, ibytes.get(), loc.get(), *gNamefacts.api.kModuleScopeName));
  if (!record || !kit::ExpectType(record.get(), gNamefacts.singleResolvedInfo.type, false, kit::Match::Subclass))
    return nullptr;
  return record.release();
}

}  // namespace constfold::literals
