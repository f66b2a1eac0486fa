// The argument and parameter nodes with their operation lists, and the
// module functions that read argument lists into CArgInfo records.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

namespace {

// Readers walk a list node's children from left to right, filling one current record until a comma
// or the end of the list closes it, and collect the records in a new Python list.
// GetDefiningArgInfoList and GetUsedArgInfoList choose the reader by node type, and the readers
// ask single nodes for their parts through the vtable operations defined further down, which go by
// child position. A record field that holds None counts as unset. Functions that return an object
// give a new reference, or null with a Python exception set. The Make functions fill the type
// globals that the readers test nodes against.
ArgInfoObject* AsArgInfo(PyObject* o) { return reinterpret_cast<ArgInfoObject*>(o); }

PyObject* NewArgInfo() { return NewArgInfoRecord(); }

// Stores a new reference in a record field.
void Put(PyObject*& field, PyObject* new_ref) { kit::Assign(field, new_ref); }

// A prefix alone is enough: in "a, *, b" the bare star yields a record of its own with prefix "*"
// and no name.
bool HasNameOrPrefix(PyObject* rec) { return AsArgInfo(rec)->name != Py_None || AsArgInfo(rec)->prefix != Py_None; }

// The token text of child i is `s` (through the table); -1 with an error.
int TextAt(Node* self, Py_ssize_t i, std::string_view s) { return ChildTextIs(self, i, s); }

// A one-item list.
PyObject* ListOf(PyObject* item) {
  // Null passes straight through with the exception already set, so a call that may fail can be
  // nested as the argument.
  if (!item) return nullptr;
  // Takes over the caller's reference. "O" in Py_BuildValue adds the list's own, so this one must
  // be dropped whether or not the list is built.
  Ref hold = Ref::steal(item);
  return Py_BuildValue("[O]", item);
}

// The cast is unchecked, so the node must already be known to be a CFunctionParameterDef.
const FunctionParameterDefVTable* ParamTable(Node* n) {
  return static_cast<const FunctionParameterDefVTable*>(n->vtab);
}
const SingleUsedArgumentVTable* UsedArgTable(Node* n) { return static_cast<const SingleUsedArgumentVTable*>(n->vtab); }

// A record of one parameter: name and annotation of a CFunctionParameterDef.
bool FillFromParam(PyObject* rec, Node* param) {
  Ref name = Ref::steal(ParamTable(param)->GetName(param));
  if (!name) return false;
  Ref type_expr = Ref::steal(ParamTable(param)->GetTypeExpr(param));
  if (!type_expr) return false;
  // Stored only after both reads succeeded, so a failure leaves the record as it was.
  Put(AsArgInfo(rec)->name, name.release());
  Put(AsArgInfo(rec)->type_expr, type_expr.release());
  return true;
}

// The records read from the children of a list node: the list so far and
// the record being filled.
struct Records {
  Ref out, rec, children;

