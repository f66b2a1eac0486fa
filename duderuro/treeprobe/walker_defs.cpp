// What def lines, lambdas, global and nonlocal statements and with-items
// bind: the function name, the parameters (set entries and the equivalences
// of their defaults on the argument list), lambda parameters as names bound
// inside the expression, the declared names, and with-item targets.
#include "duderuro/treeprobe/walker_ops.h"

namespace treeprobe::walker {

// --- Shared with the other sources of this group ---------------------------------------------

PyObject* RaiseLineSyntaxError(PyObject* logical, const char* message, PyObject* context) {
  Ref args = Ref::steal(Py_BuildValue("(sOO)", message, logical, context));
  return args ? RaiseCreatedSyntaxError(args.get()) : nullptr;
}

PyObject* TextOf(PyObject* node) {
  if (PyObject_TypeCheck(node, gNodeType)) return Py_NewRef(AsNode(node)->fText);
  return PyObject_GetAttrString(node, "fText");
}

namespace {

// The items of a list of parameter records: a nested list goes to `nested`
// at once, a record to `record`. A nested list of a list subclass is refused.
template <class Nested, class Record>
PyObject* ForEachParameter(PyObject* arg_list, Nested nested, Record record) {
  if (!kit::ExpectType(arg_list, &PyList_Type, false)) return nullptr;
  Ref held = Ref::borrow(arg_list);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_list); ++i) {
    Ref item = Ref::borrow(PyList_GET_ITEM(arg_list, i));
    if (PyList_Check(item.get())) {
      if (!kit::ExpectType(item.get(), &PyList_Type, false) || !Ok(nested(item.get()))) return nullptr;
      continue;
    }
    if (!kit::Check(PyObject_TypeCheck(item.get(), gArgInfoType)) ||
        !kit::ExpectType(item.get(), gArgInfoType, false, kit::Match::Subclass))
      return nullptr;
    if (!Ok(record(reinterpret_cast<ArgInfoObject*>(item.get())))) return nullptr;
  }
  return kit::NewNone();
}

// The equivalence of a parameter: its default's, else the tuple or dict
// instance of a star parameter, else None.
PyObject* ParameterEquivalence(W* w, ArgInfoObject* arg) {
  if (arg->value != Py_None) return w->vtab->TypeEquivForNode(w, arg->value, Py_None);
  if (PyUnicode_Check(arg->prefix)) {
    if (TextIs(arg->prefix, "*")) return InstanceInfo(&namefacts::BuiltinTypeNamesObject::kTupleInstance);
    if (TextIs(arg->prefix, "**")) return InstanceInfo(&namefacts::BuiltinTypeNamesObject::kDictInstance);
  }
  return kit::NewNone();
}

// Records every name of a global or nonlocal statement with `term`.
PyObject* MarkNames(W* w, PyObject* node, PyObject* term) {
  if (!NotNone(node, "GetUtf8NameList")) return nullptr;
  Node* n = AsNode(node);
  Ref names = Ref::steal(TableOf<NameListStmtVTable>(n)->GetUtf8NameList(n));
  Ref iter = Ref::steal(names ? PyObject_GetIter(names.get()) : nullptr);
  if (!iter) return nullptr;
  while (Ref name = Ref::steal(PyIter_Next(iter.get()))) {
    if (!Ok(w->vtab->AddTypeEquiv(w, name.get(), term))) return nullptr;
  }
  return PyErr_Occurred() ? nullptr : kit::NewNone();
}

}  // namespace

// --- def lines --------------------------------------------------------------------------------

PyObject* VisitFuncdef(W* w, PyObject* node) {
  if (!NotNone(node, "GetFunctionName")) return nullptr;
  Node* n = AsNode(node);
  const FuncdefStmtVTable* t = TableOf<FuncdefStmtVTable>(n);
  Ref name = Ref::steal(t->GetFunctionName(n));
  if (!name) return nullptr;
  if (name.get() != Py_None && !Ok(w->vtab->AddNameDefined(w, name.get()))) return nullptr;
  Ref params = Ref::steal(t->GetParameters(n));
  if (!params) return nullptr;
  if (params.get() == Py_None) return kit::NewNone();
  if (!Ok(w->vtab->VisitParameters(w, params.get()))) return nullptr;
  Ref ret = Ref::steal(t->GetReturnType(n));
  return ret ? VisitOptional(w, ret.get()) : nullptr;
}

PyObject* VisitParameters(W* w, PyObject* node) {
  Ref args = Ref::steal(GetDefiningArgInfoList(node));
  return args ? w->vtab->ProcessDefiningArgList(w, args.get()) : nullptr;
}

