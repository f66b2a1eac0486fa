// The type-parameter nodes with their operation lists: CTypeParameter,
// CWithTypeParameters (parameterized def and class headers) and
// CTypeAliasStmt.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

const char kNameIndexDoc[] = " Get the child index for name. Returns -1 if no name (shouldn't happen) ";

namespace {

// Sibling getters are called through the node's table, so the implementation held in that node's
// own table is the one that runs.
const TypeParameterVTable* Ops(Node* self) { return TableOf<TypeParameterVTable>(self); }

// The name's child index through the table: 0, 1, -1 for none; -2 with an error.
Py_ssize_t NameIndex(Node* self) {
  // The slot can return -1 for "no name" as well as for a failure, so a pending exception decides
  // which it is. Folding every failure into -2 lets callers make one test for an error and one for
  // a missing name.
  const Py_ssize_t i = Ops(self)->GetNameIndex(self);
  return (i < -1 || (i == -1 && PyErr_Occurred())) ? -2 : i;
}

// The child after the name's token at `offset` when its text is `tok`, else None.
PyObject* AfterName(Node* self, Py_ssize_t i, Py_ssize_t offset, std::string_view tok) {
  // For `T: int` with i = 0 and offset 1, child 1 is ":" and child 2, the bound, is returned. A
  // negative match is a failure, not a mismatch.
  const int match = ChildTextIs(self, i + offset, tok);
  if (match < 0) return nullptr;
  if (!match) return kit::NewNone();
  return NodeChild(self, i + offset + 1);
}

// fChildren[start:stop] as a new list (negative bounds from the end).
PyObject* ChildSlice(Node* self, Py_ssize_t start, Py_ssize_t stop) {
  // PyList_GET_SIZE does no type check, so None has to be turned into a Python error first.
  if (self->fChildren == Py_None) {
    kit::NotSubscriptable(Py_None);
    return nullptr;
  }
  const Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
  // PyList_GetSlice does not count negative bounds from the end, so stop is converted here and
  // held at 0: five children with stop -2 give 3, one child gives 0. start is used as it is; the
  // callers pass 0 or 1.
  if (stop < 0) stop = stop + n < 0 ? 0 : stop + n;
  return PyList_GetSlice(self->fChildren, start, stop);
}

}  // namespace

PyObject* TypeParamGetPrefix(Node* self) {
  Ref text = Ref::steal(ChildTextOf(self, 0));
  return TextAmong(text.get(), {"*", "**"});
}

Py_ssize_t TypeParamGetNameIndex(Node* self) {
  // A "*" or "**" in child 0 moves the name to child 1. `**P` has two children and gives 1, plain
  // `T` gives 0, and a lone star or an empty node gives -1.
  Ref prefix = Ref::steal(Ops(self)->GetPrefix(self));
  if (!prefix) return -2;
  const Py_ssize_t count = CountOf(self);
  if (count == -1 && PyErr_Occurred()) return -2;
  if (prefix.get() != Py_None) return count >= 2 ? 1 : -1;
  return count != 0 ? 0 : -1;
}

PyObject* TypeParamGetName(Node* self) {
  const Py_ssize_t i = NameIndex(self);
  if (i == -2) return nullptr;
  if (i == -1) return kit::NewNone();
  return ChildTextOf(self, i);
}

PyObject* TypeParamGetNameNode(Node* self) {
  const Py_ssize_t i = NameIndex(self);
  if (i == -2) return nullptr;
  if (i == -1) return kit::NewNone();
  return NodeChild(self, i);
}

PyObject* TypeParamGetSpecNode(Node* self) {
  const Py_ssize_t i = NameIndex(self);
  if (i == -2) return nullptr;
  if (i == -1) return kit::NewNone();
  // A bound's colon stands directly after the name, so the bound itself is at i + 2.
  return AfterName(self, i, 1, ":");
}

