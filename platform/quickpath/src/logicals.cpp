// Searches over a list of logical-line records: the index of one record by
// identity, and the index of the record that holds a physical line.
#include "internal.h"

namespace quickpath {
namespace {

using kit::Ref;
using ListArg = kit::Typed<&PyList_Type, false>;

Py_ssize_t FindIndexOfLogical(ListArg logical_list, PyObject* logical) {
  PyObject* list = logical_list.get();
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    if (PyList_GET_ITEM(list, i) == logical) return i;
  }
  return -1;
}

// An int attribute of a record.
bool IntAttr(PyObject* record, const char* name, Py_ssize_t& out) {
  Ref value = Ref::steal(PyObject_GetAttrString(record, name));
  return value && kit::ToSsize(value.get(), out);
}

// Records are in source order: the last one starting at or before lineno
// holds it when lineno lies within its fLineCount lines.
Py_ssize_t IndexForLineno(ListArg logical_list, Py_ssize_t lineno) {
  PyObject* list = logical_list.get();
  Py_ssize_t lo = 0;
  Py_ssize_t hi = PyList_GET_SIZE(list);
  while (lo < hi) {
    const Py_ssize_t mid = lo + (hi - lo) / 2;
    if (mid >= PyList_GET_SIZE(list)) return -1;
    Py_ssize_t first = 0;
    if (!IntAttr(Ref::borrow(PyList_GET_ITEM(list, mid)).get(), "fFirstLine", first)) return -1;
    if (first <= lineno) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0 || lo - 1 >= PyList_GET_SIZE(list)) return -1;
  Ref holder = Ref::borrow(PyList_GET_ITEM(list, lo - 1));
  Py_ssize_t first = 0;
  Py_ssize_t count = 0;
  if (!IntAttr(holder.get(), "fFirstLine", first) || !IntAttr(holder.get(), "fLineCount", count)) return -1;
  return lineno < first + count ? lo - 1 : -1;
}

PyMethodDef kLogicalFunctions[] = {
    kit::Def<"FindIndexOfLogical", FindIndexOfLogical, "logical_list", "logical">::Function(
        "The index of that very record in the list, or -1."),
    kit::Def<"IndexForLineno", IndexForLineno, "logical_list", "lineno">::Function(
        "The index of the record that holds the physical line, or -1."),
    kit::kEnd,
};

}  // namespace

bool AddLogicalFunctions(PyObject* module) { return PyModule_AddFunctions(module, kLogicalFunctions) == 0; }

}  // namespace quickpath
