// CAtom (parenthesized, list, dict and set displays and string runs) with its
// operation list, and the module functions that test atoms.
#include "duderuro/treeprobe/internal.h"
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {
namespace {

// "[", "{" or "(" when the first child is one, else None.
PyObject* GetInitialBracket(Node* self) {
  const Py_ssize_t count = ChildLen(self);
  if (count < 0) return nullptr;
  Ref text = Ref::steal(FirstChildText(self, count, "Atom node with no children"));
  return TextAmong(text.get(), {"[", "{", "("});
}

bool IsNodeOf(PyObject* o, PyTypeObject* t) { return o != Py_None && PyObject_TypeCheck(o, t); }

// The child count of a node object (0 for None); -1 with an error.
Py_ssize_t CountOfObject(PyObject* o) { return o == Py_None ? 0 : CountOf(AsNode(o)); }

// Whether child i of node object o is a node of class t: 1, 0, -1 with an error.
int ChildOfIsA(PyObject* o, Py_ssize_t i, PyTypeObject* t) {
  if (o == Py_None) return 0;
  Ref child = Ref::steal(NodeChild(AsNode(o), i));
  if (!child) return -1;
  return IsNodeOf(child.get(), t);
}

// The atom's opening bracket compared with `s`: 1, 0, -1 with an error.
int BracketIs(Node* atom, std::string_view s) {
  Ref b = Ref::steal(GetInitialBracket(atom));
  if (!b) return -1;
  return TextIs(b.get(), s);
}

// For a brace display: 0 when the atom's bracket is not "{", else 1 with
// `list` a new empty list and `inner` the inner node (null for the empty
// display); -1 with an error.
int BraceDisplay(Node* atom, Ref& list, Ref& inner) {
  const int brace = BracketIs(atom, "{");
  if (brace <= 0) return brace;
  list = Ref::steal(PyList_New(0));
  if (!list) return -1;
  const Py_ssize_t count = CountOf(atom);
  if (count == -1 && PyErr_Occurred()) return -1;
  if (count == 3) {
    inner = Ref::steal(NodeChild(atom, 1));
    if (!inner) return -1;
  }
  return 1;
}

// Whether n is the grammar's set maker (its class record is "dictorsetmaker").
bool IsSetMaker(PyObject* n) {
  if (n == Py_None) return false;
  PyObject* info = AsNode(n)->fClsInfo;
  return info != Py_None && PyObject_TypeCheck(info, gClassInfoType) &&
         TextIs(AsClassInfo(info)->fName, "dictorsetmaker");
}

// The inner node of an atom: child 1 through the table.
PyObject* Inner(Node* atom) { return NodeChild(atom, 1); }

int IsComprehension(Node* self) {
  const Py_ssize_t count = CountOf(self);
  if (count == -1 && PyErr_Occurred()) return -2;
  if (count != 3) return 0;
  Ref n = Ref::steal(Inner(self));
  if (!n) return -2;
  if (n.get() == Py_None || AsNode(n.get())->fChildren == Py_None) return 0;
  const Py_ssize_t inner_count = CountOf(AsNode(n.get()));
  if (inner_count == -1 && PyErr_Occurred()) return -2;
  for (Py_ssize_t pos : {Py_ssize_t{1}, Py_ssize_t{3}}) {
    if (inner_count > pos) {
      const int r = ChildOfIsA(n.get(), pos, gCompForType);
      if (r != 0) return r < 0 ? -2 : 1;
    }
  }
  return 0;
}

int IsLiteral(Node* self) {
  const int r = IsComprehension(self);
  return r < 0 ? -2 : !r;
}

// The item count of the inner node of a display: its own count, except that
// a bracketed atom inside square brackets is one item ([(a, b)] holds one
// tuple); 0 for an expression of another kind. -1 with an error.
Py_ssize_t InnerItemCount(Node* inner, bool square) {
  if (square && PyObject_TypeCheck(AsObject(inner), gAtomType)) return 0;
  if (Py_EnterRecursiveCall(" in a display")) return -1;  // an atom that holds itself
  const Py_ssize_t k = TableOf<ExpressionVTable>(inner)->GetSubExprCount(inner);
  Py_LeaveRecursiveCall();
  return k;
}

Py_ssize_t GetSubExprCount(Node* self) {
  Ref b = Ref::steal(GetInitialBracket(self));
  if (!b) return -1;
  const Py_ssize_t count = CountOf(self);
  if (count == -1 && PyErr_Occurred()) return -1;
  const bool square = TextIs(b.get(), "[");
  if (count != 3 || !(square || TextIs(b.get(), "("))) return 0;
  const int literal = IsLiteral(self);
  if (literal < 0) return -1;
  if (!literal) return 0;
  Ref n = Ref::steal(Inner(self));
  if (!n) return -1;
  if (IsNodeOf(n.get(), gExpressionType)) {
    const Py_ssize_t k = InnerItemCount(AsNode(n.get()), square);
    if (k == -1 && PyErr_Occurred()) return -1;
    if (k == 0) return square ? 1 : 0;
    return k;
  }
  if (IsNodeOf(n.get(), gListmakerType)) {
    Ref k = Ref::steal(PyObject_CallMethod(n.get(), "GetSubExprCount", nullptr));
    if (!k) return -1;
    return PyNumber_AsSsize_t(k.get(), PyExc_OverflowError);
  }
  return 0;
}

PyObject* GetSubExpr(Node* self, Py_ssize_t i) {
  const Py_ssize_t count = GetSubExprCount(self);
  if (count == -1 && PyErr_Occurred()) return nullptr;
  if (count == 0) return kit::NewNone();
  Ref n = Ref::steal(Inner(self));
  if (!n) return nullptr;
  if (IsNodeOf(n.get(), gExpressionType)) {
    Node* inner = AsNode(n.get());
    const int square = BracketIs(self, "[");
    if (square < 0) return nullptr;
    if (square && PyObject_TypeCheck(n.get(), gAtomType)) return i == 0 ? n.release() : kit::NewNone();
    if (i == 0) {
      const Py_ssize_t k = InnerItemCount(inner, square);
      if (k == -1 && PyErr_Occurred()) return nullptr;
      if (k == 0) return n.release();
    }
    if (Py_EnterRecursiveCall(" in a display")) return nullptr;
    PyObject* item = TableOf<ExpressionVTable>(inner)->GetSubExpr(inner, i);
    Py_LeaveRecursiveCall();
    return item;
  }
  if (IsNodeOf(n.get(), gListmakerType)) {
    Ref item = Ref::steal(PyObject_CallMethod(n.get(), "GetSubExpr", "n", i));
    if (!item || !kit::ConvertType(item.get(), gExpressionType)) return nullptr;
    return item.release();
  }
  return kit::NewNone();
}

int IsTwoPlusStringLiterals(Node* self) {
  const Py_ssize_t count = CountOf(self);
  if (count == -1 && PyErr_Occurred()) return -2;
  if (count == 0) return 0;
  Ref first = Ref::steal(NodeChild(self, 0));
  if (!first) return -2;
  return IsNodeOf(first.get(), gStringLiteralType);
}

int IsSetLiteralOf(PyObject* atom_node) {
  if (atom_node == Py_None) {
    kit::NoneHasNo("GetInitialBracket");
    return -2;
  }
  Node* atom = AsNode(atom_node);
  const int brace = BracketIs(atom, "{");
  if (brace < 0) return -2;
  if (!brace) return 0;
  const Py_ssize_t count = CountOf(atom);
  if (count == -1 && PyErr_Occurred()) return -2;
  if (count != 3) return 0;
  Ref n = Ref::steal(Inner(atom));
  if (!n) return -2;
  const Py_ssize_t inner_count = CountOfObject(n.get());
  if (inner_count == -1 && PyErr_Occurred()) return -2;
  if (inner_count == 0) return 1;
  static PyObject* colon = PyUnicode_InternFromString(":");
  if (!colon) return -2;
  const int has_colon = AsNode(n.get())->vtab->DoesChildTextMatch(AsNode(n.get()), colon);
  if (has_colon < 0) return -2;
  return !has_colon;
}

int IsSetLiteral(Node* self) { return IsSetLiteralOf(AsObject(self)); }

// BraceDisplay for an atom that `is_kind` (a truth, -2 with an error) accepts:
// 0 for another one, -1 with an error.
int BraceDisplayOf(Node* atom, int (*is_kind)(Node*), Ref& list, Ref& inner) {
  const int kind = is_kind(atom);
  if (kind <= 0) return kind < 0 ? -1 : 0;
  return BraceDisplay(atom, list, inner);
}

// Walks the items of a display's maker: step(i, count), with the child count
// read again before each step, gives the next index, kError or kNotLiteral.
// The display's list, None when not a literal, null with an error.
constexpr Py_ssize_t kError = -1;
constexpr Py_ssize_t kNotLiteral = -2;
template <class Step>
PyObject* WalkItems(Node* maker, Ref& list, Step step) {
  Py_ssize_t i = 0;
  for (;;) {
    const Py_ssize_t items = CountOf(maker);
    if (items == -1 && PyErr_Occurred()) return nullptr;
    if (i >= items) return list.release();
    i = step(i, items);
    if (i == kError) return nullptr;
    if (i == kNotLiteral) return kit::NewNone();
  }
}

PyObject* GetDictLiteralPairList(Node* self) {
  Ref pairs, n;
  const int display = BraceDisplayOf(self, IsLiteral, pairs, n);
  if (display <= 0) return display < 0 ? nullptr : kit::NewNone();
  const int set = IsSetLiteralOf(AsObject(self));
  if (set < 0) return nullptr;
  if (set) return kit::NewNone();
  if (!n) return pairs.release();
  if (n.get() == Py_None) {
    kit::NoneHasNo("GetChildCount");
    return nullptr;
  }
  Node* maker = AsNode(n.get());
  return WalkItems(maker, pairs, [&](Py_ssize_t i, Py_ssize_t items) {
    if (i + 2 >= items) return kNotLiteral;
    const int colon = ChildTextIs(maker, i + 1, ":");
    if (colon <= 0) return colon < 0 ? kError : kNotLiteral;
    Ref key = Ref::steal(NodeChild(maker, i));
    Ref value = key ? Ref::steal(NodeChild(maker, i + 2)) : Ref();
    Ref pair = value ? Ref::steal(PyTuple_Pack(2, key.get(), value.get())) : Ref();
    if (!pair || PyList_Append(pairs.get(), pair.get()) < 0) return kError;
    i += 3;
    const Py_ssize_t now = CountOf(maker);
    if (now == -1 && PyErr_Occurred()) return kError;
    if (i < now) {
      const int comma = ChildTextIs(maker, i, ",");
      if (comma < 0) return kError;
      if (comma) ++i;
    }
    return i;
  });
}

// A brace display's members: the set maker's items, or the inner node alone
// when it is anything else (a single compound member such as {a + b}).
PyObject* GetSetLiteralMemberList(Node* self) {
  Ref members, n;
  const int display = BraceDisplayOf(self, IsSetLiteral, members, n);
  if (display <= 0) return display < 0 ? nullptr : kit::NewNone();
  if (!n) return members.release();
  if (!IsSetMaker(n.get())) {
    if (PyList_Append(members.get(), n.get()) < 0) return nullptr;
    return members.release();
  }
  Node* maker = AsNode(n.get());
  return WalkItems(maker, members, [&](Py_ssize_t i, Py_ssize_t items) {
    Ref item = Ref::steal(NodeChild(maker, i));
    if (!item || PyList_Append(members.get(), item.get()) < 0) return kError;
    int comma = 0;
    if (i + 1 < items) {
      comma = ChildTextIs(maker, i + 1, ",");
      if (comma < 0) return kError;
    }
    return i + (comma ? 2 : 1);
  });
}

int IsGenExpressionOf(PyObject* atom_node) {
  if (atom_node == Py_None) {
    kit::NoneHasNo("fChildren");
    return -2;
  }
  Node* atom = AsNode(atom_node);
  const Py_ssize_t count = ChildLen(atom);
  if (count < 0) return -2;
  if (count != 3) return 0;
  const int paren = BracketIs(atom, "(");
  if (paren < 0) return -2;
  if (!paren) return 0;
  Ref n = Ref::steal(Inner(atom));
  if (!n) return -2;
  const Py_ssize_t inner_count = CountOfObject(n.get());
  if (inner_count == -1 && PyErr_Occurred()) return -2;
  if (inner_count < 2) return 0;
  // The for-clause stands as the inner node's child 1, where IsComprehension finds it.
  const int r = ChildOfIsA(n.get(), 1, gCompForType);
  return r < 0 ? -2 : r;
}

}  // namespace

int IsTupleLiteralNodeImpl(Node* node) {
  PyObject* current = AsObject(node);
  Ref hold;
  for (Py_ssize_t levels = 0; IsNodeOf(current, gAtomType); ++levels) {
    if (TooManyNestedParens(levels)) return -2;
    Node* atom = AsNode(current);
    const int paren = BracketIs(atom, "(");
    if (paren < 0) return -2;
    if (!paren) return 0;
    const Py_ssize_t count = ChildLen(atom);
    if (count < 0) return -2;
    if (count == 2) return 1;
    if (count != 3) return kit::Check(false) ? 1 : -2;
    hold = Ref::steal(NodeChild(atom, 1));
    if (!hold) return -2;
    current = hold.get();
  }
  if (!IsNodeOf(current, gTestListStarExprType)) return 0;
  Node* list = AsNode(current);
  if (list->fChildren == Py_None || PyList_GET_SIZE(list->fChildren) == 0) return 0;
  Ref children = Ref::borrow(list->fChildren);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children.get()); ++i) {
    if (LeafTextIs(PyList_GET_ITEM(children.get(), i), ",")) return 1;
  }
  return 0;
}

