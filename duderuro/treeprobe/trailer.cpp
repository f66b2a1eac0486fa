// CTrailer (".name", "(...)", "[...]") and the atoms with trailers,
// CAtomWithTrailers and CAtomExpr, with their operation lists and their text
// forms for debugging output.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

// --- CTrailer ---------------------------------------------------------------------------

PyObject* TrailerGetDotName(Node* self) {
  const Py_ssize_t count = CountOf(self);
  // A count of -1 is an error just when an exception is pending; without one it falls through to
  // the test below and gives None.
  if (count == -1 && PyErr_Occurred()) return nullptr;
  // A ".name" trailer has exactly two children, the dot and the name. `()` also has two, so the
  // first child's text is tested as well.
  if (count != 2) return kit::NewNone();
  Ref first = Ref::steal(NodeChild(self, 0));
  if (!first) return nullptr;
  if (!LeafTextIs(first.get(), ".")) return kit::NewNone();
  Ref name = Ref::steal(NodeChild(self, 1));
  if (!name) return nullptr;
  // The name has to be a name literal node for its text to be returned. The new reference keeps
  // that text valid after `name` is released.
  if (name.get() != Py_None && PyObject_TypeCheck(name.get(), gNameLiteralType))
    return Py_NewRef(AsNode(name.get())->fText);
  return kit::NewNone();
}

PyObject* TrailerGetNestedNode(Node* self) {
  const Py_ssize_t count = CountOf(self);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  // `(x)` and `[x]` have three children, with the content in the middle. Empty parentheses have
  // two and give None, as a ".name" trailer does.
  if (count != 3) return kit::NewNone();
  Ref open = Ref::steal(ChildTextOf(self, 0));
  if (!open) return nullptr;
  if (!TextIs(open.get(), "[") && !TextIs(open.get(), "(")) return kit::NewNone();
  return NodeChild(self, 1);
}

PyObject* TrailerGetInitialToken(Node* self) {
  const Py_ssize_t count = CountOf(self);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  // The count is passed along so that a trailer without children fails with this message instead
  // of an index error.
  return FirstChildText(self, count, "Trailer node with no children");
}

// --- CAtomWithTrailers, CAtomExpr ---------------------------------------------------------

PyObject* AtomWithTrailersGetAtom(Node*) {
  // Abstract here: a subclass supplies the real reader, as CAtomExpr does through its overrides.
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

PyObject* AtomWithTrailersGetTrailers(Node*) {
  PyErr_SetNone(PyExc_NotImplementedError);
  return nullptr;
}

PyObject* AtomExprGetPrefix(Node* self) {
  const Py_ssize_t count = CountOf(self);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  // A lone `await` has nothing to apply to, so it counts as the atom, not as a prefix.
  if (count < 2) return kit::NewNone();
  Ref first = Ref::steal(NodeChild(self, 0));
  if (!first) return nullptr;
  Ref second = Ref::steal(NodeChild(self, 1));
  if (!second) return nullptr;
  // In `await x` the keyword is followed by the atom and is a prefix. If a trailer follows
  // directly, as in `await.x`, the keyword is itself the atom and there is no prefix. The answer
  // shifts every position that AtomPosition hands out.
  if (first.get() != Py_None && PyObject_TypeCheck(first.get(), gKeywordLiteralType) &&
      TextIs(AsNode(first.get())->fText, "await") &&
      !(second.get() != Py_None && PyObject_TypeCheck(second.get(), gTrailerType)))
    return first.release();
  return kit::NewNone();
}

namespace {

// The position of the atom: 1 after an await prefix, else 0; -1 with an error.
Py_ssize_t AtomPosition(Node* self) {
  // Asks through the table, so a Python subclass that overrides GetPrefix also moves the atom and
  // the trailers.
  Ref prefix = Ref::steal(TableOf<AtomExprVTable>(self)->GetPrefix(self));
  if (!prefix) return -1;
  return prefix.get() == Py_None ? 0 : 1;
}

}  // namespace

PyObject* AtomExprGetAtom(Node* self) {
  // A token has no children to index, so it has no atom; this is settled before GetPrefix is
  // called.
  if (self->fChildren == Py_None) return kit::NewNone();
  const Py_ssize_t pos = AtomPosition(self);
  if (pos < 0) return nullptr;
  return NodeItem(self, pos);
}

PyObject* AtomExprGetTrailers(Node* self) {
  if (self->fChildren == Py_None) return PyList_New(0);
  const Py_ssize_t pos = AtomPosition(self);
  if (pos < 0) return nullptr;
  // GetPrefix may have run Python code that changed fChildren, so it is tested again before the
  // slice.
  if (self->fChildren == Py_None) return PyList_New(0);
  // Everything behind the atom is a trailer: `await a.b(c)` has its atom at 1, so the slice starts
  // at 2 and holds `.b` and `(c)`. With no trailers it is an empty list.
  return SliceOf(self->fChildren, pos + 1, PY_SSIZE_T_MAX);
}

// Reads both parts in one call. False means an exception is set; `atom` may already be filled
// then, so callers must not use either result.
bool AtomAndTrailersOf(Node* node, Ref& atom, Ref& trailers) {
  // The test is for the exact type. Subclasses and other classes with this table go through their
  // slots, so their overrides are kept; GetTrailers is not called when GetAtom failed.
  if (!Py_IS_TYPE(AsObject(node), gAtomExprType)) {
    const auto* t = TableOf<AtomWithTrailersVTable>(node);
    atom = Ref::steal(t->GetAtom(node));
    trailers = Ref::steal(atom ? t->GetTrailers(node) : nullptr);
    return static_cast<bool>(trailers);
  }
  // The module's own class, whose operations no subclass replaces: its
  // prefix is read once for both.
  if (node->fChildren == Py_None) {
    atom = Ref::borrow(Py_None);
    trailers = Ref::steal(PyList_New(0));
    return static_cast<bool>(trailers);
  }
  const Py_ssize_t pos = AtomPosition(node);
  if (pos < 0) return false;
  atom = Ref::steal(NodeItem(node, pos));
  if (!atom) return false;
  trailers = Ref::steal(node->fChildren == Py_None ? PyList_New(0) : SliceOf(node->fChildren, pos + 1, PY_SSIZE_T_MAX));
  return static_cast<bool>(trailers);
}

// --- Text forms ------------------------------------------------------------------------------

namespace {

// "<N at id 0x...": the class's name and the node's identity.
PyObject* ReprHead(PyObject* o) {
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(o)));
  Ref id = Ref::steal(PyLong_FromVoidPtr(o));
  // Base 16 gives the "0x" form that Python's hex() prints for id().
  Ref hex = Ref::steal(id ? PyNumber_ToBase(id.get(), 16) : nullptr);
  if (!name || !hex) return nullptr;
  return PyUnicode_FromFormat("<%U at id %U", name.get(), hex.get());
}

