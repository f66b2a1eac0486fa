// CDispatchWalker: walks the tree of one logical line depth first, in
// document order, and hands each node to what its exact class maps to in the
// dispatch table: False skips the node and its subtree, a callable decides by
// its result whether the children are visited, no entry visits them. The
// chain of nodes from the root is kept on a stack; visits and stack depth
// are bounded.
#include <array>
#include <cstdint>

#include "duderuro/treeprobe/hintwalk.h"

namespace treeprobe::hints {

bool PrintWalkRuntimeError() {
  Ref error = Ref::steal(PyErr_GetRaisedException());
  Ref text = Ref::steal(PyUnicode_FromFormat("RuntimeError raised in CNodeWalker.Walk: %R\n", error.get()));
  if (!text) return false;
  PyObject* out = PySys_GetObject("stdout");
  if (!out || out == Py_None) return true;
  return PyFile_WriteObject(text.get(), out, Py_PRINT_RAW) == 0;
}

namespace {

// Empties the node stack: false with the error set when it is no list.
bool ClearStack(D* self) {
  if (!kit::ExpectType(self->_fNodeStack, &PyList_Type, false, kit::Match::Subclass)) return false;
  if (PyList_CheckExact(self->_fNodeStack) && PyList_GET_SIZE(self->_fNodeStack) == 0) return true;
  return PyList_SetSlice(self->_fNodeStack, 0, PyList_GET_SIZE(self->_fNodeStack), nullptr) == 0;
}

void Reset(D* self) {
  kit::Assign(self->_fLogical, kit::NewNone());
  self->_fVisitCount = 0;
  self->_fRecurseCount = 0;
  if (PyList_Check(self->_fNodeStack) && PyList_GET_SIZE(self->_fNodeStack) != 0) {
    PyObject* pending = PyErr_GetRaisedException();
    if (PyList_SetSlice(self->_fNodeStack, 0, PyList_GET_SIZE(self->_fNodeStack), nullptr) < 0) PyErr_Clear();
    PyErr_SetRaisedException(pending);
  }
}

// The entries of dispatch tables by node class, remembered while the tables
// are unchanged: a dict watcher forgets them all when a table they came from
// changes or goes. Classes of another metaclass, whose hash and equality
// may be their own, are looked up each time.
class EntryCache {
 public:
  // table.get(class of node) as a borrowed reference into `entry` (null
  // when absent); false with the error set.
  bool Entry(PyObject* table, PyObject* node, PyObject*& entry) {
    PyTypeObject* type = Py_TYPE(node);
    if (Py_TYPE(type) != &PyType_Type || !watcher_.Ready()) {
      entry = PyDict_GetItemWithError(table, AsObject(type));
      return entry || !PyErr_Occurred();
    }
    Slot& slot = slots_[(reinterpret_cast<std::uintptr_t>(type) >> 4) % slots_.size()];
    if (slot.table == table && slot.type == type) {
      entry = slot.entry;
      return true;
    }
    entry = PyDict_GetItemWithError(table, AsObject(type));
    if (!entry && PyErr_Occurred()) return false;
    if (watcher_.Watch(table)) slot = {table, type, entry};
    return true;
  }

  // Whether the entry of the node's class is remembered for the table, and
  // then that entry (borrowed, null when absent); nothing is looked up.
  bool Remembered(PyObject* table, PyObject* node, PyObject*& entry) const {
    PyTypeObject* type = Py_TYPE(node);
    if (!watcher_.ready()) return false;
    const Slot& slot = slots_[(reinterpret_cast<std::uintptr_t>(type) >> 4) % slots_.size()];
    if (slot.table != table || slot.type != type) return false;
    entry = slot.entry;
    return true;
  }

 private:
  struct Slot {
    PyObject* table = nullptr;
    PyTypeObject* type = nullptr;
    PyObject* entry = nullptr;
  };

  static int Forget(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*);

