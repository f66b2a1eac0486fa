// KindLine: a line's tokens and token types as the kind finder reads them.
// When `lexed` says the types are the splitter's own, a name or string
// token's type is read from them: its text is a whole name or literal, which
// the tokenizer reads again as the same.
#pragma once

#include "duderuro/stmtspan/internal.h"

namespace stmtspan {

class KindLine : public PyToks {
 public:
  KindLine(PyObject* toks, PyObject* types, bool lexed = false) : PyToks(toks), types_(types), lexed_(lexed) {}

  bool get(std::ptrdiff_t i, TokView& out) {
    at_ = i;
    return PyToks::get(i, out);
  }

  TableHit LookUp(std::ptrdiff_t, const TokView&) {
    PyObject* kind = PyDict_GetItemWithError(gFirstNameLookup, current());
    if (!kind) return PyErr_Occurred() ? TableHit::kFailed : TableHit::kAbsent;
    if (kind == Py_None) return TableHit::kAbsent;
    table_kind_ = kind;
    for (Kind k : {KindNamed("kClassDef"), KindNamed("kFunctionDef")}) {
      int same = PyObject_RichCompareBool(kind, KindObject(k), Py_EQ);
      if (same < 0) return TableHit::kFailed;
      if (same) return TableHit::kScopeOpener;
    }
    return TableHit::kOther;
  }

  // The type of the token read last.
  int TokenType(const TokView&) {
    if (lexed_ && PyTuple_CheckExact(types_) && at_ >= 0 && at_ < PyTuple_GET_SIZE(types_)) {
      PyObject* type = PyTuple_GET_ITEM(types_, at_);
      if (PyLong_CheckExact(type)) {
        const long t = PyLong_AsLong(type);
        if (t == quickpath::kName || t == quickpath::kString) return static_cast<int>(t);
      }
    }
    return gQuickpath.GetTokenType(current());
  }
  bool ErrorRaised() const { return PyErr_Occurred() != nullptr; }

  int StoredTypeIsName(std::ptrdiff_t i) {
    kit::Ref item = kit::Ref::steal(PySequence_GetItem(types_, i));
    if (!item) return -1;
    if (PyLong_CheckExact(item.get())) {
      int overflow = 0;
      return PyLong_AsLongAndOverflow(item.get(), &overflow) == quickpath::kName && !overflow;
    }
    kit::Ref one = kit::Ref::steal(PyLong_FromLong(quickpath::kName));
    return one ? PyObject_RichCompareBool(item.get(), one.get(), Py_EQ) : -1;
  }

  // The table's kind of the first token, after a from_table result (borrowed).
  PyObject* table_kind() const { return table_kind_; }

 private:
  PyObject* types_;
  bool lexed_;
  std::ptrdiff_t at_ = 0;
  PyObject* table_kind_ = nullptr;
};

}  // namespace stmtspan