  // TypeError "'NoneType' object is not iterable" for a node without children.
  bool Start(Node* node) {
    if (node->fChildren == Py_None) {
      kit::NotIterable(Py_None);
      return false;
    }
    // A strong reference keeps this list alive through the walk even if the node is given another
    // one meanwhile.
    children = Ref::borrow(node->fChildren);
    out = Ref::steal(PyList_New(0));
    rec = Ref::steal(NewArgInfo());
    return out && rec;
  }
  // Read afresh on each loop test, so a list that shrinks during the walk is not indexed past its
  // end.
  Py_ssize_t count() const { return PyList_GET_SIZE(children.get()); }
  PyObject* child(Py_ssize_t k) const { return PyList_GET_ITEM(children.get(), k); }
  // Appends the current record and starts a fresh one.
  bool Push() {
    if (PyList_Append(out.get(), rec.get()) < 0) return false;
    // The record just appended now belongs to the result, so later children must fill another one.
    rec = Ref::steal(NewArgInfo());
    return static_cast<bool>(rec);
  }
};

PyObject* DefiningFromArglist(Node* node) {
  Records r;
  if (!r.Start(node)) return nullptr;
  Ref& out = r.out;
  Ref& rec = r.rec;
  // These say where the next plain child goes: after "=" into value, after ":" into type_expr. A
  // comma clears both.
  bool is_default = false, is_annotation = false;
  for (Py_ssize_t k = 0; k < r.count(); ++k) {
    PyObject* child = r.child(k);
    if (!NodeHas(child, "fText")) return nullptr;
    Node* c = AsNode(child);
    PyObject* text = c->fText;
    if (IsA(child, gFunctionParameterDefType)) {
      Ref nested = Ref::steal(ParamTable(c)->GetNestedListNode(c));
      if (!nested) return nullptr;
      // A parenthesized parameter becomes a list inside the result, so "a, (b, c)" gives [a, [b,
      // c]]. The current record stays empty and the comma that follows adds nothing.
      if (nested.get() != Py_None) {
        Ref inner_node = Ref::steal(ChildItem(c, 1));
        if (!inner_node) return nullptr;
        Ref inner = Ref::steal(GetDefiningArgInfoList(inner_node.get()));
        if (!inner || PyList_Append(out.get(), inner.get()) < 0) return nullptr;
      } else if (!FillFromParam(rec.get(), c)) {
        return nullptr;
      }
    } else if (TextIs(text, ",")) {
      // The record is empty after a nested list or after "/", and pushing it then would add a
      // parameter that does not exist.
      if (HasNameOrPrefix(rec.get()) && !r.Push()) return nullptr;
      is_default = is_annotation = false;
    } else if (TextIs(text, "*") || TextIs(text, "**")) {
      Put(AsArgInfo(rec.get())->prefix, Py_NewRef(text));
    } else if (TextIs(text, "=")) {
      is_default = true;
    } else if (TextIs(text, ":")) {
      is_annotation = true;
    } else if (TextIs(text, "/")) {
      // The end of the positional-only parameters leaves no record.
    } else if (is_default) {
      // The default is tested before the annotation because ":" leaves is_annotation set until the
      // comma. With children a, :, int, =, 1 the "int" goes to type_expr, then "=" sets is_default
      // and 1 goes to value.
      Put(AsArgInfo(rec.get())->value, Py_NewRef(child));
    } else if (is_annotation) {
      Put(AsArgInfo(rec.get())->type_expr, Py_NewRef(child));
    } else if (IsA(child, gNameLiteralType)) {
      // Reached only when neither flag is set, so in "a=b" the b is stored as the default and does
      // not replace the name.
      Put(AsArgInfo(rec.get())->name, Py_NewRef(child));
    } else if (kit::gAssertions && !TextIs(text, "(") && !TextIs(text, ")")) {
      Ref shown_text = Ref::steal(PyObject_Repr(text));
      Ref shown_cls = shown_text ? Ref::steal(PyObject_Repr(AsObject(Py_TYPE(child)))) : Ref();
      // The class is shown only if the text was, so this one test covers a failure of either repr.
      if (!shown_cls) return nullptr;
      PyErr_Format(PyExc_AssertionError, "Text is not ( or ): text = %U, type(child) = %U", shown_text.get(),
                   shown_cls.get());
      return nullptr;
    }
  }
  // The last parameter has no comma to push it. After a trailing comma the fresh record is still
  // empty and is dropped here.
  if (HasNameOrPrefix(rec.get()) && PyList_Append(out.get(), rec.get()) < 0) return nullptr;
  return out.release();
}

PyObject* DefiningFromParam(Node* node) {
  Ref nested = Ref::steal(ParamTable(node)->GetNestedListNode(node));
  if (!nested) return nullptr;
  // The inner list is wrapped once more, so a lone "(a, b)" gives [[a, b]], the same nesting that
  // DefiningFromArglist produces.
  if (nested.get() != Py_None) return ListOf(GetDefiningArgInfoList(nested.get()));
  Ref rec = Ref::steal(NewArgInfo());
  if (!rec || !FillFromParam(rec.get(), node)) return nullptr;
  return ListOf(rec.release());
}

PyObject* DefiningFromName(PyObject* node) {
  // Acts like a Python assert: with assertions off, a node of any type is taken as the name.
  if (kit::gAssertions && !IsA(node, gNameLiteralType)) {
    if (!NodeHas(node, "fText")) return nullptr;
    Ref pair = Ref::steal(PyTuple_Pack(2, node, AsNode(node)->fText));
    if (!pair) return nullptr;
    // A tuple given as the value becomes the exception's arguments, here the node and its text.
    PyErr_SetObject(PyExc_AssertionError, pair.get());
    return nullptr;
  }
  Ref rec = Ref::steal(NewArgInfo());
  if (!rec) return nullptr;
  Put(AsArgInfo(rec.get())->name, Py_NewRef(node));
  return ListOf(rec.release());
}

// A record of the argument node: prefix (when asked), name and value.
bool FillFromUsedArg(PyObject* rec, Node* arg, bool with_prefix) {
  Ref prefix = with_prefix ? Ref::steal(UsedArgTable(arg)->GetPrefix(arg)) : Ref::borrow(Py_None);
  if (!prefix) return false;
  Ref name = Ref::steal(UsedArgTable(arg)->GetName(arg));
  if (!name) return false;
  Ref value = Ref::steal(UsedArgTable(arg)->GetValue(arg));
  if (!value) return false;
  // As in FillFromParam, all the reads come first, so an error cannot leave the record half
  // filled. Without with_prefix the prefix is set to None.
  Put(AsArgInfo(rec)->prefix, prefix.release());
  Put(AsArgInfo(rec)->name, name.release());
  Put(AsArgInfo(rec)->value, value.release());
  return true;
}

PyObject* UsedFromList(Node* node) {
  Records r;
  if (!r.Start(node)) return nullptr;
  Ref& out = r.out;
  Ref& rec = r.rec;
  for (Py_ssize_t k = 0; k < r.count(); ++k) {
    PyObject* child = r.child(k);
    if (!kit::ConvertType(child, gNodeType, false)) return nullptr;
    PyObject* text = AsNode(child)->fText;
    if (TextIs(text, ",")) {
      if (!r.Push()) return nullptr;
    } else if (TextIs(text, "*") || TextIs(text, "**")) {
      Put(AsArgInfo(rec.get())->prefix, Py_NewRef(text));
    } else if (IsA(child, gSingleUsedArgumentType)) {
      if (!FillFromUsedArg(rec.get(), AsNode(child), true)) return nullptr;
    } else {
      // Any other child is a plain expression. The children *, x therefore give one record with
      // prefix "*" and value x.
      Put(AsArgInfo(rec.get())->value, Py_NewRef(child));
    }
  }
  // Drops the empty record left by a trailing comma: "a, b," yields two records. Testing value is
  // enough for argument nodes too, since GetValue falls back to the node itself when there is no
  // "=".
  if (AsArgInfo(rec.get())->value != Py_None && PyList_Append(out.get(), rec.get()) < 0) return nullptr;
  return out.release();
}

}  // namespace

