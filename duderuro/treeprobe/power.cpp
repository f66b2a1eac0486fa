// Powers (a base with trailers and "**"), unary operations and named
// expressions with their operation lists: CPower, CFactorExpr, CNamedExpr.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

const char kUnaryOperatorDoc[] = " Return leading -, +, or ~ ";

namespace {

// Child 0 of a power node when it is an atom expression (a new reference in
// *base either way); false with an error.
bool PowerBase(Node* self, Ref& base, bool& atom_expr) {
  // The reference lands in base before its kind is tested, so the caller owns child 0 whichever
  // way atom_expr turns out.
  base = Ref::steal(NodeItem(self, 0));
  if (!base) return false;
  // None is ruled out first. The type check also accepts subclasses of the atom expression class.
  atom_expr = base.get() != Py_None && PyObject_TypeCheck(base.get(), gAtomExprType);
  return true;
}

}  // namespace

// For x ** 2 child 0 is a plain node and is itself the atom. When child 0 is an atom expression,
// the question goes to that node through its own table, so the answer is its atom and not the
// whole expression.
PyObject* PowerGetAtom(Node* self) {
  Ref base;
  bool atom_expr = false;
  if (!PowerBase(self, base, atom_expr)) return nullptr;
  if (!atom_expr) return base.release();
  Node* n = AsNode(base.get());
  return TableOf<AtomWithTrailersVTable>(n)->GetAtom(n);
}

// Handles two tree shapes. With an atom expression as child 0, that node supplies the trailers.
// Otherwise they lie flat in the power node: children a, .b, (c), **, 2 give the list .b, (c), and
// a node without trailers gives an empty list.
PyObject* PowerGetTrailers(Node* self) {
  Ref base;
  bool atom_expr = false;
  if (!PowerBase(self, base, atom_expr)) return nullptr;
  if (atom_expr) {
    Node* n = AsNode(base.get());
    return TableOf<AtomWithTrailersVTable>(n)->GetTrailers(n);
  }
  Ref trailers = Ref::steal(PyList_New(0));
  if (!trailers) return nullptr;
  for (Py_ssize_t i = 1;; ++i) {
    // The length is read again on each round, so the bound follows the child list as it is now.
    const Py_ssize_t count = ChildLen(self);
    if (count < 0) return nullptr;
    if (i >= count) break;
    Ref child = Ref::steal(NodeItem(self, i));
    if (!child) return nullptr;
    // None has no fText to read, so it must be turned into an error before the cast to a node
    // below.
    if (child.get() == Py_None) {
      kit::NoneHasNo("fText");
      return nullptr;
    }
    // The first "**" ends the trailers; what follows is the exponent. Without one the loop runs to
    // the last child.
    if (TextIs(AsNode(child.get())->fText, "**")) break;
    if (PyList_Append(trailers.get(), child.get()) < 0) return nullptr;
  }
  return trailers.release();
}

// Returns None when no child has the text "**". The operator string is interned once and kept for
// later calls.
PyObject* PowerGetExponentNode(Node* self) {
  static PyObject* power = PyUnicode_InternFromString("**");
  if (!power) return nullptr;
  const int has = self->vtab->DoesChildTextMatch(self, power);
  if (has < 0) return nullptr;
  if (!has) return kit::NewNone();
  // The exponent is taken as the last child, which holds however many trailers come before the
  // operator.
  return NodeItem(self, -1);
}

// In -x the operator is child 0 and the operand follows it.
PyObject* FactorGetUnaryOperator(Node* self) {
  Ref text = Ref::steal(ChildTextOf(self, 0));
  return TextAmong(text.get(), {"+", "-", "~"});
}

// The children of a := b are the name, the operator and the value, hence positions 0 and 2.
PyObject* NamedGetAssignedName(Node* self) { return NodeItem(self, 0); }
PyObject* NamedGetRightHandExpression(Node* self) { return NodeItem(self, 2); }

using PowerOps = NodeOps<kit::Override<GetAtomOp, PowerGetAtom>, kit::Override<GetTrailersOp, PowerGetTrailers>,
                         NodeOp<"GetExponentNode", &PowerVTable::GetExponentNode, PowerGetExponentNode>>;

// GetAtom and GetTrailers are overrides of entries of the atom-with-trailers table, so callers
// that go through that table reach the power versions. Only GetExponentNode is new. The base type
// has to exist before this runs.
bool MakePowerClass(PyObject* m) {
  return MakeNode<PowerOps, &gPowerVTable>(
      m, {.name = "duderuro.treeprobe.CPower", .base = gAtomWithTrailersType, .final = true}, gAtomWithTrailersVTable,
      &gPowerType);
}

// A named struct instead of a plain alias, because it has to carry its own kDoc.
struct FactorExprGetUnaryOperatorOp
    : StrOp<"GetUnaryOperator", &FactorExprVTable::GetUnaryOperator, FactorGetUnaryOperator> {
  static constexpr const char* kDoc = kUnaryOperatorDoc;
};
using FactorExprOps = NodeOps<FactorExprGetUnaryOperatorOp>;

bool MakeFactorExprClass(PyObject* m) {
  return MakeNode<FactorExprOps, &gFactorExprVTable>(
      m, {.name = "duderuro.treeprobe.CFactorExpr", .base = gExpressionType}, gExpressionVTable, &gFactorExprType);
}

using NamedExprOps =
    NodeOps<NodeOp<"GetAssignedName", &NamedExprVTable::GetAssignedName, NamedGetAssignedName>,
            NodeOp<"GetRightHandExpression", &NamedExprVTable::GetRightHandExpression, NamedGetRightHandExpression>>;

bool MakeNamedExprClass(PyObject* m) {
  return MakeNode<NamedExprOps, &gNamedExprVTable>(
      m, {.name = "duderuro.treeprobe.CNamedExpr", .base = gExpressionType, .final = true}, gExpressionVTable,
      &gNamedExprType);
}

}  // namespace treeprobe