namespace {

PyObject* IsSetLiteralFunction(kit::Typed<&gAtomType, true, kit::Match::Subclass> atom_node) {
  const int r = IsSetLiteralOf(atom_node.get());
  return r < 0 ? nullptr : PyBool_FromLong(r);
}
PyObject* IsGenExpressionFunction(kit::Typed<&gAtomType, true, kit::Match::Subclass> atom_node) {
  const int r = IsGenExpressionOf(atom_node.get());
  return r < 0 ? nullptr : PyBool_FromLong(r);
}
PyObject* IsTupleLiteralNodeFunction(kit::Typed<&gNodeType, true, kit::Match::Subclass> node) {
  const int r = IsTupleLiteralNodeImpl(AsNode(node.get()));
  return r < 0 ? nullptr : PyBool_FromLong(r);
}

}  // namespace

PyMethodDef kAtomFunctions[] = {
    kit::Def<"IsSetLiteral", IsSetLiteralFunction, "atom_node">::Function(
        " Returns whether atom is clearly a set literal.  "),
    kit::Def<"IsGenExpression", IsGenExpressionFunction, "atom_node">::Function(),
    kit::Def<"IsTupleLiteralNode", IsTupleLiteralNodeFunction, "node">::Function(),
    kit::kEnd,
};

