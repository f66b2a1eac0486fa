// The newer binding forms: assignment expressions, match and case headers
// with the captures of their patterns, type parameters of generic classes
// and functions, and type alias statements.
#include "duderuro/treeprobe/walker_ops.h"

namespace treeprobe::walker {

namespace {

// One item of a pattern: a capture binds its name (the wildcard _ binds
// nothing), an expression (literal, keyword, dotted value) is read, and a
// pattern pseudo-node is walked for its own items.
PyObject* VisitPatternItem(W* w, PyObject* child) {
  // The order of the tests matters. The wildcard leaves first, before it could be taken for a
  // capture, and a name literal is tested before the general expression type so that it is bound
  // rather than read. The pattern test stands apart from that chain and leads back into
  // VisitPatternNode for nested patterns. A child that matches none of the types yields None and
  // records nothing.
  if (!kit::ConvertType(child, gNodeType, false)) return nullptr;
  PyObject* text = AsNode(child)->fText;
  if (TextIs(text, "_")) return kit::NewNone();
  if (PyObject_TypeCheck(child, gNameLiteralType)) {
    if (!Ok(w->vtab->AddNameDefined(w, text))) return nullptr;
  } else if (PyObject_TypeCheck(child, gExpressionType)) {
    if (!Ok(w->vtab->VisitNode(w, child))) return nullptr;
  }
  if (PyObject_TypeCheck(child, gPatternType)) return w->vtab->VisitPatternNode(w, child);
  return kit::NewNone();
}

// The text a converter renders for `node`, as str (None stays None).
PyObject* StrText(W* w, PyObject* node) {
  Ref text = Ref::steal(TextFor(w, node));
  if (!text || text.get() == Py_None) return text.release();
  return Str(text.get());
}

const TypeParameterVTable* TypeParam(PyObject* node) { return TableOf<TypeParameterVTable>(AsNode(node)); }

// The "[...]" text of an alias's type parameters, recording each parameter
// name as bound inside the statement.
PyObject* AliasParameters(W* w, PyObject* params) {
  // Works by collecting string pieces in a list and joining them at the end. If T has a spec
  // rendered as int and Ts has the prefix *, the pieces join to "[T: int,*Ts]". An empty list
  // gives "" rather than "[]".
  if (!kit::ExpectType(params, &PyList_Type, false)) return nullptr;
  Ref held = Ref::borrow(params);
  if (PyList_GET_SIZE(params) == 0) return PyUnicode_FromStringAndSize("", 0);
  Ref parts = Ref::steal(PyList_New(0));
  Ref open = Ref::steal(PyUnicode_FromString("["));
  if (!parts || !open || PyList_Append(parts.get(), open.get()) < 0) return nullptr;
  // Treats a null string as a failure, so the result of a creation call can be passed in
  // unchecked. The list takes its own reference, and the caller keeps its own.
  auto append = [&parts](PyObject* s) { return s && PyList_Append(parts.get(), s) == 0; };
  // The size is read again on each round because the calls in the body can run Python code that
  // changes the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params); ++i) {
    Ref tp = Ref::borrow(PyList_GET_ITEM(params, i));
    if (!kit::ExpectType(tp.get(), gTypeParameterType, false, kit::Match::Subclass)) return nullptr;
    Node* n = AsNode(tp.get());
    Ref leaf = Ref::steal(TypeParam(tp.get())->GetNameNode(n));
    if (!leaf) return nullptr;
    // The text is read only once the leaf is known to be a node. If kit::Check lets a nameless
    // parameter pass, the loop skips it and adds neither an entry nor a name for it.
    const bool named = PyObject_TypeCheck(leaf.get(), gNodeType) && AsNode(leaf.get())->fText != Py_None;
    if (!kit::Check(named)) return nullptr;
    if (!named) continue;
    Ref pname = Ref::borrow(AsNode(leaf.get())->fText);
    // The leaf's fContext is read as an integer and becomes the payload of the name's equivalence.
    // Since -1 is also the error return of PyLong_AsSsize_t, only a pending exception marks a
    // failure.
    const Py_ssize_t index = PyLong_AsSsize_t(AsNode(leaf.get())->fContext);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    Ref within = Ref::steal(PackOps().PackWithinExpr(Packed(), index));
    if (!within || !Ok(w->vtab->AddTypeEquiv(w, pname.get(), within.get()))) return nullptr;
    if (i != 0) {
      Ref comma = Ref::steal(PyUnicode_FromString(","));
      if (!append(comma.get())) return nullptr;
    }
    Ref prefix = Ref::steal(TypeParam(tp.get())->GetPrefix(n));
    if (!prefix || (prefix.get() != Py_None && !append(prefix.get())) || !append(pname.get())) return nullptr;
    Ref spec = Ref::steal(TypeParam(tp.get())->GetSpecNode(n));
    if (!spec) return nullptr;
    // A spec can be absent, or present but rendered as None; in both cases the parameter appears
    // without the ": " part.
    if (spec.get() != Py_None) {
      Ref text = Ref::steal(StrText(w, spec.get()));
      if (!text) return nullptr;
      if (text.get() != Py_None) {
        Ref colon = Ref::steal(PyUnicode_FromString(": "));
        if (!append(colon.get()) || !append(text.get())) return nullptr;
      }
    }
  }
  Ref close = Ref::steal(PyUnicode_FromString("]"));
  if (!append(close.get())) return nullptr;
  Ref empty = Ref::steal(PyUnicode_FromStringAndSize("", 0));
  return empty ? PyUnicode_Join(empty.get(), parts.get()) : nullptr;
}

// IsScopeStartLogical of the line-record module, looked up by name.
int IsScopeStartLine(PyObject* logical) {
  // Each step runs only if the one before it succeeded, so a failed import, lookup or call ends in
  // -1 with the exception set. Callers must test for a negative result before using it as a truth
  // value.
  Ref module = Ref::steal(PyImport_ImportModule(stmtspan::kModuleName));
  Ref test = Ref::steal(module ? PyObject_GetAttrString(module.get(), "IsScopeStartLogical") : nullptr);
  Ref r = Ref::steal(test ? PyObject_CallOneArg(test.get(), logical) : nullptr);
  return r ? PyObject_IsTrue(r.get()) : -1;
}

}  // namespace

