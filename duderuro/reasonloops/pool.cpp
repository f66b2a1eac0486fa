// The pools of finished iterators and the checks the initialisers share.
#include <algorithm>

#include "duderuro/reasonloops/internal.h"

namespace reasonloops {

// Keeps finished iterators for reuse: Give stores an extra reference while there is room, and Take
// hands that reference to its caller, newest first. Take answers null without an exception when
// the pool is empty and null with one when the type check fails, so callers must ask
// PyErr_Occurred.
PyObject* Pool::Take() {
  if (items_.empty()) return nullptr;
  PyObject* it = items_.back();
  items_.pop_back();
  if (!kit::ExpectType(it, *type_, false, kit::Match::Subclass)) {
    Py_DECREF(it);
    return nullptr;
  }
  return it;
}

bool Pool::Holds(PyObject* it) const { return std::find(items_.begin(), items_.end(), it) != items_.end(); }

bool Pool::Give(PyObject* it) {
  if (Holds(it)) {
    PyErr_Format(PyExc_RuntimeError, "%.200s handed back twice", Py_TYPE(it)->tp_name);
    return false;
  }
  if (size() < kMaxUnusedIterListLength) items_.push_back(Py_NewRef(it));
  return true;
}

void Pool::Drop() {
  // Emptying the member first means a destructor run by Py_DECREF meets an empty pool, not a
  // vector that is being walked.
  std::vector<PyObject*> items;
  items.swap(items_);
  for (PyObject* it : items) Py_DECREF(it);
}

Pool gInfoBytesPool(&gInfoBytesIterType);
Pool gSingleResolvedPool(&gSingleResolvedIterType);
Pool gNestFactsPool(&gNestFactsIterType);

bool CheckKindFilter(PyObject* o) { return kit::ConvertType(o, gNamefacts.kindFilter.type); }
bool CheckContext(PyObject* o) { return kit::ConvertType(o, gReasonframe.inferContext.type); }

}  // namespace reasonloops