struct GetInitialBracketOp : StrOp<"GetInitialBracket", &AtomVTable::GetInitialBracket, GetInitialBracket> {
  static constexpr const char* kDoc =
      " Returns [, (, or { if the leading token is a bracket or None\n        if it isn't ";
};
struct IsLiteralOp : kit::Op<"IsLiteral", &AtomVTable::IsLiteral, IsLiteral> {
  static constexpr const char* kDoc =
      " Returns if this is a tuple, dict, list, or set literal with a\n        fixed number of elements.  False is "
      "returned if this is a generator\n        expression or a list/dict/set comprehension ";
};
struct IsComprehensionOp : kit::Op<"IsComprehension", &AtomVTable::IsComprehension, IsComprehension> {
  static constexpr const char* kDoc = " Returns if this is a list / dict / set comprehension";
};
using AtomOps =
    NodeOps<kit::Override<GetSubExprOp, GetSubExpr>, kit::Override<GetSubExprCountOp, GetSubExprCount>,
            GetInitialBracketOp, IsLiteralOp, IsComprehensionOp,
            kit::Op<"IsTwoPlusStringLiterals", &AtomVTable::IsTwoPlusStringLiterals, IsTwoPlusStringLiterals>,
            kit::Op<"IsSetLiteral", &AtomVTable::IsSetLiteral, IsSetLiteral>,
            ListOp<"GetDictLiteralPairList", &AtomVTable::GetDictLiteralPairList, GetDictLiteralPairList>,
            ListOp<"GetSetLiteralMemberList", &AtomVTable::GetSetLiteralMemberList, GetSetLiteralMemberList>>;

bool MakeAtomClass(PyObject* m) {
  return MakeNode<AtomOps, &gAtomVTable>(
      m, {.name = "duderuro.treeprobe.CAtom", .base = gExpressionType, .final = true}, gExpressionVTable, &gAtomType);
}

}  // namespace treeprobe
