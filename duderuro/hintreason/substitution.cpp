// CTypingGenericSupport, substitution in hint text: bound type variables
// replaced by what they are bound to, and subscript terms appended to an
// expression, each rewritten to read from the hint's own scope.
#include "duderuro/hintreason/ops.h"
#include "duderuro/hintreason/reads.h"

namespace hintreason {

namespace {

using kit::Ref;

// The tokens of `text`, with their start positions when `positions` is a list.
Ref Tokens(PyObject* text, PyObject* positions = Py_None) {
  const quickpath::TokenizeOptions opt{positions == Py_None ? 0 : 1, {positions, Py_None}};
  Ref toks = Ref::steal(gQuickpath.api.Tokenize(text, &opt));
  // Callers read the result with the unchecked PyList macros, so anything other than a list has to
  // end here as an error.
  if (toks && !kit::ExpectType(toks.get(), &PyList_Type, false, kit::Match::Subclass)) return {};
  return toks;
}

// A token that is not a str, None included, gives false. The caller relies on this when it passes
// None as the token before the first one.
bool IsText(PyObject* tok, const char* text) {
  return PyUnicode_Check(tok) && PyUnicode_CompareWithASCIIString(tok, text) == 0;
}

// The binding of `name` rewritten to read from `scope`; None when unbound.
Ref Replacement(Self* self, PyObject* bindings, PyObject* name, PyObject* scope, PyObject* ctx) {
  // The lookup gives null both for a missing key and for a failed lookup, and PyErr_Occurred tells
  // them apart. Callers therefore test the result for null (error) first and for None (leave the
  // token alone) second.
  PyObject* bound = PyDict_GetItemWithError(bindings, name);
  if (!bound) return PyErr_Occurred() ? Ref() : Ref::borrow(Py_None);
  if (bound == Py_None) return Ref::borrow(Py_None);
  if (!kit::ConvertType(bound, gFullyScopedNameType, false)) return {};
  const InLiteralOption plain{0, {false}};
  return CheckedText(
      Imports::Call<&VT::PrefixSingleExpr>(reinterpret_cast<PyObject*>(self), bound, scope, ctx, &plain));
}

// The token lists of the dotted keys, filed under their first token; None
// without dotted keys.
Ref DottedKeys(PyObject* bindings) {
  // The table stays None until a dotted key turns up, which lets the caller skip the second lookup
  // altogether when there is none.
  Ref table = Ref::borrow(Py_None);
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(bindings, &pos, &key, &value)) {
    // PyDict_Next lends the key without a reference, so this one keeps it alive while the
    // containment test and the tokenizer run.
    const Ref hold = Ref::borrow(key);
    const int dotted = PyUnicode_Check(key) ? PySequence_Contains(key, kit::Interned<".">()) : 0;
    if (dotted < 0) return {};
    if (!dotted) continue;
    Ref toks = Tokens(key);
    if (!toks) return {};
    if (PyList_GET_SIZE(toks.get()) == 0) continue;
    if (table.get() == Py_None) table = Ref::steal(PyDict_New());
    if (!table) return {};
    // A key such as P.args, split into P, "." and args, is filed under P. The walk over the hint
    // can then find it from the single token it stands on.
    PyObject* first = PyList_GET_ITEM(toks.get(), 0);
    PyObject* filed = PyDict_GetItemWithError(table.get(), first);
    if (!filed) {
      if (PyErr_Occurred()) return {};
      Ref fresh = Ref::steal(PyList_New(0));
      if (!fresh || PyDict_SetItem(table.get(), first, fresh.get()) < 0) return {};
      // The dict now holds its own reference to the list, so this borrowed pointer stays valid
      // after fresh goes out of scope.
      filed = fresh.get();
    }
    if (PyList_Append(filed, toks.get()) < 0) return {};
  }
  return table;
}

// The first filed token list that the tokens from `i` on start with, or
// None.
Ref MatchingDotted(PyObject* candidates, PyObject* toks, Py_ssize_t i) {
  const Py_ssize_t n = PyList_GET_SIZE(toks);
  for (Py_ssize_t c = 0; c < PyList_GET_SIZE(candidates); ++c) {
    PyObject* run = PyList_GET_ITEM(candidates, c);
    const Py_ssize_t len = PyList_GET_SIZE(run);
    // A run that would reach past the last token cannot match: with n = 5, i = 3 and a run of 3
    // tokens, 6 > 5 skips it. This also keeps the unchecked read at i + k in range.
    if (i + len > n) continue;
    bool same = true;
    for (Py_ssize_t k = 0; k < len && same; ++k) {
      const int eq = PyObject_RichCompareBool(PyList_GET_ITEM(run, k), PyList_GET_ITEM(toks, i + k), Py_EQ);
      if (eq < 0) return {};
      same = eq == 1;
    }
    // Candidates are tried in the order they were filed, which is the order of the bindings dict,
    // so the first full match wins whatever its length.
    if (same) return Ref::borrow(run);
  }
  return Ref::borrow(Py_None);
}

}  // namespace

