// _CScopeStackItem, the record of one scope while a file's lines are walked,
// and the module-wide free list that recycles items with their lists.
#include "duderuro/nestwalker/internal.h"

namespace nestwalker {

// Hands out scope records and takes them back for reuse. NewStackItem pops the free list or, when
// it is empty, constructs an item; DelStackItem clears an item and parks it there. Init ends in
// the same Clear, so new and recycled items start in the same state. The type and the free list
// must both exist before the first NewStackItem.
PyTypeObject* gScopeStackItemType = nullptr;
// Owns a reference to each parked item and works as a stack: the item released last is reused
// first.
PyObject* gStackItemFreeList = nullptr;

namespace {

using Item = ScopeStackItemObject;

ScopeStackItemVTable gVTable{};

// Empties a list in place, skipping one that is already empty.
bool EmptyList(PyObject* list) {
  // Anything but a list is left as it is and counts as success.
  if (!PyList_Check(list)) return true;
  return PyList_GET_SIZE(list) == 0 || PyList_SetSlice(list, 0, PyList_GET_SIZE(list), nullptr) == 0;
}

// On failure this returns null with the item partly reset, and DelStackItem then doesn't park it.
// On success the item no longer holds its old scope, body or scanner, so parking it keeps none of
// them alive.
PyObject* Clear(Item* self) {
  kit::Assign(self->scope_name, Py_NewRef(*gNamefacts.api.kModuleScopeName));
  kit::Assign(self->scope_def, Py_NewRef(Py_None));
  self->scope_index = -1;
  self->is_async_def = false;
  kit::Assign(self->containing_class_def, Py_NewRef(Py_None));
  // A huge body is let go in steps: the item takes a new list.
  const int queued = ReleaseInSteps(self->body);
  // Negative is an error, zero means the list stays and is emptied below, and positive means it
  // was handed over and must not be reused.
  if (queued < 0) return nullptr;
  if (queued) {
    kit::Assign(self->body, PyList_New(0));
    if (!self->body) return nullptr;
  }
  if (!EmptyList(self->body) || !EmptyList(self->decorator_logicals)) return nullptr;
  // Comes after the possible swap above, so that it acts on the list the item will go on using.
  KeepOutOfCollector(self->body);
  if (self->scanner != Py_None) {
    // Holds the scanner through the calls below, since destroying it can run Python code that
    // changes the field.
    Ref scanner = Ref::borrow(self->scanner);
    Ref done = PyObject_TypeCheck(scanner.get(), gDestroyable.destroyable.type)
                   ? Ref::steal(destroyable::Imports::Destroy(scanner.get()))
                   : kit::CallMethod<"destroy">(scanner.get());
    // The field turns to None only once both steps succeed, so after a failure the item still
    // refers to its scanner.
    if (!done || ReleaseInSteps(scanner.get()) < 0) return nullptr;
    kit::Assign(self->scanner, Py_NewRef(Py_None));
  }
  if (!EmptyList(self->child_method_list)) return nullptr;
  self->not_parsed_count = 0;
  return kit::NewNone();
}

using ClearOp = kit::Op<"Clear", &ScopeStackItemVTable::Clear, Clear>;
using ItemOps = kit::Operations<kit::ByClass<&gScopeStackItemType>, ClearOp>;

// The lists and the None scanner must be in place before Clear, which reads all four. Clear sets
// the remaining fields.
int Init(Item* self) {
  for (PyObject** list : {&self->body, &self->decorator_logicals, &self->child_method_list}) {
    kit::Assign(*list, PyList_New(0));
    if (!*list) return -1;
  }
  kit::Assign(self->scanner, Py_NewRef(Py_None));
  Ref done = Ref::steal(self->vtab->Clear(self));
  return done ? 0 : -1;
}

using ItemFields =
    kit::Fields<Item, kit::Field<"scope_name", &Item::scope_name, 0, &PyUnicode_Type>,
                kit::Field<"scope_def", &Item::scope_def, kit::kHidden | kit::kVisited>,
                kit::Field<"decorator_logicals", &Item::decorator_logicals, kit::kHidden | kit::kVisited>,
                kit::Field<"body", &Item::body, kit::kHidden | kit::kVisited>,
                kit::Field<"scanner", &Item::scanner, kit::kHidden | kit::kVisited>,
                kit::Field<"child_method_list", &Item::child_method_list, kit::kHidden | kit::kVisited>,
                kit::Field<"is_async_def", &Item::is_async_def, kit::kHidden>,
                kit::Field<"not_parsed_count", &Item::not_parsed_count, kit::kHidden>,
                kit::Field<"containing_class_def", &Item::containing_class_def, kit::kHidden | kit::kVisited>,
                kit::Field<"scope_index", &Item::scope_index, kit::kHidden>>;
using ScopeStackItem = kit::Class<Item, ItemFields>;

PyObject* PyNewStackItem() { return NewStackItem(); }

// Drops the bool, so a failure reaches the Python caller only as the pending exception.
void PyDelStackItem(PyObject* item) { DelStackItem(item); }

PyMethodDef kFunctions[] = {
    kit::Def<"_NewStackItem", PyNewStackItem>::Function(),
    kit::Def<"_DelStackItem", PyDelStackItem, "item">::Function(),
    kit::kEnd,
};

}  // namespace

PyObject* NewStackItem() {
  const Py_ssize_t n = PyList_GET_SIZE(gStackItemFreeList);
  if (n > 0) {
    // Takes its own reference before the slice is deleted, as the list's may be the last one. With
    // n = 3 it takes index 2 and deletes 2 to 3, leaving two items.
    PyObject* item = Py_NewRef(PyList_GET_ITEM(gStackItemFreeList, n - 1));
    if (PyList_SetSlice(gStackItemFreeList, n - 1, n, nullptr) < 0) {
      Py_DECREF(item);
      return nullptr;
    }
    return item;
  }
  return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(gScopeStackItemType));
}

// None has no Clear (AttributeError); another object that is no item is a
// TypeError naming the argument.
bool DelStackItem(PyObject* item) {
  if (item == Py_None) {
    kit::NoneHasNo("Clear");
    return false;
  }
  // The cast below reads the object as an Item, so its type has to be checked first.
  if (!kit::ArgType(item, gScopeStackItemType, "item", false, kit::Match::Subclass)) return false;
  auto* it = reinterpret_cast<Item*>(item);
  Ref hold = Ref::borrow(item);
  Ref done = Ref::steal(it->vtab->Clear(it));
  // The caller must stop using the item after this, because a later NewStackItem may hand out the
  // same object.
  return done && PyList_Append(gStackItemFreeList, item) == 0;
}

bool MakeScopeStackItem(PyObject* m) {
  ItemOps::Fill(gVTable);
  if (!ScopeStackItem::Make(m, {.name = "duderuro.nestwalker._CScopeStackItem",
                                .flags = Py_TPFLAGS_BASETYPE,
                                .methods = ItemOps::Methods(),
                                .init = kit::Def<"__init__", Init>::Init(),
                                .vtable = &gVTable}))
    return false;
  gScopeStackItemType = ScopeStackItem::type;
  return true;
}

bool AddStackItemFunctions(PyObject* m) {
  // Creates the list only once, so a repeated call keeps the items already parked.
  if (!gStackItemFreeList && !(gStackItemFreeList = PyList_New(0))) return false;
  return PyModule_AddFunctions(m, kFunctions) == 0;
}

}  // namespace nestwalker
