// _CSingleScanQueue: the ready scans of one priority, order and scan name,
// location -> ascending list of scope names in a CRecencyMap.
#include "duderuro/walkplanner/internal.h"

namespace walkplanner {

// Defines the type of a single ready queue, whose instances pair a fixed scan name, priority and
// order with a recency map, and which adds no methods or table slots to its base.
PyTypeObject* gSingleScanQueueType = nullptr;

namespace {

SingleScanQueueVTable gVTable{};

int Init(SingleQueue* self, PyObject* scan_name, long long priority, long long order) {
  // The empty tuple means the base initialiser gets no arguments: unlike the scan queue, this
  // class declares no signals.
  static PyObject* const no_signals = PyTuple_New(0);
  if (!no_signals) return -1;
  if (gDestroyable.destroyable.type->tp_init(reinterpret_cast<PyObject*>(self), no_signals, nullptr) < 0) return -1;
  // Created before any field is assigned, so a failure here leaves all four fields untouched.
  PyObject* map = reinterpret_cast<PyObject*>(gRecency.NewMap());
  if (!map) return -1;
  kit::Assign(self->fScanName, Py_NewRef(scan_name));
  self->fPriority = priority;
  self->fOrder = order;
  kit::Assign(self->fOrderedDict, map);
  return 0;
}

using Fields =
    kit::Fields<SingleQueue, kit::Field<"fScanName", &SingleQueue::fScanName, kit::kReadOnly | kit::kVisited>,
                kit::Field<"fPriority", &SingleQueue::fPriority, kit::kReadOnly>,
                kit::Field<"fOrder", &SingleQueue::fOrder, kit::kReadOnly>,
                kit::Field<"fOrderedDict", &SingleQueue::fOrderedDict, kit::kReadOnly | kit::kVisited>>;
using SingleQueueClass = kit::Class<SingleQueue, Fields>;

// Holds only the end marker; Python code sees the four read-only fields and what the base
// provides.
PyMethodDef kMethods[] = {kit::kEnd};

}  // namespace

bool MakeSingleScanQueue(PyObject* m) {
  // SingleScanQueueVTable adds no slots, so copying the base entries completes the table and no
  // Fill step follows.
  kit::Inherit<destroyable::DestroyableVTable>(gVTable, *gDestroyable.destroyable.vtable);
  if (!SingleQueueClass::Make(m, {.name = "duderuro.walkplanner._CSingleScanQueue",
                                  .methods = kMethods,
                                  .init = kit::Def<"__init__", Init, "scan_name", "priority", "order">::Init(),
                                  .vtable = &gVTable,
                                  .base = reinterpret_cast<PyObject*>(gDestroyable.destroyable.type)}))
    return false;
  gSingleScanQueueType = SingleQueueClass::type;
  return true;
}

}  // namespace walkplanner