// Walks the tokens once from left to right, trying each name by itself and then as the start of a
// dotted key. With T bound to something that rewrites to int, the tokens of List[T] pass List and
// "[" unchanged, T at index 2 is replaced, "]" is copied, and the joined text is List[int].
PyObject* SubstituteBoundTypeVars(Self* self, PyObject* scoped_hint_expr, PyObject* typevar_binding_dict,
                                  PyObject* ctx) {
  if (typevar_binding_dict == Py_None) {
    kit::NoLen(typevar_binding_dict);
    return nullptr;
  }
  if (!kit::ExpectType(typevar_binding_dict, &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
  // Without bindings the caller gets the same hint object back with a new reference, and its text
  // is not tokenized.
  if (PyDict_GET_SIZE(typevar_binding_dict) == 0) return Py_NewRef(scoped_hint_expr);
  NameT* hint = AsName(scoped_hint_expr, "name");
  if (!hint) return nullptr;
  const Ref bindings = Ref::borrow(typevar_binding_dict);
  // Each step is skipped once an earlier one has failed, so the single null test on toks covers
  // all three.
  Ref dotted = DottedKeys(bindings.get());
  Ref positions = dotted ? Ref::steal(PyList_New(0)) : Ref();
  Ref toks = positions ? Tokens(hint->name, positions.get()) : Ref();
  if (!toks) return nullptr;
  const Py_ssize_t n = PyList_GET_SIZE(toks.get());
  // Positions are read below by token index with an unchecked macro, so there must be at least one
  // for each token.
  if (PyList_GET_SIZE(positions.get()) < n) {
    PyErr_SetString(PyExc_ValueError, "the tokenizer gave fewer positions than tokens");
    return nullptr;
  }
  const Py_ssize_t text_len = PyUnicode_GET_LENGTH(hint->name);
  Ref out;  // null until the first substitution
  Py_ssize_t i = 0;
  while (i < n) {
    PyObject* tok = PyList_GET_ITEM(toks.get(), i);
    // A group opening with "(" and ":" is passed over whole, so names inside it are not
    // substituted.
    if (IsText(tok, "(") && i + 1 < n && IsText(PyList_GET_ITEM(toks.get(), i + 1), ":")) {
      // The search starts behind the "(" and ":" tokens. A result of -1 means there is no closing
      // token and the group runs to the end of the hint; anything lower is an error.
      const stmtspan::IndexRange from{1, {i + 2, PY_SSIZE_T_MAX}};
      const Py_ssize_t close = gStmtspan.api.NonNestedFindTokenIndex(kit::Interned<")">(), toks.get(), &from);
      if (close < -1) return nullptr;
      const Py_ssize_t after = close < 0 ? n : close + 1;
      // Before the first substitution nothing is copied here, because the slice taken at that
      // point includes the group's tokens. Afterwards the group goes in as one piece of source
      // text: "(" at position 5 and ")" at 12 give the substring from 5 up to 13.
      if (out) {
        const Py_ssize_t start = PyLong_AsSsize_t(PyList_GET_ITEM(positions.get(), i));
        const Py_ssize_t end = close < 0 ? text_len : PyLong_AsSsize_t(PyList_GET_ITEM(positions.get(), close)) + 1;
        if (PyErr_Occurred()) return nullptr;
        Ref group = Ref::steal(PyUnicode_Substring(hint->name, start, end));
        if (!group || PyList_Append(out.get(), group.get()) < 0) return nullptr;
      }
      i = after;
      continue;
    }
    PyObject* prev = i > 0 ? PyList_GET_ITEM(toks.get(), i - 1) : Py_None;
    Ref replacement = Ref::borrow(Py_None);
    Py_ssize_t covered = 1;
    const int type = gQuickpath.GetTokenType(tok);
    if (type < 0 && PyErr_Occurred()) return nullptr;
    // A name right after a dot is an attribute of what precedes it, so the T in a.T is left alone
    // even when T is bound.
    if (type == 1 && !IsText(prev, ".")) {
      replacement = Replacement(self, bindings.get(), tok, hint->scope, ctx);
      if (!replacement) return nullptr;
      // Dotted keys are consulted just for a token that has no binding of its own, so a binding
      // for P takes precedence over one for P.args.
      PyObject* filed = replacement.get() == Py_None && dotted.get() != Py_None
                            ? PyDict_GetItemWithError(dotted.get(), tok)
                            : nullptr;
      if (PyErr_Occurred()) return nullptr;
      if (filed) {
        Ref run = MatchingDotted(filed, toks.get(), i);
        if (!run) return nullptr;
        if (run.get() != Py_None) {
          Ref empty = Ref::steal(PyUnicode_FromString(""));
          Ref joined = empty ? Ref::steal(PyUnicode_Join(empty.get(), run.get())) : Ref();
          replacement = joined ? Replacement(self, bindings.get(), joined.get(), hint->scope, ctx) : Ref();
          if (!replacement) return nullptr;
          // The replacement stands for the whole run. For P, "." and args the index moves on by 3,
          // so the last two tokens are not copied after it.
          covered = PyList_GET_SIZE(run.get());
        }
      }
    }
    if (replacement.get() != Py_None) {
      // The first substitution copies the tokens before i in one go; from here on each later token
      // has to be appended by hand.
      if (!out) out = Ref::steal(PyList_GetSlice(toks.get(), 0, i));
      if (!out || PyList_Append(out.get(), replacement.get()) < 0) return nullptr;
      i += covered;
      continue;
    }
    if (out && PyList_Append(out.get(), tok) < 0) return nullptr;
    ++i;
  }
  if (!out) return Py_NewRef(scoped_hint_expr);
  Ref joined = CallNamefacts<"JoinTokens">(out.get());
  Ref text = joined ? Ref::steal(textkit::gApi.AsStr(joined.get(), nullptr)) : Ref();
  if (!text) return nullptr;
  return namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceName>(hint, text.get());
}

// Each term is rewritten to read from the scope of the expression, in the order given, since the
// terms may come from other scopes than the text they are joined to.
PyObject* AppendSubTermsToExpr(Self* self, PyObject* scoped_expr, PyObject* sub_term_list, PyObject* ctx) {
  NameT* expr = AsName(scoped_expr, "scope");
  if (!expr) return nullptr;
  const InLiteralOption plain{0, {false}};
  Ref rewritten = Ref::steal(PyList_New(0));
  if (!rewritten) return nullptr;
  const bool ok = kit::ForEach(sub_term_list, [&](PyObject* term) {
    if (!kit::ConvertType(term, gFullyScopedNameType)) return false;
    Ref text = CheckedText(
        Imports::Call<&VT::PrefixSingleExpr>(reinterpret_cast<PyObject*>(self), term, expr->scope, ctx, &plain));
    // Returning false stops the iteration and makes ok false, so one term that cannot be rewritten
    // fails the whole call and no partial subscript is built.
    return text && PyList_Append(rewritten.get(), text.get()) == 0;
  });
  if (!ok) return nullptr;
  Ref subscripts = Ref::steal(Bracketed(rewritten.get()));
  Ref name = subscripts ? Ref::steal(PyUnicode_Concat(expr->name, subscripts.get())) : Ref();
  return name ? namefacts::Imports::Call<&namefacts::FullyScopedNameVTable::ReplaceName>(expr, name.get()) : nullptr;
}

}  // namespace hintreason