PyObject* GetTokenEndIndex(PyObject* node) {
  if (node == Py_None) {
    kit::NoneHasNo("GetChildCount");
    return nullptr;
  }
  Ref cur = Ref::borrow(node);
  // Follows the last child down to a leaf. The level count bounds the walk, which would not end in
  // a tree that contains itself.
  for (Py_ssize_t levels = 0;; ++levels) {
    if (TooDeepInTree(levels, "GetTokenEndIndex")) return nullptr;
    Node* n = AsNode(cur.get());
    const Py_ssize_t count = CountOf(n);
    if (count < 0) return nullptr;
    if (count == 0) break;
    Ref last = Ref::steal(ChildItem(n, -1));
    if (!last) return nullptr;
    if (!kit::ConvertType(last.get(), gNodeType, false)) return nullptr;
    cur = std::move(last);
  }
  // The leaf's fContext is read as its token index, and adding one makes the end exclusive: a last
  // token at 7 gives 8.
  const Py_ssize_t index = PyNumber_AsSsize_t(AsNode(cur.get())->fContext, PyExc_OverflowError);
  // -1 is also a possible index, so only a pending exception marks a failure.
  if (index == -1 && PyErr_Occurred()) return nullptr;
  return PyLong_FromSsize_t(index + 1);
}

Py_ssize_t GetMatchingChildTokenFunction(NodeArg node, TextArg text) {
  const Py_ssize_t i = GetMatchingChildToken(node.get(), text.get());
  // Inside the module -1 means no match and -2 an error. Here both become -1, and the pending
  // exception tells them apart.
  return i == -2 ? -1 : i;  // -1 with the error set
}
PyObject* GetTokenEndIndexFunction(NodeArg node) { return GetTokenEndIndex(node.get()); }
PyObject* GetDefiningArgInfoListFunction(NodeArg node) { return GetDefiningArgInfoList(node.get()); }
PyObject* GetUsedArgInfoListFunction(NodeArg node) { return GetUsedArgInfoList(node.get()); }

