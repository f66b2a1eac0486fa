// KindLine: a line's tokens and token types as the kind finder reads them.
#pragma once

#include "duderuro/stmtspan/internal.h"

namespace stmtspan {

class KindLine : public PyToks {
 public:
  KindLine(PyObject* toks, PyObject* types) : PyToks(toks), types_(types) {}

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

  int TokenType(const TokView&) { return gQuickpath.GetTokenType(current()); }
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
  PyObject* table_kind_ = nullptr;
};

}  // namespace stmtspan
