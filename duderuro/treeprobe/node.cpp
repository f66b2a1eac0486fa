// CNode: the base of every node class, its seven operations and its text
// form; the making of the node classes; the module functions that hand trees
// back and find a tree's last node.
#include <unordered_set>
#include <utility>
#include <vector>

#include "duderuro/treeprobe/internal.h"

namespace treeprobe {

using BaseNodeFields =
    kit::Fields<NodeObject, kit::Field<"fChildren", &NodeObject::fChildren, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fText", &NodeObject::fText, kit::kReadOnly>,
                kit::Field<"fContext", &NodeObject::fContext, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fClsInfo", &NodeObject::fClsInfo, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fNextFree", &NodeObject::fNextFree, kit::kReadOnly | kit::kVisited>>;
// A free list is a chain of nodes through fNextFree, as long as the nodes a
// class has had handed back: it is released link by link, not by recursion,
// which would run out of stack on a long list.
struct NodeFields : BaseNodeFields {
  // Detaches the whole chain and frees it in a loop. For A -> B -> C held only by the chain, it
  // takes A, moves B out of A, frees A, then does the same with B and C. The walk ends at None, at
  // an object that is no node, or at a link something else still holds.
  static void UnlinkFreeList(NodeObject* self) {
    PyObject* link = std::exchange(self->fNextFree, Py_NewRef(Py_None));
    // A count of 1 means the local pointer is the only owner, so the decref below destroys the
    // link. A link with other owners must keep its own chain, so the walk stops before changing
    // it.
    while (link && PyObject_TypeCheck(link, gNodeType) && Py_REFCNT(link) == 1) {
      // The rest of the chain is moved out before the link is released. Otherwise destroying the
      // link would release the next one from inside its own deallocation, and so on down the
      // chain.
      PyObject* after = std::exchange(reinterpret_cast<NodeObject*>(link)->fNextFree, Py_NewRef(Py_None));
      Py_DECREF(link);
      link = after;
    }
    // Gives up the reference to whatever stopped the walk: the closing None, or a link that lives
    // on with its other owners.
    Py_XDECREF(link);
  }
  static void Clear(NodeObject* self) {
    // Must run before the base clears the fields, since dropping fNextFree there would start the
    // recursive release.
    UnlinkFreeList(self);
    BaseNodeFields::Clear(self);
  }
  static void Release(NodeObject* self) {
    if (self->fNextFree) UnlinkFreeList(self);
    BaseNodeFields::Release(self);
  }
};
using NodeClass = kit::Class<NodeObject, NodeFields>;

// Object accepts any result. The other kinds go through kit checks that differ in their error
// text: ExpectType for the builtin types, ConvertType for the node classes.
bool CheckOverrideResult(PyObject* r, Returns check) {
  switch (check) {
    case Returns::Object:
      return true;
    case Returns::Str:
      return kit::ExpectType(r, &PyUnicode_Type);
    case Returns::Node:
      return kit::ConvertType(r, gNodeType);
    case Returns::Expression:
      return kit::ConvertType(r, gExpressionType);
    case Returns::List:
      return kit::ExpectType(r, &PyList_Type);
  }
  return true;
}

// The two ends are treated differently. With three children, index 3 gives None, -1 becomes 2 and
// gives the last child, and -4 becomes -1 and raises IndexError. A token, whose fChildren is None,
// gives None for every index.
PyObject* ChildAt(Node* self, Py_ssize_t i) {
  if (self->fChildren == Py_None) return kit::NewNone();
  const Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
  if (i >= n) return kit::NewNone();
  if (i < 0 && (i += n) < 0) {
    kit::IndexOutOfRange("list");
    return nullptr;
  }
  // The list still owns this pointer; the caller gets its own reference only at the return.
  PyObject* child = PyList_GET_ITEM(self->fChildren, i);
  if (!IsNodeObject(child) && !kit::ConvertType(child, gNodeType)) return nullptr;
  return Py_NewRef(child);
}

namespace {

// The token text of a child as ChildAt gave it (None has no fText).
PyObject* TextOf(PyObject* child) {
  if (child == Py_None) {
    kit::NoneHasNo("fText");
    return nullptr;
  }
  return Py_NewRef(AsNode(child)->fText);
}

// --- The seven operations ---------------------------------------------------------------

Py_ssize_t GetChildCount(Node* self) { return ChildCountInPlace(self); }

PyObject* GetChildText(Node* self, Py_ssize_t child_i) {
  // The range is tested here although ChildAt tests it too, because ChildAt's None past the end
  // looks the same as a None stored in the list. With two children, index 2 gives None, while a
  // None stored at index 1 reaches TextOf and raises AttributeError.
  if (self->fChildren == Py_None || child_i >= PyList_GET_SIZE(self->fChildren)) return kit::NewNone();
  Ref child = Ref::steal(ChildAt(self, child_i));
  if (!child) return nullptr;
  return TextOf(child.get());
}

// Differs from GetChildText in one case: a negative index on a token raises TypeError here, where
// GetChildText returns None.
PyObject* GetChildTextInPlace(Node* self, Py_ssize_t child_i) {
  if (self->fChildren == Py_None && child_i < 0) {
    kit::NotSubscriptable(Py_None);
    return nullptr;
  }
  return GetChildText(self, child_i);
}

PyObject* GetChild(Node* self, Py_ssize_t child_i) { return ChildAt(self, child_i); }

// The name comes from the class info when there is one; a node made without it answers with the
// name of its Python type.
PyObject* GetStateName(Node* self) {
  if (self->fClsInfo != Py_None) return Py_NewRef(AsClassInfo(self->fClsInfo)->fName);
  return PyType_GetName(Py_TYPE(self));
}

// str equality, where None equals only None.
int TextsEqual(PyObject* a, PyObject* b) {
  if (a == b) return 1;
  if (a == Py_None || b == Py_None) return 0;
  // Two exact str objects are compared directly. A str subclass may define its own __eq__, so it
  // takes the general comparison, which can run Python code and return -1 for an error.
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return PyUnicode_Compare(a, b) == 0 ? 1 : 0;
  return PyObject_RichCompareBool(a, b, Py_EQ);
}

// A text that is not a str (or None) is refused as the Python method's
// argument would be.
int DoesChildTextMatch(Node* self, PyObject* text) {
  if (!kit::ArgType(text, &PyUnicode_Type, "text")) return -2;
  if (self->fChildren == Py_None) return 0;
  // The comparison below may run Python code that replaces fChildren, so the list is held for the
  // whole loop, and its size is read again on each pass.
  Ref children = Ref::borrow(self->fChildren);
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children.get()); ++i) {
    PyObject* child = PyList_GET_ITEM(children.get(), i);
    // None is let through here so that TextOf reports it as an AttributeError on fText.
    if (child != Py_None && !kit::ConvertType(child, gNodeType)) return -2;
    Ref child_text = Ref::steal(TextOf(child));
    if (!child_text) return -2;
    const int eq = TextsEqual(child_text.get(), text);
    // The first match ends the search. A comparison error of -1 is turned into -2, the error value
    // of this operation.
    if (eq != 0) return eq < 0 ? -2 : 1;
  }
  return 0;
}