Py_ssize_t GetMatchingChildToken(PyObject* node, PyObject* text) {
  if (node == Py_None) {
    kit::NoneHasNo("fChildren");
    return -2;
  }
  PyObject* children = AsNode(node)->fChildren;
  if (children == Py_None) return -1;
  // Keeps the list alive while children are converted and compared, as either may run other code.
  Ref hold = Ref::borrow(children);
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(children); ++k) {
    PyObject* child = PyList_GET_ITEM(children, k);
    if (child == Py_None) {
      kit::NoneHasNo("fText");
      return -2;
    }
    if (!kit::ConvertType(child, gNodeType, false)) return -2;
    PyObject* t = AsNode(child)->fText;
    // Identity settles the case of the same string object without a comparison, and it is the only
    // way None matches None.
    if (t == text) return k;
    // PyUnicode_Compare needs two strings, and None never equals one.
    if (t == Py_None || text == Py_None) continue;
    const int same = PyUnicode_Compare(t, text);
    // -1 also means "sorts before", so it is an error only with an exception set.
    if (same == -1 && PyErr_Occurred()) return -2;
    if (same == 0) return k;
  }
  return -1;
}

PyObject* GetDefiningArgInfoList(PyObject* node) {
  Ref cur = Ref::borrow(node);
  if (IsA(node, gParametersType)) {
    const Py_ssize_t n = ChildLen(AsNode(node));
    if (n < 0) return nullptr;
    // Two children are just the parentheses of "()". Otherwise child 1, between them, holds the
    // parameters.
    if (n == 2) return PyList_New(0);
    cur = Ref::steal(ChildItem(AsNode(node), 1));
    if (!cur || !kit::ConvertType(cur.get(), gNodeType)) return nullptr;
  }
  // Nested parameter lists come back into this function through both readers, so the depth is
  // guarded. The result is kept in a variable so that every branch reaches the matching leave
  // call.
  if (Py_EnterRecursiveCall(" in GetDefiningArgInfoList")) return nullptr;
  PyObject* out;
  if (IsA(cur.get(), gDefiningArglistType)) {
    out = DefiningFromArglist(AsNode(cur.get()));
  } else if (IsA(cur.get(), gFunctionParameterDefType)) {
    out = DefiningFromParam(AsNode(cur.get()));
  } else {
    out = DefiningFromName(cur.get());
  }
  Py_LeaveRecursiveCall();
  return out;
}

PyObject* GetUsedArgInfoList(PyObject* node) {
  if (IsA(node, gUsedArglistType) || IsA(node, gTestListStarExprType)) return UsedFromList(AsNode(node));
  Ref rec = Ref::steal(NewArgInfo());
  if (!rec) return nullptr;
  if (IsA(node, gSingleUsedArgumentType)) {
    // A lone argument is read without its prefix, which stays None; UsedFromList asks for it.
    if (!FillFromUsedArg(rec.get(), AsNode(node), false)) return nullptr;
  } else {
    Put(AsArgInfo(rec.get())->value, Py_NewRef(node));
  }
  return ListOf(rec.release());
}

// --- CSingleUsedArgumentNode -----------------------------------------------------------

PyObject* UsedArgGetPrefix(Node* self) {
  Ref t = Ref::steal(ChildTextOf(self, 0));
  if (!t) return nullptr;
  if (TextIs(t.get(), "*") || TextIs(t.get(), "**")) return t.release();
  return kit::NewNone();
}

namespace {

// Child `pick` when the text of child 1 is `op`, else `otherwise` (a new
// reference, or null for None).
PyObject* ChildAfterOperator(Node* self, std::string_view op, Py_ssize_t pick, PyObject* otherwise = nullptr) {
  const int is = TextAt(self, 1, op);
  if (is < 0) return nullptr;
  // The operator is looked for at child 1 only; `pick` is 0 for the left side and 2 for the right.
  if (is) return ChildOf(self, pick);
  return Py_NewRef(otherwise ? otherwise : Py_None);
}

}  // namespace

PyObject* UsedArgGetName(Node* self) { return ChildAfterOperator(self, "=", 0); }
// For children k, =, v this gives v. Without "=" the argument is its own value, so self is
// returned.
PyObject* UsedArgGetValue(Node* self) { return ChildAfterOperator(self, "=", 2, AsObject(self)); }
// "x := 1" has ":=" at child 1, not "=", so GetName gives None and GetValue the whole node, while
// this gives x.
PyObject* UsedArgGetNameAssigned(Node* self) { return ChildAfterOperator(self, ":=", 0); }
PyObject* UsedArgGetNamedRightHandExpression(Node* self) { return ChildAfterOperator(self, ":=", 2); }

int UsedArgIsUnparenthesizedGenExpr(Node* self) {
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return -2;
  // A bare generator argument such as f(x for x in y) has two children, the element and the
  // for-clause.
  if (n != 2) return 0;
  Ref second = Ref::steal(ChildOf(self, 1));
  if (!second) return -2;
  return IsA(second.get(), gCompForType);
}

