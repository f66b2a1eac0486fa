// The readers of nodes the node classes, the converter and the walkers
// share: child counts, children and texts, with the runtime's errors on a
// token.
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

// --- Child readers ---------------------------------------------------------------------

Py_ssize_t ChildLen(Node* n) {
  if (n->fChildren == Py_None) {
    kit::NoLen(Py_None);
    return -1;
  }
  return PyList_GET_SIZE(n->fChildren);
}

PyObject* ChildItem(Node* n, Py_ssize_t i) {
  if (n->fChildren == Py_None) {
    kit::NotSubscriptable(Py_None);
    return nullptr;
  }
  const Py_ssize_t count = PyList_GET_SIZE(n->fChildren);
  // With three children, -1 becomes 2, while -4 becomes -1 and fails the test below. Index 3 fails
  // too, where ChildAt would return None.
  if (i < 0) i += count;
  if (i < 0 || i >= count) {
    kit::IndexOutOfRange("list");
    return nullptr;
  }
  return Py_NewRef(PyList_GET_ITEM(n->fChildren, i));
}

PyObject* NodeItem(Node* n, Py_ssize_t i, PyTypeObject* cls) {
  PyObject* child = ChildItem(n, i);
  // A child of the wrong class is released and the result becomes null, so the caller sees only
  // the error.
  if (child && !kit::ConvertType(child, cls ? cls : gNodeType)) Py_CLEAR(child);
  return child;
}

PyObject* TextAmong(PyObject* text, std::initializer_list<std::string_view> choices) {
  if (!text) return nullptr;
  for (std::string_view c : choices) {
    if (TextIs(text, c)) return Py_NewRef(text);
  }
  return kit::NewNone();
}

// Only a count of zero is tested, so a caller must deal with a failed count of -1 first.
PyObject* FirstChildText(Node* n, Py_ssize_t count, const char* empty) {
  if (count == 0) {
    PyErr_SetString(PyExc_ValueError, empty);
    return nullptr;
  }
  Ref first = Ref::steal(NodeChild(n, 0));
  if (!first) return nullptr;
  // The table may give None even for a nonzero count, for instance from an override, and None has
  // no text to read.
  if (first.get() == Py_None) {
    kit::NoneHasNo("fText");
    return nullptr;
  }
  return Py_NewRef(AsNode(first.get())->fText);
}

}  // namespace treeprobe