  kit::DictWatcher watcher_{&Forget};
  std::array<Slot, 64> slots_{};
};

// Made on first use and kept for the process: its watcher stays registered.
EntryCache* gEntries = nullptr;

EntryCache& Entries() {
  if (!gEntries) [[unlikely]]
    gEntries = new EntryCache;
  return *gEntries;
}

int EntryCache::Forget(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
  Entries().slots_.fill({});
  return 0;
}

// The visit of a child token whose class has no callable entry remembered
// for the table: a visit counted and bounded as DispatchVisitNode counts and
// bounds it, without the push and pop around it that no code sees. False
// when the child needs the whole visit.
bool CountedLeafVisit(D* self, PyObject* child) {
  if (self->vtab->VisitNode != &DispatchVisitNode) return false;
  if (AsNode(child)->fChildren != Py_None) return false;
  PyObject* table = self->_fDispatchDict;
  PyObject* stack = self->_fNodeStack;
  if (!PyDict_CheckExact(table) || !PyList_CheckExact(stack)) return false;
  if (self->_fVisitCount >= self->_fMaxVisits || PyList_GET_SIZE(stack) >= self->_fMaxRecurseCount) return false;
  PyObject* entry = nullptr;
  if (!Entries().Remembered(table, child, entry)) return false;
  if (entry && entry != Py_None && entry != Py_False) return false;
  ++self->_fVisitCount;
  return true;
}

// Calls the table's entry for the node's class, then walks the children.
PyObject* VisitBody(D* self, PyObject* node) {
  PyObject* table = self->_fDispatchDict;
  if (table == Py_None) {
    kit::NoneHasNo("get");
    return nullptr;
  }
  if (!kit::ExpectType(table, &PyDict_Type, false, kit::Match::Subclass)) return nullptr;
  Ref held = Ref::borrow(table);
  PyObject* found = nullptr;
  if (!Entries().Entry(table, node, found)) return nullptr;
  Ref entry = Ref::borrow(found);
  if (entry.get() == Py_False) return kit::NewNone();
  if (entry && entry.get() != Py_None) {
    PyObject* args[] = {AsObject(self), node};
    Ref result = Ref::steal(PyObject_Vectorcall(entry.get(), args, 2, nullptr));
    if (!result) return nullptr;
    const int go_on = PyObject_IsTrue(result.get());
    if (go_on <= 0) return go_on < 0 ? nullptr : kit::NewNone();
  }
  Ref children;
  if (IsNodeObject(node)) {
    children = Ref::borrow(AsNode(node)->fChildren);
  } else {
    children = kit::Attr<"fChildren">(node);
    if (!children) return nullptr;
  }
  if (children.get() == Py_None) return kit::NewNone();
  if (!kit::ExpectType(children.get(), &PyList_Type, false, kit::Match::Subclass)) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children.get()); ++i) {
    Ref child = Ref::borrow(PyList_GET_ITEM(children.get(), i));
    if (!IsNodeObject(child.get()) && !kit::ConvertType(child.get(), gNodeType)) return nullptr;
    if (CountedLeafVisit(self, child.get())) continue;
    if (!Ok(self->vtab->VisitNode(self, child.get()))) return nullptr;
  }
  return kit::NewNone();
}

}  // namespace

PyObject* DispatchWalk(D* self, PyObject* node, PyObject* logical, int) {
  if (self->_fLogical != Py_None) {
    PyErr_SetString(PyExc_ValueError, "Only one logical may be walked at a time");
    return nullptr;
  }
  kit::Assign(self->_fLogical, Py_NewRef(logical));
  bool ok = ClearStack(self);
  if (ok) {
    ok = Ok(self->vtab->VisitNode(self, node));
    if (!ok && PyErr_ExceptionMatches(PyExc_RuntimeError)) ok = PrintWalkRuntimeError();
  }
  Reset(self);
  return ok ? kit::NewNone() : nullptr;
}

