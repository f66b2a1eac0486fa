// _CScopeCache: the cache that interns scopes. It holds weak references
// only: (loc, scope name) to a weak reference to the record, and that
// reference back to its key. When a record dies its reference's callback
// removes both entries; a reference that a lookup has already dropped is no
// longer in the cache, so its late callback removes nothing.
#include "duderuro/namefacts/internal.h"

namespace namefacts {

using kit::Ref;

namespace {

using Self = ScopeCacheObject;

using CacheFields = kit::Fields<Self,  //
                                kit::Field<"_fScopeDict", &Self::_fScopeDict, kit::kReadOnly | kit::kVisited>,
                                kit::Field<"_fWeakRefDict", &Self::_fWeakRefDict, kit::kReadOnly | kit::kVisited>>;
using CacheClass = kit::Class<Self, CacheFields>;

PyObject* gTheCallback = nullptr;  // the module cache's bound _CB_RefDealloc

// Both dictionaries, or false with TypeError (a cache never initialised).
bool Dicts(Self* self) {
  return kit::ExpectType(self->_fScopeDict, &PyDict_Type, false) &&
         kit::ExpectType(self->_fWeakRefDict, &PyDict_Type, false);
}

// Removes `key` from `dict` when present; its value (a new reference), None
// when absent, null with an error.
PyObject* Pop(PyObject* dict, PyObject* key) {
  PyObject* value = PyDict_GetItemWithError(dict, key);
  if (!value) return PyErr_Occurred() ? nullptr : kit::NewNone();
  Ref hold = Ref::borrow(value);
  if (PyDict_DelItem(dict, key) < 0) return nullptr;
  return hold.release();
}

PyObject* Remove(Self* self, PyObject* ref, PyObject* key) {
  if (!Dicts(self)) return nullptr;
  Ref k = Ref::borrow(key);
  if (ref != Py_None) {
    Ref popped = Ref::steal(Pop(self->_fWeakRefDict, ref));
    if (!popped) return nullptr;
    if (key == Py_None) k = std::move(popped);
  }
  if (k.get() != Py_None) {
    Ref dropped = Ref::steal(Pop(self->_fScopeDict, k.get()));
    if (!dropped) return nullptr;
  }
  return kit::NewNone();
}

PyObject* CBRefDealloc(Self* self, PyObject* ref) { return self->vtab->Remove(self, ref, Py_None); }

// Stores a new record under `key`, with a weak reference whose callback is
// this cache's _CB_RefDealloc.
bool Store(Self* self, PyObject* key, PyObject* scope) {
  Ref callback = AsObject(self) == gScopeCache && gTheCallback
                     ? Ref::borrow(gTheCallback)
                     : Ref::steal(PyObject_GetAttr(AsObject(self), kit::Interned<"_CB_RefDealloc">()));
  Ref ref = callback ? Ref::steal(PyWeakref_NewRef(scope, callback.get())) : Ref();
  if (!ref || PyDict_SetItem(self->_fScopeDict, key, ref.get()) < 0) return false;
  if (PyDict_SetItem(self->_fWeakRefDict, ref.get(), key) == 0) return true;
  Ref undone = Ref::steal(Pop(self->_fScopeDict, key));  // no half entry
  return false;
}

PyObject* Get(Self* self, PyObject* loc, PyObject* scope_name, PyObject* unspecialized_name) {
  if (!Dicts(self)) return nullptr;
  const Py_ssize_t length = PyObject_Length(scope_name);
  if (length < 0) return nullptr;
  Ref name = length ? Ref::steal(EnsureScopeNameIndicies(scope_name)) : Ref::borrow(scope_name);
  Ref key = name ? Ref::steal(PyTuple_Pack(2, loc, name.get())) : Ref();
  if (!key) return nullptr;
  if (PyObject* found = PyDict_GetItemWithError(self->_fScopeDict, key.get())) {
    Ref ref = Ref::borrow(found);
    Ref scope = Ref::steal(PyObject_CallNoArgs(ref.get()));
    if (!scope) return nullptr;
    if (scope.get() != Py_None) return scope.release();
    Ref removed = Ref::steal(self->vtab->Remove(self, ref.get(), key.get()));
    if (!removed) return nullptr;
  } else if (PyErr_Occurred()) {
    return nullptr;
  }
  Ref scope = Ref::steal(NewScopeRecord());
  if (!scope) return nullptr;
  Ref done = Ref::steal(AsScope(scope.get())->vtab->Init(AsScope(scope.get()), loc, name.get(), unspecialized_name));
  if (!done || !Store(self, key.get(), scope.get())) return nullptr;
  return scope.release();
}

using Ops = kit::Operations<Lookup<&gScopeCacheType>,  //
                            kit::Op<"Get", &ScopeCacheVTable::Get, Get, "loc", "scope_name", "unspecialized_name=None">,
                            kit::Op<"_Remove", &ScopeCacheVTable::Remove, Remove, "ref", "key">,
                            kit::Op<"_CB_RefDealloc", &ScopeCacheVTable::CBRefDealloc, CBRefDealloc, "ref">>;

ScopeCacheVTable gVTable{};

int Init(Self* self) {
  kit::Assign(self->_fScopeDict, PyDict_New());
  kit::Assign(self->_fWeakRefDict, PyDict_New());
  if (self->_fScopeDict && self->_fWeakRefDict) return 0;
  for (PyObject** field : {&self->_fScopeDict, &self->_fWeakRefDict}) {
    if (!*field) *field = Py_NewRef(Py_None);
  }
  return -1;
}

// The module's one cache, for tests (it has no Python name).
PyObject* TheScopeCache() { return Py_NewRef(gScopeCache ? gScopeCache : Py_None); }

}  // namespace

PyMethodDef kScopeCacheFunctions[] = {
    kit::Def<"_TestHookScopeCache", TheScopeCache>::Function(),
    kit::kEnd,
};

bool MakeScopeCacheClass(PyObject* m) {
  Ops::Fill(gVTable);
  if (!CacheClass::Make(m, {.name = "duderuro.namefacts._CScopeCache",
                            .flags = Py_TPFLAGS_BASETYPE,
                            .methods = Ops::Methods(),
                            .init = kit::Def<"__init__", Init>::Init(),
                            .vtable = &gVTable}))
    return false;
  gScopeCacheType = CacheClass::type;
  return true;
}

bool MakeTheScopeCache(PyObject*) {
  kit::Assign(gScopeCache, PyObject_CallNoArgs(AsObject(gScopeCacheType)));
  if (!gScopeCache) return false;
  kit::Assign(gTheCallback, PyObject_GetAttr(gScopeCache, kit::Interned<"_CB_RefDealloc">()));
  return gTheCallback != nullptr;
}

}  // namespace namefacts