using Ops = NodeOps<kit::Op<"GetChildCount", &NodeVTable::GetChildCount, GetChildCount>,
                    StrOp<"GetChildText", &NodeVTable::GetChildText, GetChildText, "child_i">,
                    NodeOp<"GetChild", &NodeVTable::GetChild, GetChild, "child_i">,
                    kit::Op<"GetStateName", &NodeVTable::GetStateName, GetStateName>,
                    kit::Op<"_DoesChildTextMatch", &NodeVTable::DoesChildTextMatch, DoesChildTextMatch, "text">>;

// "<CNode at 0x...: state=NAME, text='x'>".
PyObject* Repr(PyObject* o) {
  Node* self = AsNode(o);
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(o)));
  Ref id = Ref::steal(PyLong_FromVoidPtr(o));
  Ref hex = Ref::steal(id ? PyNumber_ToBase(id.get(), 16) : nullptr);
  // Goes through the table, so a subclass that overrides GetStateName shows its own state.
  Ref state = Ref::steal(self->vtab->GetStateName(self));
  Ref state_text = Ref::steal(state ? PyObject_Str(state.get()) : nullptr);
  Ref text = Ref::steal(PyObject_Repr(self->fText));
  // id and state need no test of their own: when either is null, hex or state_text is null as
  // well.
  if (!name || !hex || !state_text || !text) return nullptr;
  return PyUnicode_FromFormat("<%U at %U: state=%U, text=%U>", name.get(), hex.get(), state_text.get(), text.get());
}