PyObject* TypeParamGetDefaultNode(Node* self) {
  const Py_ssize_t i = NameIndex(self);
  if (i == -2) return nullptr;
  if (i == -1) return kit::NewNone();
  // "=" directly after the name (no bound), else after a bound.
  const int unbounded = ChildTextIs(self, i + 1, "=");
  if (unbounded < 0) return nullptr;
  if (unbounded) return NodeChild(self, i + 2);
  // With a bound the children run name, ":", bound, "=", default. For `T: int = str` and i = 0 the
  // "=" is child 3 and the default child 4.
  return AfterName(self, i, 3, "=");
}

// The last child is the def or class being parameterized; all children before it are returned.
PyObject* WithTypeParamsGetTypeParameters(Node* self) { return ChildSlice(self, 0, -1); }
PyObject* WithTypeParamsGetScopedStatement(Node* self) { return NodeItem(self, -1); }

// Drops the name in front and the last two children, the definition being the very last. Six
// children give children 1 to 3; three children give an empty list.
PyObject* TypeAliasGetTypeParameters(Node* self) { return ChildSlice(self, 1, -2); }
PyObject* TypeAliasGetAliasName(Node* self) { return NodeItem(self, 0); }
PyObject* TypeAliasGetAliasDefinition(Node* self) { return NodeItem(self, -1); }

struct TypeParameterGetNameIndexOp
    : kit::Op<"_GetNameIndex", &TypeParameterVTable::GetNameIndex, TypeParamGetNameIndex> {
  // -1 is a valid answer meaning no name, so failure needs a value of its own.
  static constexpr auto kError = -2;
  static constexpr const char* kDoc = kNameIndexDoc;
};
using TypeParameterOps =
    NodeOps<StrOp<"GetName", &TypeParameterVTable::GetName, TypeParamGetName>,
            NodeOp<"GetNameNode", &TypeParameterVTable::GetNameNode, TypeParamGetNameNode>,
            StrOp<"GetPrefix", &TypeParameterVTable::GetPrefix, TypeParamGetPrefix>, TypeParameterGetNameIndexOp,
            NodeOp<"GetSpecNode", &TypeParameterVTable::GetSpecNode, TypeParamGetSpecNode>,
            NodeOp<"GetDefaultNode", &TypeParameterVTable::GetDefaultNode, TypeParamGetDefaultNode>>;

// gNodeType is read when this runs, so the node class must have been made before.
bool MakeTypeParameterClass(PyObject* m) {
  return MakeNode<TypeParameterOps, &gTypeParameterVTable>(
      m, {.name = "duderuro.treeprobe.CTypeParameter", .base = gNodeType}, gNodeVTable, &gTypeParameterType);
}

// These two are plain Python methods without a table slot, which is why the class below is made
// with an empty operation list.
PyMethodDef kWithTypeParametersMethods[] = {
    kit::Def<"GetTypeParameters", WithTypeParamsGetTypeParameters>::Method(),
    kit::Def<"GetTypeParameterScopedStatement", WithTypeParamsGetScopedStatement>::Method(),
    kit::kEnd,
};

bool MakeWithTypeParametersClass(PyObject* m) {
  return MakeNode<NodeOps<>, &gWithTypeParametersVTable>(
      m, {.name = "duderuro.treeprobe.CWithTypeParameters", .base = gStmtType}, gStmtVTable, &gWithTypeParametersType,
      kWithTypeParametersMethods);
}

using TypeAliasStmtOps =
    NodeOps<ListOp<"GetTypeParameters", &TypeAliasStmtVTable::GetTypeParameters, TypeAliasGetTypeParameters>,
            NodeOp<"GetAliasName", &TypeAliasStmtVTable::GetAliasName, TypeAliasGetAliasName>,
            NodeOp<"GetAliasDefinition", &TypeAliasStmtVTable::GetAliasDefinition, TypeAliasGetAliasDefinition>>;

bool MakeTypeAliasStmtClass(PyObject* m) {
  return MakeNode<TypeAliasStmtOps, &gTypeAliasStmtVTable>(
      m, {.name = "duderuro.treeprobe.CTypeAliasStmt", .base = gStmtType}, gStmtVTable, &gTypeAliasStmtType);
}

}  // namespace treeprobe