// The first token picks the form and thereby the reader to call. The readers go through the table,
// and an error in one of them makes repr raise.
PyObject* TrailerRepr(PyObject* o) {
  Node* self = AsNode(o);
  Ref head = Ref::steal(ReprHead(o));
  if (!head) return nullptr;
  const auto* ops = TableOf<TrailerVTable>(self);
  Ref tok = Ref::steal(ops->GetInitialToken(self));
  if (!tok) return nullptr;
  if (TextIs(tok.get(), ".")) {
    Ref name = Ref::steal(ops->GetDotName(self));
    if (!name) return nullptr;
    // %S accepts any object, so a dot without a name literal behind it prints as ".None>" instead
    // of failing.
    return PyUnicode_FromFormat("%U .%S>", head.get(), name.get());
  }
  const bool paren = TextIs(tok.get(), "(");
  if (paren || TextIs(tok.get(), "[")) {
    Ref nested = Ref::steal(ops->GetNestedNode(self));
    if (!nested) return nullptr;
    // %R prints the nested node through its own repr. `()` has no nested node and shows as "( None
    // )>".
    return PyUnicode_FromFormat(paren ? "%U ( %R )>" : "%U [ %R ]>", head.get(), nested.get());
  }
  return PyUnicode_FromFormat("%U children = %R )>", head.get(), self->fChildren);
}

// Needs a class whose GetAtom and GetTrailers are implemented; the NotImplementedError of the
// abstract ones would come out of repr. Nested nodes print through their own repr.
PyObject* AtomWithTrailersRepr(PyObject* o) {
  Node* self = AsNode(o);
  Ref head = Ref::steal(ReprHead(o));
  if (!head) return nullptr;
  const auto* ops = TableOf<AtomWithTrailersVTable>(self);
  Ref atom = Ref::steal(ops->GetAtom(self));
  if (!atom) return nullptr;
  Ref trailers = Ref::steal(ops->GetTrailers(self));
  if (!trailers) return nullptr;
  return PyUnicode_FromFormat("%U atom = %R trailers = %R>", head.get(), atom.get(), trailers.get());
}

}  // namespace

const PyType_Slot kTrailerSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&TrailerRepr)},
    {0, nullptr},
};

// CAtomExpr names no slots of its own and inherits this repr from its base class.
const PyType_Slot kAtomWithTrailersSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&AtomWithTrailersRepr)},
    {0, nullptr},
};

using TrailerOps = NodeOps<StrOp<"GetDotName", &TrailerVTable::GetDotName, TrailerGetDotName>,
                           NodeOp<"GetNestedNode", &TrailerVTable::GetNestedNode, TrailerGetNestedNode>,
                           StrOp<"GetInitialToken", &TrailerVTable::GetInitialToken, TrailerGetInitialToken>>;

bool MakeTrailerClass(PyObject* m) {
  return MakeNode<TrailerOps, &gTrailerVTable>(
      m, {.name = "duderuro.treeprobe.CTrailer", .base = gNodeType, .final = true, .slots = kTrailerSlots}, gNodeVTable,
      &gTrailerType);
}

using AtomWithTrailersOps = NodeOps<GetAtomOp, GetTrailersOp>;

bool MakeAtomWithTrailersClass(PyObject* m) {
  return MakeNode<AtomWithTrailersOps, &gAtomWithTrailersVTable>(
      m, {.name = "duderuro.treeprobe.CAtomWithTrailers", .base = gExpressionType, .slots = kAtomWithTrailersSlots},
      gExpressionVTable, &gAtomWithTrailersType);
}

using AtomExprOps =
    NodeOps<kit::Override<GetAtomOp, AtomExprGetAtom>, kit::Override<GetTrailersOp, AtomExprGetTrailers>,
            NodeOp<"GetPrefix", &AtomExprVTable::GetPrefix, AtomExprGetPrefix>>;

// The two overrides take over the base's GetAtom and GetTrailers slots, and GetPrefix is added
// behind them. CAtomWithTrailers has to be made first, because its type is read here as the base.
bool MakeAtomExprClass(PyObject* m) {
  return MakeNode<AtomExprOps, &gAtomExprVTable>(
      m, {.name = "duderuro.treeprobe.CAtomExpr", .base = gAtomWithTrailersType}, gAtomWithTrailersVTable,
      &gAtomExprType);
}

}  // namespace treeprobe
