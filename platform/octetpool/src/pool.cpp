// The pool of CWritableOctetPool buffers, and the module's functions.
#include "internal.h"

namespace octetpool {
namespace {

PyObject* gFreePools = nullptr;  // list of released buffers
constexpr Py_ssize_t kMaxFreePools = 32;

void Release(PyObject* pool) { ReleaseWritableOctetPool(pool); }

PyMethodDef kFunctions[] = {
    kit::Def<"ObtainWritableOctetPool", ObtainWritableOctetPool>::Function("An empty buffer from the pool."),
    kit::Def<"ReleaseWritableOctetPool", Release, "pool">::Function("Hands a buffer back to the pool, emptied."),
    kit::kEnd,
};

}  // namespace

// Must succeed before any Obtain or Release, which read the list's size without a null check.
bool StartPool() {
  kit::Assign(gFreePools, PyList_New(0));
  return gFreePools != nullptr;
}

PyObject* ObtainWritableOctetPool() {
  const Py_ssize_t n = PyList_GET_SIZE(gFreePools);
  if (n > 0) {
    // The reference is taken before the slice is deleted, since that drops the list's own. Taking
    // the last item means no others have to shift.
    PyObject* pool = Py_NewRef(PyList_GET_ITEM(gFreePools, n - 1));
    if (PyList_SetSlice(gFreePools, n - 1, n, nullptr) < 0) {
      Py_DECREF(pool);
      return nullptr;
    }
    return pool;
  }
  return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(WritableClass()));
}

int ReleaseWritableOctetPool(PyObject* pool) {
  if (!kit::ExpectType(pool, WritableClass(), false, kit::Match::Subclass)) return -1;
  // Whatever a failed write left behind goes now.
  Imports::Reset(pool);
  // With the list full, the buffer is emptied but not kept, which still counts as success.
  if (PyList_GET_SIZE(gFreePools) >= kMaxFreePools) return 0;
  // A buffer released twice must be listed once, or two Obtains would hand out the same one.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(gFreePools); ++i) {
    if (PyList_GET_ITEM(gFreePools, i) == pool) return 0;
  }
  return PyList_Append(gFreePools, pool);
}

bool AddPoolFunctions(PyObject* module) { return PyModule_AddFunctions(module, kFunctions) == 0; }

}  // namespace octetpool
