// The stepped release of a file's huge containers: an owner done with the
// names of a large module waits in a queue, and an idle callback empties
// the huge dicts, sets and lists that only it holds a bounded number of
// items per call before the owner itself is let go.
#include <algorithm>
#include <vector>

#include "duderuro/nestwalker/internal.h"

namespace nestwalker {

namespace {

// Items one idle call frees at most, and the length from which a container
// is emptied in steps (a shorter one goes with its owner).
constexpr Py_ssize_t kStepItems = 20000;
// How far from the owner a huge container is looked for.
constexpr int kDepth = 3;

PyObject* gQueue = nullptr;  // list of the owners waiting, oldest first
PyObject* gTag = nullptr;    // the idle source's tag, null when none

bool IsContainer(PyObject* obj) { return PyDict_CheckExact(obj) || PyAnySet_CheckExact(obj) || PyList_CheckExact(obj); }

Py_ssize_t Length(PyObject* obj) {
  if (PyDict_CheckExact(obj)) return PyDict_GET_SIZE(obj);
  if (PyList_CheckExact(obj)) return PyList_GET_SIZE(obj);
  return PySet_GET_SIZE(obj);
}

// Whether some weak reference names obj (when its class has a weak list
// the runtime manages, it is taken to have one).
bool HasWeakRefs(PyObject* obj) {
  const Py_ssize_t offset = Py_TYPE(obj)->tp_weaklistoffset;
  if (offset == 0) return false;
  if (offset < 0) return true;
  return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + offset) != nullptr;
}

int Collect(PyObject* child, void* arg) {
  static_cast<std::vector<PyObject*>*>(arg)->push_back(child);
  return 0;
}

// A container of kStepItems items or more reached from obj in at most
// `depth` steps through objects other than containers and classes. With
// `alone`, only through objects that nothing else holds or names; else
// (a first look, while the owner's holders still hold it) through objects
// held twice at most below obj. Borrowed, null when there is none.
PyObject* HugeContainer(PyObject* obj, int depth, bool alone, bool below = false) {
  if (alone && (Py_REFCNT(obj) != 1 || HasWeakRefs(obj))) return nullptr;
  if (below && Py_REFCNT(obj) > 2) return nullptr;
  if (IsContainer(obj)) return Length(obj) >= kStepItems ? obj : nullptr;
  PyTypeObject* type = Py_TYPE(obj);
  if (depth == 0 || PyType_Check(obj) || !PyType_IS_GC(type) || !type->tp_traverse) return nullptr;
  // One list of children a depth, kept with its capacity: a look below
  // fills the next depth's, and no code runs meanwhile.
  static std::vector<PyObject*> kept[kDepth + 1];
  std::vector<PyObject*> own;
  std::vector<PyObject*>& children = depth <= kDepth ? kept[depth] : own;
  children.clear();
  type->tp_traverse(obj, Collect, &children);
  for (PyObject* child : children) {
    // A child held more than twice is passed over here, as the look below
    // it would pass it over (None, shared texts and numbers mostly).
    if (Py_REFCNT(child) > 2) continue;
    if (PyObject* found = HugeContainer(child, depth - 1, alone, true)) return found;
  }
  return nullptr;
}

// Frees up to `count` items of a container only the queue reaches.
bool Empty(PyObject* container, Py_ssize_t count) {
  if (PyList_CheckExact(container)) {
    const Py_ssize_t n = PyList_GET_SIZE(container);
    return PyList_SetSlice(container, n - count, n, nullptr) == 0;
  }
  if (PyAnySet_CheckExact(container)) {
    for (Py_ssize_t i = 0; i < count; ++i) {
      Ref item = Ref::steal(PySet_Pop(container));
      if (!item) return false;
    }
    return true;
  }
  Ref pop = kit::Attr<"popitem">(container);
  for (Py_ssize_t i = 0; pop && i < count; ++i) {
    Ref pair = Ref::steal(PyObject_CallNoArgs(pop.get()));
    if (!pair) return false;
  }
  return static_cast<bool>(pop);
}

// One idle call: up to kStepItems items freed; whether owners are left.
PyObject* Step() {
  Py_ssize_t budget = kStepItems;
  while (budget > 0 && PyList_GET_SIZE(gQueue) > 0) {
    PyObject* owner = PyList_GET_ITEM(gQueue, 0);
    PyObject* huge = HugeContainer(owner, kDepth, true);
    if (!huge) {
      // What is left is short, or someone else holds the owner now.
      if (PyList_SetSlice(gQueue, 0, 1, nullptr) < 0) return nullptr;
      continue;
    }
    const Py_ssize_t count = std::min(budget, Length(huge));
    if (!Empty(huge, count)) return nullptr;
    budget -= count;
  }
  const bool more = PyList_GET_SIZE(gQueue) > 0;
  if (!more) Py_CLEAR(gTag);
  return PyBool_FromLong(more);
}

PyMethodDef kFunctions[] = {
    kit::Def<"_ReleaseStep", Step>::Function(),
    kit::kEnd,
};

}  // namespace

int ReleaseInSteps(PyObject* owner) {
  if (!HugeContainer(owner, kDepth, false)) return 0;
  if (PyList_Append(gQueue, owner) < 0) return -1;
  Ref panelkit = kit::Attr<"panelkit">(gModule);
  if (!panelkit) return -1;
  // A source dropped by the loop without a last call leaves its tag
  // behind: the one pending now, if any, gives way to a new one.
  if (gTag && !kit::CallMethod<"idle_remove">(panelkit.get(), gTag)) return -1;
  Py_CLEAR(gTag);
  Ref step = kit::Attr<"_ReleaseStep">(gModule);
  Ref tag = step ? kit::CallMethod<"idle_add">(panelkit.get(), step.get()) : Ref();
  if (!tag) return -1;
  gTag = tag.release();
  return 1;
}

bool AddReleaseFunctions(PyObject* m) {
  if (!gQueue && !(gQueue = PyList_New(0))) return false;
  // Each owner in it is held by the queue alone: no cycle passes through it.
  kit::Untrack(gQueue);
  return PyModule_AddFunctions(m, kFunctions) == 0;
}

}  // namespace nestwalker
