// The small readers the accessor nodes and the converter share.
#include "duderuro/treeprobe/nodereaders.h"

namespace treeprobe {

PyObject* NodeItem(Node* n, Py_ssize_t i) {
  PyObject* child = ChildItem(n, i);
  if (child && !kit::ConvertType(child, gNodeType)) Py_CLEAR(child);
  return child;
}

PyObject* TextAmong(PyObject* text, std::initializer_list<std::string_view> choices) {
  if (!text) return nullptr;
  for (std::string_view c : choices) {
    if (TextIs(text, c)) return Py_NewRef(text);
  }
  return kit::NewNone();
}

PyObject* FirstChildText(Node* n, Py_ssize_t count, const char* empty) {
  if (count == 0) {
    PyErr_SetString(PyExc_ValueError, empty);
    return nullptr;
  }
  Ref first = Ref::steal(NodeChild(n, 0));
  if (!first) return nullptr;
  if (first.get() == Py_None) return NoneHasNo("fText");
  return Py_NewRef(AsNode(first.get())->fText);
}

}  // namespace treeprobe