// Every field is assigned anew, so calling __init__ again on a node in use drops its text,
// children, context and free list. With cls_info left out, fClsInfo is None and GetStateName falls
// back to the type's name.
int Init(Node* self, kit::Opt<kit::Typed<&gClassInfoType, true, kit::Match::Subclass>> cls_info) {
  kit::Assign(self->fText, kit::NewNone());
  kit::Assign(self->fChildren, kit::NewNone());
  kit::Assign(self->fContext, kit::NewNone());
  kit::Assign(self->fNextFree, kit::NewNone());
  kit::Assign(self->fClsInfo, Py_NewRef(cls_info.given ? cls_info.value.get() : Py_None));
  return 0;
}

constexpr char kInitDoc[] =
    " The meta data about the class is passed in and doesn't change \n        while the instance is alive. ";

// Gives the class's __init__ wrapper its docstring.
bool SetInitDoc(PyTypeObject* type) {
  PyObject* init = PyDict_GetItemString(type->tp_dict, "__init__");
  // A missing or differently built __init__ is left as it is and is not an error, since only the
  // docstring is at stake.
  if (!init || !Py_IS_TYPE(init, &PyWrapperDescr_Type)) return true;
  auto* descr = reinterpret_cast<PyWrapperDescrObject*>(init);
  // The descriptor points at a slot record that the interpreter shares between types, so the
  // docstring goes into a copy. The copy is static because the descriptor keeps the pointer after
  // this function returns.
  static wrapperbase base = *descr->d_base;
  base.doc = kInitDoc;
  descr->d_base = &base;
  return true;
}

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&Repr)},
    {Py_tp_doc, const_cast<char*>("A node of a parse tree.")},
    {0, nullptr},
};

// --- Module functions --------------------------------------------------------------------------

PyObject* FinishedWithNodeFunction(kit::Typed<&gNodeType, true, kit::Match::Subclass> node) {
  return FinishedWithNodeImpl(AsNode(node.get()), 0);
}

PyObject* NotCompiledFinishedWithNode(PyObject* node) {
  // This function takes a bare object, so it makes the check that kit::Typed makes for
  // FinishedWithNodeFunction.
  if (!kit::ArgType(node, gNodeType, "node", true, kit::Match::Subclass)) return nullptr;
  return FinishedWithNodeImpl(AsNode(node), 0);
}