// Two node types can carry a name and a value, each with its own accessors, and both are reduced
// to the same pair. The name is bound through ProcessTargets first, then the value is visited for
// whatever it reads or binds itself. A failed name lookup leaves `value` null, so one test covers
// both.
PyObject* VisitNamedExpr(W* w, PyObject* node) {
  Ref name_node, value;
  if (PyObject_TypeCheck(node, gNamedExprType)) {
    Node* n = AsNode(node);
    name_node = Ref::steal(TableOf<NamedExprVTable>(n)->GetAssignedName(n));
    value = Ref::steal(name_node ? TableOf<NamedExprVTable>(n)->GetRightHandExpression(n) : nullptr);
  } else if (PyObject_TypeCheck(node, gSingleUsedArgumentType)) {
    Node* n = AsNode(node);
    name_node = Ref::steal(TableOf<SingleUsedArgumentVTable>(n)->GetNameAssigned(n));
    value = Ref::steal(name_node ? TableOf<SingleUsedArgumentVTable>(n)->GetNamedRightHandExpression(n) : nullptr);
  } else {
    return kit::Check(false) ? kit::NewNone() : nullptr;
  }
  if (!value || !Ok(w->vtab->ProcessTargets(w, name_node.get(), value.get(), Py_None))) return nullptr;
  return w->vtab->VisitNode(w, value.get());
}