PyObject* ProcessDefiningArgList(W* w, PyObject* arg_list) {
  return ForEachParameter(
      arg_list, [w](PyObject* nested) { return w->vtab->ProcessDefiningArgList(w, nested); },
      [w](ArgInfoObject* arg) -> PyObject* {
        if (arg->name == Py_None) return kit::NewNone();  // the lone star before keyword-only parameters
        Ref held = Ref::borrow(AsObject(arg));
        Ref name = Ref::steal(TextOf(arg->name));
        if (!name || !kit::Check(name.get() != Py_None)) return nullptr;
        if (!Ok(w->vtab->AddArgNameDefined(w, name.get()))) return nullptr;
        Ref equivalence = Ref::steal(ParameterEquivalence(w, arg));
        if (!equivalence) return nullptr;
        if (equivalence.get() != Py_None && !Ok(w->vtab->AddArgInfoBytes(w, name.get(), equivalence.get())))
          return nullptr;
        Ref value = Ref::borrow(arg->value);
        Ref type_expr = Ref::borrow(arg->type_expr);
        return Ok(VisitOptional(w, value.get())) ? VisitOptional(w, type_expr.get()) : nullptr;
      });
}

// --- lambda -----------------------------------------------------------------------------------

PyObject* VisitLambdaExpr(W* w, PyObject* node) {
  if (!NotNone(node, "GetArgumentsNode")) return nullptr;
  Node* n = AsNode(node);
  const LambdaExprVTable* t = TableOf<LambdaExprVTable>(n);
  Ref args = Ref::steal(t->GetArgumentsNode(n));
  if (!args) return nullptr;
  if (args.get() != Py_None) {
    Ref list = Ref::steal(GetDefiningArgInfoList(args.get()));
    if (!list || !Ok(w->vtab->ProcessLambdaDefiningArgList(w, list.get()))) return nullptr;
  }
  Ref body = Ref::steal(t->GetBodyExpr(n));
  return body ? w->vtab->VisitNode(w, body.get()) : nullptr;
}

PyObject* ProcessLambdaDefiningArgList(W* w, PyObject* arg_list) {
  return ForEachParameter(
      arg_list, [w](PyObject* nested) { return w->vtab->ProcessLambdaDefiningArgList(w, nested); },
      [w](ArgInfoObject* arg) -> PyObject* {
        Ref held = Ref::borrow(AsObject(arg));
        Ref name = Ref::borrow(arg->name);
        if (name.get() != Py_None && !Ok(w->vtab->VisitStoreContextNode(w, name.get(), 1))) return nullptr;
        Ref value = Ref::borrow(arg->value);
        return VisitOptional(w, value.get());
      });
}

// --- global, nonlocal, with items ---------------------------------------------------------------

PyObject* VisitGlobalStmt(W* w, PyObject* node) { return MarkNames(w, node, *gNamefacts.api.kGlobalPrefix); }

PyObject* VisitNonlocalStmt(W* w, PyObject* node) { return MarkNames(w, node, *gNamefacts.api.kNonlocalPrefix); }

namespace {

// 1 when the line being walked starts with `async`, 0 when not (also for no
// line), -1 with an error set.
int IsAsyncLine(PyObject* logical) {
  if (logical == Py_None) return 0;
  Ref toks = Ref::steal(Py_TYPE(logical) == gStmtspan.stmtSpan.type
                            ? Py_NewRef(reinterpret_cast<stmtspan::StmtSpanObject*>(logical)->fToks)
                            : PyObject_GetAttrString(logical, "fToks"));
  if (!toks) return -1;
  if (!PyTuple_Check(toks.get()) || PyTuple_GET_SIZE(toks.get()) == 0) return 0;
  PyObject* first = PyTuple_GET_ITEM(toks.get(), 0);
  return PyUnicode_Check(first) && PyUnicode_CompareWithASCIIString(first, "async") == 0;
}

}  // namespace

// The target is what entering the context gives: the context expression
// with the trailer of its __enter__ call (__aenter__ on an async line).
PyObject* VisitWithItem(W* w, PyObject* node) {
  if (!NotNone(node, "GetTarget")) return nullptr;
  Node* n = AsNode(node);
  const WithItemVTable* t = TableOf<WithItemVTable>(n);
  Ref target = Ref::steal(t->GetTarget(n));
  Ref expression = Ref::steal(target ? t->GetExpression(n) : nullptr);
  if (!expression) return nullptr;
  const int is_async = IsAsyncLine(w->_fLogical);
  if (is_async < 0) return nullptr;
  Ref enter = Ref::steal(Bytes(is_async ? ".__aenter__()" : ".__enter__()"));
  if (!enter || !Ok(w->vtab->ProcessTargets(w, target.get(), expression.get(), enter.get()))) return nullptr;
  return w->vtab->VisitNode(w, expression.get());
}

}  // namespace treeprobe::walker
