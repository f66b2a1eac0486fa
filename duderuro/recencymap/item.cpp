// _CRecencyMapItem: one entry of a map, with its key, its value and its links
// to the neighbours in the order of use.
#include <unordered_map>
#include <vector>

#include "duderuro/recencymap/internal.h"

namespace recencymap {
namespace {

using kit::Ref;

// Key and value are Python attributes through getters and setters below:
// deleting one sets it to None, so the map never meets a missing one.
using KeyField = kit::Field<"key", &ItemObject::key, kit::kHidden | kit::kVisited>;
using ValField = kit::Field<"val", &ItemObject::val, kit::kHidden | kit::kVisited>;
using Item = kit::Class<ItemObject, kit::Fields<ItemObject, KeyField, ValField>>;
using Items = FreeList<ItemObject>;

ItemObject* Of(PyObject* o) { return reinterpret_cast<ItemObject*>(o); }

// What Python reads or changes of an item may come to lead back to it: the
// item is in the collector's lists again first.
template <class F>
PyObject* GetObject(PyObject* o, void*) {
  Imports::RetrackItem(Of(o));
  return F::Get(o);
}

template <class F>
int SetObject(PyObject* o, PyObject* value, void*) {
  Imports::RetrackItem(Of(o));
  kit::Assign(F::of(o), Py_NewRef(value ? value : Py_None));
  return 0;
}

template <ItemObject* ItemObject::*Link>
PyObject* GetLinkAttr(PyObject* o, void* closure) {
  Imports::RetrackItem(Of(o));
  return GetLink<ItemObject, Link>(o, closure);
}

template <ItemObject* ItemObject::*Link>
int SetLinkAttr(PyObject* o, PyObject* value, void*) {
  Imports::RetrackItem(Of(o));
  return SetLinkFrom(Of(o)->*Link, value) ? 0 : -1;
}

PyGetSetDef kGetSets[] = {
    {"key", GetObject<KeyField>, SetObject<KeyField>, nullptr, nullptr},
    {"val", GetObject<ValField>, SetObject<ValField>, nullptr, nullptr},
    {"next", GetLinkAttr<&ItemObject::next>, SetLinkAttr<&ItemObject::next>, nullptr, nullptr},
    {"prev", GetLinkAttr<&ItemObject::prev>, SetLinkAttr<&ItemObject::prev>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int Init(ItemObject* self, PyObject* key, PyObject* val) {
  kit::Assign(self->key, Py_NewRef(key));
  kit::Assign(self->val, Py_NewRef(val));
  return 0;
}

// The links are not fields of the table: the kit's protocol plus the links.
int Traverse(PyObject* o, visitproc visit, void* arg) {
  if (int r = Item::Traverse(o, visit, arg)) return r;
  Py_VISIT(Of(o)->next);
  Py_VISIT(Of(o)->prev);
  return 0;
}

int Clear(PyObject* o) {
  Item::Clear(o);
  SetLink(Of(o)->next, nullptr);
  SetLink(Of(o)->prev, nullptr);
  return 0;
}

void Dealloc(PyObject* o) {
  PyObject_GC_UnTrack(o);
  // Long chains of links are released without deep recursion.
  Py_TRASHCAN_BEGIN(o, Dealloc) Py_CLEAR(Of(o)->next);
  Py_CLEAR(Of(o)->prev);
  Item::Dealloc(o);
  Py_TRASHCAN_END
}

// --- The state: the items reachable through the links ------------------------------
//
// A tuple of nodes (key, val, next, prev), this item first; next and prev are
// the positions of the linked nodes in the tuple, or None. Linked items hold
// each other, so they go into one state rather than each into its own.

struct Node {
  Ref item, key, val;
  Py_ssize_t next, prev;
};

Ref Position(Py_ssize_t i) { return i < 0 ? Ref::borrow(Py_None) : Ref::steal(PyLong_FromSsize_t(i)); }

PyObject* GetState(PyObject* o) {
  // The links are walked before any object is made, so no Python code runs
  // while they are read.
  std::vector<Node> nodes;
  std::unordered_map<ItemObject*, Py_ssize_t> positions;
  auto position = [&](ItemObject* item) -> Py_ssize_t {
    if (!item) return -1;
    auto [at, added] = positions.try_emplace(item, static_cast<Py_ssize_t>(nodes.size()));
    if (added) {
      auto* obj = reinterpret_cast<PyObject*>(item);
      nodes.push_back({Ref::borrow(obj), Ref::borrow(item->key), Ref::borrow(item->val), -1, -1});
    }
    return at->second;
  };
  position(Of(o));
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    ItemObject* item = Of(nodes[k].item.get());
    const Py_ssize_t next = position(item->next);
    const Py_ssize_t prev = position(item->prev);
    nodes[k].next = next;
    nodes[k].prev = prev;
  }
  Ref state = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(nodes.size())));
  if (!state) return nullptr;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const Node& n = nodes[k];
    Ref next = Position(n.next), prev = Position(n.prev);
    PyObject* node = next && prev ? PyTuple_Pack(4, n.key.get(), n.val.get(), next.get(), prev.get()) : nullptr;
    if (!node) return nullptr;
    PyTuple_SET_ITEM(state.get(), static_cast<Py_ssize_t>(k), node);
  }
  return state.release();
}