PyObject* VisitMatchStmt(W* w, PyObject* node) {
  if (!NotNone(node, "GetTestExpression")) return nullptr;
  Node* n = AsNode(node);
  Ref subject = Ref::steal(TableOf<TestExpressionVTable>(n)->GetTestExpression(n));
  if (!subject) return nullptr;
  // Only the subject is visited here; a subject that is not a node is passed over without an
  // error.
  if (PyObject_TypeCheck(subject.get(), gNodeType)) return w->vtab->VisitNode(w, subject.get());
  return kit::NewNone();
}

// The pattern goes first because the guard and body can use its captures: in `case x if x > 0:` x
// is recorded as defined before the guard that reads it is visited.
PyObject* VisitCaseStmt(W* w, PyObject* node) {
  if (!NotNone(node, "GetPattern")) return nullptr;
  Node* n = AsNode(node);
  const CaseStmtVTable* t = TableOf<CaseStmtVTable>(n);
  Ref pattern = Ref::steal(t->GetPattern(n));
  if (!pattern) return nullptr;
  // A pattern that is one capture, literal or dotted value (case x:, case
  // Color.RED:) arrives without a pseudo-node; it is taken like the same
  // item inside one.
  if (pattern.get() != Py_None && !Ok(VisitPatternItem(w, pattern.get()))) return nullptr;
  Ref guard = Ref::steal(t->GetGuard(n));
  if (!guard || !Ok(VisitOptional(w, guard.get()))) return nullptr;
  Ref body = Ref::steal(t->GetBody(n));
  return body ? VisitOptional(w, body.get()) : nullptr;
}

PyObject* VisitPatternNode(W* w, PyObject* node) {
  if (!NotNone(node, "fChildren")) return nullptr;
  // Nested patterns come back here through VisitPatternItem, so the depth follows the source text.
  // Python's recursion limit turns excessive nesting into an exception instead of a stack
  // overflow. The guard object is declared only after a successful entry, so each entry is matched
  // by one leave on every return path.
  if (Py_EnterRecursiveCall(" in _VisitPatternNode")) return nullptr;
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  Node* n = AsNode(node);
  Py_ssize_t start = 0;
  if (PyObject_TypeCheck(node, gClassPatternType)) {
    // The class in `case Point(x, y):` is read, not bound. It is visited as an expression and the
    // loop starts at 1, since VisitPatternItem would record a plain name like Point as a capture.
    Ref cls = Ref::steal(ChildOf(n, 0));
    if (!cls || !Ok(w->vtab->VisitNode(w, cls.get()))) return nullptr;
    start = 1;
  } else if (PyObject_TypeCheck(node, gClassArgumentPatternType)) {
    // In `Point(x=a)` the argument's children are x, = and a. Starting at 2 skips the attribute
    // name x, which is not a variable, and leaves a as the capture. Without "=" in second place
    // all children are walked.
    const int keyword = ChildTextIs(n, 1, "=");
    if (keyword < 0) return nullptr;
    if (keyword) start = 2;
  }
  for (Py_ssize_t i = start;; ++i) {
    // The count is fetched on every round, as visiting a child may change the node's children.
    const Py_ssize_t count = ChildLen(n);
    if (count < 0) return nullptr;
    if (i >= count) break;
    Ref child = Ref::steal(ChildOf(n, i));
    if (!child || !Ok(VisitPatternItem(w, child.get()))) return nullptr;
  }
  return kit::NewNone();
}