// --- CFunctionParameterDef -------------------------------------------------------------

PyObject* ParamGetNestedListNode(Node* self) {
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return nullptr;
  if (n != 3) return kit::NewNone();
  // "a: int" has three children as well, so the count alone does not show a nested list; the
  // opening parenthesis does.
  const int open = ChildTextIs(self, 0, "(");
  if (open < 0) return nullptr;
  if (!open) return kit::NewNone();
  return ChildOf(self, 1);
}

PyObject* ParamGetName(Node* self) {
  Ref nested = Ref::steal(ParamTable(self)->GetNestedListNode(self));
  if (!nested) return nullptr;
  // A nested list has no single name. Without this test the "(" at child 0 would be returned.
  if (nested.get() != Py_None) return kit::NewNone();
  return ChildOf(self, 0);
}

PyObject* ParamGetTypeExpr(Node* self) {
  const Py_ssize_t n = CountOf(self);
  if (n < 0) return nullptr;
  if (n != 3) return kit::NewNone();
  // A nested list also has three children, but the ":" test turns it into None.
  return ChildAfterOperator(self, ":", 2);
}

PyMethodDef kArgumentFunctions[] = {
    kit::Def<"_GetMatchingChildToken", GetMatchingChildTokenFunction, "node", "text">::Function(),
    kit::Def<"GetTokenEndIndex", GetTokenEndIndexFunction, "node">::Function(),
    kit::Def<"GetDefiningArgInfoList", GetDefiningArgInfoListFunction, "node">::Function(),
    kit::Def<"GetUsedArgInfoList", GetUsedArgInfoListFunction, "node">::Function(),
    kit::kEnd,
};

using SingleUsedArgumentOps =
    NodeOps<StrOp<"GetPrefix", &SingleUsedArgumentVTable::GetPrefix, UsedArgGetPrefix>,
            NodeOp<"GetName", &SingleUsedArgumentVTable::GetName, UsedArgGetName>,
            NodeOp<"GetValue", &SingleUsedArgumentVTable::GetValue, UsedArgGetValue>,
            kit::Op<"IsUnparenthesizedGenExpr", &SingleUsedArgumentVTable::IsUnparenthesizedGenExpr,
                    UsedArgIsUnparenthesizedGenExpr>,
            NodeOp<"GetNameAssigned", &SingleUsedArgumentVTable::GetNameAssigned, UsedArgGetNameAssigned>,
            NodeOp<"GetNamedRightHandExpression", &SingleUsedArgumentVTable::GetNamedRightHandExpression,
                   UsedArgGetNamedRightHandExpression>>;

// The new class extends the table of the base node with its own operations, and UsedArgTable
// relies on that layout when it casts.
bool MakeSingleUsedArgumentClass(PyObject* m) {
  return MakeNode<SingleUsedArgumentOps, &gSingleUsedArgumentVTable>(
      m, {.name = "duderuro.treeprobe.CSingleUsedArgumentNode", .base = gNodeType, .final = true}, gNodeVTable,
      &gSingleUsedArgumentType);
}

using FunctionParameterDefOps =
    NodeOps<NodeOp<"GetNestedListNode", &FunctionParameterDefVTable::GetNestedListNode, ParamGetNestedListNode>,
            NodeOp<"GetName", &FunctionParameterDefVTable::GetName, ParamGetName>,
            NodeOp<"GetTypeExpr", &FunctionParameterDefVTable::GetTypeExpr, ParamGetTypeExpr>>;

bool MakeFunctionParameterDefClass(PyObject* m) {
  return MakeNode<FunctionParameterDefOps, &gFunctionParameterDefVTable>(
      m, {.name = "duderuro.treeprobe.CFunctionParameterDef", .base = gNodeType, .final = true}, gNodeVTable,
      &gFunctionParameterDefType);
}

// Adds no operations; the class exists so that GetDefiningArgInfoList can recognize the node by
// type.
bool MakeDefiningArglistClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gDefiningArglistVTable>(
      m, {.name = "duderuro.treeprobe.CDefiningArglistNode", .base = gNodeType}, gNodeVTable, &gDefiningArglistType);
}

bool MakeUsedArglistClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gUsedArglistVTable>(m, {.name = "duderuro.treeprobe.CUsedArglistNode", .base = gNodeType},
                                                  gNodeVTable, &gUsedArglistType);
}

bool MakeParametersClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gParametersVTable>(m, {.name = "duderuro.treeprobe.CParametersNode", .base = gNodeType},
                                                 gNodeVTable, &gParametersType);
}

}  // namespace treeprobe