// Follows the last child from level to level until a node reports no children, and returns that
// node. None gives None.
PyObject* FindLastNode(kit::Typed<&gNodeType, true, kit::Match::Subclass> node) {
  if (node.get() == Py_None) return kit::NewNone();
  Ref current = Ref::borrow(node.get());
  for (Py_ssize_t levels = 0;; ++levels) {
    // Bounds the descent, so a node that is its own descendant ends the walk with a failure
    // instead of looping forever.
    if (TooDeepInTree(levels, "_FindLastNode")) return nullptr;
    Node* n = AsNode(current.get());
    // An override may report a count that disagrees with fChildren, which is why the list itself
    // is checked again below before it is indexed.
    const Py_ssize_t count = n->vtab->GetChildCount(n);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    if (count == 0) return current.release();
    if (n->fChildren == Py_None) {
      kit::NotSubscriptable(Py_None);
      return nullptr;
    }
    const Py_ssize_t size = PyList_GET_SIZE(n->fChildren);
    if (size == 0) {
      kit::IndexOutOfRange("list");
      return nullptr;
    }
    PyObject* last = PyList_GET_ITEM(n->fChildren, size - 1);
    // None is refused here as well, because the next pass reads the object as a node.
    if (!kit::ConvertType(last, gNodeType, false)) return nullptr;
    // The new reference is taken before the old node is let go, as that node's list may be the
    // only owner of the child.
    current = Ref::borrow(last);
  }
}

}  // namespace

PyMethodDef kNodeFunctions[] = {
    kit::Def<"FinishedWithNode", FinishedWithNodeFunction, "node">::Function(
        "Hands node and its whole tree back to the free lists."),
    kit::Def<"_FindLastNode", FindLastNode, "node">::Function("The last node of the tree under node."),
    kit::Def<"NotCompiledFinishedWithNode", NotCompiledFinishedWithNode, "node">::Function(
        "FinishedWithNode as a plain function."),
    kit::kEnd,
};

namespace {

// The node classes made by MakeNodeClass.
std::unordered_set<PyTypeObject*>& NativeNodeTypes() {
  // Holds bare pointers without references; membership is decided by address.
  static std::unordered_set<PyTypeObject*> types;
  return types;
}

}  // namespace

// Matches the exact type only: a Python subclass of a registered class is not in the set.
bool IsNativeNodeType(PyTypeObject* type) { return NativeNodeTypes().contains(type); }

// Builds one subclass from its spec. On failure *out is left untouched and nothing is registered.
bool MakeNodeClass(PyObject* m, const NodeClassSpec& spec, const void* vtable, newfunc tp_new, PyTypeObject** out) {
  std::vector<PyType_Slot> slots = {{Py_tp_new, reinterpret_cast<void*>(tp_new)}};
  if (spec.methods) slots.push_back({Py_tp_methods, spec.methods});
  for (const PyType_Slot* s = spec.slots; s && s->slot; ++s) slots.push_back(*s);
  // The copying loop stops before the spec's own end entry, so the list is closed here. The vector
  // must not grow after this, since the type spec keeps a pointer to its data.
  slots.push_back({0, nullptr});
  // The zero sizes make the class inherit its instance layout from the base.
  PyType_Spec ts = {spec.name, 0, 0,
                    static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | (spec.final ? 0 : Py_TPFLAGS_BASETYPE)),
                    slots.data()};
  PyTypeObject* type = kit::MakeClass(m, ts, AsObject(spec.base), vtable);
  if (!type) return false;
  *out = type;
  NativeNodeTypes().insert(type);
  return true;
}

bool MakeNodeClass(PyObject* m) {
  Ops::Fill(gNodeVTable);
  // The in-place rows are not among Ops, which also supplies the Python methods, so they are set
  // by hand. The table is completed before the class is made with it.
  gNodeVTable.GetChildCountInPlace = GetChildCount;
  gNodeVTable.GetChildTextInPlace = GetChildTextInPlace;
  if (!NodeClass::Make(m, {.name = "duderuro.treeprobe.CNode",
                           .flags = Py_TPFLAGS_BASETYPE,
                           .methods = Ops::Methods(),
                           .init = kit::Def<"__init__", Init, "cls_info">::Init(),
                           .vtable = &gNodeVTable,
                           .slots = kSlots}))
    return false;
  gNodeType = NodeClass::type;
  NativeNodeTypes().insert(gNodeType);
  return SetInitDoc(gNodeType);
}

}  // namespace treeprobe