PyObject* VisitTypeParameter(W* w, PyObject* node) {
  if (!NotNone(node, "GetName")) return nullptr;
  Node* n = AsNode(node);
  const TypeParameterVTable* t = TypeParam(node);
  Ref name = Ref::steal(t->GetName(n));
  if (!name) return nullptr;
  if (name.get() == Py_None) return kit::NewNone();
  Ref prefix = Ref::steal(t->GetPrefix(n));
  // A failure at any accessor leaves the later ones null, so testing `dflt` alone is enough.
  // Py_None is not a failure here; it means the part is absent.
  Ref spec = Ref::steal(prefix ? t->GetSpecNode(n) : nullptr);
  Ref dflt = Ref::steal(spec ? t->GetDefaultNode(n) : nullptr);
  if (!dflt) return nullptr;
  Ref spec_text = Ref::borrow(Py_None);
  if (spec.get() != Py_None) {
    // The spec is visited for the names it uses and also rendered to text for the packed entry;
    // the default below gets the same treatment.
    if (!Ok(w->vtab->VisitNode(w, spec.get()))) return nullptr;
    spec_text = Ref::steal(TextFor(w, spec.get()));
    if (!spec_text) return nullptr;
  }
  Ref default_text = Ref::borrow(Py_None);
  if (dflt.get() != Py_None) {
    if (!Ok(w->vtab->VisitNode(w, dflt.get()))) return nullptr;
    default_text = Ref::steal(TextFor(w, dflt.get()));
    if (!default_text) return nullptr;
  }
  // The visits above happen on any line, but the argument info is stored only when the current
  // logical line starts a scope. Otherwise the method ends with None, and a negative answer is
  // passed on as an error.
  const int scope_start = IsScopeStartLine(w->_fLogical);
  if (scope_start <= 0) return scope_start < 0 ? nullptr : kit::NewNone();
  Ref info = Ref::steal(PackOps().PackTypeParameter(Packed(), prefix.get(), spec_text.get(), default_text.get()));
  return info ? w->vtab->AddArgInfoBytes(w, name.get(), info.get()) : nullptr;
}

PyObject* VisitTypeAliasStmt(W* w, PyObject* node) {
  if (!NotNone(node, "GetAliasName")) return nullptr;
  Node* n = AsNode(node);
  const TypeAliasStmtVTable* t = TableOf<TypeAliasStmtVTable>(n);
  Ref name_node = Ref::steal(t->GetAliasName(n));
  if (!name_node) return nullptr;
  // A target that is not a plain name, a missing definition or a definition without text each end
  // the visit with None before anything is recorded.
  if (!PyObject_TypeCheck(name_node.get(), gNameLiteralType)) return kit::NewNone();
  Ref name = Ref::borrow(AsNode(name_node.get())->fText);
  Ref definition = Ref::steal(t->GetAliasDefinition(n));
  if (!definition) return nullptr;
  if (definition.get() == Py_None) return kit::NewNone();
  if (!kit::ConvertType(w->_fToText, gConverterType, false)) return nullptr;
  auto* converter = reinterpret_cast<NodeToTextConverterObject*>(w->_fToText);
  // Keeps the converter alive during the call, even if the walker's _fToText is replaced
  // meanwhile.
  Ref held = Ref::borrow(w->_fToText);
  Ref definition_text = Ref::steal(converter->vtab->TextForHintNode(converter, definition.get()));
  if (!definition_text) return nullptr;
  if (definition_text.get() == Py_None) return kit::NewNone();
  Ref params = Ref::steal(t->GetTypeParameters(n));
  // For `type Pair[T] = list[T]` this gives "[T]" and also records the equivalence for T, so that
  // entry is in place before the definition, which mentions T, is visited at the end.
  Ref params_text = Ref::steal(params ? AliasParameters(w, params.get()) : nullptr);
  if (!params_text) return nullptr;
  Ref info = Ref::steal(PackOps().PackTypeAlias(Packed(), name.get(), params_text.get(), definition_text.get()));
  // The alias is defined and its packed entry stored before the definition is visited, so a
  // definition that refers to its own alias finds the name already recorded.
  if (!info || !Ok(w->vtab->AddNameDefined(w, name.get())) || !Ok(w->vtab->AddTypeEquiv(w, name.get(), info.get())))
    return nullptr;
  return w->vtab->VisitNode(w, definition.get());
}

}  // namespace treeprobe::walker