// A node's position: ValueError outside the state.
bool InState(PyObject* state, Py_ssize_t i) {
  if (i >= 0 && i < PyTuple_GET_SIZE(state)) return true;
  PyErr_Format(PyExc_ValueError, "state position %zd out of range", i);
  return false;
}

// A position in the state, or None (-1).
bool ReadPosition(PyObject* state, PyObject* v, Py_ssize_t& out) {
  if (v == Py_None) {
    out = -1;
    return true;
  }
  return kit::Convert<Py_ssize_t>::FromPy(v, out) && InState(state, out);
}

struct ReadNode {
  PyObject *key, *val;
  Py_ssize_t next, prev;
};

bool Read(PyObject* state, PyObject* node, ReadNode& out) {
  if (!kit::ExpectType(node, &PyTuple_Type, false)) return false;
  if (PyTuple_GET_SIZE(node) != 4) {
    kit::RaiseArgCount("__setstate__", 4, 4, PyTuple_GET_SIZE(node));
    return false;
  }
  out.key = PyTuple_GET_ITEM(node, 0);
  out.val = PyTuple_GET_ITEM(node, 1);
  return ReadPosition(state, PyTuple_GET_ITEM(node, 2), out.next) &&
         ReadPosition(state, PyTuple_GET_ITEM(node, 3), out.prev);
}

// Every node is read before anything changes; the new items are held until
// all links are set (the state itself is held by the caller).
bool SetState(PyObject* o, PyObject* state) {
  if (!InState(state, 0)) return false;  // the first node is this item
  const Py_ssize_t n = PyTuple_GET_SIZE(state);
  std::vector<ReadNode> nodes(static_cast<std::size_t>(n));
  for (Py_ssize_t k = 0; k < n; ++k) {
    if (!Read(state, PyTuple_GET_ITEM(state, k), nodes[k])) return false;
  }
  std::vector<Ref> items(static_cast<std::size_t>(n));
  items[0] = Ref::borrow(o);
  for (Py_ssize_t k = 1; k < n; ++k) {
    items[k] = Ref::steal(reinterpret_cast<PyObject*>(NewItem(nodes[k].key, nodes[k].val)));
    if (!items[k]) return false;
  }
  Init(Of(o), nodes[0].key, nodes[0].val);
  auto at = [&](Py_ssize_t i) { return i < 0 ? nullptr : Of(items[i].get()); };
  for (Py_ssize_t k = 0; k < n; ++k) {
    SetLink(Of(items[k].get())->next, at(nodes[k].next));
    SetLink(Of(items[k].get())->prev, at(nodes[k].prev));
  }
  return true;
}

PyType_Slot kSlots[] = {
    {Py_tp_alloc, reinterpret_cast<void*>(Items::Alloc)}, {Py_tp_free, reinterpret_cast<void*>(Items::Free)},
    {Py_tp_traverse, reinterpret_cast<void*>(Traverse)},  {Py_tp_clear, reinterpret_cast<void*>(Clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},    {0, nullptr},
};

}  // namespace

ItemObject* NewItem(PyObject* key, PyObject* val) {
  ItemObject* item = Of(Item::New(gItemType, nullptr, nullptr));
  if (item) Init(item, key, val);
  return item;
}

int FreeItemCount() { return Items::Of().count; }

bool MakeItemClass(PyObject* module) {
  if (!Item::Make(module, {.name = "duderuro.recencymap._CRecencyMapItem",
                           .getsets = kGetSets,
                           .init = kit::Def<"_CRecencyMapItem", Init, "key", "val">::Init(),
                           .slots = kSlots,
                           .pickled = true,
                           .state = {GetState, SetState}}))
    return false;
  gItemType = Item::type;
  return true;
}

}  // namespace recencymap