PyObject* DispatchVisitNode(D* self, PyObject* node) {
  if (++self->_fVisitCount > self->_fMaxVisits) {
    PyErr_SetString(PyExc_RuntimeError, "Maximum number of calls to _VisitNode exceeded");
    return nullptr;
  }
  if (!kit::ExpectType(self->_fNodeStack, &PyList_Type, false, kit::Match::Subclass)) return nullptr;
  Ref stack = Ref::borrow(self->_fNodeStack);
  if (PyList_GET_SIZE(stack.get()) >= self->_fMaxRecurseCount) {
    PyErr_SetString(PyExc_RuntimeError, "Maximum recurse count in _VisitNode exceeded");
    return nullptr;
  }
  if (PyList_Append(stack.get(), node) < 0) return nullptr;
  Ref result = Ref::steal(VisitBody(self, node));
  const Py_ssize_t size = PyList_GET_SIZE(stack.get());
  if (size == 0) {
    Py_XDECREF(PyErr_GetRaisedException());
    PyErr_SetString(PyExc_IndexError, "pop from empty list");
    return nullptr;
  }
  if (kit::gAssertions && PyList_GET_ITEM(stack.get(), size - 1) != node) {
    Py_XDECREF(PyErr_GetRaisedException());
    PyErr_SetNone(PyExc_AssertionError);
    return nullptr;
  }
  // The node popped in place: the list keeps its room for the next push.
  PyObject* top = PyList_GET_ITEM(stack.get(), size - 1);
  Py_SET_SIZE(reinterpret_cast<PyVarObject*>(stack.get()), size - 1);
  Py_DECREF(top);
  return result.release();
}

}  // namespace treeprobe::hints

namespace treeprobe {
namespace {

using hints::D;

using Fields = kit::Fields<D, kit::Field<"_fLogical", &D::_fLogical, kit::kHidden | kit::kVisited>,
                           kit::Field<"_fDispatchDict", &D::_fDispatchDict, kit::kHidden | kit::kVisited>,
                           kit::Field<"_fNodeStack", &D::_fNodeStack, kit::kHidden | kit::kVisited>>;
using DispatchWalkerClass = kit::Class<D, Fields>;

int Init(D* self, kit::Typed<&PyDict_Type, true, kit::Match::Subclass> dispatch_dict) {
  Ref stack = Ref::steal(PyList_New(0));
  if (!stack) return -1;
  kit::Assign(self->_fLogical, kit::NewNone());
  kit::Assign(self->_fDispatchDict, Py_NewRef(dispatch_dict.get()));
  kit::Assign(self->_fNodeStack, stack.release());
  self->_fVisitCount = 0;
  self->_fRecurseCount = 0;
  self->_fMaxVisits = 10000;
  self->_fMaxRecurseCount = 40;
  return 0;
}

using DispatchWalkerOps = kit::Operations<kit::NoLookup<>, hints::WalkOp,
                                          kit::TableSlot<&DispatchWalkerVTable::VisitNode, hints::DispatchVisitNode>>;
static_assert(DispatchWalkerOps::size() == 2);

DispatchWalkerVTable gVTable{};

}  // namespace

bool MakeDispatchWalkerClass(PyObject* m) {
  static PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>("A tree walker driven by a table of visitors.")},
                                {0, nullptr}};
  DispatchWalkerOps::Fill(gVTable);
  if (!DispatchWalkerClass::Make(m, {.name = "duderuro.treeprobe.CDispatchWalker",
                                     .flags = Py_TPFLAGS_BASETYPE,
                                     .methods = DispatchWalkerOps::Methods(),
                                     .init = kit::Def<"__init__", Init, "dispatch_dict">::Init(),
                                     .vtable = &gVTable,
                                     .slots = slots}))
    return false;
  gDispatchWalkerType = DispatchWalkerClass::type;
  return true;
}

}  // namespace treeprobe
