// What an except clause binds: the name after as (or after the comma of the
// Python 2 form), defined as an instance of each exception class the clause
// names by a dotted name, alone or in a parenthesized tuple.
#include "duderuro/treeprobe/walker_ops.h"

namespace treeprobe::walker {

namespace {

// Records (target, instance name of the class text `cls`).
PyObject* AddInstanceOf(W* w, PyObject* target, PyObject* cls) {
  Ref instance = Ref::steal(gNamefacts.api.GetInstanceNameForClass(cls));
  return instance ? w->vtab->AddNodeInfoStr(w, target, instance.get()) : nullptr;
}

}  // namespace

PyObject* VisitExceptClause(W* w, PyObject* node) {
  if (!NotNone(node, "GetTarget")) return nullptr;
  Node* n = AsNode(node);
  const ExceptClauseVTable* t = TableOf<ExceptClauseVTable>(n);
  Ref target = Ref::steal(t->GetTarget(n));
  Ref exc_type = Ref::steal(target ? t->GetExceptionType(n) : nullptr);
  if (!exc_type) return nullptr;
  if (exc_type.get() == Py_None) return kit::NewNone();
  if (!Ok(w->vtab->VisitNode(w, exc_type.get()))) return nullptr;
  if (target.get() == Py_None) return kit::NewNone();
  if (!PyObject_TypeCheck(target.get(), gNameLiteralType)) {
    if (!NotNone(target.get(), "fContext") || !kit::ConvertType(target.get(), gNodeType, false)) return nullptr;
    return RaiseLineSyntaxError(w->_fLogical, "Name in except clause must be a simple name",
                                AsNode(target.get())->fContext);
  }
  if (!Ok(w->vtab->ProcessTargets(w, target.get(), Py_None, Py_None))) return nullptr;
  Ref type_text = Ref::steal(TextFor(w, exc_type.get(), {.dotted_name_only = 1, .discard_simple_parens = 1}));
  if (!type_text) return nullptr;
  if (type_text.get() != Py_None) return AddInstanceOf(w, target.get(), type_text.get());
  Ref items = Ref::steal(ExpandSeqLiteral(exc_type.get()));
  if (!items) return nullptr;
  if (items.get() == Py_None) return kit::NewNone();
  if (!kit::ExpectType(items.get(), &PyList_Type, false)) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    Ref text = Ref::steal(TextFor(w, PyList_GET_ITEM(items.get(), i), {.dotted_name_only = 1}));
    if (!text) return nullptr;
    if (text.get() != Py_None && !Ok(AddInstanceOf(w, target.get(), text.get()))) return nullptr;
  }
  return kit::NewNone();
}

}  // namespace treeprobe::walker
