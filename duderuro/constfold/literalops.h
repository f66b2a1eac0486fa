// CLiteralSupport's operations, one facet per source: the builtin class of a
// literal and the records it adds to resolved sets (literalclasses.cpp), the
// hints of tuple and dict displays (literalhints.cpp), the item types of
// list, set and dict displays (literalitems.cpp). Calls between the
// operations go through the object's table, so a Python subclass's
// redefinition is used.
#pragma once

#include <Python.h>

#include "duderuro/constfold/internal.h"

namespace constfold::literals {

using Self = LiteralSupportObject;
using VT = LiteralSupportVTable;

PyObject* TextForNodeWithoutNested(Self* self, PyObject* node, bool dotted_name_only);
PyObject* AddResolvedsForLiteral(Self* self, PyObject* resolved, PyObject* cls_name, PyObject* literal, PyObject* scope,
                                 PyObject* ctx);
PyObject* GetLiteralTupleSubscripts(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx);
PyObject* SpecializedTupleSingle(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx);
PyObject* HintForToks(Self* self, PyObject* tok_list, PyObject* tok_type_list, Py_ssize_t start_i, Py_ssize_t end_i,
                      PyObject* scope, PyObject* ctx);
PyObject* InferredHintForDict(Self* self, PyObject* literal, PyObject* scope, PyObject* ctx);
PyObject* HintSetToSingleHint(Self* self, PyObject* hint_set);
PyObject* AddResolvedsForLiteralSingle(Self* self, PyObject* resolved, PyObject* single, PyObject* ctx);
PyObject* GetInstanceSingleForTypedLiteralSingle(Self* self, PyObject* typed_literal, PyObject* ctx);
PyObject* ReplaceTypedLiteralSingles(Self* self, PyObject* resolved, PyObject* ctx);
PyObject* ClassNameForLiteral(Self* self, PyObject* literal, int initial_tok_type);

// Shared reads of the two facets.

// An operation of this object through its table.
template <auto Slot, class... A>
PyObject* Call(Self* self, A... args) {
  return (VTableOf(self)->*Slot)(self, args...);
}

// The builtins module's location from the memo (None while it has none);
// null with an exception set.
PyObject* BuiltinLoc(Self* self);

// The argument checks of the operations (None passes): false with the
// runtime's TypeError.
bool CheckScope(PyObject* scope);
bool CheckContext(PyObject* ctx);
bool CheckResolvedSet(PyObject* resolved);

// The tokens of a display and their types (literalhints.cpp). Comments and
// line continuations of a display written over several lines are no part
// of it and are left out.
struct Tokens {
  kit::Ref toks;
  kit::Ref types;

  // The tokens of `literal`, or of its first `max_chars` characters when
  // it is longer (then `cut` is set).
  bool Read(PyObject* literal, Py_ssize_t max_chars = -1);
  Py_ssize_t size() const { return PyList_GET_SIZE(toks.get()); }
  PyObject* At(Py_ssize_t i) const { return PyList_GET_ITEM(toks.get(), i); }
  long TypeAt(Py_ssize_t i) const { return PyLong_AsLong(PyList_GET_ITEM(types.get(), i)); }
  // Whether the text opens with `open` and closes with `close`.
  bool Brackets(const char* open, const char* close) const {
    const Py_ssize_t n = size();
    return n > 0 && IsText(At(0), open) && IsText(At(n - 1), close);
  }
  static bool IsText(PyObject* tok, const char* text) {
    return PyUnicode_Check(tok) && PyUnicode_CompareWithASCIIString(tok, text) == 0;
  }
  // The first token of type `type` at nesting level 0 in [start, end), or
  // `end`; -2 with an exception set.
  Py_ssize_t NextAtLevel0(Py_ssize_t type, Py_ssize_t start, Py_ssize_t end) const;
  // The builtin class of the single token at `i`.
  PyObject* ClassName(Self* self, Py_ssize_t i) const;

  bool cut = false;
};

// The tokens [start, end) of `toks` joined by one blank.
PyObject* JoinTokens(PyObject* toks, Py_ssize_t start, Py_ssize_t end);

// The engine, borrowed; null with the runtime's AttributeError for `member`
// while there is none.
PyObject* EngineOf(Self* self, const char* member);

// The class scope name of a list, set or dict display (`cls_name` its
// class, "list|0|" ...) specialised with the types of its items (a
// comprehension's element), read in `scope` (literalitems.cpp); None for
// another class and for a display whose items say nothing (empty, items of
// unknown type).
PyObject* SpecializedDisplayClass(Self* self, PyObject* cls_name, PyObject* literal, PyObject* scope, PyObject* ctx);

}  // namespace constfold::literals
