// _CRecencyMapIter: walks the items of a map (or of any object with _fFirst
// and _fLast) along their links, delivering keys, values or pairs.
#include <utility>

#include "duderuro/recencymap/internal.h"

namespace recencymap {
namespace {

using kit::Def;
using kit::Opt;
using kit::Ref;

using IterFields = kit::Fields<IterObject,  //
                               kit::Field<"_fODict", &IterObject::fODict, kit::kReadOnly | kit::kVisited>,
                               kit::Field<"_fKind", &IterObject::fKind, kit::kReadOnly>,
                               kit::Field<"_fReverse", &IterObject::fReverse, kit::kReadOnly>>;
using Iter = kit::Class<IterObject, IterFields>;
using Iters = FreeList<IterObject>;

IterObject* Of(PyObject* o) { return reinterpret_cast<IterObject*>(o); }

// The next item's key, value or pair; null without an error at the end.
PyObject* Step(IterObject* self) {
  ItemObject* item = self->fNext;
  if (!item) return nullptr;
  Ref hold = Ref::borrow(reinterpret_cast<PyObject*>(item));
  SetLink(self->fNext, self->fReverse ? item->prev : item->next);
  switch (self->fKind) {
    case kKeyIterKind:
      return Py_NewRef(item->key);
    case kValueIterKind:
      return Py_NewRef(item->val);
    default:
      if (!kit::Check(self->fKind == kItemIterKind)) return nullptr;
      return PyTuple_Pack(2, item->key, item->val);
  }
}

PyObject* NextImpl(IterObject* self) {
  PyObject* r = Step(self);
  if (!r && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
  return r;
}

const IterVTable kIterVTable = {.nextimpl = NextImpl};

// The item the walk starts from: an item or None read from the walked
// object's end (a map's directly); a new reference or null for None.
bool ReadStart(PyObject* odict, bool reverse, Ref& out) {
  if (Py_IS_TYPE(odict, gMapType)) {
    auto* map = reinterpret_cast<MapObject*>(odict);
    ItemObject* start = reverse ? map->fLast : map->fFirst;
    out = Ref::borrow(reinterpret_cast<PyObject*>(start));
    return true;
  }
  Ref v = Ref::steal(PyObject_GetAttrString(odict, reverse ? "_fLast" : "_fFirst"));
  if (!v || !kit::ConvertType(v.get(), gItemType)) return false;
  out = v.get() == Py_None ? Ref() : std::move(v);
  return true;
}

int Init(IterObject* self, PyObject* odict, bool reverse, int kind) {
  Ref start;
  if (!ReadStart(odict, reverse, start)) return -1;
  kit::Assign(self->fODict, Py_NewRef(odict));
  SetLink(self->fNext, reinterpret_cast<ItemObject*>(start.get()));
  self->fKind = kind;
  self->fReverse = reverse;
  return 0;
}

// The link to the next item is not a field of the table: the kit's protocol
// plus the link.
int Traverse(PyObject* o, visitproc visit, void* arg) {
  if (int r = Iter::Traverse(o, visit, arg)) return r;
  Py_VISIT(Of(o)->fNext);
  return 0;
}

int Clear(PyObject* o) {
  Iter::Clear(o);
  SetLink(Of(o)->fNext, nullptr);
  return 0;
}

void Dealloc(PyObject* o) {
  PyObject_GC_UnTrack(o);
  Py_CLEAR(Of(o)->fNext);
  Iter::Dealloc(o);
}

PyObject* IterNext(PyObject* o) { return Step(Of(o)); }

// The length of the walked object, not the number of items left.
Py_ssize_t LengthHint(IterObject* self) { return PyObject_Length(self->fODict); }

// --- The state: (next, odict, reverse, kind); (next,) alone moves the walk ----------------

PyObject* GetState(PyObject* o) {
  IterObject* self = Of(o);
  return Py_BuildValue("(OOOi)", OrNone(self->fNext), self->fODict, self->fReverse ? Py_True : Py_False, self->fKind);
}

int Place(IterObject* self, PyObject* next, Opt<PyObject*> odict, Opt<bool> reverse, Opt<int> kind) {
  if (!SetLinkFrom(self->fNext, next)) return -1;
  if (odict.given) kit::Assign(self->fODict, Py_NewRef(odict.value));
  if (reverse.given) self->fReverse = reverse.value;
  if (kind.given) self->fKind = kind.value;
  return 0;
}

bool SetState(PyObject* o, PyObject* state) {
  return Def<"__setstate__", Place, "next", "odict", "reverse", "kind">::Init()(o, state, nullptr) == 0;
}

PyMethodDef kMethods[] = {
    Def<"next", NextImpl>::Method(),
    Def<"__length_hint__", LengthHint>::Method(),
    kit::kEnd,
};

PyGetSetDef kGetSets[] = {
    {"_fNext", GetLink<IterObject, &IterObject::fNext>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_alloc, reinterpret_cast<void*>(Iters::Alloc)}, {Py_tp_free, reinterpret_cast<void*>(Iters::Free)},
    {Py_tp_traverse, reinterpret_cast<void*>(Traverse)},  {Py_tp_clear, reinterpret_cast<void*>(Clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Dealloc)},    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(IterNext)},  {0, nullptr},
};

}  // namespace

IterObject* NewIter(PyObject* odict, bool reverse, int kind) {
  Ref o = Ref::steal(Iter::New(gIterType, nullptr, nullptr));
  if (!o || Init(Of(o.get()), odict, reverse, kind) < 0) return nullptr;
  return Of(o.release());
}

int FreeIterCount() { return Iters::Of().count; }

bool MakeIterClass(PyObject* module) {
  if (!Iter::Make(module, {.name = "duderuro.recencymap._CRecencyMapIter",
                           .methods = kMethods,
                           .getsets = kGetSets,
                           .init = Def<"_CRecencyMapIter", Init, "odict", "reverse", "kind">::Init(),
                           .vtable = &kIterVTable,
                           .slots = kSlots,
                           .pickled = true,
                           .state = {GetState, SetState}}))
    return false;
  gIterType = Iter::type;
  const std::pair<const char*, int> kinds[] = {
      {"kKeyIterKind", kKeyIterKind}, {"kValueIterKind", kValueIterKind}, {"kItemIterKind", kItemIterKind}};
  for (auto [name, value] : kinds) {
    Ref v = Ref::steal(PyLong_FromLong(value));
    if (!v || PyObject_SetAttrString(reinterpret_cast<PyObject*>(gIterType), name, v.get()) < 0) return false;
  }
  return true;
}

}  // namespace recencymap
